#include "backup/scan/scandatabase.h"
#include "backup/scan/scanmanagerworker.h"
#include "support/logcapture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using TestSupport::LogCapture;

namespace {

const char kChildDatabase[] = "MIVRA_SCANWORKER_CHILD_DB";
const char kChildTree[] = "MIVRA_SCANWORKER_CHILD_TREE";

// A scanner worker whose tasks record what they were asked to do instead of
// scanning (the watch, exclusion and stop tasks still run the worker's own
// bookkeeping). It can hold one kind of task until released, run its steps
// back to back, and write a folder digest per scan as a scan would.
class RecordingWorker : public ScanManagerWorker
{
public:
    RecordingWorker(const QString &databasePath, const QString &base, bool includeHidden = false)
        : ScanManagerWorker(includeHidden, databasePath)
        , m_base(base)
    {}

    // A test that failed half-way still stops the thread first.
    ~RecordingWorker() override
    {
        m_gate.release(1000);
        stop(true);
    }

    QStringList runs() const
    {
        QMutexLocker locker(&m_mutex);
        return m_runs;
    }
    int runCount() const
    {
        QMutexLocker locker(&m_mutex);
        return m_runs.size();
    }
    int steps() const { return m_steps; }
    int mostTasksInOneStep() const { return m_mostPerStep; }
    pid_t threadId() const { return m_threadId; }

    // The next task of this kind ("Scan") waits in its step until release,
    // a stop or 20 s.
    void holdNext(const QString &kind) { m_hold = kind; }
    bool isHolding() const { return m_holding; }
    void release() { m_gate.release(); }

    // Each step that ran a task asks for the next step at once.
    void setBackToBack(bool on) { m_backToBack = on; }
    // Every scan writes a digest into its folder's row.
    void setWriteDigests(bool on) { m_writeDigests = on; }
    // Called on the worker's thread after every recorded task.
    std::function<void(int)> afterRun;

protected:
    void workStep() override
    {
        const int before = runCount();
        ScanManagerWorker::workStep();
        const int ran = runCount() - before;
        m_mostPerStep = std::max(m_mostPerStep.load(), ran);
        ++m_steps;
        if (ran > 0 && m_backToBack)
            QMetaObject::invokeMethod(this, "tick", Qt::QueuedConnection);
    }

    void scanTree(int id, Scan::ScanType type, const QString &path, bool forced) override
    {
        record(QStringLiteral("Scan"),
               id,
               path,
               QStringLiteral(" t%1%2").arg(int(type)).arg(forced ? " forced" : ""));
        digest(path);
    }
    void scanFolder(int id, const QString &path, bool forced) override
    {
        record(QStringLiteral("FolderScan"),
               id,
               path,
               forced ? QStringLiteral(" forced") : QString());
        digest(path);
    }
    void startWatch(int id, const QString &path) override
    {
        ScanManagerWorker::startWatch(id, path);
        record(QStringLiteral("StartWatch"), id, path);
    }
    void stopWatch(int id, const QString &path, bool noReset) override
    {
        ScanManagerWorker::stopWatch(id, path, noReset);
        record(QStringLiteral("StopWatch"), id, path);
    }
    void excludePaths(int id, const QStringList &patterns, bool immediate) override
    {
        ScanManagerWorker::excludePaths(id, patterns, immediate);
        record(QStringLiteral("Exclude"), id, patterns.join(QLatin1Char(',')));
    }
    void deleteMountpointRecords(int id, const QString &path) override
    {
        record(QStringLiteral("Delete"), id, path);
    }
    void resetFiles(const ScanTask::ResetPairs &pairs) override
    {
        record(QStringLiteral("Reset"), 0, QString::number(pairs.size()));
    }

private:
    void record(const QString &kind, int id, const QString &path, const QString &extra = QString())
    {
        m_threadId = pid_t(::syscall(SYS_gettid));
        if (m_hold == kind) {
            m_hold.clear();
            m_holding = true;
            const QDeadlineTimer limit(20000);
            while (!m_gate.tryAcquire(1, 5) && keepRunning() && !limit.hasExpired()) {
            }
            m_holding = false;
        }
        QString shown = path;
        if (!m_base.isEmpty() && shown.startsWith(m_base))
            shown = shown.mid(m_base.size());
        int count = 0;
        {
            QMutexLocker locker(&m_mutex);
            m_runs << QStringLiteral("%1 %2 %3%4").arg(kind).arg(id).arg(shown, extra);
            count = m_runs.size();
        }
        if (afterRun)
            afterRun(count);
    }

