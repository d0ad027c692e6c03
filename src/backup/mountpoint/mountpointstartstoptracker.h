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
// false), and runs what waits for a stop or for the end of all reports.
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

        PendingReport(int folderId, const QString &folderName);
        // Marks a report of that type; other types change nothing.
        void mark(int type);
        bool complete() const;
    };

    MountpointStartStopTracker();
    ~MountpointStartStopTracker();
    MountpointStartStopTracker(const MountpointStartStopTracker &) = delete;
    MountpointStartStopTracker &operator=(const MountpointStartStopTracker &) = delete;

    void setOwner(MountpointManager *owner) { m_owner = owner; }
    void setShutdown(bool shutdown) { m_shutdown = shutdown; }

    // Forgets every pending report, the active set and the stop functions;
    // the idle function and the shutdown flag stay.
    void reset();
    // Bulk start: one StartMountpoints message with the whole list.
    void startFolders(const QList<Mountpoint> &folders);
    bool startFolder(Mountpoint *folder);
    bool stopFolder(Mountpoint *folder);
    // A stop that runs fn once it completes.
    bool stopFolderThen(Mountpoint *folder, std::function<void()> fn);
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
    // The refusals of a stop (kind "stop" or "stopfn" in the line), logged.
    bool refusesStop(const Mountpoint &folder, const QString &kind) const;
    // One line per report still missing from the table; false when it is empty.
    static bool logMissing(const Table &table,
                           const std::function<QString(int id, int type)> &line);

    bool m_shutdown = false;
    MountpointManager *m_owner = nullptr;
    Table m_pendingStarts;
    Table m_pendingStops;
    QHash<int, std::function<void()>> m_stopCallbacks;
    QSet<int> m_active;
    std::function<void()> m_idleCallback;
};
