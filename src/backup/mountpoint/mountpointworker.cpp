/*
 * Takes requests from other threads into queues and works them off on the worker thread. Each work
 * step first empties the queues under the data mutex, bringing the presence table, remembered
 * roots, planner and scheduler up to date, then releases it and runs the schedule, presence and
 * rescan tests, whose results leave as signals. Starts are handled before stops, and the request
 * methods rely on that order.
 */
#include "backup/mountpoint/mountpointworker.h"

#include "foundation/log/logger.h"
#include "foundation/timeutils.h"

#include <QMetaType>
#include <QMutexLocker>

namespace {

const Log::LoggerRef mountpointWorkerLog("MPMW");

constexpr int kRemoteFolderType = 3;

} // namespace

WatchedFolder WatchedFolder::from(const Mountpoint &folder, const QString &mount)
{
    WatchedFolder watched;
    watched.path = folder.path;
    watched.mount = mount;
    // Touches the file system, so a start or stop request makes this test on its caller's thread.
    watched.missing = !RootPresence::isPresent(folder.path, mount);
    watched.id = folder.id;
    watched.location = folder.location;
    return watched;
}

// Without a clock the system time is used. m_clock is declared before m_planner and so is set
// first, which lets the planner be given the finished clock.
MountpointWorker::MountpointWorker(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(&current_msecs_since_epoch))
    , m_planner(RescanInterval, m_clock)
{
    // Queued signals copy their arguments through the meta type system, which has to know the pair
    // that next_schedule carries.
    qRegisterMetaType<QPair<qint64, qint64>>("QPair<qint64,qint64>");
    MScheduler::registerMetaTypes();
    m_listeners.append([this](const MountpointStateChange &change) { plannerLink(change); });
}

MountpointWorker::~MountpointWorker() = default;

void MountpointWorker::start(const Mountpoint *folder, const QString &mount)
{
    if (!folder)
        return;
    // Built before the lock is taken, so the root test does not hold up the worker or other
    // callers.
    const WatchedFolder watched = WatchedFolder::from(*folder, mount);
    QMutexLocker lock(&dataMutex());
    m_startQueue.append(watched);
    // The work step handles starts first, so a stop left queued from before would undo this start.
    // Stop then start of folder 4 leaves just the start.
    for (auto it = m_stopQueue.begin(); it != m_stopQueue.end();) {
        if (it->id == watched.id) {
            MLOG_DEBUG(mountpointWorkerLog,
                       QStringLiteral("Replaced stop with start... %1").arg(it->path));
            it = m_stopQueue.erase(it);
        } else {
            ++it;
        }
    }
}

void MountpointWorker::stop(const Mountpoint *folder)
{
    if (!folder)
        return;
    const WatchedFolder watched = WatchedFolder::from(*folder);
    QMutexLocker lock(&dataMutex());
    // A start still queued needs no removal: the step starts the folder, then stops it, and it
    // ends up stopped.
    m_stopQueue.append(watched);
}

void MountpointWorker::queueStateChange(const MountpointStateChange &change)
{
    QMutexLocker lock(&dataMutex());
    m_changeQueue.append(change);
}

void MountpointWorker::setSchedules(const QList<MScheduler::MSchedulerPeriod> &periods)
{
    QMutexLocker lock(&dataMutex());
    m_scheduleQueue.append(periods);
}

void MountpointWorker::requestScheduleUpdate()
{
    QMutexLocker lock(&dataMutex());
    m_updateRequested = true;
}

// The end of a scan passes true to the planner and the beginning passes false; changes that do not
// touch Scanning are ignored.
void MountpointWorker::plannerLink(const MountpointStateChange &change)
{
    if (change.from == Mountpoint::Scanning)
        m_planner.setState(change.id, true);
    else if (change.to == Mountpoint::Scanning)
        m_planner.setState(change.id, false);
}

