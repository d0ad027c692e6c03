// The block index's retries: the wait before a batch, uploads before
// downloads, one batch in flight at a time, the reports of the retrying
// events, the metadata refresh against the test service (a reply after the
// stop of sync is dropped), a download whose folder was moved since (the
// retry follows its row), and a sync root on a file system that is
// unmounted and mounted again.
#include "blockfixture.h"
#include "mftp/servicefixture.h"
#include "mftp/stub.h"
#include "mftp/xml/xmlfields.h"
#include "support/logcapture.h"
#include "support/privileges.h"
#include "sync/core/records/filestate.h"
#include "syncfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using MSync::Block;
using MSync::BlockIndex;
using SyncTest::writeFile;
using TestSupport::Fault;
using TestSupport::RecordedRequest;
using TestSupport::Reply;

namespace {

// In the notation of the service's records. It is both the created and the modified time there, so
// the tests compare either with serverTime(kTime).
const char *const kTime = "2023-11-14-T22:13:20Z";

// The service's answer to a metadata request for "doc.txt". Size 10 and the default md5 differ
// from what storeFileRow() writes (9 or none, and "old"), so a test can tell which version a row
// or record describes. Revision 0 gives an answer the index rejects.
QByteArray fileRecord(int revision, const QByteArray &md5 = "0123456789abcdef0123456789abcdef")
{
    return "<file name=\"doc.txt\" uuid=\"u-1\"><currentRevision><number>"
           + QByteArray::number(revision) + "</number><size>10</size><md5>" + md5
           + "</md5><state>COMPLETED</state><created>" + kTime + "</created><modified>" + kTime
           + "</modified></currentRevision></file>";
}

} // namespace

// Time is moved by hand through the fixture's clock, so waits of up to an hour are tested without
// waiting. Batches end in the fixture's factory, which records the paths it was given; the
// metadata requests do go to the test service, and those tests wait for real replies.
class TestBlockRetry : public QObject
{
    Q_OBJECT

public:
    // Takes the reason why mounts are impossible here, or an empty string if they are possible;
    // rootOnAnUnmountedFileSystem() skips itself with that text.
    explicit TestBlockRetry(const QString &noMounts)
        : m_noMounts(noMounts)
    {}

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void waitFollowsAverageAttempts_data();
    void waitFollowsAverageAttempts();
    void uploadsBeforeDownloads();
    void noSecondBatchWhileOneIsInFlight();
    void goneUploadIsDropped();
    void downloadFollowsItsMovedRow_data();
    void downloadFollowsItsMovedRow();
    void downloadWithoutRecordWaits();
    void retryUploadsNowWaitsTwentySeconds();
    void resumeTicksAtOnce();
    void failedDownloadRefreshesItsRecord_data();
    void failedDownloadRefreshesItsRecord();
    void replyAfterStopIsDropped_data();
    void replyAfterStopIsDropped();
    void rootOnAnUnmountedFileSystem();

private:
    // An upload block of a new file, with attempts made already.
    QString addUpload(const QString &name, int attempts = 0);
    // The sync database's row of the remote file, at revision 3.
    // The row of a synced "doc.txt" at revision 3; with onDisk, the file
    // of that version lies at its path as the row records it.
    void storeFileRow(const QString &remote, bool onDisk = false);

    QString m_noMounts;
    // Declared before m_fixture and therefore destroyed after it, so the service outlives whatever
    // the fixture still holds.
    ServiceFixture m_service;
    SyncTest::BlockFixture m_fixture;
};

// The service and the worker are started once for all tests; init() wipes the service's state
// between them.
void TestBlockRetry::initTestCase()
{
    QVERIFY(m_service.start());
    Mftp::start_worker();
}

// The fixture is not opened here, because the tests choose their own root or prepare data first.
void TestBlockRetry::init()
{
    m_service.reset();
    m_service.service.clearHandlers();
}

// Also runs after a test that failed or skipped halfway, so no test leaves its index open for the
// next.
void TestBlockRetry::cleanup()
{
    m_fixture.close();
}

// Replies still held back by a test that failed midway are let go first, so the worker is not
// stopped with a request hanging on them.
void TestBlockRetry::cleanupTestCase()
{
    m_service.service.releaseStalls();
    Mftp::stop_worker();
}

