/*
 * Drives a scan worker, through a harness, over a real temporary folder and a database, and
 * compares row states, emitted findings and queued tasks with what is expected. A test typically
 * adds rows that disagree with the disk, scans a folder so that the worker notices, then queues a
 * made-up server answer and calls processResults to have it applied. Queued tasks do not run by
 * themselves here: a test takes the task, checks it and calls the scan itself. Leftover tasks are
 * therefore drained before a step whose own task is to be checked.
 */
#include "scanharness.h"
#include "support/logcapture.h"
#include "upload/uploadstub.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Finding = ScanManagerMessage::ScanFinding;
using TestSupport::LogCapture;

namespace {

// The loaded backup folder, the added rows and the server answers must all carry this same id.
const int kMountpoint = 1;

// Builds the server's answer for one row. An errorType of 0 leaves the error at its default, which
// the tests use as success; any other value is cast to the enum, so that data tables can hold
// plain ints.
Scan::ServerResult removal(int rowId, bool isFolder, int errorType)
{
    Scan::ServerResult result;
    result.rowId = rowId;
    result.isFolder = isFolder;
    result.mountpoint = kMountpoint;
    if (errorType != 0)
        result.error = Error(Error::ErrorType(errorType), QStringLiteral("from the server"));
    return result;
}

} // namespace

// The server's answers to removals, the actions released when uploads end,
// and the path states. Backup folder 1 is R, with rows for R and R/d.
class TestScanResults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fileRemovalAnswers_data();
    void fileRemovalAnswers();
    void folderRemovalAnswers_data();
    void folderRemovalAnswers();
    void deletedDuringUpload_data();
    void deletedDuringUpload();
    void removalWhileBack_data();
    void removalWhileBack();
    void caseOnlyRenameWaitsForTheRemoval_data();
    void caseOnlyRenameWaitsForTheRemoval();
    void treeScanPassesAFolderThatWaits();
    void pathStates_data();
    void pathStates();

private:
    // Declared before the worker, so that it is destroyed after it: the worker's database file
    // lies in this directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScanHarness> m_worker;
    QString m_root;
    // Row ids in the database, set by init for each test and used as parents for the rows a test
    // adds.
    int m_rootRow = -1;
    int m_folderRow = -1;
};

// Runs before each test and again for each data row, so every row starts with a new database and
// an untouched disk.
void TestScanResults::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_root = m_dir->filePath(QStringLiteral("R"));
    // Creates R and R/d together, so both exist on disk before their rows are added as Persisted.
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/d")));
    m_worker = std::make_unique<ScanHarness>(m_dir->filePath(QStringLiteral("sm.db")));
    Mountpoint mountpoint;
    mountpoint.id = kMountpoint;
    mountpoint.name = QStringLiteral("R");
    mountpoint.device = QStringLiteral("box");
    mountpoint.path = m_root;
    m_worker->loadMountpoint(mountpoint);
    // Throws away whatever loading the backup folder has queued; otherwise a later takeTask could
    // return that instead of the task a test expects.
    while (m_worker->takeTask()) {
    }
    // The top row has no parent, hence -1. Its id has to be known before the row of R/d can be
    // added.
    m_rootRow = m_worker->addFolderRow(m_root, -1, kMountpoint, ScanManagerMessage::Persisted);
    m_folderRow = m_worker->addFolderRow(m_root + QStringLiteral("/d"),
                                         m_rootRow,
                                         kMountpoint,
                                         ScanManagerMessage::Persisted);
    QVERIFY(m_folderRow != -1);
}

void TestScanResults::cleanup()
{
    // The worker goes first, while the directory with its database still exists.
    m_worker.reset();
    m_dir.reset();
}

