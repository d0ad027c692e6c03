/*
 * Tests how several starts of a program find each other. The first SingleInstance with an id takes
 * a lock file and listens on a local socket beside it; a later one with the same id reports
 * isRunning() and can send it a message. Starts are played by objects in one process, the sending
 * ones on a worker thread because sending blocks while the receiver needs this thread's event
 * loop. Each test uses an id of its own, so none meets the lock of another.
 */
#include "foundation/envoverride.h"
#include "foundation/platform/singleinstance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>
#include <QtEndian>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Must give the same name as the program uses for its fallback folder, since one test creates that
// folder in advance. An effective user without an entry in the user database is named by number.
QByteArray userName()
{
    const passwd *entry = ::getpwuid(::geteuid());
    return entry ? QByteArray(entry->pw_name) : QByteArray::number(::geteuid());
}

// The mask removes the file type and keeps the permission bits with set-user-id, set-group-id and
// sticky. The structure starts zeroed, so a path that does not exist gives 0 and fails a
// comparison with 0700.
mode_t modeOf(const QString &path)
{
    struct stat info = {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void firstTakesTheLockLaterOnesSeeItRunning();
    void messageReachesTheRunningInstance_data();
    void messageReachesTheRunningInstance();
    void sendWithoutRunningInstanceFailsInTime();
    void staleLockAndSocketAreTakenOver();
    void lockIsFreedWithTheInstance();
    void oversizedMessageIsDropped();
    void idIsReducedToSafeCharacters();
    void runtimeFolderOthersCanReachIsNotUsed_data();
    void runtimeFolderOthersCanReachIsNotUsed();
};

void TestSingleInstance::firstTakesTheLockLaterOnesSeeItRunning()
{
    SingleInstance first(QStringLiteral("first-test"));
    QVERIFY(!first.isRunning());
    QVERIFY(QFile::exists(first.lockPath()));
    QVERIFY(QFile::exists(first.serverPath()));

    SingleInstance later(QStringLiteral("first-test"));
    QVERIFY(later.isRunning());
    // Another edition or user is not affected.
    SingleInstance other(QStringLiteral("other-edition"));
    QVERIFY(!other.isRunning());
}

void TestSingleInstance::messageReachesTheRunningInstance_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("show") << QStringLiteral("Show yourself!");
    // An empty message must still arrive as a message; the receiver may not take it for a
    // connection without content.
    QTest::newRow("empty") << QString();
    QTest::newRow("non-ascii") << QStringLiteral("Zeig dich! \u00e4\u00f6\u00fc \u65e5\u672c");
    QTest::newRow("large") << QString(20000, QLatin1Char('x'));
}

void TestSingleInstance::messageReachesTheRunningInstance()
{
    QFETCH(QString, message);
    SingleInstance first(QStringLiteral("message-test"));
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    // The later start blocks while it waits for the answer, so it runs on
    // another thread while this one serves the running instance.
    QFuture<bool> sent = QtConcurrent::run([message] {
        SingleInstance later(QStringLiteral("message-test"));
        return later.isRunning() && later.sendMessage(message, 5000);
    });
    // wait() runs the event loop, in which "first" accepts the connection and reads the message.
    QVERIFY(received.wait(10000));
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().first().toString(), message);
    // The signal can arrive before the sender has its answer, so the event loop has to keep
    // running until the worker is done. Calling result() at once would block this thread and with
    // it the answer.
    QTRY_VERIFY_WITH_TIMEOUT(sent.isFinished(), 10000);
    QVERIFY(sent.result());
}

void TestSingleInstance::sendWithoutRunningInstanceFailsInTime()
{
    // The running instance's lock is held but nobody listens.
    SingleInstance first(QStringLiteral("deaf-test"));
    QFile::remove(first.serverPath());
    SingleInstance later(QStringLiteral("deaf-test"));
    QVERIFY(later.isRunning());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!later.sendMessage(QStringLiteral("hello"), 300));
    // Far above the 300 ms asked for, so that a slow machine does not fail the test, yet low
    // enough to notice a wait that ignores the limit.
    QVERIFY(clock.elapsed() < 5000);
    // The running instance does not send to itself.
    QVERIFY(!first.sendMessage(QStringLiteral("hello"), 300));
}

