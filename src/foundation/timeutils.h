#pragma once

#include <QMetaType>
#include <QTime>
#include <QtGlobal>

// Clock, local-time and weekly-schedule helpers. Free functions without
// state; safe on any thread.

// Seconds since 1970-01-01 00:00 UTC.
qint64 current_secs_since_epoch();
// Milliseconds since 1970-01-01 00:00 UTC.
qint64 current_msecs_since_epoch();
// Milliseconds from a start time taken with current_msecs_since_epoch to now.
qint64 msecs_since(const qint64 &startMsecs);
// Milliseconds on a monotonic clock, counted from its first use in the
// process: no wrap at midnight, and changes of the wall clock do not move it.
qint64 monotonic_msecs();
// Seconds by which local time is ahead of UTC now (negative west of Greenwich).
int utc_offset_secs();
// The user's first day of the week, from the system locale
// (QLocale::system(), which follows LC_ALL, LC_TIME and LANG).
Qt::DayOfWeek first_day_of_week();
// The first day of the week that the weekly-schedule helpers use for the
// whole process: Monday until the application object sets the user's at
// start. Any thread.
void set_process_first_day_of_week(Qt::DayOfWeek day);
Qt::DayOfWeek process_first_day_of_week();
// Blocks the calling thread for that many milliseconds.
void sleep_msecs(int msecs);

// A point in a week: day 1 (Monday) to 7 (Sunday), hour and minute.
struct WeeklyTime
{
    int day = 1;
    int hour = 0;
    int minute = 0;

    bool operator==(const WeeklyTime &other) const
    {
        return day == other.day && hour == other.hour && minute == other.minute;
    }
};

Q_DECLARE_METATYPE(WeeklyTime)

// Adds the duration's hours and minutes to the point, carrying minutes into
// hours and hours into days; Sunday wraps to Monday.
WeeklyTime add_time_to_weekly_time(const WeeklyTime &start, const QTime &duration);
