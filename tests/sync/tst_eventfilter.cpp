// The local event chain alone: events injected as the watcher would report
// them, a clock the test sets, and a temporary folder for what the folder
// pusher and the name normaliser find on disk.
#include "chainharness.h"
#include "support/logcapture.h"
#include "sync/core/filters/namerules.h"
#include "sync/events/emptyfolderpusher.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

const QString kDecomposed = QString::fromUtf8("Cafe\xcc\x81");
const QString kComposed = QString::fromUtf8("Caf\xc3\xa9");

// Makes each relative path below root: a folder when it ends in "/", else a
// file holding its own relative path.
void make(const QString &root, const QStringList &paths)
{
    for (const QString &relative : paths) {
        const QString path = root + QLatin1Char('/') + relative;
        if (relative.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(path));
            continue;
        }
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(relative.toUtf8());
    }
}

// The texts with "@" replaced by root.
QStringList rooted(const QStringList &texts, const QString &root)
{
    QStringList result;
    for (const QString &text : texts)
        result.append(QString(text).replace(QLatin1Char('@'), root));
    return result;
}

} // namespace

class TestEventFilter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // These cases are the repairs and rules of Windows names; Linux's
        // own rules are tested in sync-transforms and sync-names.
        MSync::set_name_rules(MSync::NameRules::Windows);
    }
    void compaction_data();
    void compaction();
    void releaseAfterHold();
    void moveReleasedBeforeItsDestinationChanges();
    void emptyFolderMakesNoPusher();
    void engineFolderMakesNoPusher();
    void folderRemovedBeforeDue();
    void pusherKeepsWhatLeavesItsFolder();
    void pusherFollowsItsFolderRenamed_data();
    void pusherFollowsItsFolderRenamed();
    void pusherReportsWhatLeftBeforeTheWalk_data();
    void pusherReportsWhatLeftBeforeTheWalk();
    void pusherWaitsForAQuietFolder_data();
    void pusherWaitsForAQuietFolder();
    void pusherWaitsForWhatTheChainHolds();
    void normalizer_data();
    void normalizer();
    void syncRootKeepsItsName();

private:
    QTemporaryDir m_dir;
    int m_heldFolders = 0;
};

// Events all taken at 0 → what the engine sees, in order.
void TestEventFilter::compaction_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("released");

    const auto list = [](std::initializer_list<const char *> texts) {
        QStringList result;
        for (const char *text : texts)
            result.append(QString::fromLatin1(text));
        return result;
    };
    QTest::newRow("a file saved three times")
        << list({"U @/a", "U @/a", "U @/a"}) << list({"U @/a"});
    QTest::newRow("added, then updates") << list({"A @/a", "U @/a", "U @/a"}) << list({"A @/a"});
    QTest::newRow("delete and re-create") << list({"D @/a", "A @/a"}) << list({"D @/a", "A @/a"});
    QTest::newRow("added, deleted, added")
        << list({"A @/a", "D @/a", "A @/a"}) << list({"A @/a", "D @/a", "A @/a"});
    QTest::newRow("A to B, a new A, A to C")
        << list({"M @/a>@/b", "A @/a", "M @/a>@/c"}) << list({"M @/a>@/b", "A @/a", "M @/a>@/c"});
    QTest::newRow("two moves from one source")
        << list({"M @/a>@/b", "M @/a>@/c"}) << list({"M @/a>@/b", "M @/a>@/c"});
    QTest::newRow("the same move twice") << list({"M @/a>@/b", "M @/a>@/b"}) << list({"M @/a>@/b"});
    QTest::newRow("an update after a delete")
        << list({"A @/a", "D @/a", "U @/a"}) << list({"A @/a", "D @/a", "U @/a"});
    QTest::newRow("paths interleaved")
        << list({"U @/a", "U @/b", "A @/c", "U @/c", "U @/a", "D @/b", "U @/b"})
        << list({"U @/a", "U @/b", "A @/c", "D @/b", "U @/b"});
    // An editor's saves: the file renamed to its backup name, written anew,
    // the backup deleted, twice. The second delete follows a move that put
    // a file at the backup name again, and only it takes that file away.
    QTest::newRow("backup deleted, moved onto, deleted")
        << list({"M @/a>@/a~", "A @/a", "D @/a~", "M @/a>@/a~", "U @/a", "D @/a~"})
        << list({"M @/a>@/a~", "A @/a", "D @/a~", "M @/a>@/a~", "U @/a", "D @/a~"});
    QTest::newRow("updated, moved onto, updated")
        << list({"U @/b", "M @/a>@/b", "U @/b"}) << list({"U @/b", "M @/a>@/b", "U @/b"});
}

