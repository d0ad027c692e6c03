// The connection facade: one remote root, one method per operation, each
// task started through the launcher and owned by the caller.
#include "connectionfixture.h"
#include "mftp/tasks/cphashtask.h"
#include "mftp/tasks/foldertasks.h"

#include <QSignalSpy>
#include <QTest>

using namespace TestSupport;

// Starts operations on a Connection, waits for the returned task to end, and compares its error
// with what the test service recorded. The fixture starts once and is reset before each case, so
// request counts can be compared with fixed numbers. The path the service sees is made of the
// account name, the two names of the remote root and the local path without its local root, so it
// shows which root a task was given.
class ConnectionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void emptyDeviceIsWarnedOnceAndStillWorks();
    void updateRootLeavesARunningTaskAlone();
    void failingStartEndsOnceAfterTheCall();
    void abortWhileTheAccountIsAskedFor();

private:
    ConnectionFixture m;
};

void ConnectionTest::initTestCase()
{
    QVERIFY(m.start());
}

void ConnectionTest::init()
{
    m.reset();
}

void ConnectionTest::emptyDeviceIsWarnedOnceAndStillWorks()
{
    // The expected warning has to be registered before the constructor runs. One call takes up one
    // message, and the case fails if that message does not come.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(
                             QStringLiteral("^Created empty connection \"\" \"M\" \"/r\"$")));
    Mftp::Connection empty(&m.manager,
                           ServerPath(QString(), QStringLiteral("M"), QStringLiteral("/r")),
                           true);
    QVERIFY(empty.isSync());
    const auto ended = waitFor(empty.createFolder(QStringLiteral("/r/x")));
    QCOMPARE(ended.finishedSignals, 1);
    QCOMPARE(m.service().requestCount(), 1);
    // The empty device leaves an empty segment between testuser and M; /r/x without the local root
    // /r gives the final /x.
    QCOMPARE(m.service().lastRequest().path, QByteArray("/mfs/testuser//M/x"));
}

void ConnectionTest::updateRootLeavesARunningTaskAlone()
{
    Mftp::CreateFolderTask *first = m.connection->createFolder(m.local(QStringLiteral("/x")));
    // The root changes between the task's creation and the wait for its end, so the task has to
    // keep the root it was created with.
    m.connection->updateRoot(
        ServerPath(QStringLiteral("PC2"), QStringLiteral("N"), m.localRoot.path()));
    const auto firstEnded = waitFor(first);
    QCOMPARE(firstEnded->requestError().type(), int(Error::NoError));
    QCOMPARE(m.service().lastRequest().path, QByteArray("/mfs/testuser/PC/M/x"));
    QCOMPARE(firstEnded->serverPath().device, QStringLiteral("PC"));

    const auto second = waitFor(m.connection->createFolder(m.local(QStringLiteral("/x"))));
    QCOMPARE(second->requestError().type(), int(Error::NoError));
    QCOMPARE(m.service().lastRequest().path, QByteArray("/mfs/testuser/PC2/N/x"));
}

void ConnectionTest::failingStartEndsOnceAfterTheCall()
{
    Mftp::CphashTask *task = m.connection->cphash(
        [this] {
            Mftp::FileMetaData file;
            file.localPath = m.local(QStringLiteral("/not-there.txt"));
            file.md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
            return file;
        }(),
        nullptr);
    // Connected after cphash() has returned: a finished() sent inside that call would be missed,
    // and the count of 1 below would fail.
    QSignalSpy spy(task, &Mftp::NetworkRequest::finished);
    QCOMPARE(spy.count(), 0); // not while the call runs
    const auto ended = waitFor(task);
    QCOMPARE(ended.finishedSignals + spy.count(), 2); // one signal, seen by both spies
    QCOMPARE(spy.count(), 1);
    QCOMPARE(ended->requestError().type(), int(Error::DoesNotExist));
    QCOMPARE(m.service().requestCount(), 0);
}

void ConnectionTest::abortWhileTheAccountIsAskedFor()
{
    TestSupport::giveExpiredToken(QStringLiteral("stale")); // the name waits for a fresh token
    Mftp::CreateFolderTask *task = m.connection->createFolder(m.local(QStringLiteral("/x")));
    QTest::qWait(20);
    task->abort();
    const auto ended = waitFor(task);
    QCOMPARE(ended.finishedSignals, 1);
    QCOMPARE(ended->requestError().type(), int(Error::Cancelled));

    // A token that arrives after the abort must not revive the task; the wait gives a late request
    // time to show up.
    TestSupport::giveToken(QStringLiteral("token-1"));
    QTest::qWait(50);
    QCOMPARE(m.service().requestCount(), 0);
}

QTEST_GUILESS_MAIN(ConnectionTest)
#include "tst_connection.moc"
