#pragma once

#include <QtGlobal>

#include <limits>

// Differences of numbers that come from outside (the service's capacities and
// usages, which may stand at either end of the range): the result stops at the
// end of the range instead of overflowing. Safe on any thread.
inline qint64 saturating_sub(qint64 a, qint64 b)
{
    qint64 result = 0;
    if (__builtin_sub_overflow(a, b, &result))
        return b > 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return result;
}
