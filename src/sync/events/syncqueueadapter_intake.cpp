/*
 * Answers questions about running and waiting events, and adds files to events that already exist
 * so that a change need not get an event of its own. The running event is looked up anew on each
 * call and never kept, as it may be gone by the next one. The methods that add a file return false
 * both when there is no fitting event and when the event refuses.
 */
#include "sync/events/mabstractevent.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/memptyevent.h"
#include "sync/events/msynceventqueue.h"
#include "sync/events/muploadevent.h"
#include "sync/events/syncqueueadapter.h"

// What the sync manager's change intakes ask of the queue and its events.

namespace MSync {

bool SyncQueueAdapter::isConfirmPending() const
{
    return m_queue->isConfirmPending();
}

bool SyncQueueAdapter::hasQueuedLocalConfirm() const
{
    return m_queue->hasQueuedLocalConfirm();
}

bool SyncQueueAdapter::isUploading(const QString &path) const
{
    return m_queue->isUploading(path);
}

bool SyncQueueAdapter::uploadHoldsAsTaken(const QString &path) const
{
    return m_queue->uploadHoldsAsTaken(path);
}

bool SyncQueueAdapter::isDeleting(const QString &path) const
{
    return m_queue->isDeleting(path);
}

bool SyncQueueAdapter::isMoving(const QString &path) const
{
    return m_queue->isMoving(path);
}

bool SyncQueueAdapter::isDownloading(const QString &folder)
{
    return m_queue->isDownloading(folder);
}

bool SyncQueueAdapter::runningCovers(const QString &path) const
{
    const MAbstractEvent *running = m_queue->currentEvent();
    // With nothing running the answer is false, not an error.
    return running && running->covers(path);
}

bool SyncQueueAdapter::runningCoversMove(const QString &first, const QString &second) const
{
    const MAbstractEvent *running = m_queue->currentEvent();
    // Both tests must hold; the pair is tested only when the running event covers something under
    // first.
    return running && running->coversUnder(first) && running->coversPair(first, second);
}

MUploadEvent *SyncQueueAdapter::runningUpload() const
{
    MAbstractEvent *running = m_queue->currentEvent();
    // The reported type is tested before the cast, so an event of the upload class that reports
    // another type doesn't count.
    return running && running->type() == UploadEventType ? qobject_cast<MUploadEvent *>(running)
                                                         : nullptr;
}

bool SyncQueueAdapter::isRunningUpload() const
{
    return runningUpload() != nullptr;
}

bool SyncQueueAdapter::runningUploadHasFile(const QString &path) const
{
    const MUploadEvent *upload = runningUpload();
    return upload && upload->hasFile(path);
}

bool SyncQueueAdapter::runningUploadAddFile(const QString &path, UploadOffer offer)
{
    MUploadEvent *upload = runningUpload();
    return upload && upload->addFile(path, offer);
}

bool SyncQueueAdapter::runningUploadRemoveFile(const QString &path)
{
    MUploadEvent *upload = runningUpload();
    return upload && upload->removeFile(path);
}

bool SyncQueueAdapter::hasQueuedUpload() const
{
    return m_queue->hasQueuedUpload();
}

bool SyncQueueAdapter::queuedUploadAddFile(const QString &path, UploadOffer offer)
{
    // The cast gives null for a null pointer, so having no waiting upload needs no check of its
    // own.
    auto *upload = qobject_cast<MUploadEvent *>(m_queue->queuedUploadEvent());
    return upload && upload->addFile(path, offer);
}

bool SyncQueueAdapter::addToTailDownload(const MNote::MNotification &note)
{
    // Only the last event is tried, which keeps the order of changes: with a download and then a
    // deletion waiting, the tail is the deletion and the answer is false.
    if (!m_queue->tailIsDownload())
        return false;
    // A download of the path waiting already holds an earlier version of
    // it: this one comes in a download of its own, never dropped.
    auto *download = qobject_cast<MDownloadEvent *>(m_queue->tailEvent());
    return download && download->addRemoteFile(note);
}

bool SyncQueueAdapter::updateQueuedEmpty(const MUuid &uuid)
{
    MEmptyEvent *empty = m_queue->queuedEmptyEvent();
    if (!empty)
        return false;
    // The waiting event is changed in place and none is added: with one waiting for A, a call with
    // B still leaves one.
    empty->updateUuid(uuid);
    return true;
}

bool SyncQueueAdapter::mayStart(QObject *event) const
{
    auto *syncEvent = qobject_cast<MAbstractEvent *>(event);
    // Null or an object of another class gives false, the same answer as an event that may not
    // start yet.
    return syncEvent && syncEvent->mayStart();
}

QString SyncQueueAdapter::text(QObject *event) const
{
    const auto *syncEvent = qobject_cast<const MAbstractEvent *>(event);
    // An empty string can mean an event without text or no event at all.
    return syncEvent ? syncEvent->text() : QString();
}

} // namespace MSync
