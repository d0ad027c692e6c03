#pragma once

#include "backup/mountpoint/mscheduler.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QtGlobal>

#include <memory>

// The backup-folder worker's schedule state: turns the weekly periods into
// concrete windows (start and end, ms since 1970-01-01 UTC) in the local time
// zone, and tells when a scheduled period starts and ends and which window
// comes next. Used on the worker's thread only; the worker passes the
// current time in, so the schedule never reads a clock of its own.
class MountpointScheduler
{
public:
    using Window = QPair<qint64, qint64>;

    // One started folder.
    struct Item
    {
        // Already counted as covered by the running period; never reset.
        bool notified = false;
    };

    // What a computation or step has to tell, in order.
    struct Event
    {
        enum Kind {
            Next,    // next_schedule(next, running)
            Started, // schedule_started
            Stopped, // schedule_stopped
        };
        Kind kind = Next;
        Window next;
        bool running = false;

        bool operator==(const Event &other) const
        {
            return kind == other.kind && next == other.next && running == other.running;
        }
    };
    using Events = QList<Event>;

    static constexpr qint64 StepThrottle = 5000;

    // The period's window around now: the latest start at or before now
    // while now lies before its end, else the next start. The end is placed
    // from the start: as many days later as the end's weekday follows the
    // start's, at the end's time, a week later when that is not after the
    // start. Days are added in local time, so a clock change keeps the hour.
    // (0, 0) for a period with a day outside 1..7 or an impossible time.
    static Window window(qint64 now, const MScheduler::MSchedulerPeriod &period);
    // The windows of the periods, sorted by start; invalid periods left out.
    static QList<Window> windows(qint64 now, const QList<MScheduler::MSchedulerPeriod> &periods);
    static bool isValid(const MScheduler::MSchedulerPeriod &period);

    // Installs a period list: periods with an impossible day or time are
    // dropped with a WARN line, the rest sorted by their next start.
    void setPeriods(QList<MScheduler::MSchedulerPeriod> list, qint64 now);
    // A folder started (an item made when new) or stopped; either asks for
    // a new computation when it changed the items.
    void addFolder(int id);
    void removeFolder(int id);

    // Computes the windows again: running or next window, Started when a
    // period runs and none ran before, then Next. Returns whether one runs.
    bool update(qint64 now, Events &events);
    // The schedule step of one work step (throttled to one pass per 5000 ms
    // by lastCheck).
    void step(qint64 now, Events &events);

    qint64 lastCheck = 0;
    bool updateNeeded = false;
    bool inPeriod = false;
    QList<MScheduler::MSchedulerPeriod> periods;
    Window next{0, 0};
    Window current{0, 0};
    QHash<int, std::shared_ptr<Item>> items;
};

// The date text of the schedule's log lines: local time as "ddd d. MMM - hh:mm:ss".
QString scheduleDateText(qint64 msecs);