// Writes the file as well as the block, because a retry drops the block of a file that is gone.
// The attempts are recorded before the block is added, so index and row start with them.
QString TestBlockRetry::addUpload(const QString &name, int attempts)
{
    const QString path = m_fixture.local(name);
    writeFile(path, name.toUtf8());
    Block block(MSync::BlockedUploadFile, path);
    for (int i = 0; i < attempts; ++i)
        block.recordAttempt(1700000000);
    BlockIndex::add(block);
    return path;
}

// Revision 3 and checksum "old" differ from whatever the test service answers, which makes an
// overwritten row visible.
void TestBlockRetry::storeFileRow(const QString &remote, bool onDisk)
{
    SyncManagerMessage::SyncFile request;
    request.remotepath = remote;
    request.localpath = m_fixture.local("doc.txt");
    request.md5 = "old";
    request.revision = 3;
    if (onDisk) {
        QFile held(request.localpath);
        // "old bytes" is 9 bytes long; size and time are then taken over into the row, so that row
        // and file agree and the file counts as unedited.
        QVERIFY(held.open(QIODevice::WriteOnly) && held.write("old bytes") == 9);
        held.close();
        request.size = 9;
        request.modified = QFileInfo(request.localpath).lastModified().toSecsSinceEpoch();
    }
    MSync::MSyncFile file(request);
    file.setState(MSync::UpdatedFileState);
    QVERIFY(m_fixture.database().insertFile(file));
}

// Each row gives a moment at which the batch must still wait and one at which it must go, both
// counted from the adding of the blocks.
void TestBlockRetry::waitFollowsAverageAttempts_data()
{
    QTest::addColumn<QList<int>>("attempts");
    QTest::addColumn<qint64>("notYetMs");
    QTest::addColumn<qint64>("dueMs");
    // 4 / 3 = 1 whole attempt on average: one minute, not 80 seconds.
    QTest::newRow("1, 1, 2") << QList<int>{1, 1, 2} << qint64(59000) << qint64(61000);
    // An average of 0 means no wait, yet the tick at 0 ms sends nothing: the time passed must
    // exceed the wait, not just reach it.
    QTest::newRow("never attempted") << QList<int>{0} << qint64(0) << qint64(1);
    // (119 + 121) / 2 = 120 attempts would mean two hours; the cap makes it one, so the batch goes
    // between 3599 and 3601 seconds.
    QTest::newRow("120 on average, capped")
        << QList<int>{119, 121} << qint64(3599000) << qint64(3601000);
}

// Ticks once just before the wait is over and once just after it, and expects the whole set of
// uploads in a single batch.
void TestBlockRetry::waitFollowsAverageAttempts()
{
    QFETCH(QList<int>, attempts);
    QFETCH(qint64, notYetMs);
    QFETCH(qint64, dueMs);
    QVERIFY(m_fixture.open());
    QStringList paths;
    for (int i = 0; i < attempts.size(); ++i)
        paths.append(addUpload(QString("f%1.txt").arg(i), attempts[i]));

    m_fixture.tickAfter(notYetMs);
    QCOMPARE(m_fixture.factory->uploads.size(), 0);
    // tickAfter() adds to the clock, so only the difference is passed: 61000 - 59000 = 2000 ms in
    // the first row.
    m_fixture.tickAfter(dueMs - notYetMs);
    QCOMPARE(m_fixture.factory->uploads.size(), 1);
    QStringList sent = m_fixture.factory->uploads[0];
    sent.sort();
    QCOMPARE(sent, paths);
    for (const QString &path : paths) {
        QVERIFY(m_fixture.block(path).isOngoing());
        // The attempt is counted when the batch is sent, not when its result arrives: the file
        // with 2 attempts now has 3.
        QCOMPARE(m_fixture.block(path).attempts(), attempts[paths.indexOf(path)] + 1);
    }
    QCOMPARE(m_fixture.index()->uploadsInFlight(), paths.size());
}

