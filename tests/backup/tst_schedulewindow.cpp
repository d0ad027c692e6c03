/*
 * Drives MountpointScheduler through chosen moments in Europe/Berlin time and checks which window
 * runs, which comes next and which events are told. The tests pass the time in as milliseconds
 * since the epoch, which at() makes from local text. A scenario row holds periods and a list of
 * moments; one scheduler steps through them in order, so its state carries over from moment to
 * moment. describe() turns events into short texts, so a row states both their content and their
 * order. main() must set the time zone before any test runs.
 */
#include "backup/mountpoint/mountpointscheduler.h"
#include "support/logcapture.h"

#include <QDateTime>
#include <QTest>

#include <ctime>

using MScheduler::MSchedulerPeriod;
using Events = MountpointScheduler::Events;
using Event = MountpointScheduler::Event;

namespace {

// Local time, "yyyy-MM-dd hh:mm:ss" or without seconds. The week of Monday
// 2026-03-02 has no clock change; Europe/Berlin moves to summer time on
// Sunday 2026-03-29.
qint64 at(const QString &text)
{
    // A text without seconds fails the longer format and is then read by the shorter one, at
    // second 0.
    QDateTime time = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (!time.isValid())
        time = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm"));
    return time.toMSecsSinceEpoch();
}

QString text(qint64 msecs)
{
    // Zero stands for no time. Seconds are dropped, so 12:00:05 would read as 12:00.
    return msecs == 0
               ? QStringLiteral("none")
               : QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

QString window(const MountpointScheduler::Window &w)
{
    return w.first == 0 ? QStringLiteral("none") : text(w.first) + " > " + text(w.second);
}

QStringList describe(const Events &events)
{
    QStringList out;
    // The order is kept because the scenarios check it too: "started" comes before "next", but
    // "next" comes before "stopped".
    for (const Event &event : events) {
        if (event.kind == Event::Started)
            out << QStringLiteral("started");
        else if (event.kind == Event::Stopped)
            out << QStringLiteral("stopped");
        else
            out << QStringLiteral("next %1 %2")
                       .arg(window(event.next), event.running ? "running" : "waiting");
    }
    return out;
}

// The start minute comes last so that callers can leave it out. The end minute isn't set here, and
// the scenarios expect ends on the full hour.
MSchedulerPeriod period(int startDay, int startHour, int endDay, int endHour, int startMinute = 0)
{
    MSchedulerPeriod p;
    p.startDay = startDay;
    p.startHour = startHour;
    p.startMinute = startMinute;
    p.endDay = endDay;
    p.endHour = endHour;
    return p;
}

// Every weekday from 22:00 for eight hours, as the settings page builds it.
QList<MSchedulerPeriod> nightly()
{
    QList<MSchedulerPeriod> list;
    // The end day wraps with the week: 1 % 7 + 1 is 2, but 7 % 7 + 1 is 1, so Sunday's period ends
    // on Monday.
    for (int day = 1; day <= 7; ++day)
        list << period(day, 22, day % 7 + 1, 6);
    return list;
}

// One moment of a scenario: the time, a folder started just before the
// step (0 for none), and what the step must tell.
struct Moment
{
    QString time;
    int startFolder = 0;
    QStringList expected;
};

} // namespace

// addColumn() and QFETCH pass values through QMetaType, which needs these declarations at global
// scope, ahead of their use.
Q_DECLARE_METATYPE(QList<MSchedulerPeriod>)
Q_DECLARE_METATYPE(QList<Moment>)

class TestScheduleWindow : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the other tests and checks what they rest on: the weekday of the dates, and a
    // July offset of two hours, 7200 seconds. A zone that did not take effect shows up here first.
    void initTestCase()
    {
        QCOMPARE(QDateTime::fromString("2026-03-02", "yyyy-MM-dd").date().dayOfWeek(), 1);
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(at("2026-07-01 12:00")).offsetFromUtc(), 7200);
    }

    void nightlyPeriodRunsAcrossMidnight_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("running");
        // Monday 2026-03-02 .. Sunday 2026-03-08 and into the next Monday.
        for (int day = 2; day <= 9; ++day) {
            const QString date = QStringLiteral("2026-03-%1 ").arg(day, 2, 10, QLatin1Char('0'));
            QTest::newRow(qPrintable(date + "23:00")) << date + "23:00" << true;
            // This moment belongs to the period of the evening before; for Monday 2 March that is
            // Sunday's, which crosses the end of the week.
            QTest::newRow(qPrintable(date + "01:00")) << date + "01:00" << true;
            QTest::newRow(qPrintable(date + "05:59")) << date + "05:59" << true;
            QTest::newRow(qPrintable(date + "06:01")) << date + "06:01" << false;
            QTest::newRow(qPrintable(date + "21:59")) << date + "21:59" << false;
        }
    }

    void nightlyPeriodRunsAcrossMidnight()
    {
        QFETCH(QString, time);
        QFETCH(bool, running);
        const qint64 now = at(time);
        MountpointScheduler scheduler;
        scheduler.setPeriods(nightly(), now);
        Events events;
        QCOMPARE(scheduler.update(now, events), running);
        // A running period is found in current, a coming one in next.
        const MountpointScheduler::Window w = running ? scheduler.current : scheduler.next;
        // Each window is eight hours from a 22:00 start.
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(w.first).time(), QTime(22, 0));
        // Exact in milliseconds because no clock change falls in these dates.
        QCOMPARE(w.second - w.first, qint64(8 * 3600 * 1000));
        // The start belongs to the window, the end does not.
        QVERIFY(running ? (w.first <= now && now < w.second) : now < w.first);
        QVERIFY(w.first - now < qint64(24 * 3600 * 1000));
    }

    void scenarios_data()
    {
        QTest::addColumn<QList<MSchedulerPeriod>>("periods");
        QTest::addColumn<QList<Moment>>("moments");

        // Monday 08-12, first computed on a Monday at 10:00.
        QTest::newRow("running at first computation")
            << QList<MSchedulerPeriod>{period(1, 8, 1, 12)}
            << QList<Moment>{
                   {"2026-03-02 10:00", 0, {"started", "next none running"}},
                   // Over only once past the end's second, at the next
                   // step that passes the five-second throttle.
                   {"2026-03-02 12:00:00", 0, {}},
                   {"2026-03-02 12:00:04", 0, {}},
                   {"2026-03-02 12:00:05",
                    0,
                    {"next 2026-03-09 08:00 > 2026-03-09 12:00 waiting", "stopped"}},
                   {"2026-03-09 08:00:10", 0, {"started"}},
               };
        QTest::newRow("computed on Sunday, waits for Monday night")
            << QList<MSchedulerPeriod>{period(1, 22, 2, 6)}
            << QList<Moment>{
                   {"2026-03-08 12:00", 0, {"next 2026-03-09 22:00 > 2026-03-10 06:00 waiting"}},
                   {"2026-03-09 22:00:05", 0, {"started"}},
               };
        QTest::newRow("computed Monday 23:00 runs until Tuesday")
            << QList<MSchedulerPeriod>{period(1, 22, 2, 6)}
            << QList<Moment>{
                   {"2026-03-02 23:00", 0, {"started", "next none running"}},
                   {"2026-03-03 05:59", 0, {}},
                   {"2026-03-03 06:00:01",
                    0,
                    {"next 2026-03-09 22:00 > 2026-03-10 06:00 waiting", "stopped"}},
               };
        // On Tuesday the next Monday is six days off, yet the window that began the evening before
        // is still open and must be found.
        QTest::newRow("client started at 01:00 inside the period")
            << QList<MSchedulerPeriod>{period(1, 22, 2, 6)}
            << QList<Moment>{
                   {"2026-03-03 01:00", 0, {"started", "next none running"}},
               };
        QTest::newRow("Sunday night into Monday")
            << QList<MSchedulerPeriod>{period(7, 22, 1, 6)}
            << QList<Moment>{
                   {"2026-03-09 01:00", 0, {"started", "next none running"}},
               };
        // 4 March is a Wednesday, day 3. At 10:00 its window is over, so the next one is seven
        // days on.
        QTest::newRow("start and end earlier today: next week")
            << QList<MSchedulerPeriod>{period(3, 8, 3, 9)}
            << QList<Moment>{
                   {"2026-03-04 10:00", 0, {"next 2026-03-11 08:00 > 2026-03-11 09:00 waiting"}},
               };
        // The later period is listed first, so list order must not matter. At 11:00:01 the second
        // window takes over and only "next" is told. At 12:00:01 the same next window is told
        // again, now as waiting, along with the stop.
        QTest::newRow("back to back: no stop between")
            << QList<MSchedulerPeriod>{period(1, 11, 1, 12), period(1, 10, 1, 11)}
            << QList<Moment>{
                   {"2026-03-02 10:30",
                    0,
                    {"started", "next 2026-03-02 11:00 > 2026-03-02 12:00 running"}},
                   {"2026-03-02 11:00:01", 0, {"next 2026-03-09 10:00 > 2026-03-09 11:00 running"}},
                   {"2026-03-02 11:30", 0, {}},
                   {"2026-03-02 12:00:01",
                    0,
                    {"next 2026-03-09 10:00 > 2026-03-09 11:00 waiting", "stopped"}},
               };
        // The second window opens inside the first and is already told as next at 10:30. When the
        // first ends at 12:00 the second is open, so running goes on until 13:00.
        QTest::newRow("overlapping: no stop between")
            << QList<MSchedulerPeriod>{period(1, 10, 1, 12), period(1, 11, 1, 13)}
            << QList<Moment>{
                   {"2026-03-02 10:30",
                    0,
                    {"started", "next 2026-03-02 11:00 > 2026-03-02 13:00 running"}},
                   {"2026-03-02 12:00:01", 0, {"next 2026-03-09 10:00 > 2026-03-09 12:00 running"}},
                   {"2026-03-02 13:00:01",
                    0,
                    {"next 2026-03-09 10:00 > 2026-03-09 12:00 waiting", "stopped"}},
               };
        // Folder 4 is added two seconds after a step, yet the throttle doesn't hold back the step
        // that follows, which tells the next window again. "started" comes five seconds after
        // that, at 09:31:07, though the period was running all along.
        QTest::newRow("a folder started in the period is announced")
            << QList<MSchedulerPeriod>{period(2, 9, 2, 17)}
            << QList<Moment>{
                   {"2026-03-03 09:30", 0, {"started", "next none running"}},
                   {"2026-03-03 09:31", 0, {}},
                   {"2026-03-03 09:31:02", 4, {"next none running"}},
                   {"2026-03-03 09:31:03", 0, {}},
                   {"2026-03-03 09:31:07", 0, {"started"}},
                   {"2026-03-03 09:40", 0, {}},
               };
        // The second period would be running on this Tuesday at 09:30 if its end day 8 were
        // accepted.
        QTest::newRow("impossible days are skipped")
            << QList<MSchedulerPeriod>{period(-1, 9, 2, 17), period(2, 9, 8, 17)}
            << QList<Moment>{{"2026-03-03 09:30", 0, {}}};
        QTest::newRow("no periods")
            << QList<MSchedulerPeriod>{} << QList<Moment>{{"2026-03-03 09:30", 4, {}}};
    }

    void scenarios()
    {
        QFETCH(QList<MSchedulerPeriod>, periods);
        QFETCH(QList<Moment>, moments);
        MountpointScheduler scheduler;
        // The first computation takes the time of the first moment, so a row needs at least one.
        scheduler.setPeriods(periods, at(moments.first().time));
        for (const Moment &moment : moments) {
            if (moment.startFolder)
                scheduler.addFolder(moment.startFolder);
            Events events;
            scheduler.step(at(moment.time), events);
            QCOMPARE(describe(events), moment.expected);
        }
    }

    void impossiblePeriodsAreLoggedAndDropped()
    {
        TestSupport::LogCapture log;
        MountpointScheduler scheduler;
        // Day -1 and hour 24 each cost their period and give one warning; the third period is
        // kept.
        scheduler.setPeriods({period(-1, 9, 2, 17), period(2, 24, 2, 17), period(2, 9, 2, 17)},
                             at("2026-03-03 08:00"));
        QCOMPARE(scheduler.periods.size(), 1);
        QCOMPARE(log.count(QStringLiteral("WARN MPMW - Skipping schedule period")), 2);
    }

    // Weekly windows keep their local hour across the change to summer time,
    // and one that spans the change ends at its local hour too.
    void clockChangeKeepsTheHour()
    {
        MountpointScheduler scheduler;
        const qint64 before = at("2026-03-23 12:00");
        // 23 March is a Monday whose window ended at 10:00, so from noon the answer is the 30th,
        // the day after the clocks go forward.
        const auto monday = MountpointScheduler::window(before, period(1, 8, 1, 10));
        QCOMPARE(text(monday.first), QStringLiteral("2026-03-30 08:00"));
        QCOMPARE(text(monday.second), QStringLiteral("2026-03-30 10:00"));
        const auto previous =
            MountpointScheduler::window(at("2026-03-23 07:00"), period(1, 8, 1, 10));
        // A week is 7 * 24 = 168 hours, less the one skipped on the 29th: 167.
        QCOMPARE(monday.first - previous.first, qint64((7 * 24 - 1) * 3600) * 1000);

        // Saturday 22:00 to Sunday 06:00 reads as eight hours but lasts seven, as the clock jumps
        // from 2 to 3.
        const auto night = MountpointScheduler::window(before, period(6, 22, 7, 6));
        QCOMPARE(text(night.first), QStringLiteral("2026-03-28 22:00"));
        QCOMPARE(text(night.second), QStringLiteral("2026-03-29 06:00"));
        QCOMPARE(night.second - night.first, qint64(7 * 3600) * 1000);

        // And back to winter time in October.
        const auto autumn =
            MountpointScheduler::window(at("2026-10-20 12:00"), period(1, 8, 1, 10));
        QCOMPARE(text(autumn.first), QStringLiteral("2026-10-26 08:00"));
        // The clocks go back on the 25th, so this Monday is one hour ahead of UTC, while the start
        // on the 20th is still two ahead.
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(autumn.first).offsetFromUtc(), 3600);
    }
};

int main(int argc, char **argv)
{
    // Local time with clock changes, whatever the machine's zone.
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
    // The zone is set before this point so that no local time is worked out in the machine's own
    // zone. tzset() makes the C library read TZ again.
    QCoreApplication app(argc, argv);
    TestScheduleWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_schedulewindow.moc"
