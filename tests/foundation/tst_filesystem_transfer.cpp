// Creating, copying, moving and renaming: content, permissions and times
// arrive, existing targets are replaced or refused as each operation says,
// and a full target or a read error leaves the source as it was and no
// partial target behind.

#include "foundation/filesystem.h"
#include "foundation/fsfixture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/resource.h>

using namespace FsFixture;

namespace {

// The file-size limit for this process while the object lives; writes past
// it fail with EFBIG (the signal they raise is ignored meanwhile).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        struct rlimit limited = m_old;
        limited.rlim_cur = bytes;
        m_active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_active)
            ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool isActive() const { return m_active; }

private:
    struct rlimit m_old = {};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_active = false;
};

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Rounds of a race test, and the time they may take at most: enough rounds
// for the swap to land between a check and a use many times over.
constexpr int kRaceRounds = 400;
constexpr qint64 kRaceBudgetMs = 3000;

// True while a race test should go on: until both the test and the other
// side have had their rounds, within the time budget.
bool raceGoesOn(int round, const RaceLoop &other, const QElapsedTimer &clock)
{
    return (round < kRaceRounds || other.steps() < kRaceRounds) && clock.elapsed() < kRaceBudgetMs;
}

} // namespace

class TestFileSystemTransfer : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void makePath();
    void copyKeepsContentPermissionsAndTimes();
    void copyReplacesExistingTarget();
    void copyRefusesReadOnlyTarget();
    void copyOntoItself();
    void copyFailures();
    void fullTarget_data();
    void fullTarget();

    void moveWithinFileSystem();
    void moveFailures();
    void moveTreeAcrossFileSystems();
    void moveFileAcrossFileSystems();

    void renameRefusesExistingTarget();
    void renameAcrossFileSystems();

    void copiesCarryNoSpecialModeBits_data();
    void copiesCarryNoSpecialModeBits();
    void copyTakesItsModeFromWhatItRead();
    void moveNeverReadsThroughASwappedLink();

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    // A folder on another file system than the fixture (tmpfs in /dev/shm);
    // empty when there is none.
    QString otherFileSystem();

    QScopedPointer<QTemporaryDir> m_dir;
    QScopedPointer<QTemporaryDir> m_other;
};

void TestFileSystemTransfer::init()
{
    m_dir.reset(new QTemporaryDir(QDir::homePath() + QStringLiteral("/fs-XXXXXX")));
    QVERIFY(m_dir->isValid());
    m_other.reset();
}

QString TestFileSystemTransfer::otherFileSystem()
{
    m_other.reset(new QTemporaryDir(QStringLiteral("/dev/shm/mivra-fs-XXXXXX")));
    if (!m_other->isValid())
        return QString();
    if (lstatOf(m_other->path()).st_dev == lstatOf(m_dir->path()).st_dev)
        return QString();
    return m_other->path();
}

void TestFileSystemTransfer::makePath()
{
    QVERIFY(make_path(path(QStringLiteral("a/b/c "))));
    QVERIFY(is_directory(path(QStringLiteral("a/b/c "))));
    QVERIFY(make_path(path(QStringLiteral("a/b"))));
    QVERIFY(writeFile(path(QStringLiteral("file")), "x"));
    QVERIFY(!make_path(path(QStringLiteral("file/below"))));
    QVERIFY(!make_path(QString()));
}

void TestFileSystemTransfer::copyKeepsContentPermissionsAndTimes()
{
    const QString source = path(QStringLiteral("source.bin"));
    const QByteArray content = patternBytes(300 * 1024 + 17);
    QVERIFY(writeFile(source, content));
    QVERIFY(::chmod(QFile::encodeName(source).constData(), 0640) == 0);
    QVERIFY(setTimes(source, 1400000000, 123456789));

    // The target's folders do not exist yet.
    const QString target = path(QStringLiteral("deep/er/target.bin"));
    QVERIFY(copy_file(source, target));
    QCOMPARE(readFile(target), content);
    const struct stat copied = lstatOf(target);
    const struct stat original = lstatOf(source);
    QCOMPARE(copied.st_mode & 07777, mode_t(0640));
    QVERIFY(sameModifiedTime(copied, original));
    QCOMPARE(readFile(source), content);
    // Nothing else was left beside it.
    QCOMPARE(list_directory(path(QStringLiteral("deep/er"))), QStringList{"target.bin"});

    // An empty file is a file too.
    QVERIFY(writeFile(path(QStringLiteral("empty")), QByteArray()));
    QVERIFY(copy_file(path(QStringLiteral("empty")), path(QStringLiteral("empty copy "))));
    QCOMPARE(readFile(path(QStringLiteral("empty copy "))), QByteArray());
}