// Both blocks are due from the first tick on, so their order comes from the index's preference and
// not from their waits.
void TestBlockRetry::uploadsBeforeDownloads()
{
    QVERIFY(m_fixture.open());
    const QString upload = addUpload("u.txt");
    auto record = std::make_shared<SyncManagerMessage::SyncFile>();
    record->remotepath = m_fixture.remote("d.txt");
    // The block's path is the remote path, and it carries a record; without one the download would
    // stay behind, as downloadWithoutRecordWaits() shows.
    BlockIndex::add(Block(MSync::BlockedDownload, record->remotepath, record));

    m_fixture.tickAfter(1);
    QCOMPARE(m_fixture.factory->uploads, QList<QStringList>{{upload}});
    QCOMPARE(m_fixture.factory->downloads.size(), 0);
    // Next tick: the uploads are in flight, so the downloads go.
    m_fixture.tickAfter(1);
    QCOMPARE(m_fixture.factory->uploads.size(), 1);
    QCOMPARE(m_fixture.factory->downloads, QList<QStringList>{{record->remotepath}});
    QCOMPARE(m_fixture.index()->downloadsInFlight(), 1);

    QSignalSpy removed(m_fixture.index(), &BlockIndex::removed);
    QVERIFY(BlockIndex::downloadFinished(record->remotepath, true));
    // The first report removed the block, so a second one for the same path finds nothing and says
    // so. It adds no removed signal either: the two counted below are the download's and the
    // upload's.
    QVERIFY(!BlockIndex::downloadFinished(record->remotepath, true));
    BlockIndex::uploadFinished(upload, true);
    QCOMPARE(removed.count(), 2);
    QVERIFY(m_fixture.rows().isEmpty());
    // Nothing left: the tick stops.
    QVERIFY(!m_fixture.index()->timer()->isActive());
}

// A batch is in flight until each of its files has been reported, whether as done or as failed.
void TestBlockRetry::noSecondBatchWhileOneIsInFlight()
{
    QVERIFY(m_fixture.open());
    const QString first = addUpload("a.txt");
    const QString second = addUpload("b.txt");
    m_fixture.tickAfter(1);
    QCOMPARE(m_fixture.factory->uploads.size(), 1);

    const QString third = addUpload("c.txt");
    // Longer than the longest wait, so the only thing left to hold back the new upload is the
    // batch in flight.
    m_fixture.tickAfter(BlockIndex::WaitMaxMs + 1);
    QCOMPARE(m_fixture.factory->uploads.size(), 1);
    // One of two reports: "b.txt" is still out, and the batch with it.
    BlockIndex::uploadFinished(first, true);
    m_fixture.tickAfter(BlockIndex::WaitMaxMs + 1);
    QCOMPARE(m_fixture.factory->uploads.size(), 1);

    // The last report frees the way: the failed one is stored and goes again
    // with the new one ((1 + 0) / 2 = 0 attempts on average: no wait).
    BlockIndex::uploadFinished(second, false);
    QVERIFY(!m_fixture.block(second).isOngoing());
    // The failed "b.txt" and the waiting "c.txt"; the row of "a.txt" went with its success.
    QCOMPARE(m_fixture.rows().size(), 2);
    for (const Block &row : m_fixture.rows()) {
        if (row.path() == second)
            QCOMPARE(row.attempts(), 1);
    }
    m_fixture.tickAfter(1);
    QCOMPARE(m_fixture.factory->uploads.size(), 2);
    QStringList sent = m_fixture.factory->uploads[1];
    sent.sort();
    QCOMPARE(sent, QStringList({second, third}));
}

// The file disappears between the block and its retry. The block goes from index and database, the
// factory is not called at all, and with nothing left the timer stops.
void TestBlockRetry::goneUploadIsDropped()
{
    QVERIFY(m_fixture.open());
    const QString path = addUpload("gone.txt");
    QVERIFY(QFile::remove(path));
    QSignalSpy removed(m_fixture.index(), &BlockIndex::removed);
    m_fixture.tickAfter(1);
    QCOMPARE(removed.count(), 1);
    QVERIFY(m_fixture.rows().isEmpty());
    QVERIFY(m_fixture.factory->uploads.isEmpty());
    QVERIFY(!m_fixture.index()->timer()->isActive());
}

// A blocked download whose folder was moved since, here or at the service,
// its row moved with it: the retry fetches the file where the row is now,
// under the block's new path. A folder gone without its row (it left the
// sync) drops the retry.
void TestBlockRetry::downloadFollowsItsMovedRow_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("rowMoved");
    QTest::newRow("download, row moved") << int(MSync::BlockedDownload) << true;
    // This type is filed under the local path, the other under the remote one, so both kinds of
    // key have to follow the row.
    QTest::newRow("root gone at the answer, row moved") << int(MSync::BlockMissingDRoot) << true;
    QTest::newRow("download, folder gone") << int(MSync::BlockedDownload) << false;
}

