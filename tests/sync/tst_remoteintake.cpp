// The sync manager's remote change intake: push notifications sent by the
// push server reach a running manager, which turns them into the events the
// recording factory sees; the first confirmation is held, so they wait in
// the queue behind it. Notifications for paths outside the sync area (a
// sibling of it, a climb out of it, a path of another device) only record
// their uuid and change nothing on disk once they run.

#include "backup/watcher/event.h"
#include "intakerun.h"
#include "scriptedevent.h"
#include "support/pushfeed.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/filters/namerules.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/events/mconfirmstateevent.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/muploadevent.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using namespace SyncTest;

namespace {

// A confirmation's plan, whatever its listing: the upload of one file.
class UploadPlanner : public MSync::ConfirmPlanner
{
public:
    explicit UploadPlanner(QString path)
        : m_path(std::move(path))
    {}
    void plan(const MSync::ConfirmPictures &,
              const MSync::ConfirmPlanContext &,
              MSync::ConfirmFollowUps &followUps) override
    {
        followUps.uploadEvent = new MSync::MUploadEvent(m_path, false);
    }
    void reduceLocalDeletes(MSync::ConfirmFollowUps &) override {}

private:
    QString m_path;
};

} // namespace
using TestSupport::RemoteTree;

class TestRemoteIntake : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void notifications_data();
    void notifications();
    void outsideTheSyncAreaTouchesNothing_data();
    void outsideTheSyncAreaTouchesNothing();
    void newBytesOfAFileUploading_data();
    void newBytesOfAFileUploading();
    void notificationsAfterOwnUpload_data();
    void notificationsAfterOwnUpload();
    void uploadsCrossingAtTheService_data();
    void uploadsCrossingAtTheService();
    void ownEarlierEchoSentAgain();
    void changeBelowAFolderGoneHere_data();
    void changeBelowAFolderGoneHere();
    void rowOfAnEarlierBuild_data();
    void rowOfAnEarlierBuild();
    void ownEchoAfterItsMarkExpired_data();
    void ownEchoAfterItsMarkExpired();
    void sentBytesAfterAnotherDevicesVersion();

private:
    // "TYPE from [to]" with "R/" for the remote root: the change sent.
    RemoteTree::Change change(const QString &step) const;
    void run(const QStringList &steps);
    static bool writeBytes(const QString &path, const QByteArray &bytes);
    // Another device's upload of R/a.txt: these bytes at that revision.
    static RemoteTree::Change uploadOfA(const QByteArray &bytes, int revision);
    // Writes the bytes and records them as synced (at the revision, 0: none).
    bool recordSynced(const QString &path, const QByteArray &bytes, int revision);
    // Uploads "mine" as a.txt with echo marks that expire at once, and
    // waits until the upload is recorded and its mark gone.
    void uploadWhoseEchoMarkExpired(const QString &path);

    IntakeFixture m_fixture;
};

void TestRemoteIntake::initTestCase()
{
    // These cases are the repairs and rules of Windows names; Linux's
    // own rules are tested in sync-transforms and sync-names.
    MSync::set_name_rules(MSync::NameRules::Windows);
    QVERIFY(m_fixture.startOnce());
}

void TestRemoteIntake::cleanup()
{
    m_fixture.end();
}

void TestRemoteIntake::cleanupTestCase()
{
    MNote::stop();
}

RemoteTree::Change TestRemoteIntake::change(const QString &step) const
{
    const QStringList words = step.split(QLatin1Char(' '));
    const auto path = [](QString text) {
        if (text.startsWith(QLatin1String("R/")))
            text = IntakeFixture::remote(text.mid(2));
        return text;
    };
    RemoteTree::Change made;
    // "TYPE#n": the notification of revision n.
    made.type = words.value(0).section(QLatin1Char('#'), 0, 0);
    made.revision.number = qMax(1, words.value(0).section(QLatin1Char('#'), 1).toInt());
    made.from = path(words.value(1));
    made.to = words.size() > 2 ? path(words.value(2)) : QString();
    made.hasRevision = true;
    made.revision.md5 = "0cc175b9c0f1b6a831c399e269772661";
    made.revision.size = 1;
    return made;
}

