// The download rate controller's arithmetic, period by period.
#include "mftp/download/downloadratecontroller.h"

#include <QSignalSpy>
#include <QTest>

// Asks the controller for bytes on behalf of numbered downloads and compares what it lets through.
// A period lasts half a second, so its budget is half the rate, rounded down; a request gets at
// most what is left, and 0 means the download has to wait for the next period. Except in one case
// that waits for the real timer, periods are advanced by calling newSecond() directly, so the
// results do not depend on the clock.
class DownloadRateControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void grants_data();
    void grants();
    void newPeriodResetsAndWakesStarvedFirst();
    void starvedSet();
    void changeRateAloneStartsThePeriods();
    void budgetHoldsOverManyPeriods_data();
    void budgetHoldsOverManyPeriods();
};

void DownloadRateControllerTest::grants_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<QList<qint64>>("requests");
    QTest::addColumn<QList<qint64>>("granted");
    QTest::addColumn<qint64>("used");

    // Rate 0 means no limit, yet the bytes are still counted in used().
    QTest::newRow("unlimited") << qint64(0) << QList<qint64>{8192, 0, 1 << 20}
                               << QList<qint64>{8192, 0, 1 << 20} << qint64(8192 + (1 << 20));
    QTest::newRow("first request cut to the budget, next waits")
        << qint64(10000) << QList<qint64>{8192, 8192} << QList<qint64>{5000, 0} << qint64(5000);
    // The budget is 500. After 400 there are 100 left, but the next request gets 512, so used()
    // ends at 912, which is 412 over. Callers must allow for up to 511 bytes beyond the budget.
    QTest::newRow("small rest is rounded up to 512")
        << qint64(1000) << QList<qint64>{400, 1000} << QList<qint64>{400, 512} << qint64(912);
    // 1000 + 2000 + 2000 use up the 5000 exactly. With nothing left there is no rounding up, and
    // even one byte is refused.
    QTest::newRow("requests within the budget")
        << qint64(10000) << QList<qint64>{1000, 2000, 2000, 1} << QList<qint64>{1000, 2000, 2000, 0}
        << qint64(5000);
    QTest::newRow("odd rate rounds the half down")
        << qint64(1001) << QList<qint64>{500, 1} << QList<qint64>{500, 0} << qint64(500);
}

void DownloadRateControllerTest::grants()
{
    QFETCH(qint64, rate);
    QFETCH(QList<qint64>, requests);
    QFETCH(QList<qint64>, granted);
    QFETCH(qint64, used);
    Mftp::DownloadRateController controller;
    controller.setRate(rate);
    // The limit is on for any rate other than 0.
    QCOMPARE(controller.isLimiting(), rate != 0);
    for (int i = 0; i < requests.size(); ++i)
        QCOMPARE(controller.grant(requests[i], 7), granted[i]);
    QCOMPARE(controller.used(), used);
}

void DownloadRateControllerTest::newPeriodResetsAndWakesStarvedFirst()
{
    Mftp::DownloadRateController controller;
    controller.setRate(10000);
    QCOMPARE(controller.grant(5000, 1), qint64(5000));
    // The budget is spent, so this download is refused before the new period is started below.
    QCOMPARE(controller.grant(100, 1), qint64(0));
    QStringList order;
    connect(&controller, &Mftp::DownloadRateController::starvedDownloadsGogo, this, [&] {
        order << "starved";
    });
    connect(&controller, &Mftp::DownloadRateController::otherDownloadsGogo, this, [&] {
        order << "other";
    });
    controller.newSecond();
    // Downloads that went without come first, so that the others cannot take the new budget ahead
    // of them.
    QCOMPARE(order, (QStringList{"starved", "other"}));
    QCOMPARE(controller.used(), qint64(0));
    QCOMPARE(controller.grant(100, 1), qint64(100));
}

void DownloadRateControllerTest::starvedSet()
{
    Mftp::DownloadRateController controller;
    controller.addStarved(3);
    // Adding the same id twice counts once; otherwise one removal would leave download 3 marked as
    // starved.
    controller.addStarved(3);
    controller.addStarved(4);
    QCOMPARE(controller.starvedCount(), 2);
    controller.endRateControllerForId(9); // not there: nothing
    controller.endRateControllerForId(3);
    QCOMPARE(controller.starvedCount(), 1);
    QVERIFY(controller.isStarved(4));
    QVERIFY(!controller.isStarved(3));
}

void DownloadRateControllerTest::changeRateAloneStartsThePeriods()
{
    // A limit set only through the slot must still get new budgets; without
    // the period timer a limited download would wait for good.
    Mftp::DownloadRateController controller;
    QVERIFY(!controller.hasPeriodTimer());
    controller.changeRate(2000);
    QVERIFY(controller.hasPeriodTimer());
    // A rate of 2000 gives 1000 per period, so 1200 is cut to 1000 and the next request gets
    // nothing.
    QCOMPARE(controller.grant(1200, 1), qint64(1000));
    QCOMPARE(controller.grant(1200, 1), qint64(0));
    QSignalSpy periods(&controller, &Mftp::DownloadRateController::starvedDownloadsGogo);
    // Needs the event loop, since the period is ended by the controller's own timer here.
    QVERIFY(periods.wait(5000));
    QCOMPARE(controller.grant(1200, 1), qint64(1000));
    // Back to unlimited: the timer stays, every grant is whole.
    controller.changeRate(0);
    QVERIFY(controller.hasPeriodTimer());
    QCOMPARE(controller.grant(600, 1), qint64(600));
}

void DownloadRateControllerTest::budgetHoldsOverManyPeriods_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<qint64>("readSize");
    // The budget is 10000, less than one read: the first download takes it all and the other two
    // get 0.
    QTest::newRow("reads larger than a period") << qint64(20000) << qint64(16384);
    // The budget is 50000. Twelve reads of 4096 make 49152, and the thirteenth is cut to the
    // remaining 848.
    QTest::newRow("small reads") << qint64(100000) << qint64(4096);
    QTest::newRow("reads below the rounding") << qint64(3000) << qint64(300);
}

void DownloadRateControllerTest::budgetHoldsOverManyPeriods()
{
    // Three downloads read as fast as they are let through, for 40 periods:
    // each period hands out at most half the rate plus the 511-byte rounding.
    QFETCH(qint64, rate);
    QFETCH(qint64, readSize);
    Mftp::DownloadRateController controller;
    controller.setRate(rate);
    const qint64 budget = rate / 2;
    qint64 total = 0;
    for (int period = 0; period < 40; ++period) {
        qint64 inPeriod = 0;
        // Goes round the three downloads until a whole pass grants nothing, which means that the
        // period is used up.
        for (bool granted = true; granted;) {
            granted = false;
            for (qint64 id = 1; id <= 3; ++id) {
                const qint64 got = controller.grant(readSize, id);
                QVERIFY(got >= 0);
                if (got > 0) {
                    inPeriod += got;
                    granted = true;
                } else {
                    controller.addStarved(id);
                }
            }
        }
        QVERIFY2(inPeriod <= budget + 511, qPrintable(QString::number(inPeriod)));
        // The downloads ask until they are refused, so a period that hands out less than its
        // budget has held bytes back.
        QVERIFY(inPeriod >= budget);
        total += inPeriod;
        controller.newSecond();
    }
    QVERIFY(total <= 40 * (budget + 511));
    QVERIFY(total >= 40 * budget);
}

QTEST_GUILESS_MAIN(DownloadRateControllerTest)
#include "tst_downloadratecontroller.moc"
