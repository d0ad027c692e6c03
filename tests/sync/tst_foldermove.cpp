// Moving the sync folder with its database: across two small file systems
// (too small, and with room), within one file system (a rename), every
// refusal before the folder moves leaving folder, database and state file as
// they were, and a removal of the old folder that fails part-way or is
// killed leaving the new folder in use.
#include "foundation/filesystem.h"
#include "foundation/text.h"
#include "support/privileges.h"
#include "support/testpaths.h"
#include "sync/core/local/moveoperation.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"
#include "syncfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using MSync::moveoperation;

using SyncTest::readAll;
using SyncTest::writeFile;

namespace {

// Answers 0 when stat fails. A rename keeps a file's inode while a copy gets a new one, which is
// how sameFileSystemIsOneRename tells the two apart.
ino_t inodeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Sets or clears the immutable flag, which keeps even root from removing the
// file; false where the file system keeps no such flag.
bool setImmutable(const QString &path, bool on)
{
    // O_NOFOLLOW makes the open fail on a symbolic link, so the flag is never changed on a file
    // that a link points to. Read-only access is enough, as the two ioctl calls change the inode's
    // flags and not its content.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The flags are read first and written back with one bit changed, so the file's other flags
    // survive.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// One answer of the sqlite3 program.
QString sqlite(const QString &database, const QString &statement)
{
    // The database is read by a separate program, so the checks do not lean on MSyncDatabase,
    // whose rows they judge. The arguments go as a list without a shell, so quotes and bars in a
    // statement need no escaping.
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {database, statement});
    // Also false when the program could not be started; the text returned then matches no expected
    // value, so the comparison fails and shows it.
    if (!process.waitForFinished(30000))
        return QStringLiteral("(sqlite3 did not answer)");
    // Columns come separated by a bar and rows by a line feed. Trimming drops the last line feed,
    // so a count compares equal to "3".
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

// Each test mounts its file systems below m_dir, builds a sync folder with makeSyncFolder, runs a
// moveoperation and then checks disk, state file and database. The outcome is judged by
// verifyUntouched after a refusal and by verifyInUse where the old folder was not fully removed.
// m_root and m_database stay the paths from before the move; the new root comes from the result or
// is worked out by the test.
class TestFolderMove : public QObject
{
    Q_OBJECT

public:
    explicit TestFolderMove(const QString &noMounts)
        : m_noMounts(noMounts)
    {}

private slots:
    void init();
    void cleanup();
    void tooSmallAcrossFileSystems();
    void withRoomAcrossFileSystems();
    void sameFileSystemIsOneRename();
    void refusalsLeaveEverything_data();
    void refusalsLeaveEverything();
    void removalLeavesAnEntry_data();
    void removalLeavesAnEntry();
    void killedDuringRemoval();

private:
    // The sync folder at <mount>/Sync with two files in a/b, its state file
    // and a database of its rows.
    void makeSyncFolder(const QString &mount);
    // Folder, database and state file as they were made.
    void verifyUntouched();
    // The folder at its new root with its state file, and every row of the
    // database at the new root, its file there whole: what a start syncs
    // from, with nothing missing that a confirmation would delete.
    void verifyInUse(const QString &moved);
    bool mount(const QString &name, int kibibytes);

    // Empty when the process has its own mount namespace, otherwise the reason it has none, which
    // init() gives as the skip text.
    QString m_noMounts;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after m_dir and so destroyed before it: the mount points lie inside that directory.
    std::vector<std::unique_ptr<SmallTmpfs>> m_mounts;
    QString m_root;
    QString m_database;
    // The database file as makeSyncFolder left it after closing, for the byte comparison in
    // verifyUntouched.
    QByteArray m_databaseBytes;
};

void TestFolderMove::init()
{
    // Checked before anything is made: without mounts of its own the test cannot set up its file
    // systems.
    if (!m_noMounts.isEmpty())
        QSKIP(qPrintable(m_noMounts));
    m_dir = std::make_unique<QTemporaryDir>(QDir::homePath() + QStringLiteral("/move-XXXXXX"));
    QVERIFY(m_dir->isValid());
    m_database = m_dir->filePath(QStringLiteral("db/dlsq.db"));
    // Only the directory of the database is made here; the database file itself comes from
    // makeSyncFolder.
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("db"))));
}

void TestFolderMove::cleanup()
{
    // The mounts go first, since a directory that still has a file system mounted on it cannot be
    // removed.
    m_mounts.clear();
    m_dir.reset();
}

