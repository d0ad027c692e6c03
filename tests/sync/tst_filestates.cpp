// What the confirmations take for one unchanged file: the equality of the
// compared states and its agreement with their hash. A pair that must stay
// two states is what a comparison that merged them would miss (a changed
// file read as unchanged); a pair that must be one is what a comparison
// that split them would read as a delete and an add.
#include "sync/events/filestates.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

Q_DECLARE_METATYPE(MSync::LocalFileState)
Q_DECLARE_METATYPE(MSync::RemoteFileState)

using MSync::LocalFileState;
using MSync::RemoteFileState;

namespace {

QString withUnit(const QString &text, ushort unit)
{
    return text + QChar(unit) + QStringLiteral(".txt");
}

RemoteFileState remoteState(qint64 size, const QString &path, const QString &checksum)
{
    SyncManagerMessage::SyncFile file;
    file.size = size;
    file.remotepath = path;
    file.localpath = QStringLiteral("/home/u/Sync") + path;
    file.md5 = checksum;
    return RemoteFileState::fromRemote(file);
}

// Two states are one exactly when equal is set: as values, by their hashes,
// and as members of a set, a QSet and the sets the confirmations hold.
template<typename State>
void compareStates(const State &a, const State &b, bool equal)
{
    QCOMPARE(a == b, equal);
    QCOMPARE(a != b, !equal);
    if (equal)
        QCOMPARE(qHash(a, 7), qHash(b, 7));
    const QSet<State> set{a, b};
    QCOMPARE(set.size(), equal ? 1 : 2);
    QVERIFY(set.contains(a));
    QVERIFY(set.contains(b));
    const MSync::StateSet<State> held{a, b};
    QCOMPARE(held.size(), equal ? 1 : 2);
    QVERIFY(held.contains(a));
    QVERIFY(held.contains(b));
    // The one held is the first inserted, as a QSet keeps it.
    QCOMPARE(held.cbegin()->size, a.size);
}

// The set holds what a QSet given the same steps holds, whatever the steps.
void compareHeld(const MSync::LocalStateSet &held, const QSet<LocalFileState> &model)
{
    QCOMPARE(held.size(), model.size());
    QCOMPARE(held.isEmpty(), model.isEmpty());
    QSet<LocalFileState> seen;
    for (const LocalFileState &state : held) {
        QVERIFY(model.contains(state));
        QVERIFY(held.contains(state));
        QVERIFY(held.constFind(state) != held.cend());
        seen.insert(state);
    }
    QCOMPARE(seen.size(), model.size());
}

} // namespace

class TestFileStates : public QObject
{
    Q_OBJECT

private slots:
    void localStates_data();
    void localStates();
    void remoteStates_data();
    void remoteStates();
    void stateSetFollowsQSet();
    void stateSetTakesItemsAsInserted();
    void textsComeBackAsGiven_data();
    void textsComeBackAsGiven();
    void sharedPrefixesDoNotShow_data();
    void sharedPrefixesDoNotShow();
    void sharedRestsDoNotShow_data();
    void sharedRestsDoNotShow();
    void copiesOutliveTheirOrigin_data() { textsComeBackAsGiven_data(); }
    void copiesOutliveTheirOrigin();
};

