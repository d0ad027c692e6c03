// Path forms, existence and kind tests, listing, Unicode normalisation,
// file times, free space, drive kinds and the address of a path.

#include "foundation/filesystem.h"
#include "foundation/fsfixture.h"
#include "foundation/platform/mounts.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <sys/stat.h>
#include <sys/statvfs.h>

using namespace FsFixture;

// Tests the file system functions against real files, and compares their answers with fixed values
// or with direct system calls such as statvfs(). What a test creates goes into a temporary folder
// of its own, so no test relies on files left by another. The mount table and host tests work on
// text alone and need no mounts.
class TestFileSystem : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void pathFormsAreIdentity_data();
    void pathFormsAreIdentity();
    void driveRoot_data();
    void driveRoot();
    void pathInside_data();
    void pathInside();
    void driveKindNames_data();
    void driveKindNames();
    void sharedFolderIcon();

    void existenceAndKind();
    void hiddenAndSystem();
    void emptyDirectory();
    void listDirectory();
    void normalisationFallbacks();

    void fileSize();
    void modifiedTimes();
    void creationTimeIsStable();

    void freeSpaceMatchesStatvfs();
    void freeSpaceOfSmallTmpfs();

    void mountTableParsing();
    void remoteHosts_data();
    void remoteHosts();
    void networkKindAndAddress();

private:
    // Gives a name inside the temporary folder; nothing is created.
    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    QScopedPointer<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function and each data row. Resetting the pointer deletes
// the previous folder with its contents.
void TestFileSystem::init()
{
    // Under the test's own home, on the same volume as its trash.
    m_dir.reset(new QTemporaryDir(QDir::homePath() + QStringLiteral("/fs-XXXXXX")));
    QVERIFY(m_dir->isValid());
}

void TestFileSystem::pathFormsAreIdentity_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << QStringLiteral("/home/u/a.txt");
    QTest::newRow("blanks before slash") << QStringLiteral("/home/u/folder  /a");
    QTest::newRow("trailing blank") << QStringLiteral("/home/u/name ");
    // A 300-letter name is longer than the 255 bytes common file systems allow, which does not
    // matter as the path is compared as text only.
    QTest::newRow("long") << QStringLiteral("/d/") + QString(300, QLatin1Char('x'));
    QTest::newRow("double slash") << QStringLiteral("//srv/share/x");
}

// Paths stay as they are: "/" is never turned into "\", no prefix is added,
// and blanks at the end of a name are kept (they are legal here).
void TestFileSystem::pathFormsAreIdentity()
{
    QFETCH(QString, path);
    QCOMPARE(to_long_path(path), path);
    QCOMPARE(long_path_name(path), path);
    QCOMPARE(short_path_name(path), path);
    // The function edits its argument in place, so it gets a copy and the original remains for
    // comparison.
    QString repaired = path;
    remove_spaces_before_slash(repaired);
    QCOMPARE(repaired, path);
}

void TestFileSystem::driveRoot_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("root");
    // A letter and a colon make a drive. The root keeps the letter's case, and has a slash only if
    // the path has one: "c:/x" gives "c:/", "d:" stays "d:".
    QTest::newRow("upper-case drive") << "C:/Users/a"
                                      << "C:/";
    QTest::newRow("lower-case drive") << "c:/x"
                                      << "c:/";
    QTest::newRow("drive only") << "d:"
                                << "d:";
    // Anything that does not begin with a drive has the root "/", the empty path included.
    QTest::newRow("absolute") << "/x"
                              << "/";
    QTest::newRow("double slash") << "//srv/x"
                                  << "/";
    // A digit before the colon is not a drive letter.
    QTest::newRow("digit and colon") << "1:/x"
                                     << "/";
    QTest::newRow("empty") << ""
                           << "/";
}

void TestFileSystem::driveRoot()
{
    QFETCH(QString, path);
    QFETCH(QString, root);
    QCOMPARE(drive_root(path), root);
}