// Blocks a download, moves its folder on disk behind the index's back, and lets the next tick find
// out. The row is what decides: if it has moved along, the block takes its new paths; if not, the
// block is dropped.
void TestBlockRetry::downloadFollowsItsMovedRow()
{
    QFETCH(int, type);
    QFETCH(bool, rowMoved);
    QVERIFY(m_fixture.open());
    QVERIFY(QDir().mkpath(m_fixture.local("d")));
    SyncManagerMessage::SyncFile request;
    request.remotepath = m_fixture.remote("d/f.txt");
    request.localpath = m_fixture.local("d/f.txt");
    request.md5 = "0123456789abcdef0123456789abcdef";
    request.revision = 1;
    MSync::MSyncFile row(request);
    row.setState(MSync::BlockedFileState);
    QVERIFY(m_fixture.database().insertFile(row));
    // Read back because the id is given by the database; the request has none.
    row = m_fixture.database().getFileByLocalPath(request.localpath);
    QVERIFY(row.isValid());
    auto record = std::make_shared<SyncManagerMessage::SyncFile>(request);
    // The paths in the record are about to go stale, while the row's id stays the same through the
    // move.
    record->id = qint32(row.id());
    const bool byLocal = type == MSync::BlockMissingDRoot;
    BlockIndex::add(Block(type, byLocal ? request.localpath : request.remotepath, record));

    QVERIFY(QDir().rename(m_fixture.local("d"), m_fixture.local("e")));
    if (rowMoved) {
        // The move is completed in two steps, the local side first and then the remote one, and is
        // in the database only after updateFile().
        row.beginMove(QFileInfo(m_fixture.local("e/f.txt")));
        row.completeMove(m_fixture.remote("e/f.txt"));
        QVERIFY(m_fixture.database().updateFile(row));
    }
    m_fixture.tickAfter(1);
    if (!rowMoved) {
        // The factory is called, but with an empty list: one batch without files, not the absence
        // of a batch.
        QCOMPARE(m_fixture.factory->downloads, QList<QStringList>{QStringList()});
        QVERIFY(m_fixture.rows().isEmpty());
        return;
    }
    const QString movedKey = byLocal ? m_fixture.local("e/f.txt") : m_fixture.remote("e/f.txt");
    // The factory gets the remote path for both types, even where the block is filed under the
    // local one.
    QCOMPARE(m_fixture.factory->downloads, QList<QStringList>{{m_fixture.remote("e/f.txt")}});
    QCOMPARE(BlockIndex::blockTypeOf(movedKey), type);
    // 0 means no block: the old key must be gone, or the same file would be retried twice.
    QCOMPARE(BlockIndex::blockTypeOf(byLocal ? request.localpath : request.remotepath), 0);
    QCOMPARE(m_fixture.block(movedKey).file()->localpath, m_fixture.local("e/f.txt"));
    QCOMPARE(m_fixture.rows().size(), 1);
    QCOMPARE(m_fixture.rows().first().path(), movedKey);
    // The report has to use the new key as well, since the block is no longer found under the old
    // one.
    QVERIFY(BlockIndex::downloadFinished(movedKey, true));
    QVERIFY(m_fixture.rows().isEmpty());
}

// A download cannot be fetched without the record that describes it. The block is left out of the
// batch, is not marked as ongoing and keeps its type, so it can go once a record arrives.
void TestBlockRetry::downloadWithoutRecordWaits()
{
    QVERIFY(m_fixture.open());
    const QString path = m_fixture.remote("norecord.txt");
    BlockIndex::add(Block(MSync::BlockNoSpaceOnDevice, path));
    TestSupport::LogCapture log;
    m_fixture.tickAfter(1);
    QCOMPARE(log.count("TRACE BlockedIndex - dlid Download space fail " + path), 1);
    // One call with an empty list, which leaves nothing in flight.
    QCOMPARE(m_fixture.factory->downloads, QList<QStringList>{QStringList()});
    QCOMPARE(m_fixture.index()->downloadsInFlight(), 0);
    QVERIFY(!m_fixture.block(path).isOngoing());
    QCOMPARE(BlockIndex::blockTypeOf(path), int(MSync::BlockNoSpaceOnDevice));
}

