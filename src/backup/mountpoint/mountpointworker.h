#pragma once

#include "backup/mountpoint/mountpointscanplanner.h"
#include "backup/mountpoint/mountpointscheduler.h"
#include "backup/mountpoint/rootpresence.h"
#include "managers/abstractmanagerworker.h"
#include "managers/messages/mountpoint.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

// A status change of a backup folder, queued from the manager to its worker.
struct MountpointStateChange
{
    int id = 0;
    Mountpoint::StatusName from = Mountpoint::InvalidStatus;
    Mountpoint::StatusName to = Mountpoint::InvalidStatus;
};

// One started folder as the worker watches it.
struct WatchedFolder
{
    QString path;
    QString mount;        // the mount that held the root when last there; empty: not known
    bool missing = false; // the root was not there at the last test
    int id = -1;
    int location = 0;     // the folder's drive kind; 3 Remote is rescanned on a plan
    qint64 lastCheck = 0; // ms since the epoch of the last presence test

    // missing from a test made now, on the calling thread, against the
    // mount known to have held the root.
    static WatchedFolder from(const Mountpoint &folder, const QString &mount = QString());
    bool operator==(const WatchedFolder &other) const { return id == other.id; }
};

// The worker thread of the backup-folder manager. It keeps the set of
// started folders, watches whether their roots exist (disappeared,
// reappeared), turns the weekly schedule into windows and announces their
// starts and ends (schedule_started, schedule_stopped, next_schedule), and
// asks for the periodic rescan of folders on remote drives (needs_scan).
//
// The manager owns it and feeds it from the backup thread through the
// request operations, which only append to queues under the data mutex;
// everything else (presence table, schedule, planner) belongs to the worker
// thread, whose 250 ms work step handles the queues and runs the tests. The
// signals reach the manager queued. Times come from the clock given at
// construction (ms since 1970-01-01 UTC), so tests drive them.
class MountpointWorker : public AbstractManagerWorker
{
    Q_OBJECT

public:
    using Clock = std::function<qint64()>;
    using StateListener = std::function<void(const MountpointStateChange &)>;

    static constexpr int RescanInterval = 14400;    // seconds
    static constexpr qint64 PresenceInterval = 500; // ms between tests of one root

    explicit MountpointWorker(Clock clock = Clock());
    ~MountpointWorker() override;

    // The thread's own start and stop.
    using AbstractManagerWorker::start;
    using AbstractManagerWorker::stop;

    // Requests, from any thread; each takes effect at the next work step.
    // A start withdraws a stop of the same folder still queued; a stop
    // leaves a queued start in place (it starts, then stops). Null: nothing.
    // mount: the mount that held the root when it was last there (the
    // manager's memory), so that a root whose mount is gone is missing from
    // the first test on.
    void start(const Mountpoint *folder, const QString &mount = QString());
    void stop(const Mountpoint *folder);
    void queueStateChange(const MountpointStateChange &change);
    void setSchedules(const QList<MScheduler::MSchedulerPeriod> &periods);
    void requestScheduleUpdate();

signals:
    void next_schedule(QPair<qint64, qint64> ts, bool active);
    void schedule_stopped();
    void schedule_started();
    void needs_scan(int id);
    void disappeared(int id);
    void reappeared(int id);

protected:
    void workStep() override;
    bool gracefulStopDone() override { return true; }

private:
    qint64 now() const { return m_clock(); }
    // The planner learns from status changes when a folder scans.
    void plannerLink(const MountpointStateChange &change);
    void scheduleStep(qint64 now);
    void presenceTest(qint64 now);
    void rescanTest(qint64 now);
    void emitEvents(const MountpointScheduler::Events &events);

    Clock m_clock;
    MountpointScanPlanner m_planner;
    QHash<QString, WatchedFolder> m_presence; // worker thread
    RootPresence m_roots;                     // worker thread

    // Guarded by dataMutex().
    QList<WatchedFolder> m_startQueue;
    QList<WatchedFolder> m_stopQueue;
    QList<QList<MScheduler::MSchedulerPeriod>> m_scheduleQueue;
    QList<MountpointStateChange> m_changeQueue;
    QList<StateListener> m_listeners;
    bool m_updateRequested = false;

    MountpointScheduler m_scheduler; // worker thread
};