void TestEventFilter::compaction()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, released);
    const QString root = m_dir.path() + QStringLiteral("/compaction");

    ChainHarness harness;
    for (const QString &text : rooted(events, root))
        harness.offer(ChainHarness::parse(text));
    QVERIFY(harness.ready.empty());
    harness.tick(1001);
    harness.tick(2001);
    QCOMPARE(harness.readyTexts(), rooted(released, root));
    for (const std::shared_ptr<Event> &event : harness.ready)
        QCOMPARE(event->reserved, 1);
    QVERIFY(harness.chain.activeNames().isEmpty());
}

// Held for more than 1000 ms, then one more tick to pass the chain.
void TestEventFilter::releaseAfterHold()
{
    ChainHarness harness;
    harness.clock = 5000;
    harness.offer(make_event(Event::Added, m_dir.path() + QStringLiteral("/held"), false));
    QCOMPARE(harness.chain.activeNames(), QStringList{QStringLiteral("event_compactor")});

    harness.tick(6000);
    QVERIFY(harness.reinjected.empty());
    QVERIFY(harness.ready.empty());

    harness.tick(6001);
    QCOMPARE(harness.reinjected.size(), size_t(1));
    QVERIFY(harness.ready.empty());
    QVERIFY(harness.chain.activeNames().isEmpty());

    harness.tick(7001);
    QCOMPARE(harness.readyTexts(), QStringList{QStringLiteral("A ") + m_dir.path() + "/held"});

    // The hold runs from the watcher's report, not from the offer.
    harness.clock = 7500;
    harness.offer(make_event(Event::Added, m_dir.path() + QStringLiteral("/reported"), false),
                  6999);
    harness.tick(8000);
    QCOMPARE(harness.reinjected.size(), size_t(1));
}

// A move released while later events are still held: a new event at its
// destination is held as new, not matched against the released move.
void TestEventFilter::moveReleasedBeforeItsDestinationChanges()
{
    const QString root = m_dir.path() + QStringLiteral("/released");
    ChainHarness harness;
    harness.offer(ChainHarness::parse("M " + root + "/a>" + root + "/a~"));
    harness.clock = 800;
    harness.offer(ChainHarness::parse("U " + root + "/a"));
    harness.tick(1001);
    QCOMPARE(harness.reinjected.size(), size_t(1));
    harness.clock = 1200;
    harness.offer(ChainHarness::parse("D " + root + "/a~"));
    harness.offer(ChainHarness::parse("D " + root + "/a~"));
    for (const qint64 now : {2001, 3001, 4001})
        harness.tick(now);
    QCOMPARE(harness.readyTexts(),
             (QStringList{"M " + root + "/a>" + root + "/a~", "U " + root + "/a", "D " + root + "/a~"}));
    QVERIFY(harness.chain.activeNames().isEmpty());
}

void TestEventFilter::emptyFolderMakesNoPusher()
{
    const QString folder = m_dir.path() + QStringLiteral("/empty");
    QVERIFY(QDir().mkpath(folder));
    ChainHarness harness;
    harness.offer(make_event(Event::Added, folder, true));
    harness.tick(1001);
    harness.tick(2001);
    QCOMPARE(harness.readyTexts(), QStringList{QStringLiteral("A ") + folder});
    QVERIFY(harness.chain.activeNames().isEmpty());
}