void TestFileSystemTransfer::copyReplacesExistingTarget()
{
    const QString source = path(QStringLiteral("new"));
    const QString target = path(QStringLiteral("old"));
    QVERIFY(writeFile(source, "new content"));
    QVERIFY(writeFile(target, QByteArray(4096, 'o')));
    QVERIFY(copy_file(source, target));
    QCOMPARE(readFile(target), QByteArray("new content"));
    QCOMPARE(list_directory(m_dir->path()).size(), 2);

    // A folder in the way is not replaced.
    QVERIFY(QDir().mkpath(path(QStringLiteral("folder"))));
    QVERIFY(!copy_file(source, path(QStringLiteral("folder"))));
    QVERIFY(is_directory(path(QStringLiteral("folder"))));
}

void TestFileSystemTransfer::copyRefusesReadOnlyTarget()
{
    const QString source = path(QStringLiteral("new"));
    const QString target = path(QStringLiteral("protected"));
    QVERIFY(writeFile(source, "new content"));
    QVERIFY(writeFile(target, "keep me"));
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0444) == 0);
    PermissionBitsApply bits;
    if (!bits.applies())
        QSKIP("cannot make permission bits apply to root on this machine");
    QVERIFY(!copy_file(source, target));
    QCOMPARE(readFile(target), QByteArray("keep me"));
}

void TestFileSystemTransfer::copyOntoItself()
{
    const QString file = path(QStringLiteral("self"));
    QVERIFY(writeFile(file, "same"));
    QVERIFY(copy_file(file, file));
    QCOMPARE(readFile(file), QByteArray("same"));
    const QString alias = path(QStringLiteral("alias"));
    QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(alias).constData()) == 0);
    QVERIFY(copy_file(file, alias));
    QCOMPARE(readFile(alias), QByteArray("same"));
}

void TestFileSystemTransfer::copyFailures()
{
    const QString target = path(QStringLiteral("target"));
    QVERIFY(!copy_file(path(QStringLiteral("missing")), target));
    QVERIFY(QDir().mkpath(path(QStringLiteral("folder"))));
    QVERIFY(!copy_file(path(QStringLiteral("folder")), target));
    QVERIFY(!path_exists(target));

    // A file whose first read fails with an I/O error: the process's own
    // memory file, read at the unmapped address 0.
    QVERIFY(!copy_file(QStringLiteral("/proc/self/mem"), target));
    QVERIFY(!path_exists(target));
    QCOMPARE(list_directory(m_dir->path()), QStringList{"folder"});
}

void TestFileSystemTransfer::fullTarget_data()
{
    QTest::addColumn<bool>("useTmpfs");
    QTest::newRow("file-size limit") << false;
    QTest::newRow("small tmpfs") << true;
}

// A target that fills up half way: copy and move report failure, the source
// is byte for byte what it was, no partial or temporary file is left, and a
// target that existed before is unchanged.
void TestFileSystemTransfer::fullTarget()
{
    QFETCH(bool, useTmpfs);
    const QByteArray content = patternBytes(3 * 1024 * 1024, 7);
    const QString sourceFolder = path(QStringLiteral("sources"));
    QString targetFolder = path(QStringLiteral("targets"));
    QScopedPointer<SmallTmpfs> tmpfs;
    if (useTmpfs) {
        tmpfs.reset(new SmallTmpfs(targetFolder, 1024));
        if (!tmpfs->isMounted())
            QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here (%1): needs root")
                                 .arg(QString::fromLocal8Bit(strerror(tmpfs->error())))));
    } else {
        QVERIFY(QDir().mkpath(targetFolder));
    }
    const QString source = sourceFolder + QStringLiteral("/big.bin");
    QVERIFY(writeFile(source, content));
    QVERIFY(setTimes(source, 1300000000, 5));
    const struct stat before = lstatOf(source);
    const QString existing = targetFolder + QStringLiteral("/existing.bin");
    QVERIFY(writeFile(existing, "old target"));

    const auto expectUntouched = [&]() {
        QCOMPARE(readFile(source), content);
        QVERIFY(sameModifiedTime(lstatOf(source), before));
        QCOMPARE(readFile(existing), QByteArray("old target"));
        QCOMPARE(list_directory(targetFolder), QStringList{"existing.bin"});
    };

    {
        QScopedPointer<FileSizeLimit> limit(useTmpfs ? nullptr : new FileSizeLimit(1024 * 1024));
        QVERIFY(!limit || limit->isActive());
        QVERIFY(!copy_file(source, targetFolder + QStringLiteral("/new.bin")));
        QVERIFY(!copy_file(source, existing));
    }
    expectUntouched();

    if (useTmpfs) {
        // The source's disk and the tmpfs are two file systems.
        QVERIFY(!move_file(source, targetFolder + QStringLiteral("/moved.bin")));
        QVERIFY(!move_file(source, existing));
        QVERIFY(!rename_path(source, targetFolder + QStringLiteral("/renamed.bin")));
        expectUntouched();
        return;
    }
    const QString other = otherFileSystem();
    if (other.isEmpty())
        QSKIP("no second file system (/dev/shm) for a move across file systems");
    const QString movedSource = other + QStringLiteral("/big.bin");
    QVERIFY(copy_file(source, movedSource));
    {
        FileSizeLimit limit(1024 * 1024);
        QVERIFY(limit.isActive());
        QVERIFY(!move_file(movedSource, targetFolder + QStringLiteral("/moved.bin")));
        QVERIFY(!move_file(movedSource, existing));
    }
    QCOMPARE(readFile(movedSource), content);
    QVERIFY(sameModifiedTime(lstatOf(movedSource), before));
    expectUntouched();
}