// Each step: a push event ("TYPE from [to]"; "~TYPE from" for one of
// another device, which the engine does not take in), "again" (the previous
// event once more, same uuid), "echo R/path [md5]" (the engine's own upload
// of the path, marked as the upload event marks it, with the checksum it
// sent: by default the one the push events carry) or "synced R/path md5
// [revision]" (the database's row of the path; with a revision, one that
// is done).
void TestRemoteIntake::run(const QStringList &steps)
{
    RemoteTree::Change last;
    QUuid lastUuid;
    for (const QString &step : steps) {
        if (step == QLatin1String("again")) {
            m_fixture.pushAgain(last, lastUuid);
            continue;
        }
        if (step.startsWith(QLatin1String("synced "))) {
            // The database's row of a file the engine uploaded: these bytes.
            const QStringList words = step.split(QLatin1Char(' '));
            MSync::msynccontext &context = *m_fixture.manager->context();
            SyncManagerMessage::SyncFile file;
            file.remotepath = change("x " + words.at(1)).from;
            file.localpath = context.toLocalPath(file.remotepath);
            file.name = QFileInfo(file.localpath).fileName();
            file.md5 = words.at(2);
            file.folderid = qint32(context.folderCache->ensureParentFolderId(file.localpath));
            MSync::MSyncFile row(file);
            if (words.size() > 3) {
                // Downloaded at that revision.
                row.setRevision(words.at(3).toInt());
                row.setState(MSync::UpdatedFileState);
            }
            QVERIFY(context.database->insertFile(row));
            continue;
        }
        if (step.startsWith(QLatin1String("echo "))) {
            // The upload event's mark, with the checksum its upload sent.
            const QStringList words = step.split(QLatin1Char(' '));
            const QString path = change("x " + words.at(1)).from;
            MSync::MIgnoreList &marks = *m_fixture.manager->context()->ignoreList;
            marks.addBusyPath(path, MSync::BusyRemoteUpload);
            marks.addUploadVersion(path,
                                   words.value(2, QString::fromLatin1(change("x").revision.md5)));
            continue;
        }
        if (step.startsWith(QLatin1Char('~'))) {
            // Not the sync engine's: dropped before its uuid counts.
            TestSupport::LogCapture log;
            m_fixture.push(change(step.mid(1)), false);
            QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Ignoring non sync event")),
                                      1,
                                      10000);
            continue;
        }
        last = change(step);
        lastUuid = m_fixture.push(last);
        QCOMPARE(m_fixture.manager->lastRemoteUuid(), lastUuid);
    }
}

RemoteTree::Change TestRemoteIntake::uploadOfA(const QByteArray &bytes, int revision)
{
    RemoteTree::Change upload;
    upload.type = QStringLiteral("NEW_UPLOAD");
    upload.from = IntakeFixture::remote(QStringLiteral("a.txt"));
    upload.hasRevision = true;
    upload.revision.md5 = TransferFixture::md5(bytes).toLatin1();
    upload.revision.size = bytes.size();
    upload.revision.number = revision;
    return upload;
}

bool TestRemoteIntake::writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void TestRemoteIntake::uploadWhoseEchoMarkExpired(const QString &path)
{
    MSync::msynccontext &context = *m_fixture.manager->context();
    context.ignoreList->setExpiryInterval(100);
    QVERIFY(writeBytes(path, "mine"));
    m_fixture.manager->queue()->addEvent(
        m_fixture.factory->makeLocalUpload(path, MSync::UploadOffer::Changed));
    QTRY_VERIFY_WITH_TIMEOUT(context.database->getFileByLocalPath(path).checksum()
                                     == TransferFixture::md5("mine")
                                 && !m_fixture.manager->queue()->isUploading(path),
                             60000);
    QTRY_VERIFY_WITH_TIMEOUT(!context.ignoreList->awaitsUploadEcho(
                                 IntakeFixture::remote(QStringLiteral("a.txt"))),
                             30000);
}

bool TestRemoteIntake::recordSynced(const QString &path, const QByteArray &bytes, int revision)
{
    if (!writeBytes(path, bytes))
        return false;
    MSync::msynccontext &context = *m_fixture.manager->context();
    MSync::MSyncFile row{QFileInfo(path)};
    row.setLocalPath(path);
    row.setRemotePath(IntakeFixture::remote(QFileInfo(path).fileName()));
    row.setChecksum(TransferFixture::md5(bytes));
    row.setLocalSize(QFileInfo(path).size());
    row.setRemoteSize(row.localSize());
    row.setModified(QFileInfo(path).lastModified().toSecsSinceEpoch());
    row.setRevision(revision);
    row.setState(MSync::UpdatedFileState);
    row.setFolderId(context.folderCache->parentFolderId(path));
    return context.database->insertFile(row);
}

