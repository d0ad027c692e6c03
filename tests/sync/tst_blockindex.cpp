// The block index: what a restart keeps, adding with its validity,
// duplicate, capacity and delete rules, the queries, and delete blocks that
// never take what the user made anew at their path.
#include "blockfixture.h"
#include "support/logcapture.h"
#include "support/privileges.h"
#include "syncfiles.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

using MSync::Block;
using MSync::BlockIndex;
using SyncTest::readAll;
using SyncTest::writeFile;

namespace {

// Sorted, so that a comparison depends on which types are there and how often, but not on the
// order of the blocks.
QList<int> typesOf(const QList<Block> &blocks)
{
    QList<int> types;
    for (const Block &block : blocks)
        types.append(block.type());
    std::sort(types.begin(), types.end());
    return types;
}

// Takes the block from the first argument of each recorded signal, for signals such as added and
// removed.
QList<int> typesOf(const QSignalSpy &spy)
{
    QList<Block> blocks;
    for (const QList<QVariant> &arguments : spy)
        blocks.append(arguments.at(0).value<Block>());
    return typesOf(blocks);
}

// A folder without write permission while the object lives.
class ReadOnly
{
public:
    // Without write permission the folder's entries can still be listed and opened, but none can
    // be removed or created, so a delete inside fails. Permission bits do not bind a privileged
    // process, which is why the tests using this check PermissionBitsApply first.
    explicit ReadOnly(const QString &folder)
        : m_folder(folder)
    {
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    }
    // Write permission has to come back, or the later steps of a test and the removal of its
    // folders would fail.
    ~ReadOnly() { release(); }
    // Can be called early; the destructor then just sets the same permissions again.
    void release()
    {
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private:
    QString m_folder;
};

} // namespace

// Blocks are added through BlockIndex's static calls, and a restart of the fixture builds the
// index again from the stored rows. The tests compare what the index holds in memory with the rows
// in the database, the signals sent and the lines logged. Time is the fixture's own, so retries
// are reached by moving its clock.
class TestBlockIndex : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void restartKeepsDeleteAndLockBlocks();
    void deleteBlockOfAMissingFolder();
    void deleteBlockOfALockedFolder();
    void duplicates_data();
    void duplicates();
    void uploadDuplicateRetriesTheStoredBlock();
    void capacityBlockTwice();
    void invalidBlocks_data();
    void invalidBlocks();
    void nothingAddedWhileStopped();
    void queries();
    void recreatedFileSurvives();
    void refilledFolderSurvives();
    void storedBlockWithoutSnapshotDeletesNothing();

private:
    // Stores a row as an earlier run left it.
    bool storeRow(const QString &typeName, const QString &path);

    // One fixture serves all the tests; init opens it and cleanup closes it, as the index itself
    // lives as long as the process.
    SyncTest::BlockFixture m_fixture;
};

void TestBlockIndex::init()
{
    // Some tests look into the trash for a file by its name, and a leftover of the same name could
    // pass for the file just moved there. The folder is deleted outright, so XDG_DATA_HOME has to
    // name a directory of the test run's own.
    QDir(qEnvironmentVariable("XDG_DATA_HOME") + "/Trash").removeRecursively();
    QVERIFY(m_fixture.open());
}

void TestBlockIndex::cleanup()
{
    m_fixture.close();
}

// Writes past BlockIndex::add, which would try a delete at once. The row has two attempts, a fixed
// time of the last one and no snapshot; the index learns of it at the next restart.
bool TestBlockIndex::storeRow(const QString &typeName, const QString &path)
{
    QSqlQuery query(QSqlDatabase::database(m_fixture.database().connectionName()));
    query.prepare("INSERT INTO mwt_blockingevents (mwc_type, mwc_path, mwc_attempts, "
                  "mwc_lastattempt) VALUES (:type, :path, 2, 1700000000)");
    query.bindValue(":type", typeName);
    query.bindValue(":path", path);
    return query.exec();
}