// The state and after columns hold raw row states, and a state of -1 means that no row is created.
// The cases differ in what the row says when the answer arrives, and in whether the server reports
// an error.
void TestScanResults::fileRemovalAnswers_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("after"); // -1: the row is gone
    QTest::addColumn<QString>("logLine");

    QTest::newRow("done, row Removed") << 2 << 0 << -1 << QString();
    QTest::newRow("done, row upload cancelled") << 3 << 0 << -1 << QString();
    QTest::newRow("done, row in error") << 7 << 0 << -1 << QString();
    // For a removal, this error means that the goal is reached, so the row goes as it does after
    // success.
    QTest::newRow("server no longer had it") << 2 << int(Error::DoesNotExist) << -1 << QString();
    // A successful answer alone does not delete a row. One that is Persisted by now stays as it
    // is, and the mismatch is logged.
    QTest::newRow("row Persisted is kept")
        << 6 << 0 << 6 << "ERROR SMW - Trying to remove a file that is not ready for deletion: ";
    // The row moves from 2 to 7 and is not deleted, so the file is not forgotten.
    QTest::newRow("failed: sent again by the next scan")
        << 2 << int(Error::Timeout) << 7 << QString();
    QTest::newRow("no row") << -1 << 0 << -1
                            << "ERROR SMW - Received request to delete a file that does not "
                               "exist in the DB: 4242";
}

void TestScanResults::fileRemovalAnswers()
{
    QFETCH(int, state);
    QFETCH(int, error);
    QFETCH(int, after);
    QFETCH(QString, logLine);
    const QString path = m_root + QStringLiteral("/d/f");
    // The made-up id 4242 appears in the expected log line of the last data row, so the two must
    // be changed together.
    const int row =
        state == -1 ? 4242 : m_worker->addFileRow(path, m_folderRow, kMountpoint, state, 3, 1, 1);
    // Marks the file as busy, as it would be while its removal is under way. This is done even
    // without a row, to see that the mark is cleared then too.
    m_worker->scanState().addFile(row, m_folderRow);
    LogCapture log;
    m_worker->queueNetworkResults({removal(row, false, error)});
    // Queued results take effect only in this call, not when they are queued.
    m_worker->processResults();
    QCOMPARE(m_worker->rowState(path), after);
    // Holds for all data rows: success, failure, a kept row and a missing one. A mark left behind
    // would keep the folders above the file busy.
    QVERIFY(!m_worker->scanState().isFileActive(row));
    // Rows without a log line check nothing here; they do not claim that the log is empty.
    if (!logLine.isEmpty())
        QCOMPARE(log.count(logLine), 1);
}

// The answer names only the top folder, so these rows test how its outcome spreads to everything
// below. On failure the whole tree goes from Removed back to 6.
void TestScanResults::folderRemovalAnswers_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("after");
    QTest::newRow("done: the tree's rows go") << 0 << -1;
    QTest::newRow("failed: the tree is Persisted again") << int(Error::ConflictError) << 6;
}

void TestScanResults::folderRemovalAnswers()
{
    QFETCH(int, error);
    QFETCH(int, after);
    const QString tree = m_root + QStringLiteral("/d/gone");
    // Three levels, so that a change reaching only direct children would be noticed. None of these
    // paths exists on disk.
    const int folder =
        m_worker->addFolderRow(tree, m_folderRow, kMountpoint, ScanManagerMessage::Removed);
    const int below =
        m_worker->addFolderRow(tree + "/sub", folder, kMountpoint, ScanManagerMessage::Removed);
    m_worker->addFileRow(tree + "/sub/f", below, kMountpoint, ScanManagerMessage::Removed, 1, 1, 1);
    m_worker->queueNetworkResults({removal(folder, true, error)});
    m_worker->processResults();
    QCOMPARE(m_worker->rowState(tree), after);
    QCOMPARE(m_worker->rowState(tree + "/sub"), after);
    QCOMPARE(m_worker->rowState(tree + "/sub/f"), after);
    // The spreading must stop at the removed folder: its parent keeps its state.
    QCOMPARE(m_worker->rowState(m_root + "/d"), int(ScanManagerMessage::Persisted));
}

