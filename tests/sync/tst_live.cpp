// Two copies of the program syncing one account, end to end, on the
// two-instance harness (SyncPair): each with its own home and sync folder,
// one test service in the test's process. Changes on either side while both
// run reach the other and the service; conflicting edits keep both
// versions; server paths outside the sync area touch nothing outside the
// sync folders; a copy killed during the work and started again catches up
// without losing a version or leaving a half-written file. What is in the
// way of a folder the other copy made (a file of the user's, a folder
// replaced by a file of its name, a link) stays the user's. A folder moved
// into folders made for it, on a copy stopped or on the other one while this
// one was, reaches the other copy as a move. Everyday trouble as a user
// makes it: a letter-case rename on both copies, two names swapped, a delete
// on one copy of a file edited on the other, a folder renamed while a file
// in it is edited, a file written slowly, the same new name on both, empty
// and deep trees, odd names, a FIFO and a socket, a file the receiving copy
// cannot replace for a while, a file of two names (a hard link) edited
// through one, links out of the sync folder and in a loop, editors' saves
// through a temporary or backup name, a folder deleted while the other copy
// adds a file deep in it, a file replaced by a folder while the other edits
// it, and the sync folder itself renamed away while the copy runs.

#include "support/pushfeed.h"
#include "support/syncpair.h"
#include "sync/core/records/sharedfolder.h"
#include "synchomes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>
#include <QUrlQuery>

#include <csignal>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

constexpr int kWaitMs = 120000;

ino_t inodeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// The content written, noted by its MD5.
bool write(const QString &path, const QByteArray &bytes, QSet<QByteArray> *written = nullptr)
{
    if (written)
        written->insert(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Bytes of a size that a transfer takes a moment for, different per seed.
QByteArray content(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    char *out = bytes.data();
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return bytes;
}

// A push event of the tree's form, with a fresh uuid.
QString pushText(const QString &type, const QString &from, const QString &to = QString())
{
    RemoteTree::Change change;
    change.type = type;
    change.from = from;
    change.to = to;
    change.user = ProgramTest::setupEmail();
    change.actor = {ProgramTest::setupEmail(), QStringLiteral("Laptop")};
    change.hasRevision = true;
    change.revision.md5 = "0cc175b9c0f1b6a831c399e269772661";
    change.revision.size = 1;
    return PushFeed::eventText(change, PushFeed::timeUuid(), QDateTime::currentMSecsSinceEpoch());
}

} // namespace

class TestLive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void changesConverge();
    void conflictKeepsBothVersions();
    void pathsOutsideTheSyncArea();
    void killedAndRestarted();
    void folderReplacedByFile();
    void fileReplacedByFolder();
    void linkInTheWayOfAFolder();
    void newFileInTheWayOfAFolder();
    void newFolderInTheWayOfAFile();
    void longNameConflict();
    void folderMovedIntoNewFolderWhileStopped();
    void folderMovedHereIntoNewFolderWhileStopped();
    void caseRenameOnBoth();
    void namesSwapped();
    void deletedWhileEditedElsewhere();
    void folderMovedWhileFileEdited();
    void changeJustBeforeAMove();
    void fileWrittenSlowly();
    void sameNewFileOnBothWhileStopped();
    void emptyAndDeep();
    void oddNames();
    void specialFiles();
    void unwritableReceiver();
    void hardLinkEdited();
    void linksOutsideAndLoop();
    void editorSaves();
    void folderDeletedWhileFileAddedDeep();
    void fileReplacedByFolderWhileEdited();
    void syncRootRenamed();

private:
    QString local(int index, const QString &relative) const
    {
        return m_folders[index] + QLatin1Char('/') + relative;
    }
    // Both running copies and the service hold the same tree.
    bool converged(QString *why);
    // The same below one folder (relative; empty: the whole tree) alone.
    bool convergedBelow(const QString &folder, QString *why);
    void printLogs() const;
    // The MD5 of every file below a folder (relative) on either copy.
    QSet<QByteArray> heldBelow(const QString &folder) const;
    // Starts copy index and waits for its engine's start.
    bool start(int index);
    // Stops copy index with SIGTERM and waits for its end.
    bool stop(int index);
    // Every file of the final trees holds one of the contents written.
    bool onlyWrittenContents(QString *why) const;

    QSet<QByteArray> m_written; // MD5 of every content the test wrote

    std::unique_ptr<SyncPair> m_pair;
    QString m_folders[2];
    QString m_remote;
    int m_starts[2] = {0, 0};
};

void TestLive::initTestCase()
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
    qInfo() << "sync folders" << m_folders[0] << m_folders[1] << "remote" << m_remote;
}

// Each case starts with both copies running: one that failed while a copy
// was stopped does not take the cases after it along.
void TestLive::init()
{
    for (int i = 0; i < 2; ++i) {
        ProgramTest::Run *run = m_pair->currentRun(i);
        if (!run || run->process().state() != QProcess::Running)
            QVERIFY(start(i));
    }
}

void TestLive::cleanupTestCase()
{
    m_pair.reset();
}

bool TestLive::start(int index)
{
    ++m_starts[index];
    return m_pair->startSync(index, kWaitMs);
}

bool TestLive::stop(int index)
{
    return m_pair->stopRun(index);
}

bool TestLive::onlyWrittenContents(QString *why) const
{
    for (int i = 0; i < 2; ++i) {
        const SyncPair::Snapshot tree = SyncPair::localSnapshot(m_folders[i]);
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (!it.value().isEmpty() && !m_written.contains(it.value())) {
                *why = QStringLiteral("%1 of copy %2 holds bytes never written")
                           .arg(QString::fromUtf8(it.key()))
                           .arg(i);
                return false;
            }
        }
    }
    return true;
}

bool TestLive::converged(QString *why)
{
    return convergedBelow(QString(), why);
}

bool TestLive::convergedBelow(const QString &folder, QString *why)
{
    const auto below = [&](const QString &root) {
        return folder.isEmpty() ? root : root + QLatin1Char('/') + folder;
    };
    // A change just made may not have reached anyone yet: wait for the
    // trees to differ from the one before or settle.
    const bool equal = m_pair->waitUntilEqual(below(m_folders[0]),
                                              below(m_folders[1]),
                                              below(m_remote),
                                              kWaitMs,
                                              why);
    if (!equal)
        printLogs();
    return equal;
}

void TestLive::printLogs() const
{
    // What each copy did last, for the reader of a failed run. Not through
    // QTest, which cuts a message at a thousand characters.
    for (int i = 0; i < 2; ++i)
        std::fprintf(stderr,
                     "the end of the log of copy %d:\n%s\n",
                     i,
                     m_pair->home(i).log().right(12000).constData());
}

QSet<QByteArray> TestLive::heldBelow(const QString &folder) const
{
    QSet<QByteArray> held;
    for (int i = 0; i < 2; ++i) {
        const SyncPair::Snapshot tree = SyncPair::localSnapshot(local(i, folder));
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            held.insert(it.value());
    }
    return held;
}

