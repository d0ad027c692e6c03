#include "sync/events/eventfilter.h"

#include "foundation/filesystem.h"
#include "foundation/timeutils.h"
#include "sync/core/filters/namerules.h"
#include "sync/events/emptyfolderpusher.h"
#include "sync/events/eventcompactor.h"
#include "sync/events/unicodenormalizer.h"

namespace MSync {

EventFilter::EventFilter(EventSink ready, EventSink reinject)
    : m_ready(std::move(ready))
    , m_reinject(std::move(reinject))
    , m_clock(&monotonic_msecs)
{
    // Every new event is held first.
    m_rules.push_back(
        {[](const std::shared_ptr<Event> &event) { return event->reserved == 0; },
         [this](const std::shared_ptr<Event> &event) -> std::shared_ptr<AbstractFilteredEvent> {
             return std::make_shared<eventcompactor>(event, [this] { return reportedAt(); });
         }});
    // A folder that arrived with content, unless the engine made it.
    m_rules.push_back(
        {[this](const std::shared_ptr<Event> &event) {
             return event->type == Event::Added && event->isDir && !is_empty_directory(event->path)
                    && !(m_madeHere && m_madeHere(event->path));
         },
         [this](const std::shared_ptr<Event> &event) -> std::shared_ptr<AbstractFilteredEvent> {
             return std::make_shared<empty_folder_pusher>(
                 event->path,
                 [this] { return now(); },
                 [this](const QString &folder) { return holdsInside(folder); });
         }});
    // A new name not in form C, where the name rules ask for form C: on
    // Linux a name is bytes and the user's form stays.
    m_rules.push_back(
        {[this](const std::shared_ptr<Event> &event) {
             return windows_name_rules() && event->type == Event::Added
                    && needs_nfc(m_root, event->path);
         },
         [this](const std::shared_ptr<Event> &event) -> std::shared_ptr<AbstractFilteredEvent> {
             return std::make_shared<win_unicode_normalizer>(event->path, m_root, now());
         }});
}

EventFilter::~EventFilter() = default;

bool EventFilter::filter(const std::shared_ptr<Event> &event, qint64 reportedMs)
{
    m_reportedMs = reportedMs;
    const auto taken = [this] {
        m_reportedMs = -1;
        return true;
    };
    for (const std::shared_ptr<AbstractFilteredEvent> &live : m_active) {
        if (live->accepts(event) && live->filter(event))
            return taken();
    }
    for (const Rule &rule : m_rules) {
        if (rule.trigger(event)) {
            // The event is consumed by making the filter.
            m_active.push_back(rule.make(event));
            return taken();
        }
    }
    m_reportedMs = -1;
    return false;
}

void EventFilter::flush()
{
    if (m_active.empty())
        return;
    const qint64 nowMs = now();
    // In creation order. A filter's flush never changes the list: the
    // sinks only append to the adapter's lists (and note what is put back,
    // which a folder's walk waits for); a filter may ask holdsInside.
    const EventSink reinject = [this](std::shared_ptr<Event> event) {
        m_releasing.push_back(event);
        m_reinject(std::move(event));
    };
    std::vector<char> finished(m_active.size(), 0);
    for (size_t i = 0; i < m_active.size(); ++i)
        finished[i] = m_active[i]->flush(nowMs, m_ready, reinject) != 0;
    m_releasing.clear();
    std::vector<std::shared_ptr<AbstractFilteredEvent>> alive;
    alive.reserve(m_active.size());
    for (size_t i = 0; i < m_active.size(); ++i) {
        if (!finished[i])
            alive.push_back(std::move(m_active[i]));
    }
    m_active.swap(alive);
}

qint64 EventFilter::nextDueMs() const
{
    const qint64 nowMs = now();
    qint64 due = -1;
    for (const std::shared_ptr<AbstractFilteredEvent> &live : m_active) {
        const qint64 next = live->nextDueMs(nowMs, RetryMs);
        if (next >= 0 && (due < 0 || next < due))
            due = next;
    }
    return due;
}

bool EventFilter::holdsInside(const QString &folder) const
{
    for (const std::shared_ptr<AbstractFilteredEvent> &live : m_active) {
        if (live->holdsInside(folder))
            return true;
    }
    for (const std::shared_ptr<Event> &event : m_releasing) {
        if (stays_inside(folder, *event))
            return true;
    }
    return false;
}

void EventFilter::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void EventFilter::setEngineFolders(std::function<bool(const QString &folder)> madeHere)
{
    m_madeHere = std::move(madeHere);
}

void EventFilter::setRoot(const QString &root)
{
    m_root = root;
}

QStringList EventFilter::activeNames() const
{
    QStringList names;
    for (const std::shared_ptr<AbstractFilteredEvent> &live : m_active)
        names.append(live->name());
    return names;
}

} // namespace MSync
