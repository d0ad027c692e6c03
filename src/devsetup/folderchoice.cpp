/*
 * Turns the user's text into a list of existing folders, resolving entries in order and refusing
 * the whole choice at the first one that fails.
 */
#include "devsetup/folderchoice.h"

#include "auth/wizard/standardfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace DevSetup {

QString defaultFolderChoice()
{
    return standardfolders::names().constFirst();
}

QList<ChosenFolder> chooseFolders(const QString &text, QString *error)
{
    const QString choice = text.trimmed().isEmpty() ? defaultFolderChoice() : text.trimmed();
    QList<ChosenFolder> folders;
    for (const QString &entry : choice.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        QString path = standardfolders::path(entry);
        // A standard name that has no path is refused, not tried as a path. Cleaning removes a
        // trailing slash, so "/data/docs/" becomes "/data/docs" and its last component is "docs".
        if (path.isEmpty() && !standardfolders::isName(entry) && QDir::isAbsolutePath(entry))
            path = QDir::cleanPath(entry);
        if (path.isEmpty()) {
            *error = QCoreApplication::translate("devsetup",
                                                 "Unknown folder \"%1\": give a standard folder "
                                                 "(%2) or an absolute path")
                         .arg(entry, standardfolders::namesText());
            return {};
        }
        if (!QFileInfo(path).isDir()) {
            *error = QCoreApplication::translate("devsetup", "No such folder: %1").arg(path);
            return {};
        }
        const QString name = path.section(QLatin1Char('/'), -1);
        // The root folder "/" ends up here: nothing follows its last slash, so it has no display
        // name.
        if (name.isEmpty()) {
            *error =
                QCoreApplication::translate("devsetup", "Not a folder to back up: %1").arg(path);
            return {};
        }
        folders << ChosenFolder{name, path};
    }
    error->clear();
    return folders;
}

} // namespace DevSetup