void TestFileSystemTransfer::moveWithinFileSystem()
{
    const QString source = path(QStringLiteral("a"));
    QVERIFY(writeFile(source, "moving"));
    QVERIFY(setTimes(source, 1200000000));
    const ino_t inode = lstatOf(source).st_ino;

    QVERIFY(move_file(source, source));
    QVERIFY(path_exists(source));

    const QString target = path(QStringLiteral("b"));
    QVERIFY(move_file(source, target));
    QVERIFY(!path_exists(source));
    QCOMPARE(readFile(target), QByteArray("moving"));
    QCOMPARE(lstatOf(target).st_ino, inode);
    QCOMPARE(qint64(lstatOf(target).st_mtim.tv_sec), qint64(1200000000));

    // An existing target file is replaced.
    QVERIFY(writeFile(source, "second"));
    QVERIFY(move_file(source, target));
    QCOMPARE(readFile(target), QByteArray("second"));

    // A folder with its content.
    QVERIFY(writeFile(path(QStringLiteral("tree/x/y")), "y"));
    QVERIFY(move_file(path(QStringLiteral("tree")), path(QStringLiteral("moved tree"))));
    QCOMPARE(readFile(path(QStringLiteral("moved tree/x/y"))), QByteArray("y"));
    QVERIFY(!path_exists(path(QStringLiteral("tree"))));
}

void TestFileSystemTransfer::moveFailures()
{
    const QString source = path(QStringLiteral("a"));
    QVERIFY(writeFile(source, "stay"));
    QVERIFY(!move_file(source, path(QStringLiteral("no/such/folder/a"))));
    QVERIFY(!move_file(path(QStringLiteral("missing")), path(QStringLiteral("b"))));
    QVERIFY(writeFile(path(QStringLiteral("full/inside")), "x"));
    QVERIFY(!move_file(path(QStringLiteral("full")), path(QStringLiteral("a"))));
    QCOMPARE(readFile(source), QByteArray("stay"));

    // A source that cannot be read across file systems stays, and no target appears.
    QVERIFY(!move_file(QStringLiteral("/proc/self/mem"), path(QStringLiteral("mem"))));
    QVERIFY(!path_exists(path(QStringLiteral("mem"))));
}

