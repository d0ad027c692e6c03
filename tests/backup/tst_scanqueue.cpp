/*
 * Checks which tasks ScanTaskQueue gives back, in which order, and how its count since the last
 * full scan moves, with tasks written as short strings on both sides. makeFolders first creates
 * the named folders on disk, since the queue drops scans of folders that do not exist; parseTask
 * then builds the tasks, and takeAll drains the queue through written. takes() queues everything
 * before the first take. The two other tests add tasks or delete folders after a first take, when
 * earlier tasks are already sorted.
 */
#include "backup/scan/scantaskqueue.h"
#include "support/logcapture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestSupport::LogCapture;

namespace {

// Ends before the path, which differs on each run because of the temporary folder.
const QString kDiscarded = QStringLiteral("DEBUG SMW - Discarding scan since non exists : ");

// A task written as "[U] <kind><folder> <path> [!]": U urgent, kinds S Scan,
// F FolderScan, W StartWatch, X StopWatch, D Delete, E Exclude; "!" forced;
// the path "-" stands for the empty path. Paths are below root.
std::unique_ptr<ScanTask> parseTask(const QString &root, const QString &text)
{
    // The text needs at least the kind word, since first() and last() below may not be called on
    // an empty list.
    QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    auto task = std::make_unique<ScanTask>();
    // Both marks are stripped before anything is read by position, so the kind word is at index 0
    // and the path at index 1. "U W1 /b" leaves W1 and /b with urgent set.
    if (words.first() == QLatin1String("U")) {
        task->urgent = true;
        words.removeFirst();
    }
    if (words.last() == QLatin1String("!")) {
        task->forced = true;
        words.removeLast();
    }
    const QString head = words.at(0);
    switch (head.at(0).toLatin1()) {
    case 'S':
        task->kind = ScanTask::Scan;
        task->scanType = Scan::Full;
        break;
    case 'F':
        task->kind = ScanTask::FolderScan;
        task->scanType = Scan::Partial;
        break;
    case 'W':
        task->kind = ScanTask::StartWatch;
        break;
    case 'X':
        task->kind = ScanTask::StopWatch;
        break;
    case 'D':
        task->kind = ScanTask::Delete;
        break;
    // E lands here, and so does a letter that no case names.
    default:
        task->kind = ScanTask::Exclude;
        break;
    }
    // The sign is kept, so "E-1" gives the id -1.
    task->mountpointId = head.mid(1).toInt();
    // The root is joined without a separator, so a path has to begin with a slash. For "-" the
    // path stays empty and does not become the root itself.
    if (words.size() > 1 && words.at(1) != QLatin1String("-"))
        task->path = root + words.at(1);
    return task;
}

// The taken task in the same notation (without U), followed by the queue's
// counter after the take: "S1 /a #0".
QString written(const QString &root, const ScanTask &task, int counter)
{
    // Indexed by the numeric value of the kind, so the letters must stay in the order of the enum.
    // The U in here is the letter of a kind, not the urgent mark that parseTask reads.
    static const char kinds[] = "?SFWXEUDR";
    QString path = task.path;
    if (path.startsWith(root))
        path = path.mid(root.size());
    QString text = QStringLiteral("%1%2 %3")
                       .arg(QLatin1Char(kinds[task.kind]))
                       .arg(task.mountpointId)
                       .arg(path.isEmpty() ? QStringLiteral("-") : path);
    if (task.forced)
        text += QStringLiteral(" !");
    return text + QStringLiteral(" #%1").arg(counter);
}

// Takes until the queue gives nothing, each task written as above.
QStringList takeAll(ScanTaskQueue &queue, const QString &root)
{
    QStringList taken;
    // The counter is read after each take, so it already includes the task it is printed with: the
    // first folder scan shows #1 and a full scan shows #0.
    while (auto task = queue.take())
        taken << written(root, *task, queue.sinceFullScan());
    return taken;
}

// Creates every folder the tasks name, except those under "/missing".
void makeFolders(const QString &root, const QStringList &tasks)
{
    for (const QString &text : tasks) {
        const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &word : words) {
            // Kind words and marks have no leading slash and are passed over. mkpath also succeeds
            // for a folder that exists, so tasks may repeat a path.
            if (word.startsWith(QLatin1Char('/')) && !word.startsWith(QLatin1String("/missing")))
                QVERIFY(QDir().mkpath(root + word));
        }
    }
}

} // namespace

