// The conflicted-file event against the test service: the upload engine and
// the download manager on the service in this process, a sync folder, its
// database and folder cache in a temporary folder. The same bytes on both
// sides only update the row; a real conflict keeps the server's version on
// the service under the next conflict name (a copy by hash) and only then
// uploads the local file; a row that waits for a download downloads.
#include "download/downloadmanager.h"
#include "foundation/filesystem.h"
#include "mftp/stub.h"
#include "support/remotetree.h"
#include "support/testtoken.h"
#include "sync/core/records/msyncfile.h"
#include "sync/events/mconflictedfileevent.h"
#include "sync/events/muploadevent.h"
#include "syncfiles.h"
#include "upload/uploadstub.h"
#include "uploadrun.h"

#include <QFileInfo>
#include <QTest>

using MSync::MConflictedFileEvent;
using SyncTest::UploadRun;
using TestSupport::RemoteTree;

namespace {

const QString Root = QStringLiteral("/u/Mivra/Sync");
const RemoteTree::Actor Web{QStringLiteral("u"), QStringLiteral("web")};
const QByteArray ServerBytes = "the server's version of the report";
const QByteArray LocalBytes = "the local version of the report, edited here";

} // namespace

class TestConflict : public QObject
{
    Q_OBJECT

    UploadRun u;
    std::unique_ptr<Downloadmanager> m_downloads;

    RemoteTree &tree() { return u.service.fixture.service.tree(); }
    QList<TestSupport::RecordedRequest> requests() const
    {
        return u.service.fixture.service.requests();
    }
    // The copies by hash the service received.
    QList<TestSupport::RecordedRequest> copies() const
    {
        QList<TestSupport::RecordedRequest> found;
        for (const auto &request : requests()) {
            if (request.query().hasQueryItem(QStringLiteral("cphash")))
                found << request;
        }
        return found;
    }
    int downloads() const
    {
        int count = 0;
        for (const auto &request : requests())
            count += request.query().queryItemValue(QStringLiteral("mode")) == "bin" ? 1 : 0;
        return count;
    }
    bool putServer(const QString &relative, const QByteArray &bytes)
    {
        return tree().storeContent(Root + QLatin1Char('/') + relative, bytes, 1600000000, Web);
    }
    // The server's listed file as the confirmation hands it over.
    static MSync::RemoteFileState listed(const QByteArray &bytes, bool upper = false)
    {
        MSync::RemoteFileState state;
        state.remotePath = Root + QStringLiteral("/report.txt");
        state.size = bytes.size();
        state.checksum = upper ? UploadRun::md5(bytes).toUpper() : UploadRun::md5(bytes);
        state.modified = 1600000000;
        state.created = 1599999000;
        state.revision = 4;
        return state;
    }
    // A row of report.txt as an earlier sync left it.
    bool seedRow(int state, const QByteArray &bytes)
    {
        SyncManagerMessage::SyncFile file;
        file.remotepath = Root + QStringLiteral("/report.txt");
        file.localpath = u.local(QStringLiteral("report.txt"));
        file.md5 = UploadRun::md5(bytes);
        file.size = bytes.size();
        file.modified = 1500000000;
        file.created = 1500000000;
        file.revision = 3;
        MSync::MSyncFile row(file);
        row.setFolderId(u.run->context->folderCache->ensureParentFolderId(file.localpath));
        row.setState(state);
        return u.run->context->database->insertFile(row);
    }
    MConflictedFileEvent *run(MConflictedFileEvent *event)
    {
        u.queue->addEvent(event);
        return event;
    }

private slots:
    void initTestCase()
    {
        // The service paths of the sync folder name the user "u".
        TestSupport::setUserName(QStringLiteral("u"));
        QVERIFY(u.startEngine());
        Mftp::start_worker();
    }
    void init()
    {
        QVERIFY(u.open());
        tree().clear();
        tree().setAccount(QStringLiteral("u"), {});
        m_downloads = std::make_unique<Downloadmanager>(2,
                                                        0,
                                                        u.run->root() + QStringLiteral("/.."),
                                                        Downloadmanager::Credentials());
        connect(u.manager.get(),
                &MSync::MSyncManager::download_please,
                m_downloads.get(),
                &Downloadmanager::download_please);
        connect(m_downloads.get(),
                &Downloadmanager::download_completed,
                u.manager.get(),
                &MSync::MSyncManager::download_completed);
        m_downloads->start();
    }
    void cleanup()
    {
        u.close();
        m_downloads.reset();
    }