void TestRemoteIntake::notifications_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("events");
    // Files in the last event made when it is a download; -1: not one.
    QTest::addColumn<int>("lastDownloadFiles");

    QTest::newRow("own upload's echo, then a real one")
        << QStringList{"echo R/a.txt", "NEW_UPLOAD R/a.txt", "NEW_UPLOAD R/a.txt"}
        << QStringList{"empty", "download R/a.txt"} << 1;
    // An upload that made no new version has no echo: its mark does not take
    // another device's upload of other bytes for one.
    QTest::newRow("mark without its echo")
        << QStringList{"synced R/a.txt 92eb5ffee6ae2fec3ad71c777531578f",
                       "echo R/a.txt 92eb5ffee6ae2fec3ad71c777531578f",
                       "NEW_UPLOAD R/a.txt"}
        << QStringList{"download R/a.txt"} << 1;
    // After an outage the service sends the version taken in before again.
    QTest::newRow("the row's version once more")
        << QStringList{"synced R/a.txt 0cc175b9c0f1b6a831c399e269772661 2", "NEW_UPLOAD#2 R/a.txt"}
        << QStringList{"empty"} << -1;
    QTest::newRow("an older version")
        << QStringList{"synced R/a.txt 92eb5ffee6ae2fec3ad71c777531578f 3", "NEW_UPLOAD#2 R/a.txt"}
        << QStringList{"empty"} << -1;
    QTest::newRow("a newer version")
        << QStringList{"synced R/a.txt 92eb5ffee6ae2fec3ad71c777531578f 2", "NEW_UPLOAD#3 R/a.txt"}
        << QStringList{"download R/a.txt"} << 1;
    // A copy changes its target only: the source's row says nothing of it.
    QTest::newRow("a copy of a file at the row's version")
        << QStringList{"synced R/a.txt 0cc175b9c0f1b6a831c399e269772661 2", "COPY#2 R/a.txt R/b.txt"}
        << QStringList{"download R/b.txt"} << 1;
    QTest::newRow("a copy taken in before, once more")
        << QStringList{"synced R/b.txt 0cc175b9c0f1b6a831c399e269772661 2", "COPY#2 R/a.txt R/b.txt"}
        << QStringList{"empty"} << -1;
    QTest::newRow("three uploads in one download")
        << QStringList{"NEW_UPLOAD R/a.txt", "NEW_UPLOAD R/b.txt", "NEW_UPLOAD R/c/d.txt"}
        << QStringList{"download R/a.txt"} << 3;
    QTest::newRow("a folder between")
        << QStringList{"NEW_UPLOAD R/a.txt", "CREATE_DIR R/d", "NEW_UPLOAD R/b.txt"}
        << QStringList{"download R/a.txt", "rmkdir R/d", "download R/b.txt"} << 1;
    QTest::newRow("file moved in")
        << QStringList{"MOVE_FILE /u/Laptop/x.txt R/x.txt"} << QStringList{"download R/x.txt"} << 1;
    QTest::newRow("folder moved in")
        << QStringList{"MOVE_DIR /u/Laptop/d R/d"} << QStringList{"restore R/d"} << -1;
    QTest::newRow("moved out") << QStringList{"MOVE_FILE R/x.txt /u/Laptop/x.txt"}
                               << QStringList{"rdelete R/x.txt"} << -1;
    QTest::newRow("moved inside") << QStringList{"MOVE_FILE R/x.txt R/y.txt"}
                                  << QStringList{"rmove R/x.txt > R/y.txt"} << -1;
    QTest::newRow("renamed to aux.txt and back")
        << QStringList{"MOVE_FILE R/a.txt R/aux.txt", "MOVE_FILE R/aux.txt R/a.txt"}
        << QStringList{"rdelete R/a.txt", "download R/a.txt"} << 1;
    QTest::newRow("copy outside the sync area")
        << QStringList{"COPY R/a.txt /u/Mivra/Other/a.txt"} << QStringList{"empty"} << -1;
    QTest::newRow("same uuid twice") << QStringList{"NEW_UPLOAD R/a.txt", "again", "CREATE_DIR R/d"}
                                     << QStringList{"download R/a.txt", "rmkdir R/d"} << -1;
    QTest::newRow("deleted") << QStringList{"DELETE R/a.txt"} << QStringList{"rdelete R/a.txt"}
                             << -1;
    QTest::newRow("another device's change")
        << QStringList{"~NEW_UPLOAD /u/Laptop/a.txt"} << QStringList{} << -1;
}

void TestRemoteIntake::notifications()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, events);
    QFETCH(int, lastDownloadFiles);

    QVERIFY(m_fixture.begin(false, true));
    run(steps);
    QCOMPARE(m_fixture.factory->events(), events);
    if (lastDownloadFiles >= 0) {
        auto *download = qobject_cast<MSync::MDownloadEvent *>(m_fixture.factory->lastEvent());
        QVERIFY(download);
        QCOMPARE(download->fileCount(), lastDownloadFiles);
    }
}

// A server path outside the sync area never names a local path: a sibling
// folder whose name only starts like it, a path climbing out of it and a
// path of another device. The notifications' uuids are still recorded
// (empty events), and once they ran the files beside the sync folder are
// there as before.
void TestRemoteIntake::outsideTheSyncAreaTouchesNothing_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("victim"); // beside the sync folder
    QTest::addColumn<QStringList>("events");

    QTest::newRow("sibling, deleted") << "DELETE /u/Mivra/SyncOld/x.txt"
                                      << "SyncOld/x.txt" << QStringList{"empty"};
    QTest::newRow("sibling, uploaded") << "NEW_UPLOAD /u/Mivra/SyncOld/x.txt"
                                       << "SyncOld/x.txt" << QStringList{"empty"};
    QTest::newRow("climbing out, deleted") << "DELETE R/../x.txt"
                                           << "x.txt" << QStringList{"empty"};
    QTest::newRow("climbing out, folder deleted") << "DELETE_DIR R/d/../../SyncOld"
                                                  << "SyncOld/x.txt" << QStringList{"empty"};
    QTest::newRow("climbing out, uploaded") << "NEW_UPLOAD R/./../x.txt"
                                            << "x.txt" << QStringList{"empty"};
    QTest::newRow("moved from climbing path") << "MOVE_FILE R/../x.txt /u/Mivra/SyncOld/y.txt"
                                              << "x.txt" << QStringList{"empty"};
    QTest::newRow("moved to climbing path") << "MOVE_DIR /u/Mivra/SyncOld R/../Other"
                                            << "SyncOld/x.txt" << QStringList{"empty"};
    QTest::newRow("absolute local path") << "~DELETE @"
                                         << "x.txt" << QStringList{};
}

