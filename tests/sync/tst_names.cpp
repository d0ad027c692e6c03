// Names that are ordinary on Linux sync between two copies of the program
// on one test service (SyncPair): names in either Unicode form, names
// Windows reserves or cannot end with, a pair of names the service takes for
// one (letter case, Unicode form), a case-only rename, names that are not
// valid UTF-8, and a folder holding decomposed names moved out of the sync
// folder, a decomposed folder deleted while the program was not running that
// another copy wrote into, and a deleted name written again in another
// letter case.
// Every name a client can hold reaches the other client and the service;
// nothing is overwritten; a name that cannot sync is reported once.

#include "support/syncpair.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

constexpr int kWaitMs = 120000;

const QString kE = QString::fromUtf8("\xc3\xa9");            // é, composed
const QString kEDecomposed = QString::fromUtf8("e\xcc\x81"); // e and a combining acute

// What the engine logs when its database refuses a row: a pair of names the
// service takes for one must never come to that.
const char *const kDatabaseErrors[] = {"UNIQUE constraint failed",
                                       "Unable to insert file for upload",
                                       "Invalid file in completed upload"};

// The log lines of the reports of the two names that are not UTF-8.
const QByteArray kNotUtf8First = "bad\\xff.txt: The name is not valid UTF-8";
const QByteArray kNotUtf8Second = "bad\\xfe.txt: The name is not valid UTF-8";



QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Writes bytes to a path given as the name's own bytes (not every name is text).
bool writeRaw(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && ok;
}

QString nfc(const QByteArray &name)
{
    return QString::fromUtf8(name).normalized(QString::NormalizationForm_C);
}

// The value of the snapshot's entry whose name is the same text in form C
// as name; "missing" when none is.
QByteArray composedEntry(const SyncPair::Snapshot &tree, const QByteArray &name)
{
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (nfc(it.key()) == nfc(name))
            return it.value();
    }
    return QByteArrayLiteral("missing");
}

QString describe(const SyncPair::Snapshot &tree)
{
    QStringList lines;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        lines << QString::fromUtf8(it.key().toPercentEncoding("/ .")) + QLatin1Char('=')
                     + QString::fromLatin1(it.value().left(8));
    return lines.join(QLatin1String(", "));
}

} // namespace

class TestNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void ordinaryNames_data();
    void ordinaryNames();
    void namesTakenForOne_data();
    void namesTakenForOne();
    void caseOnlyRename();
    void pairRenamedApart_data();
    void pairRenamedApart();
    void deletedNameWrittenAgain_data();
    void deletedNameWrittenAgain();
    void namesNotUtf8();
    void decomposedFolderMovedOut();
    void decomposedFolderDeletedWhileAway();

private:
    QByteArray local(int index, const QByteArray &relative) const
    {
        return QFile::encodeName(m_folders[index]) + '/' + relative;
    }
    bool start(int index);
    // Waits until the condition holds; on a timeout prints the trees and
    // the end of both logs.
    bool waitFor(const std::function<bool()> &condition);
    // Prints the trees and the end of both logs.
    void printState();
    int reports(int index, const QByteArray &text) const
    {
        return m_pair->home(index).log().count(text);
    }
    int databaseErrors(int index) const
    {
        int count = 0;
        for (const char *error : kDatabaseErrors)
            count += reports(index, error);
        return count;
    }
    // The entries of a tree whose name is the same text as name in form C
    // and without letter case, as the service compares names.
    static int heldAsOne(const SyncPair::Snapshot &tree, const QByteArray &name)
    {
        int count = 0;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            count += nfc(it.key()).toCaseFolded() == nfc(name).toCaseFolded() ? 1 : 0;
        return count;
    }

    std::unique_ptr<SyncPair> m_pair;
    QString m_folders[2];
    QString m_remote;
};

void TestNames::initTestCase()
{
    m_pair = std::make_unique<SyncPair>();
    QVERIFY(m_pair->start());
    QString why;
    QVERIFY2(m_pair->setUpClients(&why), qPrintable(why));
    for (int i = 0; i < 2; ++i)
        m_folders[i] = m_pair->folder(i);
    m_remote = m_pair->remoteRoot();
    QVERIFY(start(0));
    QVERIFY(start(1));
}

void TestNames::cleanupTestCase()
{
    m_pair.reset();
}

bool TestNames::start(int index)
{
    return m_pair->startSync(index, kWaitMs);
}

