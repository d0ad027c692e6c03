#pragma once

#include "sync/core/transformmodeliteminterface.h"

#include <QMetaType>
#include <QString>

#include <functional>
#include <memory>

// A sync operation that failed and waits to be retried, as the application
// names it in its texts and as the synchronisation errors' list shows it
// (one row of the application's transformmodel, made on the GUI thread from
// the transforms::blockerror the sync front object reports). The action
// numbers are the sync engine's block type numbers (MSync::BlockType,
// blocks/block.h). Its queries: the path (1), the block's own message or
// else the short text of its action (234234), the long text of its action
// (999) and its id (9999), the block's id in the block index.
struct blockitem : public transformmodeliteminterface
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
    // The short or the long text of an action; %1 is already filled in.
    using TextFunction = std::function<QString(int action)>;
    // The texts rows are shown with, shared by the rows made while they
    // were current (immutable: new texts are a new record).
    struct Texts
    {
        TextFunction shortText;
        TextFunction longText;
        QString productName;
    };

    blockitem() = default;
    blockitem(int blockId,
              int action,
              const QString &path,
              const QString &message = QString(),
              std::shared_ptr<const Texts> texts = nullptr);

    int id() const override { return blockId; }
    int itemType() const override { return BlockItem; }

    int action = 0; // a block_action; other numbers come from newer engines
    QString path;
    int blockId = 0;
    qint64 value = 0; // the time of the block's last attempt (seconds since 1970)
    int errorId = 0;  // the reported blockerror's own number
    QString message;  // the block's own text; empty: the action's short text
    std::shared_ptr<const Texts> texts;

protected:
    QVariant query(int column) const override;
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
