// The selective index: what is covered, what a clear takes, the content each
// change announces and its log lines; and eight threads at once.
#include "foundation/filesystem.h"
#include "support/logcapture.h"
#include "sync/core/filters/selectiveindex.h"

#include <QSignalSpy>
#include <QTest>

#include <thread>
#include <vector>

using MSync::SelectiveFilterState;
using MSync::SelectiveIndex;

namespace {

// Puts both lists into one line of text so that a whole state compares as one string: a single
// folder /S/a gives "folders[/S/a] files[]". Both texts go into one arg() call, which fills the
// places in a single pass, so a path that held %2 would not be substituted again.
QString describe(const SelectiveFilterState &state)
{
    return QString("folders[%1] files[%2]").arg(state.folders.join(','), state.files.join(','));
}

// The rules written plainly, over every entry: what the index must hold.
class Model
{
public:
    // A path that is already an entry, or lies below one, is dropped whatever its kind, so the
    // first kind recorded for a path stays. Entries below the new path are kept.
    void add(const QString &path, bool folder)
    {
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
            if (it.key() == path || is_path_inside(it.key(), path))
                return;
        }
        m_entries.insert(path, folder);
    }
    void clear(const QString &path)
    {
        // erase() hands back the next iterator; stepping on from the erased one would be invalid,
        // so the loop has no increment of its own.
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it.key() == path || is_path_inside(path, it.key()))
                it = m_entries.erase(it);
            else
                ++it;
        }
    }
    // Appends without emptying first, so one state can gather many groups. Keys come in order
    // within a group but not across groups, which is why eightThreads() sorts afterwards.
    void appendTo(SelectiveFilterState &state) const
    {
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            (it.value() ? state.folders : state.files).append(it.key());
    }

private:
    // Path to kind, true for a folder and false for a file. One map for both kinds means a path
    // cannot be held as both.
    QMap<QString, bool> m_entries;
};

// One thread's work: groups of a folder with its files, some cleared whole,
// some in part, some refilled below a cleared folder; 10,000 adds in all.
// The model follows each group alongside.
void work(int thread, SelectiveFilterState *expected)
{
    // Each group makes eight adds (six files, the base, the deep folder), and 1250 times 8 is
    // 10,000.
    for (int group = 0; group < 1250; ++group) {
        // Thread and group number make the base unique, so no clear reaches another thread's
        // entries and a model per group is enough.
        const QString base = QString("/T/t%1/g%2").arg(thread).arg(group);
        Model model;
        const auto addFile = [&](const QString &path) {
            SelectiveIndex::addFile(path);
            model.add(path, false);
        };
        const auto addPath = [&](const QString &path) {
            SelectiveIndex::addPath(path);
            model.add(path, true);
        };
        const auto clearPath = [&](const QString &path) {
            SelectiveIndex::clearPath(path);
            model.clear(path);
        };
        // The files must come before the base: added after it they would be covered and leave no
        // entries.
        for (int file = 0; file < 6; ++file)
            addFile(base + QString("/f%1").arg(file));
        addPath(base);
        if (group % 2 == 0)
            clearPath(base);
        if (group % 3 == 0)
            clearPath(base + "/f1");
        // In an even group the base is gone, so this becomes the only entry. In an odd group the
        // base covers it and nothing is added. Group 1 ends with the base and six files, group 3
        // with the base and five, as f1 was cleared.
        addPath(base + "/f1/deep");
        model.appendTo(*expected);
    }
}

} // namespace

class TestSelectiveIndex : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void edgeCases_data();
    void edgeCases();
    void eightThreads();
};

// Qt Test calls this before each test function and each data row. The index is reached through
// static calls and keeps its entries between them, so without the clear a row would start with the
// entries of the last.
void TestSelectiveIndex::init()
{
    // Every path of the tests lies below "/".
    SelectiveIndex::clearPath("/");
    QCOMPARE(describe(SelectiveIndex::state()), QString("folders[] files[]"));
}