void TestRemoteIntake::outsideTheSyncAreaTouchesNothing()
{
    QFETCH(QString, step);
    QFETCH(QString, victim);
    QFETCH(QStringList, events);

    QVERIFY(m_fixture.begin(false, true));
    const QString beside = QFileInfo(m_fixture.engine.folder->root()).absolutePath();
    const QString victimPath = beside + QLatin1Char('/') + victim;
    QVERIFY(QDir().mkpath(QFileInfo(victimPath).absolutePath()));
    QFile file(victimPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("keep"), qint64(4));
    file.close();
    const QStringList before =
        QDir(m_fixture.engine.folder->root())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    TestSupport::LogCapture log;
    step.replace(QLatin1Char('@'), victimPath);
    run({step});
    QCOMPARE(m_fixture.factory->events(), events);

    m_fixture.release();
    QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.queue()->isProcessing() && !m_fixture.queue()->hasQueued(),
                             20000);
    QVERIFY(QFileInfo::exists(victimPath));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep"));
    QCOMPARE(QDir(m_fixture.engine.folder->root())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             before);
}

// A notification of new bytes for a file the engine uploads, or holds a
// local edit of: the echo of the engine's own upload is known by the
// checksum the upload sent, even before the upload's end; other bytes are
// another device's, and where the local version is not on the service (its
// upload pending, or not started) both are kept: a conflict, never a plain
// download over the local file and never nothing.
void TestRemoteIntake::newBytesOfAFileUploading_data()
{
    QTest::addColumn<QString>("local");   // synced, edited, uploading, changed again
    QTest::addColumn<QByteArray>("sent"); // the notification's bytes
    QTest::addColumn<QStringList>("events");

    QTest::newRow("own echo before the upload's end")
        << "uploading" << QByteArray("mine") << QStringList{"upload a.txt", "empty"};
    QTest::newRow("other bytes before the own echo")
        << "uploading" << QByteArray("theirs") << QStringList{"upload a.txt", "conflict R/a.txt"};
    QTest::newRow("other bytes, the uploading file changed again")
        << "changed again" << QByteArray("theirs")
        << QStringList{"upload a.txt", "conflict R/a.txt"};
    QTest::newRow("other bytes, a local edit not uploaded")
        << "edited" << QByteArray("theirs") << QStringList{"conflict R/a.txt"};
    QTest::newRow("other bytes, nothing changed here")
        << "synced" << QByteArray("theirs") << QStringList{"download R/a.txt"};
}

void TestRemoteIntake::newBytesOfAFileUploading()
{
    QFETCH(QString, local);
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, events);

    QVERIFY(m_fixture.begin(false, false));
    const QString path = m_fixture.local(QStringLiteral("a.txt"));
    const auto write = [&path](const QByteArray &bytes) { return writeBytes(path, bytes); };
    // The file as last synced: its row holds what the disk holds.
    QVERIFY(recordSynced(path, "synced bytes", 0));

    auto &service = m_fixture.transfer.fixture.service;
    if (local == QLatin1String("edited")) {
        QVERIFY(write("an edit not uploaded"));
    } else if (local != QLatin1String("synced")) {
        // The upload holds at its allocation: checksummed, nothing stored.
        QVERIFY(write("mine"));
        service.setFault(QStringLiteral("/files/v1/allocate"),
                         TestSupport::Fault::stallAfterHeaders().forMethod("POST"));
        m_fixture.manager->queue()->addEvent(
            m_fixture.factory->makeLocalUpload(path, MSync::UploadOffer::Changed));
        QTRY_COMPARE_WITH_TIMEOUT(service.activeStalls(), 1, 60000);
        if (local == QLatin1String("changed again"))
            QVERIFY(write("mine, changed again"));
    }

    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.engine.push.server.subscriberCount() > 0, 30000);
    m_fixture.push(uploadOfA(sent, 7));
    QCOMPARE(m_fixture.factory->events(), events);

    service.clearFaults();
    service.releaseStalls();
}

