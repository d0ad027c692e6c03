#pragma once

#include "backup/watcher/event.h"

#include <QString>

#include <functional>
#include <memory>

namespace MSync {

// Where a filter of the local event chain hands an event on.
using EventSink = std::function<void(std::shared_ptr<Event>)>;

// One stateful filter of the local event chain (EventFilter): it looks at
// the events it accepts, holds or drops what it takes, and releases what it
// holds when it is due. Lives on the sync thread, owned by the chain, which
// makes every filter with std::make_shared of its concrete type: the shared
// handle destroys the concrete object, so the destructor is not virtual.
class AbstractFilteredEvent
{
public:
    // Whether this filter wants to look at the event.
    virtual bool accepts(const std::shared_ptr<Event> &event) const = 0;
    // Offered an accepted event: true when the filter took it (held or
    // dropped), false when it lets the event pass on.
    virtual bool filter(const std::shared_ptr<Event> &event) = 0;
    // Releases what is due at nowMs: events for the engine go to ready,
    // events to be offered to the chain again at the next tick to reinject.
    // 0 keeps the filter alive; 1 (or 2) when it is finished.
    virtual int flush(qint64 nowMs, const EventSink &ready, const EventSink &reinject) = 0;
    // When the next flush may release something, given that it is nowMs:
    // -1 when nothing will come due (the filter waits for events).
    // retryMs: how often a filter that tries again, or counts its
    // flushes, wants one.
    virtual qint64 nextDueMs(qint64 nowMs, qint64 retryMs) const { return nowMs + retryMs; }
    virtual QString name() const = 0;
    // Whether the filter holds an event that happens inside the folder and
    // stays there (a walk of the folder must wait for it).
    virtual bool holdsInside(const QString &folder) const
    {
        Q_UNUSED(folder);
        return false;
    }

protected:
    AbstractFilteredEvent() = default;
    ~AbstractFilteredEvent() = default;
    AbstractFilteredEvent(const AbstractFilteredEvent &) = delete;
    AbstractFilteredEvent &operator=(const AbstractFilteredEvent &) = delete;
};

// True when the event happens strictly inside the folder and stays there: a
// move whose target lies outside the folder is not the folder's (the
// engine must hear of the file that left it).
bool stays_inside(const QString &folder, const Event &event);

// Hands sink one added event (watch id -1, passes 0) for every folder and
// file below the folder, links and special files left out, links never
// followed; every folder comes before its contents. What cannot be listed
// is left out.
void report_tree(const QString &folder, const EventSink &sink);

} // namespace MSync