    void digest(const QString &path)
    {
        if (!m_writeDigests)
            return;
        const int row = database().folderId(path);
        if (row != -1)
            database().updateFolderChecksum(QCryptographicHash::hash(path.toUtf8(),
                                                                     QCryptographicHash::Md5)
                                                .toHex(),
                                            row);
    }

    const QString m_base;
    mutable QMutex m_mutex; // guards m_runs
    QStringList m_runs;
    QString m_hold; // worker's thread, set before the task is queued
    std::atomic<bool> m_holding{false};
    QSemaphore m_gate;
    std::atomic<int> m_steps{0};
    std::atomic<int> m_mostPerStep{0};
    std::atomic<pid_t> m_threadId{0};
    std::atomic<bool> m_backToBack{false};
    std::atomic<bool> m_writeDigests{false};
};

// Where the test's trees and databases go: memory when the system offers
// it, so that making and removing 10,000 folders costs no disk time.
QString treeTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString root = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    return root + QStringLiteral("/tst_scanworker-XXXXXX");
}

Mountpoint folder(int id, const QString &path)
{
    Mountpoint mountpoint;
    mountpoint.id = id;
    mountpoint.name = QStringLiteral("folder%1").arg(id);
    mountpoint.path = path;
    mountpoint.status = Mountpoint::Ready;
    return mountpoint;
}

// Writes "sm.db" with a folders row per path (ids in list order from 1),
// before any worker holds the process's scan database connection.
void writeRows(const QString &databasePath, const QStringList &paths, int mountpointId)
{
    Scan::Database database(databasePath, [] { return false; });
    QVERIFY(database.init());
    QSqlDatabase db = database.database();
    QVERIFY(db.transaction());
    for (const QString &path : paths) {
        auto row = std::make_shared<Scan::Database::FoldersTableRecord>();
        row->path = path;
        row->parent = 0;
        row->mountpoint = mountpointId;
        QVERIFY(database.insertFolder(row) != -1);
    }
    QVERIFY(db.commit());
    database.uninitialize();
}

// The big tree: root/aX/bY/cZ with 10 x 10 x 100 leaves, listed parents
// first: 10,111 folders.
QStringList treeFolders(const QString &root)
{
    QStringList folders{root};
    for (int a = 0; a < 10; ++a) {
        const QString pa = QStringLiteral("%1/a%2").arg(root).arg(a);
        folders << pa;
        for (int b = 0; b < 10; ++b) {
            const QString pb = QStringLiteral("%1/b%2").arg(pa).arg(b);
            folders << pb;
            for (int c = 0; c < 100; ++c)
                folders << QStringLiteral("%1/c%2").arg(pb).arg(c);
        }
    }
    return folders;
}

// The burst: a FolderScan of every folder, twice over, and full scans of
// the root and of three folders nested in it.
void queueBurst(ScanManagerWorker &worker, const QStringList &folders)
{
    const QString root = folders.first();
    for (int round = 0; round < 2; ++round) {
        for (const QString &path : folders)
            worker.startFolderScan(1, path);
    }
    worker.queueDiscoveredScan(1, root + QStringLiteral("/a0/b0/c0"));
    worker.queueDiscoveredScan(1, root + QStringLiteral("/a0"));
    worker.scanMountpoint(folder(1, root));
    worker.queueDiscoveredScan(1, root + QStringLiteral("/a0/b0"));
}

