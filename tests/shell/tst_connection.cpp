#include "lib/shell-ext/shell-ext-net/shellnotify.h"
#include "lib/shell-ext/shell.h"
#include "shellfixture.h"
#include "support/logcapture.h"

#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <string>

using ShellTest::Link;
using TestSupport::FakeShellExtension;
namespace net = shellext::net;

namespace {

struct Answer
{
    QString path;
    int state;
    qint64 at; // ms on the fixture's clock when the stand-in had it
};

// A shell connection to the stand-in that records every query it hands on
// and every answer the stand-in receives, with their times.
struct Connection
{
    Link link;
    shellext::shell shell;
    QElapsedTimer clock;
    QHash<QString, qint64> arrived; // path -> ms when pathRequest was emitted
    QStringList requested;
    QList<Answer> answers;
    // Answer every query at once, from inside pathRequest, with this state.
    int answerAtOnce = -1;

    Connection()
    {
        // Started before any signal is connected, because elapsed() means nothing on a timer that
        // was never started.
        clock.start();
        QObject::connect(&shell,
                         &shellext::shell::pathRequest,
                         &shell,
                         [this](shellext::request *r) {
                             // The arrival is noted before the answer goes out, and only the path
                             // is kept, not the request pointer. A path asked twice overwrites its
                             // earlier time. With answerAtOnce set, pathResponse runs while the
                             // shell is still emitting pathRequest, which is the re-entrant case
                             // the tests want covered.
                             arrived.insert(r->path(), clock.elapsed());
                             requested << r->path();
                             if (answerAtOnce >= 0)
                                 shell.pathResponse(r->path(), net::PathState(answerAtOnce));
                         });
        // The handler reads the newest frame from the end of the list and skips everything that is
        // not a path response, so a root list never counts as an answer.
        QObject::connect(&link.fake, &FakeShellExtension::frameReceived, &shell, [this] {
            const semessage::Message &m = link.fake.frames().last().message;
            if (m.type() == semessage::Message::PathQueryResponseType)
                answers.append({QString::fromStdString(m.pathqr().queried_path()),
                                int(m.pathqr().path_state()),
                                clock.elapsed()});
        });
    }
    bool connect()
    {
        // The order matters: the socket must exist before the shell connects, and waiting for the
        // client makes sure that a following sendRaw has somewhere to go. The first step that
        // fails ends the chain.
        return link.listen() && shell.connect(link.address()) && link.fake.waitForClient();
    }

    // Answers in the order received, each as path and state: "/a" answered Updated becomes "/a=1".
    // One comparison then checks number, order and states together.
    QStringList answered() const
    {
        QStringList list;
        for (const Answer &answer : answers)
            list << QStringLiteral("%1=%2").arg(answer.path).arg(answer.state);
        return list;
    }
};

// Returns a complete frame, header included, so that several results can be joined and sent as one
// chunk.
QByteArray queryFrame(const QString &path,
                      semessage::PathQuery::Type type = semessage::PathQuery::Backup)
{
    semessage::Message m = FakeShellExtension::message(semessage::Message::PathQueryType);
    m.mutable_pathq()->set_query_path(path.toStdString());
    m.mutable_pathq()->set_query_type(type);
    return FakeShellExtension::frame(FakeShellExtension::serialized(m));
}

} // namespace

// The extension's path queries held for at most 200 ms, their answers, the
// commands passed on and the connection's own life.
class TestConnection : public QObject
{
    Q_OBJECT

    TestSupport::LogCapture log;

private slots:
    void initTestCase() { qRegisterMetaType<shellext::request *>(); }
    // Runs before every test function and every data row, so each count of log lines starts at
    // zero.
    void init() { log.clear(); }

    void connectFailureLoggedOnce();
    void refusalWarnedOnce();
    void answerWithinDeadline_data();
    void answerWithinDeadline();
    void workingAtDeadlineThenRefresh();
    void duplicateQuery();
    void workingInArrivalOrder();
    void busyFolderStillAnswered();
    void otherMessagesChangeNothing_data();
    void otherMessagesChangeNothing();
    void commandPathFirst();
    void rootListSent();
    void linkLoss();
    void disconnectWithoutSignal();
};

