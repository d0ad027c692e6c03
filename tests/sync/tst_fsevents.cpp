// The file-system event adapter on a temporary sync folder: the real
// watcher, the real passes and a callback that records what the engine
// would receive.
#include "backup/watcher/filesystemwatcher.h"
#include "support/logcapture.h"
#include "sync/core/filters/namerules.h"
#include "sync/events/fsevents.h"
#include "sync/events/patheventfilter.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>

using MSync::FSEvents;

namespace {

// Each test gives an FSEvents adapter a fresh folder, changes files in it and compares the events
// that a Recorder took from the adapter's callback. Passes run on this thread's event loop, so
// deliveries come while a test waits in a QTRY macro. To show that something is not reported, a
// test writes a sentinel file afterwards and waits for its arrival before it looks at the list.
// The last test needs no folder events: it puts remote entries straight to the adapter's path
// filter.
const QString kDecomposed = QString::fromUtf8("Cafe\xcc\x81");
// One code point for the accented letter, where the form above has a plain e followed by the
// combining accent U+0301. The two look alike but are different strings, so they can serve as old
// and new name of a rename.
const QString kComposed = QString::fromUtf8("Caf\xc3\xa9");

// Generous: an event is held a second.
constexpr int kWaitMs = 30000;

// Creates the file or empties an existing one. A failed check returns from this helper only: the
// test is marked as failed, but its caller goes on.
void writeFile(const QString &path, const QByteArray &content = "x")
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

// Starts the program without a shell, so the arguments need no quoting. Waiting for the process
// does not run this thread's event loop, so timer passes that fall due meanwhile come later.
void run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
}

// Counts the adapter's passes (its timer events) as they come.
class TickCounter : public QObject
{
public:
    int ticks = 0;

protected:
    // Installed on the adapter, it sees a timer event before the adapter does. Returning false
    // passes the event on, so counting does not change the behaviour under test.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            ++ticks;
        return false;
    }
};

// What the engine received, in order, with the pass each came in.
struct Recorder
{
    // Both lists grow together, so ticksAt[i] belongs to events[i]. The tick is counted before the
    // adapter handles it: an event delivered in the first pass is noted with 1. The callback keeps
    // a pointer to this recorder, which must stay in place while the adapter can deliver.
    FSEvents::Callback callback()
    {
        return [this](std::shared_ptr<Event> event) {
            events.push_back(event);
            ticksAt.push_back(counter.ticks);
        };
    }

    // For a move the path is the old name; the new one is in secondPath and is not looked at.
    bool has(int type, const QString &path) const
    {
        return std::any_of(events.cbegin(), events.cend(), [&](const auto &event) {
            return event->type == type && event->path == path;
        });
    }

    // "A path", "U path", "D path", "M from>to"; root as "@"; sentinels left out.
    QStringList texts(const QString &root) const
    {
        QStringList result;
        for (const auto &event : events) {
            // Matches anywhere in the path, so a test must not use a name beginning with
            // "sentinel" for a file it wants to see in the list.
            if (event->path.contains(QLatin1String("/sentinel")))
                continue;
            const char kind = event->type == Event::Added     ? 'A'
                              : event->type == Event::Updated ? 'U'
                              : event->type == Event::Deleted ? 'D'
                              : event->type == Event::Moved   ? 'M'
                                                              : '?';
            QString line = QString(QLatin1Char(kind)) + QLatin1Char(' ') + event->path;
            if (event->type == Event::Moved)
                line += QLatin1Char('>') + event->secondPath;
            // Replaces the root wherever it occurs, so both ends of a move are shortened: "M
            // @/~$a.docx>@/a.docx".
            result.append(line.replace(root, QStringLiteral("@")));
        }
        return result;
    }

    TickCounter counter;
    std::vector<std::shared_ptr<Event>> events;
    std::vector<int> ticksAt;
};

} // namespace