// Creates, edits, renames and deletes on either side reach the other side
// and the service while both run.
void TestLive::changesConverge()
{
    QString why;
    QVERIFY(write(local(0, "a.txt"), "first", &m_written));
    QVERIFY(write(local(0, "d/x.txt"), "in a folder", &m_written));
    QVERIFY2(converged(&why), qPrintable(why));
    QVERIFY(QFileInfo::exists(local(1, "d/x.txt")));

    QVERIFY(write(local(1, "a.txt"), "edited on the second", &m_written));
    QVERIFY2(converged(&why), qPrintable(why));

    QVERIFY(QFile::rename(local(0, "a.txt"), local(0, "b.txt")));
    QVERIFY2(converged(&why), qPrintable(why));
    QVERIFY(!QFileInfo::exists(local(1, "a.txt")));

    // Written again the moment after its rename, while the rename still
    // waits to be sent: the new bytes follow the rename.
    QVERIFY(QFile::rename(local(1, "b.txt"), local(1, "e.txt")));
    QVERIFY(write(local(1, "e.txt"), "written after its rename", &m_written));
    QVERIFY2(converged(&why), qPrintable(why));
    QCOMPARE(SyncPair::localSnapshot(m_folders[0]).value("e.txt"), md5("written after its rename"));
    // The same for a file saved into a folder the moment after its rename.
    QVERIFY(QFile::rename(local(1, "d"), local(1, "f")));
    QVERIFY(write(local(1, "f/y.txt"), "saved into a renamed folder", &m_written));
    QVERIFY2(converged(&why), qPrintable(why));
    QCOMPARE(SyncPair::localSnapshot(m_folders[0]).value("f/y.txt"),
             md5("saved into a renamed folder"));

    QVERIFY(QDir(local(1, "f")).removeRecursively());
    QVERIFY2(converged(&why), qPrintable(why));
    QVERIFY(!QFileInfo::exists(local(0, "f")));
}

// The same file changed on both sides while one copy is stopped: its start
// keeps both versions, one under the conflict name, the next conflict of
// that file under the next name; no byte is lost. The copies take turns:
// the running one has just had the other's version land over its own save,
// and another save of it moments after that would be an editor writing back
// what it held, which keeps the landed version beside it.
void TestLive::conflictKeepsBothVersions()
{
    QString why;
    QVERIFY(write(local(0, "c.txt"), "base", &m_written));
    QVERIFY2(converged(&why), qPrintable(why));

    const QStringList names{QStringLiteral("c(Conflicted).txt"),
                            QStringLiteral("c(Conflicted 1).txt")};
    for (int round = 0; round < 2; ++round) {
        const int stopped = round == 0 ? 1 : 0;
        const int running = 1 - stopped;
        QVERIFY(stop(stopped));
        const QByteArray first = "first side, round " + QByteArray::number(round);
        const QByteArray second = "second side, round " + QByteArray::number(round);
        QVERIFY(write(local(running, "c.txt"), first, &m_written));
        QTRY_COMPARE_WITH_TIMEOUT(m_pair->remoteSnapshot(m_remote).value("c.txt"),
                                  md5(first),
                                  kWaitMs);
        QVERIFY(write(local(stopped, "c.txt"), second, &m_written));
        QVERIFY(start(stopped));
        QVERIFY2(converged(&why), qPrintable(why));
        const SyncPair::Snapshot tree = SyncPair::localSnapshot(m_folders[0]);
        // Both versions are there, one of them under the conflict name.
        QSet<QByteArray> held{tree.value("c.txt"), tree.value(names.at(round).toUtf8())};
        QStringList seen;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            seen << QString::fromUtf8(it.key() + '=' + it.value());
        QVERIFY2(held == (QSet<QByteArray>{md5(first), md5(second)}),
                 qPrintable(seen.join(QLatin1String(", ")) + " first " + md5(first) + " second "
                            + md5(second)));
        for (int earlier = 0; earlier < round; ++earlier)
            QVERIFY(tree.contains(names.at(earlier).toUtf8()));
    }
    QVERIFY2(onlyWrittenContents(&why), qPrintable(why));
}

// Server paths outside the sync area reach neither sync folder's
// surroundings: push notifications naming a sibling of the sync area or a
// path climbing out of it, a listing entry climbing out, and a share's
// dotfile recording a folder outside.
void TestLive::pathsOutsideTheSyncArea()
{
    QString why;
    // A file beside each sync folder, and one in each sync folder.
    QStringList victims;
    for (int i = 0; i < 2; ++i) {
        const QString beside = QFileInfo(m_folders[i]).absolutePath();
        victims << beside + QStringLiteral("/victim.txt")
                << beside + QStringLiteral("/SyncOld/victim.txt");
    }
    for (const QString &victim : victims)
        QVERIFY(write(victim, "keep"));
    QVERIFY(write(local(0, "keep.txt"), "kept", &m_written));
    QVERIFY2(converged(&why), qPrintable(why));

    const QString user = ProgramTest::setupEmail();
    const QString area = m_remote;
    m_pair->feed().sendRaw(
        pushText(QStringLiteral("DELETE"), area + QStringLiteral("/../victim.txt")));
    m_pair->feed().sendRaw(
        pushText(QStringLiteral("DELETE_DIR"), QStringLiteral("/%1/Mivra/SyncOld").arg(user)));
    m_pair->feed().sendRaw(
        pushText(QStringLiteral("NEW_UPLOAD"), area + QStringLiteral("/../victim.txt")));
    // A listing entry that climbs out, seen by the full confirmation of a
    // restart.
    RemoteTree::File escape;
    escape.md5 = md5("escaped");
    escape.size = 7;
    m_pair->service().tree().addFile(area + QStringLiteral("/../../escape.txt"), escape);
    // A folder with a dotfile recording a share outside the sync folder.
    const QString beside0 = QFileInfo(m_folders[0]).absolutePath();
    const MSync::SharedFolder foreign(QStringLiteral("s-outside"),
                                      beside0 + QStringLiteral("/SyncOld"),
                                      QStringLiteral("/%1/Mivra/SyncOld").arg(user),
                                      QStringLiteral("mallory"),
                                      {});
    QVERIFY(write(local(0, "planted/.mivracloud"), foreign.toBytes()));
    QVERIFY(stop(0));
    QVERIFY(start(0));
    // The trees agree but for the entry that climbs out, which no sync
    // folder can hold.
    const QByteArray climbing("../../escape.txt");
    QVERIFY(QTest::qWaitFor(
        [&] {
            SyncPair::Snapshot remote = m_pair->remoteSnapshot(m_remote);
            if (remote.remove(climbing) != 1)
                return false;
            why = SyncPair::difference(SyncPair::localSnapshot(m_folders[0]), remote);
            if (why.isEmpty())
                why = SyncPair::difference(SyncPair::localSnapshot(m_folders[1]), remote);
            return why.isEmpty();
        },
        kWaitMs));
    // Long enough for a download of it to have ended.
    QTest::qWait(3000);
    for (const QString &victim : victims) {
        QFile file(victim);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(victim));
        QCOMPARE(file.readAll(), QByteArray("keep"));
    }
    for (int i = 0; i < 2; ++i) {
        const QString beside = QFileInfo(m_folders[i]).absolutePath();
        QVERIFY(!QFileInfo::exists(beside + QStringLiteral("/escape.txt")));
        QVERIFY(
            !QFileInfo::exists(QFileInfo(beside).absolutePath() + QStringLiteral("/escape.txt")));
    }
    m_pair->service().tree().forgetFile(area + QStringLiteral("/../../escape.txt"));
    QVERIFY2(converged(&why), qPrintable(why));
}