// What the take rule makes of the burst: five folder scans, then the one
// full scan left (the nested ones are inside it), then the other folder
// scans in order, each once.
QStringList burstOrder(const QStringList &folders, const QString &base)
{
    QStringList expected;
    for (const QString &path : folders) {
        expected << QStringLiteral("FolderScan 1 %1 forced").arg(path.mid(base.size()));
        if (expected.size() == 5)
            expected << QStringLiteral("Scan 1 %1 t1 forced").arg(folders.first().mid(base.size()));
    }
    return expected;
}

// The child process of the kill test: runs the burst with digests written
// and reports its progress on standard output until it is killed.
int runChild()
{
    const QString databasePath = qEnvironmentVariable(kChildDatabase);
    const QStringList folders = treeFolders(qEnvironmentVariable(kChildTree));
    RecordingWorker worker(databasePath, QString());
    worker.setBackToBack(true);
    worker.setWriteDigests(true);
    worker.afterRun = [total = folders.size() + 1](int count) {
        if (count % 25 == 1) {
            std::printf("ran %d\n", count);
            std::fflush(stdout);
        }
        if (count == total)
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit);
    };
    queueBurst(worker, folders);
    worker.start();
    const int code = QCoreApplication::exec();
    worker.stop(true);
    return code;
}

} // namespace

class TestScanWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void requestsWhileALongTaskRuns();
    void folderScanNeedsARow();
    void unloadingFolderRefusesItsTasks();
    void includeHiddenSwitchesOnce();
    void databaseFailureLeavesRequestsAnswered();
    void stopBetweenStepsRunsNothing();
    void lowestPriority();
    void burstOfTenThousandFolders();
    void killedMidBurstLeavesTheDatabaseSound();

private:
    QString databasePath() const { return m_dir.path() + QStringLiteral("/sm.db"); }
    // A fresh "sm.db" with rows for the given folders below the test folder.
    void freshDatabase(const QStringList &relative);
    QString path(const QString &relative) const { return m_dir.path() + relative; }
    // Loads folder 1 at "/one" and starts the worker, whose full scan of it
    // then waits for the worker's release. False when it never got there.
    bool startHoldingTheLoadScan(RecordingWorker &worker);

    QTemporaryDir m_treeDir{treeTemplate()};
    QStringList m_treeFolders;
    QString m_fixture; // "sm.db" with the big tree's rows
    QTemporaryDir m_dir{treeTemplate()};
};

void TestScanWorker::initTestCase()
{
    QVERIFY(m_treeDir.isValid());
    QVERIFY(m_dir.isValid());
    m_treeFolders = treeFolders(m_treeDir.path() + QStringLiteral("/tree"));
    QCOMPARE(m_treeFolders.size(), 10111);
    for (const QString &path : qAsConst(m_treeFolders))
        QVERIFY(QDir().mkpath(path));
    m_fixture = m_treeDir.path() + QStringLiteral("/fixture.db");
    writeRows(m_fixture, m_treeFolders, 1);
}

void TestScanWorker::freshDatabase(const QStringList &relative)
{
    QFile::remove(databasePath());
    QStringList paths;
    for (const QString &folderPath : relative) {
        QVERIFY(QDir().mkpath(path(folderPath)));
        paths << path(folderPath);
    }
    writeRows(databasePath(), paths, 1);
}

bool TestScanWorker::startHoldingTheLoadScan(RecordingWorker &worker)
{
    worker.holdNext(QStringLiteral("Scan"));
    worker.loadMountpoint(folder(1, path("/one")));
    worker.start();
    return QTest::qWaitFor([&worker] { return worker.isHolding(); }, 20000);
}

