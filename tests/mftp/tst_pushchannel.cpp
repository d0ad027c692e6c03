/*
 * Runs a push client against a local test server and checks the traffic the server recorded, the
 * signals the client raised and the lines it logged. The server is started once for the class;
 * init puts it back into its normal state before each test, and cleanup searches the log for
 * tokens. A test makes its client through channel or subscribedChannel, changes how the server
 * answers, then waits on a signal spy. The client is used on the test's own thread, so its timers
 * and sockets get their turn while a wait runs the event loop.
 */
#include "mftp/mnote/connection.h"
#include "pushfixture.h"
#include "support/logcapture.h"
#include "support/testtoken.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace MNote;
using TestSupport::LogCapture;

namespace {

// Holds no character that JSON has to escape, so the expected SUBSCRIBE texts below can contain it
// as it stands.
const QString kUa = QStringLiteral("Desktop_Test 1.0.0.1 Linux x86_64");

} // namespace

class TestPushChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void subscribesAndPings();
    void userAgentIsEscaped();
    void deliversValidEventsOnly();
    void subscriptionAnswers();
    void refusedSubscriptions_data();
    void refusedSubscriptions();
    void unauthorizedRetriesWithNewToken();
    void disabledClientStaysDisabled();
    void pongTimeoutReconnects();
    void lossesAreReportedFromTheThird();
    void refusedConnectionIsReportedAtOnce();
    void waitsForSetup();
    void watchdogRecoversCredentialRequest();
    void oversizedMessageClosesTheSocket();

private:
    // A connection to the push server, started; waits for its subscription.
    std::unique_ptr<connection> subscribedChannel(const QString &ua = kUa);
    // Only builds the client; the caller attaches its spies first and then starts it. The server
    // address is read here, so the server must be running by now, and a test that restarts the
    // server must reuse the same port.
    std::unique_ptr<connection> channel(bool setupCompleted = true, const QString &ua = kUa)
    {
        return std::make_unique<connection>(ua,
                                            m_push.server.address(),
                                            setupCompleted,
                                            PushFixture::periods());
    }

    // Shared by the tests of this class. Whatever a test changes here stays changed until the next
    // init.
    PushFixture m_push;
    // Made anew for each test, because the tests compare exact numbers of log lines.
    std::unique_ptr<LogCapture> m_log;
};

// A failure here makes Qt Test skip the test functions, so none of them runs without a server.
void TestPushChannel::initTestCase()
{
    // QSignalSpy stores signal arguments as QVariant and needs these types registered, under the
    // names the signals use, before the first spy is made.
    qRegisterMetaType<std::shared_ptr<MNote::MNotification>>(
        "std::shared_ptr<MNote::MNotification>");
    qRegisterMetaType<std::shared_ptr<MNote::subscription>>("std::shared_ptr<MNote::subscription>");
    QVERIFY(m_push.start());
}

void TestPushChannel::init()
{
    m_log = std::make_unique<LogCapture>();
    // A test that stops the server and then fails returns before its own restart, so the server
    // may still be down here.
    if (!m_push.server.isRunning())
        QVERIFY(m_push.server.start());
    m_push.server.clearRecord();
    m_push.server.setRefusal(QString());
    m_push.server.setRawAnswer(QString());
    m_push.server.setPongs(true);
    m_push.server.setSubscription(QStringLiteral("ALL"), QUuid::createUuid());
    // The server's credentials and the token handed to the client must agree, or the server would
    // refuse the ordinary subscription the tests start from.
    m_push.server.setCredentials(QStringLiteral("testuser"), QStringLiteral("token-1"));
    TestSupport::giveToken(QStringLiteral("token-1"));
}

// Qt Test also runs this after a failed test, so the log is searched in that case too.
void TestPushChannel::cleanup()
{
    // The token and the address that holds it never reach the log.
    for (const QString &line : m_log->lines()) {
        // The tokens used in this class all begin with "token-", and percent-encoding leaves that
        // part as it is, so one search finds them in either form.
        QVERIFY2(!line.contains(QLatin1String("token-")), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("/ws/")), qPrintable(line));
    }
    m_log.reset();
    // The client was a local of the test and is gone by now; this clears what the server still
    // holds before the next test counts its connections.
    m_push.server.dropClients();
}