// Tests both sides of the limit: one millisecond short of RetryNowMinMs does nothing, the exact
// value sends. The tick differs here, as it needs more than its wait.
void TestBlockRetry::retryUploadsNowWaitsTwentySeconds()
{
    QVERIFY(m_fixture.open());
    const QString upload = addUpload("u.txt");
    const QString full = m_fixture.local("full.txt");
    QVERIFY(writeFile(full, "full"));
    // An upload refused for capacity goes in the same batch as a plain blocked one.
    BlockIndex::add(Block(MSync::BlockedUploadCapacity, full));

    m_fixture.now += BlockIndex::RetryNowMinMs - 1;
    BlockIndex::retryUploadsNow();
    QVERIFY(m_fixture.factory->uploads.isEmpty());
    m_fixture.now += 1;
    BlockIndex::retryUploadsNow();
    QCOMPARE(m_fixture.factory->uploads.size(), 1);
    QStringList sent = m_fixture.factory->uploads[0];
    sent.sort();
    QCOMPARE(sent, QStringList({full, upload}));

    // A reset starts the twenty seconds again and frees the blocks.
    BlockIndex::resetRetryClock();
    QVERIFY(!m_fixture.block(upload).isOngoing());
    QCOMPARE(m_fixture.index()->uploadsInFlight(), 0);
    // Again one millisecond short, now counted from the reset; the one batch recorded is still the
    // first.
    m_fixture.now += BlockIndex::RetryNowMinMs - 1;
    BlockIndex::retryUploadsNow();
    QCOMPARE(m_fixture.factory->uploads.size(), 1);
}

// With an empty index resume() does nothing, not even start the timer. With a block it ticks at
// once and then resets the clock.
void TestBlockRetry::resumeTicksAtOnce()
{
    QVERIFY(m_fixture.open());
    BlockIndex::resume();
    QVERIFY(!m_fixture.index()->timer()->isActive());
    const QString upload = addUpload("u.txt");
    // Adding the block started the timer; stopping it here means that the active timer seen below
    // is the work of resume().
    m_fixture.index()->timer()->stop();
    // A block without attempts has no wait, but the tick needs at least a millisecond to have
    // passed.
    m_fixture.now += 1;
    BlockIndex::resume();
    QCOMPARE(m_fixture.factory->uploads, QList<QStringList>{{upload}});
    QVERIFY(m_fixture.index()->timer()->isActive());
    // The reset after the tick leaves nothing ongoing.
    QVERIFY(!m_fixture.block(upload).isOngoing());
}

void TestBlockRetry::failedDownloadRefreshesItsRecord_data()
{
    QTest::addColumn<int>("revision");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("onDisk");
    QTest::newRow("revision 7") << 7 << int(MSync::BlockedDownload) << false;
    // An answer without a usable revision: row and block must stay as they were.
    QTest::newRow("revision 0") << 0 << int(MSync::BlockedDownload) << false;
    // The block comes with a record, so the first request is made after the failed retry, not when
    // the block is added.
    QTest::newRow("no space, revision 7") << 7 << int(MSync::BlockNoSpaceOnDevice) << false;
    // The old version still in place (the file could not be replaced): the
    // row keeps describing it, or the old bytes pass for an edit of the
    // user's and the retry sets the service's version aside as a conflict.
    QTest::newRow("revision 7, the old version on disk")
        << 7 << int(MSync::BlockedDownload) << true;
}