bool TestNames::waitFor(const std::function<bool()> &condition)
{
    if (QTest::qWaitFor(condition, kWaitMs))
        return true;
    printState();
    return false;
}

void TestNames::printState()
{
    std::fprintf(stderr,
                 "copy 0: %s\ncopy 1: %s\nservice: %s\n",
                 qPrintable(describe(SyncPair::localSnapshot(m_folders[0]))),
                 qPrintable(describe(SyncPair::localSnapshot(m_folders[1]))),
                 qPrintable(describe(m_pair->remoteSnapshot(m_remote))));
    for (int i = 0; i < 2; ++i)
        std::fprintf(stderr,
                     "the end of the log of copy %d:\n%s\n",
                     i,
                     m_pair->home(i).log().right(12000).constData());
}

// maker: 0 or 1 a copy of the program, 2 a third device (the service's tree).
void TestNames::ordinaryNames_data()
{
    QTest::addColumn<int>("maker");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("folder");

    const QByteArray composed = QStringLiteral("caf%1").arg(kE).toUtf8();
    const QByteArray decomposed = QStringLiteral("caf%1").arg(kEDecomposed).toUtf8();
    QTest::newRow("composed file, first copy") << 0 << composed + "-0.txt" << false;
    QTest::newRow("decomposed file, first copy") << 0 << decomposed + "-d0.txt" << false;
    QTest::newRow("decomposed file, second copy") << 1 << decomposed + "-d1.txt" << false;
    QTest::newRow("decomposed folder, second copy") << 1 << decomposed + "-dir1" << true;
    QTest::newRow("composed folder, first copy") << 0 << composed + "-dir0" << true;
    QTest::newRow("composed file, third device") << 2 << composed + "-2.txt" << false;
    QTest::newRow("decomposed file, third device") << 2 << decomposed + "-d2.txt" << false;
    QTest::newRow("con") << 0 << QByteArray("con") << false;
    QTest::newRow("aux.txt") << 1 << QByteArray("aux.txt") << false;
    QTest::newRow("name.") << 0 << QByteArray("name.") << false;
    QTest::newRow("name ") << 1 << QByteArray("name ") << false;
    QTest::newRow("folder ending in a blank") << 0 << QByteArray("folder ") << true;
    QTest::newRow("a colon") << 1 << QByteArray("a:b.txt") << false;
}

// The name reaches both copies and the service, the maker keeps its own
// spelling, and no copy holds the name twice (in its other form).
void TestNames::ordinaryNames()
{
    QFETCH(int, maker);
    QFETCH(QByteArray, name);
    QFETCH(bool, folder);

    const QByteArray bytes = "content of " + name;
    const QByteArray file = folder ? name + "/inside.txt" : name;
    if (maker == 2) {
        const QString path = m_remote + QLatin1Char('/') + QString::fromUtf8(file);
        QVERIFY(m_pair->service().tree().storeContent(path,
                                                      bytes,
                                                      QDateTime::currentSecsSinceEpoch(),
                                                      {ProgramTest::setupEmail(), "Laptop"}));
    } else {
        if (folder)
            QVERIFY(::mkdir(local(maker, name).constData(), 0700) == 0);
        QVERIFY(writeRaw(local(maker, file), bytes));
    }
    const auto holds = [&](const SyncPair::Snapshot &tree) {
        int same = 0;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (nfc(it.key()) == nfc(file))
                ++same;
        }
        return same == 1 && composedEntry(tree, file) == md5(bytes);
    };
    QVERIFY(waitFor([&] {
        return holds(SyncPair::localSnapshot(m_folders[0]))
               && holds(SyncPair::localSnapshot(m_folders[1]))
               && holds(m_pair->remoteSnapshot(m_remote));
    }));
    if (maker != 2) {
        // The user's own spelling stays on disk.
        QCOMPARE(SyncPair::localSnapshot(m_folders[maker]).value(file), md5(bytes));
    }
    for (int i = 0; i < 2; ++i)
        QCOMPARE(reports(i, "Not synchronised"), 0);
}

// Two names the service takes for one, made on the first copy: both stay
// there with their bytes, the service and the second copy hold the first of
// them only, and the second is reported once a run, the database never
// refusing a row of them, also at the next start. The first is the one
// whose bytes sort first, which holds the item when both come at once.
void TestNames::namesTakenForOne_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("letter case") << QByteArray("Case.txt") << QByteArray("case.txt")
                                 << QByteArray("after-pair");
    QTest::newRow("Unicode form") << QStringLiteral("twin-caf%1.txt").arg(kEDecomposed).toUtf8()
                                  << QStringLiteral("twin-caf%1.txt").arg(kE).toUtf8()
                                  << QByteArray("after-form-pair");
}

