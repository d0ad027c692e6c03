#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class Mountpoint;
class MountpointManager;

// The starts and stops of backup folders in the other managers. A folder is
// started once the scanner (bus type 2) and the network manager (type 4)
// have both reported taking it up, and stopped once both have let it go.
// The tracker publishes the requests through its manager, counts the
// reports, refuses requests that make no sense (each with one WARN line and
// false), and runs what waits for a stop, for a folder to settle or for the
// end of all reports. A start or stop whose reports do not all come within
// the report limit is taken as done, with one WARN line naming the silent
// managers, so that nothing waiting for it waits for ever.
//
// A member of the backup-folder manager; used on the backup thread only.
class MountpointStartStopTracker
{
public:
    // One start or stop waiting for its reports.
    struct PendingReport
    {
        int id = -1;
        QString name;
        QHash<int, bool> reported; // bus type -> reported; always types 2 and 4
        quint64 serial = 0;        // tells this request from a later one of the folder

        PendingReport(int folderId, const QString &folderName);
        // Marks a report of that type; other types change nothing.
        void mark(int type);
        bool complete() const;
    };

    // How long a start or stop waits for its reports by default.
    static constexpr int ReportLimitMsecs = 30000;

    MountpointStartStopTracker();
    ~MountpointStartStopTracker();
    MountpointStartStopTracker(const MountpointStartStopTracker &) = delete;
    MountpointStartStopTracker &operator=(const MountpointStartStopTracker &) = delete;

    void setOwner(MountpointManager *owner) { m_owner = owner; }
    void setShutdown(bool shutdown) { m_shutdown = shutdown; }
    // For requests sent from now on.
    void setReportLimit(int msecs) { m_reportLimitMsecs = msecs; }

    // Forgets every pending report, the active set, the stop functions and
    // what waits for a folder to settle; the idle function, the shutdown flag
    // and the report limit stay.
    void reset();
    // Bulk start: one StartMountpoints message with the whole list.
    void startFolders(const QList<Mountpoint> &folders);
    bool startFolder(Mountpoint *folder);
    bool stopFolder(Mountpoint *folder);
    // A stop that runs fn once it completes.
    bool stopFolderThen(Mountpoint *folder, std::function<void()> fn);
    // Runs fn once the folder has neither a start nor a stop pending: at once
    // when none is, else right after the pending one completes (its stop
    // function first). Functions waiting for one folder run in the order
    // given, one at a time: once one starts or stops the folder again, the
    // rest wait for that request in turn. fn looks the folder up again, as
    // it may have changed or gone meanwhile.
    void whenSettled(int id, std::function<void()> fn);
    // A report of the manager of that bus type; false when no start (stop)
    // of the folder is pending.
    bool startReported(int type, int id);
    bool stopReported(int type, int id);

    // What runs once no start and no stop is pending any more (checked
    // after every report), then is replaced by the no-op.
    void setIdleCallback(std::function<void()> fn);
    void runIdleCallback();

    bool isActive(int id) const { return m_active.contains(id); }
    bool isStarting(int id) const { return m_pendingStarts.count(id) > 0; }
    bool isStopping(int id) const { return m_pendingStops.count(id) > 0; }
    bool hasPending() const { return !m_pendingStarts.empty() || !m_pendingStops.empty(); }
    int activeCount() const { return m_active.size(); }
    bool noneActive() const { return m_active.isEmpty(); }

    // The diagnostic listings of reports still missing; false when none.
    bool logMissingStarts() const;
    bool logMissingStops() const;

private:
    using Table = std::map<int, std::unique_ptr<PendingReport>>;

    // After each report: the waiting function runs once nothing is pending.
    void runIdleIfSettled();
    // A report of a start (stop) of the folder.
    bool reported(bool start, int type, int id);
    // A start's (stop's) record is complete, reported or past its limit:
    // the folder is active (no more), its stop function and what waits for
    // it to settle run.
    void finish(bool start, Table::iterator found);
    // What follows every start (stop) report, once the record is marked.
    void afterReport(bool start);
    // Enters a new record of a start (stop) of the folder and arms its
    // limit; a record still pending then, with that serial, is taken as
    // complete.
    void addPending(bool start, const Mountpoint &folder);
    void reportLimitPassed(bool start, int id, quint64 serial, int limit);
    void runSettledFunctions(int id);
    // The refusals of a stop (kind "stop" or "stopfn" in the line), logged.
    bool refusesStop(const Mountpoint &folder, const QString &kind) const;
    // One line per report still missing from the table; false when it is empty.
    static bool logMissing(const Table &table,
                           const std::function<QString(int id, int type)> &line);

    bool m_shutdown = false;
    int m_reportLimitMsecs = ReportLimitMsecs;
    quint64 m_lastSerial = 0;
    MountpointManager *m_owner = nullptr;
    Table m_pendingStarts;
    Table m_pendingStops;
    QHash<int, std::function<void()>> m_stopCallbacks;
    QHash<int, QList<std::function<void()>>> m_settledFunctions;
    QSet<int> m_active;
    std::function<void()> m_idleCallback;
};