// After the engine's own upload of a file: the service's answer names no
// revision, so only the echo tells which one the upload made, also when the
// echo comes before the upload has recorded its end (a loaded machine).
// Another device's next version is taken in, whatever revision the file had
// before; the own echo, even sent again after an outage, is not.
void TestRemoteIntake::notificationsAfterOwnUpload_data()
{
    QTest::addColumn<int>("before"); // the row's revision before the upload; 0: a new file
    // The first notice (the echo) comes while the upload still runs.
    QTest::addColumn<bool>("echoEarly");
    // "revision:mine" (the upload's own bytes) or "revision:theirs"; the
    // first is the upload's echo.
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<QStringList>("events"); // "empty": taken as done

    QTest::newRow("a new file, then another device's next version")
        << 0 << false << QStringList{"1:mine", "2:theirs"}
        << QStringList{"empty", "download R/a.txt"};
    QTest::newRow("a new file, its echo sent again")
        << 0 << false << QStringList{"1:mine", "1:mine"} << QStringList{"empty", "empty"};
    // The service stored the same bytes again (another device put the file
    // back after a folder's delete): the file here holds them already.
    QTest::newRow("a new file, its bytes stored again as the next version")
        << 0 << false << QStringList{"1:mine", "2:mine"} << QStringList{"empty", "empty"};
    QTest::newRow("an edit of revision 3, its bytes stored again as the next version")
        << 3 << false << QStringList{"4:mine", "5:mine", "6:theirs"}
        << QStringList{"empty", "empty", "download R/a.txt"};
    QTest::newRow("an edit of revision 3, then another device's next version")
        << 3 << false << QStringList{"4:mine", "5:theirs"}
        << QStringList{"empty", "download R/a.txt"};
    QTest::newRow("an edit of revision 3, a version before it sent again")
        << 3 << false << QStringList{"4:mine", "3:theirs"} << QStringList{"empty", "empty"};
    QTest::newRow("an edit of revision 3 stored as 6, version 5 sent again")
        << 3 << false << QStringList{"6:mine", "5:theirs"} << QStringList{"empty", "empty"};
    // The file was moved away at the service while the edit was on its way:
    // the upload made a new file there, which starts at revision 1.
    QTest::newRow("an edit of revision 3 stored as a new file, then another device's next version")
        << 3 << false << QStringList{"1:mine", "2:theirs"}
        << QStringList{"empty", "download R/a.txt"};
    QTest::newRow("an edit of revision 3 stored as a new file, its echo before the upload's end, "
                  "then another device's next version")
        << 3 << true << QStringList{"1:mine", "2:theirs"}
        << QStringList{"empty", "download R/a.txt"};
    QTest::newRow("an edit of revision 3, its echo before the upload's end, a version before it "
                  "sent again")
        << 3 << true << QStringList{"4:mine", "3:theirs"} << QStringList{"empty", "empty"};
}

void TestRemoteIntake::notificationsAfterOwnUpload()
{
    QFETCH(int, before);
    QFETCH(bool, echoEarly);
    QFETCH(QStringList, notices);
    QFETCH(QStringList, events);

    QVERIFY(m_fixture.begin(false, false));
    MSync::msynccontext &context = *m_fixture.manager->context();
    const QString path = m_fixture.local(QStringLiteral("a.txt"));
    // Synced at that revision, then edited here.
    if (before > 0)
        QVERIFY(recordSynced(path, "synced bytes", before));
    QVERIFY(writeBytes(path, "mine"));
    const QString mine = TransferFixture::md5("mine");
    const auto push = [&](const QString &notice) {
        const QByteArray bytes = notice.section(QLatin1Char(':'), 1) == QLatin1String("mine")
                                     ? QByteArray("mine")
                                     : QByteArray("theirs");
        return m_fixture.push(uploadOfA(bytes, notice.section(QLatin1Char(':'), 0, 0).toInt()));
    };
    auto &service = m_fixture.transfer.fixture.service;
    // Held at its allocation: checksummed, its end not recorded yet.
    if (echoEarly)
        service.setFault(QStringLiteral("/files/v1/allocate"),
                         TestSupport::Fault::stallAfterHeaders().forMethod("POST"));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.engine.push.server.subscriberCount() > 0, 30000);
    m_fixture.manager->queue()->addEvent(
        m_fixture.factory->makeLocalUpload(path, MSync::UploadOffer::Changed));
    QStringList pushed;
    if (echoEarly) {
        QTRY_COMPARE_WITH_TIMEOUT(service.activeStalls(), 1, 60000);
        m_fixture.factory->clearEvents();
        QCOMPARE(m_fixture.manager->lastRemoteUuid(), push(notices.first()));
        pushed << notices.first();
        QVERIFY(context.database->getFileByLocalPath(path).checksum() != mine);
        service.clearFaults();
        service.releaseStalls();
    }
    QTRY_VERIFY_WITH_TIMEOUT(context.database->getFileByLocalPath(path).checksum() == mine
                                 && !m_fixture.manager->queue()->isUploading(path),
                             60000);
    if (!echoEarly)
        m_fixture.factory->clearEvents();

    for (const QString &notice : notices.mid(pushed.size())) {
        const QUuid uuid = push(notice);
        QCOMPARE(m_fixture.manager->lastRemoteUuid(), uuid);
    }
    QCOMPARE(m_fixture.factory->events().join(QLatin1String(" | ")),
             events.join(QLatin1String(" | ")));
}