// Each copy killed with SIGKILL while it uploads, downloads, renames and
// deletes, at random points, then started again: after its confirmation
// both trees equal the service's, each file holds the last bytes written
// to it, and no temporary download file ever reached the service.
void TestLive::killedAndRestarted()
{
    QRandomGenerator random(20261214);
    QString why;
    struct Step
    {
        const char *what;
        int writer; // the copy that makes the change
        int killed; // the copy killed meanwhile
    };
    // An edit or rename by the copy killed is a kill within the adapter's
    // hold of its event: the event is lost, and the restart's confirmation
    // finds the change from the database (the file synced, changed or gone
    // on disk). The file they change was last written there by a download.
    const Step steps[] = {{"create", 0, 0},
                          {"create", 0, 1},
                          {"edit", 1, 1},
                          {"edit", 1, 0},
                          {"edit", 0, 0},
                          {"rename", 0, 0},
                          {"rename", 0, 1},
                          {"rename", 1, 0},
                          {"delete", 1, 1},
                          {"delete", 0, 1}};
    int serial = 0;
    QMap<QString, QByteArray> expected; // file name to MD5, for the files the steps keep
    for (const Step &step : steps) {
        const QString what = QLatin1String(step.what);
        const QString name = QStringLiteral("k%1.bin").arg(serial);
        const QByteArray bytes = content(2 * 1024 * 1024 + serial, serial);
        ++serial;
        if (what == QLatin1String("create")) {
            QVERIFY(write(local(step.writer, name), bytes, &m_written));
            expected.insert(name, md5(bytes));
        } else {
            // Works on the newest file the steps made.
            const QString target = expected.lastKey();
            if (what == QLatin1String("edit")) {
                QVERIFY(write(local(step.writer, target), bytes, &m_written));
                expected[target] = md5(bytes);
            } else if (what == QLatin1String("rename")) {
                QVERIFY(QFile::rename(local(step.writer, target), local(step.writer, name)));
                expected.insert(name, expected.take(target));
            } else {
                QVERIFY(QFile::remove(local(step.writer, target)));
                expected.remove(target);
            }
        }
        QTest::qWait(int(random.bounded(400)));
        ProgramTest::Run *run = m_pair->currentRun(step.killed);
        QVERIFY(run);
        run->signal(SIGKILL);
        QVERIFY(run->finish());
        QVERIFY(start(step.killed));
        QVERIFY2(converged(&why),
                 qPrintable(
                     QStringLiteral("%1 killing %2: %3").arg(what).arg(step.killed).arg(why)));
        // Each file holds its last bytes, under its last name alone: no
        // conflict copy and no old name besides.
        const SyncPair::Snapshot tree = m_pair->remoteSnapshot(m_remote);
        QMap<QString, QByteArray> held;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (it.key().startsWith('k') && it.key().endsWith(".bin"))
                held.insert(QString::fromUtf8(it.key()), it.value());
        }
        QCOMPARE(held, expected);
    }
    QVERIFY2(onlyWrittenContents(&why), qPrintable(why));
    for (const RecordedRequest &request : m_pair->service().requests())
        QVERIFY(!request.body.contains(".mivraclouddownload"));
}

// A synced folder deleted on the first copy and a file saved under its name
// at once: the file is what the user has, and it reaches the other copy and
// the service. The folder must not come back over it (the file going to the
// trash).
void TestLive::folderReplacedByFile()
{
    QString why;
    QVERIFY(write(local(0, "swap/other.txt"), "beside the folder", &m_written));
    QVERIFY(write(local(0, "swap/y/in.txt"), "inside y", &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("swap"), &why), qPrintable(why));
    QVERIFY(QDir(local(0, "swap/y")).removeRecursively());
    QVERIFY(write(local(0, "swap/y"), "y now a file", &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("swap"), &why), qPrintable(why));
    for (int i = 0; i < 2; ++i)
        QCOMPARE(SyncPair::localSnapshot(local(i, "swap")).value("y"), md5("y now a file"));
}

// The other way round: a synced file deleted and a folder of its name made
// with a file: the service no longer holds the file beside the folder.
void TestLive::fileReplacedByFolder()
{
    QString why;
    QVERIFY(write(local(0, "swap2/other.txt"), "beside the file", &m_written));
    QVERIFY(write(local(0, "swap2/x"), "x as a file", &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("swap2"), &why), qPrintable(why));
    QVERIFY(QFile::remove(local(0, "swap2/x")));
    QVERIFY(write(local(0, "swap2/x/inner.txt"), "x now a folder", &m_written));
    const QString file = m_remote + QStringLiteral("/swap2/x");
    QTRY_VERIFY_WITH_TIMEOUT(SyncPair::localSnapshot(local(1, "swap2")).value("x/inner.txt")
                                 == md5("x now a folder"),
                             kWaitMs);
    const auto fileThere = [&] {
        RemoteTree::File held;
        return m_pair->service().tree().hasFile(file, &held) && !held.deleted;
    };
    // The folder is there: the delete of the file comes with it or soon after.
    QTRY_VERIFY2_WITH_TIMEOUT(!fileThere(),
                              "the service keeps the file beside the folder of its name",
                              30000);
    QVERIFY2(convergedBelow(QStringLiteral("swap2"), &why), qPrintable(why));
}

