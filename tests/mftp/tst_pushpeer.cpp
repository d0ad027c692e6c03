/*
 * Runs one full client session over TLS against a Python WebSocket server started as a child
 * process. The test writes a fresh certificate and key to disk, starts the peer with them and
 * learns the port from its first output line. It then starts the client and checks two views of
 * the same session: the signals the client emits, and the transcript the peer prints.
 */
#include "mftp/mnote/connection.h"
#include "pushfixture.h"
#include "support/testcertificate.h"
#include "support/testpaths.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace MNote;
using TestSupport::TestCertificate;

// The client against a push server that another WebSocket implementation
// (Debian's python3-websockets) serves: the handshake, the subscription, PING
// and PONG, an event and the client's normal close.
class TestPushPeer : public QObject
{
    Q_OBJECT

private slots:
    void againstAnotherImplementation();
};

namespace {

// True only if the file opened and took the whole content. The file is closed on return, before
// the peer is started to read it.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

void TestPushPeer::againstAnotherImplementation()
{
    // QSignalSpy stores signal arguments as variants, so both pointer types must be registered
    // before the spies are created.
    qRegisterMetaType<std::shared_ptr<MNote::MNotification>>(
        "std::shared_ptr<MNote::MNotification>");
    qRegisterMetaType<std::shared_ptr<MNote::subscription>>("std::shared_ptr<MNote::subscription>");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const TestCertificate authority = TestCertificate::authority(QStringLiteral("Peer Authority"));
    const TestCertificate leaf = TestCertificate::issued(authority,
                                                         QStringLiteral("127.0.0.1"),
                                                         {QStringLiteral("localhost")},
                                                         {QStringLiteral("127.0.0.1")});
    QVERIFY(writeFile(dir.filePath("cert.pem"), leaf.certificatePem()));
    QVERIFY(writeFile(dir.filePath("key.pem"), leaf.privateKeyPem()));
    QVERIFY(TLSConfig(authority.certificatePem()).isValid());
    TestSupport::startTokenManager();
    // The same token ends the peer's --path argument and the PATH line checked below; change all
    // three together.
    TestSupport::giveToken(QStringLiteral("token-1"));

    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's interpreter, which the python3-websockets package serves.
    peer.start(QStringLiteral("/usr/bin/python3"),
               {TestPaths::source("tests/mftp/pushpeer.py"),
                "--cert",
                dir.filePath("cert.pem"),
                "--key",
                dir.filePath("key.pem"),
                "--path",
                "/ws/testuser/token-1"});
    QVERIFY(peer.waitForStarted(10000));
    QStringList lines;
    // Takes complete lines only; a half-written line waits for the next call. Lines accumulate, so
    // later checks see the whole transcript.
    const auto readLines = [&] {
        while (peer.canReadLine())
            lines << QString::fromUtf8(peer.readLine()).trimmed();
    };
    // The macro evaluates its condition repeatedly, so each round reads again. The extra
    // parentheses keep the comma from splitting the macro's arguments.
    QTRY_VERIFY_WITH_TIMEOUT((readLines(), !lines.isEmpty()), 20000);
    QVERIFY2(lines.first().startsWith("PORT "), qPrintable(lines.first()));
    const QString address = QStringLiteral("wss://127.0.0.1:") + lines.first().mid(5);

    connection client(QStringLiteral("Desktop_Test 1.0"), address, true, PushFixture::periods());
    QSignalSpy subscribed(&client, &connection::subscribed);
    QSignalSpy events(&client, &connection::new_event);
    client.start_if_not_started();
    QVERIFY(subscribed.wait(20000));
    // The event may already have arrived during the wait above, so this checks the count instead
    // of waiting for another signal.
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, 10000);
    QCOMPARE(events.at(0).at(0).value<std::shared_ptr<MNotification>>()->subtype(),
             int(AccountUnlocked));

    // One PONG, then none: the client closes normally.
    QTRY_VERIFY_WITH_TIMEOUT((readLines(), lines.contains("CLOSE 1000")), 20000);
    QVERIFY(lines.contains("PATH /ws/testuser/token-1"));
    QVERIFY(lines.contains(R"(MESSAGE {"SUBSCRIBE":{"path":"ALL","UA":"Desktop_Test 1.0"}})"));
    QVERIFY(lines.contains(R"(MESSAGE {"PING":"Ok"})"));
    // The peer may have ended already: waitForFinished is false for a finished process.
    QVERIFY(peer.state() == QProcess::NotRunning || peer.waitForFinished(10000));
    QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(peer.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestPushPeer)
#include "tst_pushpeer.moc"