// Each attempt below uses a new shell object, yet three failures give one line: the memory of a
// run of failures outlives the single connection.
void TestConnection::connectFailureLoggedOnce()
{
    Link link;
    QVERIFY(link.listen());
    {
        shellext::shell first;
        QVERIFY(first.connect(link.address())); // clears an earlier run of failures
        // Connecting a connected shell fails as well, but must not write the line counted below,
        // which has to be the one about the missing server.
        QVERIFY(!first.connect(link.address()));
    }
    // The folder exists and is private but holds no socket, so the address is valid and the
    // failure comes from the connection attempt itself.
    QTemporaryDir empty;
    const Filesocket::Address nobody(empty.path(), QStringLiteral("mshxt"));
    for (int i = 0; i < 3; ++i) {
        shellext::shell s;
        QVERIFY(!s.connect(nobody));
        QVERIFY(!s.isConnected());
    }
    const QStringList lines = log.matching(QStringLiteral("Unable to connect to shell"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("TRACE shell - Unable to connect to shell "
                                                     "Could not connect (")),
             qPrintable(lines.first()));
    QVERIFY(lines.first().endsWith(QStringLiteral(" @ ") + nobody.name()));

    // A success ends the run; the next failure is logged again.
    shellext::shell again;
    QVERIFY(again.connect(link.address()));
    // One line for the shell that opened the test and one for this success.
    QCOMPARE(log.count(QStringLiteral("TRACE shell - Connected")), 2);
    shellext::shell failing;
    QVERIFY(!failing.connect(nobody));
    QCOMPARE(log.count(QStringLiteral("Unable to connect to shell")), 2);
}

void TestConnection::refusalWarnedOnce()
{
    Link link;
    QVERIFY(link.listen());
    QVERIFY(QFile::setPermissions(link.dir.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::WriteOther | QFile::ExeOther));
    for (int i = 0; i < 3; ++i) {
        shellext::shell s;
        QVERIFY(!s.connect(link.address()));
    }
    const QStringList lines = log.matching(QStringLiteral("Refused the shell"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("WARN shell - Refused the shell at %1: "
                                                     "group or others may write")
                                          .arg(link.address().name())),
             qPrintable(lines.first()));
    // A refusal is reported with its own warning and must not also appear as a failed connection.
    QCOMPARE(log.count(QStringLiteral("Unable to connect")), 0);
    // All three attempts do reach the socket; the shell then drops the link without having sent a
    // byte.
    QTRY_COMPARE(link.fake.connections(), 3);
    QTRY_VERIFY(!link.fake.hasClient());
    QVERIFY(link.fake.received().isEmpty());
}

void TestConnection::answerWithinDeadline_data()
{
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("from inside pathRequest") << true;
    QTest::newRow("from the event loop") << false;
}

void TestConnection::answerWithinDeadline()
{
    QFETCH(bool, atOnce);
    Connection c;
    if (atOnce)
        c.answerAtOnce = int(net::Updated);
    QVERIFY(c.connect());
    c.link.fake.sendRaw(queryFrame(QStringLiteral("/a"), semessage::PathQuery::Sync));
    QTRY_COMPARE(c.requested, QStringList{QStringLiteral("/a")});
    if (!atOnce)
        c.shell.pathResponse(QStringLiteral("/a"), net::Updated);
    // An answer closes the request at once, before the deadline has passed.
    QCOMPARE(c.shell.openRequests(), 0);
    // A query left open shows that the first deadline passed with nothing more.
    c.answerAtOnce = -1;
    c.link.fake.sendRaw(queryFrame(QStringLiteral("/marker")));
    QTRY_COMPARE_WITH_TIMEOUT(c.answers.size(), 2, 5000);
    // The marker arrived after /a, so its deadline is the later one. If the deadline of /a were
    // still running, "/a=2" would show up in front of "/marker=2".
    QCOMPARE(c.answered(), (QStringList{"/a=1", "/marker=2"}));
}