    void sameBytes_data();
    void sameBytes();
    void realConflict_data();
    void realConflict();
    void unreadableNameAnswer_data();
    void unreadableNameAnswer();
    void waitingDownload_data();
    void waitingDownload();
    void nothingToCompare_data();
    void nothingToCompare();
    void otherReportsAreIgnored();
    void abortDuringTheChecksum();
};

// Server's MD5 in either letter case, with or without a row: only the row
// changes, nothing is asked of the service.
void TestConflict::sameBytes_data()
{
    QTest::addColumn<bool>("upper");
    QTest::addColumn<bool>("withRow");
    QTest::newRow("lower-case MD5, row") << false << true;
    QTest::newRow("upper-case MD5, row") << true << true;
    QTest::newRow("lower-case MD5, no row") << false << false;
    QTest::newRow("upper-case MD5, no row") << true << false;
}

void TestConflict::sameBytes()
{
    QFETCH(bool, upper);
    QFETCH(bool, withRow);
    const QString path = u.write(QStringLiteral("report.txt"), ServerBytes);
    QVERIFY(putServer(QStringLiteral("report.txt"), ServerBytes));
    if (withRow)
        QVERIFY(seedRow(MSync::UploadingFileState, "an older version"));
    const int before = requests().size();

    auto *event = new MConflictedFileEvent(Root + QStringLiteral("/report.txt"));
    event->setRemoteFile(listed(ServerBytes, upper));
    QCOMPARE(event->text(),
             QStringLiteral("CONFFE %1/report.txt - %2")
                 .arg(Root, listed(ServerBytes, upper).checksum));
    run(event);
    QVERIFY(u.waitFinished(event));
    QVERIFY(event->succeeded());
    QCOMPARE(requests().size(), before);
    const MSync::MSyncFile row = u.row(path);
    QCOMPARE(row.state(), int(MSync::UpdatedFileState));
    QCOMPARE(row.checksum(), listed(ServerBytes, upper).checksum);
    QCOMPARE(row.localSize(), qint64(ServerBytes.size()));
    QCOMPARE(row.remoteSize(), qint64(ServerBytes.size()));
    QCOMPARE(row.remotePath(), Root + QStringLiteral("/report.txt"));
    QCOMPARE(row.revision(), 4);
    QCOMPARE(UploadRun::md5(SyncTest::readAll(path)), UploadRun::md5(ServerBytes));
}

// Different bytes: the server's version is copied on the service to the
// next free conflict name, then the local file goes up under its own name.
// A refused copy uploads nothing.
void TestConflict::realConflict_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("conflictName");
    QTest::addColumn<bool>("ok");
    QTest::newRow("no row") << "plain"
                            << "report(Conflicted).txt" << true;
    QTest::newRow("row of the last sync") << "row"
                                          << "report(Conflicted).txt" << true;
    QTest::newRow("(Conflicted) taken") << "taken"
                                        << "report(Conflicted 1).txt" << true;
    // Another device kept a version under that name a moment ago: only the
    // service holds it yet.
    QTest::newRow("(Conflicted) held at the service") << "held"
                                                      << "report(Conflicted 1).txt" << true;
    // This very version was kept under that name already (this computer was
    // stopped mid-conflict, or another device kept it): no second copy.
    QTest::newRow("(Conflicted) holds the server's version already")
        << "kept"
        << "report(Conflicted).txt" << true;
    QTest::newRow("upper-case server MD5") << "upper"
                                           << "report(Conflicted).txt" << true;
    QTest::newRow("copy refused") << "refused"
                                  << "report(Conflicted).txt" << false;
}