// This computer and another device upload one file within milliseconds.
// Whichever upload the service stored last replaced the other there; the
// device of that upload keeps the other version beside its own (a
// conflict), the other device takes the newer one in. So here: another
// device's version stored before the own upload is a conflict, one stored
// after it a download, in whatever order the push channel delivers the
// two notifications (it does not always keep the service's order), while
// the upload runs or once it is recorded. A notification taken in before,
// sent again, stays the past.
void TestRemoteIntake::uploadsCrossingAtTheService_data()
{
    QTest::addColumn<bool>("recorded"); // the own upload ended before the notifications
    // The upload runs inside a full confirmation (the first one after a
    // start sends the edits made while the program was stopped), held at
    // its allocation; it is no event the intake made, so not in "events".
    QTest::addColumn<bool>("inConfirmation");
    // "mine", "theirs" (stored before the own upload) or "later" (stored
    // after it), "base" (the row's own version sent again), in the order
    // delivered.
    QTest::addColumn<QStringList>("delivered");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("theirs stored first, delivered first")
        << false << false << QStringList{"theirs", "mine"}
        << QStringList{"upload a.txt", "conflict R/a.txt", "empty"};
    QTest::newRow("theirs stored first, delivered after the own echo")
        << false << false << QStringList{"mine", "theirs"}
        << QStringList{"upload a.txt", "empty", "conflict R/a.txt"};
    QTest::newRow("theirs stored after the own upload")
        << false << false << QStringList{"mine", "later"}
        << QStringList{"upload a.txt", "empty", "download R/a.txt"};
    QTest::newRow("upload recorded, theirs stored first, delivered after the own echo")
        << true << false << QStringList{"mine", "theirs"}
        << QStringList{"upload a.txt", "empty", "conflict R/a.txt"};
    QTest::newRow("upload recorded, theirs stored after it")
        << true << false << QStringList{"mine", "later"}
        << QStringList{"upload a.txt", "empty", "download R/a.txt"};
    QTest::newRow("upload recorded, the row's version sent again")
        << true << false << QStringList{"mine", "base"}
        << QStringList{"upload a.txt", "empty", "empty"};
    QTest::newRow("in a confirmation, theirs stored first, delivered after the own echo")
        << false << true << QStringList{"mine", "theirs"}
        << QStringList{"empty", "conflict R/a.txt"};
    QTest::newRow("in a confirmation, theirs stored after the own upload")
        << false << true << QStringList{"mine", "later"}
        << QStringList{"empty", "download R/a.txt"};
}

void TestRemoteIntake::uploadsCrossingAtTheService()
{
    QFETCH(bool, recorded);
    QFETCH(bool, inConfirmation);
    QFETCH(QStringList, delivered);
    QFETCH(QStringList, events);

    QVERIFY(m_fixture.begin(false, false));
    MSync::msynccontext &context = *m_fixture.manager->context();
    const QString path = m_fixture.local(QStringLiteral("a.txt"));
    // Synced at revision 7, taken in from the notification of that version.
    const QUuid base = TestSupport::PushFeed::timeUuid();
    QVERIFY(recordSynced(path, "synced bytes", 7));
    MSync::MSyncFile row = context.database->getFileByLocalPath(path);
    row.setUuid(base);
    QVERIFY(context.database->updateFile(row));

    // The service's uuids: theirs, then the own upload's, then later.
    const QUuid theirs = TestSupport::PushFeed::timeUuid();
    const QUuid mine = TestSupport::PushFeed::timeUuid();
    const QUuid later = TestSupport::PushFeed::timeUuid();

    auto &service = m_fixture.transfer.fixture.service;
    QVERIFY(writeBytes(path, "mine"));
    if (!recorded)
        service.setFault(QStringLiteral("/files/v1/allocate"),
                         TestSupport::Fault::stallAfterHeaders().forMethod("POST"));
    if (inConfirmation) {
        // The account's sync area answers the listing; the plan is the
        // upload of the edit, whatever the listing holds.
        service.tree().addFolder(QStringLiteral("/testuser/Mivra/Sync"));
        auto *confirm = new MSync::MConfirmStateEvent(MUuid());
        confirm->setPlanner(std::make_unique<UploadPlanner>(path));
        m_fixture.manager->queue()->addEvent(confirm);
    } else {
        m_fixture.manager->queue()->addEvent(
            m_fixture.factory->makeLocalUpload(path, MSync::UploadOffer::Changed));
    }
    if (recorded)
        QTRY_VERIFY_WITH_TIMEOUT(context.database->getFileByLocalPath(path).checksum()
                                         == TransferFixture::md5("mine")
                                     && !m_fixture.manager->queue()->isUploading(path),
                                 60000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(service.activeStalls(), 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.engine.push.server.subscriberCount() > 0, 30000);

    for (const QString &which : delivered) {
        RemoteTree::Change change;
        QUuid uuid;
        if (which == QLatin1String("mine")) {
            change = uploadOfA("mine", 9);
            uuid = mine;
        } else if (which == QLatin1String("theirs")) {
            change = uploadOfA("theirs", 8);
            uuid = theirs;
        } else if (which == QLatin1String("later")) {
            change = uploadOfA("later", 10);
            uuid = later;
        } else {
            change = uploadOfA("synced bytes", 7);
            uuid = base;
        }
        change.user = QStringLiteral("testuser");
        change.actor = {QStringLiteral("testuser"), QStringLiteral("Laptop")};
        m_fixture.pushAgain(change, uuid);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.manager->lastRemoteUuid(), uuid, 12000);
    }
    QCOMPARE(m_fixture.factory->events().join(QLatin1String(" | ")),
             events.join(QLatin1String(" | ")));

    service.clearFaults();
    service.releaseStalls();
}

