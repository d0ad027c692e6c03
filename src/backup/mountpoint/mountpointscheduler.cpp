/*
 * Turns weekly backup periods into concrete time windows and reports their start, end and
 * successor as events appended to the caller's list. Changing the periods or folders only sets
 * updateNeeded; the next step then recomputes the current and next windows. step must be called
 * repeatedly with the present time, since nothing here runs by itself. Times are in milliseconds
 * but compared in whole seconds, and a window of two zeros means none.
 */
#include "backup/mountpoint/mountpointscheduler.h"

#include "foundation/log/logger.h"

#include <QDateTime>

#include <algorithm>

namespace {

const Log::LoggerRef mountpointSchedulerLog("MPMW");

constexpr int kMinutesPerDay = 24 * 60;

// hour:minute local time on the date. A time that a clock change skips lies
// as far after midnight as the hour and minute say.
QDateTime localAt(const QDate &date, int hour, int minute)
{
    QDateTime at(date, QTime(hour, minute), Qt::LocalTime);
    // If clocks jump from 02:00 to 03:00, a time of 02:30 does not exist on that date; midnight
    // plus 9000 seconds gives 03:30 instead.
    if (!at.isValid())
        at = QDateTime(date, QTime(0, 0), Qt::LocalTime).addSecs(hour * 3600 + minute * 60);
    return at;
}

// The end of the period's window that starts on that date.
QDateTime endFrom(const QDate &startDate, const MScheduler::MSchedulerPeriod &period)
{
    // The remainder can be negative in C++, so 7 is added before the second one. From day 5 to day
    // 1: -4, then 3, so the window ends three days later.
    int days = ((period.endDay - period.startDay) % 7 + 7) % 7;
    const int minutes = days * kMinutesPerDay + (period.endHour * 60 + period.endMinute)
                        - (period.startHour * 60 + period.startMinute);
    // Only possible when both days are equal and the end is not after the start. Day 1 22:00 to
    // day 1 06:00 gives 360 - 1320 = -960 minutes, so the end moves a week on; equal times make a
    // window of a full week.
    if (minutes <= 0)
        days += 7;
    return localAt(startDate.addDays(days), period.endHour, period.endMinute);
}

bool validDay(int day)
{
    return day >= 1 && day <= 7;
}

bool validTime(int hour, int minute)
{
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60;
}

qint64 nextStart(qint64 now, const MScheduler::MSchedulerPeriod &period)
{
    QDateTime start;
    period.start().nextOccurrence(start, QDateTime::fromMSecsSinceEpoch(now));
    return start.toMSecsSinceEpoch();
}

} // namespace

QString scheduleDateText(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("ddd d. MMM - hh:mm:ss"));
}

bool MountpointScheduler::isValid(const MScheduler::MSchedulerPeriod &period)
{
    return validDay(period.startDay) && validDay(period.endDay)
           && validTime(period.startHour, period.startMinute)
           && validTime(period.endHour, period.endMinute);
}

// Gives the window that contains now, or else the next one. Take a period from 08:00 to 10:00 on
// one day. At 09:00 the start found lies a week ahead, so it steps back to today, and that window
// is still open. At 11:00 today's window has ended, so the start moves on to next week.
MountpointScheduler::Window MountpointScheduler::window(qint64 now,
                                                        const MScheduler::MSchedulerPeriod &period)
{
    if (!isValid(period))
        return {0, 0};
    QDateTime start;
    period.start().nextOccurrence(start, QDateTime::fromMSecsSinceEpoch(now));
    // Built again through localAt, so a start that a clock change skips follows the same rule as
    // the ends.
    start = localAt(start.date(), period.startHour, period.startMinute);
    // Weeks are stepped by date and not by adding milliseconds, so the local start time holds
    // across a clock change.
    if (start.toMSecsSinceEpoch() > now)
        start = localAt(start.date().addDays(-7), period.startHour, period.startMinute);
    QDateTime end = endFrom(start.date(), period);
    // A window that ends exactly now counts as over.
    if (end.toMSecsSinceEpoch() <= now) {
        start = localAt(start.date().addDays(7), period.startHour, period.startMinute);
        end = endFrom(start.date(), period);
    }
    return {start.toMSecsSinceEpoch(), end.toMSecsSinceEpoch()};
}

QList<MountpointScheduler::Window> MountpointScheduler::windows(
    qint64 now,
    const QList<MScheduler::MSchedulerPeriod> &periods)
{
    QList<Window> list;
    for (const MScheduler::MSchedulerPeriod &period : periods) {
        if (isValid(period))
            list.append(window(now, period));
    }
    // A stable sort, so windows that start together keep the order of their periods.
    std::stable_sort(list.begin(), list.end(), [](const Window &a, const Window &b) {
        return a.first < b.first;
    });
    return list;
}

void MountpointScheduler::setPeriods(QList<MScheduler::MSchedulerPeriod> list, qint64 now)
{
    for (auto it = list.begin(); it != list.end();) {
        // The iterator advances only past valid periods; after a removal, erase already returns
        // the following one.
        if (isValid(*it)) {
            ++it;
            continue;
        }
        MLOG_WARN(mountpointSchedulerLog,
                  QStringLiteral("Skipping schedule period with an impossible day or time: "
                                 "%1 %2:%3 - %4 %5:%6 of %7")
                      .arg(it->startDay)
                      .arg(it->startHour)
                      .arg(it->startMinute)
                      .arg(it->endDay)
                      .arg(it->endHour)
                      .arg(it->endMinute)
                      .arg(it->mountpoint));
        it = list.erase(it);
    }
    std::stable_sort(list.begin(),
                     list.end(),
                     [now](const MScheduler::MSchedulerPeriod &a,
                           const MScheduler::MSchedulerPeriod &b) {
                         // The same now serves every comparison, so the order cannot shift while
                         // sorting.
                         return nextStart(now, a) < nextStart(now, b);
                     });
    periods = list;
    // No window is computed yet; the next step does it and collects the events.
    updateNeeded = true;
}