// Adding a download block without a record asks the service for one at once, and a failed retry
// asks again. The answer goes into the block's record and, unless the old file still lies on disk,
// into the database row.
void TestBlockRetry::failedDownloadRefreshesItsRecord()
{
    QFETCH(int, revision);
    QFETCH(int, type);
    QFETCH(bool, onDisk);
    QVERIFY(m_fixture.open());
    const QString remote = m_fixture.remote("doc.txt");
    storeFileRow(remote, onDisk);
    const QString route = "/mfs" + remote;
    // Installed before the block is added, because the adding already sends the request.
    m_service.service.setHandler("GET", route, [revision](const RecordedRequest &) {
        return Reply::ok(fileRecord(revision));
    });
    TestSupport::LogCapture log;
    // The index logs one of these lines when it has dealt with an answer, so their count tells the
    // test how many refreshes are over.
    const QString done = revision > 0 ? "TRACE BlockedIndex - update block timer[active][30000ms] "
                                      : "WARN BlockedIndex - Invalid current from remote for : ";
    // A download refused for space keeps the record it was refused with
    // (the service's time in it); a failed download asks for one.
    const bool noSpace = type == MSync::BlockNoSpaceOnDevice;
    // Lacks md5, size and revision on purpose: if the block has them at the end, they came from
    // the service.
    auto refused = std::make_shared<SyncManagerMessage::SyncFile>();
    refused->remotepath = remote;
    refused->localpath = m_fixture.local("doc.txt");
    refused->modified = Mftp::Xml::serverTime(kTime).toSecsSinceEpoch();
    BlockIndex::add(noSpace ? Block(type, remote, refused) : Block(type, remote));
    if (!noSpace)
        QTRY_COMPARE_WITH_TIMEOUT(log.count(done + remote), 1, 30000);

    // A failed retry asks again.
    QVERIFY(BlockIndex::downloadFinished(remote, false));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(done + remote), noSpace ? 1 : 2, 30000);
    // Counted at the service too, so that a request without a log line would not go unnoticed.
    int gets = 0;
    for (const RecordedRequest &request : m_service.service.requests())
        gets += request.path == route.toUtf8() && request.method == "GET" ? 1 : 0;
    QCOMPARE(gets, noSpace ? 1 : 2);
    // No batch has gone out yet; the failed report alone makes the attempt, and the refreshes add
    // none.
    QCOMPARE(m_fixture.block(remote).attempts(), 1);

    const MSync::MSyncFile row = m_fixture.database().getFileByRemotePath(remote);
    const Block block = m_fixture.block(remote);
    // The rejected answer changed nothing: the row is still at revision 3, and the block still has
    // no record to be sent with.
    if (revision == 0) {
        QCOMPARE(row.revision(), 3);
        QCOMPARE(row.checksum(), QString("old"));
        QVERIFY(!block.file());
        return;
    }
    // Row and file on disk still agree: 9 bytes, the file's own time, revision 3. The block's
    // record, checked further down, has moved on to revision 7 all the same.
    if (onDisk) {
        QCOMPARE(row.revision(), 3);
        QCOMPARE(row.checksum(), QString("old"));
        QCOMPARE(row.localSize(), qint64(9));
        QCOMPARE(row.modified(),
                 QFileInfo(m_fixture.local("doc.txt")).lastModified().toSecsSinceEpoch());
    } else {
        // No local file to protect here, so the row takes over the service's version, its size of
        // 10 counting for both the local and the remote side.
        QCOMPARE(row.revision(), 7);
        QCOMPARE(row.checksum(), QString("0123456789abcdef0123456789abcdef"));
        QCOMPARE(row.remoteSize(), qint64(10));
        QCOMPARE(row.localSize(), qint64(10));
        QCOMPARE(row.modified(), Mftp::Xml::serverTime(kTime).toSecsSinceEpoch());
    }
    QVERIFY(block.file());
    QCOMPARE(block.file()->md5, QString("0123456789abcdef0123456789abcdef"));
    QCOMPARE(block.file()->size, qint64(10));
    QCOMPARE(block.file()->revision, 7);
    QCOMPARE(block.file()->remotepath, remote);
    QCOMPARE(block.file()->localpath, m_fixture.local("doc.txt"));
    // Ties the new record to the row, so that a later move of the row can be followed.
    QCOMPARE(block.file()->id, qint32(row.id()));
    // The retried download sets the service's times on the file.
    QCOMPARE(block.file()->modified, Mftp::Xml::serverTime(kTime).toSecsSinceEpoch());
    QCOMPARE(block.file()->created, Mftp::Xml::serverTime(kTime).toSecsSinceEpoch());
    // With its record the block now goes in a batch.
    m_fixture.tickAfter(BlockIndex::WaitPerAttemptMs + 1);
    // One attempt makes a wait of one WaitPerAttemptMs, and the tick came a millisecond after it.
    QCOMPARE(m_fixture.factory->downloads, QList<QStringList>{{remote}});
}

// The reply can find the index empty or not there at all; neither may lead to a write or a log
// line.
void TestBlockRetry::replyAfterStopIsDropped_data()
{
    QTest::addColumn<bool>("destroyed");
    QTest::newRow("index cleared") << false;
    QTest::newRow("index destroyed") << true;
}