// Eleven rows are stored: one for each type from 1 to 10, and one whose type name is not
// recognised. After the restart four blocks remain, of the types 0, 1, 2 and 8; the other seven
// are removed from the index and from the database.
void TestBlockIndex::restartKeepsDeleteAndLockBlocks()
{
    for (int type = 1; type <= 10; ++type) {
        const QString name = QString("f%1").arg(type);
        // These types carry a remote path, the others a local one.
        const bool download = type == 5 || type == 6 || type == 10;
        QVERIFY(storeRow(MSync::blockTypeName(type),
                         download ? m_fixture.remote(name) : m_fixture.local(name)));
    }
    // The type name in lower case does not match, so the row is read as type 0, and it is kept.
    QVERIFY(storeRow("blockeddownload", m_fixture.remote("lower")));

    // One instance for the process: what was connected before a restart
    // hears the restart.
    QSignalSpy removed(m_fixture.index(), &BlockIndex::removed);
    QSignalSpy added(m_fixture.index(), &BlockIndex::added);
    QSignalSpy state(m_fixture.index(), &BlockIndex::StateChanged);
    QVERIFY(m_fixture.restart());

    QCOMPARE(typesOf(m_fixture.index()->blocks()), QList<int>({0, 1, 2, 8}));
    QCOMPARE(typesOf(m_fixture.rows()), QList<int>({0, 1, 2, 8}));
    // The dropped rows are announced one by one, so a listener can forget them.
    QCOMPARE(typesOf(removed), QList<int>({3, 4, 5, 6, 7, 9, 10}));
    // The kept blocks are not announced as new.
    QCOMPARE(added.count(), 0);
    QCOMPARE(m_fixture.block(m_fixture.local("f1")).attempts(), 2);
    QCOMPARE(m_fixture.block(m_fixture.local("f1")).lastAttempt(), qint64(1700000000));
    QCOMPARE(state.count(), 1);
    const auto shown = state.at(0).at(0).value<std::shared_ptr<MSync::BlockState>>();
    QCOMPARE(shown->deleteFiles, 1);
    QCOMPARE(shown->deleteFolders, 1);
    // The state sent out leaves out the write lock, though the index's own state counts it.
    QCOMPARE(shown->writeLocks, 0);
    QCOMPARE(m_fixture.index()->state().writeLocks, 1);
    // The tick waits for the subscription (resume).
    QVERIFY(!m_fixture.index()->timer()->isActive());
}

// Adding a delete block tries the delete at once. Here there is nothing to delete, so the block is
// settled without a row or a signal.
void TestBlockIndex::deleteBlockOfAMissingFolder()
{
    QSignalSpy added(m_fixture.index(), &BlockIndex::added);
    BlockIndex::add(Block(MSync::BlockedDeleteFolder, m_fixture.local("gone")));
    QCOMPARE(added.count(), 0);
    QVERIFY(m_fixture.rows().isEmpty());
    QVERIFY(!BlockIndex::hasBlocks());
}

void TestBlockIndex::deleteBlockOfALockedFolder()
{
    PermissionBitsApply bits;
    if (!bits.applies())
        QSKIP("permission bits do not apply to this process");
    const QString locked = m_fixture.local("ro/locked");
    // Removing a folder needs write permission on its parent, so "ro" is the one that gets
    // protected, not "locked" itself.
    QVERIFY(QDir().mkpath(locked));
    ReadOnly readOnly(m_fixture.local("ro"));
    QSignalSpy added(m_fixture.index(), &BlockIndex::added);
    // The clock counts milliseconds, while the last attempt is kept in seconds: 1700000123000 is
    // stored as 1700000123.
    m_fixture.now = 1700000123000;

    BlockIndex::add(Block(MSync::BlockedDeleteFolder, locked));
    QVERIFY(QFileInfo::exists(locked));
    QCOMPARE(added.count(), 1);
    const QList<Block> rows = m_fixture.rows();
    QCOMPARE(rows.size(), 1);
    // The try made while adding counts as the first attempt.
    QCOMPARE(rows[0].attempts(), 1);
    QCOMPARE(rows[0].lastAttempt(), qint64(1700000123));
    // The signal already carries the row's id, so the block has to be stored before it is
    // announced.
    QCOMPARE(added.at(0).at(0).value<Block>().id(), rows[0].id());
    // A block waiting for its retry needs the tick, which comes every 30 seconds.
    QVERIFY(m_fixture.index()->timer()->isActive());
    QCOMPARE(m_fixture.index()->timer()->interval(), 30000);
}