// Returns null if no subscription arrives within ten seconds. QVERIFY can't be used here, since it
// returns without a value, so callers check the pointer themselves.
std::unique_ptr<connection> TestPushChannel::subscribedChannel(const QString &ua)
{
    auto result = channel(true, ua);
    // The spy exists before the start, so the signal can't slip by between the two calls.
    QSignalSpy subscribed(result.get(), &connection::subscribed);
    result->start_if_not_started();
    if (!subscribed.wait(10000))
        return nullptr;
    return result;
}

void TestPushChannel::subscribesAndPings()
{
    auto client = subscribedChannel();
    QVERIFY(client);
    QVERIFY(client->isConnected());
    QCOMPARE(m_push.server.paths(), QStringList{"/ws/testuser/token-1"});
    QCOMPARE(m_push.server.messages().value(0),
             QStringLiteral(
                 R"({"SUBSCRIBE":{"path":"ALL","UA":"Desktop_Test 1.0.0.1 Linux x86_64"}})"));

    // PINGs leave at the set spacing, not at every tick.
    QElapsedTimer timer;
    timer.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_push.server.count(R"({"PING":"Ok"})") >= 3, 10000);
    // Three PINGs enclose two gaps. Even if the first one leaves at once, the third can't come
    // before two spacings have passed.
    QVERIFY(timer.elapsed() >= 2 * PushFixture::periods().pingSpacing);
    // The wait above ends soon after the third PING, so ten or more would mean that they leave in
    // bursts.
    QVERIFY(m_push.server.count(R"({"PING":"Ok"})") < 10);
    QCOMPARE(m_log->count("INFO MNOTC - subscribed"), 1);
    // Still the first connection: the PONGs were accepted and nothing was reconnected meanwhile.
    QCOMPARE(m_push.server.connectionCount(), 1);
}

void TestPushChannel::userAgentIsEscaped()
{
    QCOMPARE(connection::subscribeMessage(kUa),
             QByteArray(
                 R"({"SUBSCRIBE":{"path":"ALL","UA":"Desktop_Test 1.0.0.1 Linux x86_64"}})"));
    // A quote, a backslash, a line break and a control character. Put in unescaped, the quote
    // would end the UA string early and the others would make the JSON invalid.
    const QString ua = QStringLiteral("Odd \"agent\" \\ 1.0\n\x01");
    auto client = subscribedChannel(ua);
    QVERIFY(client);
    QJsonParseError error;
    const QJsonDocument sent =
        QJsonDocument::fromJson(m_push.server.messages().value(0).toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(sent.object().value("SUBSCRIBE").toObject().value("UA").toString(), ua);
}

void TestPushChannel::deliversValidEventsOnly()
{
    auto client = subscribedChannel();
    QVERIFY(client);
    QSignalSpy events(client.get(), &connection::new_event);
    const QUuid good = QUuid::createUuid();
    // The invalid event goes first. One socket keeps the order, so once the second event has
    // arrived the first has been dealt with, and a count of one proves that it was dropped.
    m_push.server.sendToSubscribers(PushFixture::eventText("JOB", "DELETE", QUuid::createUuid()));
    m_push.server.sendToSubscribers(PushFixture::eventText("PATH", "NEW_UPLOAD", good));
    QVERIFY(events.wait(5000));
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.at(0).at(0).value<std::shared_ptr<MNotification>>()->uuid(), good);
    QCOMPARE(m_log->count("Invalid event : "), 1);
    // The uuid of the last event is the one announced again.
    QSignalSpy subscribed(client.get(), &connection::subscribed);
    client->send_subscription();
    // No wait in between: send_subscription raises the signal before it returns. The uuid it
    // carries is no longer the one from the server's answer but that of the last valid event.
    QCOMPARE(subscribed.size(), 1);
    QCOMPARE(subscribed.at(0).at(0).value<std::shared_ptr<subscription>>()->last_uuid(), good);
}

