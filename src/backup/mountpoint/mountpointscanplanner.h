#pragma once

#include <QHash>
#include <QList>
#include <QtGlobal>

#include <functional>

// Plans the periodic rescans of backup folders on remote drives, which get no
// reliable change notifications. One entry per planned folder; an idle entry
// is due one interval after it was queued or its last scan ended; a folder
// handed out for a rescan is planned again once its status has passed
// through Scanning.
//
// Owned by the backup-folder worker and used on its thread only: no lock, no
// signals. Times are read from the clock given at construction (ms since
// 1970-01-01 UTC) and kept in whole seconds.
class MountpointScanPlanner
{
public:
    using Clock = std::function<qint64()>;

    enum State {
        Idle = 0,     // waiting for its due time
        Ready = 1,    // handed out for a rescan
        Scanning = 2, // its scan runs
    };

    struct Entry
    {
        int state = Idle;
        qint64 time = 0; // seconds: queued, or last changed by setState
    };

    // interval in seconds; the clock defaults to the system's.
    explicit MountpointScanPlanner(int interval, Clock clock = Clock());

    // Plans the folder afresh (idle from now), replacing its entry.
    void queue(int id);
    void remove(int id);
    // A planned folder began (scanned false) or finished (true) a scan;
    // nothing for a folder that is not planned.
    void setState(int id, bool scanned);

    // Whether an idle entry's due time has come.
    bool isDue(qint64 nowMsecs) const;
    // Every idle entry that is due becomes ready; their ids, earliest due first.
    QList<int> takeReady(qint64 nowMsecs);

    // The earliest due time of the idle entries (seconds), 0 when none.
    qint64 nextDue() const { return m_nextDue; }
    int interval() const { return m_interval; }

private:
    qint64 nowSecs() const;
    qint64 dueTime(const Entry &entry) const { return entry.time + m_interval; }
    void recompute();

    QHash<int, Entry> m_entries;
    int m_interval;
    qint64 m_nextDue = 0;
    Clock m_clock;
};