// A folder a download made, holding what it downloaded: the user renames a
// folder in it a moment later. The rename reaches the engine as a rename,
// not as its old name's delete and its new name's walk, and a folder the
// user brought in beside it is still walked.
void TestEventFilter::engineFolderMakesNoPusher()
{
    const QString folder = m_dir.path() + QStringLiteral("/downloaded");
    const QString theirs = m_dir.path() + QStringLiteral("/copied in");
    make(folder, {QStringLiteral("e/x.txt")});
    make(theirs, {QStringLiteral("y.txt")});
    ChainHarness harness;
    QStringList asked;
    harness.chain.setEngineFolders([&asked, folder](const QString &path) {
        asked << path;
        return path == folder;
    });
    for (const QString &path : {folder, theirs}) {
        auto added = make_event(Event::Added, path, true);
        added->reserved = 1; // released by a compactor
        harness.offer(added);
    }
    QCOMPARE(asked, (QStringList{folder, theirs}));
    QCOMPARE(harness.chain.activeNames(), QStringList{QStringLiteral("empty_folder_pusher")});
    auto renamed = make_event(Event::Moved, folder + "/d", true, folder + "/e");
    renamed->reserved = 1;
    harness.offer(renamed);
    QCOMPARE(harness.readyTexts(),
             (QStringList{QStringLiteral("A ") + folder, ChainHarness::text(*renamed)}));
}

void TestEventFilter::folderRemovedBeforeDue()
{
    const QString folder = m_dir.path() + QStringLiteral("/gone");
    make(folder, {QStringLiteral("x.txt"), QStringLiteral("sub/y.txt")});
    ChainHarness harness;
    auto event = make_event(Event::Added, folder, true);
    event->reserved = 1; // released by a compactor
    harness.offer(event);
    QCOMPARE(harness.chain.activeNames(), QStringList{QStringLiteral("empty_folder_pusher")});
    QVERIFY(QDir(folder).removeRecursively());

    harness.tick(999);
    QVERIFY(harness.ready.empty());
    harness.tick(1000);
    QCOMPARE(harness.readyTexts(), QStringList{QStringLiteral("A ") + folder});
    QVERIFY(harness.ready.front()->isDir);
    QCOMPARE(harness.ready.front()->watchId, -1);
    for (int i = 1; i <= MSync::empty_folder_pusher::GraceFlushes; ++i)
        harness.tick(1000 + i * 1000);
    QVERIFY(harness.chain.activeNames().isEmpty());
}

// What happens inside the new folder is the walk's; a file moved out of it
// is news the engine must have.
void TestEventFilter::pusherKeepsWhatLeavesItsFolder()
{
    const QString folder = m_dir.path() + QStringLiteral("/pushed");
    make(folder, {QStringLiteral("in.txt")});
    ChainHarness harness;
    auto event = make_event(Event::Added, folder, true);
    event->reserved = 1;
    harness.offer(event);

    harness.offer(make_event(Event::Added, folder + "/in.txt", false));
    auto released = make_event(Event::Updated, folder + "/in.txt", false);
    released->reserved = 1;
    harness.offer(released);
    auto out = make_event(Event::Moved, folder + "/out.txt", false, m_dir.path() + "/out.txt");
    out->reserved = 1;
    harness.offer(out);
    QCOMPARE(harness.readyTexts(), QStringList{ChainHarness::text(*out)});

    harness.tick(1000);
    QCOMPARE(harness.readyTexts(),
             (QStringList{ChainHarness::text(*out),
                          QStringLiteral("A ") + folder,
                          QStringLiteral("A ") + folder + "/in.txt"}));
}

// A file written in the new folder (its download put in place), then the
// folder renamed before the walk: the rename goes on at once, and the walk
// follows the folder to its new name, where the file is with what was
// written (the walk of the old name would find nothing, and the write
// swallowed before would never reach the engine). So for a folder above it.
void TestEventFilter::pusherFollowsItsFolderRenamed_data()
{
    QTest::addColumn<QString>("arrived"); // the new folder, relative
    QTest::addColumn<QString>("renamed"); // the folder renamed: it or one above it
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("walked"); // the new folder at the walk

    QTest::newRow("the folder renamed") << "new"
                                        << "new"
                                        << "moved"
                                        << "moved";
    QTest::newRow("a folder above it renamed") << "top/new"
                                               << "top"
                                               << "top moved"
                                               << "top moved/new";
}