void TestBlockIndex::duplicates_data()
{
    QTest::addColumn<int>("storedType");
    QTest::addColumn<QString>("storedPath");
    QTest::addColumn<int>("newType");
    QTest::addColumn<QString>("newPath");
    QTest::addColumn<bool>("duplicate");
    // A blocked folder covers what lies below it.
    QTest::newRow("file in a blocked folder") << 2 << "A" << 1 << "A/a.txt" << true;
    QTest::newRow("upload in a blocked folder") << 2 << "A" << 3 << "A/a.txt" << true;
    // The match goes by whole path parts: "A" covers "A/a.txt" but not "AB", nor the path "A"
    // itself.
    QTest::newRow("name sharing a folder's prefix") << 2 << "A" << 3 << "AB" << false;
    QTest::newRow("the blocked folder itself") << 2 << "A" << 3 << "A" << false;
    QTest::newRow("a file's path") << 1 << "a" << 3 << "a" << true;
    // Letter case counts, so "a" and "A" are two paths.
    QTest::newRow("a file's path, other case") << 1 << "a" << 3 << "A" << false;
    QTest::newRow("inside a file's path") << 1 << "a" << 3 << "a/b" << false;
    QTest::newRow("a write lock's path") << 8 << "a" << 9 << "a" << true;
    QTest::newRow("a missing root's path") << 9 << "a" << 8 << "a" << true;
    QTest::newRow("an upload's path") << 3 << "a" << 8 << "a" << true;
    // Blocks of these types do not claim their path, so another block can be added at it.
    QTest::newRow("a capacity block is no key") << 4 << "a" << 3 << "a" << false;
    QTest::newRow("a download is no key") << 6 << "~a" << 5 << "~a" << false;
}

// Stores one block, adds a second and checks whether the second is refused. A duplicate leaves one
// row, sends no signal and does not change the type found at its path; otherwise there are two
// rows and the new type is the one found.
void TestBlockIndex::duplicates()
{
    QFETCH(int, storedType);
    QFETCH(QString, storedPath);
    QFETCH(int, newType);
    QFETCH(QString, newPath);
    QFETCH(bool, duplicate);
    // "~" names a remote path.
    const auto path = [this](const QString &name) {
        return name.startsWith('~') ? m_fixture.remote(name.mid(1)) : m_fixture.local(name);
    };
    if (storedType == 1 || storedType == 2 || storedType == 8) {
        // As a restart finds them: a delete block is tried when added.
        QVERIFY(storeRow(MSync::blockTypeName(storedType), path(storedPath)));
        // The row was written past the index, which reads it only when it starts.
        QVERIFY(m_fixture.restart());
    } else {
        BlockIndex::add(Block(storedType, path(storedPath)));
    }
    QCOMPARE(m_fixture.index()->blocks().size(), 1);

    // Taken before the add, as a refused block must leave this answer as it was.
    const int before = BlockIndex::blockTypeOf(path(newPath));
    TestSupport::LogCapture log;
    QSignalSpy added(m_fixture.index(), &BlockIndex::added);
    BlockIndex::add(Block(newType, path(newPath)));
    QCOMPARE(added.count(), duplicate ? 0 : 1);
    // An upload, type 3, is refused without a warning, since a repeated upload block is the normal
    // result of a retry that failed again.
    QCOMPARE(log.count("WARN BlockedIndex - Duplicate block "), duplicate && newType != 3 ? 1 : 0);
    QCOMPARE(BlockIndex::blockTypeOf(path(newPath)), duplicate ? before : newType);
    QCOMPARE(m_fixture.rows().size(), duplicate ? 1 : 2);
}

// A second block for the same file reports that the running retry has failed. It must end the
// stored block's ongoing state, so that the upload can be tried again, and add no second row.
void TestBlockIndex::uploadDuplicateRetriesTheStoredBlock()
{
    const QString file = m_fixture.local("a.txt");
    QVERIFY(writeFile(file, "a"));
    BlockIndex::add(Block(MSync::BlockedUploadFile, file));
    // Moves the fixture's clock, so the retry comes without a real wait.
    m_fixture.now += BlockIndex::RetryNowMinMs;
    BlockIndex::retryUploadsNow();
    // One upload was started, with this one file in it.
    QCOMPARE(m_fixture.factory->uploads, QList<QStringList>{{file}});
    QVERIFY(m_fixture.block(file).isOngoing());

    TestSupport::LogCapture log;
    BlockIndex::add(Block(MSync::BlockedUploadFile, file));
    QVERIFY(!m_fixture.block(file).isOngoing());
    QCOMPARE(log.count("Duplicate block"), 0);
    QCOMPARE(m_fixture.rows().size(), 1);
}

