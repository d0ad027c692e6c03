// The sync manager's handling of finished events, of the block index's
// retries and of the sync folder's file system going and coming back.

#include "foundation/log/logger.h"
#include "foundation/platform/freedmemory.h"
#include "notifications/notificationcenter.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/eventfactory.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncqueue.h"
#include "sync/core/syncsetup.h"

#include <QTimer>
#include <QtDebug>

namespace MSync {

namespace {

// Takes each finished queue event through to what happens next. eventCompleted reads the outcome
// from the queue, moves the last confirmed uuid forward, and hands over to handleFailure or
// handleSuccess, which push the next event, reset the queue or ask for another confirmation.
// Notices gather in m_notices across a run of events and are posted after a delay once the queue
// has drained. While a stop is pending, the first completed event ends the run instead. Blocked
// transfers being retried come in separately and enter the queue only while it is idle.
const Log::LoggerRef syncManagerCompletionLog("MSMW");

// The event type numbers the completion tells apart.
constexpr int DownloadType = 3;
constexpr int UploadType = 4;
constexpr int ConfirmType = 12;
constexpr int LocalConfirmType = 13;
constexpr int EmptyType = 16;

// Strictly later by the uuids' embedded time: with 2000 ms against 1000 ms the candidate wins,
// with equal times the current one stays. Callers use this to keep the confirmed position from
// moving backwards.
bool isNewer(const MUuid &candidate, const MUuid &current)
{
    return uuid_timestamp_msecs(candidate) > uuid_timestamp_msecs(current);
}

} // namespace

void MSyncManager::eventCompleted(QObject *event)
{
    if (!event)
        return;
    // Tested before the outcome is read, so an event that ends during a stop neither moves the
    // confirmed uuid nor queues further work.
    if (m_stopping) {
        MLOG_TRACE(syncManagerCompletionLog, QStringLiteral("sync can finally stop"));
        dumpLiveEvents();
        // Deleted later: the event's own completion signal is still on the
        // stack.
        event->deleteLater();
        finishStop();
        return;
    }
    // Without a context there is no stored uuid to update, and without a queue no outcome to read,
    // so the event is just disposed of.
    if (!m_context || !m_queue) {
        event->deleteLater();
        return;
    }
    const EventOutcome outcome = m_queue->outcome(event);
    // Local outcomes are left out: their uuid does not move the confirmed position. This runs
    // before the handlers because they reset the queue to, or log, lastConfirmed().
    if (outcome.succeeded && !outcome.local && !outcome.uuid.isNull()
        && isNewer(outcome.uuid, lastConfirmed()))
        lastConfirmed() = outcome.uuid;
    if (!outcome.succeeded) {
        MLOG_TRACE(syncManagerCompletionLog, QStringLiteral("Failed %1").arg(outcome.text));
        handleFailure(outcome);
        // After an authentication failure the queued events stay where they are. Otherwise this
        // keeps the queue moving when the failure handling itself started nothing, as after a
        // failed upload.
        if (!m_authFailed && m_queue->hasQueued() && !m_queue->isProcessing()) {
            MLOG_ERROR(syncManagerCompletionLog,
                       QStringLiteral("Redundant push event called. Investigate please"));
            m_queue->pushNextEvent();
        }
    } else {
        handleSuccess(outcome);
    }
    // Held changes are looked at after the outcome is handled, because their release depends on
    // whether the queue is now processing, has events waiting or has a confirmation pending.
    releaseHeldByMove();
    releaseHeldByDelete();
    event->deleteLater();
}

// Ends a stop that waited for the running event: state is saved first, then the held changes are
// dropped and m_stopping is cleared before the stop action runs.
void MSyncManager::finishStop()
{
    saveStateOnClose();
    m_heldByMove.clear();
    m_heldByDelete.clear();
    m_folderDeletesSent.clear();
    m_stopping = false;
    // Taken out of the member before the call, so the action can set a new one without it being
    // wiped afterwards. A moved-from std::function has an unspecified value, hence the explicit
    // null.
    const std::function<void()> action = std::move(m_stopAction);
    m_stopAction = nullptr;
    if (action)
        action();
}

void MSyncManager::handleFailure(const EventOutcome &outcome)
{
    if (outcome.authError) {
        MLOG_ERROR(syncManagerCompletionLog, QStringLiteral("\n\n AUTH ERR \n\n"));
        m_authFailed = true;
    }
    // A failed upload keeps its notices and the rest of the queue. The other types discard the
    // gathered notices, and a failed download or an unlisted type also resets the queue to the
    // last confirmed uuid.
    switch (outcome.type) {
    case UploadType:
        m_notices.append(outcome.notices);
        break;
    case DownloadType:
        MLOG_TRACE(syncManagerCompletionLog,
                   QStringLiteral("Unable to continue after failed download. Launching confirm"));
        m_notices.clear();
        m_queue->reset(lastConfirmed());
        break;
    case ConfirmType:
        m_notices.clear();
        if (isWaitingForRemovalAnswer()) {
            // The answer queues the next confirmation.
            MLOG_INFO(syncManagerCompletionLog,
                      QStringLiteral("Confirmation held for the user's word"));
            break;
        }
        // A connection error does not count as a failed confirmation, but both cases wait for the
        // same restart timer.
        if (outcome.error.type() == Error::ConnectionError) {
            MLOG_WARN(syncManagerCompletionLog,
                      QStringLiteral("Possibly offline.. scheduling pause for 10s"));
        } else {
            ++m_failedConfirms;
            MLOG_TRACE(syncManagerCompletionLog,
                       QStringLiteral("%1 failed confirms.. scheduling restart int 10s")
                           .arg(m_failedConfirms));
        }
        startConfirmTimer();
        break;
    case LocalConfirmType:
        m_notices.clear();
        // A failed local confirmation is followed by a full one for the same uuid.
        addEvent(m_factory->makeConfirm(outcome.uuid));
        break;
    default:
        m_notices.clear();
        m_queue->reset(lastConfirmed());
        break;
    }
}

// While events remain queued this just pushes the next one. The steps below that run when the
// queue has emptied, so a burst of ten uploads saves the folder state once, after the tenth.
void MSyncManager::handleSuccess(const EventOutcome &outcome)
{
    m_failedConfirms = 0;
    m_notices.append(outcome.notices);
    if (m_queue->hasQueued()) {
        m_queue->pushNextEvent();
        return;
    }
    // The ignore list may hold a uuid later than that of the event just finished; the confirmed
    // position catches up with it here, before the state is saved.
    const std::shared_ptr<MIgnoreList> ignoreList = m_context->ignoreList;
    if (ignoreList && isNewer(ignoreList->newestUuid(), lastConfirmed()))
        lastConfirmed() = ignoreList->newestUuid();
    // A change arrived while a confirmation ran, so one more local pass is queued. The early
    // return leaves the notices gathered and the state unsaved until that pass ends.
    if (m_changeDuringConfirm) {
        MLOG_TRACE(syncManagerCompletionLog,
                   QStringLiteral("Extra confirm :  %1").arg(outcome.uuid.toString()));
        m_changeDuringConfirm = false;
        addEvent(m_factory->makeLocalConfirm(outcome.uuid));
        return;
    }
    // Passing this as context cancels the call if the manager is destroyed first.
    QTimer::singleShot(NoticeDelayMs, this, &MSyncManager::handleBlocksOnTimeout);
    if (outcome.type != EmptyType)
        MLOG_INFO(syncManagerCompletionLog,
                  QStringLiteral("Ok & Waiting %1")
                      .arg((outcome.uuid.isNull() ? lastConfirmed() : outcome.uuid).toString()));
    m_queue->saveFolderState();
    BlockIndex::refresh();
    releaseIdleMemory();
}

void MSyncManager::releaseIdleMemory()
{
    // The request flag survives a busy queue, so a later idle completion still does the release;
    // once done, it takes a new request to do it again.
    if (!m_releaseWhenIdle || m_queue->isProcessing() || m_queue->hasQueued())
        return;
    m_releaseWhenIdle = false;
    ++m_memoryReleases;
    // Read again when needed; what the burst's last reads left cached is
    // not needed twice.
    if (m_context->database)
        m_context->database->releaseCache();
    release_freed_memory_everywhere();
}

void MSyncManager::handleBlocksOnTimeout()
{
    // If work has started again the notices are kept, and the timer set at the next drain posts
    // them together with the newer ones.
    if (!m_queue || m_queue->isProcessing())
        return;
    for (const SyncNotice &notice : qAsConst(m_notices)) {
        int first = 0;
        int second = 0;
        // Kind 0 posts the pair 0, 1, kind 6 posts 1, 0 and kind 2 posts 0, 0. Other kinds are
        // skipped, yet are cleared with the rest below.
        if (notice.kind == 0)
            second = 1;
        else if (notice.kind == 6)
            first = 1;
        else if (notice.kind != 2)
            continue;
        notifications::post(std::make_shared<notifications::notification>(
            first,
            second,
            Count(int(notice.count), 0),
            [](std::shared_ptr<notifications::notification>) { qDebug() << "CALLBACK"; }));
    }
    m_notices.clear();
}

void MSyncManager::TryBlockedDownload(QObject *event)
{
    if (takeBlockedRetry(event, QStringLiteral("Delaying block download. pipe is not ready")))
        m_queue->addEvent(event);
}

void MSyncManager::TryBlockedUpload(QObject *event)
{
    if (!takeBlockedRetry(event, QStringLiteral("Delaying block upload. pipe is not ready")))
        return;
    MLOG_TRACE(syncManagerCompletionLog, QStringLiteral("Attempting blocked uploads"));
    m_queue->addEvent(event);
}

// Decides who owns the event: on true it stays with the caller, which must queue it; on false it
// was null or has been scheduled for deletion here and must not be used again.
bool MSyncManager::takeBlockedRetry(QObject *event, const QString &delaying)
{
    if (!event)
        return false;
    if (m_queue && !m_stopping && !m_queue->isProcessing())
        return true;
    // Busy: the block index tries again on a later tick.
    MLOG_TRACE(syncManagerCompletionLog, delaying);
    BlockIndex::resetRetryClock();
    event->deleteLater();
    return false;
}

void MSyncManager::filesystemDisappeared(QString path)
{
    MLOG_WARN(syncManagerCompletionLog,
              QStringLiteral("File system disappeared for path %1").arg(path));
}

void MSyncManager::filesystemReappeared(QString path)
{
    if (m_context && BlockIndex::hasMissingRoot()) {
        // Counted before the refresh, so the log gives the number that was missing when the file
        // system returned.
        const int count = BlockIndex::countMissingRoots();
        BlockIndex::refresh();
        MLOG_WARN(syncManagerCompletionLog,
                  QStringLiteral("File system is back for path %1. Will fix %2 blocks")
                      .arg(path)
                      .arg(count));
        return;
    }
    MLOG_TRACE(syncManagerCompletionLog, QStringLiteral("File system is back"));
}

} // namespace MSync