void TestSingleInstance::staleLockAndSocketAreTakenOver()
{
    // A lock left by a process that has ended, and its socket file.
    QProcess gone;
    gone.start(QStringLiteral("true"), QStringList());
    QVERIFY(gone.waitForFinished(10000));
    const qint64 deadPid = gone.processId() ? gone.processId() : 999999;

    const QString id = QStringLiteral("stale-test");
    // Both paths are put together by hand because the files must exist before the first
    // SingleInstance does. They have to match lockPath() and serverPath() for this id, or the test
    // would prove nothing.
    const QString lock = SingleInstance::runtimeDir(id) + QLatin1Char('/') + id + ".lock";
    const QString socket = SingleInstance::runtimeDir(id) + QLatin1Char('/') + id + ".socket";
    {
        QFile file(lock);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Three lines in the layout of QLockFile: process id, program name, host name. The host
        // has to be this machine, because only here can the id be checked against running
        // processes.
        file.write(QByteArray::number(deadPid) + "\nmivra\n" + QSysInfo::machineHostName().toUtf8()
                   + "\n");
        // An ordinary file is enough to occupy the socket's path. The connection at the end shows
        // that it was replaced by a listening socket.
        QFile leftover(socket);
        QVERIFY(leftover.open(QIODevice::WriteOnly));
    }
    SingleInstance taker(id);
    QVERIFY(!taker.isRunning());

    QLocalSocket client;
    client.connectToServer(taker.serverPath());
    QVERIFY(client.waitForConnected(5000));
}

void TestSingleInstance::lockIsFreedWithTheInstance()
{
    {
        // The inner block ends the first instance before the next is made; its destructor alone
        // has to give the lock back.
        SingleInstance first(QStringLiteral("freed-test"));
        QVERIFY(!first.isRunning());
    }
    SingleInstance next(QStringLiteral("freed-test"));
    QVERIFY(!next.isRunning());
}

void TestSingleInstance::oversizedMessageIsDropped()
{
    SingleInstance first(QStringLiteral("oversized-test"));
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    QLocalSocket client;
    client.connectToServer(first.serverPath());
    QVERIFY(client.waitForConnected(5000));
    char header[4];
    // A message starts with its length as four bytes, highest byte first. The length announced is
    // one byte over the limit while only 1000 bytes follow, so the receiver must refuse on the
    // header alone and not wait for the rest.
    qToBigEndian<quint32>(SingleInstance::kMaxMessageBytes + 1, header);
    client.write(header, 4);
    client.write(QByteArray(1000, 'x'));
    client.flush();
    // Dropping shows as a closed connection on the client's side.
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 10000);
    QCOMPARE(received.size(), 0);

    // The instance still serves well-formed messages afterwards.
    QFuture<bool> sent = QtConcurrent::run([] {
        SingleInstance later(QStringLiteral("oversized-test"));
        return later.sendMessage(QStringLiteral("after"), 5000);
    });
    QVERIFY(received.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(sent.isFinished(), 10000);
    QVERIFY(sent.result());
}

void TestSingleInstance::idIsReducedToSafeCharacters()
{
    SingleInstance instance(QStringLiteral("../evil/name"));
    QCOMPARE(QFileInfo(instance.lockPath()).absolutePath(),
             SingleInstance::runtimeDir(QStringLiteral("../evil/name")));
    // The slashes go and the dots stay, so "../evil/name" becomes "..evilname". Without a
    // separator the dots are part of an ordinary file name and do not lead out of the folder.
    QCOMPARE(QFileInfo(instance.lockPath()).fileName(), QStringLiteral("..evilname.lock"));
}

void TestSingleInstance::runtimeFolderOthersCanReachIsNotUsed_data()
{
    // How the runtime folder is set, and what is found at the shared
    // fallback "$TMPDIR/runtime-<user>" before the start.
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<QString>("squatted");
    QTest::newRow("unset, fallback taken by a file") << QString() << QStringLiteral("file");
    QTest::newRow("unset, fallback a folder of another owner")
        << QString() << QStringLiteral("foreign folder");
    QTest::newRow("unset, fallback a folder others may enter")
        << QString() << QStringLiteral("open folder");
    QTest::newRow("set to a folder others may enter")
        << QStringLiteral("open") << QStringLiteral("file");
    QTest::newRow("set to a folder of another owner")
        << QStringLiteral("foreign") << QStringLiteral("file");
}