class TestFsEvents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // These cases are the repairs and rules of Windows names; Linux's
        // own rules are tested in sync-transforms and sync-names.
        MSync::set_name_rules(MSync::NameRules::Windows);
    }
    void init();
    void heldForASecondThenDelivered();
    void drops_data();
    void drops();
    void moves_data();
    void moves();
    void stopEndsDelivery();
    void startOnMissingRoot();
    void normalizerRenames();
    void copiedTreeIsWalked();
    void extractedTreeOnce();
    void remoteEntries_data();
    void remoteEntries();

private:
    // Starts the adapter on the sync folder, recording into recorder.
    void start(FSEvents &adapter, Recorder &recorder);
    // A new file whose arrival shows that everything before it was handled.
    void sentinel(Recorder &recorder);

    // Replaced in init() for each test and row, which also deletes the folder of the one before.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    // Not reset between tests, so a sentinel name is never used twice in a run.
    int m_sentinels = 0;
};

void TestFsEvents::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // One level below the temporary directory, so that tests can keep source trees and archives
    // beside the watched folder without the adapter seeing them.
    m_root = m_dir->path() + QStringLiteral("/Sync");
    QVERIFY(QDir().mkpath(m_root));
}

void TestFsEvents::start(FSEvents &adapter, Recorder &recorder)
{
    // Installed before the start, so that no pass goes uncounted.
    adapter.installEventFilter(&recorder.counter);
    const Error error = adapter.start(m_root, recorder.callback());
    QCOMPARE(error.type(), Error::NoError);
}

void TestFsEvents::sentinel(Recorder &recorder)
{
    const QString path = m_root + QStringLiteral("/sentinel%1").arg(++m_sentinels);
    writeFile(path);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(Event::Added, path), kWaitMs);
}

// A change is held for more than a second from the watcher's report and
// reaches the engine in the pass that ends its hold, the one pass armed for
// it (one spare: a watcher that reported the write's events apart). Once
// nothing is held no timer runs: an idle folder wakes nobody.
void TestFsEvents::heldForASecondThenDelivered()
{
    FSEvents adapter;
    Recorder recorder;
    start(adapter, recorder);
    QVERIFY(!adapter.isTicking());
    const int before = recorder.counter.ticks;
    QElapsedTimer sinceWrite;
    // Started before the write, so the measured time cannot be shorter than the hold itself.
    sinceWrite.start();
    writeFile(m_root + QStringLiteral("/new.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(Event::Added, m_root + "/new.txt"), kWaitMs);
    QVERIFY2(sinceWrite.elapsed() > 1000, qPrintable(QString::number(sinceWrite.elapsed())));
    QCOMPARE(recorder.texts(m_root), QStringList{QStringLiteral("A @/new.txt")});
    // With no tick before the write and delivery in the first pass, this is 1 - 0 = 1.
    const int passes = recorder.ticksAt.front() - before;
    QVERIFY2(passes == 1 || passes == 2, qPrintable(QString::number(passes)));
    QTRY_VERIFY_WITH_TIMEOUT(!adapter.isTicking(), kWaitMs);
}

// What the engine never hears of: system and temporary files, made and
// deleted, and the touch of a folder.
void TestFsEvents::drops_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folderTouched");

    QTest::newRow("desktop.ini") << QStringLiteral("desktop.ini") << false;
    QTest::newRow("Thumbs.db") << QStringLiteral("Thumbs.db") << false;
    QTest::newRow("office lock file") << QStringLiteral("~$a.docx") << false;
    QTest::newRow("a folder touched") << QStringLiteral("folder") << true;
}

void TestFsEvents::drops()
{
    QFETCH(QString, name);
    QFETCH(bool, folderTouched);
    const QString path = m_root + QLatin1Char('/') + name;
    // Made before the adapter starts, so that its creation is not an event and only the touch
    // remains to be dropped.
    if (folderTouched)
        QVERIFY(QDir().mkpath(path));

    FSEvents adapter;
    Recorder recorder;
    start(adapter, recorder);
    if (folderTouched) {
        run(QStringLiteral("touch"), {path});
    } else {
        writeFile(path);
        QVERIFY(QFile::remove(path));
    }
    // An empty list proves nothing until a later change has come through.
    sentinel(recorder);
    QCOMPARE(recorder.texts(m_root), QStringList());
}

void TestFsEvents::moves_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("received");

    // The write under the lock name is not reported, but the rename is, because the new name is
    // one the engine wants. In the next row neither name is, and nothing arrives.
    QTest::newRow("lock file to document") << QStringLiteral("~$a.docx") << QStringLiteral("a.docx")
                                           << QStringList{QStringLiteral("M @/~$a.docx>@/a.docx")};
    QTest::newRow("lock file to lock file")
        << QStringLiteral("~$a.docx") << QStringLiteral("~$b.docx") << QStringList();
}