// The second add finds its row already stored. It takes over that row's id and keeps a single
// block, but the message to the user's side is sent both times.
void TestBlockIndex::capacityBlockTwice()
{
    // Made before the first add, so that it records both messages.
    SyncTest::RecordingHub hub;
    const QString file = m_fixture.local("big.bin");
    BlockIndex::add(Block(MSync::BlockedUploadCapacity, file));
    const qint64 id = m_fixture.block(file).id();
    QVERIFY(id > 0);
    TestSupport::LogCapture log;
    BlockIndex::add(Block(MSync::BlockedUploadCapacity, file));
    QCOMPARE(hub.codes, QList<int>({26, 26}));
    QCOMPARE(hub.contexts, QStringList({QString(), QString()}));
    QCOMPARE(m_fixture.rows().size(), 1);
    QCOMPARE(m_fixture.index()->blocks().size(), 1);
    // The stored row's id is taken over, without an error.
    QCOMPARE(m_fixture.block(file).id(), id);
    QCOMPARE(log.count("Unable to add block to database"), 0);
    QCOMPARE(m_fixture.index()->state().capacity, 1);
}

void TestBlockIndex::invalidBlocks_data()
{
    // The rows are built before init has opened the fixture, so the sync folder's path is not
    // known yet. "<local>" holds its place until the test replaces it.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("valid");
    QTest::newRow("download inside the remote root") << 6 << "/u/Mivra/Sync/a" << true;
    QTest::newRow("download outside the remote root") << 6 << "/u/Mivra/Other/a" << false;
    // A download block needs a path below the remote root; a local path is refused even if it lies
    // in the sync folder.
    QTest::newRow("download at a local path") << 10 << "<local>/a" << false;
    QTest::newRow("write lock outside the sync folder") << 8 << "/tmp/a" << false;
    // The path has to lie below the sync folder; the folder itself is refused.
    QTest::newRow("the sync folder itself") << 3 << "<local>" << false;
    QTest::newRow("missing root with the root there") << 9 << "/tmp/a" << false;
    QTest::newRow("missing root inside the sync folder") << 9 << "<local>/a" << true;
}

void TestBlockIndex::invalidBlocks()
{
    QFETCH(int, type);
    QFETCH(QString, path);
    QFETCH(bool, valid);
    path.replace("<local>", m_fixture.root);
    SyncTest::RecordingHub hub;
    TestSupport::LogCapture log;
    BlockIndex::add(Block(type, path));
    // An invalid block is logged as an error and leaves nothing behind, neither in memory nor in
    // the database.
    QCOMPARE(BlockIndex::hasBlocks(), valid);
    QCOMPARE(log.count("ERROR BlockedIndex - Invalid blocked event added "), valid ? 0 : 1);
    QCOMPARE(m_fixture.rows().size(), valid ? 1 : 0);
}

void TestBlockIndex::nothingAddedWhileStopped()
{
    // A late event after the stop of sync: no sync area, so no block, and
    // nothing is deleted.
    const QString file = m_fixture.local("late.txt");
    QVERIFY(writeFile(file, "late"));
    // After this the index has no sync area, so no path can be valid.
    BlockIndex::clear();
    TestSupport::LogCapture log;
    BlockIndex::add(Block(MSync::BlockedDeleteFile, file));
    BlockIndex::add(Block(MSync::BlockedUploadFile, file));
    QVERIFY(!BlockIndex::hasBlocks());
    QCOMPARE(log.count("ERROR BlockedIndex - Invalid blocked event added "), 2);
    // The delete block must be refused before its delete is tried, or the file would be gone.
    QCOMPARE(readAll(file), QByteArray("late"));
}