bool TestFolderMove::mount(const QString &name, int kibibytes)
{
    // The name is relative to m_dir and may lie inside an earlier mount, as "from/Sync/a/stuck"
    // does. The object is kept until cleanup() even when the mount failed, and the caller checks
    // the answer.
    m_mounts.push_back(std::make_unique<SmallTmpfs>(m_dir->filePath(name), kibibytes));
    return m_mounts.back()->isMounted();
}

void TestFolderMove::makeSyncFolder(const QString &mount)
{
    m_root = mount + QStringLiteral("/Sync");
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/a/b")));
    QVERIFY(writeFile(m_root + QStringLiteral("/a/b/one.txt"), "one"));
    // The two files have 3 and 4 bytes. tooSmallAcrossFileSystems expects their sum, 7, in its
    // message, and verifyInUse compares each size with its row.
    QVERIFY(writeFile(m_root + QStringLiteral("/two.txt"), "two!"));
    auto state = std::make_shared<MSync::syncdata>(QStringLiteral("/u/Mivra/Sync"),
                                                   m_root,
                                                   QStringLiteral("u"),
                                                   m_dir->filePath(QStringLiteral("db")),
                                                   m_database);
    QVERIFY(state->save(MSync::syncStateFilePath(m_root)));

    MDao::MSyncDatabase db(m_database, state);
    QVERIFY(db.load());
    // A gap in the ids, so that ids given anew would differ.
    MSync::SyncFolderRecord gap(QFileInfo(m_root + QStringLiteral("/gone")),
                                m_root,
                                QStringLiteral("/u/Mivra/Sync/gone"));
    QVERIFY(db.insertFolder(gap));
    // The parent of the root row. No row has this id, so the root drops out when folders are
    // joined with their parents.
    qint64 parent = -1;
    // Parents come first: insertFolder gives the record its id, which the next pass stores as the
    // parent. The chain is root, then a below the root, then b below a.
    for (const QString &relative : {QString(), QStringLiteral("/a"), QStringLiteral("/a/b")}) {
        MSync::SyncFolderRecord folder(QFileInfo(m_root + relative),
                                       m_root,
                                       QStringLiteral("/u/Mivra/Sync") + relative);
        folder.setParent(parent);
        QVERIFY(db.insertFolder(folder));
        parent = folder.id();
    }
    // Deleted only after the other three rows are in. Were it deleted before them, its id could be
    // given out again and the gap would close.
    QVERIFY(db.deleteFolder(gap));
    // After the loop "parent" holds the id of a/b, the folder of one.txt. The file directly in the
    // root gets folder id 0, which names no row in the folder table.
    const QList<QPair<QString, qint64>> files{{QStringLiteral("/a/b/one.txt"), parent},
                                              {QStringLiteral("/two.txt"), 0}};
    for (const auto &entry : files) {
        MSync::MSyncFile file{QFileInfo(m_root + entry.first)};
        file.setRemotePath(QStringLiteral("/u/Mivra/Sync") + entry.first);
        file.setLocalSize(QFileInfo(m_root + entry.first).size());
        file.setFolderId(entry.second);
        QVERIFY(db.insertFile(file));
    }
    // Closed before the bytes are read, so that they are those of a finished file and the move
    // finds no open connection of the test.
    db.unload();
    m_databaseBytes = readAll(m_database);
}

void TestFolderMove::verifyUntouched()
{
    QCOMPARE(readAll(m_root + QStringLiteral("/a/b/one.txt")), QByteArray("one"));
    QCOMPARE(readAll(m_root + QStringLiteral("/two.txt")), QByteArray("two!"));
    MSync::syncdata state;
    // Loading also shows that the state file is still at the old root and readable.
    QVERIFY(state.load(MSync::syncStateFilePath(m_root)));
    QCOMPARE(state.local, m_root);
    QCOMPARE(state.databasepath, m_database);
    // Compared byte for byte, so even a rewrite that leaves the same rows would be noticed.
    QCOMPARE(readAll(m_database), m_databaseBytes);
    // No temporary database and no archive are left beside it.
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("db"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("dlsq.db")});
}

