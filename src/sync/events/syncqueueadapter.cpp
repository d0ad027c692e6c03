/*
 * Puts the run's event queue behind an interface of plain QObject pointers. Events going in are
 * cast to the queue's event type; finished ones come out through the handlers given to
 * setHandlers(). The constructor connects the queue's signals once, and the handlers are looked up
 * at each signal, so they can be set or replaced later.
 */
#include "sync/events/syncqueueadapter.h"

#include "sync/events/mabstractevent.h"
#include "sync/events/msynceventqueue.h"

#include <QPointer>

namespace MSync {

SyncQueueAdapter::SyncQueueAdapter(std::shared_ptr<msynccontext> context)
    : m_queue(std::make_unique<MSyncEventQueue>(std::move(context)))
{
    // With a handler, the finished event is the handler's to dispose of. Without one it is freed
    // here, by deleteLater() because the queue is still inside its signal and may touch the event
    // afterwards.
    connect(m_queue.get(), &MSyncEventQueue::eventFinished, this, [this](MAbstractEvent *event) {
        if (m_finished)
            m_finished(event);
        else
            event->deleteLater();
    });
    connect(m_queue.get(), &MSyncEventQueue::working, this, [this](bool isWorking) {
        if (m_working)
            m_working(isWorking);
    });
}

SyncQueueAdapter::~SyncQueueAdapter()
{
    // A run dropped while its event still runs (its thread ending without a
    // stop) takes the event with it; the queue goes first, so nothing hears
    // of the deletion.
    const QPointer<MAbstractEvent> running = m_queue->currentEvent();
    m_queue.reset();
    // If the queue's destructor already deleted the event, the QPointer is null and this does
    // nothing, rather than freeing it twice.
    delete running.data();
}

void SyncQueueAdapter::setHandlers(Finished finished, Working working)
{
    m_finished = std::move(finished);
    m_working = std::move(working);
}

void SyncQueueAdapter::addEvent(QObject *event)
{
    auto *syncEvent = qobject_cast<MAbstractEvent *>(event);
    // The event is taken over even when refused, so the caller must not use it after this call.
    if (!syncEvent) {
        delete event;
        return;
    }
    m_queue->addEvent(syncEvent);
}

bool SyncQueueAdapter::pushNextEvent()
{
    return m_queue->pushNextEvent();
}

bool SyncQueueAdapter::abort()
{
    return m_queue->abort();
}

void SyncQueueAdapter::reset(const MUuid &uuid)
{
    m_queue->reset(uuid);
}

void SyncQueueAdapter::saveFolderState()
{
    m_queue->saveFolderState();
}

bool SyncQueueAdapter::isProcessing() const
{
    return m_queue->isProcessing();
}

bool SyncQueueAdapter::hasQueued() const
{
    return m_queue->hasQueued();
}

EventOutcome SyncQueueAdapter::outcome(QObject *event) const
{
    EventOutcome result;
    const auto *syncEvent = qobject_cast<const MAbstractEvent *>(event);
    if (!syncEvent)
        return result;
    result.type = syncEvent->type();
    result.succeeded = syncEvent->succeeded();
    result.local = syncEvent->isLocal();
    result.authError = syncEvent->hadAuthError();
    result.uuid = syncEvent->notificationUuid();
    result.error = syncEvent->error();
    result.text = syncEvent->text();
    result.notices = syncEvent->notices();
    return result;
}

QHash<int, QString> SyncQueueAdapter::liveEvents() const
{
    // A static call on the event class, so the answer isn't tied to this adapter's queue.
    return MAbstractEvent::liveEvents();
}

} // namespace MSync
