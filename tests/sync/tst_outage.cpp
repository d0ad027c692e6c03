// Two copies of the program syncing one account on the standalone test
// service (SyncPair with a service of its own process), through the
// service's outages: paused with SIGSTOP while both sides change files,
// killed and started again on its folder, and answering an empty sync area
// or sync folder after a restart of one copy. Both copies reconnect without
// a restart and converge; a file changed on one side only gets no conflict
// copy; a folder renamed while the service is away arrives as a move; a
// sync area emptied at the service removes nothing from a sync folder, and
// a sync folder emptied on disk deletes nothing at the service, before the
// user's word.

#include "support/syncpair.h"
#include "support/testpaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>

#include <csignal>
#include <cstdio>

#include <sys/stat.h>

using namespace TestSupport;

namespace {

constexpr int kWaitMs = 120000;
// How long the service stays paused or dead.
constexpr int kPauseMs = 30000;
constexpr int kDeadMs = 10000;
// How long converged trees must stay as they are.
constexpr int kSettleMs = 5000;

// The question the engine logs when the service no longer lists the
// synchronised files, and its log of each answer.
const QByteArray kAsked = "nothing is removed before the user's word";
const QByteArray kKept = "The user keeps the files the service no longer lists";
const QByteArray kRemoved = "The user removes the files the service no longer lists";
const QByteArray kAskedHere = "nothing is deleted at the service before the user's word";
const QByteArray kDownloaded = "The user downloads again the files missing on this computer";
const QByteArray kDeleted = "The user deletes at the service the files missing on this computer";

bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

ino_t inode(const QString &path)
{
    struct stat info
    {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// The entries of a home's desktop trash.
int trashed(const ProgramTest::Home &home)
{
    return QDir(home.path() + QStringLiteral("/.local/share/Trash/files"))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
        .size();
}

// Where the entries of a home's desktop trash came from, by the name of
// their record, for those that are no longer there: a download keeps the
// version it replaces in the trash, but nothing else of a sync folder goes
// there.
QMap<QString, QString> trashedAndGone(const ProgramTest::Home &home)
{
    QMap<QString, QString> gone;
    const QDir info(home.path() + QStringLiteral("/.local/share/Trash/info"));
    for (const QString &name : info.entryList({QStringLiteral("*.trashinfo")}, QDir::Files)) {
        QFile file(info.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.startsWith("Path="))
                continue;
            const QString path = QFile::decodeName(QByteArray::fromPercentEncoding(line.mid(5)));
            if (!QFileInfo::exists(path))
                gone.insert(name, path);
        }
    }
    return gone;
}

QString describe(const SyncPair::Snapshot &tree)
{
    QStringList lines;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        lines << QString::fromUtf8(it.key()) + QLatin1Char('=')
                     + QString::fromLatin1(it.value().left(8));
    return lines.join(QLatin1String(", "));
}

} // namespace

class TestOutage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void pausedService();
    void killedService();
    void emptiedOneSide_data();
    void emptiedOneSide();

private:
    QString local(int index, const QString &relative) const
    {
        return m_pair->local(index, relative);
    }
    QString remote(const QString &relative) const
    {
        return m_pair->remoteRoot() + QLatin1Char('/') + relative;
    }
    // Starts copy index and waits for its engine's start.
    bool start(int index);
    // Stops copy index with SIGTERM and waits for its end.
    bool stop(int index);
    // Both copies still run the process started last.
    bool bothRunning()
    {
        for (int i = 0; i < 2; ++i) {
            ProgramTest::Run *run = m_pair->currentRun(i);
            if (!run || run->process().state() != QProcess::Running)
                return false;
        }
        return true;
    }
    // Both copies and the service hold the same tree, and still do a moment
    // later; on a time-out prints the trees and the end of both logs.
    bool converged(QString *why);
    // The trees and the end of both logs, on the standard error stream.
    void printState();

    std::unique_ptr<SyncPair> m_pair;
};

