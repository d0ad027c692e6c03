#include "backup/watcher/filesystemwatcher.h"
#include "foundation/platform/inotify.h"
#include "support/logcapture.h"
#include "watchrecorder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeFile(const QString &path, const QByteArray &content = QByteArray("x"))
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append)
           && file.write(content) == content.size();
}

bool mkpath(const QString &path)
{
    return QDir().mkpath(path);
}

// Many empty files, fast: no Qt file objects.
bool makeFiles(const QString &dir, int count)
{
    const QByteArray base = QFile::encodeName(dir) + "/f";
    for (int i = 0; i < count; ++i) {
        const int fd = ::open((base + QByteArray::number(i)).constData(),
                              O_CREAT | O_RDONLY | O_CLOEXEC,
                              0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
}

int inotifyInstances()
{
    int count = 0;
    for (const QString &fd : entriesOf(QStringLiteral("/proc/self/fd"))) {
        if (QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + fd)
                .contains(QLatin1String("inotify")))
            ++count;
    }
    return count;
}

// Watches held by the process's inotify instances.
int inotifyWatches()
{
    int count = 0;
    for (const QString &fd : entriesOf(QStringLiteral("/proc/self/fd"))) {
        if (!QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + fd)
                 .contains(QLatin1String("inotify")))
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (info.open(QIODevice::ReadOnly))
            count += info.readAll().count("inotify wd:");
    }
    return count;
}

// Watches the folder recursively, recording its events; nullptr (with the
// reason printed) when the watch fails.
Watch *watchRecorded(FilesystemWatcher &watcher, const QString &path, WatchRecorder &recorder)
{
    Error error;
    Watch *watch = watcher.add(path, 1, error);
    if (watch)
        recorder.record(watch);
    else
        qWarning("cannot watch %s: %s", qPrintable(path), qPrintable(error.toString()));
    return watch;
}

// One operation of the table: what is there before the watch, what is done.
struct Case
{
    int recursive;
    std::function<bool(const QString &root, const QString &outside)> prepare;
    std::function<bool(const QString &root, const QString &outside)> act;
    QStringList expected;  // in this order
    QStringList forbidden; // never
    // Done once the watcher has taken in what `act` did.
    std::function<bool(const QString &root)> then = nullptr;
    // Another order that is as good, when timing decides (empty: none).
    QStringList orElse = {};
    // act runs while the watcher reads nothing: it takes what act did in
    // one read, as a busy machine does.
    bool whilePaused = false;
    // Each read takes one record: a read ends between the two halves of a
    // rename, as a busy machine's reader, woken by the first, can.
    bool splitReads = false;
};

// The table, and each rename of it again with the halves read apart: a
// rename stays one move, and a name that left is still told before what is
// made at it afterwards.
QHash<QString, Case> withSplitReads(QHash<QString, Case> table)
{
    for (const char *name : {"renamed in one folder", "moved out", "moved out, then made again"}) {
        Case split = table.value(QLatin1String(name));
        split.splitReads = true;
        table.insert(QLatin1String(name) + QStringLiteral(", halves read apart"), split);
    }
    return table;
}