void TestScanResults::deletedDuringUpload_data()
{
    QTest::addColumn<bool>("cameBack");
    QTest::newRow("removed as the upload ends") << false;
    QTest::newRow("came back before the upload ended") << true;
}

// A file deleted while its upload runs: its removal waits for the upload's
// end and then goes out at once, without any other server answer; unless
// the file is back by then.
void TestScanResults::deletedDuringUpload()
{
    QFETCH(bool, cameBack);
    const QString path = m_root + QStringLiteral("/d/f.txt");
    // Used for the first version and for the return of the file, so both have the same five bytes.
    auto write = [&path] {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("hello") == 5;
    };
    QVERIFY(write());
    // The test ends the upload itself.
    const auto stub = m_worker->uploadStub();
    // Must come before the scan. The stub still reports the end of the upload, but the worker no
    // longer hears of it and goes on treating the upload as running.
    disconnect(stub.get(),
               &mupl::uploadstub::finished,
               m_worker.get(),
               &ScanManagerWorker::finished_upload);
    // Keeps the request, because the worker has to be given that same object later when the test
    // ends the upload.
    QList<std::shared_ptr<mupl::uploadrequest>> started;
    connect(stub.get(),
            &mupl::uploadstub::finished,
            this,
            [&started](std::shared_ptr<mupl::uploadrequest> req, Error) { started.append(req); });
    m_worker->scanFolder(kMountpoint, m_root + QStringLiteral("/d"), true);
    // The stub reports asynchronously, so the event loop has to run. The row stays Added
    // afterwards, since the worker was not told.
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 10000);
    QCOMPARE(m_worker->rowState(path), int(ScanManagerMessage::Added));

    QVERIFY(QFile::remove(path));
    QList<ScanMessageFindingList> found;
    connect(m_worker.get(),
            &ScanManagerWorker::found,
            this,
            [&found](int, ScanMessageFindingList list) { found.append(list); });
    m_worker->scanFolder(kMountpoint, m_root + QStringLiteral("/d"), true);
    // With an upload still running, the missing file becomes CancelUpload and not Removed; that
    // state is what makes its removal wait.
    QCOMPARE(m_worker->rowState(path), int(ScanManagerMessage::CancelUpload));
    // Written after the scan that saw the file missing, so the worker can learn of the return only
    // by looking at the disk again when the upload ends.
    if (cameBack)
        QVERIFY(write());

    LogCapture log;
    // Drops what the second scan reported, so the removals counted below can only come from the
    // end of the upload.
    found.clear();
    // Stands in for the disconnected signal, with the kept request and a cancelled result.
    m_worker->finished_upload(started.first(), Error(Error::Cancelled, QString()));
    m_worker->processResults();
    QList<std::shared_ptr<Finding>> removals;
    for (const auto &list : found) {
        for (const auto &finding : *list) {
            if (finding->action == ScanManagerMessage::Removed)
                removals.append(finding);
        }
    }
    const int row = m_worker->database().fileByPath(path).id;
    if (cameBack) {
        QVERIFY(removals.isEmpty());
        QCOMPARE(log.count(QStringLiteral("Ignoring invalidated defered delete of ") + path), 1);
        // No removal was sent, so the row survives, but in the error state and not as Persisted.
        QCOMPARE(m_worker->rowState(path), int(ScanManagerMessage::PersistedError));
        return;
    }
    QCOMPARE(removals.size(), 1);
    QCOMPARE(removals.first()->path, path);
    QCOMPARE(removals.first()->kind, int(Finding::File));
    QCOMPARE(removals.first()->id, row);
    // Sending the removal makes the file busy again, until the server has answered.
    QVERIFY(m_worker->scanState().isFileActive(row));

    // The server's answer finishes it.
    m_worker->queueNetworkResults({removal(row, false, 0)});
    m_worker->processResults();
    QCOMPARE(m_worker->rowState(path), -1);
    // Asked of the top folder, two levels above the file, because a busy file counts for the
    // folders over it as well.
    QVERIFY(!m_worker->scanState().isFolderActive(m_rootRow));
}

