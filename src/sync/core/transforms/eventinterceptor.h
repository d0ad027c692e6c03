#pragma once

#include "backup/watcher/event.h"
#include "sync/core/transforms/interceptor.h"

#include <memory>

namespace transforms {

// The interceptor of the sync engine's local intake, over the watcher's
// events: moves (kinds 8 and 50), changes (1, 4 and 22) and deletes (2);
// it makes deleted, added and folder-needs-attention (100) events with
// watch id -1.
using event_interceptor = interceptor<std::shared_ptr<Event>>;

// Event's kind as the interceptor sees it.
int event_type(const Event &event);

// A new interceptor over the given index (the process's one by default).
std::shared_ptr<event_interceptor> make_event_interceptor(
    std::shared_ptr<index> transformIndex = index::instance());

} // namespace transforms

extern template class transforms::interceptor<std::shared_ptr<Event>>;