const QHash<QString, Case> &cases()
{
    using Dirs = const QString &;
    static const QHash<QString, Case> table = withSplitReads({
        {QStringLiteral("file made in a sub-folder"),
         {1,
          nullptr,
          [](Dirs r, Dirs) { return writeFile(r + "/sub/new.txt"); },
          {QStringLiteral("1 f sub/new.txt")},
          {}}},
        {QStringLiteral("file made in a sub-folder, not recursive"),
         {0,
          nullptr,
          [](Dirs r, Dirs) { return writeFile(r + "/sub/new.txt"); },
          {},
          {QStringLiteral("1 f sub/new.txt")}}},
        {QStringLiteral("written"),
         {1,
          [](Dirs r, Dirs) { return writeFile(r + "/sub/a.txt"); },
          [](Dirs r, Dirs) { return writeFile(r + "/sub/a.txt", "more"); },
          {QStringLiteral("4 f sub/a.txt")},
          {QStringLiteral("1 f sub/a.txt")}}},
        {QStringLiteral("touched"),
         {1,
          [](Dirs r, Dirs) { return writeFile(r + "/sub/a.txt"); },
          [](Dirs r, Dirs) {
              return ::utimensat(AT_FDCWD,
                                 QFile::encodeName(r + "/sub/a.txt").constData(),
                                 nullptr,
                                 0)
                     == 0;
          },
          {QStringLiteral("4 f sub/a.txt")},
          {}}},
        {QStringLiteral("deleted"),
         {1,
          [](Dirs r, Dirs) { return writeFile(r + "/sub/a.txt"); },
          [](Dirs r, Dirs) { return QFile::remove(r + "/sub/a.txt"); },
          {QStringLiteral("2 f sub/a.txt")},
          {}}},
        {QStringLiteral("renamed in one folder"),
         {1,
          [](Dirs r, Dirs) { return writeFile(r + "/sub/a.txt"); },
          [](Dirs r, Dirs) { return QFile::rename(r + "/sub/a.txt", r + "/sub/b.txt"); },
          {QStringLiteral("8 f sub/a.txt>sub/b.txt")},
          {QStringLiteral("2 f sub/a.txt"), QStringLiteral("1 f sub/b.txt")}}},
        // The kernel's cookie pairs the halves of a rename in any two
        // folders of the tree: one move, never a delete and a new file.
        {QStringLiteral("moved between sub-folders"),
         {1,
          [](Dirs r, Dirs) { return writeFile(r + "/sub/a.txt"); },
          [](Dirs r, Dirs) { return QFile::rename(r + "/sub/a.txt", r + "/other/a.txt"); },
          {QStringLiteral("8 f sub/a.txt>other/a.txt")},
          {QStringLiteral("2 f sub/a.txt"), QStringLiteral("1 f other/a.txt")}}},
        {QStringLiteral("moved up to the root and renamed"),
         {1,
          [](Dirs r, Dirs) { return mkpath(r + "/sub/deep") && writeFile(r + "/sub/deep/a.txt"); },
          [](Dirs r, Dirs) { return QFile::rename(r + "/sub/deep/a.txt", r + "/b.txt"); },
          {QStringLiteral("8 f sub/deep/a.txt>b.txt")},
          {QStringLiteral("2 f sub/deep/a.txt"), QStringLiteral("1 f b.txt")}}},
        {QStringLiteral("folder with content moved between sub-folders"),
         {1,
          [](Dirs r, Dirs) {
              return mkpath(r + "/sub/inner/deep") && writeFile(r + "/sub/inner/deep/a.txt");
          },
          [](Dirs r, Dirs) { return QDir().rename(r + "/sub/inner", r + "/other/inner"); },
          {QStringLiteral("8 d sub/inner>other/inner")},
          {QStringLiteral("2 d sub/inner"),
           QStringLiteral("1 d other/inner"),
           QStringLiteral("1 f other/inner/deep/a.txt")}}},
        {QStringLiteral("moved out"),
         {1,
          [](Dirs r, Dirs) { return writeFile(r + "/sub/a.txt"); },
          [](Dirs r, Dirs o) { return QFile::rename(r + "/sub/a.txt", o + "/a.txt"); },
          {QStringLiteral("2 f sub/a.txt")},
          {}}},
        {QStringLiteral("moved out, then made again"),
         {1,
          [](Dirs r, Dirs) { return writeFile(r + "/sub/a.txt"); },
          [](Dirs r, Dirs o) {
              return QFile::rename(r + "/sub/a.txt", o + "/a.txt") && writeFile(r + "/sub/a.txt");
          },
          {QStringLiteral("2 f sub/a.txt"), QStringLiteral("1 f sub/a.txt")},
          {}}},
        {QStringLiteral("moved in"),
         {1,
          [](Dirs, Dirs o) { return writeFile(o + "/a.txt"); },
          [](Dirs r, Dirs o) { return QFile::rename(o + "/a.txt", r + "/sub/a.txt"); },
          {QStringLiteral("1 f sub/a.txt")},
          {}}},
        {QStringLiteral("folder with content moved in"),
         {1,
          [](Dirs, Dirs o) {
              return mkpath(o + "/dir/y") && writeFile(o + "/dir/x") && writeFile(o + "/dir/y/z");
          },
          [](Dirs r, Dirs o) { return QFile::rename(o + "/dir", r + "/dir"); },
          {QStringLiteral("1 d dir"), QStringLiteral("1 f dir/y/z")},
          {}}},
        {QStringLiteral("folder with content moved in, then written inside"),
         {1,
          [](Dirs, Dirs o) { return mkpath(o + "/dir") && writeFile(o + "/dir/x"); },
          [](Dirs r, Dirs o) { return QFile::rename(o + "/dir", r + "/dir"); },
          {QStringLiteral("1 d dir"), QStringLiteral("1 f dir/new")},
          {QStringLiteral("1 f dir/x")},
          [](Dirs r) {
              return writeFile(r + "/dir/new");
          }}},
        // The file has its own add when the watcher has armed a/b/c before
        // the file is made; on a busy machine it is made first, and the
        // folder's add (reported once the tree is listed, after its hold)
        // stands for it, the end of its write following.
        {QStringLiteral("mkdir -p and a file at once"),
         {1,
          nullptr,
          [](Dirs r, Dirs) { return mkpath(r + "/a/b/c") && writeFile(r + "/a/b/c/file"); },
          {QStringLiteral("1 f a/b/c/file")},
          {},
          nullptr,
          {QStringLiteral("1 d a"), QStringLiteral("4 f a/b/c/file")}}},
        {QStringLiteral("renamed folder written to"),
         {1,
          [](Dirs r, Dirs) { return writeFile(r + "/sub/a.txt"); },
          [](Dirs r, Dirs) {
              return QDir().rename(r + "/sub", r + "/renamed")
                     && writeFile(r + "/renamed/a.txt", "more");
          },
          {QStringLiteral("8 d sub>renamed"), QStringLiteral("4 f renamed/a.txt")},
          {QStringLiteral("4 f sub/a.txt")}}},
        {QStringLiteral("folder moved between sub-folders, then written"),
         {1,
          [](Dirs r, Dirs) {
              return mkpath(r + "/sub/inner") && writeFile(r + "/sub/inner/a.txt");
          },
          [](Dirs r, Dirs) {
              return QDir().rename(r + "/sub/inner", r + "/other/inner")
                     && writeFile(r + "/other/inner/a.txt", "more");
          },
          {QStringLiteral("8 d sub/inner>other/inner"), QStringLiteral("4 f other/inner/a.txt")},
          {QStringLiteral("2 d sub/inner"), QStringLiteral("4 f sub/inner/a.txt")}}},
        // The new folders have no watch yet when the folder lands in them:
        // the rename's second half never comes. The folder's watches follow
        // it, and it is one move, after the folders made for it.
        {QStringLiteral("folder moved into folders made for it, unseen"),
         {1,
          [](Dirs r, Dirs) {
              return mkpath(r + "/sub/a/b") && writeFile(r + "/sub/a/f")
                     && writeFile(r + "/sub/a/b/g");
          },
          [](Dirs r, Dirs) {
              return mkpath(r + "/new/inner") && QDir().rename(r + "/sub/a", r + "/new/inner/a2");
          },
          {QStringLiteral("1 d new"),
           QStringLiteral("1 d new/inner"),
           QStringLiteral("8 d sub/a>new/inner/a2"),
           QStringLiteral("1 f new/inner/a2/b/late")},
          {QStringLiteral("2 d sub/a"),
           QStringLiteral("1 d new/inner/a2"),
           QStringLiteral("1 f new/inner/a2/f")},
          [](Dirs r) { return writeFile(r + "/new/inner/a2/b/late"); },
          {},
          true}},
        // Two names swapped through a third: three moves, and never a
        // delete, which would leave the new bytes at each name unseen.
        {QStringLiteral("names swapped, halves read apart"),
         {1,
          [](Dirs r, Dirs) { return writeFile(r + "/sub/a.txt") && writeFile(r + "/sub/b.txt"); },
          [](Dirs r, Dirs) {
              return QFile::rename(r + "/sub/a.txt", r + "/sub/t.txt")
                     && QFile::rename(r + "/sub/b.txt", r + "/sub/a.txt")
                     && QFile::rename(r + "/sub/t.txt", r + "/sub/b.txt");
          },
          {QStringLiteral("8 f sub/a.txt>sub/t.txt"),
           QStringLiteral("8 f sub/b.txt>sub/a.txt"),
           QStringLiteral("8 f sub/t.txt>sub/b.txt")},
          {QStringLiteral("2 f sub/a.txt"),
           QStringLiteral("2 f sub/b.txt"),
           QStringLiteral("1 f sub/a.txt"),
           QStringLiteral("1 f sub/b.txt")},
          nullptr,
          {},
          false,
          true}},
        {QStringLiteral("folder moved between sub-folders, halves read apart"),
         {1,
          [](Dirs r, Dirs) { return mkpath(r + "/sub/inner") && writeFile(r + "/sub/inner/a"); },
          [](Dirs r, Dirs) { return QDir().rename(r + "/sub/inner", r + "/other/inner"); },
          {QStringLiteral("8 d sub/inner>other/inner"), QStringLiteral("4 f other/inner/a")},
          {QStringLiteral("2 d sub/inner"), QStringLiteral("1 d other/inner")},
          [](Dirs r) { return writeFile(r + "/other/inner/a", "more"); },
          {},
          false,
          true}},
        // Over another name: the name it replaced is not deleted after it.
        {QStringLiteral("moved out and another renamed to its name, halves read apart"),
         {1,
          [](Dirs r, Dirs) { return writeFile(r + "/sub/a.txt") && writeFile(r + "/sub/b.txt"); },
          [](Dirs r, Dirs o) {
              return QFile::rename(r + "/sub/a.txt", o + "/a.txt")
                     && QFile::rename(r + "/sub/b.txt", r + "/sub/a.txt");
          },
          {QStringLiteral("2 f sub/a.txt"), QStringLiteral("8 f sub/b.txt>sub/a.txt")},
          {},
          nullptr,
          {},
          false,
          true}},
    });
    return table;
}

} // namespace