// Crosses two ways a removal can meet a returning folder: held back by an upload and not yet sent,
// or sent and still unanswered.
void TestScanResults::removalWhileBack_data()
{
    QTest::addColumn<bool>("released"); // else: the answer comes late
    QTest::addColumn<bool>("back");
    QTest::newRow("released after an upload, back on disk") << true << true;
    QTest::newRow("released after an upload, still gone") << true << false;
    QTest::newRow("answer arriving late, back on disk") << false << true;
    QTest::newRow("answer arriving late, still gone") << false << false;
}

// The folder R/d/sub vanishes for a moment: its removal is sent only while
// it is still gone, and a removal's answer never takes rows of a folder
// that came back; the folder is taken up again by its parent's comparison.
void TestScanResults::removalWhileBack()
{
    QFETCH(bool, released);
    QFETCH(bool, back);
    const QString parent = m_root + QStringLiteral("/d");
    const QString sub = parent + QStringLiteral("/sub");
    // The folder and its file exist only as rows in state 6, not on disk, so the first scan of the
    // parent finds them gone.
    const int subRow = m_worker->addFolderRow(sub, m_folderRow, kMountpoint, 6);
    const int fileRow =
        m_worker->addFileRow(sub + QStringLiteral("/f.txt"), subRow, kMountpoint, 6, 5, 1, 1);
    m_worker->database().updateFolderChecksum(QByteArray(), m_folderRow);
    if (released) {
        // An upload of its file is under way.
        m_worker->scanState().setParent(m_rootRow, -1);
        // The links have to lead from the folder up to the top row, so that the busy file is seen
        // from R/d/sub and everything above it.
        m_worker->scanState().setParent(m_folderRow, m_rootRow);
        m_worker->scanState().setParent(subRow, m_folderRow);
        m_worker->scanState().addFile(fileRow, subRow);
    }
    // Never cleared, so the counts below are totals for the whole test. A second removal of the
    // same folder would show up as 2.
    QList<std::shared_ptr<Finding>> seen;
    connect(m_worker.get(),
            &ScanManagerWorker::found,
            this,
            [&seen](int, ScanMessageFindingList list) { seen.append(*list); });
    auto removalsOfSub = [&seen, &sub] {
        int count = 0;
        for (const auto &finding : qAsConst(seen))
            count += finding->path == sub && finding->action == ScanManagerMessage::Removed;
        return count;
    };
    // Gives the first matching finding, or null when the folder has not been announced yet.
    auto addedSub = [&seen, &sub]() -> std::shared_ptr<Finding> {
        for (const auto &finding : qAsConst(seen)) {
            if (finding->path == sub && finding->action == ScanManagerMessage::Added)
                return finding;
        }
        return nullptr;
    };

    // Gone while its parent is compared.
    m_worker->scanFolder(kMountpoint, parent, false);
    QCOMPARE(m_worker->rowState(sub), int(ScanManagerMessage::Removed));
    // The row is marked Removed either way, but the finding goes out at once only when nothing
    // below the folder is busy.
    QCOMPARE(removalsOfSub(), released ? 0 : 1);
    auto writeBack = [&sub] {
        QFile file(sub + QStringLiteral("/f.txt"));
        return QDir().mkpath(sub) && file.open(QIODevice::WriteOnly) && file.write("hello") == 5;
    };
    if (back) {
        QVERIFY(writeBack());
        // The watcher's scan of the parent: the folder waits for the answer.
        m_worker->scanFolder(kMountpoint, parent, false);
        // Tested only for the late answer: a removal already sent must be answered before the
        // folder may be announced as added.
        QVERIFY(released || !addedSub());
    }
    // Empties the queue, so a task taken further down must come from the release or from the
    // answer.
    while (m_worker->takeTask()) {
    }

    if (released) {
        // Ends the upload by hand. The next processResults then decides on the waiting removal by
        // whether the folder is on disk.
        m_worker->scanState().clearFile(fileRow);
        m_worker->processResults();
        QCOMPARE(removalsOfSub(), back ? 0 : 1);
        if (!back) {
            // The removal has only now been sent, so only now can the server answer it.
            m_worker->queueNetworkResults({removal(subRow, true, 0)});
            m_worker->processResults();
        }
    } else {
        m_worker->queueNetworkResults({removal(subRow, true, 0)});
        m_worker->processResults();
        // Still the one from the first scan: handling the answer must not send another.
        QCOMPARE(removalsOfSub(), 1);
    }

    if (!back) {
        // Both the delete and the purge.
        QCOMPARE(m_worker->rowState(sub), -1);
        QCOMPARE(m_worker->rowState(sub + QStringLiteral("/f.txt")), -1);
        // With nothing on disk to take up again, no further comparison of the parent is queued.
        QVERIFY(!m_worker->takeTask());
        return;
    }
    // Its parent is compared again and takes it up, with a row of its own.
    const auto task = m_worker->takeTask();
    QVERIFY(task);
    QCOMPARE(int(task->kind), int(ScanTask::FolderScan));
    // The task names the parent and not the returned folder, because comparing the parent is what
    // finds the folder and gives it a row.
    QCOMPARE(task->path, parent);
    m_worker->scanFolder(kMountpoint, parent, false);
    const auto added = addedSub();
    QVERIFY(added);
    QVERIFY(added->id > 0);
    QCOMPARE(m_worker->rowState(sub), int(ScanManagerMessage::Added));
    if (released)
        QCOMPARE(added->id, subRow); // never sent: its row is taken up again
    // The file inside is handed over again by the folder's own scan.
    m_worker->scanFolder(kMountpoint, sub, false);
    // When the removal was never sent, the file counts as Updated. After an answered removal it is
    // Added, like a file seen for the first time.
    QCOMPARE(m_worker->rowState(sub + QStringLiteral("/f.txt")),
             int(released ? ScanManagerMessage::Updated : ScanManagerMessage::Added));
}

