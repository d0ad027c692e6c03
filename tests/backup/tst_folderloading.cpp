/*
 * Drives the backup folder scanner through loads, unloads and exclude changes, and checks what it
 * queues, signals, logs and stores in its database. Loading and unloading only put tasks in the
 * worker's queue; the test takes them out itself, so it decides when a watch starts or stops
 * relative to the next call. Signals and taken tasks go into one journal, which makes the order
 * between the two kinds testable. Scans are noted but not carried out, except in the test of a
 * refused watch, which scans the tree by hand. Each test and each data row gets its own temporary
 * folder, database and worker.
 */
#include "foundation/platform/inotify.h"
#include "scanharness.h"
#include "support/logcapture.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestSupport::LogCapture;

// Loading and unloading backup folders in the scanner, their watches and
// resets, and the exclusion tasks. Backup folder 1 is R, backup folder 2 is
// W; the tasks are taken and, for the watch tasks, run by the test.
class TestFolderLoading : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the queue, watches or rows of another.
    void init();
    void cleanup();
    void loading_data();
    void loading();
    void stopResetsUnlessAsked_data();
    void stopResetsUnlessAsked();
    void firstWatchRevertsPendingWorkOnce();
    void lastStopClearsTracker();
    void sameRootTwice();
    void watchRefusedAtLimit();
    void excludes_data();
    void excludes();

private:
    // Builds the description of a backup folder from its id alone, so a load and a later unload of
    // one id always agree.
    Mountpoint folder(int id) const;
    // Takes every task; runs the watch tasks; notes each in the journal.
    void run();
    // Shortens the random temporary paths to R and W, so that expected texts can be written as
    // constants.
    QString shown(const QString &text) const;

    // Holds both backup folders and the database file, so it has to outlive the worker.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScanHarness> m_worker;
    QString m_root;
    QString m_other;
    // Signals and taken tasks in the order they happened, in one list.
    QStringList m_journal;
};

void TestFolderLoading::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_root = m_dir->filePath(QStringLiteral("R"));
    m_other = m_dir->filePath(QStringLiteral("W"));
    // The tmp folder is there for the exclude rows, which name R/tmp.
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/tmp")));
    QVERIFY(QDir().mkpath(m_other));
    m_worker = std::make_unique<ScanHarness>(m_dir->filePath(QStringLiteral("sm.db")));
    m_journal.clear();
    // The connections belong to this worker and end with it, so they are made again for each one.
    // An entry is added while the worker is still inside the call that emits the signal.
    connect(m_worker.get(), &ScanManagerWorker::available, this, [this](int id) {
        m_journal << QStringLiteral("available %1").arg(id);
    });
    connect(m_worker.get(), &ScanManagerWorker::unavailable, this, [this](int id) {
        m_journal << QStringLiteral("unavailable %1").arg(id);
    });
}

void TestFolderLoading::cleanup()
{
    // The injected failure is not part of the worker, so a new worker would not clear it. A failed
    // check in watchRefusedAtLimit returns before that test lifts it, and later tests would then
    // be refused their watches.
    Platform::Inotify::failAddWatchAfter(-1);
    // The worker goes first, as its database lies in the directory that is deleted next.
    m_worker.reset();
    m_dir.reset();
}

Mountpoint TestFolderLoading::folder(int id) const
{
    Mountpoint mountpoint;
    mountpoint.id = id;
    mountpoint.name = QStringLiteral("f%1").arg(id);
    mountpoint.device = QStringLiteral("box");
    mountpoint.path = id == 1 || id == 3 ? m_root : m_other; // 3: a second folder at R
    return mountpoint;
}

QString TestFolderLoading::shown(const QString &text) const
{
    // Works on a copy, since replace changes the string it is called on.
    return QString(text).replace(m_root, QStringLiteral("R")).replace(m_other, QStringLiteral("W"));
}