void TestEventFilter::pusherFollowsItsFolderRenamed()
{
    QFETCH(QString, arrived);
    QFETCH(QString, renamed);
    QFETCH(QString, to);
    QFETCH(QString, walked);
    const QString root = m_dir.path() + QStringLiteral("/follow%1").arg(++m_heldFolders);
    make(root, {arrived + QStringLiteral("/f")});
    ChainHarness harness;
    const auto released = [](std::shared_ptr<Event> event) {
        event->reserved = 1;
        return event;
    };
    harness.offer(released(make_event(Event::Added, root + '/' + arrived, true)));
    harness.offer(released(make_event(Event::Moved,
                                      root + '/' + arrived + "/f.mivraclouddownload",
                                      false,
                                      root + '/' + arrived + "/f")));
    harness.offer(released(make_event(Event::Updated, root + '/' + arrived + "/f", false)));
    QVERIFY(QDir().rename(root + '/' + renamed, root + '/' + to));
    const auto move =
        released(make_event(Event::Moved, root + '/' + renamed, true, root + '/' + to));
    harness.offer(move);
    QCOMPARE(harness.readyTexts(), QStringList{ChainHarness::text(*move)});

    harness.tick(1000);
    QCOMPARE(harness.readyTexts(),
             (QStringList{ChainHarness::text(*move),
                          "A " + root + '/' + walked,
                          "M " + root + '/' + walked + "/f.mivraclouddownload>" + root + '/'
                              + walked + "/f",
                          "A " + root + '/' + walked + "/f"}));
}

void TestEventFilter::pusherReportsWhatLeftBeforeTheWalk_data()
{
    QTest::addColumn<QStringList>("made");     // on disk at the walk, "/" ending a folder
    QTest::addColumn<QStringList>("held");     // events inside, "@" the folder, "/" a folder
    QTest::addColumn<QStringList>("released"); // what the walk hands on, in order

    const auto list = [](std::initializer_list<const char *> texts) {
        QStringList result;
        for (const char *text : texts)
            result.append(QString::fromUtf8(text));
        return result;
    };
    // The service compares names without letter case and keeps a deleted
    // name's spelling: only a move carries a case-only rename there.
    QTest::newRow("a case-only rename is a move")
        << list({"notes"}) << list({"M @/Notes>@/notes"}) << list({"A @", "M @/Notes>@/notes", "A @/notes"});
    QTest::newRow("a rename is a move, before the walk's files")
        << list({"new name.bin", "other.txt"}) << list({"M @/old name.bin>@/new name.bin"})
        << list({"A @", "M @/old name.bin>@/new name.bin", "A @/new name.bin", "A @/other.txt"});
    QTest::newRow("renamed twice: both renames, in order")
        << list({"c"}) << list({"M @/a>@/b", "M @/b>@/c"}) << list({"A @", "M @/a>@/b", "M @/b>@/c", "A @/c"});
    // The engine's download put in place, then the user's rename.
    QTest::newRow("downloaded, then renamed in letter case")
        << list({"CAFE"}) << list({"M @/cafe.mivraclouddownload>@/cafe", "M @/cafe>@/CAFE"})
        << list({"A @", "M @/cafe.mivraclouddownload>@/cafe", "M @/cafe>@/CAFE", "A @/CAFE"});
    // The user's edit of a file a download put in place: the walk's add
    // carries it (the engine takes no rename of a download in).
    QTest::newRow("downloaded, then written")
        << list({"f"}) << list({"M @/f.mivraclouddownload>@/f", "U @/f"})
        << list({"A @", "M @/f.mivraclouddownload>@/f", "A @/f"});
    QTest::newRow("renamed and back: the first name is there")
        << list({"back.txt"}) << list({"M @/back.txt>@/away.txt", "M @/away.txt>@/back.txt"})
        << list({"A @", "M @/away.txt>@/back.txt", "A @/back.txt"});
    QTest::newRow("a rename into a new folder comes after that folder")
        << list({"sub/b"}) << list({"M @/a>@/sub/b"}) << list({"A @", "A @/sub", "M @/a>@/sub/b", "A @/sub/b"});
    QTest::newRow("renamed, then deleted")
        << list({"other"}) << list({"M @/a>@/b", "D @/b"})
        << list({"A @", "M @/a>@/b", "D @/b", "A @/other"});
    QTest::newRow("a deleted file")
        << list({"kept"}) << list({"D @/deleted.txt"}) << list({"A @", "D @/deleted.txt", "A @/kept"});
    QTest::newRow("the first name made again: the walk's, with the new one")
        << list({"a", "b"}) << list({"M @/a>@/b", "A @/a"}) << list({"A @", "A @/a", "A @/b"});
    QTest::newRow("deleted, then a rename onto the name: the rename")
        << list({"b"}) << list({"D @/b", "M @/a>@/b"}) << list({"A @", "M @/a>@/b", "A @/b"});
    QTest::newRow("a file renamed inside a renamed folder: the folder's old name deleted")
        << list({"new/y"}) << list({"M @/old/>@/new/", "M @/new/x>@/new/y"})
        << list({"A @", "A @/new", "D @/old", "M @/new/x>@/new/y", "A @/new/y"});
}