void TestOutage::initTestCase()
{
    m_pair = std::make_unique<SyncPair>();
    QVERIFY(m_pair->startStandalone(TestPaths::fromEnvironment("TEST_SERVICE_PROGRAM")));
    QString why;
    QVERIFY2(m_pair->setUpClients(&why), qPrintable(why));
    QVERIFY(start(0));
    QVERIFY(start(1));
}

void TestOutage::cleanupTestCase()
{
    m_pair.reset();
}

bool TestOutage::start(int index)
{
    return m_pair->startSync(index, kWaitMs);
}

bool TestOutage::stop(int index)
{
    return m_pair->stopRun(index);
}

bool TestOutage::converged(QString *why)
{
    // Settled: after an outage the trees can agree for a moment while a
    // copy still holds a conflict it met late.
    const bool equal = m_pair->waitUntilSettled(m_pair->folder(0),
                                                m_pair->folder(1),
                                                m_pair->remoteRoot(),
                                                kWaitMs,
                                                kSettleMs,
                                                why);
    if (!equal)
        printState();
    return equal;
}

void TestOutage::printState()
{
    // Not through QTest, which cuts a message at a thousand characters.
    for (int i = 0; i < 2; ++i)
        std::fprintf(stderr,
                     "copy %d holds %s\nthe end of its log:\n%s\n",
                     i,
                     qPrintable(describe(SyncPair::localSnapshot(m_pair->folder(i)))),
                     m_pair->home(i).log().right(12000).constData());
    std::fprintf(stderr,
                 "the service holds %s\n",
                 qPrintable(describe(m_pair->remoteSnapshot(m_pair->remoteRoot()))));
}

// The service paused for half a minute while the first copy edits a file
// and renames a folder and both edit another file: once it answers again,
// both copies converge without a restart. The file edited on one side gets
// no conflict copy, the one edited on both gets exactly one, and the renamed
// folder arrives at the second copy as a move: its files keep their inodes.
void TestOutage::pausedService()
{
    QString why;
    QVERIFY(write(local(0, "onlyA.txt"), "only A, before"));
    QVERIFY(write(local(0, "both.txt"), "both, before"));
    for (int i = 0; i < 5; ++i)
        QVERIFY(write(local(0, QStringLiteral("dir/f%1.txt").arg(i)),
                      "in the folder " + QByteArray::number(i)));
    QVERIFY2(converged(&why), qPrintable(why));
    // What the renamed folder's files are at the second copy and at the
    // service before: a move keeps both.
    QMap<QString, ino_t> inodes;
    QMap<QString, QString> stored;
    RemoteTree tree;
    QVERIFY(m_pair->standalone()->readTree(&tree));
    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i);
        inodes.insert(name, inode(local(1, QStringLiteral("dir/") + name)));
        QVERIFY(inodes.value(name) != 0);
        stored.insert(name, tree.contentFile(remote(QStringLiteral("dir/") + name)));
        QVERIFY(!stored.value(name).isEmpty());
    }

    m_pair->standalone()->pause();
    const QByteArray onlyA = "only A, edited while the service is away";
    const QByteArray bothA = "both, the first copy's edit";
    const QByteArray bothB = "both, the second copy's edit, longer";
    QVERIFY(write(local(0, "onlyA.txt"), onlyA));
    QVERIFY(write(local(0, "both.txt"), bothA));
    QVERIFY(write(local(1, "both.txt"), bothB));
    QVERIFY(QDir().rename(local(0, "dir"), local(0, "moved")));
    // The outage: both copies try to reach the service meanwhile.
    QTest::qWait(kPauseMs);
    m_pair->standalone()->resume();

    QVERIFY2(converged(&why), qPrintable(why));
    QVERIFY(bothRunning());
    const SyncPair::Snapshot after = SyncPair::localSnapshot(m_pair->folder(1));
    QStringList conflicts;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it.key().contains("(Conflicted"))
            conflicts << QString::fromUtf8(it.key());
    }
    // The file edited on both sides may take a conflict copy (when one
    // side heard of the other's version before its own upload), or the
    // service keeps the first upload as an earlier revision: either way
    // both versions are kept, and no other file gets a conflict copy.
    const bool oneConflict =
        conflicts.isEmpty() || conflicts == QStringList{QStringLiteral("both(Conflicted).txt")};
    if (!oneConflict)
        printState();
    QVERIFY2(oneConflict, qPrintable(describe(after)));
    QCOMPARE(after.value("onlyA.txt"), md5(onlyA));
    RemoteTree::File both;
    RemoteTree now;
    QVERIFY(m_pair->standalone()->readTree(&now));
    QVERIFY(now.hasFile(remote(QStringLiteral("both.txt")), &both));
    QSet<QByteArray> held{after.value("both.txt"), after.value("both(Conflicted).txt")};
    for (const RemoteTree::Revision &earlier : qAsConst(both.earlier))
        held.insert(earlier.md5);
    QVERIFY2(held.contains(md5(bothA)) && held.contains(md5(bothB)), qPrintable(describe(after)));
    // The rename arrived as a move: at the service the files keep their
    // stored bytes (no upload again), at the second copy their inodes (no
    // download again).
    QVERIFY2(!after.contains("dir"), qPrintable(describe(after)));
    for (auto it = inodes.cbegin(); it != inodes.cend(); ++it) {
        QCOMPARE(now.contentFile(remote(QStringLiteral("moved/") + it.key())),
                 stored.value(it.key()));
        QVERIFY2(inode(local(1, QStringLiteral("moved/") + it.key())) == it.value(),
                 qPrintable(QStringLiteral("moved/%1 was downloaded again").arg(it.key())));
    }
}