// Four blocks of different types, and what the queries say about them, with paths that lie close
// to a blocked one without matching.
void TestBlockIndex::queries()
{
    BlockIndex::add(Block(MSync::BlockedUploadCapacity, m_fixture.local("up/a.txt")));
    BlockIndex::add(Block(MSync::BlockedDownload404, m_fixture.remote("down/b.txt")));
    BlockIndex::add(Block(MSync::BlockMissingURoot, m_fixture.local("c.txt")));
    BlockIndex::add(Block(MSync::BlockWriteLock, m_fixture.local("d.txt")));

    QVERIFY(BlockIndex::isBlocked(m_fixture.local("up/a.txt")));
    QVERIFY(BlockIndex::isBlocked(m_fixture.remote("down/b.txt")));
    // Missing roots and write locks do not count as blocked, though blockTypeOf finds them.
    QVERIFY(!BlockIndex::isBlocked(m_fixture.local("c.txt")));
    QVERIFY(!BlockIndex::isBlocked(m_fixture.local("d.txt")));
    QCOMPARE(BlockIndex::blockTypeOf(m_fixture.local("d.txt")), 8);
    // A folder above a blocked file has no type of its own.
    QCOMPARE(BlockIndex::blockTypeOf(m_fixture.local("up")), 0);
    QVERIFY(BlockIndex::hasMissingRoot());
    QCOMPARE(BlockIndex::countMissingRoots(), 1);
    QVERIFY(BlockIndex::hasUploadBlockUnder(m_fixture.local("up")));
    // "u" begins the text of "up/a.txt" but is no folder above it.
    QVERIFY(!BlockIndex::hasUploadBlockUnder(m_fixture.local("u")));
    // Only what lies below the path counts, not the path itself.
    QVERIFY(!BlockIndex::hasUploadBlockUnder(m_fixture.local("up/a.txt")));
    QVERIFY(BlockIndex::hasDownloadBlockUnder(m_fixture.remote("down")));
    QVERIFY(!BlockIndex::hasDownloadBlockUnder(m_fixture.remote("up")));
}

// Two deletes fail on a read-only folder and are stored with what was at their paths. One file is
// then replaced by the user and the other left alone: the retry may take only the second.
void TestBlockIndex::recreatedFileSurvives()
{
    PermissionBitsApply bits;
    if (!bits.applies())
        QSKIP("permission bits do not apply to this process");
    const QString kept = m_fixture.local("ro/kept.txt");
    const QString same = m_fixture.local("ro/same.txt");
    QVERIFY(QDir().mkpath(m_fixture.local("ro")));
    QVERIFY(writeFile(kept, "old"));
    QVERIFY(writeFile(same, "old"));
    {
        // Protected just while the blocks are added; when the scope ends, the retries below are
        // able to delete.
        ReadOnly readOnly(m_fixture.local("ro"));
        BlockIndex::add(Block(MSync::BlockedDeleteFile, kept));
        BlockIndex::add(Block(MSync::BlockedDeleteFile, same));
    }
    QCOMPARE(m_fixture.rows().size(), 2);

    // The user makes a new file at one path; the other stays as it was.
    QVERIFY(QFile::remove(kept));
    QVERIFY(writeFile(kept, "made anew"));
    QVERIFY(m_fixture.restart());
    QCOMPARE(m_fixture.index()->blocks().size(), 2);
    // By the last tick both blocks have to be settled, one by its delete and one by being given
    // up.
    for (int i = 0; i < 10; ++i)
        m_fixture.tickAfter(BlockIndex::TickMs);

    QCOMPARE(readAll(kept), QByteArray("made anew"));
    // The unchanged file went, to the trash.
    QVERIFY(!QFileInfo::exists(same));
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files/same.txt";
    QCOMPARE(readAll(trash), QByteArray("old"));
    QVERIFY(m_fixture.rows().isEmpty());
    // The block of the remade file is dropped as well, so the restart below finds no row that
    // could still delete it.
    QVERIFY(!BlockIndex::hasBlocks());
    QVERIFY(m_fixture.restart());
    QCOMPARE(readAll(kept), QByteArray("made anew"));
}