void TestFileStates::localStates_data()
{
    QTest::addColumn<LocalFileState>("a");
    QTest::addColumn<LocalFileState>("b");
    QTest::addColumn<bool>("equal");
    const QString path = QStringLiteral("/s/folder/report.txt");
    QTest::newRow("same") << LocalFileState(10, 100, path) << LocalFileState(10, 100, path) << true;
    QTest::newRow("row state ignored")
        << LocalFileState(10, 100, path, 3) << LocalFileState(10, 100, path, 0) << true;
    QTest::newRow("size") << LocalFileState(10, 100, path) << LocalFileState(11, 100, path)
                          << false;
    QTest::newRow("second") << LocalFileState(10, 100, path) << LocalFileState(10, 101, path)
                            << false;
    QTest::newRow("letter case") << LocalFileState(10, 100, path)
                                 << LocalFileState(10, 100, path.toUpper()) << false;
    // Copies of one name in two scripts, one size and second.
    QTest::newRow("cyrillic copies")
        << LocalFileState(10, 100, QStringLiteral("/s/отчёт.txt"))
        << LocalFileState(10, 100, QStringLiteral("/s/отчёв.txt")) << false;
    QTest::newRow("cjk copies") << LocalFileState(10, 100, QStringLiteral("/s/报告.txt"))
                                << LocalFileState(10, 100, QStringLiteral("/s/报吿.txt")) << false;
    QTest::newRow("number runs into the path")
        << LocalFileState(1, 100, QStringLiteral("2/a"))
        << LocalFileState(12, 100, QStringLiteral("/a")) << false;
    QTest::newRow("a NUL in the name")
        << LocalFileState(10, 100, withUnit(QStringLiteral("/s/a"), 0))
        << LocalFileState(10, 100, QStringLiteral("/s/a.txt")) << false;
    // Names compare as UTF-8: a stray surrogate encodes as "?" does.
    QTest::newRow("stray surrogate as UTF-8")
        << LocalFileState(10, 100, withUnit(QStringLiteral("/s/a"), 0xd800))
        << LocalFileState(10, 100, QStringLiteral("/s/a?.txt")) << true;
    QTest::newRow("stray surrogate against another letter")
        << LocalFileState(10, 100, withUnit(QStringLiteral("/s/a"), 0xd800))
        << LocalFileState(10, 100, QStringLiteral("/s/ab.txt")) << false;
    QTest::newRow("surrogate pair")
        << LocalFileState(10, 100, QStringLiteral("/s/\U0001F600.txt"))
        << LocalFileState(10, 100, QStringLiteral("/s/\U0001F601.txt")) << false;
}

void TestFileStates::localStates()
{
    QFETCH(LocalFileState, a);
    QFETCH(LocalFileState, b);
    QFETCH(bool, equal);
    compareStates(a, b, equal);
}

void TestFileStates::remoteStates_data()
{
    QTest::addColumn<RemoteFileState>("a");
    QTest::addColumn<RemoteFileState>("b");
    QTest::addColumn<bool>("equal");
    const QString path = QStringLiteral("/u/Mivra/Sync/a.txt");
    const QString md5 = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
    RemoteFileState newer = remoteState(10, path, md5);
    newer.modified = 5;
    newer.created = 6;
    newer.revision = 7;
    QTest::newRow("same") << remoteState(10, path, md5) << remoteState(10, path, md5) << true;
    QTest::newRow("times and revision ignored") << remoteState(10, path, md5) << newer << true;
    QTest::newRow("size") << remoteState(10, path, md5) << remoteState(11, path, md5) << false;
    QTest::newRow("checksum") << remoteState(10, path, md5)
                              << remoteState(10,
                                             path,
                                             QStringLiteral("00000000000000000000000000000000"))
                              << false;
    QTest::newRow("path") << remoteState(10, path, md5)
                          << remoteState(10, QStringLiteral("/u/Mivra/Sync/b.txt"), md5) << false;
    QTest::newRow("path runs into the checksum")
        << remoteState(10, QStringLiteral("/u/a"), QStringLiteral("bc"))
        << remoteState(10, QStringLiteral("/u/ab"), QStringLiteral("c")) << false;
    QTest::newRow("stray surrogate as UTF-8")
        << remoteState(10, withUnit(QStringLiteral("/u/a"), 0xdc00), md5)
        << remoteState(10, QStringLiteral("/u/a?.txt"), md5) << true;
    // Checksums compare as text, whatever form they are held in.
    QTest::newRow("checksum letter case")
        << remoteState(10, path, md5) << remoteState(10, path, md5.toUpper()) << false;
    QTest::newRow("upper-case checksums")
        << remoteState(10, path, md5.toUpper()) << remoteState(10, path, md5.toUpper()) << true;
    QTest::newRow("checksum not hex")
        << remoteState(10, path, QStringLiteral("not a checksum"))
        << remoteState(10, path, QStringLiteral("not a checksum")) << true;
    QTest::newRow("checksum one digit short")
        << remoteState(10, path, md5.left(31)) << remoteState(10, path, md5) << false;
    QTest::newRow("checksum and no checksum")
        << remoteState(10, path, md5) << remoteState(10, path, QString()) << false;
    QTest::newRow("empty and null checksum")
        << remoteState(10, path, QStringLiteral("")) << remoteState(10, path, QString()) << true;
}

void TestFileStates::remoteStates()
{
    QFETCH(RemoteFileState, a);
    QFETCH(RemoteFileState, b);
    QFETCH(bool, equal);
    compareStates(a, b, equal);
}

