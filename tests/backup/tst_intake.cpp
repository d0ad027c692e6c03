/*
 * Runs a scan worker on real temporary folders and checks which scan tasks its intake calls queue.
 * For every data row a fresh worker is built and its start-up tasks are used up; then the row's
 * events go through changed() and its paths through resetFiles(). drain() empties the queue into
 * short texts, which are compared with the row's expected list. A log line and the file rows left
 * by a reset are checked last. Nothing carries over between rows, as cleanup() drops both worker
 * and folder.
 */
#include "scanharness.h"
#include "support/logcapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestSupport::LogCapture;

namespace {

Mountpoint folder(int id, const QString &path)
{
    Mountpoint mountpoint;
    mountpoint.id = id;
    mountpoint.name = QStringLiteral("f%1").arg(id);
    mountpoint.device = QStringLiteral("box");
    mountpoint.path = path;
    return mountpoint;
}

} // namespace

// Watch events and re-upload requests becoming scan tasks. Backup folder 1
// is R, backup folder 2 is R/a inside it; both are loaded and watched, the
// global matcher excludes "*.tmp", and R/a with its files f1 and f2 have
// rows.
class TestIntake : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void intake_data();
    void intake();

private:
    // "FolderScan 1 /a forced" and the like, paths below R, in order taken.
    QStringList drain();
    int watchOf(int mountpointId) const;

    // Declared before the worker, so that default destruction too would end the worker first and
    // only then delete the folder that holds its database.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScanHarness> m_worker;
    QString m_root;
};