// Takes one client through three subscriptions: the first answer, a reconnect with the same
// LAST_UUID and a reconnect with a different one. The spies keep counting over all three, so the
// sizes below are totals.
void TestPushChannel::subscriptionAnswers()
{
    const QUuid first = QUuid::createUuid();
    m_push.server.setSubscription(QStringLiteral("ALL"), first);
    auto client = channel();
    QSignalSpy subscribed(client.get(), &connection::subscribed);
    QSignalSpy missed(client.get(), &connection::missed_events);
    // send_subscription before any accepted subscription does nothing.
    client->send_subscription();
    QCOMPARE(subscribed.size(), 0);
    client->start_if_not_started();
    QVERIFY(subscribed.wait(10000));
    QCOMPARE(missed.size(), 0);
    QCOMPARE(m_log->count("Reconnected @"), 0);

    // The same LAST_UUID again: only logged.
    m_push.server.dropClients();
    QVERIFY(subscribed.wait(10000));
    QCOMPARE(m_log->count(QStringLiteral("Reconnected @ %1").arg(first.toString())), 1);
    QCOMPARE(missed.size(), 0);

    // Another one: missed_events (seen, server's) before subscribed.
    const QUuid second = QUuid::createUuid();
    m_push.server.setSubscription(QStringLiteral("ALL"), second);
    // The handlers are connected after the first two subscriptions, so the list holds just what
    // the third one raises.
    QList<QString> order;
    connect(client.get(), &connection::missed_events, this, [&] { order << "missed"; });
    connect(client.get(), &connection::subscribed, this, [&] { order << "subscribed"; });
    m_push.server.dropClients();
    QVERIFY(subscribed.wait(10000));
    QCOMPARE(order, (QList<QString>{"missed", "subscribed"}));
    QCOMPARE(missed.size(), 1);
    QCOMPARE(missed.at(0).at(0).value<QUuid>(), first);
    QCOMPARE(missed.at(0).at(1).value<QUuid>(), second);
}

// Each row spoils one thing and leaves the rest in order, so the refusal can be put down to that
// one thing. The first row shows that PATH is compared with regard to case.
void TestPushChannel::refusedSubscriptions_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("withUuid");
    QTest::addColumn<bool>("pongFirst");
    QTest::newRow("PATH in other case") << "all" << true << false;
    QTest::newRow("no LAST_UUID") << "ALL" << false << false;
    QTest::newRow("PONG before the subscription") << "ALL" << true << true;
}

void TestPushChannel::refusedSubscriptions()
{
    QFETCH(QString, path);
    QFETCH(bool, withUuid);
    QFETCH(bool, pongFirst);
    // A null QUuid makes the row without LAST_UUID.
    m_push.server.setSubscription(path, withUuid ? QUuid::createUuid() : QUuid());
    if (pongFirst)
        m_push.server.setRawAnswer(QStringLiteral("{\"PONG\":\"OK\"}"));
    auto client = channel();
    QSignalSpy subscribed(client.get(), &connection::subscribed);
    QSignalSpy closed(&m_push.server, &TestSupport::PushServer::clientClosed);
    client->start_if_not_started();
    QVERIFY(closed.wait(10000));
    // The client leaves with an orderly WebSocket close, code 1000, instead of just losing the
    // connection.
    QCOMPARE(closed.at(0).at(0).toInt(), 1000);
    QCOMPARE(subscribed.size(), 0);
    QCOMPARE(m_log->count("WARN MNOTC - Invalid subscription"), 1);
}

