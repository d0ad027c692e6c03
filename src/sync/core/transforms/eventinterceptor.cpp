/*
 * Fits the generic interceptor to file events: it instantiates the template for shared Event
 * pointers and supplies the functions that read, classify and make them.
 */
#include "sync/core/transforms/eventinterceptor.h"

template class transforms::interceptor<std::shared_ptr<Event>>;

namespace transforms {

int event_type(const Event &event)
{
    // A possible move counts as a move, and an addition as a change.
    switch (event.type) {
    case Event::Moved:
    case Event::MightHaveMoved:
        return Moved;
    case Event::Added:
    case Event::Updated:
    case Event::Changed:
        return Changed;
    case Event::Deleted:
        return Deleted;
    default:
        return Other;
    }
}

std::shared_ptr<event_interceptor> make_event_interceptor(std::shared_ptr<index> transformIndex)
{
    using EventPtr = std::shared_ptr<Event>;
    // The argument order matters: several of these functions take the same parameters, so a
    // swapped pair could still compile.
    return std::make_shared<event_interceptor>(
        [](const EventPtr &e) { return qMakePair(e->path, e->secondPath); },
        [](const EventPtr &e) { return make_event(Event::Deleted, e->path, e->isDir); },
        [](const EventPtr &e, const QString &path) {
            return make_event(Event::Added, path, e->isDir);
        },
        [](const EventPtr &e) { return event_type(*e); },
        [](const QString &path) { return make_event(Event::NeedsAttention, path, true); },
        std::move(transformIndex));
}

} // namespace transforms