void MountpointScheduler::addFolder(int id)
{
    // A folder already known keeps its item and its notified flag, so adding it again causes no
    // new start event.
    if (items.contains(id))
        return;
    items.insert(id, std::make_shared<Item>());
    updateNeeded = true;
}

void MountpointScheduler::removeFolder(int id)
{
    if (items.remove(id) > 0)
        updateNeeded = true;
}

// Works out the current and next windows, appends a Next event and returns whether a window is
// open. With no valid window it returns false and leaves both as they were.
bool MountpointScheduler::update(qint64 now, Events &events)
{
    updateNeeded = false;
    const QList<Window> list = windows(now, periods);
    if (list.isEmpty())
        return false;
    const Window first = list.first();
    MLOG_DEBUG(mountpointSchedulerLog,
               QStringLiteral("Updating schedule @ %1 - %2")
                   .arg(scheduleDateText(now), scheduleDateText(first.first)));
    const qint64 nowSecs = now / 1000;
    // The start second belongs to the window, the end second does not.
    const bool running = first.first / 1000 <= nowSecs && nowSecs < first.second / 1000;
    if (running) {
        // Started is raised only when no window was current, so a recomputation during a period
        // does not announce it again.
        if (current.first == 0) {
            MLOG_INFO(mountpointSchedulerLog,
                      QStringLiteral("Starting scheduled backup period %1").arg(first.first));
            events.append({Event::Started, {}, false});
        }
        current = first;
        // The next window belongs to another period and may overlap the current one. With a single
        // period there is none until the current window is over.
        next = list.size() > 1 ? list.at(1) : Window{0, 0};
        MLOG_TRACE(mountpointSchedulerLog,
                   QStringLiteral("Currently scheduled  FROM:%1 > TO:%2")
                       .arg(scheduleDateText(current.first), scheduleDateText(current.second)));
    } else {
        current = {0, 0};
        next = first;
    }
    if (next.first != 0) {
        MLOG_TRACE(mountpointSchedulerLog,
                   QStringLiteral("Next schedule set to FROM:%1  TO:%2 ")
                       .arg(scheduleDateText(next.first), scheduleDateText(next.second)));
    }
    events.append({Event::Next, next, running});
    return running;
}

void MountpointScheduler::step(qint64 now, Events &events)
{
    if (periods.isEmpty())
        return;
    // Done before the throttle, so changed periods or folders take effect at the next step,
    // however recent the last check.
    if (updateNeeded)
        update(now, events);
    if (now - lastCheck < StepThrottle)
        return;
    lastCheck = now;
    // Kept for the comparison at the end, which raises an event only on a change.
    const bool wasInPeriod = inPeriod;

    if (current.first != 0) {
        // The end second itself still counts as inside here: a window that ends at 10:00:00 is
        // over at 10:00:01.
        if (now / 1000 > current.second / 1000) {
            MLOG_INFO(mountpointSchedulerLog, QStringLiteral("Scheduled backup period over"));
            // A window that follows without a gap, or overlaps, keeps the
            // period going: it becomes current and nothing stops.
            if (update(now, events)) {
                // The old window was still in current during the update, so no second Started was
                // raised.
                inPeriod = true;
                return;
            }
            // The update has already cleared current and appended its Next event, so Stopped comes
            // after it.
            events.append({Event::Stopped, {}, false});
            inPeriod = false;
            return;
        }
        // Folders not yet announced are marked together and share one Started event, so three new
        // folders raise one. It can follow a Started that update raised in the same step, so
        // receivers must accept repeats.
        bool counted = false;
        for (const std::shared_ptr<Item> &item : qAsConst(items)) {
            if (!item->notified) {
                item->notified = true;
                counted = true;
            }
        }
        if (counted) {
            MLOG_TRACE(mountpointSchedulerLog, QStringLiteral("Started due to new mp"));
            events.append({Event::Started, {}, false});
        }
        MLOG_TRACE(mountpointSchedulerLog,
                   QStringLiteral("In scheduled backup period for %1 more seconds. %2 seconds "
                                  "elapsed")
                       .arg((current.second - now) / 1000)
                       .arg((now - current.first) / 1000));
        inPeriod = true;
        return;
    }

    // With next at zeros the second test fails, so an absent window never starts.
    if (next.first / 1000 <= now / 1000 && now / 1000 < next.second / 1000) {
        current = next;
        // Stays empty until the next update, at the latest when this window is over.
        next = {0, 0};
        MLOG_INFO(mountpointSchedulerLog,
                  QStringLiteral("Starting scheduled backup period %1").arg(current.first));
        inPeriod = true;
    } else {
        inPeriod = false;
        MLOG_TRACE(mountpointSchedulerLog,
                   QStringLiteral("Next scheduled backup period : %1 to %2   ---   NOW: %3  --- "
                                  "SECS: %4")
                       .arg(scheduleDateText(next.first),
                            scheduleDateText(next.second),
                            scheduleDateText(now))
                       .arg((next.first - now) / 1000));
    }
    if (inPeriod != wasInPeriod)
        events.append({inPeriod ? Event::Started : Event::Stopped, {}, false});
}