void TestPushChannel::unauthorizedRetriesWithNewToken()
{
    m_push.server.setRefusal(QStringLiteral("401 - Unauthorized"));
    auto client = channel();
    QSignalSpy subscribed(client.get(), &connection::subscribed);
    QSignalSpy closed(&m_push.server, &TestSupport::PushServer::clientClosed);
    client->start_if_not_started();
    QVERIFY(closed.wait(10000));
    QCOMPARE(closed.at(0).at(0).toInt(), 1000);
    QCOMPARE(m_log->count("WARN MNOTC - Invalid credentials"), 1);

    // The next retry asks for the token again and uses the new one.
    m_push.server.setRefusal(QString());
    // The slash, plus and space would change the meaning of the address if sent raw. The path must
    // carry them as %2F, %2B and %20, which gives token-2%2F%2B%20x.
    m_push.server.setCredentials(QStringLiteral("testuser"), QStringLiteral("token-2/+ x"));
    TestSupport::giveToken(QStringLiteral("token-2/+ x"));
    QVERIFY(subscribed.wait(10000));
    QCOMPARE(m_push.server.paths().last(), QStringLiteral("/ws/testuser/token-2%2F%2B%20x"));
}

void TestPushChannel::disabledClientStaysDisabled()
{
    m_push.server.setRefusal(QStringLiteral("483 - Disabled client. Please Upgrade"));
    auto client = channel();
    QSignalSpy disabled(client.get(), &connection::client_disabled);
    QSignalSpy closed(&m_push.server, &TestSupport::PushServer::clientClosed);
    client->start_if_not_started();
    QVERIFY(closed.wait(10000));
    QCOMPARE(disabled.size(), 1);
    QCOMPARE(closed.at(0).at(0).toInt(), 1000);
    // Several retry periods pass without a new connection.
    QTest::qWait(4 * PushFixture::periods().retry);
    QCOMPARE(m_push.server.connectionCount(), 1);
    client->start_if_not_started();
    client->connectToHost(Credentials{QStringLiteral("testuser"), QStringLiteral("token-1")});
    // One signal came from the refusal. The two calls above add one more between them, and neither
    // opens a connection.
    QCOMPARE(disabled.size(), 2);
    QTest::qWait(PushFixture::periods().retry);
    QCOMPARE(m_push.server.connectionCount(), 1);
}

void TestPushChannel::pongTimeoutReconnects()
{
    auto client = subscribedChannel();
    QVERIFY(client);
    // Made after the first subscription, so it sees only the one that follows the reconnect.
    QSignalSpy subscribed(client.get(), &connection::subscribed);
    QSignalSpy closed(&m_push.server, &TestSupport::PushServer::clientClosed);
    m_push.server.setPongs(false);
    // Events go on arriving; they are no PONGs.
    for (int i = 0; i < 3; ++i)
        m_push.server.sendToSubscribers(
            PushFixture::eventText("META", "ACCOUNT_UNLOCKED", QUuid::createUuid()));
    QVERIFY(closed.wait(10000));
    QCOMPARE(closed.at(0).at(0).toInt(), 1000);
    QCOMPARE(m_log->count("INFO MNOTC - ping timeout"), 1);
    // PONGs must be back before the client reconnects, or the new connection would time out as
    // well.
    m_push.server.setPongs(true);
    QVERIFY(subscribed.wait(10000));
    QCOMPARE(m_push.server.connectionCount(), 2);
}

void TestPushChannel::lossesAreReportedFromTheThird()
{
    auto client = subscribedChannel();
    QVERIFY(client);
    QSignalSpy lost(client.get(), &connection::disconnected_from_host);
    QSignalSpy back(client.get(), &connection::reconnected_to_host);
    QSignalSpy subscribed(client.get(), &connection::subscribed);
    const quint16 port = m_push.server.port();

    // A listener on the same port that hangs up at once: losses that are
    // not refusals.
    m_push.server.stop();
    QTcpServer hangUp;
    // Listening again before the event loop runs keeps the client from meeting a closed port. That
    // would be a refused connection, which is reported at once and not counted up to three.
    QVERIFY(hangUp.listen(QHostAddress::LocalHost, port));
    connect(&hangUp, &QTcpServer::newConnection, this, [&] {
        // One newConnection signal may stand for several waiting sockets, so the queue is emptied
        // each time.
        while (QTcpSocket *socket = hangUp.nextPendingConnection()) {
            socket->abort();
            socket->deleteLater();
        }
    });
    QVERIFY(lost.wait(10000));
    QCOMPARE(lost.size(), 1);
    // The first two losses are only logged, one line each; the third raises
    // disconnected_from_host.
    QVERIFY(m_log->count("socket disconnnected [1/3]") + m_log->count("socket disconnnected [2/3]")
            == 2);
    QCOMPARE(back.size(), 0);
    // Frees the port, which the server needs on the next start.
    hangUp.close();

    QVERIFY(m_push.server.start(port));
    QVERIFY(subscribed.wait(10000));
    // The return is announced once, to match the one loss that was announced.
    QCOMPARE(back.size(), 1);
    QCOMPARE(lost.size(), 1);
}