void TestConnection::workingAtDeadlineThenRefresh()
{
    Connection c;
    QVERIFY(c.connect());
    const QString path = QStringLiteral("/home/u/late.txt");
    c.link.fake.sendRaw(queryFrame(path));
    QTRY_COMPARE_WITH_TIMEOUT(c.answers.size(), 1, 5000);
    const qint64 waited = c.answers.first().at - c.arrived.value(path);
    qInfo("answered Working after %lld ms", waited);
    QVERIFY2(waited >= 200 && waited <= 250, qPrintable(QString::number(waited)));
    QCOMPARE(c.answered(), QStringList{path + "=2"});
    QCOMPARE(log.count(QStringLiteral("TRACE shell - GOT [TO/Working](")), 1);
    QVERIFY(log.matching(QStringLiteral("GOT [TO/Working](")).first().endsWith(") " + path));

    // The late answer sends nothing; the file manager is asked to query again.
    const int refreshes = shell_notified_paths().count(path);
    c.shell.pathResponse(path, net::Updated);
    QCOMPARE(shell_notified_paths().count(path), refreshes + 1);
    // The marker gets a state not used so far and an answer at once. Had the late answer been
    // sent, it would stand before "/marker=3" on the same stream.
    c.answerAtOnce = int(net::Excluded);
    c.link.fake.sendRaw(queryFrame(QStringLiteral("/marker")));
    QTRY_COMPARE(c.answers.size(), 2);
    QCOMPARE(c.answered(), (QStringList{path + "=2", "/marker=3"}));
}

