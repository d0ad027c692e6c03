// The folder mover: a tree moved file by file (across file systems from a
// small tmpfs to the disk), what stays when a file cannot move, the source
// folders removed only when emptied, the busy marks of every file, paths
// mapped by their leading source only, and the two special files.
#include "eventrun.h"
#include "foundation/filesystem.h"
#include "foundation/platform/shellutil.h"
#include "support/logcapture.h"
#include "support/privileges.h"
#include "support/testpaths.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/events/foldermover.h"
#include "syncfiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

using MSync::FolderMover;
using MSync::MoveResult;
using SyncTest::readAll;
using SyncTest::writeFile;

namespace {

// Each value picks one row of move_data() and is used twice in move(): once to alter the tree
// before the move, once to choose the checks after it. A new value needs its row and its checks;
// the first switch falls to its default for a case that needs no change of setup.
enum class Case {
    SamePath,
    EmptySource,
    TreeAcrossFileSystems,
    UnreadableFile,
    NewPathTaken,
    TargetNotMade,
    SourceInsideItself,
    SpecialFiles,
};

// A whole number of seconds in the past, so that it compares equal after a copy; a file left with
// the time of its copying would show the present instead.
const QDateTime kOld = QDateTime::fromSecsSinceEpoch(1500000000);

// True only for exit code 0. cmp gives 1 for differing bytes and 2 for a file it cannot read, and
// a cmp that cannot be started gives a negative value, so false alone does not prove that two
// readable files differ.
bool sameBytes(const QString &a, const QString &b)
{
    return QProcess::execute(QStringLiteral("cmp"), {QStringLiteral("-s"), a, b}) == 0;
}

// The time is set last because writing the bytes would renew it. The chain stops at the first step
// that fails.
bool writeOld(const QString &path, const QByteArray &bytes)
{
    return QDir().mkpath(QFileInfo(path).path()) && writeFile(path, bytes)
           && set_path_mtime(path, kOld.toSecsSinceEpoch());
}

} // namespace

// Lets the enum travel through QVariant as a test data column. It has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Case)

class TestFolderMover : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void move_data();
    void move();
    void killedDuringMoveAcrossFileSystems();

private:
    QString disk(const QString &relative) const { return m_dir->filePath(relative); }

    // Declared before the mount so that it is destroyed after it: the mount point lies inside this
    // folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SmallTmpfs> m_tmpfs;
    QString m_mount;
};

// Runs before every data row and every test, so each gets an empty folder and a fresh mount. A
// skip here also keeps the test function itself from running, even the kill test, which mounts a
// tmpfs of its own.
void TestFolderMover::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_mount = disk(QStringLiteral("fs"));
    m_tmpfs = std::make_unique<SmallTmpfs>(m_mount, 4096);
    if (!m_tmpfs->isMounted())
        QSKIP("no tmpfs can be mounted here");
}

void TestFolderMover::cleanup()
{
    // The tmpfs goes first: its mount point is a folder inside m_dir, which could not be removed
    // whole while something is mounted there.
    m_tmpfs.reset();
    m_dir.reset();
}

void TestFolderMover::move_data()
{
    QTest::addColumn<Case>("kind");
    QTest::newRow("same path") << Case::SamePath;
    QTest::newRow("empty source") << Case::EmptySource;
    QTest::newRow("three levels across file systems") << Case::TreeAcrossFileSystems;
    QTest::newRow("one unreadable file") << Case::UnreadableFile;
    QTest::newRow("new path taken") << Case::NewPathTaken;
    QTest::newRow("target cannot be made") << Case::TargetNotMade;
    QTest::newRow("source inside itself") << Case::SourceInsideItself;
    QTest::newRow("desktop.ini and .mivracloud") << Case::SpecialFiles;
}