void TestFolderMove::verifyInUse(const QString &moved)
{
    QCOMPARE(readAll(moved + QStringLiteral("/a/b/one.txt")), QByteArray("one"));
    QCOMPARE(readAll(moved + QStringLiteral("/two.txt")), QByteArray("two!"));
    MSync::syncdata state;
    QVERIFY(state.load(MSync::syncStateFilePath(moved)));
    QCOMPARE(state.local, moved);
    QCOMPARE(state.databasepath, m_database);
    // One line for each file row, its path and recorded size, such as "<root>/two.txt|4".
    const QStringList files =
        sqlite(m_database,
               QStringLiteral("SELECT mwc_localpath || '|' || mwc_localsize FROM mwt_files"))
            .split(QLatin1Char('\n'));
    // The two files of makeSyncFolder; files a test adds on disk have no rows. An empty answer
    // splits into one empty string, so it fails here too.
    QCOMPARE(files.size(), 2);
    for (const QString &file : files) {
        const QString path = file.section(QLatin1Char('|'), 0, 0);
        // The slash belongs to the check: without it a sibling such as "Sync2" would pass as being
        // inside "Sync".
        QVERIFY2(path.startsWith(moved + QLatin1Char('/')), qPrintable(path));
        // QFileInfo gives size 0 for a file that is not there, so a missing one.txt shows up as
        // "0" against "3".
        QCOMPARE(QString::number(QFileInfo(path).size()), file.section(QLatin1Char('|'), 1));
    }
    // Compares the first characters of each path with the new root. Unlike LIKE, substr does not
    // treat "%" or "_" in a path as wildcards. The three rows are the root, a and a/b; the gap row
    // was deleted.
    QCOMPARE(sqlite(m_database,
                    QStringLiteral(
                        "SELECT count(*) FROM mwt_folders WHERE substr(mwc_localpath, 1, "
                        "%1) = '%2'")
                        .arg(moved.size())
                        .arg(moved)),
             QStringLiteral("3"));
}

void TestFolderMove::tooSmallAcrossFileSystems()
{
    QVERIFY(mount(QStringLiteral("from"), 4096));
    // 8 MiB would hold the 7 bytes many times over, but not the buffer of 524288000 bytes (500
    // MiB) that the move wants on top.
    QVERIFY(mount(QStringLiteral("to"), 8192));
    makeSyncFolder(m_dir->filePath(QStringLiteral("from")));
    const QString destination = m_dir->filePath(QStringLiteral("to"));

    // Read before the run, because the refusal names the free space it found; the two agree only
    // while nothing is written to the destination.
    const qint64 free = free_disk_space(destination);
    const moveoperation::result result = moveoperation(m_database, m_root, destination).run();
    QCOMPARE(result.error.type(), int(Error::InvalidRequest));
    QCOMPARE(result.error.message(),
             QStringLiteral("There is not enough disk space to move. %1 required( + %2 buffer ). "
                            "%3 is availiable")
                 .arg(format_size(7), format_size(524288000), format_size(free)));
    QCOMPARE(result.root, QString());
    verifyUntouched();
    QVERIFY(!QFileInfo::exists(destination + QStringLiteral("/Sync")));
}