// Random inserts and removals (the removals as the confirmation makes them,
// while walking the set) over few names: the small index fills, its runs
// collide and wrap, and removals shift entries back.
void TestFileStates::stateSetFollowsQSet()
{
    QRandomGenerator random(1234);
    QVector<LocalFileState> universe;
    for (int i = 0; i < 40; ++i)
        universe.append(LocalFileState(i % 3, 100, QStringLiteral("/s/f%1").arg(i / 3)));
    MSync::LocalStateSet held;
    QSet<LocalFileState> model;
    for (int round = 0; round < 300; ++round) {
        for (int i = random.bounded(12); i > 0; --i) {
            const LocalFileState &state = universe.at(random.bounded(universe.size()));
            held.insert(state);
            model.insert(state);
        }
        compareHeld(held, model);
        // A copy shares the items: the removals (from iterators into the
        // shared items) must leave it as it was.
        const MSync::LocalStateSet before = held;
        const QSet<LocalFileState> modelBefore = model;
        const int dropped = random.bounded(3);
        for (auto it = held.begin(); it != held.end();) {
            if (it->path.toString().size() % 3 == dropped || qHash(*it, 0) % 5 == 0) {
                model.remove(*it);
                it = held.erase(it);
            } else {
                ++it;
            }
        }
        compareHeld(held, model);
        for (const LocalFileState &state : qAsConst(universe))
            QCOMPARE(held.contains(state), model.contains(state));
        compareHeld(before, modelBefore);
    }
    MSync::LocalStateSet copy;
    copy.unite(held);
    QVERIFY(copy == held);
    copy.insert(LocalFileState(99, 100, QStringLiteral("/s/other")));
    QVERIFY(copy != held);
    held.clear();
    QVERIFY(held.isEmpty());
    QVERIFY(!held.contains(universe.first()));
}

// A set made from items taken over (a listing gathered before it is
// checked) is the set their inserts one by one make: the same items in the
// same order, of equal items the first (its row state tells which), and an
// index that finds each of them and nothing else.
void TestFileStates::stateSetTakesItemsAsInserted()
{
    QRandomGenerator random(4321);
    QVector<LocalFileState> universe;
    for (int i = 0; i < 30; ++i)
        universe.append(LocalFileState(i % 2, 100, QStringLiteral("/s/f%1").arg(i / 2)));
    for (int round = 0; round < 200; ++round) {
        std::deque<LocalFileState> items;
        MSync::LocalStateSet inserted;
        for (int i = random.bounded(40); i > 0; --i) {
            LocalFileState state = universe.at(random.bounded(universe.size()));
            state.state = int(items.size());
            items.push_back(state);
            inserted.insert(state);
        }
        const MSync::LocalStateSet taken(std::move(items));
        QCOMPARE(taken.size(), inserted.size());
        QVERIFY(std::equal(taken.cbegin(),
                           taken.cend(),
                           inserted.cbegin(),
                           [](const LocalFileState &a, const LocalFileState &b) {
                               return a == b && a.state == b.state;
                           }));
        for (const LocalFileState &state : qAsConst(universe)) {
            const auto held = taken.constFind(state);
            QCOMPARE(held != taken.cend(), inserted.contains(state));
            if (held != taken.cend())
                QCOMPARE(held->state, inserted.constFind(state)->state);
        }
        QVERIFY(taken == inserted);
    }
    QVERIFY(MSync::LocalStateSet(std::deque<LocalFileState>()).isEmpty());
}

void TestFileStates::textsComeBackAsGiven_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("ascii") << QStringLiteral("/s/folder/report.txt");
    QTest::newRow("cyrillic") << QStringLiteral("/s/отчёт.txt");
    QTest::newRow("surrogate pair") << QStringLiteral("/s/\U0001F600.txt");
    QTest::newRow("NUL") << withUnit(QStringLiteral("/s/a"), 0);
    // Its UTF-8 form would give back "?": the file acted on must still be
    // the one named.
    QTest::newRow("stray surrogate") << withUnit(QStringLiteral("/s/a"), 0xd800);
    QTest::newRow("lower-case MD5") << QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("upper-case MD5") << QStringLiteral("D41D8CD98F00B204E9800998ECF8427E");
    QTest::newRow("mixed-case MD5") << QStringLiteral("d41d8cd98f00b204e9800998ecf8427E");
    QTest::newRow("not hex, 32 long") << QStringLiteral("d41d8cd98f00b204e9800998ecf8427g");
}

