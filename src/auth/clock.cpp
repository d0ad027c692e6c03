/*
 * Serves the time from a replaceable function, or from the system clock when none is set.
 */
#include "auth/clock.h"

#include "foundation/timeutils.h"

#include <QMutex>
#include <QMutexLocker>

namespace mauth {

namespace {

struct Clock
{
    QMutex mutex; // guards now
    std::function<qint64()> now;
};

Clock &clock()
{
    static Clock *instance = new Clock; // lives until the process ends
    return *instance;
}

} // namespace

qint64 now_secs()
{
    // The function is copied out and called after the lock is released, so a replacement may
    // itself call set_clock().
    std::function<qint64()> now;
    {
        QMutexLocker locker(&clock().mutex);
        now = clock().now;
    }
    return now ? now() : current_secs_since_epoch();
}

void set_clock(std::function<qint64()> replacement)
{
    QMutexLocker locker(&clock().mutex);
    clock().now = std::move(replacement);
}

} // namespace mauth