void TestFolderMover::move()
{
    QFETCH(Case, kind);
    // The tree starts on the tmpfs and goes to the disk: every file is copied.
    QString source = m_mount + QStringLiteral("/S/a");
    QString target = disk(QStringLiteral("T/a"));
    // Every file holds its own relative path as its content, so a file that lands in the wrong
    // place is told by its bytes. The four come to 8 + 10 + 14 + 12 = 44 bytes.
    const QStringList tree = {QStringLiteral("/one.txt"),
                              QStringLiteral("/b/two.txt"),
                              QStringLiteral("/b/c/three.txt"),
                              QStringLiteral("/b/c/.hidden")};
    QVERIFY(QDir().mkpath(source));
    if (kind != Case::EmptySource && kind != Case::SamePath) {
        for (const QString &file : tree)
            QVERIFY(writeOld(source + file, file.toUtf8()));
    }
    switch (kind) {
    case Case::SamePath:
        target = source;
        break;
    case Case::NewPathTaken:
        // Only this one path collides; the other three files still have a free place to go.
        QVERIFY(writeOld(target + QStringLiteral("/b/two.txt"), "already there"));
        break;
    case Case::TargetNotMade:
        // T is a plain file here, so the folder T/a cannot be made below it.
        QVERIFY(writeFile(disk(QStringLiteral("T")), "a file where a folder goes"));
        break;
    case Case::SourceInsideItself:
        // The source path occurs twice in this file's path. With source /m/S/a and target /d/T/a,
        // the file /m/S/a/x/m/S/a/f has to arrive at /d/T/a/x/m/S/a/f; replacing every occurrence
        // would give /d/T/a/x/d/T/a/f.
        QVERIFY(writeOld(source + QStringLiteral("/x") + source + QStringLiteral("/f"), "deep"));
        break;
    case Case::SpecialFiles:
        QVERIFY(writeOld(source + QStringLiteral("/b/desktop.ini"), "[.ShellClassInfo]"));
        QVERIFY(writeOld(source + QStringLiteral("/b/c/.mivracloud"), "record"));
        break;
    default:
        break;
    }
    const QString unreadable = source + QStringLiteral("/b/c/three.txt");
    if (kind == Case::UnreadableFile)
        QVERIFY(::chmod(QFile::encodeName(unreadable).constData(), 0) == 0);

    auto ignoreList = std::make_shared<MSync::MIgnoreList>();
    TestSupport::LogCapture log;
    MoveResult result;
    {
        // Root reads a file of mode 0 regardless, and the unreadable case would then prove
        // nothing, so the move runs only where permission bits count. The scope ends before the
        // checks begin.
        PermissionBitsApply bits;
        QVERIFY(bits.applies());
        result = FolderMover(source, target, ignoreList, m_dir->path()).move();
    }
    QCOMPARE(result.source, source);
    QCOMPARE(result.target, target);
    // These two stay zero in every case: a file that cannot be opened is expected in failedFiles,
    // and a target root that cannot be made in rootFailed.
    QCOMPARE(result.failedFolders, 0);
    QCOMPARE(result.unreadableFiles, 0);
    // Holds only for files of the tree, whose content is their path: gone from the source, whole
    // at the target, and with the old modification time kept.
    const auto movedWhole = [&](const QString &file) {
        const QFileInfo info(target + file);
        return !QFileInfo::exists(source + file) && readAll(target + file) == file.toUtf8()
               && info.lastModified() == kOld;
    };

    switch (kind) {
    case Case::SamePath:
        QCOMPARE(log.count(QStringLiteral("Already good ") + source), 1);
        QCOMPARE(result.files + result.folders + result.bytesMoved + result.failedFiles, 0);
        QVERIFY(QFileInfo(source).isDir());
        break;
    case Case::EmptySource:
        QCOMPARE(result.files, 0);
        // The root is not counted: it is made at the target, yet the count is 0 here and 2 for the
        // full tree, which has /b and /b/c below it.
        QCOMPARE(result.folders, 0);
        QVERIFY(QFileInfo(target).isDir());
        QVERIFY(!QFileInfo::exists(source));
        QCOMPARE(log.count(QStringLiteral("Deleted tree ") + source), 1);
        break;
    case Case::TreeAcrossFileSystems: {
        QCOMPARE(result.files, 4);
        QCOMPARE(result.folders, 2);
        QCOMPARE(result.failedFiles, 0);
        qint64 bytes = 0;
        for (const QString &file : tree) {
            QVERIFY2(movedWhole(file), qPrintable(file));
            bytes += file.toUtf8().size();
            // Both ends of every file marked before it was touched: the
            // watcher's echo of each is swallowed once.
            QVERIFY(ignoreList->checkShouldIgnoreAndRelease(source + file, MUuid(), 1));
            QVERIFY(ignoreList->checkShouldIgnoreAndRelease(target + file, MUuid(), 5));
            // The same question again must fail, since the call before it used up the mark.
            QVERIFY(!ignoreList->checkShouldIgnoreAndRelease(target + file, MUuid(), 5));
        }
        QCOMPARE(result.bytesMoved, bytes);
        // The folders it made, and the source folders it removed.
        for (const QString &folder : {QString(), QStringLiteral("/b"), QStringLiteral("/b/c")}) {
            // The empty string stands for the root, which has its marks although result.folders
            // leaves it out.
            QVERIFY(ignoreList->checkShouldIgnoreAndRelease(target + folder, MUuid(), 7));
            QVERIFY(ignoreList->checkShouldIgnoreAndRelease(source + folder, MUuid(), 1));
        }
        QVERIFY(!QFileInfo::exists(source));
        QCOMPARE(log.count(QStringLiteral("Deleted tree ") + source), 1);
        break;
    }
    // The mode is given back before the checks, because readAll() below has to open the file.
    case Case::UnreadableFile:
        ::chmod(QFile::encodeName(unreadable).constData(), 0600);
        QCOMPARE(result.failedFiles, 1);
        QCOMPARE(readAll(unreadable), QByteArray("/b/c/three.txt"));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/b/c/three.txt")));
        // Index 2 is left out: it is three.txt, the file that could not move.
        for (const QString &file : {tree.at(0), tree.at(1), tree.at(3)})
            QVERIFY2(movedWhole(file), qPrintable(file));
        // No source folder becomes empty: three.txt keeps /b/c, that keeps /b, and that keeps the
        // root. The message below is matched letter for letter, its spelling included.
        QCOMPARE(log.count(QStringLiteral("Deleted tree ")), 0);
        QCOMPARE(log.count(QStringLiteral("unable to recursivly delete 0 source folder(s) ")
                           + source),
                 1);
        break;
    case Case::NewPathTaken:
        QCOMPARE(result.failedFiles, 1);
        // Neither side may be touched: the source keeps its bytes and the file at the target is
        // not overwritten.
        QCOMPARE(readAll(source + QStringLiteral("/b/two.txt")), QByteArray("/b/two.txt"));
        QCOMPARE(readAll(target + QStringLiteral("/b/two.txt")), QByteArray("already there"));
        QVERIFY(!sameBytes(source + QStringLiteral("/b/two.txt"),
                           target + QStringLiteral("/b/two.txt")));
        QVERIFY(movedWhole(tree.at(2)));
        // Its folder stays with it; the emptied one below is gone.
        QVERIFY(QFileInfo(source + QStringLiteral("/b")).isDir());
        QVERIFY(!QFileInfo::exists(source + QStringLiteral("/b/c")));
        QCOMPARE(log.count(QStringLiteral("Unable to move file ") + source), 1);
        break;
    case Case::TargetNotMade:
        QVERIFY(result.rootFailed);
        // Four files are counted although no byte moved, so this number tells the files found, not
        // those moved.
        QCOMPARE(result.files, 4);
        QCOMPARE(result.bytesMoved, 0);
        for (const QString &file : tree)
            QCOMPARE(readAll(source + file), file.toUtf8());
        QCOMPARE(log.count(QStringLiteral("Unable to create root folder for move :S ") + source),
                 1);
        break;
    case Case::SourceInsideItself:
        QCOMPARE(result.failedFiles, 0);
        QCOMPARE(readAll(target + QStringLiteral("/x") + source + QStringLiteral("/f")),
                 QByteArray("deep"));
        QVERIFY(!QFileInfo::exists(source));
        break;
    case Case::SpecialFiles:
        QCOMPARE(result.failedFiles, 0);
        QCOMPARE(readAll(target + QStringLiteral("/b/desktop.ini")),
                 QByteArray("[.ShellClassInfo]"));
        QVERIFY(shellutil::has_no_folder_icon(target + QStringLiteral("/b"), QString()));
        QVERIFY(is_hidden(target + QStringLiteral("/b/c/.mivracloud")));
        // One line for the one such file; the tree's own .hidden must not add another.
        QCOMPARE(log.count(QStringLiteral("Hid .mivracloud")), 1);
        break;
    }
}