void TestFolderMove::withRoomAcrossFileSystems()
{
    QVERIFY(mount(QStringLiteral("from"), 4096));
    // tmpfs takes memory only for what is written: 600 MiB of room cost
    // nothing here.
    QVERIFY(mount(QStringLiteral("to"), 600 * 1024));
    makeSyncFolder(m_dir->filePath(QStringLiteral("from")));
    // Neither made beforehand nor spelled without its last slash: the move has to create "Data"
    // and still answer a root with single slashes.
    const QString destination = m_dir->filePath(QStringLiteral("to/Data/"));
    const QString moved = m_dir->filePath(QStringLiteral("to/Data/Sync"));
    // The ids and parents as text, taken before the move, to be compared whole with the same query
    // afterwards.
    const QString before =
        sqlite(m_database,
               QStringLiteral("SELECT mwc_id, mwc_parent FROM mwt_folders ORDER BY mwc_id"));

    const moveoperation::result result = moveoperation(m_database, m_root, destination).run();
    QCOMPARE(result.error.type(), int(Error::NoError));
    QCOMPARE(result.root, moved);
    QCOMPARE(result.databasePath, m_database);
    QVERIFY(!QFileInfo::exists(m_root));
    QCOMPARE(readAll(moved + QStringLiteral("/a/b/one.txt")), QByteArray("one"));
    QVERIFY(!QFileInfo::exists(m_database + QStringLiteral(".save")));
    // Beside the database the mark of the move, until the new root is
    // stored for good.
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("db"))).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral("dlsq.db"), QStringLiteral("dlsq.db.moved")}));
    // The mark holds the state of the moved folder and outlasts the run. It stays until
    // clearMovedMarker is called, after which movedTo answers false.
    MSync::syncdata marked;
    QVERIFY(moveoperation::movedTo(m_database, &marked));
    QCOMPARE(marked.local, moved);
    moveoperation::clearMovedMarker(m_database);
    QVERIFY(!moveoperation::movedTo(m_database, &marked));

    MSync::syncdata state;
    QVERIFY(state.load(MSync::syncStateFilePath(moved)));
    QCOMPARE(state.local, moved);
    QCOMPARE(state.databasepath, m_database);

    // Every row under the new root, each keeping its id; parent and folder
    // ids join the rows they named before.
    QCOMPARE(sqlite(m_database,
                    QStringLiteral("SELECT mwc_id, mwc_parent FROM mwt_folders ORDER BY mwc_id")),
             before);
    QCOMPARE(sqlite(m_database,
                    QStringLiteral(
                        "SELECT count(*) FROM mwt_folders WHERE substr(mwc_localpath, 1, "
                        "%1) = '%2'")
                        .arg(moved.size())
                        .arg(moved)),
             QStringLiteral("3"));
    // Joins each folder to the row its parent id names. Two lines are expected, a below the root
    // and b below a; the root's parent -1 finds no row.
    QCOMPARE(sqlite(m_database,
                    QStringLiteral("SELECT c.mwc_localpath || '|' || p.mwc_localpath FROM "
                                   "mwt_folders c JOIN mwt_folders p ON c.mwc_parent = p.mwc_id "
                                   "ORDER BY c.mwc_id")),
             moved + QStringLiteral("/a|") + moved + QLatin1Char('\n') + moved
                 + QStringLiteral("/a/b|") + moved + QStringLiteral("/a"));
    // Only one.txt appears, since two.txt has folder id 0 and joins nothing.
    QCOMPARE(sqlite(m_database,
                    QStringLiteral("SELECT f.mwc_localpath || '|' || d.mwc_localpath FROM "
                                   "mwt_files f JOIN mwt_folders d ON f.mwc_folderid = d.mwc_id")),
             moved + QStringLiteral("/a/b/one.txt|") + moved + QStringLiteral("/a/b"));
    // The remote paths must come through unchanged: only the local side moves. Ordering by id
    // gives the order of insertion.
    QCOMPARE(sqlite(m_database,
                    QStringLiteral("SELECT mwc_remotepath FROM mwt_files ORDER BY mwc_id")),
             QStringLiteral("/u/Mivra/Sync/a/b/one.txt\n/u/Mivra/Sync/two.txt"));
}

void TestFolderMove::sameFileSystemIsOneRename()
{
    // With 4 MiB in all, the file system could never offer the 500 MiB buffer, so success also
    // shows that a rename is not held to that check.
    QVERIFY(mount(QStringLiteral("from"), 4096));
    makeSyncFolder(m_dir->filePath(QStringLiteral("from")));
    // Taken before the run, as the old path is gone afterwards.
    const ino_t inode = inodeOf(m_root + QStringLiteral("/a/b/one.txt"));
    const QString destination = m_dir->filePath(QStringLiteral("from/Other"));
    const moveoperation::result result = moveoperation(m_database, m_root, destination).run();
    QCOMPARE(result.error.type(), int(Error::NoError));
    QCOMPARE(result.root, destination + QStringLiteral("/Sync"));
    QCOMPARE(inodeOf(result.root + QStringLiteral("/a/b/one.txt")), inode);
}

// What is in the way → the refusal's code; nothing moved, nothing made.
void TestFolderMove::refusalsLeaveEverything_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("type");

    QTest::newRow("destination cannot be made") << "locked" << int(Error::CannotCreate);
    QTest::newRow("old database cannot open") << "database" << int(Error::DatabaseError);
    QTest::newRow("no state file") << "state" << int(Error::InvalidState);
    // This row and the next share one error code; what tells them apart is the check of the
    // destination at the end of the test.
    QTest::newRow("a file as destination") << "file" << int(Error::UnkownError);
    QTest::newRow("into itself") << "itself" << int(Error::UnkownError);
}

