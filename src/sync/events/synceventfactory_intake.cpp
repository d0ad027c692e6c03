/*
 * Makes the events for single local and remote changes, mostly by passing the arguments straight
 * to an event's constructor. Each make method returns a new object that the caller owns, typed as
 * QObject so that callers need not know the event classes. Two do more: a lost share is a path
 * deletion with a flag set, and a conflict carries a remote file state filled from the
 * notification. Nothing is queued here.
 */
#include "mftp/mnote/mnotification.h"
#include "sync/events/mclearshareevent.h"
#include "sync/events/mconflictedfileevent.h"
#include "sync/events/mdeletepathevent.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/memptyevent.h"
#include "sync/events/mlocaldeleteevent.h"
#include "sync/events/mlocalfolderadded.h"
#include "sync/events/mlocalmoveevent.h"
#include "sync/events/mmoveevent.h"
#include "sync/events/mremotefolderadded.h"
#include "sync/events/mrestoreevent.h"
#include "sync/events/muploadevent.h"
#include "sync/events/sharedfoldermanager.h"
#include "sync/events/synceventfactory.h"

// The events the sync manager's change intakes queue.

namespace MSync {

ShareRegistry *SyncEventFactory::shareRegistry(const std::shared_ptr<SharedFolderManager> &manager)
{
    // The pointer is borrowed: it holds only while someone keeps the shared pointer, and it is
    // null for a null manager.
    return manager.get();
}

QObject *SyncEventFactory::makeLocalUpload(const QString &localPath, UploadOffer offer)
{
    return new MUploadEvent(localPath, offer);
}

QObject *SyncEventFactory::makeLocalFolderAdded(const QString &localPath)
{
    return new MLocalFolderAdded(localPath);
}

QObject *SyncEventFactory::makeLocalDelete(const QString &localPath)
{
    return new MLocalDeleteEvent(localPath);
}

QObject *SyncEventFactory::makeLocalMove(const QString &oldPath,
                                         const QString &newPath,
                                         bool isFolder)
{
    return new MLocalMoveEvent(oldPath, newPath, isFolder);
}

QObject *SyncEventFactory::makeClearShare(const SharedFolder &share, bool owned)
{
    // The event takes the flag as a number: 1 when owned is true, 0 when it is false.
    return new MClearShareEvent(owned ? 1 : 0, share);
}

QObject *SyncEventFactory::makeDownload(const MNote::MNotification &note)
{
    return new MDownloadEvent(note);
}

QObject *SyncEventFactory::makeRestore(const MNote::MNotification &note)
{
    return new MRestoreEvent(note);
}

QObject *SyncEventFactory::makeRestoreOf(const QString &remotePath, const MUuid &uuid)
{
    return new MRestoreEvent(remotePath, uuid);
}

QObject *SyncEventFactory::makeDeletePath(const MNote::MNotification &note)
{
    return new MDeletePathEvent(note);
}

QObject *SyncEventFactory::makeDeletePathOf(const QString &remotePath, const MUuid &uuid)
{
    return new MDeletePathEvent(remotePath, uuid);
}

QObject *SyncEventFactory::makeShareLossOf(const QString &remotePath, const MUuid &uuid)
{
    // makeDeletePathOf() is virtual and returns a plain QObject, so the cast is needed to reach
    // setShareLost(). An object of another class would be returned without the flag.
    QObject *made = makeDeletePathOf(remotePath, uuid);
    if (auto *event = qobject_cast<MDeletePathEvent *>(made))
        event->setShareLost(true);
    return made;
}

QObject *SyncEventFactory::makeRemoteFolderAdded(const MNote::MNotification &note)
{
    return new MRemoteFolderAdded(note);
}

QObject *SyncEventFactory::makeMove(const MNote::MNotification &note)
{
    return new MMoveEvent(note);
}

QObject *SyncEventFactory::makeEmpty(const MUuid &uuid)
{
    return new MEmptyEvent(uuid);
}

QObject *SyncEventFactory::makeConflict(const MNote::MNotification &note)
{
    // The path is given twice, to the event and to its remote state, from the same note.from().
    // The state must be set here, since the caller gets only a QObject.
    auto *conflict = new MConflictedFileEvent(note.from());
    RemoteFileState remote;
    remote.remotePath = note.from();
    remote.checksum = note.md5();
    remote.size = note.size();
    remote.modified = note.modified();
    remote.created = note.created();
    remote.revision = note.revision();
    conflict->setRemoteFile(remote);
    return conflict;
}

} // namespace MSync
