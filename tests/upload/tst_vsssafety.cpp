/*
 * Puts a client in front of listeners, copies and names it must turn down, and checks that it does
 * so without harm to the original file. Before a request the owner of the listening port is looked
 * at, and a port of another user is passed over for the next one. After an answer the copy itself
 * is examined, so a SUCCESS does not count when the file is a link, belongs to someone else or is
 * missing. Log lines and the helper's counts show at which step the client stopped.
 */
#include "vssfixture.h"

#include <QProcess>

using TestSupport::FakeVssHelper;

// The helper is checked before it gets a path, and what it leaves is checked
// before it is read.
class TestVssSafety : public QObject
{
    Q_OBJECT

    TestSupport::LogCapture log;

private slots:
    void initTestCase() { VssTest::shortPeriods(); }
    void init() { log.clear(); }

    // A helper of another user on the first port is never connected to.
    void helperOfAnotherUser()
    {
        if (::geteuid() != 0)
            QSKIP("starting a program under another uid needs root");
        QProcess foreign;
        foreign.setWorkingDirectory(QStringLiteral("/"));
        // Starts the helper program as uid 65534 without extra groups, so that the socket on the
        // first port belongs to another user than the test.
        foreign.start(QStringLiteral("setpriv"),
                      {QStringLiteral("--reuid=65534"),
                       QStringLiteral("--regid=65534"),
                       QStringLiteral("--clear-groups"),
                       qEnvironmentVariable("MIVRA_FAKE_VSS_HELPER"),
                       QString::number(VssTest::Port)});
        QVERIFY(foreign.waitForStarted(10000));
        // The port can be examined only once the program listens, which it tells by READY. peek
        // leaves the output in the buffer, so the later check sees all of it.
        QVERIFY(QTest::qWaitFor(
            [&] {
                foreign.waitForReadyRead(50);
                return foreign.peek(64).startsWith("READY");
            },
            10000));
        QCOMPARE(MVss::listenerOf(VssTest::Port), MVss::Listener::Foreign);

        // An own helper on the next port shows that the scan goes on: the copy succeeds there.
        FakeVssHelper own(VssTest::Port + 1);
        QVERIFY(own.start());
        VssTest::ClientFixture f;
        f.make();
        const int id = f.add(f.file(QStringLiteral("m.pst")));
        const auto done = f.waitFor(id);
        QVERIFY(done);
        QCOMPARE(done->error.type(), 0);
        QCOMPARE(own.works().size(), 1);
        QCOMPARE(log.count(QStringLiteral("Passed over port 44566: another user listens")), 1);

        // The end of its input lets the program finish. Its output is complete only then, and a
        // WORK in it would mean that a request had reached it.
        foreign.closeWriteChannel();
        QVERIFY(foreign.waitForFinished(10000));
        QVERIFY(!foreign.readAllStandardOutput().contains("WORK"));
    }

    void refusedCopies_data()
    {
        // Enum values travel as int and are cast back in the test. An owner of -1 leaves the file
        // with the test's own user, so only the row with 65534 needs root.
        QTest::addColumn<int>("copy");
        QTest::addColumn<int>("owner");
        QTest::newRow("a link to the original") << int(FakeVssHelper::Script::Link) << -1;
        QTest::newRow("another user's file") << int(FakeVssHelper::Script::Content) << 65534;
        QTest::newRow("nothing written") << int(FakeVssHelper::Script::Nothing) << -1;
    }
    void refusedCopies()
    {
        QFETCH(int, copy);
        QFETCH(int, owner);
        if (owner >= 0 && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        FakeVssHelper helper(VssTest::Port);
        // Starts from the success script, so the helper reports SUCCESS and only the file it
        // leaves is wrong.
        FakeVssHelper::Script script = FakeVssHelper::success();
        script.copy = FakeVssHelper::Script::Copy(copy);
        script.owner = owner;
        helper.setScript(script);
        QVERIFY(helper.start());
        VssTest::ClientFixture f;
        f.make();
        const QString original = f.file(QStringLiteral("m.pst"));
        const int id = f.add(original);
        const auto done = f.waitFor(id);
        QVERIFY(done);
        QCOMPARE(done->error.type(), 3);
        QCOMPARE(done->error.message(), QStringLiteral("Vss copy error"));
        // A refused copy counts as a failed attempt and is tried again, four times in all, with
        // one log line each.
        QCOMPARE(helper.works().size(), 4);
        QCOMPARE(log.count(QStringLiteral("Refused copy")), 4);
        // Clearing away a refused link must remove the link and not the file it points to.
        QVERIFY(QFileInfo(original).isFile());
        QVERIFY(QDir(f.copyRoot()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
    // The socket never reconnects by itself and queues nothing before it is
    // connected: a request after a reconnect would reach a listener whose
    // owner was never checked.
    void socketOptions()
    {
        zmq::context_t context(1);
        zmq::socket_t socket(context, zmq::socket_type::req);
        MVss::prepareSocket(socket);
        QCOMPARE(socket.get(zmq::sockopt::reconnect_ivl), -1);
        QCOMPARE(socket.get(zmq::sockopt::immediate), 1);
        // Closing the socket drops what was not sent, so an unanswering peer cannot hold up the
        // end of the context.
        QCOMPARE(socket.get(zmq::sockopt::linger), 0);
    }

    // "?" would split the path into other paths: nothing reaches the helper.
    void questionMarkInAName()
    {
        FakeVssHelper helper(VssTest::Port);
        QVERIFY(helper.start());
        VssTest::ClientFixture f;
        f.make();
        const int id = f.add(f.file(QStringLiteral("m?.pst")));
        const auto done = f.waitFor(id);
        QVERIFY(done);
        QCOMPARE(done->error.type(), 3);
        // Refused before the greeting, so the helper is not even asked whether it is there.
        QCOMPARE(helper.greetings(), 0);
        QVERIFY(helper.works().isEmpty());
        // Only that it was logged is checked, not how often.
        QVERIFY(log.count(QStringLiteral("Refused path holding")) > 0);
    }
};

QTEST_GUILESS_MAIN(TestVssSafety)
#include "tst_vsssafety.moc"
