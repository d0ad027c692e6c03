// The queue's answers about what runs and what waits.
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "sync/events/mabstractevent.h"
#include "sync/events/mconfirmstateevent.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/memptyevent.h"
#include "sync/events/mrestoreevent.h"
#include "sync/events/msynceventqueue.h"
#include "sync/events/muploadevent.h"

namespace MSync {

namespace {

// Same tag as in msynceventqueue.cpp, so the messages of both files appear under one name.
const Log::LoggerRef syncEventQueueQueriesLog("MSEQ");

} // namespace

// Searches from the head, so the match is the one that would start soonest. The template's body is
// visible in this file alone, so calls from other files would not link.
template<typename Predicate>
MAbstractEvent *MSyncEventQueue::firstWaiting(Predicate predicate) const
{
    for (MAbstractEvent *event : m_fifo) {
        if (predicate(event))
            return event;
    }
    return nullptr;
}

MAbstractEvent *MSyncEventQueue::tailEvent() const
{
    return m_fifo.empty() ? nullptr : m_fifo.back();
}

bool MSyncEventQueue::tailIsDownload() const
{
    return !m_fifo.empty() && m_fifo.back()->type() == DownloadEventType;
}

MEmptyEvent *MSyncEventQueue::queuedEmptyEvent() const
{
    // qobject_cast passes null through, so a queue without an empty event needs no check of its
    // own.
    return qobject_cast<MEmptyEvent *>(
        firstWaiting([](MAbstractEvent *event) { return event->type() == EmptyEventType; }));
}

MAbstractEvent *MSyncEventQueue::queuedUploadEvent() const
{
    return firstWaiting([](MAbstractEvent *event) { return event->type() == UploadEventType; });
}

bool MSyncEventQueue::hasQueuedUpload() const
{
    return queuedUploadEvent() != nullptr;
}

bool MSyncEventQueue::hasQueuedLocalConfirm() const
{
    return firstWaiting(
               [](MAbstractEvent *event) { return event->type() == ConfirmLocalStateEventType; })
           != nullptr;
}

bool MSyncEventQueue::isConfirmPending() const
{
    if (!m_current)
        return false;
    // Only the head counts. With an upload running and a download waiting ahead of a confirmation,
    // the answer is false; once the download is taken off and runs, it turns true.
    return m_current->type() == ConfirmStateEventType
           || (!m_fifo.empty() && m_fifo.front()->type() == ConfirmStateEventType);
}

bool MSyncEventQueue::isUploading(const QString &path) const
{
    if (!m_current)
        return false;
    if (m_current->type() == UploadEventType)
        return m_current->covers(path);
    // A confirmation does its uploading inside itself, not as a queued event, so it has to be
    // asked separately.
    if (auto *confirm = qobject_cast<MConfirmStateEvent *>(m_current))
        return confirm->uploadCovers(path);
    return false;
}

bool MSyncEventQueue::uploadHoldsAsTaken(const QString &path) const
{
    const MUploadEvent *upload = nullptr;
    if (m_current && m_current->type() == UploadEventType)
        upload = qobject_cast<const MUploadEvent *>(m_current);
    else if (auto *confirm = qobject_cast<MConfirmStateEvent *>(m_current))
        upload = confirm->uploadFollowUp();
    // Wants a file that the upload lists but does not cover. For a running upload event this and
    // isUploading are therefore never both true for the same path.
    return upload && upload->hasFile(path) && !upload->covers(path);
}

bool MSyncEventQueue::isDeleting(const QString &path) const
{
    if (m_current && m_current->type() == DeletePathEventType)
        return m_current->covers(path);
    // A running confirmation answers from its own deletes. The remembered remote delete is
    // consulted when neither a remote delete nor a confirmation runs.
    if (auto *confirm = qobject_cast<MConfirmStateEvent *>(m_current))
        return confirm->holdsDeletePath(path);
    return isRecentDelete(path);
}

bool MSyncEventQueue::isMoving(const QString &path) const
{
    if (m_current && m_current->type() == MoveEventType)
        return m_current->covers(path);
    // The lambda may hold path by reference because firstWaiting calls it before returning and
    // does not keep it.
    return firstWaiting([&path](MAbstractEvent *event) {
               return event->type() == MoveEventType && event->covers(path);
           })
           != nullptr;
}

// Despite its name this changes state: asking cancels the downloads below the folder, so it must
// not be called just to look.
bool MSyncEventQueue::isDownloading(const QString &folder)
{
    // Every download is told, so none goes on below the folder.
    bool any = false;
    // qobject_cast of a null m_current gives null, so an idle queue falls through to the waiting
    // events.
    if (auto *download = qobject_cast<MDownloadEvent *>(m_current))
        any = download->cancelUnder(folder);
    else if (auto *restore = qobject_cast<MRestoreEvent *>(m_current))
        any = restore->cancelUnder(folder);
    for (MAbstractEvent *event : m_fifo) {
        // cancelUnder stands left of the || on purpose: the other way round, a first success would
        // stop the remaining downloads from being told. Waiting restores are left out, as their
        // inner download is made only after their listing.
        if (auto *download = qobject_cast<MDownloadEvent *>(event))
            any = download->cancelUnder(folder) || any;
    }
    return any;
}

bool MSyncEventQueue::isRecentDelete(const QString &path) const
{
    // Only the deleted path itself and what lies below it at a "/": a recent
    // delete of /a/b must not swallow the user's delete of /a/bc.
    for (const QString &entry : m_recentDeletes) {
        // After a remote delete of /a/b, both /a/b and /a/b/c match here. An empty entry would
        // match too much, which is why eventCompleted does not store one.
        if (path == entry || is_path_inside(entry, path)) {
            MLOG_TRACE(syncEventQueueQueriesLog,
                       QStringLiteral("Ignoring local delete %1 due to remote delete event %2")
                           .arg(path, entry));
            return true;
        }
    }
    return false;
}

} // namespace MSync
