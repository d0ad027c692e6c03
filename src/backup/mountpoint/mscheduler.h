#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QMultiMap>
#include <QString>

// Weekly schedule periods of backup folders. Days are numbered as
// QDate::dayOfWeek: 1 Monday .. 7 Sunday; -1 stands for a stored day name
// that is not known. Deciding when a period starts and stops is the
// backup-folder worker's work; these are the values it works on.
namespace MScheduler {

// A point in the week.
struct WeekTime
{
    int day = -1;
    int hour = 0;
    int minute = 0;

    // The first date-time at this weekday, hour and minute on or after the
    // date of from (its time of day plays no part, so the result may lie
    // earlier on the same day), in local time. An invalid date-time for a
    // day outside 1..7 or an invalid from.
    void nextOccurrence(QDateTime &result, const QDateTime &from) const;
};

// One weekly period of one backup folder; trivially copyable.
struct MSchedulerPeriod
{
    int startDay = -1;
    int startHour = 0;
    int startMinute = 0;
    int endDay = -1;
    int endHour = 0;
    int endMinute = 0;
    int mountpoint = -1; // the folder's id

    WeekTime start() const { return {startDay, startHour, startMinute}; }
    WeekTime end() const { return {endDay, endHour, endMinute}; }
    // The period from start to end, of that folder (-1: of none yet).
    static MSchedulerPeriod between(const WeekTime &start, const WeekTime &end, int mountpoint = -1)
    {
        return {start.day, start.hour, start.minute, end.day, end.hour, end.minute, mountpoint};
    }

    bool operator==(const MSchedulerPeriod &other) const;
    bool operator!=(const MSchedulerPeriod &other) const { return !(*this == other); }
};

// Periods by folder id, as loaded from and saved to the database.
using MSchedulerPeriods = QMultiMap<int, MSchedulerPeriod>;

// "MScheduler::MSchedulerPeriod" and "QList<MScheduler::MSchedulerPeriod>";
// calling it again is harmless.
void registerMetaTypes();

} // namespace MScheduler

// "Monday" 1 .. "Sunday" 7, exact and case-sensitive; any other text -1.
int dayFromName(const QString &name);
// "Monday" .. "Sunday" for 1 .. 7; a null text for any other number.
QString weekdayName(int day);
// "<weekday> <hour>:<minute>", numbers without leading zeros; the weekday
// empty for a day outside 1..7.
QString weekdayTimeToString(int day, int hour, int minute);

Q_DECLARE_METATYPE(MScheduler::MSchedulerPeriod)
