#include "backup/mountpoint/mountpointscanplanner.h"
#include "support/logcapture.h"

#include <QTest>

// The rescan plan of folders on remote drives, on a clock the test moves.
class TestScanPlanner : public QObject
{
    Q_OBJECT

private:
    static constexpr qint64 T = 1767225600; // seconds, a Thursday
    static constexpr int Interval = 14400;

    qint64 m_now = T * 1000;
    MountpointScanPlanner::Clock clock()
    {
        return [this] {
            return m_now;
        };
    }
    void at(qint64 secs) { m_now = secs * 1000; }

private slots:
    void init() { at(T); }

    void eachFolderIsDueOneIntervalAfterItWasQueued()
    {
        MountpointScanPlanner planner(Interval, clock());
        QVERIFY(!planner.isDue(m_now));
        planner.queue(1);
        at(T + 100);
        planner.queue(2);
        QCOMPARE(planner.nextDue(), T + Interval);

        QVERIFY(!planner.isDue((T + Interval) * 1000 - 1));
        QVERIFY(planner.isDue((T + Interval) * 1000));
        QCOMPARE(planner.takeReady((T + Interval) * 1000), QList<int>{1});
        QCOMPARE(planner.nextDue(), T + 100 + Interval);
        QVERIFY(!planner.isDue((T + 100 + Interval) * 1000 - 1));
        QCOMPARE(planner.takeReady((T + 100 + Interval) * 1000 - 1), QList<int>());
        QCOMPARE(planner.takeReady((T + 100 + Interval) * 1000), QList<int>{2});
        // Both handed out: nothing is idle, nothing is due however late.
        QCOMPARE(planner.nextDue(), 0);
        QVERIFY(!planner.isDue((T + 100 * Interval) * 1000));
    }

    // A late look hands out every overdue folder at once, earliest first.
    void everyOverdueFolderGoesAtOnce()
    {
        MountpointScanPlanner planner(Interval, clock());
        planner.queue(3);
        at(T + 50);
        planner.queue(1);
        at(T + 60);
        planner.queue(2);
        QCOMPARE(planner.takeReady((T + 2 * Interval) * 1000), (QList<int>{3, 1, 2}));
    }

    // One folder restarted every hour keeps its own clock restarting, and
    // the other is still rescanned every four hours.
    void aFolderRequeuedHourlyHoldsNoOtherBack()
    {
        MountpointScanPlanner planner(Interval, clock());
        planner.queue(1);
        planner.queue(2);
        QList<QPair<int, int>> scans; // (hour, id)
        for (int hour = 1; hour <= 24; ++hour) {
            at(T + hour * 3600);
            planner.queue(2);
            if (!planner.isDue(m_now))
                continue;
            for (int id : planner.takeReady(m_now)) {
                scans.append({hour, id});
                planner.setState(id, false);
                planner.setState(id, true);
            }
        }
        const QList<QPair<int, int>> expected =
            {{4, 1}, {8, 1}, {12, 1}, {16, 1}, {20, 1}, {24, 1}};
        QCOMPARE(scans, expected);
    }

    // A handed-out folder is planned again one interval after its scan ended.
    void aScanRestartsTheClock()
    {
        MountpointScanPlanner planner(Interval, clock());
        planner.queue(7);
        at(T + Interval);
        QCOMPARE(planner.takeReady(m_now), QList<int>{7});
        // Never scanned: it stays handed out.
        QVERIFY(!planner.isDue((T + 10 * Interval) * 1000));
        at(T + Interval + 30);
        planner.setState(7, false);
        QVERIFY(!planner.isDue((T + 10 * Interval) * 1000));
        at(T + Interval + 90);
        planner.setState(7, true);
        QCOMPARE(planner.nextDue(), T + 2 * Interval + 90);

        // queue of a scanning folder makes it idle from now.
        at(T + Interval + 100);
        planner.setState(7, false);
        planner.queue(7);
        QCOMPARE(planner.nextDue(), T + 2 * Interval + 100);

        planner.remove(7);
        QCOMPARE(planner.nextDue(), 0);
        QVERIFY(!planner.isDue((T + 10 * Interval) * 1000));
    }

    void unplannedFoldersAreIgnored()
    {
        TestSupport::LogCapture log;
        MountpointScanPlanner planner(Interval, clock());
        planner.queue(1);
        log.clear();
        planner.setState(5, true);
        planner.setState(5, false);
        planner.remove(5);
        QCOMPARE(log.lines(), QStringList());
        QCOMPARE(planner.nextDue(), T + Interval);
        planner.setState(1, false);
        QCOMPARE(log.count(QStringLiteral("Setting Scanning for 1 next @")), 1);
    }
};

QTEST_GUILESS_MAIN(TestScanPlanner)
#include "tst_scanplanner.moc"