// Each test, and each data row of takes(), has its own queue and temporary folder, so neither
// counters nor folders carry over.
class TestScanQueue : public QObject
{
    Q_OBJECT

private slots:
    void takes_data();
    void takes();
    void laterArrivalsJoinTheSortedLists();
    void folderGoneAfterSorting();
};

void TestScanQueue::takes_data()
{
    QTest::addColumn<QStringList>("pending");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("discardLines");

    // The forced copy was queued second and is the one that comes out, so the mark survives the
    // removal of its duplicate.
    QTest::newRow("duplicates keep the one queued last")
        << QStringList{"F1 /b", "F1 /b !", "F1 /c"} << QStringList{"F1 /b ! #1", "F1 /c #2"} << 0;
    // The id is part of a task's identity. The folder scans go first although they were queued
    // last, and the first full scan puts the counter back from 2 to 0.
    QTest::newRow("same path of two backup folders")
        << QStringList{"S1 /a", "S2 /a", "F1 /b", "F2 /b"}
        << QStringList{"F1 /b #1", "F2 /b #2", "S1 /a #0", "S2 /a #0"} << 0;
    // /a covers /a/x but not /ab, so a bare prefix test would drop too much. The output is also
    // sorted by path: /b was queued first and comes last.
    QTest::newRow("covered full scans, a sibling with a longer name kept")
        << QStringList{"S1 /b", "S1 /ab", "S1 /a/x", "S1 /a"}
        << QStringList{"S1 /a #0", "S1 /ab #0", "S1 /b #0"} << 0;
    // The character - sorts before the slash, which gives /a, /a-b, /a-b/y, /a/x, /a/x/y. A
    // comparison with only the last kept path, /a-b, would miss that /a covers /a/x.
    QTest::newRow("covered below a sibling that sorts between")
        << QStringList{"S1 /a", "S1 /a-b", "S1 /a-b/y", "S1 /a/x", "S1 /a/x/y"}
        << QStringList{"S1 /a #0", "S1 /a-b #0"} << 0;
    QTest::newRow("covered only within one backup folder")
        << QStringList{"S1 /a", "S2 /a/x"} << QStringList{"S1 /a #0", "S2 /a/x #0"} << 0;
    QTest::newRow("the empty path is no folder: discarded, its siblings stay")
        << QStringList{"S1 -", "S1 /x"} << QStringList{"S1 /x #0"} << 1;
    // At a count of 5 the waiting full scan takes its turn ahead of /f6, and the count begins
    // again from 0.
    QTest::newRow("five tasks, then the full scan, then the seventh")
        << QStringList{"F1 /f1", "F1 /f2", "F1 /f3", "S1 /a", "F1 /f4", "F1 /f5", "F1 /f6"}
        << QStringList{"F1 /f1 #1",
                       "F1 /f2 #2",
                       "F1 /f3 #3",
                       "F1 /f4 #4",
                       "F1 /f5 #5",
                       "S1 /a #0",
                       "F1 /f6 #1"}
        << 0;
    // The count passes 5 while urgent tasks remain and reaches 8. The full scan, long due by then,
    // still goes before the ordinary folder scan.
    QTest::newRow("urgent served before a due full scan") << QStringList{"S1 /a",
                                                                         "U D1 /d1",
                                                                         "U D1 /d2",
                                                                         "U D1 /d3",
                                                                         "U D1 /d4",
                                                                         "U D1 /d5",
                                                                         "U D1 /d6",
                                                                         "U D1 /d7",
                                                                         "U D1 /d8",
                                                                         "F1 /f"}
                                                          << QStringList{"D1 /d1 #1",
                                                                         "D1 /d2 #2",
                                                                         "D1 /d3 #3",
                                                                         "D1 /d4 #4",
                                                                         "D1 /d5 #5",
                                                                         "D1 /d6 #6",
                                                                         "D1 /d7 #7",
                                                                         "D1 /d8 #8",
                                                                         "S1 /a #0",
                                                                         "F1 /f #1"}
                                                          << 0;
    // Both equal excludes come out, and so does the watch on a missing folder. The full scan of a
    // missing folder does not, and it adds no discard line.
    QTest::newRow("urgent tasks are never deduplicated or tested")
        << QStringList{"U E-1 -", "U E-1 -", "U W1 /missing/a", "U S1 /missing/b"}
        << QStringList{"E-1 - #1", "E-1 - #2", "W1 /missing/a #3"} << 0;
    // The stop watches overtake a folder scan queued before them. The repeated X1 goes once, while
    // X2 with the same path is kept.
    QTest::newRow("stop watches before folder scans")
        << QStringList{"F1 /f", "X1 /a", "X1 /a", "X2 /a"}
        << QStringList{"X1 /a #1", "X2 /a #2", "F1 /f #3"} << 0;
    // The full scan is queued twice but logged once, so duplicates are gone before the folder is
    // looked for.
    QTest::newRow("vanished scans: a DEBUG line for the full scan only")
        << QStringList{"S1 /missing/a", "F1 /missing/b", "S1 /missing/a"} << QStringList{} << 1;
}

