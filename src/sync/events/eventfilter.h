#pragma once

#include "sync/events/abstractfilteredevent.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace MSync {

// The local event chain between the file-system watcher and the sync
// engine: it offers each event to its live filters and makes filters from
// its rules, in this order: every new event is held by an event compactor;
// a folder that arrived with content is reported by one walk
// (empty_folder_pusher); under Windows' name rules a name not in Unicode
// form C is renamed before its tree is reported (win_unicode_normalizer). Driven once per tick by the
// file-system event adapter (FSEvents), which owns it, on the sync thread.
class EventFilter
{
public:
    using Clock = std::function<qint64()>;

    // ready: events for the engine; reinject: events to be offered to the
    // chain again at the next tick.
    EventFilter(EventSink ready, EventSink reinject);
    ~EventFilter();
    EventFilter(const EventFilter &) = delete;
    EventFilter &operator=(const EventFilter &) = delete;

    // True when the chain took the event (held, dropped or made a filter
    // of it); false when it passes the chain unchanged. A new event's hold
    // starts at reportedMs (the clock's time when the watcher reported it),
    // or now when that is negative.
    bool filter(const std::shared_ptr<Event> &event, qint64 reportedMs = -1);
    // Lets every live filter release what is due and drops the finished.
    void flush();
    // When a flush may next release something (the clock's time): the
    // earliest of the live filters' next due times; -1 when no filter lives.
    // A filter that tries again, or counts its flushes, wants one every
    // RetryMs.
    qint64 nextDueMs() const;
    static constexpr qint64 RetryMs = 1000;

    // The clock of hold and due times, in milliseconds: by default a
    // monotonic one, so that a change of the wall clock holds no event.
    void setClock(Clock clock);
    // The clock's time now.
    qint64 clockMs() const { return m_clock(); }
    // The sync root: it and the folders above it are never renamed.
    void setRoot(const QString &root);
    // Whether the engine made a folder (a download's): such a folder is
    // not held and walked as one that arrived with content. Inside it the
    // engine's own writes are known one by one, and a change of the user's
    // there (a sub-folder renamed moments after it came) is told as it
    // happened: held and walked, a synced folder's rename would reach the
    // engine as its old name's delete and the new name's upload.
    void setEngineFolders(std::function<bool(const QString &folder)> madeHere);

    // The names of the live filters, in creation order.
    QStringList activeNames() const;

private:
    struct Rule
    {
        std::function<bool(const std::shared_ptr<Event> &)> trigger;
        std::function<std::shared_ptr<AbstractFilteredEvent>(const std::shared_ptr<Event> &)> make;
    };

    qint64 now() const { return m_clock(); }
    // Whether the chain still holds an event inside the folder and staying
    // there: in a live filter, or released by one during this flush.
    bool holdsInside(const QString &folder) const;
    // When the event being offered was reported, for its hold.
    qint64 reportedAt() const { return m_reportedMs >= 0 ? m_reportedMs : now(); }

    std::vector<Rule> m_rules;
    std::vector<std::shared_ptr<AbstractFilteredEvent>> m_active;
    EventSink m_ready;
    EventSink m_reinject;
    Clock m_clock;
    qint64 m_reportedMs = -1; // while an event is offered
    // What the filters put back during the flush under way.
    std::vector<std::shared_ptr<Event>> m_releasing;
    QString m_root;
    std::function<bool(const QString &folder)> m_madeHere;
};

} // namespace MSync