void TestFileSystem::pathInside_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");
    QTest::newRow("child") << "/a"
                           << "/a/b" << true;
    QTest::newRow("grandchild") << "/a"
                                << "/a/b/c" << true;
    // Comparing the beginning is not enough: "/a/bc" starts with "/a/b", but the next character is
    // "c" and not a slash.
    QTest::newRow("sibling sharing a prefix") << "/a/b"
                                              << "/a/bc" << false;
    // A folder is not inside itself, whether or not both are written with a slash.
    QTest::newRow("itself") << "/a"
                            << "/a" << false;
    QTest::newRow("itself with slash") << "/a/"
                                       << "/a/" << false;
    QTest::newRow("root with slash") << "/a/"
                                     << "/a/b" << true;
    // Letter case counts, as it does in names on Linux file systems.
    QTest::newRow("letter case differs") << "/A"
                                         << "/a/b" << false;
    QTest::newRow("root with slash, case differs") << "/A/"
                                                   << "/a/b" << false;
    // This root already ends in a slash; adding another before comparing would look for "//" and
    // miss "/x".
    QTest::newRow("filesystem root") << "/"
                                     << "/x" << true;
    QTest::newRow("parent of root") << "/a/b"
                                    << "/a" << false;
    // Goes by the text: "/a/" is longer than "/a" and continues with a slash, so it counts as
    // inside, although both name the same folder.
    QTest::newRow("trailing slash only") << "/a"
                                         << "/a/" << true;
}

void TestFileSystem::pathInside()
{
    QFETCH(QString, root);
    QFETCH(QString, path);
    QFETCH(bool, inside);
    QCOMPARE(is_path_inside(root, path), inside);
}

void TestFileSystem::driveKindNames_data()
{
    // "parsed" is what the name turns back into. It differs from "kind" for unknown numbers: 7
    // becomes "Invalid", which reads back as 0.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("parsed");
    QTest::newRow("local") << 1 << "Local" << 1;
    QTest::newRow("external") << 2 << "External" << 2;
    QTest::newRow("remote") << 3 << "Remote" << 3;
    QTest::newRow("zero") << 0 << "Invalid" << 0;
    QTest::newRow("seven") << 7 << "Invalid" << 0;
}

void TestFileSystem::driveKindNames()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(int, parsed);
    QCOMPARE(drive_kind_name(kind), name);
    QCOMPARE(drive_kind_from_name(name), parsed);
    // Names are matched with their letter case, so "local" is not recognised and gives 0.
    QCOMPARE(drive_kind_from_name(name.toLower()), 0);
}

void TestFileSystem::sharedFolderIcon()
{
    QCOMPARE(shared_folder_icon_path(QStringLiteral("/opt/mivra")),
             QStringLiteral("/opt/mivra/iconshared.ico"));
}