// The paths and checksums a state hands on are the very texts it was given.
void TestFileStates::textsComeBackAsGiven()
{
    QFETCH(QString, text);
    LocalFileState local(1, 2, text);
    QCOMPARE(local.path.toString(), text);
    const RemoteFileState remote = remoteState(1, text, text);
    QCOMPARE(remote.remotePath.toString(), text);
    QCOMPARE(remote.checksum.toString(), text);
    QCOMPARE(remote.toSyncFile().md5, text);
    QCOMPARE(remote.toSyncFile().remotepath, text);
}

void TestFileStates::sharedPrefixesDoNotShow_data()
{
    // Each row its own prefixes: shared for the first time in it.
    QTest::addColumn<QStringList>("prefixes");
    QTest::addColumn<QString>("text");
    QTest::newRow("below the prefix")
        << QStringList{"/p1/root/"} << QStringLiteral("/p1/root/folder/report.txt");
    QTest::newRow("the prefix itself") << QStringList{"/p2/"} << QStringLiteral("/p2/");
    QTest::newRow("non-ASCII below")
        << QStringList{"/p3/"} << QStringLiteral("/p3/отчёт/\U0001F600.txt");
    QTest::newRow("stray surrogate below")
        << QStringList{"/p4/"} << withUnit(QStringLiteral("/p4/a"), 0xd800);
    QTest::newRow("non-ASCII prefix")
        << QStringList{QStringLiteral("/p5/корень/")} << QStringLiteral("/p5/корень/файл.txt");
    QTest::newRow("the longer of two prefixes")
        << QStringList{"/p6/", "/p6/deeper/"} << QStringLiteral("/p6/deeper/x");
    QTest::newRow("prefix without its slash")
        << QStringList{"/p7/root/"} << QStringLiteral("/p7/root");
    QTest::newRow("prefix-like") << QStringList{"/p8/root/"} << QStringLiteral("/p8/rooted/x");
    QTest::newRow("prefix ending in half a pair")
        << QStringList{withUnit(QStringLiteral("/p9/"), 0xd83d)}
        << QStringLiteral("/p9/\U0001F600/x");
}

// A text made before its prefix was shared and one made after are held
// apart differently, and must still be one text: equal, with one hash and
// the same forms, found in a set through either.
void TestFileStates::sharedPrefixesDoNotShow()
{
    QFETCH(QStringList, prefixes);
    QFETCH(QString, text);
    const MSync::Utf8Text before(text);
    for (const QString &prefix : qAsConst(prefixes))
        MSync::Utf8Text::sharePrefix(prefix);
    const MSync::Utf8Text after(text);
    QCOMPARE(after.toString(), text);
    QCOMPARE(before.toString(), text);
    QCOMPARE(after.utf8(), before.utf8());
    QVERIFY(after == before);
    QVERIFY(before == after);
    QVERIFY(after == text);
    for (const uint seed : {0u, 1u, 0x9e3779b9u})
        QCOMPARE(qHash(after, seed), qHash(before, seed));
    QCOMPARE(after.isEmpty(), false);
    // A text one byte longer or shorter is another text.
    QVERIFY(after != MSync::Utf8Text(text + QLatin1Char('x')));
    QVERIFY(after != MSync::Utf8Text(text.chopped(1)));
    QVERIFY(MSync::Utf8Text(text.chopped(1)) != before);
    const MSync::LocalStateSet held{LocalFileState(1, 2, before)};
    QVERIFY(held.contains(LocalFileState(1, 2, after)));
    QVERIFY(!held.contains(LocalFileState(1, 2, text + QLatin1Char('x'))));
}

void TestFileStates::sharedRestsDoNotShow_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    MSync::Utf8Text::sharePrefix(QStringLiteral("/r1/remote/"));
    MSync::Utf8Text::sharePrefix(QStringLiteral("/r1/local/"));
    MSync::Utf8Text::sharePrefix(QStringLiteral("/r1/local/deeper/"));
    QTest::newRow("one rest below two roots")
        << QStringLiteral("/r1/remote/a/report.txt") << QStringLiteral("/r1/local/a/report.txt");
    QTest::newRow("non-ASCII rest")
        << QStringLiteral("/r1/remote/отчёт/😀.txt") << QStringLiteral("/r1/local/отчёт/😀.txt");
    QTest::newRow("stray surrogate in the rest") << withUnit(QStringLiteral("/r1/remote/a"), 0xd800)
                                                 << withUnit(QStringLiteral("/r1/local/a"), 0xd800);
    QTest::newRow("empty rest") << QStringLiteral("/r1/remote/") << QStringLiteral("/r1/local/");
    QTest::newRow("different rests")
        << QStringLiteral("/r1/remote/a/x.txt") << QStringLiteral("/r1/local/a/y.txt");
    QTest::newRow("rests differing in case")
        << QStringLiteral("/r1/remote/a/X.txt") << QStringLiteral("/r1/local/a/x.txt");
    QTest::newRow("one root") << QStringLiteral("/r1/local/a") << QStringLiteral("/r1/local/a");
    QTest::newRow("below no root")
        << QStringLiteral("/r1/remote/a") << QStringLiteral("/elsewhere/a");
    // The longer root takes the rest: "deeper/a" is not "a".
    QTest::newRow("the longer root")
        << QStringLiteral("/r1/remote/deeper/a") << QStringLiteral("/r1/local/deeper/a");
}

