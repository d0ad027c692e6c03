/*
 * Gives the sync folder its look in the desktop and lists folder trees. The icon functions hand
 * paths beside the program to the shell layer, and a refusal becomes a false result or a log line.
 * Nothing is remembered between calls; collect_folder_tree appends to lists the caller owns.
 */
#include "sync/core/local/syncappearance.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/fileops.h"
#include "foundation/platform/shellutil.h"
#include "sync/core/msyncpathwatcher.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

namespace MSync {

namespace {

const Log::LoggerRef syncAppearanceLog("SYNC");

QString desktopIni(const QString &folder)
{
    return folder + QStringLiteral("/desktop.ini");
}

} // namespace

QString sync_root_icon_path()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/icon.ico");
}

QString shared_icon_path()
{
    return shared_folder_icon_path(QCoreApplication::applicationDirPath());
}

bool set_custom_folder_icon(const QString &folder, const QString &iconFile)
{
    if (shellutil::set_folder_icon(folder, iconFile))
        return true;
    qDebug() << "Failed to set custom icon" << folder << iconFile;
    return false;
}

bool unset_custom_folder_icon(const QString &folder)
{
    const QString ini = desktopIni(folder);
    if (!path_exists(ini))
        return false;
    // A refused icon is logged and the removal still goes on, so the result tells about
    // desktop.ini alone.
    if (!set_folder_icon_file(folder, shared_icon_path()))
        qDebug() << "FAILED TO UNSET WINDOWS ICON FFS";
    return remove_path(ini, false);
}

bool reset_folder_icon(const QString &folder)
{
    // Nothing here writes a desktop.ini: one in the sync folder is the
    // user's file, synced like any other, and stays.
    return set_custom_folder_icon(folder, shared_icon_path());
}

void setup_sync_folder_appearance(const QString &syncRoot)
{
    const QString links = links_folder_path();
    if (links.isEmpty()) {
        MLOG_INFO(syncAppearanceLog,
                  QStringLiteral("No Links folder here: no link to %1").arg(syncRoot));
    } else if (!QFile::link(syncRoot,
                            links + QLatin1Char('/') + QStringLiteral("Mivracloud.lnk"))) {
        // QFile::link does not replace an existing entry, so a link left by an earlier start also
        // ends here.
        MLOG_WARN(syncAppearanceLog, QStringLiteral("Could not create link in favourites folder"));
    }
    const QString icon = sync_root_icon_path();
    // Folders have no custom icons here: the request is only recorded, and
    // nothing in it is for the user to act on.
    if (set_custom_folder_icon(syncRoot, icon))
        MLOG_DEBUG(syncAppearanceLog, QStringLiteral("Set custom icon! %1").arg(icon));
    else
        MLOG_WARN(syncAppearanceLog, QStringLiteral("Failed to set custom icon"));
}

// The listing is read out and closed before the walk goes down, so this walk holds one directory
// open at a time however deep the tree is. A folder is appended before what it holds: /s/a, then
// /s/a/b. What was gathered before a failure stays in the lists.
bool collect_folder_tree(const QString &folder, QStringList *folders, QStringList *files)
{
    DIR *directory = ::opendir(Platform::nativePath(folder).constData());
    if (!directory) {
        qDebug() << "Error getting all subfolders for " << folder;
        return false;
    }
    bool ok = true;
    QStringList below;
    // readdir returns null both at the end and on an error, and the end leaves errno alone, so a
    // zero set beforehand tells the two apart.
    errno = 0;
    while (const dirent *entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            below.append(folder + QLatin1Char('/') + QFile::decodeName(entry->d_name));
        // Building the path may itself set errno, and a complete listing would then count as cut
        // short.
        errno = 0;
    }
    // A listing cut short is no complete folder.
    if (errno != 0) {
        qDebug() << "Error getting all subfolders for " << folder;
        ok = false;
    }
    ::closedir(directory);
    for (const QString &path : qAsConst(below)) {
        struct stat info;
        // An entry that went away since the listing makes the result false, while its siblings are
        // still visited.
        if (::lstat(Platform::nativePath(path).constData(), &info) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            folders->append(path);
            if (!collect_folder_tree(path, folders, files))
                ok = false;
        } else if (S_ISREG(info.st_mode)) {
            files->append(path);
        }
    }
    return ok;
}

bool is_share_dotfile(const QString &path)
{
    // The end of the whole path is tested, so /s/a/.mivracloud and /s/notes.mivracloud both pass.
    return path.endsWith(QLatin1String(".mivracloud"));
}

bool is_desktop_ini(const QString &path)
{
    return path.endsWith(QLatin1String("desktop.ini"));
}

} // namespace MSync