// Two uploads of one file from here, their echoes taken in; the push
// channel then sends the first echo again (after an outage). That version
// was this computer's and is the past of the second: no conflict copy of
// it, though it is older than an own echo of a moment ago.
void TestRemoteIntake::ownEarlierEchoSentAgain()
{
    QVERIFY(m_fixture.begin(false, false));
    MSync::msynccontext &context = *m_fixture.manager->context();
    const QString path = m_fixture.local(QStringLiteral("a.txt"));
    QVERIFY(recordSynced(path, "synced bytes", 7));
    MSync::MSyncFile row = context.database->getFileByLocalPath(path);
    row.setUuid(TestSupport::PushFeed::timeUuid());
    QVERIFY(context.database->updateFile(row));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.engine.push.server.subscriberCount() > 0, 30000);

    const auto uploadAndEcho = [&](const QByteArray &bytes, int revision) {
        if (!writeBytes(path, bytes))
            return QUuid();
        m_fixture.manager->queue()->addEvent(
            m_fixture.factory->makeLocalUpload(path, MSync::UploadOffer::Changed));
        if (!QTest::qWaitFor(
                [&] {
                    return context.database->getFileByLocalPath(path).checksum()
                               == TransferFixture::md5(bytes)
                           && !m_fixture.manager->queue()->isUploading(path);
                },
                60000))
            return QUuid();
        RemoteTree::Change echo = uploadOfA(bytes, revision);
        echo.user = QStringLiteral("testuser");
        echo.actor = {QStringLiteral("testuser"), QStringLiteral("Laptop")};
        return m_fixture.push(echo);
    };
    const QUuid first = uploadAndEcho("first", 8);
    QVERIFY(!first.isNull());
    QVERIFY(!uploadAndEcho("second", 9).isNull());

    RemoteTree::Change again = uploadOfA("first", 8);
    again.user = QStringLiteral("testuser");
    again.actor = {QStringLiteral("testuser"), QStringLiteral("Laptop")};
    m_fixture.pushAgain(again, first);
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.manager->lastRemoteUuid(), first, 12000);
    QCOMPARE(m_fixture.factory->events().join(QLatin1String(" | ")),
             QStringLiteral("upload a.txt | empty | upload a.txt | empty | empty"));
}

// Another device writes below a folder the user has just moved or deleted
// here. A change the service made before the move's echo follows the move:
// the file arrives at the folder's new place. One below a folder gone from
// disk before the local intake told the engine waits for that; once it
// knows of a move the change follows it, and after a few tries it is given
// up (its uuid recorded) without a download that would make the folder again.
void TestRemoteIntake::changeBelowAFolderGoneHere_data()
{
    // Steps: "mv d e" (the folder renamed on disk), "rm d" (removed from
    // disk), "told" (the local intake tells the engine of the last of
    // them), "push R/path" (another device's new file there).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("moved, told, then the change")
        << QStringList{"mv d e", "told", "push R/d/f.bin"}
        << QStringList{"move d > e", "empty", "download R/e/f.bin"};
    QTest::newRow("moved, told, a change deeper below")
        << QStringList{"mv d e", "told", "push R/d/s/f.bin"}
        << QStringList{"move d > e", "empty", "download R/e/s/f.bin"};
    QTest::newRow("moved, told, a change in a folder named like it")
        << QStringList{"mv d e", "told", "push R/dx/f.bin"}
        << QStringList{"move d > e", "download R/dx/f.bin"};
    QTest::newRow("moved, the change, then told")
        << QStringList{"mv d e", "push R/d/f.bin", "told"}
        << QStringList{"move d > e", "empty", "download R/e/f.bin"};
    QTest::newRow("removed, never told")
        << QStringList{"rm d", "push R/d/f.bin"} << QStringList{"empty"};
    QTest::newRow("removed, the change, then told")
        << QStringList{"rm d", "push R/d/f.bin", "told"}
        << QStringList{"delete d", "empty"};
}

void TestRemoteIntake::changeBelowAFolderGoneHere()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, events);

    // The local intake takes nothing in while a full confirmation waits: the
    // events wait behind another one instead.
    QVERIFY(m_fixture.begin(false, false));
    SyncTest::Script holder = SyncTest::named(QStringLiteral("holder"));
    holder.type = MSync::ChecksumEventType;
    holder.abortAnswer = true;
    m_fixture.queue()->addEvent(new SyncTest::ScriptedEvent(holder));
    QTRY_COMPARE_WITH_TIMEOUT(holder.probe->starts.loadRelaxed(), 1, 10000);
    MSync::msynccontext &context = *m_fixture.manager->context();
    for (const QString &folder : {QStringLiteral("d"), QStringLiteral("dx")}) {
        QVERIFY(QDir().mkpath(m_fixture.local(folder)));
        QVERIFY(context.folderCache->ensureFolder(m_fixture.local(folder)) > 0);
    }
    std::shared_ptr<Event> told;
    for (const QString &step : steps) {
        const QStringList words = step.split(QLatin1Char(' '));
        if (words.first() == QLatin1String("mv")) {
            QVERIFY(QDir().rename(m_fixture.local(words.at(1)), m_fixture.local(words.at(2))));
            told = make_event(Event::Moved,
                              m_fixture.local(words.at(1)),
                              true,
                              m_fixture.local(words.at(2)));
        } else if (words.first() == QLatin1String("rm")) {
            QVERIFY(QDir(m_fixture.local(words.at(1))).removeRecursively());
            told = make_event(Event::Deleted, m_fixture.local(words.at(1)), true);
        } else if (words.first() == QLatin1String("told")) {
            m_fixture.manager->local_filesystem_event(told);
            QTRY_VERIFY_WITH_TIMEOUT(!m_fixture.factory->events().isEmpty(), 10000);
        } else {
            RemoteTree::Change upload = change(QStringLiteral("NEW_UPLOAD ") + words.at(1));
            m_fixture.push(upload);
        }
    }
    // A change waits for the local intake a few seconds at most.
    const bool made = QTest::qWaitFor([&] { return m_fixture.factory->events() == events; }, 30000);
    QVERIFY2(made, qPrintable(m_fixture.factory->events().join(QStringLiteral(" | "))));
}