void TestSelectiveIndex::edgeCases_data()
{
    // Steps: "file P", "folder P" or "clear P".
    QTest::addColumn<QStringList>("steps");
    // One describe() text for each announcement. A step that changes nothing adds none, so the
    // list may be shorter than the steps.
    QTest::addColumn<QStringList>("announced");
    // The log text after " - ". File adds are in no row's list: folder adds and clears are what is
    // logged.
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("a child of a file entry is covered")
        << QStringList{"file /S/a", "file /S/a/b", "clear /S/a"}
        << QStringList{"folders[] files[/S/a]", "folders[] files[]"}
        << QStringList{"cleared exact /S/a"};
    // The order matters: with /S/a added first, /S/a/b would be covered and dropped.
    QTest::newRow("an add keeps the entries below it")
        << QStringList{"folder /S/a/b", "folder /S/a"}
        << QStringList{"folders[/S/a/b] files[]", "folders[/S/a,/S/a/b] files[]"}
        << QStringList{"Added folder /S/a/b", "Added folder /S/a"};
    QTest::newRow("a file entry stays a file entry")
        << QStringList{"file /S/a", "folder /S/a"} << QStringList{"folders[] files[/S/a]"}
        << QStringList();
    // Upper case sorts before lower case, so /S/A is listed ahead of /S/a. The last step lies
    // below /S/a and announces nothing.
    QTest::newRow("letter case counts")
        << QStringList{"folder /S/a", "file /S/A/x", "folder /S/A", "file /S/a/x"}
        << QStringList{"folders[/S/a] files[]",
                       "folders[/S/a] files[/S/A/x]",
                       "folders[/S/A,/S/a] files[/S/A/x]"}
        << QStringList{"Added folder /S/a", "Added folder /S/A"};
    QTest::newRow("a shared prefix is no parent")
        << QStringList{"folder /S/a", "file /S/ab", "clear /S/ab"}
        << QStringList{"folders[/S/a] files[]",
                       "folders[/S/a] files[/S/ab]",
                       "folders[/S/a] files[]"}
        << QStringList{"Added folder /S/a", "cleared exact /S/ab"};
    // Clearing /S/a/x does not cut a hole into the entry /S/a. Only the clear of /S, which lies
    // above it, takes the entry, logged as a child because /S is no entry itself.
    QTest::newRow("a clear of nothing announces nothing")
        << QStringList{"folder /S/a", "clear /S/b", "clear /S/ab", "clear /S/a/x", "clear /S"}
        << QStringList{"folders[/S/a] files[]", "folders[] files[]"}
        << QStringList{"Added folder /S/a", "cleared child /S/a"};
    // Three entries go with one clear, yet it is announced once. The exact entry is logged first,
    // then the children.
    QTest::newRow("a clear takes the entry and those below, not its neighbours")
        << QStringList{"file /S/a/x", "folder /S/a/y", "folder /S/a", "file /S/ab", "clear /S/a"}
        << QStringList{"folders[] files[/S/a/x]",
                       "folders[/S/a/y] files[/S/a/x]",
                       "folders[/S/a,/S/a/y] files[/S/a/x]",
                       "folders[/S/a,/S/a/y] files[/S/a/x,/S/ab]",
                       "folders[] files[/S/ab]"}
        << QStringList{"Added folder /S/a/y",
                       "Added folder /S/a",
                       "cleared exact /S/a",
                       "cleared child /S/a/x",
                       "cleared child /S/a/y"};
    // The entry /S/a/ covers /S/a/x but not /S/a, so both spellings end up as entries, and
    // clearing /S/a takes the slashed one as a child.
    QTest::newRow("a folder path ending in a slash")
        << QStringList{"folder /S/a/", "file /S/a/x", "folder /S/a", "clear /S/a"}
        << QStringList{"folders[/S/a/] files[]", "folders[/S/a,/S/a/] files[]", "folders[] files[]"}
        << QStringList{"Added folder /S/a/",
                       "Added folder /S/a",
                       "cleared exact /S/a",
                       "cleared child /S/a/"};
}

void TestSelectiveIndex::edgeCases()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, announced);
    QFETCH(QStringList, lines);

    // Created after init() has run, so the clear made there is not among the recorded
    // announcements.
    QSignalSpy spy(SelectiveIndex::instance(), &SelectiveIndex::StateChanged);
    TestSupport::LogCapture log;
    for (const QString &step : steps) {
        // Takes everything after the first space, so a path with spaces in it would stay whole.
        const QString path = step.section(' ', 1);
        if (step.startsWith("file "))
            SelectiveIndex::addFile(path);
        else if (step.startsWith("folder "))
            SelectiveIndex::addPath(path);
        else
            SelectiveIndex::clearPath(path);
    }
    QStringList seen;
    for (const QList<QVariant> &arguments : spy)
        seen.append(describe(arguments.at(0).value<SelectiveFilterState>()));
    QCOMPARE(seen, announced);
    QCOMPARE(describe(SelectiveIndex::state()), announced.isEmpty() ? "" : announced.last());
    QStringList written;
    for (const QString &line : log.matching(" SelectiveIndex - "))
        written.append(line.section(" - ", 1));
    QCOMPARE(written, lines);
    QCOMPARE(log.count("TRACE SelectiveIndex - "), lines.size());
}

void TestSelectiveIndex::eightThreads()
{
    // Sized before the threads start, so the pointers handed to them stay valid and each thread
    // writes to its own element.
    std::vector<SelectiveFilterState> expected(8);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 8; ++thread)
        threads.emplace_back(work, thread, &expected[thread]);
    // The results may be read only after all joins.
    for (std::thread &thread : threads)
        thread.join();

    SelectiveFilterState model;
    for (const SelectiveFilterState &part : expected) {
        model.folders += part.folders;
        model.files += part.files;
    }
    model.folders.sort();
    model.files.sort();
    // With the rules above each thread leaves 1250 folders, one per group, and 3542 files: 625 odd
    // groups of six, less one for each of the 208 that are multiples of three.
    const SelectiveFilterState state = SelectiveIndex::state();
    QCOMPARE(state.folders.size(), model.folders.size());
    QCOMPARE(state.files.size(), model.files.size());
    QCOMPARE(state.folders, model.folders);
    QCOMPARE(state.files, model.files);
    // Each kind of group left something of each kind.
    QVERIFY(state.folders.contains("/T/t7/g1249") && state.files.contains("/T/t7/g1249/f0"));
    QVERIFY(state.folders.contains("/T/t3/g0/f1/deep"));
    QVERIFY(!state.files.contains("/T/t3/g3/f1"));
}

QTEST_GUILESS_MAIN(TestSelectiveIndex)
#include "tst_selectiveindex.moc"