void TestFolderMove::refusalsLeaveEverything()
{
    QFETCH(QString, fault);
    QFETCH(int, type);

    QVERIFY(mount(QStringLiteral("from"), 4096));
    makeSyncFolder(m_dir->filePath(QStringLiteral("from")));
    // The destination for the rows that do not set their own. It does not exist yet, so the last
    // check can tell whether a refused move made it.
    QString destination = m_dir->filePath(QStringLiteral("to"));
    const QString locked = m_dir->filePath(QStringLiteral("locked"));
    QByteArray stateBytes;
    if (fault == QLatin1String("locked")) {
        QVERIFY(QDir().mkpath(locked));
        // Without write permission on the directory, nothing can be created below it.
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
        destination = locked + QStringLiteral("/to");
    } else if (fault == QLatin1String("database")) {
        // A directory with an entry in it stands where the database file should be, so it cannot
        // be opened as one. m_database now names it; init() sets the path anew for the next row.
        m_database = m_dir->filePath(QStringLiteral("db/folder.db"));
        QVERIFY(QDir().mkpath(m_database + QStringLiteral("/x")));
    } else if (fault == QLatin1String("state")) {
        // Kept so that the state file can be put back after the run; verifyUntouched has to load
        // it.
        stateBytes = readAll(MSync::syncStateFilePath(m_root));
        QVERIFY(QFile::remove(MSync::syncStateFilePath(m_root)));
    } else if (fault == QLatin1String("file")) {
        QVERIFY(writeFile(destination, "in the way"));
    } else {
        destination = m_root + QStringLiteral("/a");
    }

    // Declared outside the block, as it is checked after "bits" has gone out of scope.
    moveoperation::result result;
    {
        // Root passes over permission bits, which would let the move write into the locked
        // directory. The guard covers the run alone, and applies() confirms that the bits count.
        PermissionBitsApply bits;
        QVERIFY(bits.applies());
        result = moveoperation(m_database, m_root, destination).run();
    }
    // Not checked, because the directory exists only in the "locked" row.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(result.error.type(), type);
    QCOMPARE(result.root, QString());
    QCOMPARE(result.databasePath, QString());
    if (fault == QLatin1String("database")) {
        // verifyUntouched compares m_database with the real database's path and bytes, and here it
        // names the directory, so this row ends with its own check.
        QVERIFY(QFileInfo(m_database).isDir());
        return;
    }
    if (fault == QLatin1String("state")) {
        QVERIFY(writeFile(MSync::syncStateFilePath(m_root), stateBytes));
    }
    verifyUntouched();
    if (fault == QLatin1String("file"))
        QCOMPARE(readAll(destination), QByteArray("in the way"));
    else if (fault == QLatin1String("itself"))
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/a/Sync")));
    else
        QVERIFY(!QFileInfo::exists(destination));
}

// An entry of the old folder that cannot be removed → the move has
// happened all the same: the new folder is in use, the entry named.
void TestFolderMove::removalLeavesAnEntry_data()
{
    QTest::addColumn<QString>("entry");

    QTest::newRow("a drive mounted inside") << "mount";
    QTest::newRow("an immutable file") << "immutable";
}

void TestFolderMove::removalLeavesAnEntry()
{
    QFETCH(QString, entry);

    QVERIFY(mount(QStringLiteral("from"), 4096));
    QVERIFY(mount(QStringLiteral("to"), 600 * 1024));
    makeSyncFolder(m_dir->filePath(QStringLiteral("from")));
    const QString stuck = m_root + QStringLiteral("/a/stuck");
    bool immutable = false;
    // Set up before the flag is, and it reads "immutable" by reference on leaving, so it also runs
    // when a check fails part-way. It comes before cleanup(), which could not delete an immutable
    // file.
    const auto undo = qScopeGuard([&] {
        if (immutable)
            setImmutable(stuck, false);
    });
    if (entry == QLatin1String("mount")) {
        // A mount point in use cannot be removed, so the old folder's a/stuck has to stay.
        QVERIFY(mount(QStringLiteral("from/Sync/a/stuck"), 1024));
    } else {
        QVERIFY(writeFile(stuck, "stays"));
        immutable = setImmutable(stuck, true);
        // Without the flag the file could simply be deleted, and the row would test nothing.
        if (!immutable)
            QSKIP("this file system keeps no immutable flag");
    }
    const QString destination = m_dir->filePath(QStringLiteral("to"));
    const QString moved = destination + QStringLiteral("/Sync");

    const moveoperation::result result = moveoperation(m_database, m_root, destination).run();
    // What stays behind is no error: the new root is reported as after a full move, and the
    // leftover is named in notRemoved.
    QCOMPARE(result.error.type(), int(Error::NoError));
    QCOMPARE(result.root, moved);
    QCOMPARE(result.databasePath, m_database);
    QVERIFY2(result.notRemoved.contains(stuck), qPrintable(result.notRemoved));
    verifyInUse(moved);
    MSync::syncdata marked;
    QVERIFY(moveoperation::movedTo(m_database, &marked));
    QCOMPARE(marked.local, moved);
    QCOMPARE(marked.databasepath, m_database);
}