void TestFileSystemTransfer::moveTreeAcrossFileSystems()
{
    const QString other = otherFileSystem();
    if (other.isEmpty())
        QSKIP("no second file system (/dev/shm) for a move across file systems");
    const QString source = other + QStringLiteral("/tree");
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
    QVERIFY(writeFile(source + QStringLiteral("/.hidden"), "h"));
    QVERIFY(writeFile(source + QStringLiteral("/sub/b.bin"), patternBytes(2 * 1024 * 1024 + 3)));
    QVERIFY(writeFile(source + QStringLiteral("/sub/deeper/c "), "c"));
    QVERIFY(QDir().mkpath(source + QStringLiteral("/empty")));
    QVERIFY(writeFile(source + QStringLiteral("/locked/d"), "d"));
    QVERIFY(QFile::link(QStringLiteral("sub/b.bin"), source + QStringLiteral("/link")));
    QVERIFY(::chmod(QFile::encodeName(source + QStringLiteral("/a.txt")).constData(), 0444) == 0);
    QVERIFY(setTimes(source + QStringLiteral("/locked/d"), 1100000000, 42));
    QVERIFY(::chmod(QFile::encodeName(source + QStringLiteral("/locked")).constData(), 0555) == 0);
    const QStringList entries = treeListing(source);
    // Folder times last: creating entries would change them.
    qint64 stamp = 1000000000;
    for (const QString &entry : entries)
        QVERIFY(setTimes(source + QLatin1Char('/') + entry, stamp += 1000, 999));
    QVERIFY(setTimes(source, 900000000, 1));
    QHash<QString, struct stat> before;
    for (const QString &entry : entries)
        before.insert(entry, lstatOf(source + QLatin1Char('/') + entry));
    const QByteArray big = readFile(source + QStringLiteral("/sub/b.bin"));

    const QString target = path(QStringLiteral("arrived"));
    QVERIFY(move_file(source, target));

    QVERIFY(!path_exists(source));
    QCOMPARE(treeListing(target), entries);
    QCOMPARE(readFile(target + QStringLiteral("/a.txt")), QByteArray("a"));
    QCOMPARE(readFile(target + QStringLiteral("/sub/b.bin")), big);
    QCOMPARE(readFile(target + QStringLiteral("/sub/deeper/c ")), QByteArray("c"));
    QCOMPARE(readFile(target + QStringLiteral("/locked/d")), QByteArray("d"));
    QCOMPARE(QFile::symLinkTarget(target + QStringLiteral("/link")),
             target + QStringLiteral("/sub/b.bin"));
    QVERIFY(QFileInfo(target + QStringLiteral("/link")).isSymLink());
    for (const QString &entry : entries) {
        const struct stat arrived = lstatOf(target + QLatin1Char('/') + entry);
        QVERIFY2(sameModifiedTime(arrived, before.value(entry)), qPrintable(entry));
        QCOMPARE(arrived.st_mode, before.value(entry).st_mode);
    }
    QCOMPARE(qint64(lstatOf(target).st_mtim.tv_sec), qint64(900000000));
    QCOMPARE(list_directory(m_dir->path()), QStringList{"arrived"});

    // Moving it back onto a folder that has content is refused; nothing changes.
    QVERIFY(writeFile(other + QStringLiteral("/busy/keep"), "k"));
    QVERIFY(!move_file(target, other + QStringLiteral("/busy")));
    QCOMPARE(treeListing(target), entries);
    QCOMPARE(treeListing(other + QStringLiteral("/busy")), QStringList{"keep"});
    QVERIFY(::chmod(QFile::encodeName(target + QStringLiteral("/locked")).constData(), 0755) == 0);
}

void TestFileSystemTransfer::moveFileAcrossFileSystems()
{
    const QString other = otherFileSystem();
    if (other.isEmpty())
        QSKIP("no second file system (/dev/shm) for a move across file systems");
    const QString source = other + QStringLiteral("/file.bin");
    const QByteArray content = patternBytes(5 * 1024 * 1024 + 1, 3);
    QVERIFY(writeFile(source, content));
    QVERIFY(setTimes(source, 1600000000, 777));
    const struct stat before = lstatOf(source);

    const QString target = path(QStringLiteral("existing.bin"));
    QVERIFY(writeFile(target, "to be replaced"));
    QVERIFY(move_file(source, target));
    QVERIFY(!path_exists(source));
    QCOMPARE(readFile(target), content);
    QVERIFY(sameModifiedTime(lstatOf(target), before));
    QCOMPARE(list_directory(m_dir->path()), QStringList{"existing.bin"});
}

