#pragma once

#include <QString>
#include <QStringList>

// The sync folder's place in the desktop: custom folder icons of the sync
// root and of shared folders, the link to the sync folder in the user's
// Links folder, and small helpers of the folder mover and the shared-folder
// manager. On Linux icons are recorded and logged by the foundation's shell
// layer (shellutil) and there is no Links folder. Stateless; the sync
// manager and the shared-folder manager call them on the sync thread.
namespace MSync {

// The sync root's icon file beside the program: "<program folder>/icon.ico".
QString sync_root_icon_path();
// The shared folders' icon file beside the program.
QString shared_icon_path();

// Sets the folder's custom icon; false (logged) when the shell refuses.
bool set_custom_folder_icon(const QString &folder, const QString &iconFile);
// Clears the icon of a folder that holds a desktop.ini and moves that file
// to the trash; the result is whether it went. False, changing nothing, when
// the folder holds no desktop.ini.
bool unset_custom_folder_icon(const QString &folder);
// Sets the shared-folder icon of the folder again (the icon of a folder
// whose desktop.ini moved in); its desktop.ini, which nothing here writes,
// is the user's and stays. False when the icon cannot be set.
bool reset_folder_icon(const QString &folder);
// The link in the Links folder and the sync root's icon (at the sync
// manager's start); failures are logged only.
void setup_sync_folder_appearance(const QString &syncRoot);
// Appends every folder and file below folder (hidden ones too, links and
// special files not, links never followed) to the lists; false when a
// folder could not be listed, the walk going on with the others.
bool collect_folder_tree(const QString &folder, QStringList *folders, QStringList *files);
// The path ends with ".mivracloud" (letter case counts).
bool is_share_dotfile(const QString &path);
// The path ends with "desktop.ini" (letter case counts).
bool is_desktop_ini(const QString &path);

} // namespace MSync