// Earlier builds recorded revision 11 for every file they uploaded, a
// number the service never gave. On the first opening after the upgrade
// such a row's revision is unknown: another device's next version of the
// file, whatever its revision, is taken in, not dropped as a past one.
void TestRemoteIntake::rowOfAnEarlierBuild_data()
{
    QTest::addColumn<int>("revision"); // of the other device's version
    QTest::newRow("revision 3") << 3;
    QTest::newRow("revision 10") << 10;
    QTest::newRow("revision 12") << 12;
}

void TestRemoteIntake::rowOfAnEarlierBuild()
{
    QFETCH(int, revision);
    const auto asEarlierBuildsWrote = [](const QString &databaseFile) {
        const QString root = QFileInfo(databaseFile).path() + QStringLiteral("/Sync");
        const QString path = root + QStringLiteral("/a.txt");
        if (!writeBytes(path, "mine"))
            return false;
        const QFileInfo info(path);
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                        QStringLiteral("earlier build"));
            db.setDatabaseName(databaseFile);
            QSqlQuery query(db);
            ok = db.open() && query.exec(QStringLiteral("PRAGMA user_version = 0"))
                 && query.prepare(QStringLiteral(
                     "INSERT INTO mwt_files (mwc_remotepath, mwc_remotesize, mwc_localpath, "
                     "mwc_localsize, mwc_created, mwc_modified, mwc_checksum, mwc_state, "
                     "mwc_revision, mwc_folderid) VALUES (?, 4, ?, 4, ?, ?, ?, "
                     "'UpdatedFileState', 11, 0)"));
            if (ok) {
                query.addBindValue(IntakeFixture::remote(QStringLiteral("a.txt")));
                query.addBindValue(path);
                query.addBindValue(info.lastModified().toSecsSinceEpoch());
                query.addBindValue(info.lastModified().toSecsSinceEpoch());
                query.addBindValue(TransferFixture::md5("mine"));
                ok = query.exec();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("earlier build"));
        return ok;
    };
    QVERIFY(m_fixture.begin(false, true, SyncTest::Outcome(), asEarlierBuildsWrote));
    const QString path = m_fixture.local(QStringLiteral("a.txt"));
    QCOMPARE(m_fixture.manager->context()->database->getFileByLocalPath(path).checksum(),
             TransferFixture::md5("mine"));

    m_fixture.push(uploadOfA("theirs", revision));
    QCOMPARE(m_fixture.factory->events(), QStringList{"download R/a.txt"});
}

// The echo of the engine's own upload that comes after its mark expired (a
// replay once the push channel is back), the file saved again here since:
// those bytes are this computer's, never another device's, so no conflict
// copy is made of the user's own version. Other bytes still keep both.
void TestRemoteIntake::ownEchoAfterItsMarkExpired_data()
{
    QTest::addColumn<QByteArray>("sent"); // the notification's bytes
    QTest::addColumn<QStringList>("events");
    QTest::newRow("the upload's own echo") << QByteArray("mine") << QStringList{"empty"};
    QTest::newRow("another device's bytes")
        << QByteArray("theirs") << QStringList{"conflict R/a.txt"};
}

void TestRemoteIntake::ownEchoAfterItsMarkExpired()
{
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, events);

    QVERIFY(m_fixture.begin(false, false));
    const QString path = m_fixture.local(QStringLiteral("a.txt"));
    uploadWhoseEchoMarkExpired(path);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(writeBytes(path, "mine, saved again"));
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.engine.push.server.subscriberCount() > 0, 30000);
    m_fixture.factory->clearEvents();

    m_fixture.push(uploadOfA(sent, 1));
    QCOMPARE(m_fixture.factory->events().join(QLatin1String(" | ")),
             events.join(QLatin1String(" | ")));
}

// An upload's echo never came (the push channel was down and the engine
// caught up otherwise). Another device then stored a version of its own,
// and later the bytes this computer once sent (restoring that version):
// the service's file changed, and the change is taken in, not taken for an
// echo of the upload long past.
void TestRemoteIntake::sentBytesAfterAnotherDevicesVersion()
{
    QVERIFY(m_fixture.begin(false, false));
    const QString path = m_fixture.local(QStringLiteral("a.txt"));
    uploadWhoseEchoMarkExpired(path);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.engine.push.server.subscriberCount() > 0, 30000);
    m_fixture.factory->clearEvents();

    m_fixture.push(uploadOfA("theirs", 20));
    m_fixture.push(uploadOfA("mine", 21));
    QCOMPARE(m_fixture.factory->events().join(QLatin1String(" | ")),
             QStringLiteral("download R/a.txt | download R/a.txt"));
}

QTEST_GUILESS_MAIN(TestRemoteIntake)
#include "tst_remoteintake.moc"
