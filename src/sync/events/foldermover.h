#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace MSync {

class MIgnoreList;

// Moves a folder tree file by file, for a move that a plain rename of the
// folder cannot make (across file systems, or a rename that failed). Every
// file is renamed with rename_path, which never replaces an existing target
// and moves a file across file systems by copy and delete, so a file is
// whole at its old or at its new path at any moment. What it writes and
// removes is marked busy in the ignore list first. The walk stops at the
// first file it cannot read or move; whatever is left stays at the old path
// for the caller to judge. Links are moved as links, never followed. Sync
// thread only.
class FolderMover
{
public:
    struct Result
    {
        // Every file and folder moved, nothing unreadable.
        bool success = false;
        qint64 bytesMoved = 0;
        bool destinationNotCreated = false;
        int unreadableFiles = 0;
        int filesMoved = 0;
        int filesTotal = 0;
        int foldersMoved = 0;
        int foldersTotal = 0;
    };

    FolderMover(std::shared_ptr<MIgnoreList> ignoreList, QString from, QString to);

    Result run();

private:
    // Counts the files and folders below the folder; false when a folder
    // cannot be listed.
    bool count(const QString &folder);
    // Moves the folder's content into target; false at the first failure.
    bool moveTree(const QString &folder, const QString &target);
    bool moveFile(const QString &source, const QString &target, qint64 size);
    bool makeFolder(const QString &path);
    // Removes a folder the walk emptied.
    bool removeFolder(const QString &path);

    std::shared_ptr<MIgnoreList> m_ignoreList;
    const QString m_from;
    const QString m_to;
    Result m_result;
};

} // namespace MSync