void TestFolderLoading::run()
{
    // Loops until the queue is empty, so tasks that a watch task adds while it runs are taken in
    // the same call.
    while (auto task = m_worker->takeTask()) {
        // Noted before the task is run: a signal sent by stopWatch therefore stands after its
        // StopWatch entry, as in "StopWatch 1 urgent", "unavailable 1".
        m_journal << QStringLiteral("%1 %2%3%4")
                         .arg(ScanTask::kindName(task->kind))
                         .arg(task->mountpointId)
                         .arg(task->forced ? QStringLiteral(" forced") : QString())
                         .arg(task->urgent ? QStringLiteral(" urgent") : QString());
        if (task->kind == ScanTask::StartWatch)
            m_worker->startWatch(task->mountpointId, task->path);
        else if (task->kind == ScanTask::StopWatch)
            m_worker->stopWatch(task->mountpointId, task->path, task->noReset);
    }
}

void TestFolderLoading::loading_data()
{
    // Each step is "run", "load N" or "unload N", with N a folder id. The journal must match in
    // full; the log line only has to occur, and an empty one is not looked for.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<QString>("logLine");

    const QStringList firstLoad{"available 1", "StartWatch 1 urgent", "Scan 1 forced"};
    QTest::newRow("first load: watch, then a forced full scan")
        << QStringList{"load 1", "run"} << firstLoad << "DEBUG SMW - Loaded [1] R";
    // The second load differs from the first in its last entry: "Scan 1" in place of "Scan 1
    // forced".
    QTest::newRow("load after an unload: the full scan is not forced")
        << QStringList{"load 1", "run", "unload 1", "run", "load 1", "run"}
        << firstLoad
               + QStringList{"StopWatch 1 urgent",
                             "unavailable 1",
                             "available 1",
                             "StartWatch 1 urgent",
                             "Scan 1"}
        << "INFO SMW - Stopped [1]";
    // No second StartWatch is expected, as the watch from the first load is still in place.
    QTest::newRow("load of a loaded folder: one urgent scan")
        << QStringList{"load 1", "run", "load 1", "run"}
        << firstLoad + QStringList{"available 1", "Scan 1 urgent"} << QString();
    // The second unload comes while the StopWatch is still queued. Its "unavailable 1" thus stands
    // before that task, and the stop itself brings another one.
    QTest::newRow("unload twice: the second answers at once")
        << QStringList{"load 1", "run", "unload 1", "unload 1", "run"}
        << firstLoad + QStringList{"unavailable 1", "StopWatch 1 urgent", "unavailable 1"}
        << "TRACE SMW - Mountpoint 1 is already unavailable";
    // No run step follows, so the signal has to come from within the unload call.
    QTest::newRow("unload of a folder never loaded")
        << QStringList{"unload 3"} << QStringList{"unavailable 3"}
        << "TRACE SMW - Mountpoint 3 is ready to be made unavailable";
    // The second load answers "available 1" at once, but the stop queued earlier still runs and
    // sends "unavailable 1". The StartWatch after it is what leaves the folder watched at the end.
    QTest::newRow("loaded again before its watch stopped: the watch stays")
        << QStringList{"load 1", "run", "unload 1", "load 1", "run"}
        << firstLoad
               + QStringList{"available 1",
                             "StopWatch 1 urgent",
                             "unavailable 1",
                             "StartWatch 1 urgent",
                             "Scan 1"}
        << QString();
}

void TestFolderLoading::loading()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, journal);
    QFETCH(QString, logLine);
    LogCapture log;
    // Any step other than "run" and "load" is an unload, made with noReset false.
    for (const QString &step : steps) {
        const QStringList parts = step.split(QLatin1Char(' '));
        if (parts.at(0) == QLatin1String("run"))
            run();
        else if (parts.at(0) == QLatin1String("load"))
            m_worker->loadMountpoint(folder(parts.at(1).toInt()));
        else
            m_worker->unloadMountpoint(folder(parts.at(1).toInt()), false);
    }
    QCOMPARE(m_journal, journal);
    if (!logLine.isEmpty()) {
        QStringList lines;
        for (const QString &line : log.lines())
            lines << shown(line);
        QVERIFY2(lines.contains(logLine), qPrintable(lines.join(QLatin1Char('\n'))));
    }
    // These hold for every row: no order of loads and unloads may start a watch twice or remove
    // one that is not there.
    QCOMPARE(log.count(QStringLiteral("Unable to watch")), 0);
    QCOMPARE(log.count(QStringLiteral("Error removing watch")), 0);
}