// What changed inside the held folder: the walk finds only what is there,
// so what was deleted or renamed there is handed on, in order, after the
// walk's folders and before its files, where its name is positively gone
// (else a name already synced stays at the service for good, and a
// case-only rename, sent as a delete and an upload, never reaches it). The
// walk's files come in any order.
void TestEventFilter::pusherReportsWhatLeftBeforeTheWalk()
{
    QFETCH(QStringList, made);
    QFETCH(QStringList, held);
    QFETCH(QStringList, released);
    const QString folder = m_dir.path() + QStringLiteral("/held%1").arg(++m_heldFolders);
    QVERIFY(QDir().mkpath(folder));
    make(folder, made);
    ChainHarness harness;
    auto arrived = make_event(Event::Added, folder, true);
    arrived->reserved = 1;
    harness.offer(arrived);
    for (QString text : held) {
        const bool isDir = text.endsWith(QLatin1Char('/'));
        text.replace(QStringLiteral("/>"), QStringLiteral(">"));
        if (isDir)
            text.chop(1);
        auto event = ChainHarness::parse(text.replace(QLatin1Char('@'), folder), isDir);
        event->reserved = 1;
        harness.offer(event);
    }
    QVERIFY(harness.ready.empty());

    harness.tick(1000);
    QStringList texts = harness.readyTexts();
    const QStringList expected = rooted(released, folder);
    int walkedFiles = 0;
    for (auto it = harness.ready.crbegin(); it != harness.ready.crend(); ++it) {
        if ((*it)->type != Event::Added || (*it)->isDir)
            break;
        ++walkedFiles;
    }
    std::sort(texts.end() - walkedFiles, texts.end());
    QCOMPARE(texts.join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
}

void TestEventFilter::pusherWaitsForAQuietFolder_data()
{
    QTest::addColumn<qint64>("lastEventMs"); // events inside every 400 ms until then
    QTest::addColumn<qint64>("walkedMs");    // the first tick (every 1000 ms) that walks
    QTest::newRow("quiet at once") << qint64(-1) << qint64(1000);
    QTest::newRow("a copy that outlasts the first due time") << qint64(2400) << qint64(4000);
    QTest::newRow("never quiet: walked after the longest hold")
        << qint64(90000) << qint64(MSync::empty_folder_pusher::MaxDelayMs);
}

// A copy still writing into the folder when the pusher was first due: the
// walk waits until it ended, so each of its files is reported once, by the
// walk, and none again by the watcher's late events.
void TestEventFilter::pusherWaitsForAQuietFolder()
{
    QFETCH(qint64, lastEventMs);
    QFETCH(qint64, walkedMs);
    const QString folder = m_dir.path() + QStringLiteral("/copying") + QString::number(walkedMs);
    make(folder, {QStringLiteral("first.txt"), QStringLiteral("sub/")});
    ChainHarness harness;
    auto arrived = make_event(Event::Added, folder, true);
    arrived->reserved = 1;
    harness.offer(arrived);
    QCOMPARE(harness.chain.activeNames(), QStringList{QStringLiteral("empty_folder_pusher")});

    qint64 walked = -1;
    int written = 0;
    for (qint64 now = 0; now <= 100000 && walked < 0; now += 200) {
        harness.clock = now;
        if (now > 0 && now <= lastEventMs && now % 400 == 0) {
            // The watcher's event of the next file, released by a compactor.
            const QString name = QStringLiteral("/f%1.txt").arg(++written);
            make(folder, {name.mid(1)});
            auto event = make_event(Event::Added, folder + name, false);
            event->reserved = 1;
            harness.offer(event);
        }
        if (now % 1000 == 0) {
            harness.tick(now);
            if (!harness.ready.empty())
                walked = now;
        }
    }
    QCOMPARE(walked, walkedMs);
    // The folder, its sub-folder and each file once.
    QCOMPARE(harness.ready.size(), size_t(3 + written));
    const QStringList texts = harness.readyTexts();
    QCOMPARE(QSet<QString>(texts.cbegin(), texts.cend()).size(), texts.size());

    // The watcher's added events still on their way when the walk came
    // (a late tick, a compactor's hold) are dropped; a change after the
    // walk is news, and a path deleted since is no longer the walk's.
    const QString first = folder + QStringLiteral("/first.txt");
    auto late = make_event(Event::Added, first, false);
    late->reserved = 1;
    harness.offer(late);
    auto lateFolder = make_event(Event::Added, folder + QStringLiteral("/sub"), true);
    lateFolder->reserved = 1;
    harness.offer(lateFolder);
    QCOMPARE(harness.ready.size(), size_t(3 + written));
    auto deleted = make_event(Event::Deleted, first, false);
    deleted->reserved = 1;
    harness.offer(deleted);
    auto again = make_event(Event::Added, first, false);
    again->reserved = 1;
    harness.offer(again);
    QCOMPARE(harness.readyTexts().mid(3 + written),
             (QStringList{QStringLiteral("D ") + first, QStringLiteral("A ") + first}));
    for (int i = 1; i < MSync::empty_folder_pusher::GraceFlushes; ++i)
        harness.tick(walked + i * 1000);
    QCOMPARE(harness.chain.activeNames(), QStringList{QStringLiteral("empty_folder_pusher")});
    harness.tick(walked + MSync::empty_folder_pusher::GraceFlushes * 1000);
    QVERIFY(harness.chain.activeNames().isEmpty());
}

// A rename inside the folder reported before its pusher was made (a new
// event inside a live pusher's folder goes to the pusher at once), held by
// the compactor until the flush of the pusher's due time: the walk waits for
// it, else it reports the new name as added and the rename comes after it
// (a case-only rename then meets its own upload).
void TestEventFilter::pusherWaitsForWhatTheChainHolds()
{
    const QString folder = m_dir.path() + QStringLiteral("/waits");
    make(folder, {QStringLiteral("notes")});
    ChainHarness harness;
    harness.offer(make_event(Event::Moved, folder + "/Notes", false, folder + "/notes"));
    harness.clock = 100;
    auto arrived = make_event(Event::Added, folder, true);
    arrived->reserved = 1; // released by a compactor
    harness.offer(arrived);
    QCOMPARE(harness.chain.activeNames(),
             (QStringList{QStringLiteral("event_compactor"), QStringLiteral("empty_folder_pusher")}));
    for (qint64 now = 1100; harness.ready.empty() && now < 20000; now += 1000)
        harness.tick(now);
    harness.tick(30000);
    harness.tick(31000);
    QCOMPARE(harness.readyTexts().join(QLatin1Char('\n')),
             QStringLiteral("A @\nM @/Notes>@/notes\nA @/notes").replace(QLatin1Char('@'), folder));
}

// made: what is on disk first ("/" ending a folder); offered: events the
// compactor released ("@" the folder of the row, a "/" at the end a folder);
// madeLater: made after the offer, before the due time; then the state
// after the due flush and two more ticks.
void TestEventFilter::normalizer_data()
{
    QTest::addColumn<QStringList>("made");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QStringList>("madeLater");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<QStringList>("ready");
    QTest::addColumn<int>("warnings");

    const QString d = kDecomposed;
    const QString c = kComposed;
    QTest::newRow("a decomposed file")
        << QStringList{d + ".txt"} << QStringList{"A @/" + d + ".txt"} << QStringList()
        << QStringList{c + ".txt"} << QStringList{d + ".txt"} << QStringList() << 0;
    QTest::newRow("a decomposed folder holding a decomposed file")
        << QStringList{d + "/" + d + ".txt"}
        << QStringList{"A @/" + d + "/" + d + ".txt", "A @/" + d + "/"} << QStringList()
        << QStringList{c + "/" + c + ".txt"} << QStringList{d}
        << QStringList{"A @/" + c + "/" + c + ".txt"} << 0;
    QTest::newRow("names made below a decomposed folder")
        << QStringList{d + "/"} << QStringList{"A @/" + d + "/"}
        << QStringList{d + "/" + d + "/" + d + ".txt", d + "/plain.txt"}
        << QStringList{c + "/" + c + "/" + c + ".txt", c + "/plain.txt"} << QStringList{d}
        << QStringList{"A @/" + c + "/" + c,
                       "A @/" + c + "/" + c + "/" + c + ".txt",
                       "A @/" + c + "/plain.txt"}
        << 0;
    QTest::newRow("its composed form beside it")
        << QStringList{d + ".txt", c + ".txt"} << QStringList{"A @/" + d + ".txt"} << QStringList()
        << QStringList{d + ".txt", c + ".txt"} << QStringList() << QStringList{"A @/" + d + ".txt"}
        << 1;
    QTest::newRow("gone before its due time")
        << QStringList() << QStringList{"A @/" + d + ".txt"} << QStringList() << QStringList()
        << QStringList{c + ".txt"} << QStringList() << 0;
}

void TestEventFilter::normalizer()
{
    QFETCH(QStringList, made);
    QFETCH(QStringList, offered);
    QFETCH(QStringList, madeLater);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QFETCH(QStringList, ready);
    QFETCH(int, warnings);

    const QString root = m_dir.path() + QStringLiteral("/nfc-") + QTest::currentDataTag();
    const QString saved = root + QStringLiteral(".saved");
    QVERIFY(QDir().mkpath(root));
    make(root, made);
    make(saved, made);
    TestSupport::LogCapture log;

    ChainHarness harness;
    // As the file-system adapter sets it: the renames go from below it.
    harness.chain.setRoot(root);
    for (const QString &text : rooted(offered, root)) {
        auto event = ChainHarness::parse(text, text.endsWith(QLatin1Char('/')));
        if (event->isDir)
            event->path.chop(1);
        event->reserved = 1;
        harness.offer(event);
    }
    QCOMPARE(harness.chain.activeNames(), QStringList{QStringLiteral("unicode_normalizer")});
    make(root, madeLater);

    harness.tick(999);
    for (const QString &relative : made)
        QVERIFY2(QFileInfo::exists(root + "/" + relative), qPrintable(relative));
    harness.tick(1000);
    harness.tick(2000);
    harness.tick(3000);

    QVERIFY(harness.chain.activeNames().isEmpty());
    for (const QString &relative : present)
        QVERIFY2(QFileInfo::exists(root + "/" + relative), qPrintable(relative));
    for (const QString &relative : absent)
        QVERIFY2(!QFileInfo::exists(root + "/" + relative), qPrintable(relative));
    // The walk lists in no particular order.
    QStringList texts = harness.readyTexts();
    texts.sort();
    ready = rooted(ready, root);
    ready.sort();
    QCOMPARE(texts, ready);
    for (const std::shared_ptr<Event> &event : harness.ready)
        QCOMPARE(event->watchId, -1);
    QCOMPARE(log.count(QStringLiteral("WARN FSEventsWatch - ")), warnings);
    // What stays keeps its bytes.
    for (const QString &relative : made) {
        if (!QFileInfo(root + "/" + relative).isFile())
            continue;
        QCOMPARE(QProcess::execute(QStringLiteral("cmp"),
                                   {root + "/" + relative, saved + "/" + relative}),
                 0);
    }
}

// The sync root and the folders above it are never renamed, and a name in
// form C within them needs nothing.
void TestEventFilter::syncRootKeepsItsName()
{
    const QString root = m_dir.path() + QStringLiteral("/") + kDecomposed;
    make(root, {kDecomposed + ".txt", QStringLiteral("plain.txt")});
    ChainHarness harness;
    harness.chain.setRoot(root);
    for (const QString &name : {kDecomposed + ".txt", QStringLiteral("plain.txt")}) {
        auto event = make_event(Event::Added, root + "/" + name, false);
        event->reserved = 1;
        harness.offer(event);
    }
    QCOMPARE(harness.readyTexts(), QStringList{QStringLiteral("A ") + root + "/plain.txt"});
    harness.tick(1000);
    QVERIFY(harness.chain.activeNames().isEmpty());
    QVERIFY(QFileInfo::exists(root + "/" + kComposed + ".txt"));
    QVERIFY(QFileInfo::exists(root + "/plain.txt"));
}

QTEST_GUILESS_MAIN(TestEventFilter)
#include "tst_eventfilter.moc"