void TestNames::namesTakenForOne()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QByteArray, after);

    const QByteArray secondReport = second + ": Kept on this computer only";
    const int errorsBefore = databaseErrors(0);
    QVERIFY(writeRaw(local(0, first), "first"));
    QVERIFY(writeRaw(local(0, second), "second"));
    QVERIFY(waitFor([&] {
        return composedEntry(m_pair->remoteSnapshot(m_remote), first) == md5("first")
               && composedEntry(SyncPair::localSnapshot(m_folders[1]), first) == md5("first")
               && reports(0, secondReport) == 1;
    }));
    // A file made after the pair reaches the second copy once whatever the
    // pair started (an upload of the second, the echo of the first) is over.
    QVERIFY(writeRaw(local(0, after + ".txt"), "after"));
    QVERIFY(waitFor([&] {
        return SyncPair::localSnapshot(m_folders[1]).value(after + ".txt") == md5("after");
    }));
    const auto check = [&] {
        const SyncPair::Snapshot own = SyncPair::localSnapshot(m_folders[0]);
        QCOMPARE(own.value(first), md5("first"));
        QCOMPARE(own.value(second), md5("second"));
        for (const SyncPair::Snapshot &tree :
             {m_pair->remoteSnapshot(m_remote), SyncPair::localSnapshot(m_folders[1])}) {
            QCOMPARE(heldAsOne(tree, first), 1);
            QCOMPARE(composedEntry(tree, first), md5("first"));
        }
        QCOMPARE(reports(0, first + ": Kept on this computer only"), 0);
        QCOMPARE(databaseErrors(0), errorsBefore);
    };
    check();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(reports(0, secondReport), 1);

    // The next start confirms the whole tree: the pair stays as it is.
    QVERIFY(m_pair->stopRun(0));
    QVERIFY(start(0));
    QVERIFY(writeRaw(local(0, after + "-restart.txt"), "after restart"));
    QVERIFY(waitFor([&] {
        return SyncPair::localSnapshot(m_folders[1]).value(after + "-restart.txt")
               == md5("after restart");
    }));
    check();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(reports(0, secondReport) <= 2);
}

// A rename that changes letter case only is a rename everywhere.
void TestNames::caseOnlyRename()
{
    QVERIFY(writeRaw(local(0, "Rename.txt"), "renamed"));
    QVERIFY(waitFor([&] {
        return SyncPair::localSnapshot(m_folders[1]).value("Rename.txt") == md5("renamed");
    }));
    QVERIFY(::rename(local(0, "Rename.txt").constData(), local(0, "rename.txt").constData()) == 0);
    QVERIFY(waitFor([&] {
        const SyncPair::Snapshot second = SyncPair::localSnapshot(m_folders[1]);
        const SyncPair::Snapshot remote = m_pair->remoteSnapshot(m_remote);
        return second.value("rename.txt") == md5("renamed") && !second.contains("Rename.txt")
               && remote.value("rename.txt") == md5("renamed") && !remote.contains("Rename.txt");
    }));
    QCOMPARE(SyncPair::localSnapshot(m_folders[0]).value("rename.txt"), md5("renamed"));
}

// The user does what the report asks: renames one of a pair the service
// takes for one. Both then sync while the program runs, whichever was
// renamed: the one kept here is uploaded under its new name, and once the
// one the service holds is renamed, the other is free and uploaded too.
void TestNames::pairRenamedApart_data()
{
    QTest::addColumn<QByteArray>("held");  // the name the service holds
    QTest::addColumn<QByteArray>("kept");  // the twin kept on this computer only
    QTest::addColumn<QByteArray>("moved"); // which of them the user renames

    const QByteArray composed = QStringLiteral("apart-caf%1.txt").arg(kE).toUtf8();
    const QByteArray decomposed = QStringLiteral("apart-caf%1.txt").arg(kEDecomposed).toUtf8();
    QTest::newRow("the kept one renamed, letter case")
        << QByteArray("Apart-a.txt") << QByteArray("apart-a.txt") << QByteArray("apart-a.txt");
    QTest::newRow("the held one renamed, letter case")
        << QByteArray("Apart-b.txt") << QByteArray("apart-b.txt") << QByteArray("Apart-b.txt");
    QTest::newRow("the held one renamed, Unicode form") << decomposed << composed << decomposed;
}