// Holds the service's answer back after its headers, stops the index, then lets the answer through
// and checks that it changes nothing.
void TestBlockRetry::replyAfterStopIsDropped()
{
    QFETCH(bool, destroyed);
    QVERIFY(m_fixture.open());
    const QString remote = m_fixture.remote("doc.txt");
    storeFileRow(remote);
    m_service.service.setFault("/mfs" + remote, Fault::stallAfterHeaders(fileRecord(7)));
    BlockIndex::add(Block(MSync::BlockedDownload, remote));
    // The request must really be under way before the stop, or the test would pass without a late
    // reply.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.service.activeStalls(), 1, 30000);

    // A reference of the test's own, so the pending requests can be counted whatever the stop does
    // to the context.
    const std::shared_ptr<Mftp::stub> stub = m_fixture.context->stub;
    BlockIndex::clear();
    if (destroyed)
        BlockIndex::destroyInstance();
    TestSupport::LogCapture log;
    m_service.service.releaseStalls();
    // Waits until the request is over; only then does the absence of log lines and of a changed
    // row say anything.
    QTRY_COMPARE_WITH_TIMEOUT(stub->pendingCount(), 0, 30000);
    QCOMPARE(log.matching("BlockedIndex").size(), 0);
    QCOMPARE(m_fixture.database().getFileByRemotePath(remote).revision(), 3);
}

// Takes the file system away from under the sync root and brings it back. While it is gone the
// upload must neither be sent nor dropped, although its file cannot be seen; the first tick after
// its return sends it.
void TestBlockRetry::rootOnAnUnmountedFileSystem()
{
    if (!m_noMounts.isEmpty())
        QSKIP(qPrintable(m_noMounts));
    const QString root = QDir::homePath() + "/drive";
    QVERIFY(QDir().mkpath(root));
    auto tmpfs = std::make_unique<SmallTmpfs>(root, 256);
    if (!tmpfs->isMounted())
        QSKIP(
            qPrintable("mounting a tmpfs is not allowed here: " + qt_error_string(tmpfs->error())));
    // Opened while the tmpfs is mounted, so the index starts with the root on that file system.
    QVERIFY(m_fixture.open(root));
    const QString file = root + "/x.txt";
    QVERIFY(writeFile(file, "x"));

    // Unmounted: the empty mount point stays, and the root counts as missing.
    tmpfs.reset();
    QVERIFY(QFileInfo::exists(root));
    // Added while the root is away. The block is kept and stored even though its file does not
    // exist at this moment.
    BlockIndex::add(Block(MSync::BlockMissingURoot, file));
    QCOMPARE(BlockIndex::blockTypeOf(file), int(MSync::BlockMissingURoot));
    QCOMPARE(m_fixture.rows().size(), 1);
    // Several ticks, since a block wrongly dropped or sent might survive the first one.
    for (int i = 0; i < 3; ++i)
        m_fixture.tickAfter(BlockIndex::TickMs);
    QVERIFY(m_fixture.factory->uploads.isEmpty());
    QVERIFY(BlockIndex::hasMissingRoot());

    tmpfs = std::make_unique<SmallTmpfs>(root, 256);
    QVERIFY(tmpfs->isMounted());
    // The new tmpfs is empty. Without the file the retry would find the upload gone and drop it.
    QVERIFY(writeFile(file, "x"));
    TestSupport::LogCapture log;
    m_fixture.tickAfter(BlockIndex::TickMs);
    QCOMPARE(log.count("TRACE BlockedIndex - Root exists so adding upload path back " + file), 1);
    QCOMPARE(m_fixture.factory->uploads, QList<QStringList>{{file}});
    // Closed here and not left to cleanup(), which runs after tmpfs has been destroyed and the
    // root unmounted with it.
    m_fixture.close();
}

// Written out instead of using a QTest main macro, because the test object takes an argument and
// the mount namespace has to be entered before the application object exists. The exit code is
// that of qExec(), 0 if all tests passed.
int main(int argc, char **argv)
{
    // Before any thread: the test's mounts stay its own.
    const QString noMounts = enterOwnMountNamespace();
    QCoreApplication app(argc, argv);
    TestBlockRetry test(noMounts);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_blockretry.moc"