// A link on the first copy (never synced) where the second then makes a
// folder with a file: the folder and its file arrive, the link stays in the
// sync folder beside them under a conflict name, pointing where it did, and
// nothing lands in the folder it points to.
void TestLive::linkInTheWayOfAFolder()
{
    QString why;
    const QString outside = QFileInfo(m_folders[0]).absolutePath() + QStringLiteral("/linked");
    QVERIFY(write(outside + QStringLiteral("/o.txt"), "outside"));
    QVERIFY(write(local(0, "lk/beside.txt"), "beside the link", &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("lk"), &why), qPrintable(why));
    const QByteArray link = QFile::encodeName(local(0, "lk/out"));
    QVERIFY(::symlink(QFile::encodeName(outside).constData(), link.constData()) == 0);
    QVERIFY(write(local(1, "lk/out/new.txt"), "a folder where the link is", &m_written));
    // The first copy learns of the folder and its file, and works on them.
    QVERIFY(
        QTest::qWaitFor([&] { return m_pair->home(0).log().contains("Mivra/Sync/lk/out/new.txt"); },
                        kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(SyncPair::localSnapshot(local(0, "lk/out")).value("new.txt"),
                              md5("a folder where the link is"),
                              kWaitMs);
    const QFileInfo kept(local(0, "lk/out(Conflicted)"));
    QVERIFY2(kept.isSymLink() && kept.symLinkTarget() == outside,
             "the link of the first copy is gone from its sync folder");
    QCOMPARE(SyncPair::localSnapshot(outside).keys(), QList<QByteArray>{"o.txt"});
}

// While the second copy is stopped the first makes a folder "clash" with a
// file, the second a new file "clash": at its start the second keeps its
// file in its sync folder (under this name or another), not in the trash.
void TestLive::newFileInTheWayOfAFolder()
{
    QString why;
    QVERIFY(write(local(0, "way/beside.txt"), "beside the clash", &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("way"), &why), qPrintable(why));
    QVERIFY(stop(1));
    QVERIFY(write(local(0, "way/clash/in.txt"), "in the folder of the first", &m_written));
    QVERIFY(write(local(1, "way/clash"), "a new file of the second", &m_written));
    QTRY_COMPARE_WITH_TIMEOUT(m_pair->remoteSnapshot(m_remote).value("way/clash/in.txt"),
                              md5("in the folder of the first"),
                              kWaitMs);
    QVERIFY(start(1));
    QTRY_VERIFY_WITH_TIMEOUT(heldBelow(QStringLiteral("way"))
                                 .contains(md5("in the folder of the first")),
                             kWaitMs);
    QVERIFY2(!QTest::qWaitFor(
                 [&] {
                     return !SyncPair::localSnapshot(local(1, "way"))
                                 .values()
                                 .contains(md5("a new file of the second"));
                 },
                 3000),
             "the new file of the second copy is gone from its sync folder");
    QVERIFY2(convergedBelow(QStringLiteral("way"), &why), qPrintable(why));
}

// The other way round: a new folder with a file on the stopped second copy,
// a new file of that name on the first. The second keeps its folder under a
// conflict name, and what it holds reaches the first copy and the service.
void TestLive::newFolderInTheWayOfAFile()
{
    QString why;
    QVERIFY(write(local(0, "way2/beside.txt"), "beside the clash", &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("way2"), &why), qPrintable(why));
    QVERIFY(stop(1));
    QVERIFY(write(local(0, "way2/clash"), "a new file of the first", &m_written));
    QVERIFY(write(local(1, "way2/clash/in.txt"), "in the folder of the second", &m_written));
    QTRY_COMPARE_WITH_TIMEOUT(m_pair->remoteSnapshot(m_remote).value("way2/clash"),
                              md5("a new file of the first"),
                              kWaitMs);
    QVERIFY(start(1));
    QVERIFY2(convergedBelow(QStringLiteral("way2"), &why), qPrintable(why));
    const SyncPair::Snapshot first = SyncPair::localSnapshot(local(0, "way2"));
    QCOMPARE(first.value("clash"), md5("a new file of the first"));
    QVERIFY(first.values().contains(md5("in the folder of the second")));
}

// A file whose name takes nearly all of the 255 bytes a name may have, edited
// on both copies while the second is stopped: the conflict name is longer
// than any name the disk takes, yet both versions stay and the copies agree.
void TestLive::longNameConflict()
{
    QString why;
    const QString name = QString(246, QLatin1Char('n')) + QStringLiteral(".txt");
    const QString path = QStringLiteral("long/") + name;
    QVERIFY(write(local(0, path), "long base", &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("long"), &why), qPrintable(why));
    QVERIFY(stop(1));
    QVERIFY(write(local(0, path), "long of the first", &m_written));
    QTRY_COMPARE_WITH_TIMEOUT(m_pair->remoteSnapshot(m_remote).value(path.toUtf8()),
                              md5("long of the first"),
                              kWaitMs);
    QVERIFY(write(local(1, path), "long of the second", &m_written));
    QVERIFY(start(1));
    QVERIFY2(convergedBelow(QStringLiteral("long"), &why), qPrintable(why));
    const QSet<QByteArray> held = heldBelow(QStringLiteral("long"));
    QVERIFY(held.contains(md5("long of the first")));
    QVERIFY(held.contains(md5("long of the second")));
}

// Most of the synchronised files, in a folder moved into a folder made for it
// on the first copy while the second is stopped: at its start the second
// follows the move. It is no removal: the second neither asks the user about
// files the service no longer lists nor waits for an answer.
void TestLive::folderMovedIntoNewFolderWhileStopped()
{
    QString why;
    for (int i = 0; i < 110; ++i) {
        const QString folder = QStringList{"mv/a", "mv/a/b"}.at(i % 2);
        QVERIFY(write(local(0, QStringLiteral("%1/f%2.txt").arg(folder).arg(i)),
                      "moved along " + QByteArray::number(i),
                      &m_written));
    }
    QVERIFY2(convergedBelow(QStringLiteral("mv"), &why), qPrintable(why));
    QVERIFY(stop(1));
    QVERIFY(QDir().mkpath(local(0, "mv/new/inner")));
    QVERIFY(QFile::rename(local(0, "mv/a"), local(0, "mv/new/inner/a2")));
    QTRY_VERIFY_WITH_TIMEOUT(m_pair->remoteSnapshot(m_remote).contains("mv/new/inner/a2/b/f1.txt")
                                 && !m_pair->remoteSnapshot(m_remote).contains("mv/a"),
                             kWaitMs);
    QVERIFY(start(1));
    const QByteArray asked = "nothing is removed before the user's word";
    QVERIFY(QTest::qWaitFor(
        [&] {
            return m_pair->home(1).log().contains(asked)
                   || SyncPair::difference(SyncPair::localSnapshot(local(1, "mv")),
                                           SyncPair::localSnapshot(local(0, "mv")))
                          .isEmpty();
        },
        kWaitMs));
    QVERIFY2(!m_pair->home(1).log().contains(asked),
             "the second copy takes the moved files for removed ones and waits for the user");
    QVERIFY2(convergedBelow(QStringLiteral("mv"), &why), qPrintable(why));
}

// The same the other way round: the first copy, stopped, has a folder moved
// into folders made for it. At its start it sends one move, the new folders
// made at the service before it, and the second copy renames its folder:
// the files there are neither trashed nor downloaded again.
void TestLive::folderMovedHereIntoNewFolderWhileStopped()
{
    QString why;
    const QStringList names{"a/f0.txt", "a/f1.txt", "a/b/f2.txt", "a/b/f3.txt"};
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(write(local(0, "lmv/" + names.at(i)),
                      "moved here " + QByteArray::number(i),
                      &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("lmv"), &why), qPrintable(why));
    // The service may hold the last file before the first copy has taken
    // its answer in: stopped then, the copy holds no record of that upload
    // and takes the folder for one the service has new files in. The user
    // here moves the folder once everything is synchronised: the copy's
    // database records each file as sent. (Its notices of uploads told the
    // number of uploads, and a file reported twice by the watcher made one
    // more while another was still on its way.)
    const auto allRecorded = [&] {
        for (int i = 0; i < names.size(); ++i) {
            if (SyncHomes::syncedChecksum(m_pair->home(0), local(0, "lmv/" + names.at(i)))
                != md5("moved here " + QByteArray::number(i)))
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allRecorded(), kWaitMs);
    QHash<QString, ino_t> inodes;
    for (const QString &name : names)
        inodes.insert(name, inodeOf(local(1, "lmv/" + name)));
    QVERIFY(stop(0));
    QVERIFY(QDir().mkpath(local(0, "lmv/new/inner")));
    QVERIFY(QFile::rename(local(0, "lmv/a"), local(0, "lmv/new/inner/a2")));
    const int before = m_pair->service().requests().size();
    QVERIFY(start(0));
    QVERIFY2(convergedBelow(QStringLiteral("lmv"), &why), qPrintable(why));
    for (const QString &name : names) {
        const QString moved = QStringLiteral("lmv/new/inner/a2") + name.mid(1);
        if (inodeOf(local(1, moved)) != inodes.value(name))
            printLogs();
        QVERIFY2(inodeOf(local(1, moved)) == inodes.value(name),
                 qPrintable(
                     QStringLiteral("%1 of the second copy was downloaded again").arg(moved)));
    }
    // The service saw the move, after the folder it lands in was made.
    const QList<RecordedRequest> requests = m_pair->service().requests().mid(before);
    const QByteArray from = (m_remote + QStringLiteral("/lmv/a")).toUtf8();
    int made = -1;
    int moved = -1;
    for (int i = 0; i < requests.size(); ++i) {
        const QUrlQuery query = requests.at(i).query();
        if (query.hasQueryItem(QStringLiteral("mkDir"))
            && requests.at(i).path.endsWith("/lmv/new/inner") && made < 0)
            made = i;
        if (query.hasQueryItem(QStringLiteral("mvDir")) && requests.at(i).path.endsWith(from))
            moved = i;
    }
    QVERIFY2(moved >= 0, "the first copy sent no move");
    QVERIFY2(made >= 0 && made < moved, "the move went before the folder it lands in was made");
}

// A rename that changes letter case only, made on both copies at once: one
// file under the new name everywhere, no conflict copy, no old name.
void TestLive::caseRenameOnBoth()
{
    QString why;
    const QString upper = QStringLiteral("case/Rapport d\u2019été.txt");
    const QString lower = QStringLiteral("case/rapport d\u2019été.txt");
    QVERIFY(write(local(0, upper), "the report", &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("case"), &why), qPrintable(why));
    QVERIFY(QFile::rename(local(0, upper), local(0, lower)));
    QVERIFY(QFile::rename(local(1, upper), local(1, lower)));
    QVERIFY2(convergedBelow(QStringLiteral("case"), &why), qPrintable(why));
    for (int i = 0; i < 2; ++i)
        QCOMPARE(SyncPair::localSnapshot(local(i, "case")),
                 (SyncPair::Snapshot{{lower.mid(5).toUtf8(), md5("the report")}}));
}

// Two names swapped through a third (a to t, b to a, t to b) on the first
// copy, while the second is stopped, and back on the second while it runs:
// the other copy ends with the contents swapped, and nothing more. The two
// files have one size and one time, so only their bytes tell them apart.
void TestLive::namesSwapped()
{
    QString why;
    const QString a = QStringLiteral("swap3/Plan A \U0001F4C4.txt");
    const QString b = QStringLiteral("swap3/Plan B \U0001F4C4.txt");
    const QString t = QStringLiteral("swap3/plan.tmp");
    QVERIFY(write(local(0, a), "plan a", &m_written));
    QVERIFY(write(local(0, b), "plan b", &m_written));
    const QDateTime time = QDateTime::fromSecsSinceEpoch(1790000000);
    for (const QString &name : {a, b}) {
        QFile file(local(0, name));
        QVERIFY(file.open(QIODevice::ReadWrite)
                && file.setFileTime(time, QFileDevice::FileModificationTime));
    }
    QVERIFY2(convergedBelow(QStringLiteral("swap3"), &why), qPrintable(why));
    const auto swap = [&](int copy) {
        return QFile::rename(local(copy, a), local(copy, t))
               && QFile::rename(local(copy, b), local(copy, a))
               && QFile::rename(local(copy, t), local(copy, b));
    };
    // Stopped: the service holds the swap before the second starts.
    QVERIFY(stop(1));
    QVERIFY(swap(0));
    QTRY_VERIFY_WITH_TIMEOUT(m_pair->remoteSnapshot(m_remote + QStringLiteral("/swap3"))
                                 == SyncPair::localSnapshot(local(0, "swap3")),
                             kWaitMs);
    QVERIFY(start(1));
    QVERIFY2(convergedBelow(QStringLiteral("swap3"), &why), qPrintable(why));
    const SyncPair::Snapshot swapped{{a.mid(6).toUtf8(), md5("plan b")},
                                     {b.mid(6).toUtf8(), md5("plan a")}};
    for (int i = 0; i < 2; ++i)
        QCOMPARE(SyncPair::localSnapshot(local(i, "swap3")), swapped);
    // Running: the second swaps them back.
    QVERIFY(swap(1));
    QVERIFY2(convergedBelow(QStringLiteral("swap3"), &why), qPrintable(why));
    const SyncPair::Snapshot back{{a.mid(6).toUtf8(), md5("plan a")},
                                  {b.mid(6).toUtf8(), md5("plan b")}};
    for (int i = 0; i < 2; ++i)
        QCOMPARE(SyncPair::localSnapshot(local(i, "swap3")), back);
}

// A file deleted on one copy and edited on the other while the second is
// stopped, in both orders: the edit is never lost.
void TestLive::deletedWhileEditedElsewhere()
{
    QString why;
    for (int round = 0; round < 2; ++round) {
        const QString name = QStringLiteral("del/Entwurf %1 für Müller.txt").arg(round);
        const QByteArray edit =
            "edited while the other deleted, round " + QByteArray::number(round);
        QVERIFY(write(local(0, name), "draft " + QByteArray::number(round), &m_written));
        QVERIFY2(convergedBelow(QStringLiteral("del"), &why), qPrintable(why));
        QVERIFY(stop(1));
        const QByteArray remoteName = name.toUtf8();
        if (round == 0) {
            // The running copy deletes, the stopped one edits.
            QVERIFY(QFile::remove(local(0, name)));
            QTRY_VERIFY_WITH_TIMEOUT(!m_pair->remoteSnapshot(m_remote).contains(remoteName),
                                     kWaitMs);
            QVERIFY(write(local(1, name), edit, &m_written));
        } else {
            // The running copy edits, the stopped one deletes.
            QVERIFY(write(local(0, name), edit, &m_written));
            QTRY_COMPARE_WITH_TIMEOUT(m_pair->remoteSnapshot(m_remote).value(remoteName),
                                      md5(edit),
                                      kWaitMs);
            QVERIFY(QFile::remove(local(1, name)));
        }
        QVERIFY(start(1));
        QVERIFY2(convergedBelow(QStringLiteral("del"), &why), qPrintable(why));
        QVERIFY2(heldBelow(QStringLiteral("del")).contains(md5(edit)),
                 qPrintable(QStringLiteral("round %1: the edit is lost").arg(round)));
    }
}

// A folder renamed on the first copy, a file written into it there first,
// while the stopped second edits a file in it and adds one: all follow the
// rename, to every copy and the service, and the old folder does not come
// back.
void TestLive::folderMovedWhileFileEdited()
{
    QString why;
    QVERIFY(write(local(0, "fm/Projets 2026/notes.txt"), "notes", &m_written));
    QVERIFY(write(local(0, "fm/Projets 2026/other.txt"), "other", &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("fm"), &why), qPrintable(why));
    QVERIFY(stop(1));
    QVERIFY(write(local(0, "fm/Projets 2026/plan.txt"), "written before the rename", &m_written));
    QTRY_VERIFY_WITH_TIMEOUT(m_pair->remoteSnapshot(m_remote).contains("fm/Projets 2026/plan.txt"),
                             kWaitMs);
    QVERIFY(QFile::rename(local(0, "fm/Projets 2026"), local(0, "fm/Archives 2026")));
    QTRY_VERIFY_WITH_TIMEOUT(m_pair->remoteSnapshot(m_remote).contains("fm/Archives 2026/notes.txt")
                                 && !m_pair->remoteSnapshot(m_remote).contains("fm/Projets 2026"),
                             kWaitMs);
    QVERIFY(write(local(1, "fm/Projets 2026/notes.txt"), "notes edited meanwhile", &m_written));
    QVERIFY(write(local(1, "fm/Projets 2026/added.txt"), "added meanwhile", &m_written));
    QVERIFY(start(1));
    QVERIFY2(convergedBelow(QStringLiteral("fm"), &why), qPrintable(why));
    const SyncPair::Snapshot tree = SyncPair::localSnapshot(local(0, "fm"));
    QStringList held;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        held << QString::fromUtf8(it.key() + ' ' + it.value().left(8));
    const QString listing = held.join(QLatin1String(", "));
    QVERIFY2(tree.value("Archives 2026/notes.txt") == md5("notes edited meanwhile"),
             qPrintable(listing));
    QVERIFY2(tree.value("Archives 2026/added.txt") == md5("added meanwhile"), qPrintable(listing));
    QVERIFY2(tree.value("Archives 2026/other.txt") == md5("other"), qPrintable(listing));
    QVERIFY2(tree.value("Archives 2026/plan.txt") == md5("written before the rename"),
             qPrintable(listing));
    QVERIFY2(tree.size() == 5, qPrintable(listing)); // the folder and its four files
}

// A file appended to or made on the first copy, and a moment later its
// folder renamed there or on the second copy: the move overtakes the change
// before it is sent, or carries it at the service, or the upload reaches the
// service after the second copy's rename and follows it there. Every copy
// and the service end with the new bytes at the new path, and the old
// folder does not come back.
void TestLive::changeJustBeforeAMove()
{
    struct Case
    {
        const char *what;
        bool append;  // to x.txt, else new.txt made
        int pauseMs;  // between the change and the move
        int mover;    // the copy that renames
        QString from; // relative to the case's folder
        QString to;
    };
    const Case cases[] = {
        {"appended, its folder renamed here 0.4 s later", true, 400, 0, "d", "e"},
        {"made, its folder renamed here 1.0 s later", false, 1000, 0, "d", "e"},
        {"appended, its folder renamed on the other copy 0.3 s later", true, 300, 1, "d", "e"},
    };
    QString why;
    const auto top = [](int index) {
        return QStringLiteral("cm/%1").arg(index);
    };
    const auto before = [&top](int index) {
        return "before the move " + top(index).toUtf8();
    };
    for (int i = 0; i < int(std::size(cases)); ++i)
        QVERIFY(write(local(0, top(i) + "/d/x.txt"), before(i), &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("cm"), &why), qPrintable(why));

    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        const QString name = c.append ? QStringLiteral("x.txt") : QStringLiteral("new.txt");
        const QByteArray added = c.append ? QByteArray(", and appended just before the move")
                                          : "made just before the move " + top(i).toUtf8();
        const QByteArray after = c.append ? before(i) + added : added;
        QFile file(local(0, top(i) + "/d/" + name));
        QVERIFY(file.open(c.append ? QIODevice::Append : QIODevice::WriteOnly));
        QCOMPARE(file.write(added), qint64(added.size()));
        file.close();
        m_written.insert(md5(after));
        QTest::qWait(c.pauseMs);
        QVERIFY(QFile::rename(local(c.mover, top(i) + "/" + c.from),
                              local(c.mover, top(i) + "/" + c.to)));

        const bool converged = convergedBelow(top(i), &why);
        if (!converged)
            printLogs();
        QVERIFY2(converged, qPrintable(c.what + (": " + why)));
        const QString moved = c.from == QLatin1String("d") ? "e/" + name : c.to;
        for (int copy = 0; copy < 2; ++copy) {
            const SyncPair::Snapshot tree = SyncPair::localSnapshot(local(copy, top(i)));
            QByteArray held;
            for (auto it = tree.cbegin(); it != tree.cend(); ++it)
                held += it.key() + ' ' + it.value() + "; ";
            const bool followed = tree.value(moved.toUtf8()) == md5(after) && !tree.contains("d");
            if (!followed)
                printLogs();
            QVERIFY2(followed,
                     qPrintable(QStringLiteral("%1: copy %2 holds %3")
                                    .arg(QLatin1String(c.what))
                                    .arg(copy)
                                    .arg(QString::fromUtf8(held))));
        }
    }
}

// A file appended to over several seconds while the copies run: the other
// copy and the service end with its final bytes.
void TestLive::fileWrittenSlowly()
{
    QString why;
    const QString name = QStringLiteral("slow/enregistrement.log");
    QDir().mkpath(local(0, "slow"));
    QFile file(local(0, name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray all;
    for (int i = 0; i < 16; ++i) {
        const QByteArray chunk = content(48 * 1024 + i, 100 + i);
        QCOMPARE(file.write(chunk), qint64(chunk.size()));
        QVERIFY(file.flush());
        all += chunk;
        QTest::qWait(350);
    }
    file.close();
    m_written.insert(md5(all));
    QVERIFY2(convergedBelow(QStringLiteral("slow"), &why), qPrintable(why));
    QCOMPARE(SyncPair::localSnapshot(local(1, "slow")).value("enregistrement.log"), md5(all));
}

// The same new name with different bytes on both stopped copies, then both
// started: both versions stay.
void TestLive::sameNewFileOnBothWhileStopped()
{
    QString why;
    QVERIFY(write(local(0, "twin/keep.txt"), "beside the twins", &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("twin"), &why), qPrintable(why));
    QVERIFY(stop(0));
    QVERIFY(stop(1));
    const QString name = QStringLiteral("twin/Facture n\u00B0 12.pdf");
    QVERIFY(write(local(0, name), "twin of the first", &m_written));
    QVERIFY(write(local(1, name), "twin of the second", &m_written));
    QVERIFY(start(0));
    QVERIFY(start(1));
    QVERIFY2(convergedBelow(QStringLiteral("twin"), &why), qPrintable(why));
    const QSet<QByteArray> held = heldBelow(QStringLiteral("twin"));
    QVERIFY(held.contains(md5("twin of the first")));
    QVERIFY(held.contains(md5("twin of the second")));
}

// Empty files, empty folders and a tree thirty folders deep reach the other
// copy; emptied and deleted again, they go everywhere.
void TestLive::emptyAndDeep()
{
    QString why;
    QString deep = QStringLiteral("deep");
    for (int i = 0; i < 30; ++i)
        deep += QStringLiteral("/niveau %1").arg(i);
    QVERIFY(write(local(0, deep + "/fond.txt"), "at the bottom", &m_written));
    QVERIFY(write(local(0, "deep/vide.txt"), QByteArray(), &m_written));
    QVERIFY(QDir().mkpath(local(0, "deep/dossier vide/encore vide")));
    QVERIFY2(convergedBelow(QStringLiteral("deep"), &why), qPrintable(why));
    QVERIFY(QFileInfo(local(1, "deep/dossier vide/encore vide")).isDir());
    // A file emptied reaches the other copy empty.
    QVERIFY(write(local(1, deep + "/fond.txt"), QByteArray(), &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("deep"), &why), qPrintable(why));
    QCOMPARE(QFileInfo(local(0, deep + "/fond.txt")).size(), qint64(0));
    QVERIFY(QDir(local(1, "deep/niveau 0")).removeRecursively());
    QVERIFY2(convergedBelow(QStringLiteral("deep"), &why), qPrintable(why));
    QVERIFY(!QFileInfo::exists(local(0, "deep/niveau 0")));
}

// Names with a backslash, spaces before and after, and two hundred bytes of
// accents reach the other copy as they are, and so does their rename.
void TestLive::oddNames()
{
    QString why;
    const QStringList names{QStringLiteral("odd/back\\slash.txt"),
                            QStringLiteral("odd/ leading and trailing .txt"),
                            QStringLiteral("odd/") + QString(100, QChar(0xe9)) + ".txt"};
    for (const QString &name : names)
        QVERIFY(write(local(0, name), name.toUtf8(), &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("odd"), &why), qPrintable(why));
    QCOMPARE(SyncPair::localSnapshot(local(1, "odd")).size(), names.size());
    // Renamed on the second copy: the first follows.
    QVERIFY(QFile::rename(local(1, names.at(0)), local(1, "odd/back\\slash 2.txt")));
    QVERIFY2(convergedBelow(QStringLiteral("odd"), &why), qPrintable(why));
}

// A FIFO and a socket in the sync folder neither reach the service nor stop
// the work: a file made after them syncs.
void TestLive::specialFiles()
{
    QVERIFY(QDir().mkpath(local(0, "sp")));
    const QByteArray fifo = QFile::encodeName(local(0, "sp/pipe"));
    QVERIFY(::mkfifo(fifo.constData(), 0644) == 0);
    QLocalServer server;
    QVERIFY(server.listen(local(0, "sp/socket")));
    QVERIFY(write(local(0, "sp/after.txt"), "after the pipe", &m_written));
    QTRY_COMPARE_WITH_TIMEOUT(SyncPair::localSnapshot(local(1, "sp")).value("after.txt"),
                              md5("after the pipe"),
                              kWaitMs);
    // The first copy restarted reads its folder again.
    QVERIFY(stop(0));
    QVERIFY(start(0));
    QVERIFY(write(local(0, "sp/later.txt"), "after the restart", &m_written));
    QTRY_COMPARE_WITH_TIMEOUT(SyncPair::localSnapshot(local(1, "sp")).value("later.txt"),
                              md5("after the restart"),
                              kWaitMs);
    const SyncPair::Snapshot remote = m_pair->remoteSnapshot(m_remote + QStringLiteral("/sp"));
    QCOMPARE(remote.keys(), (QList<QByteArray>{"after.txt", "later.txt"}));
    server.close();
    QVERIFY(::unlink(fifo.constData()) == 0);
    QFile::remove(local(0, "sp/socket"));
    QString why;
    QVERIFY2(convergedBelow(QStringLiteral("sp"), &why), qPrintable(why));
}

// A synced file that the second copy cannot replace (made immutable: the
// tests run as root) when the first edits it: the edit stays on the first
// copy and the service, and once the file can be written again the second
// takes it at its next start. Its old bytes are no edit of the user's: no
// conflict copy, and the name holds the edit everywhere.
void TestLive::unwritableReceiver()
{
    QString why;
    QVERIFY(write(local(0, "ro/beside.txt"), "beside the locked one", &m_written));
    QVERIFY(write(local(0, "ro/locked.txt"), "locked base", &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("ro"), &why), qPrintable(why));
    const auto chattr = [this](const char *flag) {
        return QProcess::execute(QStringLiteral("chattr"),
                                 {QLatin1String(flag), local(1, "ro/locked.txt")})
               == 0;
    };
    if (!chattr("+i"))
        QSKIP("chattr does not work here");
    QVERIFY(write(local(0, "ro/locked.txt"), "locked edited", &m_written));
    QTRY_COMPARE_WITH_TIMEOUT(m_pair->remoteSnapshot(m_remote).value("ro/locked.txt"),
                              md5("locked edited"),
                              kWaitMs);
    // The second fails to put it in place.
    QVERIFY(QTest::qWaitFor(
        [&] { return m_pair->home(1).log().contains("Unable to remove old version of file"); },
        kWaitMs));
    // Long enough for the blocked download to learn the service's version
    // again.
    QTest::qWait(3000);
    QVERIFY(chattr("-i"));
    QVERIFY(stop(1));
    QVERIFY(start(1));
    QVERIFY2(convergedBelow(QStringLiteral("ro"), &why), qPrintable(why));
    const SyncPair::Snapshot expected{{"beside.txt", md5("beside the locked one")},
                                      {"locked.txt", md5("locked edited")}};
    for (int i = 0; i < 2; ++i) {
        const SyncPair::Snapshot held = SyncPair::localSnapshot(local(i, "ro"));
        QStringList seen;
        for (auto it = held.cbegin(); it != held.cend(); ++it)
            seen << QString::fromUtf8(it.key() + '=' + it.value());
        QVERIFY2(held == expected,
                 qPrintable(QStringLiteral("copy %1 holds %2; the edit is %3")
                                .arg(i)
                                .arg(seen.join(QLatin1String(", ")), md5("locked edited"))));
    }
}

// Two names of one file (a hard link) in the first sync folder, and an edit
// through one of them: both names hold the edit on the other copy and the
// service.
void TestLive::hardLinkEdited()
{
    QString why;
    QVERIFY(write(local(0, "hl/one.txt"), "linked base", &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("hl"), &why), qPrintable(why));
    QVERIFY(::link(QFile::encodeName(local(0, "hl/one.txt")).constData(),
                   QFile::encodeName(local(0, "hl/two.txt")).constData())
            == 0);
    QVERIFY2(convergedBelow(QStringLiteral("hl"), &why), qPrintable(why));
    QVERIFY(write(local(0, "hl/one.txt"), "linked edit", &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("hl"), &why), qPrintable(why));
    for (const char *name : {"one.txt", "two.txt"})
        QCOMPARE(SyncPair::localSnapshot(local(1, "hl")).value(name), md5("linked edit"));
}

// A link to a folder outside the sync folder and a link loop on the first
// copy: neither reaches the service nor stops the work, before and after a
// restart; what the outside folder holds stays where it is.
void TestLive::linksOutsideAndLoop()
{
    const QString outside = QFileInfo(m_folders[0]).absolutePath() + QStringLiteral("/elsewhere");
    QVERIFY(write(outside + QStringLiteral("/far.txt"), "outside the sync folder"));
    QVERIFY(QDir().mkpath(local(0, "ln/inner")));
    QVERIFY(::symlink(QFile::encodeName(outside).constData(),
                      QFile::encodeName(local(0, "ln/out")).constData())
            == 0);
    QVERIFY(::symlink("..", QFile::encodeName(local(0, "ln/inner/up")).constData()) == 0);
    QVERIFY(::symlink("self", QFile::encodeName(local(0, "ln/self")).constData()) == 0);
    QVERIFY(write(local(0, "ln/inner/after.txt"), "after the links", &m_written));
    QTRY_COMPARE_WITH_TIMEOUT(SyncPair::localSnapshot(local(1, "ln")).value("inner/after.txt"),
                              md5("after the links"),
                              kWaitMs);
    QVERIFY(stop(0));
    QVERIFY(start(0));
    QVERIFY(write(local(0, "ln/later.txt"), "after the restart", &m_written));
    QTRY_COMPARE_WITH_TIMEOUT(SyncPair::localSnapshot(local(1, "ln")).value("later.txt"),
                              md5("after the restart"),
                              kWaitMs);
    const SyncPair::Snapshot expected{{"inner", QByteArray()},
                                      {"inner/after.txt", md5("after the links")},
                                      {"later.txt", md5("after the restart")}};
    QCOMPARE(m_pair->remoteSnapshot(m_remote + QStringLiteral("/ln")), expected);
    QCOMPARE(SyncPair::localSnapshot(local(1, "ln")), expected);
    QCOMPARE(SyncPair::localSnapshot(outside).keys(), QList<QByteArray>{"far.txt"});
    for (const char *link : {"ln/out", "ln/inner/up", "ln/self"})
        QVERIFY(QFile::remove(local(0, link)));
    QString why;
    QVERIFY2(convergedBelow(QStringLiteral("ln"), &why), qPrintable(why));
}

// Saves as editors make them, several in quick succession on either copy:
// a temporary file renamed over the file, and the file renamed to a backup
// name ("~"), written anew and the backup deleted. Every copy ends with the
// last save and no temporary or backup name.
void TestLive::editorSaves()
{
    QString why;
    const QString name = QStringLiteral("ed/Brouillon.txt");
    QVERIFY(write(local(0, name), "save 0", &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("ed"), &why), qPrintable(why));
    QByteArray last;
    for (int save = 1; save <= 6; ++save) {
        const int copy = save <= 3 ? 0 : 1;
        last = "save " + QByteArray::number(save) + QByteArray(save, '.');
        if (save % 2) {
            const QString temporary = QStringLiteral("ed/.Brouillon.txt.tmp%1").arg(save);
            QVERIFY(write(local(copy, temporary), last, &m_written));
            QVERIFY(::rename(QFile::encodeName(local(copy, temporary)).constData(),
                             QFile::encodeName(local(copy, name)).constData())
                    == 0);
        } else {
            QVERIFY(QFile::rename(local(copy, name), local(copy, name + "~")));
            QVERIFY(write(local(copy, name), last, &m_written));
            QVERIFY(QFile::remove(local(copy, name + "~")));
        }
        QTest::qWait(150);
        if (save == 3) {
            // The trees can agree for a moment while the first copy still
            // holds its last saves' events (a local event waits a second
            // before it is sent): the second copy's saves start only after
            // those reached everyone.
            QTest::qWait(1500);
            QVERIFY2(convergedBelow(QStringLiteral("ed"), &why), qPrintable(why));
        }
    }
    QVERIFY2(convergedBelow(QStringLiteral("ed"), &why), qPrintable(why));
    const SyncPair::Snapshot expected{{name.mid(3).toUtf8(), md5(last)}};
    for (int i = 0; i < 2; ++i) {
        why = SyncPair::difference(SyncPair::localSnapshot(local(i, "ed")), expected);
        if (!why.isEmpty())
            printLogs();
        QVERIFY2(why.isEmpty(),
                 qPrintable(QStringLiteral("copy %1 against the last save: %2").arg(i).arg(why)));
    }
}

// A folder deleted on the first copy while the second adds a file deep
// inside it, both running and with the second stopped: the new file is the
// user's and stays, on every copy. Running, the second's upload is slow, so
// that the delete reaches the service while the upload runs: the service
// then holds the file again, in the folders the upload makes anew.
void TestLive::folderDeletedWhileFileAddedDeep()
{
    QString why;
    for (int round = 0; round < 2; ++round) {
        const QString top = QStringLiteral("fd%1").arg(round);
        QVERIFY(write(local(0, top + "/a/b/old.txt"), "old " + top.toUtf8(), &m_written));
        QVERIFY(write(local(0, top + "/keep.txt"), "keep " + top.toUtf8(), &m_written));
        QVERIFY2(convergedBelow(top, &why), qPrintable(why));
        const QByteArray added = content(384 * 1024, 40 + round);
        const QString deep = top + "/a/b/c/new.txt";
        if (round == 0) {
            const int before = m_pair->service().requests().size();
            m_pair->uploads().setReadRate(64 * 1024);
            QVERIFY(write(local(1, deep), added, &m_written));
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    const QList<RecordedRequest> requests =
                        m_pair->service().requests().mid(before);
                    return std::any_of(requests.cbegin(),
                                       requests.cend(),
                                       [](const RecordedRequest &request) {
                                           return request.path.endsWith("/files/v1/allocate");
                                       });
                }(),
                kWaitMs);
            QVERIFY(QDir(local(0, top + "/a")).removeRecursively());
            const QString old = top + "/a/b/old.txt";
            QTRY_VERIFY_WITH_TIMEOUT(!m_pair->service().tree().liveEntries(m_remote).contains(old),
                                     kWaitMs);
            m_pair->uploads().setReadRate(0);
            QVERIFY2(!m_pair->service().tree().liveEntries(m_remote).contains(deep),
                     "the upload ended before the delete");
        } else {
            QVERIFY(stop(1));
            QVERIFY(QDir(local(0, top + "/a")).removeRecursively());
            const QByteArray gone = top.toUtf8() + "/a";
            QTRY_VERIFY_WITH_TIMEOUT(!m_pair->remoteSnapshot(m_remote).contains(gone), kWaitMs);
            QVERIFY(write(local(1, deep), added, &m_written));
            QVERIFY(start(1));
        }
        QVERIFY2(convergedBelow(top, &why), qPrintable(why));
        QVERIFY2(heldBelow(top).contains(md5(added)),
                 qPrintable(QStringLiteral("round %1: the added file is lost").arg(round)));
    }
}

// A file edited on the stopped second copy while the first replaces it by a
// folder of its name: at the second's start both the edit and the folder's
// file are kept everywhere.
void TestLive::fileReplacedByFolderWhileEdited()
{
    QString why;
    QVERIFY(write(local(0, "rf/x"), "x as a file", &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("rf"), &why), qPrintable(why));
    QVERIFY(stop(1));
    QVERIFY(QFile::remove(local(0, "rf/x")));
    QVERIFY(write(local(0, "rf/x/inner.txt"), "x now a folder", &m_written));
    QTRY_COMPARE_WITH_TIMEOUT(m_pair->remoteSnapshot(m_remote).value("rf/x/inner.txt"),
                              md5("x now a folder"),
                              kWaitMs);
    QVERIFY(write(local(1, "rf/x"), "x edited as a file", &m_written));
    QVERIFY(start(1));
    QVERIFY2(convergedBelow(QStringLiteral("rf"), &why), qPrintable(why));
    const QSet<QByteArray> held = heldBelow(QStringLiteral("rf"));
    QVERIFY2(held.contains(md5("x edited as a file")), "the edit is lost");
    QVERIFY2(held.contains(md5("x now a folder")), "the folder's file is lost");
}

// The first copy's sync folder renamed away while it runs, and back: a
// folder that is gone is no empty folder, so nothing is deleted at the
// service or on the second copy.
void TestLive::syncRootRenamed()
{
    QString why;
    QVERIFY(write(local(0, "root/kept.txt"), "kept through the rename", &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("root"), &why), qPrintable(why));
    const SyncPair::Snapshot before = m_pair->remoteSnapshot(m_remote);
    const QString away = m_folders[0] + QStringLiteral(".away");
    QVERIFY(QFile::rename(m_folders[0], away));
    QVERIFY2(!QTest::qWaitFor([&] { return m_pair->remoteSnapshot(m_remote) != before; }, 8000),
             qPrintable(SyncPair::difference(m_pair->remoteSnapshot(m_remote), before)));
    QCOMPARE(SyncPair::localSnapshot(m_folders[1]), before);
    QVERIFY(QFile::rename(away, m_folders[0]));
    QVERIFY(stop(0));
    QVERIFY(start(0));
    QVERIFY(write(local(1, "root/after.txt"), "after the rename back", &m_written));
    QVERIFY2(convergedBelow(QStringLiteral("root"), &why), qPrintable(why));
    QVERIFY(SyncPair::localSnapshot(m_folders[0]).contains("root/kept.txt"));
}

QTEST_GUILESS_MAIN(TestLive)
#include "tst_live.moc"