void TestConflict::realConflict()
{
    QFETCH(QString, kind);
    QFETCH(QString, conflictName);
    QFETCH(bool, ok);
    const QString path = u.write(QStringLiteral("report.txt"), LocalBytes);
    // A refused copy: the service no longer holds the content listed.
    QVERIFY(putServer(QStringLiteral("report.txt"),
                      kind == QLatin1String("refused") ? QByteArray("other") : ServerBytes));
    if (kind == QLatin1String("row"))
        QVERIFY(seedRow(MSync::UpdatedFileState, "the last synced version"));
    if (kind == QLatin1String("taken"))
        QVERIFY(
            !u.write(QStringLiteral("report(Conflicted).txt"), "an earlier conflict").isEmpty());
    if (kind == QLatin1String("held"))
        QVERIFY(putServer(QStringLiteral("report(Conflicted).txt"), "another device's conflict"));
    if (kind == QLatin1String("kept"))
        QVERIFY(putServer(QStringLiteral("report(Conflicted).txt"), ServerBytes));

    auto *event = new MConflictedFileEvent(Root + QStringLiteral("/report.txt"));
    event->setRemoteFile(listed(ServerBytes, kind == QLatin1String("upper")));
    run(event);
    QVERIFY(u.waitFinished(event, 60000));
    QCOMPARE(event->succeeded(), ok);
    QCOMPARE(event->conflictPath(), Root + QLatin1Char('/') + conflictName);

    const QList<TestSupport::RecordedRequest> copied = copies();
    if (kind == QLatin1String("kept")) {
        QCOMPARE(copied.size(), 0);
        const QMap<QString, QByteArray> there = tree().liveEntries(Root);
        QCOMPARE(there.value(conflictName), UploadRun::md5(ServerBytes).toLatin1());
        QVERIFY(!there.contains(QStringLiteral("report(Conflicted 1).txt")));
        QCOMPARE(there.value(QStringLiteral("report.txt")), UploadRun::md5(LocalBytes).toLatin1());
        return;
    }
    QCOMPARE(copied.size(), 1);
    QCOMPARE(QString::fromUtf8(copied.first().path),
             QStringLiteral("/mfs") + Root + '/' + conflictName);
    QCOMPARE(copied.first().query().queryItemValue(QStringLiteral("cphash")),
             UploadRun::md5(ServerBytes));
    QCOMPARE(copied.first().header("MSize"), QByteArray::number(ServerBytes.size()));
    QCOMPARE(downloads(), 0);
    const QMap<QString, QByteArray> there = tree().liveEntries(Root);
    if (!ok) {
        // The server's file stays as it was, and so does the local one.
        QCOMPARE(u.allocations(QStringLiteral("report.txt")), 0);
        QCOMPARE(there.value(QStringLiteral("report.txt")), UploadRun::md5("other").toLatin1());
        QVERIFY(!there.contains(conflictName));
        QCOMPARE(SyncTest::readAll(path), LocalBytes);
        return;
    }
    QCOMPARE(there.value(conflictName), UploadRun::md5(ServerBytes).toLatin1());
    QCOMPARE(there.value(QStringLiteral("report.txt")), UploadRun::md5(LocalBytes).toLatin1());
    // The copy came first.
    int copyAt = -1;
    int allocateAt = -1;
    const QList<TestSupport::RecordedRequest> all = requests();
    for (int i = 0; i < all.size(); ++i) {
        if (all.at(i).query().hasQueryItem(QStringLiteral("cphash")))
            copyAt = i;
        else if (allocateAt < 0 && all.at(i).path.endsWith("/allocate"))
            allocateAt = i;
    }
    QVERIFY(copyAt >= 0 && allocateAt > copyAt);
    QCOMPARE(SyncTest::readAll(path), LocalBytes);
    if (kind == QLatin1String("taken"))
        QCOMPARE(SyncTest::readAll(u.local(QStringLiteral("report(Conflicted).txt"))),
                 QByteArray("an earlier conflict"));
    if (kind == QLatin1String("held"))
        QCOMPARE(there.value(QStringLiteral("report(Conflicted).txt")),
                 UploadRun::md5("another device's conflict").toLatin1());
}

// The service's answer on the conflict name cannot be read (a body cut
// short, a reply of something else): the name is not known to be free, so
// no copy is sent and the file the service holds there stays; the event
// fails and the next confirmation meets the conflict again.
void TestConflict::unreadableNameAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("cut short") << QByteArray("<fi");
    QTest::newRow("no record") << QByteArray("<?xml version=\"1.0\"?>");
}

