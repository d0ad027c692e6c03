/*
 * Puts folder and file rows into a fresh scan database by hand, runs one step of the scan worker
 * on them and compares the rows, counts, signals and log lines left behind. ScanHarness stands
 * between test and worker: its addFolderRow and addFileRow set up the state, and rowState and
 * rowCount read it back. Row states are plain numbers here, and a parent of -1 marks a root row.
 * The exclusion test also fills the worker's tracker and its counts, because that step reads and
 * changes them along with the rows.
 */
#include "scanharness.h"
#include "support/logcapture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Finding = ScanManagerMessage::ScanFinding;
using TestSupport::LogCapture;

class TestRootRows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readdedAtOldPath();
    void rootRowFoundAgain();
    void conflictWithinOneFolder();
    void revertPendingWork();
    void exclusionOverEntries();

private:
    // Declared before the worker, so member destruction, which runs in reverse, also ends the
    // worker before its directory goes.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScanHarness> m_worker;
};

void TestRootRows::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_worker = std::make_unique<ScanHarness>(m_dir->filePath(QStringLiteral("sm.db")));
    QVERIFY(m_worker->database().isInitialized());
}

void TestRootRows::cleanup()
{
    // The worker goes first because its database lies in the directory that the next line deletes.
    m_worker.reset();
    m_dir.reset();
}

// A backup folder removed and added again under a new id: the rows of the
// old id would otherwise shadow the new tree for ever.
void TestRootRows::readdedAtOldPath()
{
    ScanHarness &w = *m_worker;
    const int oldRoot = w.addFolderRow(QStringLiteral("/r"), -1, 3, 6);
    const int sub = w.addFolderRow(QStringLiteral("/r/sub"), oldRoot, 3, 6);
    w.addFileRow(QStringLiteral("/r/sub/a"), sub, 3, 6, 5, 1, 1);
    w.addFolderRow(QStringLiteral("/other"), -1, 4, 6);
    // The arguments are the backup folder id, then folders, files and bytes. The entry must be
    // gone once the rows of id 3 are deleted.
    w.scanCounts().add(3, 1, 1, 5);

    LogCapture log;
    QSignalSpy deleted(&w, &ScanManagerWorker::mountpointDeleted);
    const int root = w.ensureRootFolder(9, QStringLiteral("/r"), 0);
    QVERIFY(root > 0);
    // The row is made anew, not relabelled: a new row id proves that the old root was deleted
    // before the insert.
    QVERIFY(root != oldRoot);
    QCOMPARE(deleted.size(), 1);
    QCOMPARE(deleted.first().first().toInt(), 3);
    QCOMPARE(w.rowCount(QStringLiteral("folders"), 3), 0);
    QCOMPARE(w.rowCount(QStringLiteral("files"), 3), 0);
    // Id 4 shares no path with the new root, so its row shows that the deletion stops at the id
    // that held the path.
    QCOMPARE(w.rowCount(QStringLiteral("folders"), 4), 1);
    QCOMPARE(w.rowCount(QStringLiteral("folders"), 9), 1);
    QVERIFY(!w.scanCounts().contains(3));
    QCOMPARE(log.count(QStringLiteral("WARN SMW - Found old mountpoint version : [3] /r")), 1);
    const auto row = w.database().folder(root);
    QCOMPARE(row->state, 6);
    QCOMPARE(row->parent, -1);
    QVERIFY(row->checksum.isEmpty());
}

void TestRootRows::rootRowFoundAgain()
{
    ScanHarness &w = *m_worker;
    const int root = w.ensureRootFolder(9, QStringLiteral("/r"), 0);
    QVERIFY(root > 0);
    QCOMPARE(w.ensureRootFolder(9, QStringLiteral("/r"), 0), root);
    // A drive root keeps no trailing "/".
    const int drive = w.ensureRootFolder(10, QStringLiteral("D:/"), 0);
    // The first call stores "D:" for "D:/". The second has to shorten the path the same way before
    // it looks, or it would miss the row it made.
    QCOMPARE(w.database().folderId(QStringLiteral("D:")), drive);
    QCOMPARE(w.ensureRootFolder(10, QStringLiteral("D:/"), 0), drive);
    QCOMPARE(w.ensureRootFolder(10, QStringLiteral("/x"), 6), -1);
}