// The service killed and started again on its folder and ports while both
// copies change files: both reconnect without a restart and converge, and
// nothing goes to either trash but the versions downloads replaced.
void TestOutage::killedService()
{
    QString why;
    const QMap<QString, QString> gone[2] = {trashedAndGone(m_pair->home(0)),
                                            trashedAndGone(m_pair->home(1))};
    const SyncPair::Snapshot before = SyncPair::localSnapshot(m_pair->folder(0));
    QVERIFY(m_pair->standalone()->kill());
    const QByteArray first = "made by the first copy while the service is down";
    const QByteArray second = "made by the second copy while the service is down";
    const QByteArray edit = "only A, edited while the service is down";
    QVERIFY(write(local(0, "downA.txt"), first));
    QVERIFY(write(local(1, "downB.txt"), second));
    QVERIFY(write(local(0, "onlyA.txt"), edit));
    // The outage: both copies find the service gone meanwhile.
    QTest::qWait(kDeadMs);
    QVERIFY(m_pair->standalone()->start());

    QVERIFY2(converged(&why), qPrintable(why));
    QVERIFY(bothRunning());
    SyncPair::Snapshot expected = before;
    expected.insert("downA.txt", md5(first));
    expected.insert("downB.txt", md5(second));
    expected.insert("onlyA.txt", md5(edit));
    const QString held = describe(SyncPair::localSnapshot(m_pair->folder(1)));
    if (held != describe(expected))
        printState();
    QCOMPARE(held, describe(expected));
    QCOMPARE(trashedAndGone(m_pair->home(0)), gone[0]);
    QCOMPARE(trashedAndGone(m_pair->home(1)), gone[1]);
}

void TestOutage::emptiedOneSide_data()
{
    QTest::addColumn<bool>("onDisk");
    QTest::addColumn<QString>("answer");
    QTest::newRow("sync area, keep") << false << QStringLiteral("keep");
    QTest::newRow("sync area, remove") << false << QStringLiteral("remove");
    QTest::newRow("sync folder, keep") << true << QStringLiteral("keep");
    QTest::newRow("sync folder, remove") << true << QStringLiteral("remove");
}

