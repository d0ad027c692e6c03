// The folder-added events against the test service and a sync folder in a
// temporary folder: a local folder is made on the service with one "mkDir"
// and dropped from the cache again when the service refuses it or reports
// it deleted; a remote folder is made on disk and cached, leaving alone what
// is there, creating nothing for a path without a local form.
#include "mftp/stub.h"
#include "servicefixture.h"
#include "support/logcapture.h"
#include "support/privileges.h"
#include "sync/core/filters/casepairs.h"
#include "sync/core/transforms/transformindex.h"
#include "sync/eventrun.h"
#include "sync/events/mlocalfolderadded.h"
#include "sync/events/mremotefolderadded.h"
#include "sync/postlines.h"
#include "sync/runevent.h"
#include "sync/syncfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace TestSupport;
using SyncTest::EventRun;

class TestFolders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void localFolderAdded();
    void localFolderRefused_data();
    void localFolderRefused();
    void localFolderAlreadyUpdated();
    void localFolderCaseTwin();
    void caseTwinsKeepTheirSides_data();
    void caseTwinsKeepTheirSides();
    void localFolderStopWhilePostStalls();
    void remoteFolderAdded_data();
    void remoteFolderAdded();
    void bothSidesEndEqual();

private:
    QString remote(const QString &relative) const { return EventRun::remoteRoot() + relative; }
    MSync::MSyncFolderCache *cache() const { return m_run->context->folderCache.get(); }

    ServiceFixture m_fixture;
    std::unique_ptr<EventRun> m_run;
};

void TestFolders::initTestCase()
{
    QVERIFY(m_fixture.start());
    Mftp::start_worker();
}

void TestFolders::init()
{
    m_fixture.reset();
    m_fixture.service.tree().clear();
    m_run = std::make_unique<EventRun>();
    QVERIFY(m_run->isValid());
}

void TestFolders::cleanup()
{
    m_run.reset();
}

void TestFolders::cleanupTestCase()
{
    Mftp::stop_worker();
}

void TestFolders::localFolderAdded()
{
    QVERIFY(QDir().mkdir(m_run->local("/newdir")));
    MSync::MLocalFolderAdded event(m_run->local("/newdir"));
    QCOMPARE(event.text(), "FADDED " + m_run->local("/newdir"));
    QVERIFY(SyncTest::runEvent(event));
    QVERIFY(event.succeeded());
    QCOMPARE(SyncTest::postLines(m_fixture.service),
             QStringList{"/mfs/u/Mivra/Sync/newdir mkDir=true"});
    QVERIFY(m_fixture.service.tree().hasFolder(remote("/newdir")));
    QVERIFY(cache()->isFolderUpdated(m_run->local("/newdir")));
    const MSync::SyncFolderRecord row =
        m_run->context->database->getFolderByLocalPath(m_run->local("/newdir"));
    QVERIFY(row.isValid());
    QCOMPARE(row.state(), int(MSync::SyncFolderRecord::Updated));
    QCOMPARE(event.notices().size(), 1);
    QCOMPARE(event.notices().first().kind, 8);
}

void TestFolders::localFolderRefused_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("logged");
    QTest::newRow("deleted mark") << 200 << QByteArray("<folder name=\"newdir\" deleted=\"true\"/>")
                                  << "Folder is deleted";
    QTest::newRow("500") << 500 << QByteArray("oops") << "Failed to post path";
}

void TestFolders::localFolderRefused()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, logged);
    QVERIFY(QDir().mkdir(m_run->local("/newdir")));
    m_fixture.service.setFault("/mfs/u/Mivra/Sync/newdir", Fault::status(status, body));
    LogCapture log;
    MSync::MLocalFolderAdded event(m_run->local("/newdir"));
    QVERIFY(SyncTest::runEvent(event));
    QVERIFY(!event.succeeded());
    QVERIFY(!cache()->hasFolder(m_run->local("/newdir")));
    QVERIFY(!m_run->context->database->getFolderByLocalPath(m_run->local("/newdir")).isValid());
    QVERIFY(log.count(logged) >= 1);
    QVERIFY(event.notices().isEmpty());
}

void TestFolders::localFolderAlreadyUpdated()
{
    QVERIFY(cache()->ensureFolder(m_run->local("/d")) > 0);
    QVERIFY(cache()->setFolderUpdated(m_run->local("/d"), MSync::SyncFolderRecord::Updated));
    MSync::MLocalFolderAdded event(m_run->local("/d"));
    QVERIFY(!event.validate());

    // Started anyway, it completes at once with success.
    LogCapture log;
    QSignalSpy completed(&event, &MSync::MAbstractEvent::eventCompleted);
    QVERIFY(event.start());
    QVERIFY(completed.wait(20000));
    QVERIFY(event.succeeded());
    QCOMPARE(log.count("Already contains? " + m_run->local("/d")), 1);
    QTest::qWait(100);
    QVERIFY(SyncTest::postLines(m_fixture.service).isEmpty());
}