// On disk Report.doc becomes report.doc: the service would take the upload
// of report.doc for Report.doc, so the new name waits for the removal's
// answer, and no longer than the limit when none comes.
void TestScanResults::caseOnlyRenameWaitsForTheRemoval_data()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("the removal is answered") << true;
    QTest::newRow("no answer within the limit") << false;
}

void TestScanResults::caseOnlyRenameWaitsForTheRemoval()
{
    QFETCH(bool, answered);
    const QString parent = m_root + QStringLiteral("/d");
    // Only the old spelling has a row and only the new one is on disk, so a single scan meets both
    // the removal and the new file.
    const int oldRow = m_worker->addFileRow(parent + QStringLiteral("/Report.doc"),
                                            m_folderRow,
                                            kMountpoint,
                                            ScanManagerMessage::Persisted,
                                            5,
                                            1,
                                            1);
    QFile file(parent + QStringLiteral("/report.doc"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("hello") == 5);
    file.close();
    m_worker->database().updateFolderChecksum(QByteArray(), m_folderRow);
    // The long limit cannot run out during the test, so only the answer can release the file. The
    // short one lapses well within the ten seconds allowed below.
    m_worker->setRemovalAnswerLimit(answered ? 600000 : 300);
    // The test ends no upload.
    disconnect(m_worker->uploadStub().get(),
               &mupl::uploadstub::finished,
               m_worker.get(),
               &ScanManagerWorker::finished_upload);
    QStringList seen;
    connect(m_worker.get(),
            &ScanManagerWorker::found,
            this,
            [&seen](int, ScanMessageFindingList list) {
                // Shortens a finding to its action and file name, such as "Removed Report.doc", so
                // the temporary path does not matter.
                for (const auto &finding : *list)
                    seen << ScanManagerMessage::actionName(finding->action).section(':', -1) + ' '
                                + finding->path.section(QLatin1Char('/'), -1);
            });

    const QString renamed = parent + QStringLiteral("/report.doc");
    m_worker->scanFolder(kMountpoint, parent, false);
    QCOMPARE(seen, QStringList{QStringLiteral("Removed Report.doc")});
    // While it waits, the new name has no row at all; rowState gives -1 for a path without one.
    QCOMPARE(m_worker->rowState(renamed), -1);
    // Scanned again before any answer: it still waits.
    m_worker->scanFolder(kMountpoint, parent, false);
    // The second scan must not repeat the removal either.
    QCOMPARE(seen, QStringList{QStringLiteral("Removed Report.doc")});
    QCOMPARE(m_worker->rowState(renamed), -1);
    // The task checked later must be caused by the answer or by the lapsed limit, not by these two
    // scans.
    while (m_worker->takeTask()) {
    }

    LogCapture log;
    if (answered) {
        m_worker->queueNetworkResults({removal(oldRow, false, 0)});
        m_worker->processResults();
    } else {
        // processResults is called on every retry, because it is the call that notices the lapsed
        // limit. Requiring a count of exactly 1 also shows that the message is not repeated.
        QTRY_VERIFY_WITH_TIMEOUT((m_worker->processResults(),
                                  log.count(QStringLiteral("No answer to the removal of ")) == 1),
                                 10000);
    }
    const auto task = m_worker->takeTask();
    QVERIFY(task);
    // Both ways of ending the wait lead to the same task, a new comparison of the parent.
    QCOMPARE(task->path, parent);
    // Now handed over for upload, with a row of its own.
    m_worker->scanFolder(kMountpoint, parent, false);
    // Handing the file over emits no finding at this point, so the row state below is what shows
    // it. The row stays Added because no upload ends here.
    QCOMPARE(seen, QStringList{QStringLiteral("Removed Report.doc")});
    QCOMPARE(m_worker->rowState(renamed), int(ScanManagerMessage::Added));
    // The new spelling must not take over the old row, which belongs to the file being removed.
    QVERIFY(m_worker->database().fileByPath(renamed).id != oldRow);
}

// Photos becomes photos on disk while a tree scan runs: the scan passes the
// waiting folder and ends whole; the removal's answer brings it in.
void TestScanResults::treeScanPassesAFolderThatWaits()
{
    const QString parent = m_root + QStringLiteral("/d");
    // The database knows Photos with x.jpg, while the disk gets photos with the same file and a
    // subfolder.
    const int photos = m_worker->addFolderRow(parent + QStringLiteral("/Photos"),
                                              m_folderRow,
                                              kMountpoint,
                                              ScanManagerMessage::Persisted);
    m_worker->addFileRow(parent + QStringLiteral("/Photos/x.jpg"),
                         photos,
                         kMountpoint,
                         ScanManagerMessage::Persisted,
                         1,
                         1,
                         1);
    // The extra level inner shows whether the scan goes down into a folder that waits.
    QVERIFY(QDir().mkpath(parent + QStringLiteral("/photos/inner")));
    QFile file(parent + QStringLiteral("/photos/x.jpg"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
    file.close();
    m_worker->database().updateFolderChecksum(QByteArray(), m_folderRow);
    QSignalSpy done(m_worker.get(), &ScanManagerWorker::done);

    m_worker->scanTree(kMountpoint, Scan::Full, m_root, false);
    // scanTree has finished when it returns, so its single result can be read without waiting.
    QCOMPARE(done.size(), 1);
    // A folder that has to wait does not count as a failure of the whole scan.
    QCOMPARE(done.first().at(1).value<ScanManagerWorker::ScanResults>(),
             ScanManagerWorker::Completed);
    QCOMPARE(m_worker->rowState(parent + QStringLiteral("/photos")), -1);
    // Not even the subfolder has a row: the scan leaves out everything below the waiting folder,
    // not just the folder itself.
    QCOMPARE(m_worker->rowState(parent + QStringLiteral("/photos/inner")), -1);
    QCOMPARE(m_worker->rowState(parent + QStringLiteral("/Photos")),
             int(ScanManagerMessage::Removed));
    while (m_worker->takeTask()) {
    }

    // Answers for the row of Photos. Its rows go, and the parent is queued for the comparison that
    // can now pick up photos.
    m_worker->queueNetworkResults({removal(photos, true, 0)});
    m_worker->processResults();
    QCOMPARE(m_worker->rowState(parent + QStringLiteral("/Photos")), -1);
    const auto task = m_worker->takeTask();
    QVERIFY(task);
    QCOMPARE(task->path, parent);
    m_worker->scanFolder(kMountpoint, parent, false);
    QCOMPARE(m_worker->rowState(parent + QStringLiteral("/photos")),
             int(ScanManagerMessage::Added));
}

// The state column holds raw PathState values: 2 where work is going on or waiting, 1 where a path
// is idle or persisted, and 4 for a failed file in a busy folder or a path that is neither
// recorded nor waited for.
void TestScanResults::pathStates_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("pending");
    QTest::addColumn<int>("state");

    // The waiting scan is of /d, not of /x, so any waiting work is enough to hold back the final
    // answer for an unrecorded path.
    QTest::newRow("unrecorded folder, work waiting") << "/x/f" << false << true << 2;
    QTest::newRow("unrecorded folder, nothing waiting") << "/x/f" << false << false << 4;
    QTest::newRow("busy folder") << "/d" << true << false << 2;
    QTest::newRow("idle folder") << "/d" << false << false << 1;
    QTest::newRow("persisted file, busy folder") << "/d/ok" << true << false << 1;
    QTest::newRow("failed file, busy folder") << "/d/bad" << true << false << 4;
    // The same failed file as in the row above, but an idle folder decides first and the file's
    // own state does not show.
    QTest::newRow("failed file, idle folder") << "/d/bad" << false << false << 1;
    QTest::newRow("uploading file") << "/d/new" << true << false << 2;
    QTest::newRow("file without a row, busy folder") << "/d/none" << true << false << 2;
}

void TestScanResults::pathStates()
{
    QFETCH(QString, path);
    QFETCH(bool, active);
    QFETCH(bool, pending);
    QFETCH(int, state);
    // All three files are added in every case. Their states 6, 7 and 1 are what the persisted,
    // failed and uploading rows rely on.
    m_worker->addFileRow(m_root + "/d/ok", m_folderRow, kMountpoint, 6, 1, 1, 1);
    m_worker->addFileRow(m_root + "/d/bad", m_folderRow, kMountpoint, 7, 1, 1, 1);
    m_worker->addFileRow(m_root + "/d/new", m_folderRow, kMountpoint, 1, 1, 1, 1);
    if (active) {
        m_worker->scanState().setParent(m_rootRow, -1);
        m_worker->scanState().setParent(m_folderRow, m_rootRow);
        // The id 999 is arbitrary. A busy file is needed only to make /d, and R above it, active.
        m_worker->scanState().addFile(999, m_folderRow);
    }
    // The scan is queued and never taken, so it is still waiting when the query is answered.
    if (pending)
        m_worker->startFolderScan(kMountpoint, m_root + QStringLiteral("/d"));
    QSignalSpy answers(m_worker.get(), &ScanManagerWorker::pathQueried);
    m_worker->queryPathState(m_root + path);
    m_worker->answerStateQueries();
    // One query gives one answer, and the answer repeats the path as asked so that the two can be
    // matched.
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().at(0).toString(), m_root + path);
    QCOMPARE(int(answers.first().at(1).value<shellext::net::PathState>()), state);
}

QTEST_GUILESS_MAIN(TestScanResults)
#include "tst_scanresults.moc"