void TestNames::pairRenamedApart()
{
    QFETCH(QByteArray, held);
    QFETCH(QByteArray, kept);
    QFETCH(QByteArray, moved);

    QVERIFY(writeRaw(local(0, held), "held"));
    QVERIFY(writeRaw(local(0, kept), "kept"));
    QVERIFY(waitFor([&] {
        return composedEntry(m_pair->remoteSnapshot(m_remote), held) == md5("held")
               && reports(0, kept + ": Kept on this computer only") >= 1;
    }));
    const QByteArray renamed = "renamed-" + moved;
    QVERIFY(::rename(local(0, moved).constData(), local(0, renamed).constData()) == 0);
    const QByteArray stays = moved == held ? kept : held;
    const QByteArray movedBytes = moved == held ? "held" : "kept";
    const QByteArray staysBytes = moved == held ? "kept" : "held";
    const auto holdsBoth = [&](const SyncPair::Snapshot &tree) {
        return composedEntry(tree, renamed) == md5(movedBytes)
               && composedEntry(tree, stays) == md5(staysBytes) && heldAsOne(tree, stays) == 1;
    };
    QVERIFY(waitFor([&] {
        return holdsBoth(m_pair->remoteSnapshot(m_remote))
               && holdsBoth(SyncPair::localSnapshot(m_folders[1]));
    }));
    QVERIFY(holdsBoth(SyncPair::localSnapshot(m_folders[0])));
}

// A file deleted, and a while later its name made again in another letter
// case. The service revives the deleted entry under its first spelling: the
// upload of "report.txt" lands as "Report.txt" and its notification names
// that. The user's spelling still ends everywhere, as one file with the new
// bytes: no second file beside it on the copy that made it, no conflict copy.
void TestNames::deletedNameWrittenAgain_data()
{
    QTest::addColumn<QByteArray>("folder"); // each row's own, below the sync folder
    QTest::addColumn<int>("maker");         // the copy that makes the new name
    QTest::addColumn<bool>("restart");      // the maker started again before it

    QTest::newRow("made moments later") << QByteArray("revived-0") << 0 << false;
    QTest::newRow("made on the other copy") << QByteArray("revived-1") << 1 << false;
    QTest::newRow("made after a restart") << QByteArray("revived-2") << 0 << true;
}

void TestNames::deletedNameWrittenAgain()
{
    QFETCH(QByteArray, folder);
    QFETCH(int, maker);
    QFETCH(bool, restart);

    const QByteArray deleted = folder + "/Report.txt";
    const QByteArray made = folder + "/report.txt";
    QVERIFY(::mkdir(local(0, folder).constData(), 0700) == 0);
    QVERIFY(writeRaw(local(0, deleted), "old bytes"));
    QVERIFY(waitFor([&] {
        return SyncPair::localSnapshot(m_folders[1]).value(deleted) == md5("old bytes")
               && m_pair->remoteSnapshot(m_remote).value(deleted) == md5("old bytes");
    }));
    QVERIFY(::unlink(local(0, deleted).constData()) == 0);
    QVERIFY(waitFor([&] {
        return heldAsOne(SyncPair::localSnapshot(m_folders[1]), deleted) == 0
               && heldAsOne(m_pair->remoteSnapshot(m_remote), deleted) == 0;
    }));
    if (restart) {
        QVERIFY(m_pair->stopRun(maker));
        QVERIFY(start(maker));
    }
    QVERIFY(writeRaw(local(maker, made), "new bytes"));

    const QString subtree = QLatin1Char('/') + QString::fromUtf8(folder);
    QString why;
    const bool settled = m_pair->waitUntilSettled(m_folders[0] + subtree,
                                                  m_folders[1] + subtree,
                                                  m_remote + subtree,
                                                  kWaitMs,
                                                  3000,
                                                  &why);
    const SyncPair::Snapshot expected{{"report.txt", md5("new bytes")}};
    const SyncPair::Snapshot trees[] = {SyncPair::localSnapshot(m_folders[0] + subtree),
                                        SyncPair::localSnapshot(m_folders[1] + subtree),
                                        m_pair->remoteSnapshot(m_remote + subtree)};
    const QString held = QStringLiteral("copy 0: %1; copy 1: %2; service: %3")
                             .arg(describe(trees[0]), describe(trees[1]), describe(trees[2]));
    if (!settled || trees[0] != expected || trees[1] != expected || trees[2] != expected)
        printState();
    QVERIFY2(settled, qPrintable(why + QLatin1String(" (") + held + QLatin1Char(')')));
    for (const SyncPair::Snapshot &tree : trees)
        QVERIFY2(tree == expected, qPrintable(held));

    // The other copy deletes the file at once: the upload that revived the
    // entry waits for no echo under the user's spelling, so the delete is
    // carried out on the copy that made it, not taken for older than its upload.
    QVERIFY(::unlink(local(1 - maker, made).constData()) == 0);
    const bool gone = m_pair->waitUntilSettled(m_folders[0] + subtree,
                                               m_folders[1] + subtree,
                                               m_remote + subtree,
                                               kWaitMs,
                                               3000,
                                               &why);
    const SyncPair::Snapshot after[] = {SyncPair::localSnapshot(m_folders[0] + subtree),
                                        SyncPair::localSnapshot(m_folders[1] + subtree),
                                        m_pair->remoteSnapshot(m_remote + subtree)};
    const QString left = QStringLiteral("copy 0: %1; copy 1: %2; service: %3")
                             .arg(describe(after[0]), describe(after[1]), describe(after[2]));
    if (!gone || !after[0].isEmpty() || !after[1].isEmpty() || !after[2].isEmpty())
        printState();
    QVERIFY2(gone, qPrintable(why + QLatin1String(" (") + left + QLatin1Char(')')));
    for (const SyncPair::Snapshot &tree : after)
        QVERIFY2(tree.isEmpty(), qPrintable(left));
}