// The folder's version of the test above: a blocked folder delete may take the files the database
// knows, but not those added later, at the top or deeper down.
void TestBlockIndex::refilledFolderSurvives()
{
    PermissionBitsApply bits;
    if (!bits.applies())
        QSKIP("permission bits do not apply to this process");
    const QString folder = m_fixture.local("F");
    QVERIFY(QDir().mkpath(folder + "/sub"));
    QVERIFY(writeFile(folder + "/known.txt", "k"));
    QVERIFY(writeFile(folder + "/sub/deep.txt", "d"));
    // The database knows F, F/sub and their two files.
    MSync::SyncFolderRecord top(QFileInfo(folder), m_fixture.root, m_fixture.remote("F"));
    QVERIFY(m_fixture.database().insertFolder(top));
    MSync::SyncFolderRecord sub(QFileInfo(folder + "/sub"),
                                m_fixture.root,
                                m_fixture.remote("F/sub"));
    // The parent is named by the id it got when it was inserted, so the top folder has to be
    // stored first.
    sub.setParent(top.id());
    QVERIFY(m_fixture.database().insertFolder(sub));
    // Each file goes with the id of the folder directly above it.
    const QList<QPair<QString, qint64>> files{{"F/known.txt", top.id()},
                                              {"F/sub/deep.txt", sub.id()}};
    for (const auto &entry : files) {
        MSync::MSyncFile file{QFileInfo(m_fixture.local(entry.first))};
        file.setRemotePath(m_fixture.remote(entry.first));
        file.setFolderId(entry.second);
        QVERIFY(m_fixture.database().insertFile(file));
    }
    {
        // Only F itself is protected and F/sub stays writable, so the check below looks at
        // known.txt, which lies directly in F.
        ReadOnly readOnly(folder);
        BlockIndex::add(Block(MSync::BlockedDeleteFolder, folder));
    }
    QCOMPARE(m_fixture.rows().size(), 1);
    QVERIFY(QFileInfo::exists(folder + "/known.txt"));

    // The user fills the folder with new files.
    QVERIFY(writeFile(folder + "/new1.txt", "1"));
    // Also makes F/sub again should the first attempt have removed it.
    QVERIFY(QDir().mkpath(folder + "/sub/newdir"));
    QVERIFY(writeFile(folder + "/sub/newdir/new2.txt", "2"));
    QVERIFY(m_fixture.restart());
    for (int i = 0; i < 10; ++i)
        m_fixture.tickAfter(BlockIndex::TickMs);

    QCOMPARE(readAll(folder + "/new1.txt"), QByteArray("1"));
    QCOMPARE(readAll(folder + "/sub/newdir/new2.txt"), QByteArray("2"));
    // What the database knew went to the trash; what it did not know stays.
    QVERIFY(!QFileInfo::exists(folder + "/known.txt"));
    QVERIFY(!QFileInfo::exists(folder + "/sub/deep.txt"));
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files/";
    // Both files lie directly in the trash under their own names, so they were moved one by one
    // and not as part of their folder.
    QCOMPARE(readAll(trash + "known.txt"), QByteArray("k"));
    QCOMPARE(readAll(trash + "deep.txt"), QByteArray("d"));
    // The block is settled although the folder is still there with the new files in it.
    QVERIFY(m_fixture.rows().isEmpty());
    QVERIFY(m_fixture.restart());
    QCOMPARE(readAll(folder + "/new1.txt"), QByteArray("1"));
}

// One row for a file and one for a folder, both with something at their path. The tick has to drop
// both rows and leave the disk as it is.
void TestBlockIndex::storedBlockWithoutSnapshotDeletesNothing()
{
    // A row an older client wrote holds no snapshot: what is at its path
    // cannot be told from what was blocked, so it stays.
    const QString file = m_fixture.local("old.txt");
    QVERIFY(writeFile(file, "old"));
    QVERIFY(storeRow("BlockedDeleteFile", file));
    QVERIFY(storeRow("BlockedDeleteFolder", m_fixture.root + "/oldfolder"));
    // Made before the restart, so the index finds a folder at the stored path.
    QVERIFY(QDir().mkpath(m_fixture.root + "/oldfolder"));
    QVERIFY(m_fixture.restart());
    QCOMPARE(m_fixture.index()->blocks().size(), 2);
    m_fixture.tickAfter(BlockIndex::TickMs);
    QCOMPARE(readAll(file), QByteArray("old"));
    QVERIFY(QFileInfo::exists(m_fixture.root + "/oldfolder"));
    QVERIFY(m_fixture.rows().isEmpty());
}

// The index's timer needs an application object for its events, but no display.
QTEST_GUILESS_MAIN(TestBlockIndex)

#include "tst_blockindex.moc"