class TestWatcher : public QObject
{
    Q_OBJECT

private:
    // Waits until the watcher has delivered everything that happened so far:
    // a file made in a folder of a second watch of the same watcher comes
    // after every earlier record.
    void settle(FilesystemWatcher &watcher)
    {
        QTemporaryDir fence;
        Error error;
        Watch *watch = watcher.add(fence.path(), 1, error);
        QVERIFY(watch);
        bool seen = false;
        connect(watch, &Watch::changed, this, [&seen](const Event &) { seen = true; });
        QVERIFY(writeFile(fence.path() + QStringLiteral("/fence")));
        QTRY_VERIFY_WITH_TIMEOUT(seen, 10000);
        QCOMPARE(watcher.remove(fence.path()).type(), int(Error::NoError));
    }

private slots:
    void operations_data()
    {
        QTest::addColumn<QString>("name");
        QStringList names = cases().keys();
        names.sort();
        for (const QString &name : names)
            QTest::newRow(qPrintable(name)) << name;
    }

    void operations()
    {
        QFETCH(QString, name);
        const Case &c = cases().value(name);
        QTemporaryDir rootDir;
        QTemporaryDir outsideDir;
        const QString root = rootDir.path();
        QVERIFY(mkpath(root + QStringLiteral("/sub")) && mkpath(root + QStringLiteral("/other")));
        if (c.prepare)
            QVERIFY(c.prepare(root, outsideDir.path()));

        FilesystemWatcher watcher;
        Error error;
        Watch *watch = watcher.add(root, c.recursive, error);
        QVERIFY2(watch, qPrintable(error.toString()));
        QCOMPARE(watch->path(), root);
        WatchRecorder recorder(root);
        recorder.record(watch);

        QElapsedTimer sinceAct;
        sinceAct.start();
        if (c.whilePaused)
            watcher.setReadingPausedForTesting(true);
        if (c.splitReads)
            // One record of a short name a read.
            watcher.setReadSizeForTesting(32);
        QVERIFY(c.act(root, outsideDir.path()));
        if (c.whilePaused)
            watcher.setReadingPausedForTesting(false);
        if (c.then) {
            settle(watcher);
            QVERIFY(c.then(root));
        }
        if (!c.expected.isEmpty())
            QTRY_VERIFY2_WITH_TIMEOUT(recorder.containsInOrder(c.expected)
                                          || (!c.orElse.isEmpty()
                                              && recorder.containsInOrder(c.orElse)),
                                      qPrintable(recorder.texts().join(QStringLiteral(", "))),
                                      10000);
        settle(watcher);
        for (const QString &text : c.forbidden)
            QVERIFY2(!recorder.texts().contains(text),
                     qPrintable(recorder.texts().join(QStringLiteral(", "))));
        for (const Event &event : recorder.events())
            QCOMPARE(event.watchId, watch->id());
        if (name == QLatin1String("folder with content moved in")) {
            // Reported after the quiet time, with everything inside it.
            QVERIFY(sinceAct.elapsed() >= 1000);
            QVERIFY(
                recorder.containsInOrder({QStringLiteral("1 d dir"), QStringLiteral("1 f dir/x")}));
            QVERIFY(
                recorder.containsInOrder({QStringLiteral("1 d dir"), QStringLiteral("1 d dir/y")}));
        }
    }