// Killed once the move has switched to the new folder, while it removes the
// old one → a start afterwards (as the application's: the mark beside the
// database) takes the new folder, which holds every file of the database.
void TestFolderMove::killedDuringRemoval()
{
    // Larger than in the other tests: tmpfs gives each file with content at least one page, so
    // with 4 KiB pages 4000 files take about 16 MB.
    QVERIFY(mount(QStringLiteral("from"), 64 * 1024));
    QVERIFY(mount(QStringLiteral("to"), 600 * 1024));
    makeSyncFolder(m_dir->filePath(QStringLiteral("from")));
    // Enough entries that their removal takes a while.
    constexpr int Count = 4000;
    for (int i = 0; i < Count; ++i) {
        // File i goes into folder i % 40, so there are 100 files in each. File 3207, read at the
        // end, is in d7, as 3207 = 80 * 40 + 7.
        const QString path = m_root + QStringLiteral("/many/d%1/f%2.txt").arg(i % 40).arg(i);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(writeFile(path, QByteArray::number(i)));
    }
    const QString destination = m_dir->filePath(QStringLiteral("to"));
    const QString moved = destination + QStringLiteral("/Sync");
    const QString marker = moveoperation::movedMarkerPath(m_database);

    // The move runs in a process of its own, so that it can be killed without ending the test.
    // Started from here, it shares the test's mount namespace and sees the same mounts.
    QProcess driver;
    driver.setProcessChannelMode(QProcess::ForwardedChannels);
    driver.start(TestPaths::fromEnvironment("SYNC_FOLDERMOVE_DRIVER"),
                 {m_database, m_root, destination});
    QVERIFY(driver.waitForStarted(10000));
    // Polled without the event loop, so that the kill comes once the
    // removal has begun: one file of a folder of "many" gone.
    const auto removing = [&] {
        // The mark comes first: until it exists the move has not switched to the new folder, and
        // stopping it then would test something else.
        if (!QFileInfo::exists(marker))
            return false;
        for (int i = 0; i < 40; ++i) {
            // Both "%1" take the same number, so d0/f0.txt to d39/f39.txt are looked at, one file
            // for each folder. Whichever folder is emptied first, 40 lookups a round are enough.
            if (!QFileInfo::exists(m_root + QStringLiteral("/many/d%1/f%1.txt").arg(i)))
                return true;
        }
        return false;
    };
    QElapsedTimer waited;
    waited.start();
    while (!removing()) {
        // A wait of 0 only asks whether the process has ended. If it has, there is no removal left
        // to interrupt and the test fails instead of looping on.
        QVERIFY2(!driver.waitForFinished(0), "the move ended before its removal was seen");
        QVERIFY(waited.elapsed() < 120000);
        QThread::usleep(100);
    }
    driver.kill();
    QVERIFY(driver.waitForFinished(10000));
    // An exit by itself between the last look and the kill would give NormalExit, so this proves
    // that the move was cut off.
    QCOMPARE(driver.exitStatus(), QProcess::CrashExit);
    // Hidden files are not counted, so the full number is the 4000 made here and the two of
    // makeSyncFolder.
    QDirIterator left(m_root, QDir::Files, QDirIterator::Subdirectories);
    int remaining = 0;
    while (left.hasNext()) {
        left.next();
        ++remaining;
    }
    qInfo("files of the old folder left when killed: %d of %d", remaining, Count + 2);
    // Something must be left of the old folder, or the removal was already through and the kill
    // proved nothing.
    QVERIFY(remaining > 0);

    MSync::syncdata started;
    QVERIFY(moveoperation::movedTo(m_database, &started));
    QCOMPARE(started.local, moved);
    QCOMPARE(started.databasepath, m_database);
    verifyInUse(moved);
    // The files under "many" have no rows, so verifyInUse does not reach them; this one stands for
    // them, its content being its own number.
    QCOMPARE(readAll(moved + QStringLiteral("/many/d7/f3207.txt")), QByteArray("3207"));
}

int main(int argc, char **argv)
{
    // Before any thread: the test's mounts stay its own.
    const QString noMounts = enterOwnMountNamespace();
    QCoreApplication app(argc, argv);
    // The reason goes to the test object instead of ending the program here, so each test is
    // reported as skipped with that text.
    TestFolderMove test(noMounts);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_foldermove.moc"