void TestScanQueue::takes()
{
    QFETCH(QStringList, pending);
    QFETCH(QStringList, expected);
    QFETCH(int, discardLines);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path() + QStringLiteral("/t");
    makeFolders(root, pending);
    // Capturing starts before the queue exists, so lines written while tasks are appended would
    // count too.
    LogCapture log;

    ScanTaskQueue queue;
    for (const QString &text : pending)
        queue.append(parseTask(root, text));
    // One comparison covers order, forced marks and counters. The check for emptiness that follows
    // shows that dropped tasks have left the queue as well.
    QCOMPARE(takeAll(queue, root), expected);
    QVERIFY(queue.isEmpty());
    QCOMPARE(log.count(kDiscarded), discardLines);
}

void TestScanQueue::laterArrivalsJoinTheSortedLists()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    makeFolders(root, {"/a/x", "/b", "/c"});

    ScanTaskQueue queue;
    queue.append(parseTask(root, "S1 /a/x"));
    queue.append(parseTask(root, "F1 /b"));
    queue.append(parseTask(root, "F1 /c"));
    // This take sorts what is queued and leaves F1 /c and S1 /a/x behind in sorted form.
    auto first = queue.take();
    QCOMPARE(written(root, *first, queue.sinceFullScan()), QStringLiteral("F1 /b #1"));

    // A newer FolderScan of a sorted one replaces it; a full scan of the
    // enclosing folder drops the sorted one below it.
    queue.append(parseTask(root, "F1 /c !"));
    queue.append(parseTask(root, "S1 /a"));
    // Two old and two new tasks: arrivals are merged only by the next take, so size() still counts
    // the ones about to be dropped.
    QCOMPARE(queue.size(), 4);
    QCOMPARE(takeAll(queue, root), (QStringList{"F1 /c ! #2", "S1 /a #0"}));

    // Once the enclosing scan has been taken, a scan inside it is new work.
    queue.append(parseTask(root, "S1 /a/x"));
    QCOMPARE(takeAll(queue, root), (QStringList{"S1 /a/x #0"}));
}

void TestScanQueue::folderGoneAfterSorting()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    makeFolders(root, {"/a", "/b", "/c"});

    ScanTaskQueue queue;
    queue.append(parseTask(root, "F1 /a"));
    queue.append(parseTask(root, "F1 /b"));
    queue.append(parseTask(root, "S1 /c"));
    queue.append(parseTask(root, "U W1 /b"));
    // The urgent watch was queued last but comes first, bringing the count to 1 while all three
    // scans stay queued with their folders still present.
    auto first = queue.take();
    QCOMPARE(first->kind, ScanTask::StartWatch);

    QVERIFY(QDir(root + "/b").removeRecursively());
    QVERIFY(QDir(root + "/c").removeRecursively());
    // The taken-then-discarded scans still count for the full-scan rule.
    QCOMPARE(takeAll(queue, root), (QStringList{"F1 /a #2"}));
    // F1 /a left the count at 2. The full scan of /c was discarded, yet it set the count back to 0
    // as a completed take would.
    QCOMPARE(queue.sinceFullScan(), 0);
}

// Runs under a QCoreApplication, without a display. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestScanQueue)
#include "tst_scanqueue.moc"
