// The warning station's answer to a deleted device: everything stops, the
// dialog asks once per run, and the user's choice either resets the
// application or ends it.
#include "errors/errorstation.h"
#include "support/logcapture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestErrorStation : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { errorstation::setDeviceDeletedDialog({}); }
    void deletedDeviceAsksOnce_data();
    void deletedDeviceAsksOnce();
};

void TestErrorStation::deletedDeviceAsksOnce_data()
{
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<int>("resets");
    QTest::addColumn<int>("kills");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("Reset") << true << true << 1 << 0
                           << "WARN ES - Starting reset after everything closed";
    QTest::newRow("Close") << true << false << 0 << 1
                           << "WARN ES - Stopping application after everything closed";
    // Without a dialog (no windows) everything just stays stopped.
    QTest::newRow("no dialog") << false << false << 0 << 0
                               << "WARN ES - Device was deleted; everything stopped";
}

void TestErrorStation::deletedDeviceAsksOnce()
{
    QFETCH(bool, dialog);
    QFETCH(bool, reset);
    QFETCH(int, resets);
    QFETCH(int, kills);
    QFETCH(QString, logLine);
    QTemporaryDir appData;
    errorstation station(appData.path());
    int asked = 0;
    if (dialog)
        errorstation::setDeviceDeletedDialog([&asked, reset] {
            ++asked;
            return reset;
        });
    // The core runs the step once it has asked everything to stop.
    int stops = 0;
    connect(&station,
            &errorstation::stop_everything,
            this,
            [&stops](errorstation::after_func after) {
                ++stops;
                after();
            });
    QSignalSpy resetSpy(&station, &errorstation::reset_application);
    QSignalSpy killSpy(&station, &errorstation::kill_application);
    TestSupport::LogCapture log;

    station.report_device_deleted();
    station.report_device_deleted();
    QCOMPARE(stops, 2);
    QCOMPARE(asked, dialog ? 1 : 0);
    QCOMPARE(resetSpy.count(), resets);
    QCOMPARE(killSpy.count(), kills);
    QCOMPARE(log.count(logLine), 1);
}

QTEST_MAIN(TestErrorStation)
#include "tst_errorstation.moc"
