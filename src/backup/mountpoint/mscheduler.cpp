/*
 * Finds the next date for a point of the week and converts weekdays between numbers and English
 * names. Both name functions read one table, where a day sits at its number minus one, so a name
 * from weekdayName reads back as the same day.
 */
#include "backup/mountpoint/mscheduler.h"

#include <type_traits>

namespace {

const char *const kDayNames[] = {
    "Monday",
    "Tuesday",
    "Wednesday",
    "Thursday",
    "Friday",
    "Saturday",
    "Sunday",
};

} // namespace

static_assert(std::is_trivially_copyable<MScheduler::MSchedulerPeriod>::value,
              "periods are copied as plain values");

namespace MScheduler {

void WeekTime::nextOccurrence(QDateTime &result, const QDateTime &from) const
{
    // Cleared before from is read, so the two must be different objects; both ways of finding
    // nothing leave it invalid.
    result = QDateTime();
    QDate date = from.date();
    if (!date.isValid())
        return;
    // At most six steps for a day in 1..7; a day outside never matches, so
    // the seventh step ends the search.
    for (int step = 0; step < 7; ++step, date = date.addDays(1)) {
        if (date.dayOfWeek() == day) {
            // From a Wednesday (3) to Monday (1), steps 0 to 4 pass days 3 to 7 and step 5
            // matches.
            result = QDateTime(date, QTime(hour, minute), Qt::LocalTime);
            return;
        }
    }
}

bool MSchedulerPeriod::operator==(const MSchedulerPeriod &other) const
{
    return startDay == other.startDay && startHour == other.startHour
           && startMinute == other.startMinute && endDay == other.endDay && endHour == other.endHour
           && endMinute == other.endMinute && mountpoint == other.mountpoint;
}

void registerMetaTypes()
{
    qRegisterMetaType<MSchedulerPeriod>("MScheduler::MSchedulerPeriod");
    qRegisterMetaType<QList<MSchedulerPeriod>>("QList<MScheduler::MSchedulerPeriod>");
}

} // namespace MScheduler

int dayFromName(const QString &name)
{
    for (int day = 1; day <= 7; ++day) {
        if (name == QLatin1String(kDayNames[day - 1]))
            return day;
    }
    return -1;
}

QString weekdayName(int day)
{
    if (day < 1 || day > 7)
        return QString();
    return QLatin1String(kDayNames[day - 1]);
}

QString weekdayTimeToString(int day, int hour, int minute)
{
    // Monday, 9 and 5 give "Monday 9:5".
    return QStringLiteral("%1 %2:%3").arg(weekdayName(day)).arg(hour).arg(minute);
}