// Two names that differ in a byte that is not UTF-8: both stay on the copy
// that has them, as they are; neither reaches the service or the other
// copy; each is reported once.
void TestNames::namesNotUtf8()
{
    QVERIFY(writeRaw(local(0, "bad\xff.txt"), "first bad"));
    QVERIFY(writeRaw(local(0, "bad\xfe.txt"), "second bad"));
    QVERIFY(writeRaw(local(0, "after-bad.txt"), "after"));
    QVERIFY(waitFor([&] {
        return SyncPair::localSnapshot(m_folders[1]).value("after-bad.txt") == md5("after")
               && reports(0, kNotUtf8First) == 1 && reports(0, kNotUtf8Second) == 1;
    }));
    const SyncPair::Snapshot first = SyncPair::localSnapshot(m_folders[0]);
    QCOMPARE(first.value("bad\xff.txt"), md5("first bad"));
    QCOMPARE(first.value("bad\xfe.txt"), md5("second bad"));
    for (const SyncPair::Snapshot &tree :
         {SyncPair::localSnapshot(m_folders[1]), m_pair->remoteSnapshot(m_remote)}) {
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            QVERIFY2(!it.key().startsWith("bad"), qPrintable(describe(tree)));
    }
    QCOMPARE(reports(0, kNotUtf8First), 1);
    QCOMPARE(reports(0, kNotUtf8Second), 1);
}

// A folder holding a decomposed file and a decomposed sub-folder, moved out
// of the sync folder as a file manager's trash does: the folder goes at the
// service and from the second copy, and never comes back to the first.
void TestNames::decomposedFolderMovedOut()
{
    const QByteArray folder = "moved-out";
    const QByteArray file = folder + '/' + QStringLiteral("caf%1.txt").arg(kEDecomposed).toUtf8();
    const QByteArray sub = folder + '/' + QStringLiteral("sub-caf%1").arg(kEDecomposed).toUtf8();
    QVERIFY(::mkdir(local(0, folder).constData(), 0700) == 0);
    QVERIFY(::mkdir(local(0, sub).constData(), 0700) == 0);
    QVERIFY(writeRaw(local(0, file), "decomposed file"));
    QVERIFY(writeRaw(local(0, sub + "/inside.txt"), "inside"));
    QVERIFY(waitFor([&] {
        return composedEntry(SyncPair::localSnapshot(m_folders[1]), file) == md5("decomposed file")
               && composedEntry(SyncPair::localSnapshot(m_folders[1]), sub + "/inside.txt")
                      == md5("inside");
    }));

    const QString trash = m_pair->home(0).path() + QStringLiteral("/.local/share/Trash/files");
    QVERIFY(QDir().mkpath(trash));
    QVERIFY(::rename(local(0, folder).constData(), QFile::encodeName(trash + "/moved-out").constData())
            == 0);
    const auto gone = [&](const SyncPair::Snapshot &tree) {
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (it.key() == folder || it.key().startsWith(folder + '/'))
                return false;
        }
        return true;
    };
    QVERIFY(waitFor([&] {
        return gone(m_pair->remoteSnapshot(m_remote)) && gone(SyncPair::localSnapshot(m_folders[1]));
    }));
    // A file written after the move reaches the second copy once what the
    // move started is over: by then nothing came back.
    QVERIFY(writeRaw(local(0, "after-moved-out.txt"), "after"));
    QVERIFY(waitFor([&] {
        return SyncPair::localSnapshot(m_folders[1]).value("after-moved-out.txt") == md5("after");
    }));
    QVERIFY(gone(SyncPair::localSnapshot(m_folders[0])));
    QVERIFY(gone(m_pair->remoteSnapshot(m_remote)));
    QVERIFY(gone(SyncPair::localSnapshot(m_folders[1])));
}