void TestFileSystem::existenceAndKind()
{
    const QString file = path(QStringLiteral("f.txt"));
    // The blank at the end is part of the name; a function that trims paths would look for another
    // folder.
    const QString folder = path(QStringLiteral("folder "));
    const QString linkToFolder = path(QStringLiteral("link"));
    const QString dangling = path(QStringLiteral("dangling"));
    QVERIFY(writeFile(file, "x"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::link(folder, linkToFolder));
    // QFile::link() does not ask whether the target exists, which is how a dangling link is made.
    QVERIFY(QFile::link(path(QStringLiteral("nothing")), dangling));

    QVERIFY(path_exists(file));
    QVERIFY(path_exists(folder));
    QVERIFY(path_exists(folder + QStringLiteral("/")));
    // The entry itself counts, not what it leads to, so a dangling link exists.
    QVERIFY(path_exists(dangling));
    QVERIFY(!path_exists(path(QStringLiteral("missing"))));
    // An empty path neither exists nor is absent; see the matching check on path_is_absent()
    // below.
    QVERIFY(!path_exists(QString()));
    // Absent only on a positive sign: no entry, or a file where a folder
    // would be; not behind a folder that cannot be gone through.
    const QString loop = path(QStringLiteral("loop"));
    // A link to itself. Looking below it fails because of too many links, which says nothing about
    // whether the entry is there, so it must not count as absent.
    QVERIFY(QFile::link(loop, loop));
    QVERIFY(path_is_absent(path(QStringLiteral("missing"))));
    QVERIFY(path_is_absent(file + QStringLiteral("/below")));
    QVERIFY(!path_is_absent(file));
    QVERIFY(!path_is_absent(dangling));
    QVERIFY(!path_is_absent(loop + QStringLiteral("/below")));
    QVERIFY(!path_is_absent(QString()));
    // The folder's name ends in a blank; without it there is nothing.
    QVERIFY(!path_exists(path(QStringLiteral("folder"))));

    QVERIFY(is_directory(folder));
    // is_directory() follows links, while is_directory_attr() further down judges the link itself
    // and says no for the same path.
    QVERIFY(is_directory(linkToFolder));
    QVERIFY(!is_directory(file));
    QVERIFY(!is_directory(dangling));
    QVERIFY(!is_directory(path(QStringLiteral("missing"))));
    QVERIFY(is_directory_attr(folder));
    QVERIFY(!is_directory_attr(linkToFolder));
    QVERIFY(!is_directory_attr(file));
}

void TestFileSystem::hiddenAndSystem()
{
    QVERIFY(writeFile(path(QStringLiteral(".mivracloud")), "{}"));
    QVERIFY(writeFile(path(QStringLiteral("plain")), "x"));
    QVERIFY(QDir().mkpath(path(QStringLiteral(".folder"))));

    QVERIFY(is_hidden(path(QStringLiteral(".mivracloud"))));
    // The slash at the end must not make the last part of the name look empty.
    QVERIFY(is_hidden(path(QStringLiteral(".folder/"))));
    QVERIFY(!is_hidden(path(QStringLiteral("plain"))));
    // A missing path counts as hidden even without a leading dot. A caller cannot take true as a
    // sign that the entry exists.
    QVERIFY(is_hidden(path(QStringLiteral("missing"))));
    QVERIFY(!is_system(path(QStringLiteral("plain"))));
    QVERIFY(!is_system(path(QStringLiteral("missing"))));

    // Succeeds because the name already begins with a dot. The missing path succeeds too, in line
    // with is_hidden() above.
    QVERIFY(set_hidden(path(QStringLiteral(".mivracloud"))));
    QVERIFY(set_hidden(path(QStringLiteral("missing"))));
    // A plain name cannot be hidden without renaming it; nothing changes.
    QVERIFY(!set_hidden(path(QStringLiteral("plain"))));
    QCOMPARE(readFile(path(QStringLiteral("plain"))), QByteArray("x"));
}

void TestFileSystem::emptyDirectory()
{
    const QString folder = path(QStringLiteral("e"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(is_empty_directory(folder));
    // Missing counts as empty, so callers that need the folder to be there have to test for it
    // separately.
    QVERIFY(is_empty_directory(path(QStringLiteral("missing"))));

    QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), folder + QStringLiteral("/link")));
    QVERIFY(is_empty_directory(folder)); // links do not count

    // A hidden file does count, unlike the link before it.
    QVERIFY(writeFile(folder + QStringLiteral("/.hidden"), "x"));
    QVERIFY(!is_empty_directory(folder));
}

void TestFileSystem::listDirectory()
{
    const QString folder = path(QStringLiteral("l"));
    // Nothing has made the folder "l" yet; writeFile() has to create it along with the file.
    QVERIFY(writeFile(folder + QStringLiteral("/a"), ""));
    QVERIFY(writeFile(folder + QStringLiteral("/.b"), ""));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/c ")));
    // The link leads nowhere and is still expected in the list.
    QVERIFY(QFile::link(QStringLiteral("nowhere"), folder + QStringLiteral("/d")));

    QStringList names = list_directory(folder);
    // A directory yields its entries in no fixed order. After sorting, ".b" comes first, as the
    // dot precedes the letters.
    names.sort();
    QCOMPARE(names, QStringList({".b", "a", "c ", "d"}));
    QVERIFY(list_directory(path(QStringLiteral("missing"))).isEmpty());
    // Listing a file gives an empty list, the same as a missing or an empty folder.
    QVERIFY(list_directory(folder + QStringLiteral("/a")).isEmpty());
}