// The second folder of a letter-case pair stays here, reported: that is the
// event's work done, not a failure (a failed event clears the queue and
// starts a full confirmation).
void TestFolders::localFolderCaseTwin()
{
    QVERIFY(QDir().mkdir(m_run->local("/Dir")));
    QVERIFY(QDir().mkdir(m_run->local("/dir")));
    QVERIFY(cache()->ensureFolder(m_run->local("/Dir")) > 0);
    LogCapture log;
    MSync::MLocalFolderAdded event(m_run->local("/dir"));
    QVERIFY(SyncTest::runEvent(event));
    QVERIFY(event.succeeded());
    QVERIFY(!cache()->hasFolder(m_run->local("/dir")));
    QCOMPARE(log.count(m_run->local("/dir") + ": Kept on this computer only"), 1);
    QVERIFY(SyncTest::postLines(m_fixture.service).isEmpty());
}

// Two files whose names differ in letter case only, one synced, the other
// kept here and reported. A delete at the service of the synced one that
// finds it changed here keeps it and forgets its row: the two are then
// alike to the engine, and the synced one stays the one that goes to the
// service, the other the one kept here (by the order of their bytes alone,
// the upper-case name would go and the file synced before be kept here).
// The sides outlive a restart, which forgets what the user was told in the
// run before: the database keeps the name kept here.
void TestFolders::caseTwinsKeepTheirSides_data()
{
    QTest::addColumn<bool>("restarted");
    QTest::newRow("in the same run") << false;
    QTest::newRow("after a restart") << true;
}

void TestFolders::caseTwinsKeepTheirSides()
{
    QFETCH(bool, restarted);
    QVERIFY(QDir().mkdir(m_run->local("/pair")));
    const QString synced = m_run->local("/pair/with space.bin");
    const QString kept = m_run->local("/pair/WITH SPACE.BIN");
    for (const QString &path : {synced, kept}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(path.toUtf8()) > 0);
    }
    MSync::forget_twin_listings();
    MSync::report_case_twin(kept, QStringLiteral("with space.bin"));
    const MSync::msynccontext &context = *m_run->context;
    QVERIFY(!MSync::keep_out_case_twin(context, synced));
    QVERIFY(MSync::keep_out_case_twin(context, kept));
    QCOMPARE(MSync::case_twin_holding(context, kept), synced);
    if (restarted)
        transforms::index::instance()->forgetReports(kept);
    QVERIFY(!MSync::keep_out_case_twin(context, synced));
    QCOMPARE(MSync::case_twin_holding(context, kept), synced);
    QCOMPARE(MSync::case_twin_holding(context, synced), QString());
}

void TestFolders::localFolderStopWhilePostStalls()
{
    QVERIFY(QDir().mkdir(m_run->local("/newdir")));
    m_fixture.service.setFault("/mfs/u/Mivra/Sync/newdir", Fault::stallAfterHeaders());
    auto *event = new MSync::MLocalFolderAdded(m_run->local("/newdir"));
    QSignalSpy completed(event, &MSync::MAbstractEvent::eventCompleted);
    QVERIFY(event->validate());
    QVERIFY(event->start());
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.service.activeStalls() == 1, 30000);
    // As the queue does: true means it stopped, so it is deleted at once.
    QVERIFY(event->abortEvent());
    delete event;
    m_fixture.service.releaseStalls();
    QTest::qWait(300);
    QCOMPARE(completed.count(), 0);
}

void TestFolders::remoteFolderAdded_data()
{
    QTest::addColumn<QString>("remotePath");
    QTest::addColumn<QString>("localRelative"); // empty: no local form
    QTest::addColumn<QString>("state"); // "cached", "gone" (cached, not on disk) or ""
    QTest::addColumn<bool>("readOnlyParent");
    QTest::addColumn<bool>("success");
    QTest::newRow("new") << "/u/Mivra/Sync/a/b"
                         << "/a/b" << "" << false << true;
    QTest::newRow("cached") << "/u/Mivra/Sync/c"
                            << "/c" << "cached" << false << true;
    // Deleted here while the service kept it (another device's new files
    // are on their way into it): made again.
    QTest::newRow("cached, gone from disk") << "/u/Mivra/Sync/g"
                                            << "/g" << "gone" << false << true;
    QTest::newRow("read-only parent") << "/u/Mivra/Sync/ro/n"
                                      << "/ro/n" << "" << true << false;
    QTest::newRow("dot-dot") << "/u/Mivra/Sync/x/../../y"
                             << "" << "" << false << false;
    QTest::newRow("outside") << "/u/Other/z"
                             << "" << "" << false << false;
}

