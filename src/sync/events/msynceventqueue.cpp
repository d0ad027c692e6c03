/*
 * Keeps the sync events in a first-in, first-out line and runs one at a time. addEvent appends and
 * pushNextEvent takes the head into m_current, which marks the queue as busy until eventCompleted
 * clears it and emits eventFinished. Skipped events take the same way out, so the receiver sees
 * one kind of ending. abort and reset delete waiting events themselves, without eventFinished.
 * m_recentDeletes outlives a completed remote delete, so that later questions about the path can
 * still be answered while events wait.
 */
#include "sync/events/msynceventqueue.h"

#include "foundation/log/logger.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/msynccontext.h"
#include "sync/events/mabstractevent.h"
#include "sync/events/mconfirmstateevent.h"
#include "sync/events/mdeletepathevent.h"

#include <QDebug>

namespace MSync {

namespace {

const Log::LoggerRef syncEventQueueLog("MSEQ");

// How long after a remote delete completed clearRecentDelete runs.
constexpr int kRecentDeleteMs = 1000;

// The numbers events are given as they are added, process-wide, from 1.
qint64 g_nextSequence = 1;

} // namespace

MSyncEventQueue::MSyncEventQueue(std::shared_ptr<msynccontext> context, QObject *parent)
    : QObject(parent)
    , m_context(std::move(context))
{
    m_workingTimer.setInterval(WorkingTickMs);
    connect(&m_workingTimer, &QTimer::timeout, this, &MSyncEventQueue::workingTick);
}

MSyncEventQueue::~MSyncEventQueue()
{
    qDebug() << Q_FUNC_INFO;
    // An abort with nothing running keeps the waiting events; nobody else
    // holds them, so they go with the queue. A running event is the
    // manager's to wait for.
    deleteWaiting();
}

bool MSyncEventQueue::addEvent(MAbstractEvent *event)
{
    MLOG_TRACE(syncEventQueueLog, QStringLiteral("Adding event %1").arg(event->text()));
    event->setSequence(g_nextSequence++);
    const int type = event->type();
    // An empty event does not announce work, although it is numbered and queued like the others.
    if (type != EmptyEventType)
        emit working(true);
    m_fifo.push_back(event);
    if (type == ConfirmStateEventType)
        MLOG_TRACE(syncEventQueueLog, QStringLiteral("Queing confirm"));
    else
        MLOG_TRACE(syncEventQueueLog, QStringLiteral("Queued event %1").arg(event->text()));
    // Does nothing while an event runs. When idle it starts the head, which is not this event if
    // others were already waiting.
    pushNextEvent();
    return true;
}

bool MSyncEventQueue::pushNextEvent()
{
    if (m_current) {
        qDebug() << Q_FUNC_INFO << "isProcessing";
        return false;
    }
    if (m_fifo.empty()) {
        qDebug() << Q_FUNC_INFO << "mEventQueue.isEmpty()";
        return false;
    }
    MAbstractEvent *event = takeHead();
    // Set before validate and start, because eventCompleted rejects any event that is not the
    // current one, even one completing inside start.
    m_current = event;
    connect(event, &MAbstractEvent::eventStarted, this, [this, event] { eventStarted(event); });
    connect(event, &MAbstractEvent::eventAborted, this, [this, event] { eventAborted(event); });
    connect(event, &MAbstractEvent::eventCompleted, this, [this, event] { eventCompleted(event); });
    if (event->validate() && event->mayStart()) {
        MLOG_TRACE(syncEventQueueLog, QStringLiteral("Starting event %1").arg(event->text()));
        // Before the start: an event may complete inside it, and the
        // completion stops the timer when nothing is left.
        if (!m_workingTimer.isActive())
            m_workingTimer.start();
        event->start();
        return true;
    }
    // A skipped event stays current until its delayed completion arrives, so nothing else starts
    // in between. True is returned for it too, as the head was taken.
    m_skipped.append(event);
    event->completeLater();
    return true;
}

bool MSyncEventQueue::abort()
{
    m_aborting = true;
    if (!m_current)
        return true;
    // The waiting events go first, so the completion of an event that cannot stop at once finds
    // the queue empty.
    deleteWaiting();
    if (!m_current->abortEvent()) {
        MLOG_TRACE(syncEventQueueLog,
                   QStringLiteral("Waiting for aborted event to return %1").arg(m_current->text()));
        return false;
    }
    MLOG_TRACE(syncEventQueueLog, QStringLiteral("Successfully aborted %1").arg(m_current->text()));
    // m_current is cleared before the delete, so the queue never points at a deleted event. No
    // eventFinished follows: the receiver does not get this one.
    MAbstractEvent *stopped = std::exchange(m_current, nullptr);
    m_skipped.removeAll(stopped);
    stopped->clearWorkingFiles();
    delete stopped;
    m_workingTimer.stop();
    return true;
}

void MSyncEventQueue::reset(const MUuid &uuid)
{
    if (m_current && m_current->type() == ConfirmStateEventType) {
        MLOG_TRACE(syncEventQueueLog, QStringLiteral("Already confirming. Not resetting"));
        return;
    }
    // Carries the newest change forward: if uuid is from time 100 and waiting events carry 250 and
    // 180, the confirmation gets the one from 250. A running event is not looked at; it goes on,
    // and the confirmation waits behind it.
    MUuid keep = uuid;
    const int dropped = int(m_fifo.size());
    deleteWaiting(&keep);
    MLOG_TRACE(syncEventQueueLog,
               QStringLiteral(" Cleared %1 queued and added a confirm for %2")
                   .arg(dropped)
                   .arg(uuid_to_string(keep)));
    addEvent(new MConfirmStateEvent(keep));
}

void MSyncEventQueue::saveFolderState()
{
    if (m_context && m_context->folderCache)
        m_context->folderCache->saveFolderState();
}

void MSyncEventQueue::eventStarted(MAbstractEvent *event)
{
    MLOG_TRACE(syncEventQueueLog, QStringLiteral("Event Started %1").arg(event->text()));
}

void MSyncEventQueue::eventCompleted(MAbstractEvent *event)
{
    if (!event || event != m_current) {
        MLOG_ERROR(syncEventQueueLog,
                   QStringLiteral("invalid sender in eventCompleted %1")
                       .arg(event ? event->text() : QStringLiteral("(none)")));
        return;
    }
    // Cuts the lambdas made in pushNextEvent, so a second completion signal from this event no
    // longer arrives.
    disconnect(event, nullptr, this, nullptr);
    if (event->hadAuthError())
        MLOG_WARN(syncEventQueueLog, QStringLiteral("authentication error. going quiet"));
    if (m_aborting) {
        m_aborting = false;
        if (!m_fifo.empty())
            MLOG_ERROR(syncEventQueueLog,
                       QStringLiteral("Event queue not empty :S %1").arg(m_fifo.size()));
        event->clearWorkingFiles();
    }
    if (auto *deletePath = qobject_cast<MDeletePathEvent *>(event)) {
        // An empty local path (outside the sync folder) would match every
        // path, so it is never kept.
        const QString local = deletePath->localPath();
        // Replaces the earlier entry, so one path at most is remembered. If nothing waits, it is
        // dropped again further down.
        m_recentDeletes = local.isEmpty() ? QStringList() : QStringList{local};
        QTimer::singleShot(kRecentDeleteMs, this, &MSyncEventQueue::clearRecentDelete);
    }
    // removeAll returns 0 for an event that really ran, so skipped ones are not logged as
    // completed.
    if (m_skipped.removeAll(event) == 0)
        MLOG_TRACE(syncEventQueueLog,
                   QStringLiteral("Completed event %1 - %2 left")
                       .arg(event->text())
                       .arg(m_fifo.size()));
    if (m_fifo.empty()) {
        m_recentDeletes.clear();
        m_recentDeleteText.clear();
    }
    // Must come before eventFinished, or a receiver that calls pushNextEvent from it would be told
    // that an event still runs.
    m_current = nullptr;
    if (m_fifo.empty()) {
        emit working(false);
        m_workingTimer.stop();
    }
    // Last: the receiver deletes the event and may start the next one.
    emit eventFinished(event);
}

void MSyncEventQueue::eventAborted(MAbstractEvent *) {}

void MSyncEventQueue::clearRecentDelete()
{
    m_recentDeleteText.clear();
}

void MSyncEventQueue::workingTick()
{
    if (m_current)
        MLOG_TRACE(syncEventQueueLog, QStringLiteral("Still working on %1").arg(m_current->text()));
}

// The queue must not be empty: front and pop_front are undefined on an empty deque, so callers
// check first.
MAbstractEvent *MSyncEventQueue::takeHead()
{
    MAbstractEvent *event = m_fifo.front();
    m_fifo.pop_front();
    return event;
}

// newest is read and written: it starts as the caller's uuid and is replaced only by a strictly
// later one, so on equal times the earlier choice stays. Each event leaves the line before it is
// deleted.
void MSyncEventQueue::deleteWaiting(MUuid *newest)
{
    while (!m_fifo.empty()) {
        MAbstractEvent *event = takeHead();
        const MUuid theirs = event->notificationUuid();
        if (newest && !theirs.isNull()
            && uuid_timestamp_msecs(theirs) > uuid_timestamp_msecs(*newest))
            *newest = theirs;
        event->clearWorkingFiles();
        delete event;
    }
}

} // namespace MSync