void TestFileSystemTransfer::renameRefusesExistingTarget()
{
    const QString a = path(QStringLiteral("a"));
    const QString b = path(QStringLiteral("b"));
    QVERIFY(writeFile(a, "first"));
    QVERIFY(writeFile(b, "second"));
    QVERIFY(!rename_path(a, b));
    QVERIFY(!rename_path_utf8_fallback(a, b));
    QCOMPARE(readFile(a), QByteArray("first"));
    QCOMPARE(readFile(b), QByteArray("second"));

    QVERIFY(rename_path(a, a));
    QVERIFY(rename_path(a, path(QStringLiteral("c"))));
    QVERIFY(!path_exists(a));
    QVERIFY(rename_path_utf8_fallback(path(QStringLiteral("c")), path(QStringLiteral("d \u00e9"))));
    QCOMPARE(readFile(path(QStringLiteral("d \u00e9"))), QByteArray("first"));

    // Folders: an empty folder in the way is not replaced either.
    QVERIFY(writeFile(path(QStringLiteral("f1/x")), "x"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("f2"))));
    QVERIFY(!rename_path(path(QStringLiteral("f1")), path(QStringLiteral("f2"))));
    QVERIFY(path_exists(path(QStringLiteral("f1/x"))));
    QVERIFY(rename_path(path(QStringLiteral("f1")), path(QStringLiteral("f3"))));
    QCOMPARE(readFile(path(QStringLiteral("f3/x"))), QByteArray("x"));
    QVERIFY(!rename_path(path(QStringLiteral("missing")), path(QStringLiteral("f4"))));
}

void TestFileSystemTransfer::renameAcrossFileSystems()
{
    const QString other = otherFileSystem();
    if (other.isEmpty())
        QSKIP("no second file system (/dev/shm) for a rename across file systems");
    const QString file = other + QStringLiteral("/f");
    QVERIFY(writeFile(file, "travels"));
    QVERIFY(setTimes(file, 1250000000, 3));
    const struct stat before = lstatOf(file);

    const QString taken = path(QStringLiteral("taken"));
    QVERIFY(writeFile(taken, "keep"));
    QVERIFY(!rename_path(file, taken));
    QCOMPARE(readFile(taken), QByteArray("keep"));
    QCOMPARE(readFile(file), QByteArray("travels"));

    QVERIFY(rename_path(file, path(QStringLiteral("arrived"))));
    QVERIFY(!path_exists(file));
    QCOMPARE(readFile(path(QStringLiteral("arrived"))), QByteArray("travels"));
    QVERIFY(sameModifiedTime(lstatOf(path(QStringLiteral("arrived"))), before));

    // Folders are not carried across by a rename.
    QVERIFY(writeFile(other + QStringLiteral("/folder/x"), "x"));
    QVERIFY(!rename_path(other + QStringLiteral("/folder"), path(QStringLiteral("folder"))));
    QCOMPARE(readFile(other + QStringLiteral("/folder/x")), QByteArray("x"));
    QVERIFY(!path_exists(path(QStringLiteral("folder"))));
}

void TestFileSystemTransfer::copiesCarryNoSpecialModeBits_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("set-user-ID 4755") << 04755;
    QTest::newRow("set-group-ID 2755") << 02755;
    QTest::newRow("sticky 1755") << 01755;
    QTest::newRow("all three 7711") << 07711;
}

// Someone else's set-user-ID program copied or restored into the user's
// home must not become a set-user-ID program of the user: a copy keeps the
// permission bits only, as cp without -p does.
void TestFileSystemTransfer::copiesCarryNoSpecialModeBits()
{
    QFETCH(int, mode);
    const mode_t expected = mode_t(mode) & 0777;
    const QString source = path(QStringLiteral("program"));
    QVERIFY(writeFile(source, "#!/bin/sh\n"));
    QVERIFY(setMode(source, mode_t(mode)));
    if ((lstatOf(source).st_mode & 07777) != mode_t(mode))
        QSKIP("the file system does not keep these mode bits");

    QVERIFY(copy_file(source, path(QStringLiteral("copied"))));
    QCOMPARE(lstatOf(path(QStringLiteral("copied"))).st_mode & 07777, expected);

    const QString other = otherFileSystem();
    if (other.isEmpty())
        QSKIP("no second file system (/dev/shm) for a move across file systems");
    const QString away = other + QStringLiteral("/program");
    QVERIFY(writeFile(away, "#!/bin/sh\n"));
    QVERIFY(setMode(away, mode_t(mode)));
    QVERIFY(move_file(away, path(QStringLiteral("moved"))));
    QCOMPARE(lstatOf(path(QStringLiteral("moved"))).st_mode & 07777, expected);
    QVERIFY(writeFile(away, "#!/bin/sh\n"));
    QVERIFY(setMode(away, mode_t(mode)));
    QVERIFY(rename_path(away, path(QStringLiteral("renamed"))));
    QCOMPARE(lstatOf(path(QStringLiteral("renamed"))).st_mode & 07777, expected);

    // A tree: its folders and files alike.
    const QString tree = other + QStringLiteral("/tree");
    QVERIFY(writeFile(tree + QStringLiteral("/inner/program"), "x"));
    QVERIFY(setMode(tree + QStringLiteral("/inner/program"), mode_t(mode)));
    QVERIFY(setMode(tree + QStringLiteral("/inner"), mode_t(mode) | 0700));
    QVERIFY(setMode(tree, mode_t(mode) | 0700));
    QVERIFY(move_file(tree, path(QStringLiteral("tree"))));
    QCOMPARE(lstatOf(path(QStringLiteral("tree/inner/program"))).st_mode & 07777, expected);
    QCOMPARE(lstatOf(path(QStringLiteral("tree/inner"))).st_mode & 07777, expected | 0700);
    QCOMPARE(lstatOf(path(QStringLiteral("tree"))).st_mode & 07777, expected | 0700);
}