// The path belongs to a row of the same backup folder that is not its root:
// logged, nothing deleted, no endless retry.
void TestRootRows::conflictWithinOneFolder()
{
    // Both rows carry id 9. Treating the owner of the path as an outdated version, as for a
    // re-added folder, would delete the backup folder that is being set up.
    ScanHarness &w = *m_worker;
    const int root = w.addFolderRow(QStringLiteral("/r"), -1, 9, 6);
    w.addFolderRow(QStringLiteral("/r/x"), root, 9, 6);
    LogCapture log;
    QSignalSpy deleted(&w, &ScanManagerWorker::mountpointDeleted);
    QCOMPARE(w.ensureRootFolder(9, QStringLiteral("/r/x"), 0), -1);
    QCOMPARE(log.count(QStringLiteral("ERROR SMW - Unknown conflict. crashing")), 1);
    QCOMPARE(deleted.size(), 0);
    QCOMPARE(w.rowCount(QStringLiteral("folders"), 9), 2);
}

void TestRootRows::revertPendingWork()
{
    ScanHarness &w = *m_worker;
    const int root = w.addFolderRow(QStringLiteral("/r"), -1, 9, 6);
    w.addFolderRow(QStringLiteral("/r/gone"), root, 9, 2);
    w.addFolderRow(QStringLiteral("/r/upd"), root, 9, 5, "abc");
    w.addFolderRow(QStringLiteral("/r/err"), root, 9, 7, "abc");
    // Each file starts with size 10 and the given state. State 1 loses its row, 2 and 5 return to
    // 6, and 3, 6, 7 and 8 stay as they are. Only the updated file changes size, to -1, which no
    // real file has.
    const struct
    {
        const char *name;
        int state;
        int after; // -1: row deleted
        qint64 size;
    } files[] = {{"added", 1, -1, 10},
                 {"removed", 2, 6, 10},
                 {"updated", 5, 6, -1},
                 {"cancel", 3, 3, 10},
                 {"error", 7, 7, 10},
                 {"cancelupd", 8, 8, 10},
                 {"persisted", 6, 6, 10}};
    for (const auto &file : files)
        w.addFileRow(QStringLiteral("/r/") + QLatin1String(file.name),
                     root,
                     9,
                     file.state,
                     10,
                     1,
                     1);
    // A pending addition of backup folder 4, which the revert of 9 must leave in place.
    w.addFileRow(QStringLiteral("/o/added"), -1, 4, 1, 10, 1, 1);

    w.revertPendingWork(9);

    for (const auto &file : files) {
        const QString path = QStringLiteral("/r/") + QLatin1String(file.name);
        QCOMPARE(w.rowState(path), file.after);
        if (file.after != -1)
            QCOMPARE(w.database().fileByPath(path).size, file.size);
    }
    QCOMPARE(w.rowState(QStringLiteral("/r/gone")), 6);
    QCOMPARE(w.rowState(QStringLiteral("/r/upd")), 6);
    // The reverted folder loses its checksum, while the folder in state 7 below keeps both state
    // and checksum.
    QVERIFY(w.database().folder(QStringLiteral("/r/upd"))->checksum.isEmpty());
    QCOMPARE(w.rowState(QStringLiteral("/r/err")), 7);
    QCOMPARE(w.database().folder(QStringLiteral("/r/err"))->checksum, QByteArray("abc"));
    QCOMPARE(w.rowState(QStringLiteral("/o/added")), 1);
}