void TestFsEvents::moves()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, received);

    FSEvents adapter;
    Recorder recorder;
    start(adapter, recorder);
    writeFile(m_root + QLatin1Char('/') + from);
    QVERIFY(QFile::rename(m_root + QLatin1Char('/') + from, m_root + QLatin1Char('/') + to));
    sentinel(recorder);
    QCOMPARE(recorder.texts(m_root), received);
}

// A second adapter on the same folder shows when the first would have
// delivered.
void TestFsEvents::stopEndsDelivery()
{
    FSEvents stopped;
    Recorder stoppedRecorder;
    start(stopped, stoppedRecorder);
    FSEvents running;
    Recorder runningRecorder;
    start(running, runningRecorder);

    writeFile(m_root + QStringLiteral("/x.txt"));
    // The write is still within its hold here, so the stop must discard a change that is already
    // on its way. The event enqueued below checks the other case, a change that comes after the
    // stop.
    stopped.stop();
    // As if the watcher still reported changes.
    Event late;
    late.type = Event::Added;
    late.path = m_root + QStringLiteral("/late.txt");
    stopped.enqueue(late);

    QTRY_VERIFY_WITH_TIMEOUT(runningRecorder.has(Event::Added, m_root + "/x.txt"), kWaitMs);
    // Gives the stopped adapter the time of one more hold in which a wrong delivery would show.
    sentinel(runningRecorder);
    QVERIFY(stoppedRecorder.events.empty());
}

void TestFsEvents::startOnMissingRoot()
{
    TestSupport::LogCapture log;
    const QString missing = m_dir->path() + QStringLiteral("/missing");
    Error expected;
    {
        FilesystemWatcher watcher;
        // Asks the watcher directly for the error of a missing folder. The adapter must pass on
        // the same type and text, so the test needs no fixed code or wording of its own.
        QVERIFY(!watcher.add(missing, 1, expected));
    }
    QVERIFY(expected.type() != Error::NoError);

    FSEvents failed;
    Recorder failedRecorder;
    failed.installEventFilter(&failedRecorder.counter);
    // Called directly, because the start() helper demands success.
    const Error error = failed.start(missing, failedRecorder.callback());
    QCOMPARE(error.type(), expected.type());
    QCOMPARE(error.toString(), expected.toString());
    Event event;
    event.type = Event::Added;
    event.path = missing + QStringLiteral("/x.txt");
    // After a failed start an enqueued event must not arm the timer: the tick count is checked to
    // be 0 after the other adapter has delivered two sentinels.
    failed.enqueue(event);

    FSEvents running;
    Recorder runningRecorder;
    start(running, runningRecorder);
    sentinel(runningRecorder);
    sentinel(runningRecorder);
    QCOMPARE(failedRecorder.counter.ticks, 0);
    QVERIFY(failedRecorder.events.empty());
    QCOMPARE(log.count(QStringLiteral("Ready Added file ") + missing), 0);
    // The running adapter's two sentinels must be found in the log. This shows that the wording
    // searched for is really written, so the count of 0 above is not due to a changed message.
    QCOMPARE(log.count(QStringLiteral("TRACE FSEventsWatch - Ready Added file ") + m_root
                       + QStringLiteral("/sentinel")),
             2);
}

