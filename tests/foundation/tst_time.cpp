/*
 * Checks the time helpers, the uuid functions and the environment lookup. Clock results are
 * bracketed between two readings of Qt's own clock, while offsets, schedule sums and uuid time
 * stamps are compared with fixed tables. Two tests change the environment of the whole process:
 * utcOffset puts TZ back before it compares, and environment removes its own variable again.
 */
#include "foundation/environment.h"
#include "foundation/timeutils.h"
#include "foundation/uuid.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTest>

#include <ctime>

// Clocks, local offset, weekly schedule arithmetic, UUID time stamps and
// environment lookups.
class TestTime : public QObject
{
    Q_OBJECT

private slots:
    void clocks();
    void utcOffset_data();
    void utcOffset();
    void sleep();
    void weeklyTime_data();
    void weeklyTime();
    void uuidTimestamp_data();
    void uuidTimestamp();
    void uuidText();
    void environment();
};

void TestTime::clocks()
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 msecs = current_msecs_since_epoch();
    const qint64 secs = current_secs_since_epoch();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(msecs >= before && msecs <= after);
    // Whole seconds are cut, not rounded, so the limits use the same integer division.
    QVERIFY(secs >= before / 1000 && secs <= after / 1000);

    const qint64 start = current_msecs_since_epoch() - 5000;
    const qint64 since = msecs_since(start);
    // The start lies 5000 ms in the past, which gives the lower limit; the upper one leaves a
    // minute for a slow machine.
    QVERIFY2(since >= 5000 && since < 65000, qPrintable(QString::number(since)));
}

void TestTime::utcOffset_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<int>("offset");

    QTest::newRow("UTC") << QByteArray("UTC0") << 0;
    // POSIX TZ strings count the other way round: "XYZ-2" lies two hours east of UTC, so the
    // offset is +7200.
    QTest::newRow("two hours east") << QByteArray("XYZ-2") << 7200;
    QTest::newRow("five hours west") << QByteArray("EST5") << -18000;
    QTest::newRow("half hour") << QByteArray("IST-5:30") << 19800;
}

void TestTime::utcOffset()
{
    QFETCH(QByteArray, tz);
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", tz);
    // The C library keeps the zone it has read, so a changed TZ is picked up reliably only after
    // tzset. The same holds after restoring it.
    tzset();
    const int offset = utc_offset_secs();
    // A null array means that TZ was not set at all. Writing back an empty value would not be the
    // same, since an empty TZ stands for UTC.
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
    // Compared only after TZ is restored, so a failing row does not carry its zone into the next
    // test.
    QTEST(offset, "offset");
}

void TestTime::sleep()
{
    QElapsedTimer timer;
    timer.start();
    sleep_msecs(20);
    QVERIFY(timer.elapsed() >= 20);
    // Zero and negative times have to be accepted and return; no duration is checked for them.
    sleep_msecs(0);
    sleep_msecs(-1);
}

void TestTime::weeklyTime_data()
{
    QTest::addColumn<WeeklyTime>("start");
    QTest::addColumn<QTime>("duration");
    QTest::addColumn<WeeklyTime>("end");

    QTest::newRow("no carry") << WeeklyTime{1, 10, 30} << QTime(1, 15) << WeeklyTime{1, 11, 45};
    QTest::newRow("minute carry") << WeeklyTime{1, 10, 50} << QTime(0, 15) << WeeklyTime{1, 11, 5};
    QTest::newRow("minute and hour carry")
        << WeeklyTime{1, 23, 30} << QTime(0, 45) << WeeklyTime{2, 0, 15};
    // Days run from 1 for Monday to 7 for Sunday. 22 + 3 hours is 25, so the hour becomes 1 and
    // day 8 wraps to 1.
    QTest::newRow("Sunday wraps to Monday")
        << WeeklyTime{7, 22, 0} << QTime(3, 0) << WeeklyTime{1, 1, 0};
    // A QTime stays below 24 hours, so at most one day is carried: 59 + 59 minutes leave 58 and
    // carry 1, 23 + 23 + 1 hours leave 23, and day 8 becomes 1.
    QTest::newRow("largest step") << WeeklyTime{7, 23, 59} << QTime(23, 59)
                                  << WeeklyTime{1, 23, 58};
    QTest::newRow("zero length") << WeeklyTime{3, 0, 0} << QTime(0, 0) << WeeklyTime{3, 0, 0};
    QTest::newRow("Saturday to Sunday")
        << WeeklyTime{6, 20, 0} << QTime(5, 0) << WeeklyTime{7, 1, 0};
}