void TestConflict::unreadableNameAnswer()
{
    QFETCH(QByteArray, answer);
    const QString path = u.write(QStringLiteral("report.txt"), LocalBytes);
    QVERIFY(putServer(QStringLiteral("report.txt"), ServerBytes));
    QVERIFY(putServer(QStringLiteral("report(Conflicted).txt"), "another device's conflict"));
    u.service.fixture.service
        .setFault(QStringLiteral("/mfs") + Root + QStringLiteral("/report(Conflicted).txt"),
                  TestSupport::Fault::malformedBody(answer).forMethod("GET").times(1));
    auto *event = new MConflictedFileEvent(Root + QStringLiteral("/report.txt"));
    event->setRemoteFile(listed(ServerBytes));
    run(event);
    QVERIFY(u.waitFinished(event, 60000));
    QVERIFY(!event->succeeded());
    QCOMPARE(copies().size(), 0);
    const QMap<QString, QByteArray> there = tree().liveEntries(Root);
    QCOMPARE(there.value(QStringLiteral("report(Conflicted).txt")),
             UploadRun::md5("another device's conflict").toLatin1());
    QCOMPARE(there.value(QStringLiteral("report.txt")), UploadRun::md5(ServerBytes).toLatin1());
    QCOMPARE(SyncTest::readAll(path), LocalBytes);
}

// A row that waits for the server's version gets it by a download, never a
// copy by hash. A blocked row of a synced file whose download failed, the
// file still as the row recorded it: the download replaces the file (an
// edited one is kept, see sync-keepschanges). A row still downloading had no file the
// download wrote: the one there is the user's, it stays, and the server's
// version takes the conflict name (the event fails, so that a confirmation
// uploads both).
void TestConflict::waitingDownload_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("kept");
    QTest::newRow("downloading") << int(MSync::DownloadingFileState) << true;
    QTest::newRow("blocked") << int(MSync::BlockedFileState) << false;
}

void TestConflict::waitingDownload()
{
    QFETCH(int, state);
    QFETCH(bool, kept);
    const QString path = u.write(QStringLiteral("report.txt"), LocalBytes);
    QVERIFY(putServer(QStringLiteral("report.txt"), ServerBytes));
    if (kept) {
        QVERIFY(seedRow(state, LocalBytes + "before"));
    } else {
        QVERIFY(set_path_mtime(path, 1500000000));
        QVERIFY(seedRow(state, LocalBytes));
    }
    RemoteTree::File stored;
    QVERIFY(tree().hasFile(Root + QStringLiteral("/report.txt"), &stored));
    MSync::RemoteFileState server = listed(ServerBytes);
    server.revision = stored.revision;
    auto *event = new MConflictedFileEvent(Root + QStringLiteral("/report.txt"));
    event->setRemoteFile(server);
    run(event);
    QVERIFY(u.waitFinished(event, 60000));
    QCOMPARE(event->succeeded(), !kept);
    QCOMPARE(copies().size(), 0);
    QCOMPARE(u.allocations(QStringLiteral("report.txt")), 0);
    QCOMPARE(downloads(), 1);
    QCOMPARE(SyncTest::readAll(u.local(QStringLiteral("report.txt"))),
             kept ? LocalBytes : ServerBytes);
    const QString conflict = u.local(QStringLiteral("report(Conflicted).txt"));
    QCOMPARE(QFileInfo::exists(conflict), kept);
    if (kept)
        QCOMPARE(SyncTest::readAll(conflict), ServerBytes);
    QCOMPARE(u.stateOf(u.local(QStringLiteral("report.txt"))), QStringLiteral("UpdatedFileState"));
}

// Nothing to decide on: the local file went away (before its checksum, or
// while it was read, which the open file does not notice), or no checksum
// to compare with. The event fails and asks nothing of the service.
void TestConflict::nothingToCompare_data()
{
    QTest::addColumn<QString>("localFile");
    QTest::addColumn<bool>("metadata");
    QTest::addColumn<QString>("line");
    const QString gone = QStringLiteral("WARN MCONFLICTE - File no longer exists ");
    QTest::newRow("file gone") << "none" << true << gone;
    QTest::newRow("file gone during the checksum") << "removed" << true << gone;
    QTest::newRow("no metadata and no row")
        << "kept" << false
        << QStringLiteral("WARN MCONFLICTE - unable to deduce intended checksum: ");
}