// A new name in decomposed form is renamed to form C; the engine learns of
// it through the watcher's move.
void TestFsEvents::normalizerRenames()
{
    FSEvents adapter;
    Recorder recorder;
    start(adapter, recorder);
    const QString decomposed = m_root + QLatin1Char('/') + kDecomposed + ".txt";
    const QString composed = m_root + QLatin1Char('/') + kComposed + ".txt";
    QElapsedTimer timer;
    timer.start();
    writeFile(decomposed, "bytes");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(composed), kWaitMs);
    qInfo("renamed after %lld ms", timer.elapsed());
    QVERIFY(!QFileInfo::exists(decomposed));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.has(Event::Moved, decomposed), kWaitMs);
    sentinel(recorder);
    // The move is the only event: the decomposed name is not reported as added first.
    QCOMPARE(recorder.texts(m_root),
             QStringList{"M @/" + kDecomposed + ".txt>@/" + kComposed + ".txt"});
}

// cp -r of a tree of three levels and 20 files: the folder and every entry
// once, from the pusher's walk, folders before their contents.
void TestFsEvents::copiedTreeIsWalked()
{
    const QString source = m_dir->path() + QStringLiteral("/tree");
    QStringList expected{QStringLiteral("@/tree")};
    const QStringList levels{QString(), QStringLiteral("/a"), QStringLiteral("/a/b")};
    for (const QString &level : levels) {
        QVERIFY(QDir().mkpath(source + level));
        if (!level.isEmpty())
            expected.append(QStringLiteral("@/tree") + level);
    }
    for (int i = 0; i < 20; ++i) {
        // Spreads the files over the levels by i % 3: f0 goes into the tree itself, f1 into /a, f2
        // into /a/b, f3 into the tree again. With the 3 folders, 23 entries are expected.
        const QString relative = levels.at(i % 3) + QStringLiteral("/f%1.txt").arg(i);
        writeFile(source + relative);
        expected.append(QStringLiteral("@/tree") + relative);
    }

    FSEvents adapter;
    Recorder recorder;
    start(adapter, recorder);
    // The target does not exist yet, so cp makes the copy under that name and not inside it.
    run(QStringLiteral("cp"), {QStringLiteral("-r"), source, m_root + QStringLiteral("/tree")});
    // At least, not exactly: a surplus event should fail in the checks below, which show more than
    // a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.size() >= size_t(expected.size()), kWaitMs);
    sentinel(recorder);
    sentinel(recorder);

    QStringList added;
    for (const QString &text : recorder.texts(m_root)) {
        QVERIFY2(text.startsWith(QLatin1String("A ")), qPrintable(text));
        added.append(text.mid(2));
    }
    // Equal size and equal sets together mean that each entry came once; a set alone would hide a
    // duplicate.
    QCOMPARE(added.size(), expected.size());
    QCOMPARE(QSet<QString>(added.cbegin(), added.cend()),
             QSet<QString>(expected.cbegin(), expected.cend()));
    QCOMPARE(added.front(), QStringLiteral("@/tree"));
    for (int i = 1; i < added.size(); ++i) {
        // Cuts off the last part of the path: "@/tree/a/f1.txt" gives "@/tree/a", which must stand
        // earlier in the list. The first entry is left out, since its parent is the root, which is
        // not reported.
        const QString parent = added.at(i).section(QLatin1Char('/'), 0, -2);
        QVERIFY2(added.indexOf(parent) >= 0 && added.indexOf(parent) < i, qPrintable(added.at(i)));
    }
    // Made by the walk, none by the watcher.
    for (const auto &event : recorder.events) {
        if (!event->path.contains(QLatin1String("/sentinel")))
            QCOMPARE(event->watchId, -1);
    }
}