void TestTime::weeklyTime()
{
    QFETCH(WeeklyTime, start);
    QFETCH(QTime, duration);
    QFETCH(WeeklyTime, end);
    const WeeklyTime result = add_time_to_weekly_time(start, duration);
    QVERIFY2(result == end,
             qPrintable(
                 QStringLiteral("%1 %2:%3").arg(result.day).arg(result.hour).arg(result.minute)));
}

void TestTime::uuidTimestamp_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<qint64>("msecs");

    // Uuid time counts steps of 100 ns from 15 October 1582, which lies 12219292800 seconds before
    // 1970; a time field of zero therefore gives this negative value.
    QTest::newRow("null uuid is the start of uuid time")
        << QUuid().toString() << qint64(-12219292800000);
    QTest::newRow("2024-01-01") << "{b4cc8000-a838-11ee-8000-000000000000}"
                                << qint64(1704067200000);
    // The first group is 0x12EBBF, or 1239999 steps of 100 ns, above that of the row before. That
    // makes 123.9999 ms, of which 123 remain.
    QTest::newRow("fraction of a millisecond truncated")
        << "{b4df6bbf-a838-11ee-8000-000000000000}" << qint64(1704067200123);
}

void TestTime::uuidTimestamp()
{
    QFETCH(QString, uuid);
    QFETCH(qint64, msecs);
    const QUuid id = uuid_from_string(uuid);
    QCOMPARE(uuid_timestamp_msecs(id), msecs);
    QCOMPARE(uuid_timestamp(id).toMSecsSinceEpoch(), msecs);
}

void TestTime::uuidText()
{
    QCOMPARE(uuid_timestamp(null_uuid()).toUTC(),
             QDateTime(QDate(1582, 10, 15), QTime(0, 0), Qt::UTC));

    // A random (version 4) uuid has no real time stamp but still reads as one.
    const QUuid random = QUuid::createUuid();
    QVERIFY(uuid_timestamp_msecs(random) != -1);

    const QString text = QStringLiteral("{B4CC8000-A838-11EE-8000-00000000ABCD}");
    const QUuid parsed = uuid_from_string(text);
    QVERIFY(!parsed.isNull());
    // Parsing ignores case, but the text written is in lower case and has braces.
    QCOMPARE(uuid_to_string(parsed), text.toLower());
    QCOMPARE(uuid_from_string(QStringLiteral("b4cc8000-a838-11ee-8000-00000000abcd")), parsed);
    // Text that cannot be parsed gives the null uuid, so a caller cannot tell it from a null uuid
    // that was really written out.
    QVERIFY(uuid_from_string(QStringLiteral("not a uuid")).isNull());
    QCOMPARE(uuid_to_string(null_uuid()), QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
    QVERIFY(null_uuid().isNull());
}

void TestTime::environment()
{
    // The value goes beyond ASCII and is stored as UTF-8 bytes, so get_env has to decode it and
    // not just widen the bytes.
    qputenv("MIVRA_TEST_VALUE", QStringLiteral("Wert \u00e4\u20ac").toUtf8());
    QCOMPARE(get_env(QStringLiteral("MIVRA_TEST_VALUE")), QStringLiteral("Wert \u00e4\u20ac"));
    qunsetenv("MIVRA_TEST_VALUE");
    // A variable that is not set reads as an empty string.
    QVERIFY(get_env(QStringLiteral("MIVRA_TEST_VALUE")).isEmpty());
    QCOMPARE(get_env(QStringLiteral("HOME")), QString::fromLocal8Bit(qgetenv("HOME")));
}

QTEST_GUILESS_MAIN(TestTime)
#include "tst_time.moc"