// A folder whose name is decomposed on one copy, deleted there while that
// copy's program was not running, while the other copy put a new file in
// it: the new file comes down and the folder stays, everywhere; only the
// file the first copy had is deleted. Twice started again, nothing changes.
void TestNames::decomposedFolderDeletedWhileAway()
{
    const QByteArray folder = QStringLiteral("away-caf%1").arg(kEDecomposed).toUtf8();
    QVERIFY(::mkdir(local(0, folder).constData(), 0700) == 0);
    QVERIFY(writeRaw(local(0, folder + "/had.txt"), "had"));
    QVERIFY(waitFor([&] {
        return composedEntry(SyncPair::localSnapshot(m_folders[1]), folder + "/had.txt")
                   == md5("had")
               && composedEntry(m_pair->remoteSnapshot(m_remote), folder + "/had.txt")
                      == md5("had");
    }));
    QVERIFY(m_pair->stopRun(0));
    QVERIFY(QDir(QFile::decodeName(local(0, folder))).removeRecursively());
    // The second copy writes into the folder as it spells it.
    QByteArray there;
    for (const QByteArray &name : SyncPair::localSnapshot(m_folders[1]).keys()) {
        if (!name.contains('/') && nfc(name) == nfc(folder))
            there = name;
    }
    QVERIFY(!there.isEmpty());
    QVERIFY(writeRaw(local(1, there + "/new.txt"), "new"));
    // And a folder new to the service in it.
    QVERIFY(::mkdir(local(1, there + "/sub").constData(), 0700) == 0);
    QVERIFY(writeRaw(local(1, there + "/sub/deep.txt"), "deep"));
    QVERIFY(waitFor([&] {
        const SyncPair::Snapshot remote = m_pair->remoteSnapshot(m_remote);
        return composedEntry(remote, folder + "/new.txt") == md5("new")
               && composedEntry(remote, folder + "/sub/deep.txt") == md5("deep");
    }));
    const auto settled = [&] {
        const SyncPair::Snapshot first = SyncPair::localSnapshot(m_folders[0]);
        for (const SyncPair::Snapshot &tree :
             {first, SyncPair::localSnapshot(m_folders[1]), m_pair->remoteSnapshot(m_remote)}) {
            if (composedEntry(tree, folder + "/new.txt") != md5("new")
                || composedEntry(tree, folder + "/sub/deep.txt") != md5("deep")
                || composedEntry(tree, folder + "/had.txt") != "missing")
                return false;
        }
        // One spelling of each folder here, not a second one beside.
        return heldAsOne(first, folder) == 1 && heldAsOne(first, folder + "/sub") == 1;
    };
    // Each start's full confirmation has run to its end (with work to do or
    // without) before the trees are looked at.
    const auto confirmations = [&] {
        return reports(0, "MCONF - Completed confirm event") + reports(0, "MCONF - UP TO DATE");
    };
    for (int restart = 0; restart < 2; ++restart) {
        if (restart > 0)
            QVERIFY(m_pair->stopRun(0));
        const int confirmed = confirmations();
        QVERIFY(start(0));
        QVERIFY(waitFor([&] { return confirmations() > confirmed && settled(); }));
    }
}

QTEST_GUILESS_MAIN(TestNames)
#include "tst_names.moc"