// tar -x of 5,000 files in 200 folders into the running adapter's folder:
// every file reported as added exactly once.
void TestFsEvents::extractedTreeOnce()
{
    const QString source = m_dir->path() + QStringLiteral("/source");
    for (int top = 0; top < 20; ++top) {
        for (int sub = 0; sub < 10; ++sub) {
            const QString folder = source + QStringLiteral("/t%1/s%2").arg(top).arg(sub);
            QVERIFY(QDir().mkpath(folder));
            for (int file = 0; file < 25; ++file)
                writeFile(folder + QStringLiteral("/f%1.txt").arg(file));
        }
    }
    const QString archive = m_dir->path() + QStringLiteral("/tree.tar");
    // Packed relative to the source folder, so that extraction puts t0/s0/f0.txt and the rest
    // directly under the root.
    run(QStringLiteral("tar"), {QStringLiteral("-cf"), archive, QStringLiteral("-C"), source, "."});

    FSEvents adapter;
    Recorder recorder;
    start(adapter, recorder);
    run(QStringLiteral("tar"), {QStringLiteral("-xf"), archive, QStringLiteral("-C"), m_root});
    QProcess find;
    // Takes the list from the disk before any sentinel is written, so the count is exactly 20 * 10
    // * 25 = 5000.
    find.start(QStringLiteral("find"), {m_root, QStringLiteral("-type"), QStringLiteral("f")});
    QVERIFY(find.waitForFinished(60000));
    QSet<QString> files;
    for (const QByteArray &line : find.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            files.insert(QString::fromUtf8(line));
    }
    QCOMPARE(files.size(), 5000);

    std::map<QString, int> added;
    // Counts afresh on each call, because the wait below calls it repeatedly and kept counts would
    // look like duplicates. It returns the number of different paths; folders are left out because
    // find lists files only.
    const auto countAdded = [&] {
        added.clear();
        for (const auto &event : recorder.events) {
            if (event->type == Event::Added && !event->isDir
                && !event->path.contains(QLatin1String("/sentinel")))
                ++added[event->path];
        }
        return added.size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(countAdded() >= size_t(files.size()), 120000);
    sentinel(recorder);
    sentinel(recorder);
    // Counted once more, since the sentinels may have brought late duplicates along.
    countAdded();
    QSet<QString> reported;
    for (const auto &entry : added) {
        QVERIFY2(entry.second == 1, qPrintable(entry.first));
        reported.insert(entry.first);
    }
    QCOMPARE(reported, files);
}

// The rules for entries of remote listings: dropped, and the TRACE line.
void TestFsEvents::remoteEntries_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("line");

    const QString s = QStringLiteral("/u/Mivra/Sync/");
    QTest::newRow("file, illegal character") << false << s + "a|b.txt"
                                             << "Ignoring illegal path '" + s + "a|b.txt'";
    // The reserved name counts even with an extension.
    QTest::newRow("file, reserved name") << false << s + "d/nul.txt"
                                         << "Ignoring illegal file '" + s + "d/nul.txt'";
    QTest::newRow("file, black-listed") << false << s + "~$a.docx"
                                        << "Ignoring illegal path " + s + "~$a.docx";
    QTest::newRow("file, kept") << false << s + "d/report.txt" << QString();
    QTest::newRow("folder, illegal character") << true << s + "a:b"
                                               << "Ignoring illegal path '" + s + "a:b'";
    QTest::newRow("folder, reserved name") << true << s + "CON"
                                           << "Ignoring illegal file '" + s + "CON'";
    // The black list drops files only: the same "~$" beginning that drops a file above leaves a
    // folder in.
    QTest::newRow("folder, black-listed name kept") << true << s + "~$tmp" << QString();
    QTest::newRow("folder, kept") << true << s + "docs" << QString();
}

void TestFsEvents::remoteEntries()
{
    QFETCH(bool, folder);
    QFETCH(QString, path);
    QFETCH(QString, line);

    // Not started: the filter works on the path text alone, and these paths need not exist.
    FSEvents adapter;
    TestSupport::LogCapture log;
    bool dropped = false;
    if (folder) {
        Mftp::ModeListFolder entry;
        entry.path = path;
        dropped = adapter.pathFilter()->filterFolder(entry);
    } else {
        Mftp::File entry;
        entry.abspath = path;
        dropped = adapter.pathFilter()->filterFile(entry);
    }
    // The expected line also says what is expected of the filter: an empty one means that the
    // entry is kept and nothing is logged.
    QCOMPARE(dropped, !line.isEmpty());
    const QStringList lines = log.matching(QStringLiteral("FSEventsWatch - "));
    QCOMPARE(lines, line.isEmpty() ? QStringList() : QStringList{"TRACE FSEventsWatch - " + line});
}

QTEST_GUILESS_MAIN(TestFsEvents)
#include "tst_fsevents.moc"
