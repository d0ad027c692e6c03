#include "vssfixture.h"

#include <QTcpServer>

using TestSupport::FakeVssHelper;

// Finding the helper on the loopback ports.
class TestVssDiscovery : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    TestSupport::LogCapture log;

    std::shared_ptr<MVss::CopyRequest> request()
    {
        auto copy = std::make_shared<MVss::CopyRequest>();
        copy->id = 2;
        copy->source = dir.filePath(QStringLiteral("m.pst"));
        copy->location = dir.filePath(QStringLiteral("to"));
        copy->destination = copy->location + QStringLiteral("/m.pst");
        QDir().mkpath(copy->location);
        return copy;
    }

    int run(MVss::Requester &requester)
    {
        QSignalSpy finished(&requester, &MVss::Requester::finished);
        requester.startChecking(request());
        if (!finished.wait(30000))
            return -1;
        return requester.resultCode();
    }

private slots:
    void initTestCase()
    {
        VssTest::shortPeriods();
        QVERIFY(dir.isValid());
    }
    void init() { log.clear(); }

    // Two ports that take the connection but never answer, then the helper.
    void helperOnTheThirdPort()
    {
        QTcpServer silent[2];
        QVERIFY(silent[0].listen(QHostAddress::LocalHost, VssTest::Port));
        QVERIFY(silent[1].listen(QHostAddress::LocalHost, VssTest::Port + 1));
        FakeVssHelper helper(VssTest::Port + 2);
        QVERIFY(helper.start());
        QCOMPARE(MVss::listenerOf(VssTest::Port), MVss::Listener::Trusted);

        MVss::Requester requester;
        QCOMPARE(requester.nextPort(), VssTest::Port);
        QCOMPARE(run(requester), 1);
        QCOMPARE(log.count(QStringLiteral("Got VSS response on port 44568")), 1);
        QCOMPARE(log.count(QStringLiteral("Got VSS response")), 1);
        QVERIFY(silent[0].hasPendingConnections());
        QVERIFY(silent[1].hasPendingConnections());
        QCOMPARE(requester.nextPort(), VssTest::Port + 2);
        while (silent[0].hasPendingConnections())
            delete silent[0].nextPendingConnection();
        while (silent[1].hasPendingConnections())
            delete silent[1].nextPendingConnection();

        // The next request starts where the helper answered.
        QCOMPARE(run(requester), 1);
        QCOMPARE(log.count(QStringLiteral("Got VSS response on port 44568")), 2);
        QVERIFY(!silent[0].hasPendingConnections());
        QVERIFY(!silent[1].hasPendingConnections());
        QCOMPARE(helper.greetings(), 2);
        QCOMPARE(helper.works().size(), 2);
        // Over the connection the first left: the helper takes a second
        // connection with the client's identity, while it still holds the
        // first, as some other peer, and leaves its greeting unanswered.
        QCOMPARE(helper.connections(), 1);

        // The helper ended and started again: its connection is gone, a new one is made.
        helper.stop();
        FakeVssHelper again(VssTest::Port + 2);
        QVERIFY(again.start());
        QCOMPARE(run(requester), 1);
        QCOMPARE(again.connections(), 1);
        QCOMPARE(again.works().size(), 1);
        again.stop();

        // Gone: no port answers (3), and the scan after starts at the first port.
        helper.stop();
        silent[0].close();
        silent[1].close();
        QCOMPARE(run(requester), 3);
        QCOMPARE(requester.nextPort(), VssTest::Port);
        FakeVssHelper first(VssTest::Port);
        QVERIFY(first.start());
        QCOMPARE(run(requester), 1);
        QCOMPARE(log.count(QStringLiteral("Got VSS response on port 44566")), 1);
        QCOMPARE(first.works().size(), 1);
    }

    void noHelper()
    {
        QCOMPARE(MVss::listenerOf(VssTest::Port), MVss::Listener::None);
        MVss::Requester requester;
        QCOMPARE(run(requester), 3);
        QCOMPARE(requester.nextPort(), VssTest::Port);
        QCOMPARE(log.count(QStringLiteral("Got VSS response")), 0);
    }

    // A wrong greeting answer is no helper: passed over, and nothing is sent.
    void wrongGreetingAnswer()
    {
        FakeVssHelper helper(VssTest::Port);
        helper.setGreetingAnswer("MSG_HELLO_SOMEONE_ELSE");
        QVERIFY(helper.start());
        MVss::Requester requester;
        QCOMPARE(run(requester), 3);
        QCOMPARE(log.count(QStringLiteral("Got malformed or unknown response on port 44566")), 1);
        QCOMPARE(helper.greetings(), 1);
        QVERIFY(helper.works().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestVssDiscovery)
#include "tst_vssdiscovery.moc"
