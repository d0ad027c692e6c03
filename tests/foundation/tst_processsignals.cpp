// Termination signals through the self-pipe, and the names of crash files.
#include "foundation/platform/crashhandler.h"
#include "foundation/platform/terminationsignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

class TestProcessSignals : public QObject
{
    Q_OBJECT

private slots:
    void terminationSignalsArriveInTheEventLoop_data();
    void terminationSignalsArriveInTheEventLoop();
    void defaultActionIsBackAfterwards();
    void minidumpTime_data();
    void minidumpTime();
};

void TestProcessSignals::terminationSignalsArriveInTheEventLoop_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestProcessSignals::terminationSignalsArriveInTheEventLoop()
{
    QFETCH(int, signalNumber);
    TerminationSignals signals_;
    QVERIFY(signals_.isActive());
    QSignalSpy received(&signals_, &TerminationSignals::received);
    ::raise(signalNumber);
    // Nothing is emitted inside the handler: only the event loop delivers.
    QCOMPARE(received.size(), 0);
    QVERIFY(received.wait(10000));
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().first().toInt(), signalNumber);
}

void TestProcessSignals::defaultActionIsBackAfterwards()
{
    {
        TerminationSignals signals_;
        QVERIFY(signals_.isActive());
        // A second object in the same process does not take over.
        TerminationSignals second;
        QVERIFY(!second.isActive());
    }
    struct sigaction current = {};
    QCOMPARE(::sigaction(SIGTERM, nullptr, &current), 0);
    QVERIFY(current.sa_handler == SIG_DFL);
}

void TestProcessSignals::minidumpTime_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("secs");
    QTest::newRow("plain") << "/home/ann/.local/state/Mivra/MivraWorld/log/minidump_1700000000.dmp"
                           << qint64(1700000000);
    QTest::newRow("underscore in folders")
        << "/home/ann_b/my_data/log/minidump_1700000001.dmp" << qint64(1700000001);
    QTest::newRow("file name only") << "minidump_42.dmp" << qint64(42);
    QTest::newRow("other name before") << "/x/old_minidump_7.dmp" << qint64(0);
    QTest::newRow("not a number") << "/x/log/minidump_abc.dmp" << qint64(0);
    QTest::newRow("other file") << "/x/log/mivra.log" << qint64(0);
    QTest::newRow("other prefix") << "/x/log/core_123.dmp" << qint64(0);
    QTest::newRow("made name") << minidump_file_name(1234567890) << qint64(1234567890);
}

void TestProcessSignals::minidumpTime()
{
    QFETCH(QString, path);
    QFETCH(qint64, secs);
    QCOMPARE(minidump_time(path), secs);
}

QTEST_GUILESS_MAIN(TestProcessSignals)
#include "tst_processsignals.moc"
