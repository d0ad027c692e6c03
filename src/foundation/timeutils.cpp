/*
 * Reads the wall clock, a monotonic timer and the system locale, and does carry arithmetic on
 * points in a week. The one value that callers can change is the process's first weekday, held in
 * an atomic so that a setter and readers on different threads need no lock.
 */
#include "foundation/timeutils.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QThread>

#include <atomic>

qint64 current_secs_since_epoch()
{
    return QDateTime::currentSecsSinceEpoch();
}

qint64 current_msecs_since_epoch()
{
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 msecs_since(const qint64 &startMsecs)
{
    // Measured on the wall clock, so the result is negative if the clock was set back after
    // startMsecs was taken.
    return current_msecs_since_epoch() - startMsecs;
}

qint64 monotonic_msecs()
{
    // Started on first use; thread-safe as a function-local static.
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

int utc_offset_secs()
{
    return QDateTime::currentDateTime().offsetFromUtc();
}

Qt::DayOfWeek first_day_of_week()
{
    const int day = QLocale::system().firstDayOfWeek();
    if (day < Qt::Monday || day > Qt::Sunday)
        return Qt::Monday;
    return static_cast<Qt::DayOfWeek>(day);
}

namespace {

// Relaxed order is enough because no other data is published through this value.
std::atomic<int> g_processFirstDay{Qt::Monday};

} // namespace

void set_process_first_day_of_week(Qt::DayOfWeek day)
{
    g_processFirstDay.store(day, std::memory_order_relaxed);
}

Qt::DayOfWeek process_first_day_of_week()
{
    return static_cast<Qt::DayOfWeek>(g_processFirstDay.load(std::memory_order_relaxed));
}

void sleep_msecs(int msecs)
{
    // A negative value cast to unsigned long would become a huge wait, so zero and below return at
    // once.
    if (msecs > 0)
        QThread::msleep(static_cast<unsigned long>(msecs));
}

WeeklyTime add_time_to_weekly_time(const WeeklyTime &start, const QTime &duration)
{
    WeeklyTime result = start;
    result.minute += duration.minute();
    result.hour += duration.hour();
    // The carries are read before anything is subtracted: day 7 23:50 plus 0:20 gives minute 70,
    // hour 24 and day 8, which becomes day 1 (8 % 7), then 00:10.
    if (result.minute > 59)
        result.hour += 1;
    if (result.hour >= 24)
        result.day += 1;
    if (result.day >= 8)
        result.day %= 7;
    if (result.hour >= 24)
        result.hour -= 24;
    if (result.minute >= 60)
        result.minute -= 60;
    return result;
}