    void addAndRemoveErrors()
    {
        QTemporaryDir dir;
        FilesystemWatcher watcher;
        Error error;
        QVERIFY(watcher.add(dir.path(), 1, error));
        QVERIFY(!watcher.add(dir.path(), 1, error));
        QCOMPARE(error.type(), int(Error::AlreadyExists));
        QCOMPARE(watcher.remove(dir.path() + QStringLiteral("/unknown")).type(),
                 int(Error::DoesNotExist));
        QVERIFY(!watcher.add(dir.path() + QStringLiteral("/missing"), 1, error));
        QVERIFY2(error.message().startsWith(QLatin1String("Unable to create handle for watch: ")),
                 qPrintable(error.message()));
        QCOMPARE(watcher.remove(dir.path()).type(), int(Error::NoError));
        QCOMPARE(watcher.remove(dir.path()).type(), int(Error::DoesNotExist));
    }

    // Notifications lost in the kernel's full queue: every root is rescanned
    // once, folders made meanwhile are watched, and later changes are seen.
    // A folder moved in waits for its report; then a folder is made in it
    // (its notice arrives) and a watched folder moved into that one before
    // the watcher reads again: the folder moved in is reported at once, and
    // the watched folder's move is one move in that report.
    void folderMovedIntoFolderReportedEarly()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString root = dir.path();
        QVERIFY(mkpath(root + QStringLiteral("/sub/a/b")) && writeFile(root + "/sub/a/f")
                && writeFile(root + "/sub/a/b/g"));
        QVERIFY(mkpath(outside.path() + QStringLiteral("/new"))
                && writeFile(outside.path() + QStringLiteral("/new/x")));
        FilesystemWatcher watcher;
        WatchRecorder recorder(root);
        Watch *watch = watchRecorded(watcher, root, recorder);
        QVERIFY(watch);
        // Moved in with content: it waits for its report.
        QVERIFY(QDir().rename(outside.path() + QStringLiteral("/new"), root + "/new"));
        settle(watcher);
        watcher.setReadingPausedForTesting(true);
        QVERIFY(mkpath(root + QStringLiteral("/new/inner")));
        QVERIFY(QDir().rename(root + QStringLiteral("/sub/a"), root + "/new/inner/a2"));
        watcher.setReadingPausedForTesting(false);
        settle(watcher);
        QVERIFY(writeFile(root + QStringLiteral("/new/inner/a2/b/late")));
        QTRY_VERIFY2_WITH_TIMEOUT(recorder.containsInOrder(
                                      {QStringLiteral("1 d new"),
                                       QStringLiteral("1 d new/inner"),
                                       QStringLiteral("8 d sub/a>new/inner/a2"),
                                       QStringLiteral("1 f new/inner/a2/b/late")}),
                                  qPrintable(recorder.texts().join(QStringLiteral(", "))),
                                  10000);
        // The folder made in it is reported once more after its hold, and
        // the move is not.
        QTest::qWait(1500);
        settle(watcher);
        const QStringList texts = recorder.texts();
        QCOMPARE(texts.count(QStringLiteral("8 d sub/a>new/inner/a2")), 1);
        for (const QString &text : texts)
            QVERIFY2(!text.startsWith(QLatin1String("1 f new/inner/a2/"))
                         || text == QLatin1String("1 f new/inner/a2/b/late"),
                     qPrintable(texts.join(QStringLiteral(", "))));
        QVERIFY2(!texts.contains(QStringLiteral("2 d sub/a")), qPrintable(texts.join(", ")));
    }

    void overflow()
    {
        QTemporaryDir dir;
        const QString first = dir.path() + QStringLiteral("/first");
        const QString second = dir.path() + QStringLiteral("/second");
        QVERIFY(mkpath(first + QStringLiteral("/old")) && mkpath(second));
        FilesystemWatcher watcher;
        Error error;
        Watch *firstWatch = watcher.add(first, 1, error);
        Watch *secondWatch = watcher.add(second, 1, error);
        QVERIFY(firstWatch && secondWatch);
        WatchRecorder recorder(dir.path());
        recorder.record(firstWatch);
        recorder.record(secondWatch);

        bool ok = false;
        QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        QVERIFY(limitFile.open(QIODevice::ReadOnly));
        const int limit = limitFile.readAll().trimmed().toInt(&ok);
        QVERIFY(ok);
        watcher.setReadingPausedForTesting(true);
        QVERIFY(makeFiles(first, qMax(20000, limit + 100)));
        // Made once the queue is full: only the rescan can find them.
        QVERIFY(mkpath(first + QStringLiteral("/late/deeper")));
        QVERIFY(QDir().rename(first + QStringLiteral("/old"), first + QStringLiteral("/renamed")));
        watcher.setReadingPausedForTesting(false);

        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(QStringLiteral("22 d first")) == 1
                                     && recorder.count(QStringLiteral("22 d second")) == 1,
                                 30000);
        QVERIFY(writeFile(first + QStringLiteral("/late/deeper/after.txt")));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(QStringLiteral("1 f first/late/deeper/after.txt"))
                                     == 1,
                                 10000);
        QVERIFY(writeFile(first + QStringLiteral("/renamed/x")));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(QStringLiteral("1 f first/renamed/x")) == 1, 10000);
        QCOMPARE(recorder.count(QStringLiteral("22 d first")), 1);
        QCOMPARE(recorder.count(QStringLiteral("22 d second")), 1);
    }

    // At the watch limit add fails, names the limit, and keeps nothing armed.
    void watchLimit()
    {
        QTemporaryDir dir;
        const QString small = dir.path() + QStringLiteral("/small");
        const QString big = dir.path() + QStringLiteral("/big");
        QVERIFY(mkpath(small + QStringLiteral("/a")));
        for (int i = 0; i < 10; ++i)
            QVERIFY(mkpath(big + QStringLiteral("/d%1/e").arg(i)));
        FilesystemWatcher watcher;
        Error error;
        QVERIFY(watcher.add(small, 1, error));
        const int armed = inotifyWatches();
        QCOMPARE(armed, 2);

        Platform::Inotify::failAddWatchAfter(5);
        QVERIFY(!watcher.add(big, 1, error));
        Platform::Inotify::failAddWatchAfter(-1);
        QVERIFY2(error.message().startsWith(
                     QLatin1String("Error when calling ReadDirectoryChangedW: ")),
                 qPrintable(error.message()));
        QVERIFY2(error.message().contains(QLatin1String("fs.inotify.max_user_watches is ")),
                 qPrintable(error.message()));
        QVERIFY2(error.message().contains(QLatin1String(" needs 21 folders watched")),
                 qPrintable(error.message()));
        QCOMPARE(inotifyWatches(), armed);
        QCOMPARE(watcher.remove(big).type(), int(Error::DoesNotExist));
        QVERIFY(watcher.add(big, 1, error));
        QCOMPARE(inotifyWatches(), armed + 21);
    }

    // A root on a file system that goes away is armed again and rescanned once;
    // a file system mounted on it again is watched.
    void unmountedRoot()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/mnt");
        QVERIFY(mkpath(root));
        const QByteArray mountPoint = QFile::encodeName(root);
        if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP(qPrintable(QStringLiteral("mounting a tmpfs is not allowed here: %1")
                                 .arg(QString::fromLocal8Bit(strerror(errno)))));
        QVERIFY(mkpath(root + QStringLiteral("/inside")));

        TestSupport::LogCapture log;
        FilesystemWatcher watcher;
        WatchRecorder recorder(dir.path());
        QVERIFY(watchRecorded(watcher, root, recorder));

        QCOMPARE(::umount2(mountPoint.constData(), MNT_DETACH), 0);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(QStringLiteral("22 d mnt")), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("RESCAN REQUESTED")) >= 1, 10000);
        settle(watcher);
        QCOMPARE(recorder.count(QStringLiteral("22 d mnt")), 1);

        QCOMPARE(::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=1m"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(QStringLiteral("22 d mnt")) == 2, 10000);
        QVERIFY(writeFile(root + QStringLiteral("/again.txt")));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.texts().contains(QStringLiteral("1 f mnt/again.txt")),
                                 10000);
        QCOMPARE(::umount2(mountPoint.constData(), MNT_DETACH), 0);
    }

    // A deleted root does not fall silent: one type 22, and once it is back
    // the next request arms it again.
    void deletedRoot()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/root");
        QVERIFY(mkpath(root + QStringLiteral("/sub")));
        FilesystemWatcher watcher;
        WatchRecorder recorder(dir.path());
        QVERIFY(watchRecorded(watcher, root, recorder));

        QVERIFY(QDir(root).removeRecursively());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(QStringLiteral("22 f root")), 1, 10000);
        settle(watcher);
        QCOMPARE(recorder.count(QStringLiteral("22 f root")), 1);

        QVERIFY(mkpath(root));
        QCOMPARE(watcher.remove(dir.path() + QStringLiteral("/other")).type(),
                 int(Error::DoesNotExist));
        QCOMPARE(recorder.count(QStringLiteral("22 d root")), 1);
        QVERIFY(writeFile(root + QStringLiteral("/back.txt")));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.texts().contains(QStringLiteral("1 f root/back.txt")),
                                 10000);
    }

    // Links are not followed, and a folder reached twice (a bind mount of a
    // folder inside itself) is walked once.
    void linksAndLoops()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(mkpath(root + QStringLiteral("/sub/again")));
        QVERIFY(QFile::link(root, root + QStringLiteral("/sub/up")));
        const QByteArray again = QFile::encodeName(root + QStringLiteral("/sub/again"));
        const bool bound = ::mount(QFile::encodeName(root + QStringLiteral("/sub")).constData(),
                                   again.constData(),
                                   nullptr,
                                   MS_BIND,
                                   nullptr)
                           == 0;
        if (!bound)
            qInfo("bind mounts are not allowed here; only links are tried");
        FilesystemWatcher watcher;
        Error error;
        Watch *watch = watcher.add(root, 1, error);
        QVERIFY2(watch, qPrintable(error.toString()));
        // root, sub, and sub/again only when it is a folder of its own
        QCOMPARE(inotifyWatches(), bound ? 2 : 3);
        WatchRecorder recorder(root);
        recorder.record(watch);
        QVERIFY(writeFile(root + QStringLiteral("/sub/file")));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.texts().contains(QStringLiteral("1 f sub/file")), 10000);
        QCOMPARE(watcher.remove(root).type(), int(Error::NoError));
        if (bound)
            QCOMPARE(::umount2(again.constData(), MNT_DETACH), 0);
    }

    // Watches come and go without leaving descriptors; the thread ends with the watcher.
    void resourcesReleased()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 100; ++i)
            QVERIFY(mkpath(dir.path() + QStringLiteral("/r%1/sub").arg(i)));
        const int threadsBefore = entriesOf(QStringLiteral("/proc/self/task")).size();
        const int descriptorsBefore = entriesOf(QStringLiteral("/proc/self/fd")).size();
        {
            FilesystemWatcher watcher;
            QTRY_COMPARE_WITH_TIMEOUT(entriesOf(QStringLiteral("/proc/self/task")).size(),
                                      threadsBefore + 1,
                                      5000);
            Error error;
            for (int i = 0; i < 100; ++i)
                QVERIFY(watcher.add(dir.path() + QStringLiteral("/r%1").arg(i), 1, error));
            QCOMPARE(inotifyInstances(), 1);
            QCOMPARE(inotifyWatches(), 200);
            for (int i = 0; i < 100; ++i)
                QCOMPARE(watcher.remove(dir.path() + QStringLiteral("/r%1").arg(i)).type(),
                         int(Error::NoError));
            QTRY_COMPARE_WITH_TIMEOUT(inotifyInstances(), 0, 5000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(entriesOf(QStringLiteral("/proc/self/task")).size(),
                                  threadsBefore,
                                  5000);
        QCOMPARE(entriesOf(QStringLiteral("/proc/self/fd")).size(), descriptorsBefore);
    }
};

QTEST_GUILESS_MAIN(TestWatcher)
#include "tst_watcher.moc"