void TestScanWorker::requestsWhileALongTaskRuns()
{
    freshDatabase({"/one", "/one/sub"});
    RecordingWorker worker(databasePath(), m_dir.path());
    QVERIFY(startHoldingTheLoadScan(worker));

    // The manager's thread queues while the worker is inside a task: none of
    // these waits for it.
    worker.startFolderScan(1, path("/one/sub"));
    worker.queueExclude(-1, {QStringLiteral("*.tmp")}, false);
    worker.queueReset({{QStringLiteral("scan"), path("/one/sub/file")}});
    worker.queryPathState(path("/one/sub"));
    worker.queueRescan({{1, {2}}});
    worker.setIncludeHidden(false);
    QCOMPARE(worker.runs(), QStringList{"StartWatch 1 /one"});

    worker.setBackToBack(true);
    worker.release();
    // The rescan of row 2 is the same FolderScan as the one queued: once.
    QTRY_COMPARE_WITH_TIMEOUT(worker.runCount(), 5, 20000);
    QCOMPARE(worker.runs(),
             (QStringList{"StartWatch 1 /one",
                          "Scan 1 /one t1 forced",
                          "Exclude -1 *.tmp",
                          "Reset 0 1",
                          "FolderScan 1 /one/sub forced"}));
    QCOMPARE(worker.mostTasksInOneStep(), 1);
    QVERIFY(worker.stop(true));
}

void TestScanWorker::folderScanNeedsARow()
{
    freshDatabase({"/one"});
    QVERIFY(QDir().mkpath(path("/one/norow")));
    RecordingWorker worker(databasePath(), m_dir.path());
    worker.startFolderScan(1, path("/one/norow"));
    worker.startFolderScan(1, path("/one"));
    worker.queueDiscoveredScan(1, path("/one/norow"));
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(worker.runCount(), 2, 20000);
    QCOMPARE(worker.runs(), (QStringList{"FolderScan 1 /one forced", "Scan 1 /one/norow t2"}));
    QVERIFY(worker.stop(true));
}

