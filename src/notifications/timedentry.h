#pragma once

#include "foundation/timeutils.h"

#include <QtGlobal>

#include <memory>
#include <utility>

namespace notifications {

// A value stamped with the time it was taken in: the notification centre
// keeps its waiting notifications so, and the sync engine's event compactor
// each event it holds. A plain two-field value, used on one thread by its
// owner; the value itself is shared, never copied.
template<typename T>
struct timedentry
{
    timedentry() = default;
    // Stamped now, in milliseconds since 1970 (UTC).
    explicit timedentry(std::shared_ptr<T> item)
        : timeMs(current_msecs_since_epoch())
        , value(std::move(item))
    {}
    // Stamped with a time the owner took on a clock of its own (tests, or a
    // monotonic clock that a change of the wall clock does not move).
    timedentry(qint64 takenMs, std::shared_ptr<T> item)
        : timeMs(takenMs)
        , value(std::move(item))
    {}

    qint64 timeMs = 0;
    std::shared_ptr<T> value;
};

} // namespace notifications
