#include "sync/events/emptyfolderpusher.h"

#include "sync/core/records/msyncfile.h"
#include "sync/events/localversioncheck.h"

#include <algorithm>

namespace MSync {

namespace {

// A positive sign that nothing is at the path (a path that cannot be
// looked at is no sign).
bool isGone(const QString &path)
{
    return LocalVersionCheck::fileAgainst(path, MSyncFile()) == LocalVersionCheck::File::Absent;
}

} // namespace

empty_folder_pusher::empty_folder_pusher(QString folder, std::function<qint64()> clock)
    : m_path(std::move(folder))
    , m_clock(std::move(clock))
{
    const qint64 now = m_clock();
    m_dueMs = now + DelayMs;
    m_latestDueMs = now + MaxDelayMs;
}

bool empty_folder_pusher::accepts(const std::shared_ptr<Event> &event) const
{
    return stays_inside(m_path, *event);
}

bool empty_folder_pusher::filter(const std::shared_ptr<Event> &event)
{
    if (!stays_inside(m_path, *event))
        return false;
    if (m_walked) {
        // A late echo of what the walk reported goes; any other change is
        // news. A path deleted or moved away since is no longer reported.
        if (event->type == Event::Added)
            return m_reported.contains(event->path);
        m_reported.remove(event->path);
        return false;
    }
    if (event->type == Event::Deleted || event->type == Event::Moved)
        m_leftBehind.insert(event->path, event->isDir);
    // The folder is still being written: wait for it to be quiet.
    m_dueMs = std::min(std::max(m_dueMs, m_clock() + DelayMs), m_latestDueMs);
    return true;
}

int empty_folder_pusher::flush(qint64 nowMs, const EventSink &ready, const EventSink &)
{
    if (m_walked)
        return --m_graceLeft > 0 ? 0 : 1;
    if (nowMs < m_dueMs)
        return 0;
    for (auto it = m_leftBehind.cbegin(); it != m_leftBehind.cend(); ++it) {
        if (isGone(it.key()))
            ready(make_event(Event::Deleted, it.key(), it.value()));
    }
    m_leftBehind.clear();
    ready(make_event(Event::Added, m_path, true));
    report_tree(m_path, [this, &ready](std::shared_ptr<Event> event) {
        m_reported.insert(event->path);
        ready(std::move(event));
    });
    m_walked = true;
    return 0;
}

QString empty_folder_pusher::name() const
{
    return QStringLiteral("empty_folder_pusher");
}

} // namespace MSync
