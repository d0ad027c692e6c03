#pragma once

#include "notifications/timedentry.h"
#include "sync/events/abstractfilteredevent.h"

#include <QHash>
#include <QString>

#include <deque>
#include <functional>

namespace MSync {

// The first filter of the local event chain: holds every new event (passes
// 0) for more than HoldMs and swallows repeats meanwhile, so a file saved
// three times reaches the engine once. A new event is dropped only when it
// equals the latest held event of its path (type, path and second path), or
// is an update right after that path's held add; anything else is held in
// arrival order, so a delete and a re-creation, or two moves from one
// source, all reach the engine in order. A move counts as the latest event
// of its destination as well: a delete of a backup name, a move onto it and
// its delete again are three events, not two. Entries are indexed by path: a
// burst costs linear time. Sync thread; owned by the chain.
class eventcompactor final : public AbstractFilteredEvent
{
public:
    static constexpr qint64 HoldMs = 1000;

    // Holds the first event, taken at clock().
    eventcompactor(std::shared_ptr<Event> first, std::function<qint64()> clock);

    bool accepts(const std::shared_ptr<Event> &event) const override;
    bool filter(const std::shared_ptr<Event> &event) override;
    // Every event held more than HoldMs goes, its passes counted up, to
    // reinject; 1 when nothing is held any more.
    int flush(qint64 nowMs, const EventSink &ready, const EventSink &reinject) override;
    // The first flush after the oldest held event's hold.
    qint64 nextDueMs(qint64 nowMs, qint64 retryMs) const override;
    QString name() const override;
    bool holdsInside(const QString &folder) const override;

    int heldCount() const { return int(m_entries.size()); }

private:
    void hold(const std::shared_ptr<Event> &event);
    // Drops the path's index entry when it names the front entry.
    void forget(const QString &path);

    std::function<qint64()> m_clock;
    // In arrival order; the front entry has the sequence number m_front.
    std::deque<notifications::timedentry<Event>> m_entries;
    qint64 m_front = 0;
    // The sequence number of the latest held entry of each path (a move's
    // destination included).
    QHash<QString, qint64> m_latest;
};

} // namespace MSync