void TestScanWorker::unloadingFolderRefusesItsTasks()
{
    freshDatabase({"/one", "/two"});
    QVERIFY(QDir().mkpath(path("/norow")));
    RecordingWorker worker(databasePath(), m_dir.path());
    QObject context;
    QStringList ignored;
    connect(&worker, &ScanManagerWorker::ignoredRequest, &context, [&ignored](int id, int row) {
        ignored << QStringLiteral("%1:%2").arg(id).arg(row);
    });
    QList<int> unavailable;
    connect(
        &worker,
        &ScanManagerWorker::unavailable,
        &context,
        [&unavailable](int id) { unavailable << id; },
        Qt::QueuedConnection);

    // Everything below is queued while the load's scan runs, so that it
    // meets the next steps at once.
    QVERIFY(startHoldingTheLoadScan(worker));

    worker.unloadMountpoint(folder(1, path("/one")), false);
    worker.scanMountpoint(folder(1, path("/one")));
    worker.startFolderScan(1, path("/one"));
    worker.queueDiscoveredScan(1, path("/norow"));
    worker.queueExclude(1, {QStringLiteral("x")}, false);
    worker.loadMountpoint(folder(2, path("/two")));
    worker.queueDelete(folder(1, path("/one")));
    // A second unload while the first is under way answers at once.
    worker.unloadMountpoint(folder(1, path("/one")), false);
    worker.setBackToBack(true);
    worker.release();

    QTRY_COMPARE_WITH_TIMEOUT(ignored.size(), 4, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(worker.runCount(), 6, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(unavailable.size(), 2, 20000);
    ignored.sort();
    QCOMPARE(ignored, (QStringList{"1:-1", "1:-1", "1:1", "1:1"}));
    QCOMPARE(worker.runs(),
             (QStringList{"StartWatch 1 /one",
                          "Scan 1 /one t1 forced",
                          "StopWatch 1 /one",
                          "StartWatch 2 /two",
                          "Delete 1 /one",
                          "Scan 2 /two t1 forced"}));
    QCOMPARE(unavailable, (QList<int>{1, 1}));
    QVERIFY(worker.stop(true));
}

void TestScanWorker::includeHiddenSwitchesOnce()
{
    freshDatabase({"/one", "/two"});
    LogCapture log;
    RecordingWorker worker(databasePath(), m_dir.path(), false);
    QCOMPARE(ScanManagerWorker::hiddenFilesIncluded.load(), false);
    worker.setBackToBack(true);
    worker.loadMountpoint(folder(1, path("/one")));
    worker.loadMountpoint(folder(2, path("/two")));
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(worker.runCount(), 4, 20000);

    worker.setIncludeHidden(true);
    QTRY_COMPARE_WITH_TIMEOUT(worker.runCount(), 6, 20000);
    QStringList switched = worker.runs().mid(4);
    switched.sort();
    QCOMPARE(switched, (QStringList{"Scan 1 /one t1 forced", "Scan 2 /two t1 forced"}));
    QCOMPARE(log.count(QStringLiteral("TRACE SMW - Now Including hidden files")), 1);
    QVERIFY(ScanManagerWorker::hiddenFilesIncluded);

    // The same value again: a few steps later nothing more was queued.
    worker.setIncludeHidden(true);
    const int steps = worker.steps();
    QTRY_VERIFY_WITH_TIMEOUT(worker.steps() >= steps + 3, 20000);
    QCOMPARE(worker.runCount(), 6);
    QCOMPARE(log.count(QStringLiteral("hidden files")), 1);

    worker.setIncludeHidden(false);
    QTRY_COMPARE_WITH_TIMEOUT(worker.runCount(), 8, 20000);
    QCOMPARE(log.count(QStringLiteral("TRACE SMW - Now Ignoring hidden files")), 1);
    QVERIFY(worker.stop(true));
}

void TestScanWorker::databaseFailureLeavesRequestsAnswered()
{
    const QString blocked = path("/blocked.db");
    QVERIFY(QDir().mkpath(blocked));
    QVERIFY(QDir().mkpath(path("/one")));
    LogCapture log;
    RecordingWorker worker(blocked, m_dir.path());
    QObject context;
    QList<int> failures;
    connect(&worker,
            &AbstractManagerWorker::workerFailure,
            &context,
            [&failures](AbstractManagerWorker::WorkerErrors error) { failures << int(error); });
    worker.setBackToBack(true);
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(failures, QList<int>{0}, 20000);
    QCOMPARE(log.count(QStringLiteral("ERROR SMW - Unable to initialize database")), 1);

    QSignalSpy available(&worker, &ScanManagerWorker::available);
    QSignalSpy unavailable(&worker, &ScanManagerWorker::unavailable);
    worker.loadMountpoint(folder(1, path("/one")));
    worker.unloadMountpoint(folder(9, path("/nine")), false);
    QCOMPARE(available.count(), 1);
    QCOMPARE(unavailable.count(), 1);
    worker.startFolderScan(1, path("/one"));
    QTRY_COMPARE_WITH_TIMEOUT(worker.runCount(), 2, 20000);
    const int steps = worker.steps();
    QTRY_VERIFY_WITH_TIMEOUT(worker.steps() >= steps + 2, 20000);
    // Without rows the FolderScan is dropped; the watch and the full scan run.
    QCOMPARE(worker.runs(), (QStringList{"StartWatch 1 /one", "Scan 1 /one t1 forced"}));
    QVERIFY(worker.stop(true));
    QVERIFY(QFileInfo(blocked).isDir());
}

void TestScanWorker::stopBetweenStepsRunsNothing()
{
    freshDatabase({"/one", "/one/sub"});
    RecordingWorker worker(databasePath(), m_dir.path());
    QVERIFY(startHoldingTheLoadScan(worker));
    worker.startFolderScan(1, path("/one/sub"));
    worker.queueDelete(folder(1, path("/one")));

    // The stop blocks its caller until the thread ends: from another thread.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] { stopped = worker.stop(true); });
    stopper.join();
    QVERIFY(stopped);
    QCOMPARE(worker.runs(), (QStringList{"StartWatch 1 /one", "Scan 1 /one t1 forced"}));
}

void TestScanWorker::lowestPriority()
{
    const int niceBefore = ::getpriority(PRIO_PROCESS, 0);
    freshDatabase({"/one"});
    RecordingWorker worker(databasePath(), m_dir.path());
    worker.holdNext(QStringLiteral("Scan"));
    worker.scanMountpoint(folder(1, path("/one")));
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.isHolding(), 20000);

    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(worker.threadId()));
    QVERIFY(stat.open(QIODevice::ReadOnly));
    const QByteArray line = stat.readAll();
    // Fields after the command's closing parenthesis start at field 3; the
    // nice value is field 19.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    QCOMPARE(fields.value(19 - 3).toInt(), 19);
    const long ioPriority = ::syscall(SYS_ioprio_get, 1, int(worker.threadId()));
    QCOMPARE(ioPriority, long((2 << 13) | 7)); // best effort, lowest level
    // The test's own thread is untouched.
    QCOMPARE(::getpriority(PRIO_PROCESS, 0), niceBefore);

    worker.release();
    QVERIFY(worker.stop(true));
}