void TestFolderLoading::stopResetsUnlessAsked_data()
{
    // The state expected of a row that was Added when the watch stopped.
    QTest::addColumn<bool>("noReset");
    QTest::addColumn<int>("state");
    QTest::newRow("reset") << false << int(ScanManagerMessage::PersistedError);
    QTest::newRow("no reset") << true << int(ScanManagerMessage::Added);
}

// A stop for the program's shutdown leaves unfinished rows as they are;
// any other marks them for the next scan.
void TestFolderLoading::stopResetsUnlessAsked()
{
    QFETCH(bool, noReset);
    QFETCH(int, state);
    m_worker->loadMountpoint(folder(1));
    run();
    // The rows go in after the first watch has run. Put in earlier, the Added row would already be
    // turned into PersistedError by that watch, and the "no reset" case could not be told apart.
    const int root = m_worker->addFolderRow(m_root, -1, 1, ScanManagerMessage::Persisted);
    m_worker->addFileRow(m_root + "/f", root, 1, ScanManagerMessage::Added, 3, 1, 1);
    // The flag travels with the StopWatch task, and run() passes it on to stopWatch; nothing is
    // decided before the task is run.
    m_worker->unloadMountpoint(folder(1), noReset);
    run();
    QCOMPARE(m_worker->rowState(m_root + "/f"), state);
}

// What a previous run left unfinished falls back at the first watch of the
// folder in a process only.
void TestFolderLoading::firstWatchRevertsPendingWorkOnce()
{
    // Rows that exist before the first load stand for those a previous run left. The new worker
    // counts as a new process here, although earlier tests have watched folder 1 with workers of
    // their own.
    const int root = m_worker->addFolderRow(m_root, -1, 1, ScanManagerMessage::Persisted);
    m_worker->addFileRow(m_root + "/new", root, 1, ScanManagerMessage::Added, 3, 1, 1);
    m_worker->addFileRow(m_root + "/gone", root, 1, ScanManagerMessage::Removed, 3, 1, 1);
    m_worker->loadMountpoint(folder(1));
    run();
    // An unfinished upload falls back to PersistedError, an unfinished removal to Persisted.
    QCOMPARE(m_worker->rowState(m_root + "/new"), int(ScanManagerMessage::PersistedError));
    QCOMPARE(m_worker->rowState(m_root + "/gone"), int(ScanManagerMessage::Persisted));

    m_worker->unloadMountpoint(folder(1), true);
    run();
    // Added once the stop is done, so only the second watch could change this row. It must stay
    // Added, which shows that the fallback is not repeated.
    m_worker->addFileRow(m_root + "/newer", root, 1, ScanManagerMessage::Added, 3, 1, 1);
    m_worker->loadMountpoint(folder(1));
    run();
    QCOMPARE(m_worker->rowState(m_root + "/newer"), int(ScanManagerMessage::Added));
}

void TestFolderLoading::lastStopClearsTracker()
{
    m_worker->loadMountpoint(folder(1));
    m_worker->loadMountpoint(folder(2));
    run();
    // Made-up ids without database rows: file 10 lies in folder 20, which has no parent. They
    // belong to neither backup folder, so only a clearing of the whole tracker removes them.
    m_worker->scanState().setParent(20, -1);
    m_worker->scanState().addFile(10, 20);
    LogCapture log;
    m_worker->unloadMountpoint(folder(1), true);
    run();
    QCOMPARE(log.count(QStringLiteral("TRACE SMW - Still 1 mountpoints left. Waiting to clear")),
             1);
    // Folder 2 is still watched, so the tracker keeps its content until that one stops as well.
    QVERIFY(m_worker->scanState().isFileActive(10));
    m_worker->unloadMountpoint(folder(2), true);
    run();
    QVERIFY(!m_worker->scanState().isFileActive(10));
}

