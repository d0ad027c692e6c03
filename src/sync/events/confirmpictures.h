#pragma once

#include "managers/messages/syncmanagermessage.h"
#include "sync/core/records/msyncfile.h"
#include "sync/events/filestates.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

namespace MSync {

// What the service listed under the sync root (R).
struct RemotePicture
{
    // The complete listed files (state 3) as remote states, their local
    // paths the checked translations of their remote ones. The listing is
    // held this once: no record of each entry beside its state.
    RemoteStateSet states;
    // Remote folder paths of the listing, plus the remote root.
    QSet<QString> folders;
};

// What the sync database records as last synchronised (D).
struct DatabasePicture
{
    // The file rows in UpdatedFileState, as local and as remote states.
    // When every row's remote state is a listed file's, field for field,
    // and every listed file has its row, remoteStates is the listing's
    // states themselves (shared, not copied).
    LocalStateSet localStates;
    RemoteStateSet remoteStates;
    // Local and remote folder paths known to the folder cache.
    QSet<QString> folders;
    QSet<QString> remoteFolders;
    // The rows in MovingFileState that have a new path, and both directions
    // of their renames (new path -> local path, local path -> new path).
    QList<MSyncFile> movingFiles;
    QHash<QString, QString> renameByNewPath;
    QHash<QString, QString> renameByLocalPath;
};

// What the walk of the local sync folder found (F).
struct DiskPicture
{
    // When the walk found every recorded file as recorded and nothing else,
    // the database's localStates themselves (shared, not copied).
    LocalStateSet localStates;
    // Local folder paths found, with every parent below the root, plus the
    // local root.
    QSet<QString> folders;
};

// The three pictures a confirmation compares. The confirmation fills and
// owns them; its planner only reads them.
struct ConfirmPictures
{
    RemotePicture remote;
    DatabasePicture database;
    DiskPicture disk;
};

} // namespace MSync