void TestPushChannel::refusedConnectionIsReportedAtOnce()
{
    auto client = subscribedChannel();
    QVERIFY(client);
    QSignalSpy lost(client.get(), &connection::disconnected_from_host);
    const quint16 port = m_push.server.port();
    m_push.server.stop();
    // The drop is quiet; the refused retry right after it is not.
    QVERIFY(lost.wait(10000));
    QCOMPARE(m_log->count("INFO MNOTC - disconnected: connection refused"), 1);
    QCOMPARE(m_log->count("socket disconnnected [1/3]"), 1);
    QVERIFY(m_push.server.start(port));
    // Made after the server is back but before the event loop runs again, so the reconnect can't
    // have happened yet.
    QSignalSpy back(client.get(), &connection::reconnected_to_host);
    QVERIFY(back.wait(10000));
}

void TestPushChannel::waitsForSetup()
{
    auto client = channel(false);
    QSignalSpy subscribed(client.get(), &connection::subscribed);
    client->start_if_not_started();
    QTest::qWait(3 * PushFixture::periods().setupRetry);
    // Three periods were waited for but two lines are enough, which leaves room for a late timer.
    QVERIFY(m_log->count("Setup not finished. deferring mnote connect") >= 2);
    QCOMPARE(m_push.server.connectionCount(), 0);
    // Enough by itself: the test doesn't have to start the client a second time.
    client->setup_ok();
    QVERIFY(subscribed.wait(10000));
}

void TestPushChannel::watchdogRecoversCredentialRequest()
{
    TestSupport::giveExpiredToken(QStringLiteral("token-old"));
    auto client = channel();
    QSignalSpy subscribed(client.get(), &connection::subscribed);
    client->start_if_not_started();
    // The request never answers; the watchdog gives it up and asks again.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count("credential request timed out") >= 1, 10000);
    // The first line comes from the test's own call, the second from the new attempt after the
    // time-out.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count("TRACE MNOTC - start_if_not_started") >= 2, 10000);
    QCOMPARE(m_push.server.connectionCount(), 0);
    TestSupport::giveToken(QStringLiteral("token-1"));
    QVERIFY(subscribed.wait(10000));
    // The answers to the requests given up on open nothing.
    QTest::qWait(PushFixture::periods().retry);
    // A late answer that was still acted on would show up here as a second connection.
    QCOMPARE(m_push.server.connectionCount(), 1);
}

void TestPushChannel::oversizedMessageClosesTheSocket()
{
    auto client = subscribedChannel();
    QVERIFY(client);
    QSignalSpy events(client.get(), &connection::new_event);
    QSignalSpy subscribed(client.get(), &connection::subscribed);
    // Ten characters over the limit. Each x is one byte in UTF-8, so the text is too long whether
    // characters or bytes are counted.
    const QString huge = QString(int(connection::maxMessageSize) + 10, QLatin1Char('x'));
    m_push.server.sendToSubscribers(huge);
    // Refused by the socket; the channel connects anew.
    QVERIFY(subscribed.wait(10000));
    QCOMPARE(events.size(), 0);
    QCOMPARE(m_push.server.connectionCount(), 2);
}

// The client needs an event loop but no windows, so this main makes a QCoreApplication. The moc
// file below is included because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestPushChannel)
#include "tst_pushchannel.moc"