// Two backup folders at one path: the second cannot watch it, and its
// unload leaves the first one's watch alone.
void TestFolderLoading::sameRootTwice()
{
    LogCapture log;
    m_worker->loadMountpoint(folder(1));
    m_worker->loadMountpoint(folder(3));
    run();
    QCOMPARE(log.count(QStringLiteral("WARN SMW - Unable to watch ")), 1);
    m_worker->unloadMountpoint(folder(3), true);
    run();
    // Loading folder 3 again probes whether folder 1 still holds its watch on R. If the unload of
    // folder 3 had taken that watch away, this load would succeed and the warning count below
    // would stay at 1 instead of reaching 2.
    m_worker->loadMountpoint(folder(3));
    run();
    m_worker->unloadMountpoint(folder(1), true);
    run();
    QCOMPARE(log.count(QStringLiteral("Error removing watch")), 0);
    QCOMPARE(log.count(QStringLiteral("WARN SMW - Unable to watch ")), 2);
}

// A folder that cannot be watched stays loaded and is still scanned in full.
void TestFolderLoading::watchRefusedAtLimit()
{
    // A folder for the scan to find; its row at the end proves that the tree was really walked.
    QDir().mkpath(m_root + QStringLiteral("/sub"));
    LogCapture log;
    QSignalSpy done(m_worker.get(), &ScanManagerWorker::done);
    // With 0 the very next attempt to add a watch fails; -1 below ends this before the scan runs.
    Platform::Inotify::failAddWatchAfter(0);
    m_worker->loadMountpoint(folder(1));
    // Taken by hand instead of with run(), which would also take the Scan task and merely note it.
    auto watch = m_worker->takeTask();
    QVERIFY(watch);
    QCOMPARE(watch->kind, ScanTask::StartWatch);
    m_worker->startWatch(watch->mountpointId, watch->path);
    Platform::Inotify::failAddWatchAfter(-1);
    QCOMPARE(log.count(QStringLiteral("WARN SMW - Unable to watch %1 : ").arg(m_root)), 1);
    QVERIFY(m_worker->watchMountpoints().isEmpty());

    // The scan is still in the queue although the watch before it was refused.
    auto scan = m_worker->takeTask();
    QVERIFY(scan);
    QCOMPARE(scan->kind, ScanTask::Scan);
    m_worker->scanTree(scan->mountpointId, scan->scanType, scan->path, scan->forced);
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.first().at(1).value<ScanManagerWorker::ScanResults>(),
             ScanManagerWorker::Completed);
    // The lookup gives -1 for a path without a row.
    QVERIFY(m_worker->database().folderId(m_root + QStringLiteral("/sub")) != -1);
}