// A name stored decomposed (as some systems write it) is found when asked for
// in the composed form.
void TestFileSystem::normalisationFallbacks()
{
    // The same word in two forms: the last letter is the single character U+00E9 here, and "e"
    // followed by the accent U+0301 below. On disk these are different names.
    const QString composed = path(QStringLiteral("caf\u00e9.txt"));
    const QString decomposed = path(QStringLiteral("cafe\u0301.txt"));
    QVERIFY(composed != decomposed);
    QVERIFY(writeFile(decomposed, "coffee"));

    // Needs a file system that keeps names as they were written; one that treats both forms as
    // equal would find the file here.
    QVERIFY(!path_exists(composed));
    QVERIFY(!path_exists_as_is(composed));
    QVERIFY(path_exists_nfd(composed));
    QVERIFY(path_exists_any_normalization(composed));
    QVERIFY(path_exists_any_normalization(decomposed));
    QVERIFY(!path_exists_any_normalization(path(QStringLiteral("tea.txt"))));

    // file_size() makes the same fallback by itself: the QFileInfo names the composed form, yet
    // the 6 bytes of "coffee" are found.
    QCOMPARE(file_size(QFileInfo(composed)), qint64(6));
    // The result carries the name that is really on disk, so later calls with it need no fallback.
    QCOMPARE(file_info_any_normalization(composed).filePath(), decomposed);
    QCOMPARE(file_info_any_normalization(composed).size(), qint64(6));
    QCOMPARE(file_info_any_normalization(decomposed).filePath(), decomposed);
    QVERIFY(!file_info_any_normalization(path(QStringLiteral("tea.txt"))).exists());

    QFile file(composed);
    QVERIFY(open_file_any_normalization(file, QIODevice::ReadOnly));
    // Opening changes the QFile's name to the form that was found.
    QCOMPARE(file.fileName(), decomposed);
    QCOMPARE(file.readAll(), QByteArray("coffee"));

    QFile missing(path(QStringLiteral("tea.txt")));
    QVERIFY(!open_file_any_normalization(missing, QIODevice::ReadOnly));

    // Only a look-up that finds no entry says the file is gone; a name the
    // disk cannot hold does not. Form D too long for the disk (90 accented
    // letters take 180 bytes composed, 270 decomposed) is absent.
    const QString longComposed = QString(90, QChar(0x00e9)) + QStringLiteral(".txt");
    // 0 means that one of the forms was found; otherwise the result is an errno value.
    QCOMPARE(path_lookup_error_any_normalization(composed), 0);
    QCOMPARE(path_lookup_error_any_normalization(path(QStringLiteral("tea.txt"))), ENOENT);
    // With ".txt" the composed name takes 184 bytes and the decomposed one 274. Only the second
    // exceeds the usual limit of 255, and that must not hide the plain "no entry" of the first.
    QCOMPARE(path_lookup_error_any_normalization(path(longComposed)), ENOENT);
    // 256 plain letters are the same in both forms and one byte over the limit, so neither look-up
    // can say that the file is absent.
    QCOMPARE(path_lookup_error_any_normalization(path(QString(256, QLatin1Char('n')))),
             ENAMETOOLONG);

    // A file swapped for a link (to a file the user can read) after it was
    // judged, or for a pipe, is not read.
    const QString secret = path(QStringLiteral("secret"));
    QVERIFY(writeFile(secret, "secret"));
    const QString swapped = path(QStringLiteral("swapped"));
    QVERIFY(QFile::link(secret, swapped));
    QFile link(swapped);
    QVERIFY(!open_file_any_normalization(link, QIODevice::ReadOnly | QIODevice::Unbuffered));
    // A refusal must also leave the QFile closed, so that no caller goes on to read from it.
    QVERIFY(!link.isOpen());
    const QString pipe = path(QStringLiteral("pipe"));
    // Opening a pipe for reading normally waits until something opens it for writing. Nothing does
    // so here, so the call has to refuse without getting stuck.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QFile fifo(pipe);
    QVERIFY(!open_file_any_normalization(fifo, QIODevice::ReadOnly));
}