// Another user who can write the source's folder swaps the source for a
// link to the user's private file between the check and the copy: whatever
// the copy read, it has the mode of what it read, so a private file never
// becomes a copy that others can read.
void TestFileSystemTransfer::copyTakesItsModeFromWhatItRead()
{
    const QString source = path(QStringLiteral("shared/public.txt"));
    const QString secret = path(QStringLiteral("private/secret.txt"));
    QVERIFY(writeFile(source, "public"));
    QVERIFY(setMode(source, 0644));
    QVERIFY(writeFile(secret, "secret"));
    QVERIFY(setMode(secret, 0600));
    const QString target = path(QStringLiteral("copy.txt"));

    RaceLoop other([native = QFile::encodeName(source), link = QFile::encodeName(secret)] {
        swapForLink(native, link);
    });
    QElapsedTimer clock;
    clock.start();
    int secretCopies = 0;
    for (int round = 0; raceGoesOn(round, other, clock); ++round) {
        if (!copy_file(source, target))
            continue; // the source was away for a moment
        const QByteArray content = readFile(target);
        const mode_t mode = lstatOf(target).st_mode & 07777;
        if (content == "secret") {
            ++secretCopies;
            QCOMPARE(mode, mode_t(0600));
        } else {
            QCOMPARE(content, QByteArray("public"));
            QCOMPARE(mode, mode_t(0644));
        }
    }
    other.stop();
    qDebug() << other.steps() << "swaps," << secretCopies << "copies through the link";
    QCOMPARE(readFile(secret), QByteArray("secret"));
}

// A move across file systems walks the source tree without following a
// link: an entry swapped for a link to a file outside the tree arrives as a
// link (or the move fails), never as a file with the outside file's bytes.
void TestFileSystemTransfer::moveNeverReadsThroughASwappedLink()
{
    const QString other = otherFileSystem();
    if (other.isEmpty())
        QSKIP("no second file system (/dev/shm) for a move across file systems");
    const QString secret = path(QStringLiteral("private/secret.txt"));
    QVERIFY(writeFile(secret, "secret"));
    QVERIFY(setMode(secret, 0600));
    const QString tree = other + QStringLiteral("/tree");
    const QString entry = tree + QStringLiteral("/sub/file.txt");
    const QString target = path(QStringLiteral("arrived"));

    RaceLoop swapper([native = QFile::encodeName(entry), link = QFile::encodeName(secret)] {
        swapForLink(native, link);
    });
    QElapsedTimer clock;
    clock.start();
    const QString next = other + QStringLiteral("/next");
    for (int round = 0; raceGoesOn(round, swapper, clock); ++round) {
        // Built aside, where no swap happens, and then put in place.
        for (int again = 0; again < 10 && QFileInfo::exists(tree); ++again)
            QDir(tree).removeRecursively();
        QVERIFY(writeFile(next + QStringLiteral("/sub/other.txt"), "other"));
        QVERIFY(writeFile(next + QStringLiteral("/sub/file.txt"), "public"));
        QVERIFY(::rename(QFile::encodeName(next).constData(), QFile::encodeName(tree).constData())
                == 0);
        // A move may fail when the swap lands at the wrong moment; what
        // arrived is checked either way.
        move_file(tree, target);
        const QDir arrived(target + QStringLiteral("/sub"));
        for (const QFileInfo &file :
             arrived.entryInfoList(QDir::Files | QDir::System | QDir::Hidden)) {
            if (file.isSymLink())
                continue;
            QVERIFY2(readFile(file.filePath()) != "secret", qPrintable(file.fileName()));
        }
        QVERIFY(delete_tree(target));
    }
    swapper.stop();
    QCOMPARE(readFile(secret), QByteArray("secret"));
}

QTEST_GUILESS_MAIN(TestFileSystemTransfer)
#include "tst_filesystem_transfer.moc"