// Two texts made together, one rest held for both, are the same texts as
// those made one by one: equal to them and not to each other (unless the
// same), with their hashes, forms and places in a set; equal to a text that
// holds the same prefix and rest on its own.
void TestFileStates::sharedRestsDoNotShow()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    const std::pair<MSync::Utf8Text, MSync::Utf8Text> made =
        MSync::Utf8Text::sharingRest(first, second);
    const std::pair<MSync::Utf8Text, MSync::Utf8Text> apart{first, second};
    QCOMPARE(made.first.toString(), first);
    QCOMPARE(made.second.toString(), second);
    QCOMPARE(made.first.utf8(), first.toUtf8());
    QCOMPARE(made.second.utf8(), second.toUtf8());
    QVERIFY(made.first == apart.first && apart.first == made.first);
    QVERIFY(made.second == apart.second && apart.second == made.second);
    QCOMPARE(made.first == made.second, first == second);
    QCOMPARE(made.second == apart.first, first == second);
    QCOMPARE(made.first != apart.second, first != second);
    for (const uint seed : {0u, 1u, 0x9e3779b9u}) {
        QCOMPARE(qHash(made.first, seed), qHash(apart.first, seed));
        QCOMPARE(qHash(made.second, seed), qHash(apart.second, seed));
    }
    // A copy of the second, outliving the first, is still the second.
    MSync::Utf8Text copy;
    {
        const std::pair<MSync::Utf8Text, MSync::Utf8Text> again =
            MSync::Utf8Text::sharingRest(first, second);
        copy = again.second;
    }
    QCOMPARE(copy.toString(), second);
    QVERIFY(copy == apart.second);
    const MSync::LocalStateSet held{LocalFileState(1, 2, made.second)};
    QVERIFY(held.contains(LocalFileState(1, 2, second)));
    QCOMPARE(held.contains(LocalFileState(1, 2, first)), first == second);
}

// A text's copies share its bytes: each copy, moved or assigned one stays
// the text when the others are gone, on whichever thread they go, and a
// text moved from is empty and takes a new value.
void TestFileStates::copiesOutliveTheirOrigin()
{
    QFETCH(QString, text);
    MSync::Utf8Text::sharePrefix(QStringLiteral("/s/"));
    auto origin = std::make_unique<MSync::Utf8Text>(text);
    MSync::Utf8Text copied(*origin);
    MSync::Utf8Text assigned;
    assigned = *origin;
    assigned = *&assigned;
    MSync::Utf8Text source(*origin);
    MSync::Utf8Text moved(std::move(source));
    QVERIFY(source.isEmpty());
    MSync::Utf8Text moveAssigned(QStringLiteral("/s/another"));
    moveAssigned = std::move(moved);
    QVERIFY(moved.isEmpty());
    moved = copied;
    // Copies made and dropped on other threads while this one reads.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([held = copied] {
            for (int i = 0; i < 1000; ++i) {
                MSync::Utf8Text again(held);
                MSync::Utf8Text other;
                other = again;
            }
        });
    }
    origin.reset();
    for (const MSync::Utf8Text *each : {&copied, &assigned, &moved, &moveAssigned}) {
        QCOMPARE(each->toString(), text);
        QCOMPARE(each->isEmpty(), text.isEmpty());
        QVERIFY(*each == MSync::Utf8Text(text));
        QCOMPARE(qHash(*each, 7u), qHash(MSync::Utf8Text(text), 7u));
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(copied.toString(), text);
}

QTEST_GUILESS_MAIN(TestFileStates)
#include "tst_filestates.moc"
