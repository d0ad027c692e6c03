// The transfer rate tracker: rates as the mean of the filled slots of a
// 20-interval window (a slot of 0 counts, an unfilled one does not), the
// slot each tick writes, ticks in ascending id order, ids without an entry;
// and the rate text of the bandwidth entry.
#include "gui/models/transferratetracker.h"

#include <QTest>

// Drives transfer rate trackers by hand, calling tick() directly instead of waiting for time to
// pass, and compares the rates, byte counts and callbacks that result. The table of rates is
// written as short scripts, which play() turns into calls on a fresh tracker before the figures of
// item 1 and the global rate are read. The other tracker tests also build their own tracker, so no
// state passes between tests. The rate text is tested apart, through a free function that needs no
// tracker.
class TestRateTracker : public QObject
{
    Q_OBJECT

private slots:
    void rates_data();
    void rates();
    void unknownIds();
    void addItemKeepsAnEntry();
    void ticksVisitIdsInAscendingOrder();
    void tickWithoutCallback();
    void globalRateReset();
    void formatRate_data();
    void formatRate();
};

namespace {

// Runs a script of space-separated steps on the tracker: "add:ID:SIZE",
// "bytes:ID:N", "remove:ID", "tick" and "tick*N".
void play(TransferRateTracker &tracker, const QString &script)
{
    // Steps run strictly from left to right, so bytes count towards the next tick in the script;
    // extra spaces are skipped.
    for (const QString &step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = step.split(QLatin1Char(':'));
        const QString op = parts.at(0);
        if (op == QLatin1String("add")) {
            tracker.addItem(parts.at(1).toLongLong(), parts.at(2).toLongLong());
        } else if (op == QLatin1String("bytes")) {
            tracker.addProgress(parts.at(1).toLongLong(), parts.at(2).toLongLong());
        } else if (op == QLatin1String("remove")) {
            tracker.removeItem(parts.at(1).toLongLong());
        } else if (op.startsWith(QLatin1String("tick"))) {
            // "tick*19" gives 19 from the part after the star, and a bare "tick" gives 1.
            const int times =
                op.contains(QLatin1Char('*')) ? op.section(QLatin1Char('*'), 1).toInt() : 1;
            for (int i = 0; i < times; ++i)
                tracker.tick();
        } else {
            // QFAIL records the failure and returns from play() alone, leaving the rest of the
            // script unplayed.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }
}

} // namespace

void TestRateTracker::rates_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<qint64>("rate");   // of item 1
    QTest::addColumn<qint64>("done");   // of item 1
    QTest::addColumn<qint64>("global"); // of all items

    QTest::newRow("no tick yet") << "add:1:5000 bytes:1:1000" << 0LL << 1000LL << 0LL;
    // A tracker built with 250 has four intervals to the second, so a mean slot of 1000 bytes
    // gives 4000.
    QTest::newRow("one filled slot, times four")
        << "add:1:5000 bytes:1:1000 tick" << 4000LL << 1000LL << 4000LL;
    QTest::newRow("a first interval without bytes is a slot of 0")
        << "add:1:5000 tick" << 0LL << 0LL << 0LL;
    // Slots 0 and 1000 have a mean of 500, times four is 2000.
    QTest::newRow("and that slot counts in the mean")
        << "add:1:5000 tick bytes:1:1000 tick" << 2000LL << 1000LL << 2000LL;
    // The mean is cut before it is multiplied: 1001 / 2 gives 500 and so 2000, where multiplying
    // first would give 2002.
    QTest::newRow("the mean truncates")
        << "add:1:0 bytes:1:1001 tick bytes:1:0 tick" << 2000LL << 1001LL << 2000LL;
    // 2000 bytes over 20 filled slots make a mean of 100, hence 400.
    QTest::newRow("twenty slots") << "add:1:0 bytes:1:2000 tick tick*19" << 400LL << 2000LL
                                  << 400LL;
    // The first tick wrote slot 1; the 21st writes it again.
    QTest::newRow("the 21st tick overwrites the first slot")
        << "add:1:0 bytes:1:2000 tick tick*20" << 0LL << 2000LL << 0LL;
    // Neither the total nor the slot takes the -600: otherwise done would be 400 and the rate
    // 1600.
    QTest::newRow("a negative delta changes nothing")
        << "add:1:5000 bytes:1:1000 bytes:1:-600 tick" << 4000LL << 1000LL << 4000LL;
    QTest::newRow("the global rate sums the items")
        << "add:1:0 add:2:0 bytes:1:1000 bytes:2:3000 tick" << 4000LL << 1000LL << 16000LL;
    // The 3000 bytes of item 2 were counted when they were reported, before its removal, so the
    // tick still sees 4000 bytes in all, times four.
    QTest::newRow("a removed item's bytes stay in the global rate")
        << "add:1:0 add:2:0 bytes:1:1000 bytes:2:3000 remove:2 tick" << 4000LL << 1000LL << 16000LL;
    // Item 1 has one filled slot, but the global window has six: 1000 / 6 is cut to 166, times
    // four is 664.
    QTest::newRow("an item added later averages only its own slots")
        << "add:2:0 tick*5 add:1:0 bytes:1:1000 tick" << 4000LL << 1000LL << 664LL;
}

void TestRateTracker::rates()
{
    QFETCH(QString, script);
    QFETCH(qint64, rate);
    QFETCH(qint64, done);
    QFETCH(qint64, global);

    TransferRateTracker tracker(250);
    tracker.setTickCallback([](qint64, qint64, qint64, qint64) {});
    play(tracker, script);
    const TransferRateTracker::Stats stats = tracker.stats(1);
    QCOMPARE(stats.rate, rate);
    QCOMPARE(stats.done, done);
    QCOMPARE(tracker.globalRate(), global);
}

void TestRateTracker::unknownIds()
{
    TransferRateTracker tracker(250);
    tracker.setTickCallback([](qint64, qint64, qint64, qint64) {});
    tracker.addItem(1, 100);

    // The expected message has to be announced before the call that prints it, and the test fails
    // if it never comes.
    QTest::ignoreMessage(QtDebugMsg, "Wat 7");
    const TransferRateTracker::Stats stats = tracker.stats(7);
    QCOMPARE(stats.done, 0);
    QCOMPARE(stats.size, 0);
    QCOMPARE(stats.rate, 0);

    QTest::ignoreMessage(QtDebugMsg, "no such item for progress 9 1000");
    tracker.addProgress(9, 1000);
    tracker.tick();
    // Bytes for an unknown id are left out of the global rate too, not just out of the items.
    QCOMPARE(tracker.globalRate(), 0);
    QCOMPARE(tracker.stats(1).done, 0);

    // A removed item is unknown from then on.
    tracker.removeItem(1);
    QTest::ignoreMessage(QtDebugMsg, "Wat 1");
    QCOMPARE(tracker.stats(1).size, 0);
}

void TestRateTracker::addItemKeepsAnEntry()
{
    TransferRateTracker tracker(250);
    QVERIFY(tracker.addItem(1, 100));
    tracker.addProgress(1, 40);
    // A second add of the same id returns false and leaves both the size and the bytes done as
    // they were.
    QVERIFY(!tracker.addItem(1, 500));
    QCOMPARE(tracker.stats(1).size, 100);
    QCOMPARE(tracker.stats(1).done, 40);
}

void TestRateTracker::ticksVisitIdsInAscendingOrder()
{
    TransferRateTracker tracker(250);
    QList<QList<qint64>> calls;
    tracker.setTickCallback([&calls](qint64 id, qint64 rate, qint64 done, qint64 size) {
        calls.append({id, rate, done, size});
    });
    // Added out of order on purpose, so that order of insertion can't pass for order of id.
    tracker.addItem(30, 3000);
    tracker.addItem(10, 1000);
    tracker.addItem(20, 2000);
    tracker.addProgress(20, 500);
    tracker.tick();
    // Items without bytes are reported as well, with rate 0; item 20 has 500 bytes in one slot, so
    // 2000.
    const QList<QList<qint64>> expected{{10, 0, 0, 1000}, {20, 2000, 500, 2000}, {30, 0, 0, 3000}};
    QCOMPARE(calls, expected);
}

void TestRateTracker::tickWithoutCallback()
{
    // No callback is set: the tick skips it and still moves the window.
    TransferRateTracker tracker(250);
    tracker.addItem(1, 100);
    tracker.addProgress(1, 100);
    tracker.tick();
    QCOMPARE(tracker.stats(1).rate, 400);
}

void TestRateTracker::globalRateReset()
{
    TransferRateTracker tracker(250);
    tracker.setTickCallback([](qint64, qint64, qint64, qint64) {});
    tracker.addItem(1, 0);
    tracker.addProgress(1, 100000);
    tracker.tick();
    tracker.removeItem(1);
    // The global window outlives the item: 100000 bytes in one slot, times four.
    QCOMPARE(tracker.globalRate(), 400000);
    tracker.resetGlobalRate();
    QCOMPARE(tracker.globalRate(), 0);
    // The next transfers' rate is theirs alone.
    tracker.addItem(2, 0);
    tracker.addProgress(2, 1000);
    tracker.tick();
    // The reset must also forget that a slot was filled. A slot merely set to 0 would still count,
    // giving 1000 / 2 * 4 = 2000.
    QCOMPARE(tracker.globalRate(), 4000);
}

void TestRateTracker::formatRate_data()
{
    QTest::addColumn<qint64>("bytesPerSecond");
    QTest::addColumn<bool>("bits");
    QTest::addColumn<QString>("text");

    // Zero and negative rates expect a leading blank, which 512 bytes, also shown as 0, does not.
    QTest::newRow("zero, bytes") << 0LL << false << " 0 KB/s";
    QTest::newRow("zero, bits") << 0LL << true << " 0 Kbit/s";
    QTest::newRow("negative") << -5LL << false << " 0 KB/s";
    QTest::newRow("below a kilo") << 512LL << false << "0 KB/s";
    QTest::newRow("just below a kilo") << 1023LL << false << "0 KB/s";
    QTest::newRow("1024 kilo stays kilo") << 1048576LL << false << "1024 KB/s";
    // The unit changes above 1024 kilo, not at it: 1049600 is 1025 * 1024 and reads 1.00 with two
    // decimals.
    QTest::newRow("1025 kilo is mega") << 1049600LL << false << "1.00 MB/s";
    QTest::newRow("two mega") << 2097152LL << false << "2.00 MB/s";
    // Bits are multiplied out before the unit is chosen: 262144 * 8 is 2097152, which is 2.00
    // mega.
    QTest::newRow("256 kilo in bits") << 262144LL << true << "2.00 Mbit/s";
    QTest::newRow("128 kilo in bits") << 131072LL << true << "1024 Kbit/s";
    QTest::newRow("one kilo in bits") << 1024LL << true << "8 Kbit/s";
}

void TestRateTracker::formatRate()
{
    QFETCH(qint64, bytesPerSecond);
    QFETCH(bool, bits);
    QFETCH(QString, text);
    // The leading :: is needed because the test slot of the same name hides the free function
    // inside the class.
    QCOMPARE(::formatRate(bytesPerSecond, bits), text);
}

QTEST_MAIN(TestRateTracker)
#include "tst_ratetracker.moc"
