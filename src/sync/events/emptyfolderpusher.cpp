#include "sync/events/emptyfolderpusher.h"

namespace MSync {

empty_folder_pusher::empty_folder_pusher(QString folder, qint64 nowMs)
    : m_path(std::move(folder))
    , m_dueMs(nowMs + DelayMs)
{}

bool empty_folder_pusher::accepts(const std::shared_ptr<Event> &event) const
{
    return stays_inside(m_path, *event);
}

bool empty_folder_pusher::filter(const std::shared_ptr<Event> &event)
{
    return stays_inside(m_path, *event);
}

int empty_folder_pusher::flush(qint64 nowMs, const EventSink &ready, const EventSink &)
{
    if (nowMs < m_dueMs)
        return 0;
    ready(make_event(Event::Added, m_path, true));
    report_tree(m_path, ready);
    return 1;
}

QString empty_folder_pusher::name() const
{
    return QStringLiteral("empty_folder_pusher");
}

} // namespace MSync
