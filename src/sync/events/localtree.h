#pragma once

#include "sync/core/local/mountfolders.h"
#include "sync/events/filestates.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace MSync {

class MPathBlackList;

// What the local confirmation sees of the sync folder: the root and every
// folder below it, and a state (size, modified second, path) of every file.
struct LocalTree
{
    QSet<QString> folders;
    LocalStateSet files;
    // The folders below the root that are mounts of their own and were
    // walked.
    QStringList mounts;
};

// Walks the folder below root: hidden entries are included, symbolic links
// and special files left out, and so are names that are not valid UTF-8
// (names are decoded as the file system interface decodes them). A folder the black list holds by its exact
// path is not entered; a file it refuses is left out. An unreadable folder
// adds no entries, which the comparison then sees as a difference. Without
// a black list nothing is left out. A recorded mount folder (mountFolders)
// that is away now is listed as a folder and not entered; the caller keeps
// what it recorded below it.
LocalTree walk_local_tree(const QString &root,
                          const MPathBlackList *blackList,
                          const MountFolders &mountFolders = MountFolders());

} // namespace MSync