void TestConnection::duplicateQuery()
{
    Connection c;
    QVERIFY(c.connect());
    // Both frames go out in one write, so the second is read while the first is still open.
    c.link.fake.sendRaw(queryFrame(QStringLiteral("/d")) + queryFrame(QStringLiteral("/d")));
    QTRY_COMPARE(log.count(QStringLiteral("TRACE shellp - Ignoring duplicate request /d")), 1);
    QCOMPARE(c.requested, QStringList{QStringLiteral("/d")});
    c.shell.pathResponse(QStringLiteral("/d"), net::Updated);
    // Once answered, the same path is a new query.
    c.link.fake.sendRaw(queryFrame(QStringLiteral("/d")));
    QTRY_COMPARE(c.requested.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(c.answers.size(), 2, 5000);
    // The ignored duplicate gets no answer of its own. The "/d=2" belongs to the third query,
    // which ran into a fresh deadline.
    QCOMPARE(c.answered(), (QStringList{"/d=1", "/d=2"}));
}

void TestConnection::workingInArrivalOrder()
{
    Connection c;
    QVERIFY(c.connect());
    QByteArray queries;
    QStringList expected;
    // The paths count down from /q/5 to /q/1, so answers sorted by path would not pass for arrival
    // order.
    for (int i = 5; i > 0; --i) {
        queries += queryFrame(QStringLiteral("/q/%1").arg(i));
        expected << QStringLiteral("/q/%1=2").arg(i);
    }
    c.link.fake.sendRaw(queries);
    QTRY_COMPARE_WITH_TIMEOUT(c.answers.size(), 5, 5000);
    QCOMPARE(c.answered(), expected);
    QTRY_COMPARE(c.shell.openRequests(), 0);
}

// Queries arriving faster than the 25 ms tick must not push the deadline
// pass back: the first answers come while queries still arrive, not after
// the last one, and every query is answered "Working" in order.
void TestConnection::busyFolderStillAnswered()
{
    Connection c;
    QVERIFY(c.connect());
    const int count = 1000;
    int next = 0;
    int answeredBeforeLast = -1;
    // Declared after the counters its handler captures by reference, so the timer is gone before
    // they are, even when a check leaves the test early.
    QTimer sender;
    sender.setTimerType(Qt::PreciseTimer);
    // At 5 ms apart, 1000 queries take about 5 s: several arrive within each tick, and the stream
    // lasts far longer than one 200 ms deadline.
    sender.setInterval(5);
    connect(&sender, &QTimer::timeout, this, [&] {
        const QString path = QStringLiteral("/busy/%1").arg(next++);
        c.link.fake.sendRaw(queryFrame(path));
        // Notes how many answers are in when the last query leaves. If each arrival restarted the
        // wait, this would be 0.
        if (next == count) {
            answeredBeforeLast = c.answers.size();
            sender.stop();
        }
    });
    sender.start();
    QTRY_COMPARE_WITH_TIMEOUT(c.answers.size(), count, 60000);
    QVERIFY2(answeredBeforeLast > 0, qPrintable(QString::number(answeredBeforeLast)));
    for (int i = 0; i < count; ++i) {
        QCOMPARE(c.answers.at(i).path, QStringLiteral("/busy/%1").arg(i));
        QCOMPARE(c.answers.at(i).state, 2);
    }
    // The connection's own measure, taken as it answers: from the query's
    // arrival to its Working, without the stand-in's read of the answer.
    const QRegularExpression line(QStringLiteral("GOT \\[TO/Working\\]\\((\\d+)\\) /busy/"));
    const QStringList lines = log.matching(QStringLiteral("GOT [TO/Working]("));
    // Exactly one deadline line per query, so none was timed out twice or missed.
    QCOMPARE(lines.size(), count);
    qint64 longest = 0;
    for (const QString &text : lines) {
        const QRegularExpressionMatch match = line.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        // The captured number is the wait in milliseconds: "GOT [TO/Working](213) /busy/7" gives
        // 213.
        longest = qMax(longest, match.captured(1).toLongLong());
    }
    // How long that takes on a loaded machine is the benchmark's to show
    // (bench/shell/bench_busy_folder.cpp); here it is only reported.
    qInfo("longest wait %lld ms", longest);
}

void TestConnection::otherMessagesChangeNothing_data()
{
    QTest::addColumn<QByteArray>("payload");
    const auto payload = [](const semessage::Message &m) {
        return FakeShellExtension::serialized(m);
    };
    const auto message = &FakeShellExtension::message;
    QTest::newRow("ping") << payload(message(semessage::Message::PingType));
    QTest::newRow("pong") << payload(message(semessage::Message::PongType));
    semessage::Message answer = message(semessage::Message::PathQueryResponseType);
    // Names the very path the test keeps open, so a connection that took an incoming response for
    // an answer would close that query and fail the row.
    answer.mutable_pathqr()->set_queried_path("/open");
    answer.mutable_pathqr()->set_path_state(semessage::PathQueryResponse::Updated);
    QTest::newRow("a response") << payload(answer);
    semessage::Message roots = message(semessage::Message::RootListType);
    roots.mutable_roots()->set_language("en");
    roots.mutable_roots()->set_username("u");
    QTest::newRow("a root list") << payload(roots);
    semessage::Message error = message(semessage::Message::ErrorType);
    error.mutable_error()->set_error("oops");
    QTest::newRow("an error") << payload(error);
}

void TestConnection::otherMessagesChangeNothing()
{
    QFETCH(QByteArray, payload);
    Connection c;
    QVERIFY(c.connect());
    QSignalSpy commands(&c.shell, &shellext::shell::command);
    c.link.fake.sendRaw(queryFrame(QStringLiteral("/open")));
    QTRY_COMPARE(c.requested.size(), 1);
    // The message under test travels in front of the marker. Once the marker is requested, the
    // message has been read as well, and there is no need to wait for something that should not
    // happen.
    c.link.fake.sendRaw(FakeShellExtension::frame(payload) + queryFrame(QStringLiteral("/marker")));
    QTRY_COMPARE(c.requested.size(), 2);
    QCOMPARE(c.requested.last(), QStringLiteral("/marker"));
    // Both queries stay open until their deadlines answer them.
    QTRY_COMPARE_WITH_TIMEOUT(c.answers.size(), 2, 5000);
    QCOMPARE(c.answered(), (QStringList{"/open=2", "/marker=2"}));
    QCOMPARE(c.link.fake.frames().size(), 2);
    QCOMPARE(commands.count(), 0);
    QVERIFY(c.shell.isConnected());
}

void TestConnection::commandPathFirst()
{
    Connection c;
    QVERIFY(c.connect());
    QSignalSpy commands(&c.shell, &shellext::shell::command);
    c.link.fake.command(QStringLiteral("/home/u/Docs"), QStringLiteral("share"));
    QVERIFY(commands.wait(5000));
    // Both arguments are strings, so swapping them would still compile; this comparison is what
    // fixes the order.
    QCOMPARE(commands.first(), (QVariantList{"/home/u/Docs", "share"}));
    QCOMPARE(c.shell.openRequests(), 0);
}

void TestConnection::rootListSent()
{
    Connection c;
    QVERIFY(c.connect());
    net::RootList list;
    list.language = QStringLiteral("en");
    list.username = QStringLiteral("ann");
    list.roots = {{net::RootType::Mountpoint, QStringLiteral("/home/ann/Docs"), {}},
                  {net::RootType::Sync, QStringLiteral("/home/ann/Sync"), {}}};
    c.shell.rootList(list);
    // Checked without waiting, since the line is written during the rootList call; the frame
    // itself needs the event loop to arrive.
    QCOMPARE(log.count(QStringLiteral("TRACE shell - Sending 2 roots")), 1);
    QTRY_COMPARE(c.link.fake.frames().size(), 1);
    const semessage::Message &m = c.link.fake.frames().first().message;
    QCOMPARE(m.roots().username(), std::string("ann"));
    QCOMPARE(m.roots().roots_size(), 2);
}

void TestConnection::linkLoss()
{
    Connection c;
    QVERIFY(c.connect());
    QSignalSpy lost(&c.shell, &shellext::shell::disconected);
    // Left open on purpose, so that a request is still pending when the link goes.
    c.link.fake.sendRaw(queryFrame(QStringLiteral("/open")));
    QTRY_COMPARE(c.requested.size(), 1);
    c.link.fake.closeClient();
    QVERIFY(lost.wait(5000));
    QVERIFY(!c.shell.isConnected());
    QCOMPARE(log.count(QStringLiteral("TRACE shell - Disconnected")), 1);
    c.shell.pathResponse(QStringLiteral("/open"), net::Updated);
    // The two spaces after GOT belong to the logged text, and the match is literal.
    QCOMPARE(log.count(QStringLiteral("WARN shell - GOT  not connected")), 1);
    c.shell.rootList(net::RootList());
    QCOMPARE(log.count(QStringLiteral("WARN shell - SEND not connected")), 1);
    // The deadline pass finds no link and stops, without answering.
    c.shell.timeout();
    // Neither the answer without a link nor the deadline pass removed the request.
    QCOMPARE(c.shell.openRequests(), 1);
    QCOMPARE(lost.count(), 1);
}

void TestConnection::disconnectWithoutSignal()
{
    Connection c;
    QVERIFY(c.connect());
    QSignalSpy lost(&c.shell, &shellext::shell::disconected);
    // The call returns false although it ends a live link, and false again below when there is
    // none, so the outcome is read from isConnected().
    QVERIFY(!c.shell.disconnect());
    QVERIFY(!c.shell.isConnected());
    QTRY_VERIFY(!c.link.fake.hasClient());
    QVERIFY(!c.shell.disconnect());
    // The second call has nothing to end and must not log about it.
    QCOMPARE(log.count(QStringLiteral("dc when not c")), 0);
    QCOMPARE(lost.count(), 0);
}

// Supplies the event loop that sockets and timers need, without asking for a display.
QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