// The move driver carries out the service's move of a 1,000-file folder
// from a tmpfs inside the sync folder to the disk and is killed (SIGKILL)
// part-way: every file is whole (its MD5) at its old or its new path, never
// partly at its new name, and the database opens.
void TestFolderMover::killedDuringMoveAcrossFileSystems()
{
    QTemporaryDir folder(QDir::homePath() + QStringLiteral("/kill-XXXXXX"));
    QVERIFY(folder.isValid());
    const QString root = folder.filePath(QStringLiteral("Sync"));
    // With its own mount at a, the move from a/src to b/dst crosses file systems, where a plain
    // rename fails and each file must be copied. Declared after the folder, the mount is also
    // destroyed before it.
    SmallTmpfs source(root + QStringLiteral("/a"), 32 * 1024);
    QVERIFY(source.isMounted());
    QVERIFY(QDir().mkpath(root + QStringLiteral("/b")));
    QHash<QString, QByteArray> digests;
    for (int i = 0; i < 1000; ++i) {
        const QString name = QStringLiteral("f%1/file%2.bin").arg(i % 10).arg(i);
        // Sizes run from 512 to 7505 bytes before the name is added, about 4 MB in all. The fill
        // byte repeats after 256 files; the appended name keeps every digest tied to its file.
        QByteArray bytes(512 + i * 7, char(i));
        bytes.append(name.toUtf8());
        const QString path = root + QStringLiteral("/a/src/") + name;
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(writeFile(path, bytes));
        // Keyed by the relative name, so one key serves below both the old and the new folder.
        digests.insert(name, QCryptographicHash::hash(bytes, QCryptographicHash::Md5));
    }
    const QString oldFolder = root + QStringLiteral("/a/src/");
    const QString newFolder = root + QStringLiteral("/b/dst/");

    QProcess driver;
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(TestPaths::fromEnvironment("SYNC_MOVE_DRIVER"),
                 {QStringLiteral("remote"),
                  folder.path(),
                  QStringLiteral("a/src"),
                  QStringLiteral("b/dst")});
    QVERIFY(driver.waitForStarted(10000));
    // Polled without the event loop, so that the kill comes mid-move.
    QElapsedTimer waited;
    waited.start();
    // Killed once a fifth of the files are across.
    const auto fifthMoved = [&newFolder] {
        // Counted afresh at each poll and ended at 200, which bounds the work. A new folder that
        // does not exist yet simply yields no files.
        QDirIterator files(newFolder, QDir::Files, QDirIterator::Subdirectories);
        int count = 0;
        while (files.hasNext() && count < 200) {
            files.next();
            ++count;
        }
        return count >= 200;
    };
    while (!fifthMoved()) {
        QVERIFY(driver.state() == QProcess::Running);
        QVERIFY(waited.elapsed() < 60000);
        QThread::usleep(100);
    }
    driver.kill();
    QVERIFY(driver.waitForFinished(10000));
    // A driver that had finished by itself would report a normal exit, so this proves that the
    // kill ended it.
    QCOMPARE(driver.exitStatus(), QProcess::CrashExit);

    const auto md5 = [](const QString &path) {
        return QCryptographicHash::hash(readAll(path), QCryptographicHash::Md5);
    };
    int atNew = 0;
    for (auto it = digests.cbegin(); it != digests.cend(); ++it) {
        // A file may be at both paths, copied but not yet removed from the old one; then both
        // copies must match the digest. At neither path, it is lost.
        const bool old = QFileInfo::exists(oldFolder + it.key());
        const bool now = QFileInfo::exists(newFolder + it.key());
        QVERIFY2(old || now, qPrintable(it.key()));
        if (old)
            QVERIFY2(md5(oldFolder + it.key()) == it.value(), qPrintable(it.key()));
        if (now)
            QVERIFY2(md5(newFolder + it.key()) == it.value(), qPrintable(it.key()));
        atNew += now ? 1 : 0;
    }
    QVERIFY(atNew > 0);
    qInfo("files at the new path when killed: %d of %d", atNew, int(digests.size()));
    // Opened only once the driver has ended. Reading folder rows from it shows more than that the
    // file opens.
    const auto database = SyncTest::driverDatabase(folder.path());
    QVERIFY(database);
    QVERIFY(database->getAllFolders().size() > 0);
}

// Runs on a core application without a display. The moc output is included below because the
// Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestFolderMover)
#include "tst_foldermover.moc"