void TestFileSystem::fileSize()
{
    const QString file = path(QStringLiteral("sized"));
    QVERIFY(writeFile(file, QByteArray(1000, 'x')));
    QCOMPARE(file_size(QFileInfo(file)), qint64(1000));

    // Above 4 GiB without writing the bytes: a sparse file.
    const QString big = path(QStringLiteral("big"));
    QFile sparse(big);
    QVERIFY(sparse.open(QIODevice::WriteOnly));
    // 5 GiB is 5368709120 bytes. Cut to 32 bits it would come out as 1 GiB, so a size that passes
    // through a narrow type is noticed.
    QVERIFY(sparse.resize(qint64(5) << 30));
    sparse.close();
    QCOMPARE(file_size(QFileInfo(big)), qint64(5) << 30);

    // A link reports the size of the file it leads to.
    QVERIFY(QFile::link(file, path(QStringLiteral("link"))));
    QCOMPARE(file_size(QFileInfo(path(QStringLiteral("link")))), qint64(1000));
}

void TestFileSystem::modifiedTimes()
{
    const QString file = path(QStringLiteral("timed"));
    QVERIFY(writeFile(file, "abc"));
    const qint64 when = 1500000000;
    // The file starts out 5000 seconds before the time to be set, so a call that does nothing
    // cannot pass.
    QVERIFY(setTimes(file, when - 5000));
    const struct stat before = lstatOf(file);

    QVERIFY(set_path_mtime(file, when));
    struct stat after = lstatOf(file);
    QCOMPARE(qint64(after.st_mtim.tv_sec), when);
    QCOMPARE(after.st_atim.tv_sec, before.st_atim.tv_sec); // access time kept
    QVERIFY(!set_path_mtime(path(QStringLiteral("missing")), when));

    // An open file with buffered bytes: they are written first, so the time stays.
    QFile open(file);
    // "def" is still in QFile's buffer when the time is set. Written out only on close, it would
    // move the modification time to now.
    QVERIFY(open.open(QIODevice::Append));
    QCOMPARE(open.write("def"), qint64(3));
    QVERIFY(set_file_mtime(open, when + 60));
    open.close();
    after = lstatOf(file);
    QCOMPARE(qint64(after.st_mtim.tv_sec), when + 60);
    QCOMPARE(readFile(file), QByteArray("abcdef"));

    // Never opened, so there is no open file whose time could be set.
    QFile closed(file);
    QVERIFY(!set_file_mtime(closed, when));
}

// The creation time does not follow the modification time: it is the birth
// time where the file system has one, else the modification time, and the
// same on every read.
void TestFileSystem::creationTimeIsStable()
{
    const QString file = path(QStringLiteral("born"));
    QVERIFY(writeFile(file, "x"));
    const qint64 first = file_creation_time(file);
    QVERIFY(first > 0);
    QCOMPARE(file_creation_time(file), first);
    // -1 stands for a path that cannot be read, hence the check above that a real time is greater
    // than 0.
    QCOMPARE(file_creation_time(path(QStringLiteral("missing"))), qint64(-1));

    // Moves the modification time to 2001, far from the real creation, so the two cases below
    // cannot be confused.
    QVERIFY(set_path_mtime(file, 1000000000));
    const qint64 afterTouch = file_creation_time(file);
    QCOMPARE(file_creation_time(file), afterTouch);
    // Which answer is right depends on the file system under the test's home, so the test asks Qt
    // whether a birth time is available.
    if (QFileInfo(file).birthTime().isValid()) {
        QCOMPARE(afterTouch, first);
        QCOMPARE(afterTouch, QFileInfo(file).birthTime().toSecsSinceEpoch());
    } else {
        QCOMPARE(afterTouch, qint64(1000000000));
    }
}