// An exclusion added after the rows were made: the covered rows become
// removals (a folder's files only through its tree removal), pending
// uploads are cancelled and busy files wait for their work to end.
void TestRootRows::exclusionOverEntries()
{
    ScanHarness &w = *m_worker;
    const int root = w.addFolderRow(QStringLiteral("/r"), -1, 9, 6);
    const int sub = w.addFolderRow(QStringLiteral("/r/sub"), root, 9, 6);
    w.addFolderRow(QStringLiteral("/r/kept"), root, 9, 6);
    w.addFileRow(QStringLiteral("/r/sub/x"), sub, 9, 6, 5, 1, 1);
    const int pend = w.addFileRow(QStringLiteral("/r/pend"), root, 9, 1, 10, 1, 1);
    const int upd = w.addFileRow(QStringLiteral("/r/upd"), root, 9, 5, 20, 1, 1);
    const int idle = w.addFileRow(QStringLiteral("/r/idle"), root, 9, 6, 30, 1, 1);
    const int active = w.addFileRow(QStringLiteral("/r/active"), root, 9, 6, 40, 1, 1);
    w.addFileRow(QStringLiteral("/r/other"), root, 9, 6, 50, 1, 1);
    w.scanState().setParent(root, -1);
    // This makes the file busy before the exclusion arrives. Its row is in state 6 like that of
    // idle, so the tracker alone tells the two apart.
    w.scanState().addFile(active, root);
    // Three folders and six files: 5 + 10 + 20 + 30 + 40 + 50 = 155 bytes.
    w.scanCounts().add(9, 3, 6, 155);

    ScanManagerWorker::ScannerFindings excluded;
    for (const char *name : {"sub", "pend", "upd", "idle", "active", "unknown"})
        excluded.insert(QStringLiteral("/r/") + QLatin1String(name),
                        std::make_shared<ScanManagerWorker::ScannerFinding>());
    const auto findings = w.removeExcludedEntries(w.database().folder(root), excluded);

    // The call takes the map by reference and empties it, including the path without a row and the
    // busy file that yields no finding.
    QVERIFY(excluded.isEmpty());
    QStringList seen;
    for (const auto &finding : *findings)
        seen << QStringLiteral("%1 %2 %3")
                    .arg(finding->kind)
                    .arg(finding->action)
                    .arg(finding->path);
    // Each entry reads kind, action, path: kind 2 is the folder and 1 a file, action 2 a removal
    // and 3 a cancelled upload. The busy file is missing because its removal has to wait, and
    // /r/sub/x because the removal of its folder covers it.
    QCOMPARE(seen, (QStringList{"2 2 /r/sub", "1 3 /r/pend", "1 3 /r/upd", "1 2 /r/idle"}));
    QCOMPARE(findings->last()->size, qint64(30));
    QCOMPARE(findings->first()->id, sub);
    QCOMPARE(findings->first()->parent, root);
    QCOMPARE(w.rowState(QStringLiteral("/r/sub")), 2);
    QCOMPARE(w.rowState(QStringLiteral("/r/sub/x")), 2);
    QCOMPARE(w.rowState(QStringLiteral("/r/kept")), 6);
    QCOMPARE(w.rowState(QStringLiteral("/r/pend")), 3);
    QCOMPARE(w.rowState(QStringLiteral("/r/upd")), 8);
    QCOMPARE(w.rowState(QStringLiteral("/r/idle")), 2);
    QCOMPARE(w.rowState(QStringLiteral("/r/active")), 6);
    QCOMPARE(w.rowState(QStringLiteral("/r/other")), 6);
    // Just the tree of /r/sub has left the counts: 3 - 1 folders, 6 - 1 files and 155 - 5 bytes.
    // The files excluded one by one are still counted at this point.
    const ScanCounts::Record counts = w.scanCounts().record(9);
    QCOMPARE(counts.folders, qint64(2));
    QCOMPARE(counts.counts.files, qint64(5));
    QCOMPARE(counts.counts.bytes, qint64(150));

    // The busy file's removal and the cancelled uploads' removals wait in
    // the tracker until their work ends.
    for (const int id : {pend, upd, active})
        QVERIFY(w.scanState().isFileActive(id));
    // Not busy before the call, this file is now, because its own removal counts as work.
    QVERIFY(w.scanState().isFileActive(idle));
    // Ending the file's work releases the removal that was held back, so action 2 comes out under
    // its id.
    w.scanState().clearFile(active);
    QCOMPARE(w.scanState().takeReadyFileActions().value(active), 2);

    // Nothing to exclude: nothing happens.
    ScanManagerWorker::ScannerFindings none;
    QVERIFY(w.removeExcludedEntries(w.database().folder(root), none)->isEmpty());
}

// Runs the tests with a core application, so no display is needed. The include below is required
// because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRootRows)
#include "tst_rootrows.moc"
