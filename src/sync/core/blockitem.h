#pragma once

#include <QMetaType>
#include <QString>

#include <memory>

// A sync operation that failed and waits to be retried, as the application
// names it in its texts. A plain value, usable on any thread. The numbers are
// the sync engine's block type numbers (MSync::BlockType, blocks/block.h).
struct blockitem
{
    // What the blocked operation was doing.
    enum block_action {
        DeleteFile = 1,
        DeleteFolder = 2,
        Upload = 3,
        AccountFull = 4,
        Download = 5,
        DownloadUnavailable = 6,
        NoSpace = 10,
    };

    int action = 0; // a block_action; other numbers come from newer engines
    QString path;
};

namespace MSync {

// How many operations the sync engine's block index holds blocked, by kind,
// counted after every change of the index (MSync::BlockIndex::StateChanged)
// and handed to the tray, which shows a sync problem while the state is not
// empty. A plain value, usable on any thread; it travels as a
// std::shared_ptr<MSync::BlockState>.
struct BlockState
{
    qint32 deleteFolders = 0;   // BlockedDeleteFolder
    qint32 deleteFiles = 0;     // BlockedDeleteFile
    qint32 uploads = 0;         // BlockedUploadFile
    qint32 capacity = 0;        // BlockedUploadCapacity
    qint32 writeLocks = 0;      // BlockWriteLock
    qint32 downloads = 0;       // BlockedDownload
    qint32 failedDownloads = 0; // BlockedDownload404, BlockNoSpaceOnDevice
    qint32 missingRoots = 0;    // BlockMissingDRoot, BlockMissingURoot

    // Nothing blocked that the user can act on: every counter but writeLocks
    // is zero (a write lock clears by itself).
    bool isEmpty() const
    {
        return deleteFolders == 0 && deleteFiles == 0 && uploads == 0 && capacity == 0
               && downloads == 0 && failedDownloads == 0 && missingRoots == 0;
    }
};

} // namespace MSync

Q_DECLARE_METATYPE(std::shared_ptr<MSync::BlockState>)