void TestScanWorker::burstOfTenThousandFolders()
{
    QFile::remove(databasePath());
    QVERIFY(QFile::copy(m_fixture, databasePath()));
    const QString base = m_treeDir.path();
    RecordingWorker worker(databasePath(), base);
    queueBurst(worker, m_treeFolders);
    worker.setBackToBack(true);
    worker.start();
    const int expected = m_treeFolders.size() + 1;
    QTRY_COMPARE_WITH_TIMEOUT(worker.runCount(), expected, 240000);
    const int steps = worker.steps();
    QTRY_VERIFY_WITH_TIMEOUT(worker.steps() >= steps + 2, 20000);
    QVERIFY(worker.stop(true));
    QCOMPARE(worker.runs(), burstOrder(m_treeFolders, base));
    QCOMPARE(worker.mostTasksInOneStep(), 1);
}

void TestScanWorker::killedMidBurstLeavesTheDatabaseSound()
{
    QFile::remove(databasePath());
    QVERIFY(QFile::copy(m_fixture, databasePath()));
    const int runs = 3;
    for (int run = 0; run < runs; ++run) {
        // Somewhere between the start-up and the end of the burst.
        const int killAt = int(QRandomGenerator::global()->bounded(m_treeFolders.size()));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kChildDatabase), databasePath());
        environment.insert(QLatin1String(kChildTree), m_treeFolders.first());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted(20000));
        int ran = -1;
        QByteArray pending;
        const QDeadlineTimer limit(120000);
        while (ran < killAt && child.state() == QProcess::Running && !limit.hasExpired()) {
            child.waitForReadyRead(100);
            pending += child.readAllStandardOutput();
            int end = 0;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                if (line.startsWith("ran "))
                    ran = line.mid(4).toInt();
            }
        }
        QVERIFY2(ran >= 0, "the child never reported");
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished(20000));
        qInfo("run %d killed after %d tasks (aimed at %d)", run, ran, killAt);
    }

    Scan::Database database(databasePath(), [] { return false; });
    QVERIFY(database.init());
    QVERIFY(!QFile::exists(databasePath() + QStringLiteral(".old")));
    QSqlQuery check(database.database());
    QVERIFY(check.exec(QStringLiteral("PRAGMA integrity_check")));
    QVERIFY(check.next());
    QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
    QSqlQuery count(database.database());
    QVERIFY(count.exec(QStringLiteral("SELECT COUNT(*) FROM folders")));
    QVERIFY(count.next());
    QCOMPARE(count.value(0).toInt(), m_treeFolders.size());
    database.uninitialize();
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet(kChildDatabase))
        return runChild();
    TestScanWorker test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scanworker.moc"