void TestFileSystem::freeSpaceMatchesStatvfs()
{
    struct statvfs info;
    QVERIFY(::statvfs(QFile::encodeName(m_dir->path()).constData(), &info) == 0);
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize; blocks reserved for
    // root are left out.
    const qint64 expected = qint64(info.f_bavail) * qint64(info.f_frsize);
    // Other programs write to the same disk meanwhile.
    const qint64 tolerance = qint64(256) << 20;

    const qint64 folder = free_disk_space(m_dir->path());
    QVERIFY2(qAbs(folder - expected) < tolerance, qPrintable(QString::number(folder)));
    // A file still to be written is asked about through its folder.
    const qint64 planned = free_disk_space(path(QStringLiteral("not/yet/there.bin")));
    QVERIFY2(qAbs(planned - expected) < tolerance, qPrintable(QString::number(planned)));

    QCOMPARE(free_disk_space(QString()), qint64(-1));
    // A relative path is refused with -1 instead of being taken from the current folder.
    QCOMPARE(free_disk_space(QStringLiteral("relative/path")), qint64(-1));
}

void TestFileSystem::freeSpaceOfSmallTmpfs()
{
    // The size is in KiB, so this is a file system of 1 MiB. Mounting takes rights that an
    // ordinary user may lack; the test is then skipped, not failed.
    SmallTmpfs tmpfs(path(QStringLiteral("mnt")), 1024);
    if (!tmpfs.isMounted())
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here (%1): needs root")
                             .arg(QString::fromLocal8Bit(strerror(tmpfs.error())))));
    const QString mount = path(QStringLiteral("mnt"));
    // Exact values are possible here because nothing else writes to this mount: 1024 KiB at first,
    // 768 KiB after a file of 256 KiB.
    QCOMPARE(free_disk_space(mount), qint64(1024) * 1024);
    QVERIFY(writeFile(mount + QStringLiteral("/quarter"), QByteArray(256 * 1024, 'x')));
    QCOMPARE(free_disk_space(mount + QStringLiteral("/quarter")), qint64(768) * 1024);
    QCOMPARE(is_network_path(mount), int(DriveKindLocal));
}