void TestFolderLoading::excludes_data()
{
    // op: "exclude", "exclude now" or "unexclude", then the folder id; the
    // patterns: "R" stands for backup folder 1's path.
    QTest::addColumn<QString>("op");
    // Each capital R in a pattern is replaced by the path, so a pattern must not use that letter
    // for anything else.
    QTest::addColumn<QStringList>("patterns");
    // The scans must match exactly, in order and number, while the log lines only have to be among
    // those written. The signal count covers added and removed together.
    QTest::addColumn<QStringList>("scans");
    QTest::addColumn<QStringList>("logLines");
    QTest::addColumn<int>("signalCount");

    // The id -1 means the pattern applies to all backup folders. The scan queued is for R, the
    // folder holding the excluded one, and not for R/tmp itself.
    QTest::newRow("global, immediate, naming a folder")
        << "exclude now -1" << QStringList{"R/tmp"} << QStringList{"Scan 1 R forced"}
        << QStringList{"TRACE SMW - Queued scan of R due to exclude R/tmp"} << 1;
    QTest::newRow("global, not immediate")
        << "exclude -1" << QStringList{"R/tmp"} << QStringList() << QStringList() << 1;
    QTest::newRow("wildcard names no folder")
        << "exclude now -1" << QStringList{"*.tmp"} << QStringList() << QStringList() << 1;
    // Both patterns lead to a scan of R, and the second must not queue it again. R/x does not
    // exist on disk, which makes no difference.
    QTest::newRow("two patterns naming one folder: one scan")
        << "exclude now -1" << QStringList{"R/tmp", "R/x"} << QStringList{"Scan 1 R forced"}
        << QStringList() << 1;
    // The folder's path is looked for anywhere in the pattern, not just at its start: the text
    // becomes "/z/mirror" followed by the full path of R.
    QTest::newRow("folder path in the middle of a pattern")
        << "exclude now -1" << QStringList{"/z/mirror/R"} << QStringList{"Scan 1 R forced"}
        << QStringList() << 1;
    QTest::newRow("one folder's own pattern queues nothing")
        << "exclude now 1" << QStringList{"R/tmp"} << QStringList() << QStringList() << 1;
    // Each loaded folder is tried against the pattern: R matches and is scanned, W is logged as a
    // miss.
    QTest::newRow("global unexclude rescans the folders it names")
        << "unexclude -1" << QStringList{"R/tmp"} << QStringList{"Scan 1 R forced"}
        << QStringList{"TRACE SMW - Queued scan of R due to unexclude R/tmp",
                       "TRACE SMW - MISS W R/tmp",
                       "TRACE SMW - Queued mountpoint scan due to unexclude 1"}
        << 1;
    // No folder 7 is loaded, so there is nothing to remove the pattern from: a warning, no scan
    // and no signal.
    QTest::newRow("unexclude without a matcher")
        << "unexclude 7" << QStringList{"R/tmp"} << QStringList()
        << QStringList{"WARN SMW - No excluder for 7. ignoring (1 count)"} << 0;
}

void TestFolderLoading::excludes()
{
    QFETCH(QString, op);
    QFETCH(QStringList, patterns);
    QFETCH(QStringList, scans);
    QFETCH(QStringList, logLines);
    QFETCH(int, signalCount);
    m_worker->loadMountpoint(folder(1));
    m_worker->loadMountpoint(folder(2));
    // Empties the queue without running anything. The tasks from loading would otherwise show up
    // among the scans that the exclude call queues.
    while (m_worker->takeTask()) {
    }
    QSignalSpy added(m_worker.get(), &ScanManagerWorker::excludeAdded);
    QSignalSpy removed(m_worker.get(), &ScanManagerWorker::excludeRemoved);
    QStringList real;
    for (const QString &pattern : patterns)
        real << QString(pattern).replace(QStringLiteral("R"), m_root);
    // The id is the last word, so "exclude now -1" and "exclude -1" both give -1.
    const int id = op.section(QLatin1Char(' '), -1).toInt();
    LogCapture log;
    if (op.startsWith(QLatin1String("unexclude")))
        m_worker->unExcludePaths(id, real);
    else
        m_worker->excludePaths(id, real, op.contains(QLatin1String("now")));

    QStringList taken;
    while (auto task = m_worker->takeTask())
        taken << shown(QStringLiteral("%1 %2 %3%4")
                           .arg(ScanTask::kindName(task->kind))
                           .arg(task->mountpointId)
                           .arg(task->path)
                           .arg(task->forced ? QStringLiteral(" forced") : QString()));
    // Compares the whole queue, so a task of any other kind would fail the row too.
    QCOMPARE(taken, scans);
    QStringList lines;
    for (const QString &line : log.lines())
        lines << shown(line);
    for (const QString &line : logLines)
        QVERIFY2(lines.contains(line), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(added.size() + removed.size(), signalCount);
    // With no signal expected there are no arguments to look at.
    if (signalCount == 1) {
        QSignalSpy &spy = op.startsWith(QLatin1String("unexclude")) ? removed : added;
        QCOMPARE(spy.first().at(0).toInt(), id);
        // The signal carries the patterns exactly as they were passed in, with full paths.
        QCOMPARE(spy.first().at(1).toStringList(), real);
    }
}

// Provides an event loop application without a GUI. The moc output is included below because the
// class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFolderLoading)
#include "tst_folderloading.moc"