// Another user who creates the shared fallback first must not stop the
// program from starting (it would take itself for a later start and quit),
// nor get to see its lock and socket: the start uses a private folder in
// the user's cache, and a later start finds and reaches it there.
void TestSingleInstance::runtimeFolderOthersCanReachIsNotUsed()
{
    QFETCH(QString, runtime);
    QFETCH(QString, squatted);
    const bool root = ::geteuid() == 0;
    // Giving a folder to another user with chown() needs root, so these rows are skipped for
    // everyone else.
    if (!root
        && (squatted == QLatin1String("foreign folder") || runtime == QLatin1String("foreign")))
        QSKIP("only root can make a folder of another owner here");

    // Short paths: a local socket's path has room for 107 bytes only.
    QTemporaryDir scratch(QStringLiteral("/tmp/mivra-si-XXXXXX"));
    QVERIFY(scratch.isValid());
    const QString temp = scratch.filePath(QStringLiteral("tmp"));
    const QString cache = scratch.filePath(QStringLiteral("cache"));
    QVERIFY(QDir().mkpath(temp));
    QVERIFY(QDir().mkpath(cache));
    const QString shared = temp + QStringLiteral("/runtime-") + QString::fromLocal8Bit(userName());
    if (squatted == QLatin1String("file")) {
        QFile file(shared);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(shared));
        // Set explicitly because mkpath() is subject to the umask, which would normally take the
        // write permission from others.
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0777) == 0);
        if (squatted == QLatin1String("foreign folder"))
            QVERIFY(::chown(QFile::encodeName(shared).constData(), 65534, 65534) == 0);
    }
    // An empty "runtime" column means that the variable is not set at all, which is a different
    // case from an empty value.
    QString runtimeValue = EnvFixture::unset();
    if (!runtime.isEmpty()) {
        const QString dir = scratch.filePath(runtime);
        QVERIFY(QDir().mkpath(dir));
        // Each row has one reason for refusal. "open" belongs to the right user but lets others in
        // with 0755; "foreign" has the strict 0700, so that only its owner is wrong.
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), runtime == "open" ? 0755 : 0700) == 0);
        if (runtime == QLatin1String("foreign"))
            QVERIFY(::chown(QFile::encodeName(dir).constData(), 65534, 65534) == 0);
        runtimeValue = dir;
    }
    // These three must be in place before "first" is made and last until the later start has
    // looked for it, since both have to arrive at the same folder.
    const EnvFixture::EnvOverride runtimeVariable("XDG_RUNTIME_DIR", runtimeValue);
    const EnvFixture::EnvOverride tempVariable("TMPDIR", temp);
    const EnvFixture::EnvOverride cacheVariable("XDG_CACHE_HOME", cache);

    const QString id = QStringLiteral("fallback-test");
    SingleInstance first(id);
    QVERIFY(!first.isRunning());
    const QString own = cache + QStringLiteral("/fallback-test-runtime");
    QCOMPARE(QFileInfo(first.lockPath()).absolutePath(), own);
    // Entry for the owner alone is what keeps lock and socket out of other users' sight.
    QCOMPARE(modeOf(own), mode_t(0700));
    QVERIFY(QFileInfo::exists(first.lockPath()));
    QVERIFY(QFileInfo::exists(first.serverPath()));

    QSignalSpy received(&first, &SingleInstance::messageReceived);
    // The later start works out the folder by itself from the same environment and is given
    // nothing but the id, so reaching "first" proves that both chose the same place.
    QFuture<bool> sent = QtConcurrent::run([id] {
        SingleInstance later(id);
        return later.isRunning() && later.sendMessage(QStringLiteral("Show yourself!"), 5000);
    });
    QVERIFY(received.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(sent.isFinished(), 10000);
    QVERIFY(sent.result());
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