void TestFolders::remoteFolderAdded()
{
    QFETCH(QString, remotePath);
    QFETCH(QString, localRelative);
    QFETCH(QString, state);
    QFETCH(bool, readOnlyParent);
    QFETCH(bool, success);

    const QString local = localRelative.isEmpty() ? QString() : m_run->local(localRelative);
    if (!state.isEmpty()) {
        QVERIFY(cache()->ensureFolder(local) > 0);
        QVERIFY(SyncTest::writeFile(local + "/keep.txt", "keep"));
    }
    if (state == QLatin1String("gone"))
        QVERIFY(QDir(local).removeRecursively());
    PermissionBitsApply bits;
    if (readOnlyParent) {
        QVERIFY(cache()->ensureFolder(m_run->local("/ro")) > 0);
        QVERIFY(QFile::setPermissions(m_run->local("/ro"), QFile::ReadOwner | QFile::ExeOwner));
        if (!bits.applies())
            QSKIP("permission bits do not apply to this process");
    }
    const QStringList before = cache()->folderPaths();
    const MUuid uuid = MUuid::createUuid();

    MSync::MRemoteFolderAdded event(remotePath, uuid);
    QCOMPARE(event.text(), "REMFADDED " + remotePath);
    QCOMPARE(event.notificationUuid(), uuid);
    QVERIFY(SyncTest::runEvent(event));
    if (readOnlyParent)
        QFile::setPermissions(m_run->local("/ro"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(event.succeeded(), success);
    QCOMPARE(event.notices().size(), 1);
    QCOMPARE(event.notices().first().kind, 9);
    if (success) {
        QVERIFY(QFileInfo(local).isDir());
        QVERIFY(cache()->hasFolder(local));
        QVERIFY(m_run->context->database->getFolderByLocalPath(local).isValid());
    } else {
        QCOMPARE(cache()->folderPaths().size(), before.size());
    }
    if (state == QLatin1String("cached"))
        QCOMPARE(SyncTest::readAll(local + "/keep.txt"), QByteArray("keep"));
    if (localRelative.isEmpty()) {
        QVERIFY(!QFileInfo::exists(m_run->local("/y")));
        QVERIFY(!QFileInfo::exists(m_run->local("/x")));
        QCOMPARE(QDir(m_run->root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 0);
    }
    QVERIFY(SyncTest::postLines(m_fixture.service).isEmpty());
}

// Folders made on both sides end as one folder tree, each with its row.
void TestFolders::bothSidesEndEqual()
{
    QString local = m_run->root() + "/L";
    QString remote = EventRun::remoteRoot() + "/Q";
    QStringList localFolders;
    QStringList remoteFolders;
    for (int i = 0; i < 20; ++i) {
        local += QStringLiteral("/l%1").arg(i);
        remote += QStringLiteral("/q%1").arg(i);
        localFolders << local;
        remoteFolders << remote;
    }
    QVERIFY(QDir().mkpath(local));
    m_fixture.service.tree().addFolder(remote);

    localFolders.prepend(m_run->root() + "/L");
    for (const QString &folder : localFolders) {
        MSync::MLocalFolderAdded event(folder);
        QVERIFY(SyncTest::runEvent(event));
        QVERIFY(event.succeeded());
    }
    // Announced deepest first: the parents come with the folder.
    for (auto it = remoteFolders.crbegin(); it != remoteFolders.crend(); ++it) {
        MSync::MRemoteFolderAdded event(*it, MUuid::createUuid());
        QVERIFY(SyncTest::runEvent(event));
        QVERIFY(event.succeeded());
    }

    QStringList onDisk;
    QDirIterator it(m_run->root(),
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(".mivracloudsyncstate")) {
            onDisk << path.mid(m_run->root().size() + 1);
            QVERIFY2(cache()->hasFolder(path), qPrintable(path));
            QVERIFY(m_run->context->database->getFolderByLocalPath(path).isValid());
        }
    }
    onDisk.sort();
    QStringList served = m_fixture.service.tree().liveEntries(EventRun::remoteRoot()).keys();
    served.sort();
    QCOMPARE(onDisk, served);
    QCOMPARE(onDisk.size(), 42);
}

QTEST_GUILESS_MAIN(TestFolders)
#include "tst_folders.moc"
