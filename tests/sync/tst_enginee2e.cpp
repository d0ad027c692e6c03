// The sync engine in the program, end to end: two copies of the program,
// each with its own home and set up by the unattended set-up against the
// one test service, killed (SIGKILL) at random points of the engine's
// start, of a running confirmation and of the stop, and started again. The
// sync database and the state file stay whole, every start gets the
// engine running again with a full confirmation, and a normal stop ends
// every thread before the program exits. While the program runs, a delete
// on the service never takes the user's changes that are not on it yet.

#include "support/identityprovider.h"
#include "support/syncpair.h"
#include "sync/core/syncsetup.h"
#include "synchomes.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <csignal>

using namespace TestSupport;
using SyncHomes::remoteRoot;
using SyncHomes::syncFolder;

namespace {

constexpr int kWaitMs = 60000;
const QByteArray kDestroyedRunning("QThread: Destroyed while thread is still running");

// The home's sync folder, as the set-up stored it.

// The state file reads as a complete record, and its database passes
// SQLite's integrity check.

// The service's form of the home's sync folder, as the set-up stored it.

bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// The streamed listings of the sync area the service answered: one per full
// confirmation.
int listings(TestService &service)
{
    int count = 0;
    for (const RecordedRequest &request : service.requests()) {
        if (request.query().queryItemValue(QStringLiteral("mode")) == QLatin1String("liststream")
            || request.body.contains("mode=liststream"))
            ++count;
    }
    return count;
}

} // namespace

class TestEngineE2e : public QObject
{
    Q_OBJECT

private slots:
    void killedAtRandomPoints();
    void remoteDeleteKeepsLocalChanges();
};

void TestEngineE2e::killedAtRandomPoints()
{
    SyncPair pair;
    QVERIFY(pair.start());
    IdentityProvider provider(pair.service());
    for (int i = 0; i < 2; ++i) {
        QVERIFY(ProgramTest::runAutosetup(pair.home(i), provider));
        QVERIFY(!syncFolder(pair.home(i)).isEmpty());
    }
    QRandomGenerator random(20261213);
    const QStringList points{QStringLiteral("start"),
                             QStringLiteral("confirm"),
                             QStringLiteral("stop")};
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 2; ++i) {
            ProgramTest::Home &home = pair.home(i);
            const QString point = points.at((round + i) % points.size());
            const int listed = listings(pair.service());
            // Counted before each run: a kill at "start" may come before the
            // engine says it started, so earlier runs say nothing of it.
            const int starting = home.log().count("starting sync");
            const int started = home.log().count("sync started");
            ProgramTest::Run &run = pair.run(i);
            QTRY_COMPARE_WITH_TIMEOUT(home.log().count("starting sync"), starting + 1, kWaitMs);
            if (point != QLatin1String("start")) {
                QTRY_COMPARE_WITH_TIMEOUT(home.log().count("sync started"), started + 1, kWaitMs);
                QCOMPARE(home.log().count("sync start error"), 0);
                // Every start of the engine begins with a full confirmation.
                QTRY_VERIFY_WITH_TIMEOUT(listings(pair.service()) > listed, kWaitMs);
            }
            if (point == QLatin1String("stop"))
                run.signal(SIGTERM);
            QTest::qWait(int(random.bounded(600)));
            run.signal(SIGKILL);
            QVERIFY(run.finish());
            // A stop may have ended the program before the kill came.
            if (point != QLatin1String("stop"))
                QCOMPARE(run.process().exitStatus(), QProcess::CrashExit);
            QVERIFY(!run.standardError().contains(kDestroyedRunning));
            QString why;
            QVERIFY2(SyncHomes::databaseWhole(home, &why),
                     qPrintable(QStringLiteral("after a kill at %1: %2").arg(point, why)));
        }
    }
    // A last run each: the engine starts, and a normal stop ends every
    // thread before the program exits.
    for (int i = 0; i < 2; ++i) {
        ProgramTest::Home &home = pair.home(i);
        const int listed = listings(pair.service());
        const int started = home.log().count("sync started");
        ProgramTest::Run &run = pair.run(i);
        QTRY_COMPARE_WITH_TIMEOUT(home.log().count("sync started"), started + 1, kWaitMs);
        QCOMPARE(home.log().count("sync start error"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(listings(pair.service()) > listed, kWaitMs);
        run.signal(SIGTERM);
        QVERIFY(run.finish());
        QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process().exitCode(), 0);
        QVERIFY(!run.standardError().contains(kDestroyedRunning));
        QString why;
        QVERIFY2(SyncHomes::databaseWhole(home, &why), qPrintable(why));
    }
}

// The service deletes a folder (another device did) just after the user
// edited a synced file in it and made a new one there, before the program
// uploaded either: both stay with the user's bytes and reach the service
// again; the synced file the user did not touch goes with the folder.
void TestEngineE2e::remoteDeleteKeepsLocalChanges()
{
    SyncPair pair;
    QVERIFY(pair.start());
    IdentityProvider provider(pair.service());
    RemoteTree::Account account;
    account.username = ProgramTest::setupEmail();
    account.withCreatedDevices = true;
    pair.service().tree().setAccount(account.username, account);
    ProgramTest::Home &home = pair.home(0);
    QVERIFY(ProgramTest::runAutosetup(home, provider));
    const QString folder = syncFolder(home);
    const QString remote = remoteRoot(home);
    QVERIFY(!folder.isEmpty() && !remote.isEmpty());
    ProgramTest::Run &run = pair.run(0);
    QTRY_COMPARE_WITH_TIMEOUT(home.log().count("sync started"), 1, kWaitMs);

    const QByteArray synced = "the notes as both sides have them";
    const QByteArray untouched = "a file nobody changes";
    QVERIFY(write(folder + QStringLiteral("/d/notes.txt"), synced));
    QVERIFY(write(folder + QStringLiteral("/d/untouched.txt"), untouched));
    QString why;
    QVERIFY2(pair.waitUntilEqual(folder, folder, remote, kWaitMs, &why), qPrintable(why));
    QCOMPARE(pair.remoteSnapshot(remote).value("d/notes.txt"), md5(synced));

    const QByteArray edited = "the notes as the user edited them, not uploaded yet";
    const QByteArray added = "a new file of the user's";
    QVERIFY(write(folder + QStringLiteral("/d/notes.txt"), edited));
    QVERIFY(write(folder + QStringLiteral("/d/added.txt"), added));
    const RemoteTree::Actor laptop{ProgramTest::setupEmail(), QStringLiteral("Laptop")};
    QCOMPARE(pair.service().tree().removePath(remote + QStringLiteral("/d"), laptop).status, 200);

    // The user's two files reach the service again, and the service and the
    // sync folder agree.
    QTRY_VERIFY_WITH_TIMEOUT(pair.remoteSnapshot(remote).value("d/notes.txt") == md5(edited)
                                 && pair.remoteSnapshot(remote).value("d/added.txt") == md5(added),
                             kWaitMs);
    QVERIFY2(pair.waitUntilEqual(folder, folder, remote, kWaitMs, &why), qPrintable(why));
    QCOMPARE(readAll(folder + QStringLiteral("/d/notes.txt")), edited);
    QCOMPARE(readAll(folder + QStringLiteral("/d/added.txt")), added);
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/d/untouched.txt")));
    run.signal(SIGTERM);
    QVERIFY(run.finish());
    QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
}

QTEST_GUILESS_MAIN(TestEngineE2e)
#include "tst_enginee2e.moc"
