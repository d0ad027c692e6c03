#pragma once

#include <QList>
#include <QString>

namespace DevSetup {

// One backup folder the helper asks the program to add.
struct ChosenFolder
{
    QString name; // the display name: the folder's last path component
    QString path; // absolute, "/" separators
};

// Reads the user's folder choice: entries separated by ":", each a standard
// folder's name ("documents", "pictures", "desktop") or an absolute path of
// an existing folder. An empty text chooses "documents". On a refused entry
// the result is empty and `error` names the entry and what is accepted.
QList<ChosenFolder> chooseFolders(const QString &text, QString *error);

// The text of the default choice.
QString defaultFolderChoice();

} // namespace DevSetup