// Every synchronised file taken away on one side while the second copy is
// stopped: removed at the service as another device would remove them, or
// off the second copy's disk (its folder emptied, or another disk mounted
// in its place). At its start its engine asks, and removes or deletes
// nothing while the question waits. Asked again at the next start, "keep"
// brings the files back where they went (uploaded or downloaded again) and
// both copies end with them; "remove" takes them off the other side too.
void TestOutage::emptiedOneSide()
{
    QFETCH(bool, onDisk);
    QFETCH(QString, answer);
    QString why;
    // Ten files: the least number whose removal, every one of them, is asked.
    for (int i = 0; i < 10; ++i)
        QVERIFY(write(local(0, QStringLiteral("%1/e%2.txt").arg(answer).arg(i)),
                      answer.toUtf8() + " file " + QByteArray::number(i)));
    QVERIFY2(converged(&why), qPrintable(why));
    const SyncPair::Snapshot before = SyncPair::localSnapshot(m_pair->folder(1));
    const QString root = m_pair->remoteRoot();
    const SyncPair::Snapshot listed = m_pair->remoteSnapshot(root);
    QVERIFY(stop(1));

    if (onDisk) {
        // Every synchronised file off the disk, the ones of earlier rows too.
        QSet<QString> top;
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            top.insert(QString::fromUtf8(it.key()).section(QLatin1Char('/'), 0, 0));
        for (const QString &name : qAsConst(top)) {
            const QString path = local(1, name);
            QVERIFY(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path));
        }
    } else {
        // The whole sync area emptied as another device would empty it.
        for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
            if (it.key().contains('/'))
                continue;
            const ControlChannel::Answer removed = m_pair->standalone()->control(
                {QStringLiteral("rm"), root + QLatin1Char('/') + QString::fromUtf8(it.key())});
            QVERIFY2(removed.ok, qPrintable(removed.text));
        }
        // The running copy follows each remove it is told of.
        QTRY_VERIFY_WITH_TIMEOUT(m_pair->remoteSnapshot(root).isEmpty()
                                     && SyncPair::localSnapshot(m_pair->folder(0)).isEmpty(),
                                 kWaitMs);
    }

    // Unanswered: the engine asks and leaves every file where it is.
    ProgramTest::Home &home = m_pair->home(1);
    const int trash = trashed(home);
    const QByteArray question = onDisk ? kAskedHere : kAsked;
    home.setVariable(QStringLiteral("MIVRA_DEV_REMOVAL_ANSWER"), QString());
    const int asked = home.log().count(question);
    QVERIFY(start(1));
    QTRY_VERIFY_WITH_TIMEOUT(home.log().count(question) > asked, kWaitMs);
    if (onDisk) {
        QCOMPARE(describe(m_pair->remoteSnapshot(root)), describe(listed));
        QCOMPARE(describe(SyncPair::localSnapshot(m_pair->folder(0))), describe(before));
    } else {
        QCOMPARE(describe(SyncPair::localSnapshot(m_pair->folder(1))), describe(before));
        QCOMPARE(trashed(home), trash);
    }
    QVERIFY(stop(1));
    if (!onDisk)
        QCOMPARE(describe(SyncPair::localSnapshot(m_pair->folder(1))), describe(before));

    // Answered at the next start.
    home.setVariable(QStringLiteral("MIVRA_DEV_REMOVAL_ANSWER"), answer);
    const bool keep = answer == QLatin1String("keep");
    const QByteArray said = onDisk ? (keep ? kDownloaded : kDeleted) : (keep ? kKept : kRemoved);
    const int answered = home.log().count(said);
    QVERIFY(start(1));
    QTRY_VERIFY_WITH_TIMEOUT(home.log().count(said) > answered, kWaitMs);
    QVERIFY2(converged(&why), qPrintable(why));
    home.setVariable(QStringLiteral("MIVRA_DEV_REMOVAL_ANSWER"), QString());
    const SyncPair::Snapshot after = SyncPair::localSnapshot(m_pair->folder(1));
    if (keep) {
        QCOMPARE(describe(after), describe(before));
        QCOMPARE(describe(SyncPair::localSnapshot(m_pair->folder(0))), describe(before));
        QCOMPARE(trashed(home), trash);
    } else {
        QCOMPARE(describe(after), QString());
        QCOMPARE(describe(SyncPair::localSnapshot(m_pair->folder(0))), QString());
        if (!onDisk)
            QVERIFY(trashed(home) > trash);
    }
}

QTEST_GUILESS_MAIN(TestOutage)
#include "tst_outage.moc"