void TestIntake::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_root = m_dir->filePath(QStringLiteral("R"));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/a")));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/b")));
    // x.tmp exists on disk but gets no row below, unlike f1 and f2.
    for (const char *name : {"/a/f1", "/a/f2", "/a/x.tmp"}) {
        QFile file(m_root + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    m_worker = std::make_unique<ScanHarness>(m_dir->filePath(QStringLiteral("sm.db")));
    m_worker->loadMountpoint(folder(1, m_root));
    m_worker->loadMountpoint(folder(2, m_root + QStringLiteral("/a")));
    // Runs until the queue is empty. Tasks of other kinds are taken and dropped here, otherwise
    // they would turn up in drain() and spoil the expected lists.
    while (auto task = m_worker->takeTask()) {
        if (task->kind == ScanTask::StartWatch)
            m_worker->startWatch(task->mountpointId, task->path);
    }
    // Without both watches watchOf() would hand -1 to the events, and the rows would test an
    // unknown watch instead.
    QVERIFY(watchOf(1) != -1);
    QVERIFY(watchOf(2) != -1);
    m_worker->excludePaths(-1, {QStringLiteral("*.tmp")}, false);

    // Both folder rows and both file rows are entered under backup folder 1 only; the reset rows
    // still expect a scan for folder 2 as well, whose root is the same R/a.
    const int root = m_worker->addFolderRow(m_root, -1, 1, ScanManagerMessage::Persisted);
    const int a = m_worker->addFolderRow(m_root + QStringLiteral("/a"),
                                         root,
                                         1,
                                         ScanManagerMessage::Persisted);
    for (const char *name : {"/a/f1", "/a/f2"})
        QVERIFY(m_worker->addFileRow(m_root + QLatin1String(name),
                                     a,
                                     1,
                                     ScanManagerMessage::Persisted,
                                     0,
                                     1,
                                     1)
                != -1);
}

void TestIntake::cleanup()
{
    // The database file lies inside the temporary folder, so the worker has to go before the
    // folder is removed.
    m_worker.reset();
    m_dir.reset();
}

// Looks up the watch id by backup folder, the reverse of the map's direction, with a linear
// search; -1 if the folder has no watch.
int TestIntake::watchOf(int mountpointId) const
{
    const QHash<int, int> watches = m_worker->watchMountpoints();
    for (auto it = watches.constBegin(); it != watches.constEnd(); ++it) {
        if (it.value() == mountpointId)
            return it.key();
    }
    return -1;
}

QStringList TestIntake::drain()
{
    QStringList out;
    while (auto task = m_worker->takeTask()) {
        // Cuts off the temporary prefix, which differs on each run: R/a becomes "/a", and R itself
        // leaves an empty text that is shown as "/".
        QString path = task->path.mid(m_root.size());
        out << QStringLiteral("%1 %2 %3%4")
                   .arg(ScanTask::kindName(task->kind))
                   .arg(task->mountpointId)
                   .arg(path.isEmpty() ? QStringLiteral("/") : path)
                   .arg(task->forced ? QStringLiteral(" forced") : QString());
    }
    return out;
}

void TestIntake::intake_data()
{
    // Events: "type folder path" (folder 99: a watch nobody has); resets:
    // paths; both below R. The log line: "%R" stands for R.
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("resets");
    QTest::addColumn<QStringList>("tasks");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("many events in one folder: one scan")
        << QStringList{"1 1 /a/f1", "4 1 /a/f1", "2 1 /a/f2", "1 1 /a/new", "4 1 /a/f1"}
        << QStringList() << QStringList{"FolderScan 1 /a"} << QString();
    // Four events give three tasks: /b/g and /b/h share R/b, while R/a is scanned once for each of
    // the two watches that reported it.
    QTest::newRow("each folder and each watch its own scan")
        << QStringList{"1 1 /a/f1", "1 1 /b/g", "1 2 /a/f1", "4 1 /b/h"} << QStringList()
        << QStringList{"FolderScan 1 /a", "FolderScan 1 /b", "FolderScan 2 /a"} << QString();
    QTest::newRow("globally excluded path") << QStringList{"1 1 /a/x.tmp", "4 1 /a/x.tmp"}
                                            << QStringList() << QStringList() << QString();
    // The same path with types 1 and 4 queues nothing in the row above; with type 8 its parent
    // folder is still scanned.
    QTest::newRow("move of an excluded path") << QStringList{"8 1 /a/x.tmp"} << QStringList()
                                              << QStringList{"FolderScan 1 /a"} << QString();
    QTest::newRow("unknown watch id") << QStringList{"1 99 /a/f1"} << QStringList() << QStringList()
                                      << "WARN SMW - Invalid id for watch-event 99";
    // The trailing space matters: splitting "22 1 " yields an empty third part, so the event's
    // path is R itself.
    QTest::newRow("overflow at a root: forced tree scan")
        << QStringList{"22 1 "} << QStringList() << QStringList{"Scan 1 / forced"} << QString();
    QTest::newRow("overflow at a nested root")
        << QStringList{"22 2 /a"} << QStringList() << QStringList{"Scan 2 /a forced"} << QString();
    QTest::newRow("change below a root keeps the folder rule")
        << QStringList{"22 1 /a/f1"} << QStringList() << QStringList{"FolderScan 1 /a"}
        << QString();
    QTest::newRow("reset in nested backup folders")
        << QStringList() << QStringList{"/a/f1"}
        << QStringList{"FolderScan 1 /a forced", "FolderScan 2 /a forced"}
        << "TRACE SMW - Resetting : [scan] [%R/a/f1] [%R/a]";
    QTest::newRow("two resets in one folder")
        << QStringList() << QStringList{"/a/f1", "/a/f2"}
        << QStringList{"FolderScan 1 /a forced", "FolderScan 2 /a forced"} << QString();
    // The path without a row is only warned about; the other path in the same request is still
    // reset.
    QTest::newRow("reset without a row")
        << QStringList() << QStringList{"/a/none", "/a/f2"}
        << QStringList{"FolderScan 1 /a forced", "FolderScan 2 /a forced"}
        << "WARN SMW - No file to reset : %R/a/none";
}

void TestIntake::intake()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, resets);
    QFETCH(QStringList, tasks);
    QFETCH(QString, logLine);
    LogCapture log;
    for (const QString &text : events) {
        const QStringList parts = text.split(QLatin1Char(' '));
        Event e;
        e.type = parts.at(0).toInt();
        const int id = parts.at(1).toInt();
        // Data rows name backup folders, since watch ids are known only at run time; 99 is passed
        // through as it is.
        e.watchId = id == 99 ? 99 : watchOf(id);
        e.path = m_root + parts.at(2);
        e.isDir = e.type == Event::Changed;
        m_worker->changed(e);
    }
    if (!resets.isEmpty()) {
        ScanTask::ResetPairs pairs;
        for (const QString &path : resets)
            pairs.emplace_back(QStringLiteral("scan"), m_root + path);
        m_worker->resetFiles(pairs);
    }
    QStringList taken = drain();
    // Makes the comparison independent of queue order, so expected lists must be written in sorted
    // order. A duplicate task still fails, as the lists must have equal length.
    taken.sort();
    QCOMPARE(taken, tasks);
    // An empty text means the log is not checked, not that it must be silent. Otherwise the line
    // must occur exactly once.
    if (!logLine.isEmpty())
        QCOMPARE(log.count(QString(logLine).replace(QStringLiteral("%R"), m_root)), 1);
    // A reset leaves the file to be sent again by the next scan.
    for (const QString &path : resets) {
        const auto row = m_worker->database().fileByPath(m_root + path);
        // /a/none has no row before or after the reset, so there is nothing to compare for it.
        if (row.id != -1) {
            QCOMPARE(row.state, int(ScanManagerMessage::PersistedError));
            QCOMPARE(row.size, qint64(0));
        }
    }
}

QTEST_GUILESS_MAIN(TestIntake)
#include "tst_intake.moc"