void TestConflict::nothingToCompare()
{
    QFETCH(QString, localFile);
    QFETCH(bool, metadata);
    QFETCH(QString, line);
    if (localFile != QLatin1String("none"))
        u.write(QStringLiteral("report.txt"), LocalBytes.repeated(50000));
    QVERIFY(putServer(QStringLiteral("report.txt"), ServerBytes));
    const int before = requests().size();
    auto *event = new MConflictedFileEvent(Root + QStringLiteral("/report.txt"));
    if (metadata)
        event->setRemoteFile(listed(ServerBytes));
    run(event);
    if (localFile == QLatin1String("removed"))
        QVERIFY(QFile::remove(u.local(QStringLiteral("report.txt"))));
    QVERIFY(u.waitFinished(event));
    QVERIFY(!event->succeeded());
    QCOMPARE(requests().size(), before);
    QVERIFY2(u.log->count(line) == 1, qPrintable(u.log->lines().join('\n')));
}

// While the copy is on its way, another request of the shared stub ends:
// its report is no answer to the copy.
void TestConflict::otherReportsAreIgnored()
{
    const QString path = u.write(QStringLiteral("report.txt"), LocalBytes);
    QVERIFY(putServer(QStringLiteral("report.txt"), ServerBytes));
    u.service.fixture.service.setFault(QStringLiteral("/mfs") + Root
                                           + QStringLiteral("/report(Conflicted).txt"),
                                       TestSupport::Fault::delay(1500).forMethod("POST").times(1));
    auto *event = new MConflictedFileEvent(Root + QStringLiteral("/report.txt"));
    event->setRemoteFile(listed(ServerBytes));
    run(event);
    QTRY_COMPARE_WITH_TIMEOUT(copies().size(), 1, 30000);
    const QString other = u.write(QStringLiteral("other.txt"), "another file");
    auto data =
        mupl::make_uploaddata(mupl::make_root(u.run->root(), QStringLiteral("Sync")), other);
    MSync::MUploadEvent::sharedStub()->start(data);
    QVERIFY(u.waitFinished(event, 60000));
    QVERIFY(event->succeeded());
    QCOMPARE(u.log->count(QStringLiteral("WARN MCONFLICTE - no-match: [%1] != [").arg(other)), 1);
    QCOMPARE(tree().liveEntries(Root).value(QStringLiteral("report.txt")),
             UploadRun::md5(LocalBytes).toLatin1());
    QCOMPARE(SyncTest::readAll(path), LocalBytes);
}

// The abort answers at once; the checksum runs on to its next block, then
// deletes itself. Nothing reaches the service.
void TestConflict::abortDuringTheChecksum()
{
    const QString path = u.local(QStringLiteral("report.txt"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(qint64(1) << 30));
    }
    QVERIFY(putServer(QStringLiteral("report.txt"), ServerBytes));
    const int live = MSync::MAbstractEvent::liveEventCount();
    const int before = requests().size();
    auto *event = new MConflictedFileEvent(Root + QStringLiteral("/report.txt"));
    event->setRemoteFile(listed(ServerBytes));
    run(event);
    QTRY_VERIFY_WITH_TIMEOUT(u.log->count(QStringLiteral("Starting checksum of file [")) == 1,
                             30000);
    QTest::qWait(50);
    QCOMPARE(MSync::MAbstractEvent::liveEventCount(), live + 2);
    u.queue->abort();
    QVERIFY(!u.isFinished(event));
    // Both gone: the event at once, the checksum after its next block.
    QTRY_COMPARE_WITH_TIMEOUT(MSync::MAbstractEvent::liveEventCount(), live, 30000);
    QTest::qWait(100);
    QCOMPARE(requests().size(), before);
}

QTEST_GUILESS_MAIN(TestConflict)
#include "tst_conflict.moc"