void TestFileSystem::mountTableParsing()
{
    // Text in the form of /proc/self/mountinfo: the type and source follow a lone dash. The third
    // line has the extra field "shared:5" before the dash, so fields cannot simply be counted from
    // the start. "\040" is the octal form of a blank in a path.
    const QByteArray table =
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "40 28 0:40 / /mnt/my\\040share rw shared:5 - cifs //files.example/docs rw\n"
        "41 28 0:41 / /mnt/nfs rw - nfs4 nas:/export/home rw\n"
        "42 41 0:42 / /mnt/nfs/inner rw - tmpfs tmpfs rw\n"
        "43 28 0:43 / /mnt/nfs rw - ext4 /dev/vdb rw\n"
        "garbage line\n";
    const QVector<Platform::MountEntry> entries = Platform::parseMountInfo(table);
    // Seven lines give six entries, as the last cannot be parsed and is passed over.
    QCOMPARE(entries.size(), 6);
    QCOMPARE(entries.at(2).mountPoint, QStringLiteral("/mnt/my share"));
    QCOMPARE(entries.at(2).fileSystemType, QStringLiteral("cifs"));
    QCOMPARE(entries.at(2).source, QStringLiteral("//files.example/docs"));
    QCOMPARE(entries.at(2).device, QStringLiteral("0:40"));

    const auto typeOf = [&entries](const QString &resolved) {
        return Platform::mountContaining(entries, resolved).fileSystemType;
    };
    QCOMPARE(typeOf(QStringLiteral("/mnt/my share/a/b")), QStringLiteral("cifs"));
    // "/mnt/my sharex" shares its beginning with a mount point but is not below it, so the root's
    // ext4 applies.
    QCOMPARE(typeOf(QStringLiteral("/mnt/my sharex")), QStringLiteral("ext4"));
    // The deepest mount point wins, even though the table has a later entry for "/mnt/nfs".
    QCOMPARE(typeOf(QStringLiteral("/mnt/nfs/inner/x")), QStringLiteral("tmpfs"));
    // Mounted later on the same point, it hides the earlier mount.
    QCOMPARE(typeOf(QStringLiteral("/mnt/nfs/x")), QStringLiteral("ext4"));
    QCOMPARE(typeOf(QStringLiteral("/home")), QStringLiteral("ext4"));
    // With no entries there is nothing to match, and the result says so through isValid().
    QVERIFY(!Platform::mountContaining({}, QStringLiteral("/x")).isValid());

    QVERIFY(Platform::isNetworkFileSystem(QStringLiteral("nfs4")));
    QVERIFY(Platform::isNetworkFileSystem(QStringLiteral("cifs")));
    // File systems run through FUSE carry the prefix "fuse." in their type.
    QVERIFY(Platform::isNetworkFileSystem(QStringLiteral("fuse.sshfs")));
    QVERIFY(!Platform::isNetworkFileSystem(QStringLiteral("ext4")));
    QVERIFY(!Platform::isNetworkFileSystem(QStringLiteral("tmpfs")));
}

void TestFileSystem::remoteHosts_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("host");
    QTest::newRow("cifs") << "//fileserver/share"
                          << "fileserver";
    // The doubled backslashes are C++ escapes; the source has two at the start and one before the
    // share.
    QTest::newRow("cifs backslashes") << "\\\\fileserver\\share"
                                      << "fileserver";
    QTest::newRow("nfs") << "nas.lan:/export/home"
                         << "nas.lan";
    QTest::newRow("nfs address") << "192.0.2.7:/export"
                                 << "192.0.2.7";
    // The brackets are dropped, and the colons inside them do not end the host as the one after
    // them does.
    QTest::newRow("nfs v6") << "[2001:db8::1]:/export"
                            << "2001:db8::1";
    // The user name before "@" is not part of the host.
    QTest::newRow("sshfs") << "user@box:/home/user"
                           << "box";
    // With several hosts separated by commas, the first is taken.
    QTest::newRow("ceph") << "mon1,mon2:/"
                          << "mon1";
    // A device path and a bare tag name no host, which gives an empty string.
    QTest::newRow("device") << "/dev/vda"
                            << "";
    QTest::newRow("tag") << "hostshare"
                         << "";
}

void TestFileSystem::remoteHosts()
{
    QFETCH(QString, source);
    QFETCH(QString, host);
    Platform::MountEntry entry;
    // Only the source is filled in, so the host must be found without the file system type.
    entry.source = source;
    QCOMPARE(Platform::remoteHost(entry), host);
}

// A local path has the loopback address, a missing one none. Only a dotted
// address is resolved here: a name could send a query off this machine.
void TestFileSystem::networkKindAndAddress()
{
    // The folder lies under the home folder, so this test needs a home that is not on a network
    // mount.
    QCOMPARE(is_network_path(m_dir->path()), int(DriveKindLocal));
    QCOMPARE(FileSystem::GetIpForPath(m_dir->path()).toString(), QStringLiteral("127.0.0.1"));
    QVERIFY(FileSystem::GetIpForPath(path(QStringLiteral("missing"))).isEmpty());

    QCOMPARE(Platform::resolveIPv4(QStringLiteral("127.0.0.1")), QStringList{"127.0.0.1"});
    // An empty host, as a local device has, gives an empty list.
    QVERIFY(Platform::resolveIPv4(QString()).isEmpty());
}

QTEST_GUILESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