void MountpointWorker::workStep()
{
    const qint64 stepStart = now();
    bool newPeriods = false;
    {
        // Held until the queues are empty, so the listeners below run under the data mutex too.
        QMutexLocker lock(&dataMutex());
        while (!m_startQueue.isEmpty()) {
            const WatchedFolder watched = m_startQueue.takeFirst();
            // Keyed by path, so a second start with the same path replaces the entry, including
            // its last test time.
            m_presence.insert(watched.path, watched);
            m_roots.remember(watched.path, watched.mount);
            if (watched.location == kRemoteFolderType)
                m_planner.queue(watched.id);
            m_scheduler.addFolder(watched.id);
            MLOG_TRACE(mountpointWorkerLog, QStringLiteral("Started %1").arg(watched.path));
        }
        while (!m_stopQueue.isEmpty()) {
            const WatchedFolder watched = m_stopQueue.takeFirst();
            // A folder that is not in the table was never started or has been stopped already, so
            // there is nothing to undo. The match is by path: a stop has to carry the path its
            // start had.
            if (m_presence.remove(watched.path) == 0)
                continue;
            m_roots.forget(watched.path);
            if (watched.location == kRemoteFolderType)
                m_planner.remove(watched.id);
            m_scheduler.removeFolder(watched.id);
            MLOG_TRACE(mountpointWorkerLog, QStringLiteral("Stopped %1").arg(watched.path));
        }
        while (!m_changeQueue.isEmpty()) {
            const MountpointStateChange change = m_changeQueue.takeFirst();
            if (change.from == change.to || change.from == Mountpoint::InvalidStatus)
                continue;
            for (const StateListener &listener : qAsConst(m_listeners))
                listener(change);
        }
        newPeriods = !m_scheduleQueue.isEmpty();
        // Lists are installed in the order given, so the last one queued is the one that stays.
        while (!m_scheduleQueue.isEmpty())
            m_scheduler.setPeriods(m_scheduleQueue.takeFirst(), stepStart);
        if (m_updateRequested) {
            m_scheduler.updateNeeded = true;
            MLOG_TRACE(mountpointWorkerLog, QStringLiteral("SchedulerUpdateRequested"));
            m_updateRequested = false;
        }
    }

    // Read again, since emptying the queues may have taken a while.
    const qint64 current = now();
    // Gets past the scheduler's 5000 ms throttle, so new periods are looked at in this very step.
    if (newPeriods)
        m_scheduler.lastCheck = 0;
    scheduleStep(current);
    presenceTest(current);
    rescanTest(current);
}

void MountpointWorker::scheduleStep(qint64 now)
{
    // Collected first and emitted afterwards, in the scheduler's order, so its state is complete
    // before a signal goes out.
    MountpointScheduler::Events events;
    m_scheduler.step(now, events);
    emitEvents(events);
}

void MountpointWorker::emitEvents(const MountpointScheduler::Events &events)
{
    for (const MountpointScheduler::Event &event : events) {
        switch (event.kind) {
        case MountpointScheduler::Event::Next:
            emit next_schedule(event.next, event.running);
            break;
        case MountpointScheduler::Event::Started:
            emit schedule_started();
            break;
        case MountpointScheduler::Event::Stopped:
            emit schedule_stopped();
            break;
        }
    }
}

// Signals only changes. A folder that was missing when it started gives no disappeared, just a
// reappeared once its root is there.
void MountpointWorker::presenceTest(qint64 now)
{
    for (WatchedFolder &watched : m_presence) {
        const qint64 elapsed = now - watched.lastCheck;
        // A root last tested at 1000 is skipped at 1250 and tested at 1500. A new entry has
        // lastCheck 0 and is therefore tested in its first step.
        if (elapsed < PresenceInterval)
            continue;
        watched.lastCheck = now;
        const bool present = m_roots.test(watched.path);
        if (!watched.missing && !present)
            watched.missing = true;
        else if (watched.missing && present)
            watched.missing = false;
        else
            continue;
        if (m_roots.test(watched.path)) {
            MLOG_DEBUG(mountpointWorkerLog,
                       QStringLiteral("Appeared %1 %2").arg(watched.id).arg(watched.path));
            emit reappeared(watched.id);
        } else {
            MLOG_DEBUG(mountpointWorkerLog,
                       QStringLiteral("Disappeared %1 %2").arg(watched.id).arg(watched.path));
            emit disappeared(watched.id);
        }
    }
}

// Only remote folders are queued in the planner, so needs_scan is not sent for other kinds.
void MountpointWorker::rescanTest(qint64 now)
{
    if (!m_planner.isDue(now))
        return;
    const QList<int> ready = m_planner.takeReady(now);
    for (int id : ready) {
        MLOG_TRACE(mountpointWorkerLog, QStringLiteral("Needs scan : %1").arg(id));
        emit needs_scan(id);
    }
}
