/*
 * Checks the weekday arithmetic and name lookups behind weekly schedules. Table rows give WeekTime
 * a weekday, a start and the expected date, with 8:30 as the fixed time of day; the other tests
 * turn day numbers into names and back and carry a period through QVariant. Days run from 1 for
 * Monday to 7 for Sunday, and the values tried outside that range must give an invalid date, -1 or
 * a null string.
 */
#include "backup/mountpoint/mscheduler.h"

#include <QTest>

class TestSchedule : public QObject
{
    Q_OBJECT

private slots:
    void nextOccurrence_data()
    {
        QTest::addColumn<int>("day");
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("expected");

        const QDateTime wednesday(QDate(2017, 3, 15), QTime(10, 0));
        // The time of day of the start plays no part.
        QTest::newRow("same weekday, earlier time")
            << 3 << wednesday << QDateTime(QDate(2017, 3, 15), QTime(8, 30));
        // Tuesday is already past on this Wednesday, so the result is six days on, the 21st and
        // not the 14th.
        QTest::newRow("previous weekday")
            << 2 << wednesday << QDateTime(QDate(2017, 3, 21), QTime(8, 30));
        QTest::newRow("Sunday") << 7 << wednesday << QDateTime(QDate(2017, 3, 19), QTime(8, 30));
        // 30 December 2017 is a Saturday, so Monday is two days on.
        QTest::newRow("across a year") << 1 << QDateTime(QDate(2017, 12, 30), QTime(23, 59))
                                       << QDateTime(QDate(2018, 1, 1), QTime(8, 30));
        QTest::newRow("unknown day -1") << -1 << wednesday << QDateTime();
        QTest::newRow("day 0") << 0 << wednesday << QDateTime();
        QTest::newRow("day 8") << 8 << wednesday << QDateTime();
        QTest::newRow("invalid start") << 3 << QDateTime() << QDateTime();
    }
    void nextOccurrence()
    {
        QFETCH(int, day);
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, expected);
        const MScheduler::WeekTime point{day, 8, 30};
        QDateTime result = QDateTime::currentDateTime(); // overwritten in every case
        // Invalid input must still write to the result: a current time left in it would fail the
        // rows that expect an invalid date.
        point.nextOccurrence(result, from);
        QCOMPARE(result, expected);
        if (expected.isValid()) {
            QCOMPARE(result.timeSpec(), Qt::LocalTime);
            QCOMPARE(result.time().second(), 0);
            QCOMPARE(result.time().msec(), 0);
        }
    }

    void dayNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("day");
        const char *const names[] =
            {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
        for (int day = 1; day <= 7; ++day)
            QTest::newRow(names[day - 1]) << QString::fromLatin1(names[day - 1]) << day;
    }
    void dayNames()
    {
        QFETCH(QString, name);
        QFETCH(int, day);
        QCOMPARE(dayFromName(name), day);
        QCOMPARE(weekdayName(day), name);
    }

    void unknownDays()
    {
        // The match is on the full name in its exact case, so an abbreviation or a trailing blank
        // gives -1.
        for (const char *text : {"monday", "", "Sun", "Sunday "})
            QCOMPARE(dayFromName(QLatin1String(text)), -1);
        QCOMPARE(dayFromName(QString()), -1);
        for (int day : {-1, 0, 8})
            QVERIFY(weekdayName(day).isNull());
    }

    void periods()
    {
        // The lookups by name below find a type only once it is registered, so this call comes
        // first.
        MScheduler::registerMetaTypes();
        QVERIFY(QMetaType::type("MScheduler::MSchedulerPeriod") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("QList<MScheduler::MSchedulerPeriod>") != QMetaType::UnknownType);
        const MScheduler::MSchedulerPeriod period{1, 22, 0, 2, 6, 0, 5};
        QCOMPARE(period.start().day, 1);
        QCOMPARE(period.end().hour, 6);
        QVariant carried = QVariant::fromValue(period);
        QVERIFY(carried.value<MScheduler::MSchedulerPeriod>() == period);
    }
};

QTEST_GUILESS_MAIN(TestSchedule)
#include "tst_schedule.moc"
