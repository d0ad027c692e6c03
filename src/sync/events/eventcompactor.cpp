/*
 * Delays and thins out new events. The deque keeps them in arrival order, and m_latest finds the
 * newest held event of a path through a running sequence number that stays valid while entries
 * leave the front. filter drops a repeat or passes the event to hold; flush releases from the
 * front and keeps deque, index and m_front in step.
 */
#include "sync/events/eventcompactor.h"

namespace MSync {

eventcompactor::eventcompactor(std::shared_ptr<Event> first, std::function<qint64()> clock)
    : m_clock(std::move(clock))
{
    hold(first);
}

bool eventcompactor::accepts(const std::shared_ptr<Event> &event) const
{
    // Released events carry a raised count, so they are not held a second time.
    return event->reserved == 0;
}

bool eventcompactor::filter(const std::shared_ptr<Event> &event)
{
    const auto latest = m_latest.constFind(event->path);
    if (latest != m_latest.cend()) {
        // With m_front 5, sequence 7 is the entry at index 2. The path is compared below because a
        // move is also found by its destination.
        const Event &held = *m_entries[size_t(*latest - m_front)].value;
        if (held.type == event->type && held.path == event->path
            && held.secondPath == event->secondPath)
            return true;
        if (held.type == Event::Added && event->type == Event::Updated)
            return true;
    }
    hold(event);
    return true;
}

void eventcompactor::hold(const std::shared_ptr<Event> &event)
{
    const qint64 sequence = m_front + qint64(m_entries.size());
    m_latest.insert(event->path, sequence);
    // A move puts something new at its destination: the latest event there
    // is the move, and a later delete or update of that path is new too.
    if (event->type == Event::Moved && !event->secondPath.isEmpty())
        m_latest.insert(event->secondPath, sequence);
    m_entries.emplace_back(m_clock(), event);
}

void eventcompactor::forget(const QString &path)
{
    const auto latest = m_latest.find(path);
    // A later entry of the same path keeps its index: with m_front 5, a stored 7 stays.
    if (latest != m_latest.end() && *latest == m_front)
        m_latest.erase(latest);
}

int eventcompactor::flush(qint64 nowMs, const EventSink &, const EventSink &reinject)
{
    // Entries are taken in time order, so the due ones lead.
    while (!m_entries.empty() && m_entries.front().timeMs + HoldMs < nowMs) {
        const std::shared_ptr<Event> event = std::move(m_entries.front().value);
        m_entries.pop_front();
        forget(event->path);
        if (event->type == Event::Moved)
            forget(event->secondPath);
        // Only after both forget calls, which compare with the old front number.
        ++m_front;
        event->reserved += 1;
        reinject(event);
    }
    return m_entries.empty() ? 1 : 0;
}

qint64 eventcompactor::nextDueMs(qint64, qint64) const
{
    // The hold test is strict: an event taken at 3000 leaves at 4001, not at 4000.
    return m_entries.empty() ? -1 : m_entries.front().timeMs + HoldMs + 1;
}

bool eventcompactor::holdsInside(const QString &folder) const
{
    for (const auto &entry : m_entries) {
        if (stays_inside(folder, *entry.value))
            return true;
    }
    return false;
}

QString eventcompactor::name() const
{
    return QStringLiteral("event_compactor");
}

} // namespace MSync
