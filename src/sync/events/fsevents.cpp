/*
 * Gathers the watcher's changes and, on each tick, moves them through two shared lists: m_pending
 * holds what the chain has yet to see, m_ready what has passed it. The chain's own sinks write
 * into the same lists, so each pass swaps a list out before walking it. Nothing reaches the
 * callback outside a tick, but the loss or return of the sync folder is signalled at once, while
 * the change is being queued.
 */
#include "sync/events/fsevents.h"

#include "backup/watcher/filesystemwatcher.h"
#include "foundation/log/logger.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/events/eventfilter.h"
#include "sync/events/patheventfilter.h"

#include <QPointer>
#include <QTimerEvent>

namespace MSync {

namespace {

const Log::LoggerRef fsEventsLog("FSEventsWatch");

// The callback while none is given, and after stop.
void ignoreEvent(std::shared_ptr<Event>) {}

} // namespace

// The chain's sinks capture this and write to m_ready and m_pending. Both are declared before
// m_chain, so they are destroyed after it. An event put back carries -1, which makes a hold set on
// it start at the time it is offered again.
FSEvents::FSEvents(QObject *parent)
    : FileSystemEvents(parent)
    , m_blacklist(std::make_shared<MPathBlackList>())
    , m_pathFilter(std::make_shared<PathEventFilter>())
    , m_chain(std::make_shared<EventFilter>(
          [this](std::shared_ptr<Event> event) { m_ready.push_back(std::move(event)); },
          [this](std::shared_ptr<Event> event) { m_pending.push_back({std::move(event), -1}); }))
    , m_watcher(std::make_shared<FilesystemWatcher>())
    , m_sink(ignoreEvent)
{
    m_pathFilter->registerSyncRules(m_blacklist);
}

FSEvents::~FSEvents() = default;

Error FSEvents::start(const QString &root, Callback callback)
{
    // Tested before anything is assigned, so a refused second start leaves the running watch its
    // callback.
    if (m_watch)
        return Error(Error::AlreadyStarted, QStringLiteral("The sync folder is watched already"));
    // An empty std::function throws when called, so a missing callback is replaced by one that
    // does nothing and tick needs no test.
    m_sink = callback ? std::move(callback) : Callback(ignoreEvent);
    Error error;
    Watch *watch = m_watcher->add(root, 1, error);
    if (error.type() != Error::NoError)
        return error;
    if (!watch)
        return Error(Error::InvalidState, QStringLiteral("Unable to watch %1").arg(root));
    m_watch = watch;
    // The watch's own spelling of the path is kept, because noteRoot compares event paths with it
    // exactly.
    m_root = watch->path();
    m_chain->setRoot(m_root);
    // Bound to the watch: its removal ends the connection.
    connect(m_watch, &Watch::changed, this, &FSEvents::enqueue, Qt::DirectConnection);
    m_timerId = startTimer(TickMs, Qt::CoarseTimer);
    return Error();
}

Error FSEvents::watch(const QString &root, Callback callback)
{
    return start(root, std::move(callback));
}

void FSEvents::stop()
{
    // Replaced first: if stop is called from inside the callback, the rest of that tick's events
    // go to ignoreEvent.
    m_sink = ignoreEvent;
    if (m_timerId != -1) {
        killTimer(m_timerId);
        m_timerId = -1;
    }
    if (m_watch) {
        // The path is read from the watch before it is removed. Clearing the pointer afterwards is
        // what lets start run again.
        m_watcher->remove(m_watch->path());
        m_watch = nullptr;
    }
}

void FSEvents::rewatch()
{
    if (m_watch)
        m_watcher->rescan(m_watch->id());
}

void FSEvents::enqueue(Event event)
{
    // Must come before the next line, which moves the event away. The clock is read here too, so
    // the wait for the tick counts towards the hold: a change reported at 5300 and offered at 6000
    // is held from 5300.
    noteRoot(event);
    m_pending.push_back({std::make_shared<Event>(std::move(event)), m_chain->clockMs()});
}

void FSEvents::setEngineFolders(MadeHere madeHere)
{
    m_chain->setEngineFolders(std::move(madeHere));
}

void FSEvents::setClock(std::function<qint64()> clock)
{
    m_chain->setClock(std::move(clock));
}

// The flag lets only a change of condition through: Deleted, Deleted, Added on the root emits one
// disappearance and one return, and an Added with no Deleted before it emits nothing.
void FSEvents::noteRoot(const Event &event)
{
    if (event.path != m_root)
        return;
    if (event.type == Event::Deleted && !m_rootGone) {
        m_rootGone = true;
        emit filesystemDisappeared(m_root);
    } else if (event.type == Event::Added && m_rootGone) {
        m_rootGone = false;
        emit filesystemReappeared(m_root);
    }
}

void FSEvents::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        FileSystemEvents::timerEvent(event);
        return;
    }
    tick();
}

void FSEvents::offerPending()
{
    std::vector<Pending> offered;
    // Filtering can put events back into m_pending, which would invalidate a loop over it. They
    // wait in the emptied list for the next pass.
    offered.swap(m_pending);
    for (Pending &pending : offered) {
        if (!m_chain->filter(pending.event, pending.reportedMs))
            m_ready.push_back(std::move(pending.event));
    }
}

void FSEvents::tick()
{
    offerPending();
    // Due filters fill m_ready, or put their events back into m_pending:
    // those pass the chain now, not a tick later (a compactor takes only
    // new events, so this pass puts nothing back).
    m_chain->flush();
    offerPending();

    std::vector<std::shared_ptr<Event>> ready;
    // If the callback runs an event loop and with it another tick, that tick fills a fresh list
    // and leaves this one untouched.
    ready.swap(m_ready);
    // The callback may stop this adapter, or release it.
    const QPointer<FSEvents> alive(this);
    for (const std::shared_ptr<Event> &event : ready) {
        if (m_pathFilter->filterEvent(event))
            continue;
        MLOG_TRACE(fsEventsLog, QStringLiteral("Ready %1").arg(event->toString()));
        // A callback that calls stop overwrites m_sink; the copy keeps the function object alive
        // until its call returns.
        const Callback sink = m_sink;
        sink(event);
        // After a deletion no member may be touched, and the next round would read m_pathFilter.
        // The list being walked is local and still valid.
        if (!alive)
            return;
    }
}

} // namespace MSync
