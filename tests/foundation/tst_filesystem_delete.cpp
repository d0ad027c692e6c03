// Deleting: to the freedesktop trash (home trash and a volume's own trash,
// numbered names, info files), for good, missing paths, read-only files and
// folders, and links that must never be followed.

#include "foundation/filesystem.h"
#include "foundation/fsfixture.h"
#include "foundation/platform/trash.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace FsFixture;

namespace {

struct TrashInfo
{
    QString path;
    QDateTime deletionDate;
    bool valid = false;
};

TrashInfo readTrashInfo(const QString &file)
{
    TrashInfo info;
    const QList<QByteArray> lines = readFile(file).split('\n');
    if (lines.value(0) != "[Trash Info]")
        return info;
    for (const QByteArray &line : lines) {
        if (line.startsWith("Path="))
            info.path = QFile::decodeName(QByteArray::fromPercentEncoding(line.mid(5)));
        else if (line.startsWith("DeletionDate="))
            info.deletionDate = QDateTime::fromString(QString::fromLatin1(line.mid(13)),
                                                      QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    }
    info.valid = !info.path.isEmpty() && info.deletionDate.isValid();
    return info;
}

} // namespace

class TestFileSystemDelete : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void trashFile();
    void trashNamesAreNumbered();
    void trashFolderAndLink();
    void trashOnAnotherVolume_data();
    void trashOnAnotherVolume();
    void trashReadOnlyFolder();
    void readOnlyFolderSwappedForALink();
    void trashThroughDescriptorAndTakeBack();
    void trashRefusesANameWithNul();

    void permanentDelete();
    void linksAreNeverFollowed();
    void missingPathCountsAsRemoved();
    void readOnlyFilesAndFolders();
    void undeletableEntriesStay();
    void swappedFolderNeverLeadsOutside();

private:
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    QString trash() const { return Platform::homeTrashDirectory(); }

    QScopedPointer<QTemporaryDir> m_dir;
};

void TestFileSystemDelete::init()
{
    // Under the test's own home: the same volume as its home trash.
    m_dir.reset(new QTemporaryDir(QDir::homePath() + QStringLiteral("/fs-XXXXXX")));
    QVERIFY(m_dir->isValid());
    QDir(trash()).removeRecursively();
}

void TestFileSystemDelete::trashFile()
{
    QCOMPARE(trash(), qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash"));
    const QString file = path(QStringLiteral("report 100%.pdf"));
    QVERIFY(writeFile(file, "pdf"));
    const QString original = QFileInfo(file).canonicalFilePath();
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    QVERIFY(remove_path(file, false));
    QVERIFY(!path_exists(file));
    QCOMPARE(readFile(trash() + QStringLiteral("/files/report 100%.pdf")), QByteArray("pdf"));
    const QString infoFile = trash() + QStringLiteral("/info/report 100%.pdf.trashinfo");
    QVERIFY(readFile(infoFile).contains("Path=/"));
    QVERIFY(readFile(infoFile).contains("%25")); // "%" is escaped
    const TrashInfo info = readTrashInfo(infoFile);
    QVERIFY(info.valid);
    QCOMPARE(info.path, original);
    QVERIFY(info.deletionDate >= before.addSecs(-1));
    QVERIFY(info.deletionDate <= QDateTime::currentDateTime().addSecs(1));
}

void TestFileSystemDelete::trashNamesAreNumbered()
{
    const QStringList names = {"a.tar.gz", "notes", ".hidden"};
    const QStringList second = {"a.2.tar.gz", "notes.2", ".hidden.2"};
    const QStringList third = {"a.3.tar.gz", "notes.3", ".hidden.3"};
    for (int round = 0; round < 3; ++round) {
        for (const QString &name : names) {
            QVERIFY(writeFile(path(name), name.toUtf8() + QByteArray::number(round)));
            QVERIFY(remove_path(path(name), false));
        }
    }
    for (int i = 0; i < names.size(); ++i) {
        const QStringList trashed = {names.at(i), second.at(i), third.at(i)};
        for (int round = 0; round < 3; ++round) {
            const QString name = trashed.at(round);
            QCOMPARE(readFile(trash() + QStringLiteral("/files/") + name),
                     names.at(i).toUtf8() + QByteArray::number(round));
            QCOMPARE(readTrashInfo(trash() + QStringLiteral("/info/") + name
                                   + QStringLiteral(".trashinfo"))
                         .path,
                     QFileInfo(m_dir->path()).canonicalFilePath() + QLatin1Char('/') + names.at(i));
        }
    }
}

void TestFileSystemDelete::trashFolderAndLink()
{
    QVERIFY(writeFile(path(QStringLiteral("tree/sub/f")), "f"));
    QVERIFY(writeFile(path(QStringLiteral("kept/g")), "g"));
    QVERIFY(QFile::link(path(QStringLiteral("kept")), path(QStringLiteral("link"))));

    QVERIFY(remove_path(path(QStringLiteral("tree")), false));
    QVERIFY(!path_exists(path(QStringLiteral("tree"))));
    QCOMPARE(readFile(trash() + QStringLiteral("/files/tree/sub/f")), QByteArray("f"));

    // A link is trashed as a link; what it leads to stays.
    QVERIFY(remove_path(path(QStringLiteral("link")), false));
    QVERIFY(!path_exists(path(QStringLiteral("link"))));
    QVERIFY(QFileInfo(trash() + QStringLiteral("/files/link")).isSymLink());
    QCOMPARE(readFile(path(QStringLiteral("kept/g"))), QByteArray("g"));
}

void TestFileSystemDelete::trashOnAnotherVolume_data()
{
    // What the volume's top folder holds as ".Trash", and whether that
    // shared trash is used; where it is not, ".Trash-<uid>" is.
    QTest::addColumn<QString>("shared");
    QTest::addColumn<bool>("used");
    QTest::newRow(".Trash-uid") << QString() << false;
    QTest::newRow("sticky .Trash") << QStringLiteral("sticky") << true;
    QTest::newRow(".Trash without the sticky bit") << QStringLiteral("open") << false;
    QTest::newRow(".Trash a link to a sticky folder") << QStringLiteral("link") << false;
    QTest::newRow(".Trash of another user") << QStringLiteral("foreign") << false;
}

// An entry on another volume goes to that volume's trash (nothing is copied
// across), recorded with its path relative to the volume's top folder. A
// shared ".Trash" is used only as the freedesktop rules allow: a real folder
// with the sticky bit, set up by root or the user.
void TestFileSystemDelete::trashOnAnotherVolume()
{
    QFETCH(QString, shared);
    QFETCH(bool, used);
    const QString mount = path(QStringLiteral("volume"));
    SmallTmpfs tmpfs(mount, 1024);
    if (!tmpfs.isMounted())
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here (%1): needs root")
                             .arg(QString::fromLocal8Bit(strerror(tmpfs.error())))));
    const QString uid = QString::number(::getuid());
    const QString sharedTrash = mount + QStringLiteral("/.Trash");
    const QString sticky =
        shared == QLatin1String("link") ? mount + QStringLiteral("/elsewhere") : sharedTrash;
    if (!shared.isEmpty()) {
        QVERIFY(QDir().mkpath(sticky));
        const mode_t mode = shared == QLatin1String("open") ? 0777 : 01777;
        QVERIFY(::chmod(QFile::encodeName(sticky).constData(), mode) == 0);
        if (shared == QLatin1String("link"))
            QVERIFY(QFile::link(sticky, sharedTrash));
        if (shared == QLatin1String("foreign"))
            QVERIFY(::chown(QFile::encodeName(sticky).constData(), 65534, 65534) == 0);
    }
    const QString volumeTrash =
        used ? sharedTrash + QLatin1Char('/') + uid : mount + QStringLiteral("/.Trash-") + uid;
    QVERIFY(writeFile(mount + QStringLiteral("/docs/letter.txt"), "letter"));

    QVERIFY(remove_path(mount + QStringLiteral("/docs/letter.txt"), false));
    QVERIFY(!path_exists(mount + QStringLiteral("/docs/letter.txt")));
    QCOMPARE(readFile(volumeTrash + QStringLiteral("/files/letter.txt")), QByteArray("letter"));
    const TrashInfo info =
        readTrashInfo(volumeTrash + QStringLiteral("/info/letter.txt.trashinfo"));
    QVERIFY(info.valid);
    QCOMPARE(info.path, QStringLiteral("docs/letter.txt"));
    QCOMPARE(lstatOf(volumeTrash).st_mode & 0777, mode_t(0700));
    QVERIFY(!path_exists(trash() + QStringLiteral("/files/letter.txt")));
    if (!used && !shared.isEmpty())
        QVERIFY(!path_exists(sticky + QLatin1Char('/') + uid));
}

// Moving a folder to another parent needs write permission on the folder
// itself; a read-only folder still goes to the trash, with its mode.
void TestFileSystemDelete::trashReadOnlyFolder()
{
    const QString folder = path(QStringLiteral("readonly"));
    QVERIFY(writeFile(folder + QStringLiteral("/inside"), "i"));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
    {
        PermissionBitsApply bits;
        if (!bits.applies())
            QSKIP("cannot make permission bits apply to root on this machine");
        QVERIFY(remove_path(folder, false));
    }
    QVERIFY(!path_exists(folder));
    const QString trashed = trash() + QStringLiteral("/files/readonly");
    QCOMPARE(readFile(trashed + QStringLiteral("/inside")), QByteArray("i"));
    QCOMPARE(lstatOf(trashed).st_mode & 07777, mode_t(0555));
}

// The read-only folder is swapped for a link to a private folder elsewhere
// just as the trash gives it write permission for its move: the mode is
// changed on the folder the trash looked at, never through the link. The
// link goes to the trash as a link; the folder it points to keeps its mode,
// and the folder swapped away gets its own mode back.
void TestFileSystemDelete::readOnlyFolderSwappedForALink()
{
    const QString folder = path(QStringLiteral("p/readonly"));
    const QString away = path(QStringLiteral("p/readonly.away"));
    const QString victim = path(QStringLiteral("private"));
    QVERIFY(writeFile(folder + QStringLiteral("/inside"), "i"));
    QVERIFY(writeFile(victim + QStringLiteral("/key"), "secret"));
    QVERIFY(::chmod(QFile::encodeName(victim).constData(), 0700) == 0);
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
    const int dirFd = ::open(QFile::encodeName(path(QStringLiteral("p"))).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(dirFd >= 0);
    bool swapped = false;
    Platform::setTrashModeSeam([&](const QString &at) {
        swapped = at == folder && QDir().rename(folder, away) && QFile::link(victim, folder);
    });
    Platform::OsResult result;
    {
        PermissionBitsApply bits;
        if (!bits.applies()) {
            Platform::setTrashModeSeam({});
            ::close(dirFd);
            QSKIP("cannot make permission bits apply to root on this machine");
        }
        Platform::TrashedEntry moved;
        result = Platform::moveToTrashAt(dirFd, "readonly", folder, &moved);
    }
    Platform::setTrashModeSeam({});
    ::close(dirFd);
    QVERIFY(swapped);
    QCOMPARE(lstatOf(victim).st_mode & 07777, mode_t(0700));
    QCOMPARE(readFile(victim + QStringLiteral("/key")), QByteArray("secret"));
    QCOMPARE(lstatOf(away).st_mode & 07777, mode_t(0555));
    QCOMPARE(readFile(away + QStringLiteral("/inside")), QByteArray("i"));
    if (result.ok())
        QVERIFY(QFileInfo(trash() + QStringLiteral("/files/readonly")).isSymLink());
}

// The entry trashed is the one the folder's descriptor holds, wherever the
// folder's path leads meanwhile; taken back, it never replaces what took its
// name since, and its info file goes.
void TestFileSystemDelete::trashThroughDescriptorAndTakeBack()
{
    QVERIFY(writeFile(path(QStringLiteral("p/f.txt")), "checked"));
    const int dirFd = ::open(QFile::encodeName(path(QStringLiteral("p"))).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(dirFd >= 0);
    QVERIFY(QDir().rename(path(QStringLiteral("p")), path(QStringLiteral("moved"))));
    QVERIFY(writeFile(path(QStringLiteral("p/f.txt")), "at the old path"));

    Platform::TrashedEntry moved;
    QVERIFY(Platform::moveToTrashAt(dirFd, "f.txt", path(QStringLiteral("p/f.txt")), &moved).ok());
    QCOMPARE(moved.path, trash() + QStringLiteral("/files/f.txt"));
    QCOMPARE(readFile(moved.path), QByteArray("checked"));
    QVERIFY(!path_exists(path(QStringLiteral("moved/f.txt"))));
    QCOMPARE(readFile(path(QStringLiteral("p/f.txt"))), QByteArray("at the old path"));
    QVERIFY(readTrashInfo(moved.infoFile).valid);

    QVERIFY(writeFile(path(QStringLiteral("moved/f.txt")), "newer"));
    QByteArray placedAs;
    QVERIFY(Platform::takeBackFromTrash(moved, dirFd, "f.txt", &placedAs).ok());
    QCOMPARE(placedAs, QByteArray("f(Conflicted).txt"));
    QCOMPARE(readFile(path(QStringLiteral("moved/f(Conflicted).txt"))), QByteArray("checked"));
    QCOMPARE(readFile(path(QStringLiteral("moved/f.txt"))), QByteArray("newer"));
    QVERIFY(!path_exists(moved.path));
    QVERIFY(!path_exists(moved.infoFile));
    ::close(dirFd);
}

// The system ends a name at its first NUL: "..\0x" would be "..", the
// folder above the one open, which must never go to the trash for it.
void TestFileSystemDelete::trashRefusesANameWithNul()
{
    QVERIFY(writeFile(path(QStringLiteral("p/f.txt")), "stays"));
    const int dirFd = ::open(QFile::encodeName(path(QStringLiteral("p"))).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(dirFd >= 0);
    Platform::TrashedEntry moved;
    const Platform::OsResult result = Platform::moveToTrashAt(dirFd,
                                                              QByteArray("..\0x", 4),
                                                              path(QStringLiteral("p/..")),
                                                              &moved);
    ::close(dirFd);
    QCOMPARE(result.error, EINVAL);
    QCOMPARE(readFile(path(QStringLiteral("p/f.txt"))), QByteArray("stays"));
    QVERIFY(!path_exists(trash() + QStringLiteral("/files")) || QDir(trash() + "/files").isEmpty());
}

void TestFileSystemDelete::permanentDelete()
{
    QVERIFY(writeFile(path(QStringLiteral("file")), "x"));
    QVERIFY(writeFile(path(QStringLiteral("tree/a/b/c")), "c"));
    QVERIFY(writeFile(path(QStringLiteral("tree/.hidden")), "h"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("tree/empty"))));
    QVERIFY(writeFile(path(QStringLiteral("name ")), "blank at the end"));

    QVERIFY(remove_path(path(QStringLiteral("file")), true));
    QVERIFY(remove_path(path(QStringLiteral("tree")), true));
    QVERIFY(remove_path(path(QStringLiteral("name ")), true));
    QVERIFY(list_directory(m_dir->path()).isEmpty());
    QVERIFY(!path_exists(trash()));

    QVERIFY(writeFile(path(QStringLiteral("one")), "1"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("empty"))));
    QVERIFY(writeFile(path(QStringLiteral("full/x")), "x"));
    QVERIFY(delete_path(path(QStringLiteral("one"))));
    QVERIFY(delete_path(path(QStringLiteral("empty"))));
    QVERIFY(!delete_path(path(QStringLiteral("full"))));
    QVERIFY(delete_tree(path(QStringLiteral("full"))));
    QVERIFY(remove_internal(path(QStringLiteral("gone")), false));
    QVERIFY(list_directory(m_dir->path()).isEmpty());
}

// Deleting a link, or a tree holding links, never touches what they lead to.
void TestFileSystemDelete::linksAreNeverFollowed()
{
    QVERIFY(writeFile(path(QStringLiteral("outside/precious")), "p"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("tree"))));
    QVERIFY(QFile::link(path(QStringLiteral("outside")), path(QStringLiteral("tree/link"))));
    QVERIFY(QFile::link(path(QStringLiteral("outside")), path(QStringLiteral("toplink"))));

    QVERIFY(remove_path(path(QStringLiteral("toplink")), true));
    QVERIFY(delete_tree(path(QStringLiteral("tree"))));
    QVERIFY(!path_exists(path(QStringLiteral("tree"))));
    QVERIFY(!path_exists(path(QStringLiteral("toplink"))));
    QCOMPARE(readFile(path(QStringLiteral("outside/precious"))), QByteArray("p"));
}

void TestFileSystemDelete::missingPathCountsAsRemoved()
{
    const QString missing = path(QStringLiteral("never/there"));
    QVERIFY(remove_path(missing, false));
    QVERIFY(remove_path(missing, true));
    QVERIFY(delete_tree(missing));
    QVERIFY(!delete_path(missing));
    QVERIFY(!remove_internal(missing, true));
    QVERIFY(!path_exists(trash() + QStringLiteral("/files"))
            || list_directory(trash() + "/files").isEmpty());
    QVERIFY(!path_exists(trash() + QStringLiteral("/info"))
            || list_directory(trash() + "/info").isEmpty());
}

// Read-only files and folders (one not even listable) inside a tree that is
// deleted for good: all of it goes in one call.
void TestFileSystemDelete::readOnlyFilesAndFolders()
{
    QVERIFY(writeFile(path(QStringLiteral("tree/readonly.txt")), "r"));
    QVERIFY(writeFile(path(QStringLiteral("tree/locked/a")), "a"));
    QVERIFY(writeFile(path(QStringLiteral("tree/locked/inner/b")), "b"));
    QVERIFY(writeFile(path(QStringLiteral("tree/closed/c")), "c"));
    QVERIFY(writeFile(path(QStringLiteral("lonely.txt")), "l"));
    const auto chmodTo = [this](const QString &relative, mode_t mode) {
        return ::chmod(QFile::encodeName(path(relative)).constData(), mode) == 0;
    };
    QVERIFY(chmodTo(QStringLiteral("tree/readonly.txt"), 0444));
    QVERIFY(chmodTo(QStringLiteral("tree/locked/inner"), 0555));
    QVERIFY(chmodTo(QStringLiteral("tree/locked"), 0555));
    QVERIFY(chmodTo(QStringLiteral("tree/closed"), 0));
    QVERIFY(chmodTo(QStringLiteral("lonely.txt"), 0444));

    PermissionBitsApply bits;
    if (!bits.applies())
        QSKIP("cannot make permission bits apply to root on this machine");
    QVERIFY(!QFile::remove(path(QStringLiteral("tree/locked/a")))); // the bits do apply
    QVERIFY(remove_path(path(QStringLiteral("tree")), true));
    QVERIFY(remove_path(path(QStringLiteral("lonely.txt")), true));
    QVERIFY(list_directory(m_dir->path()).isEmpty());
}

// What cannot be deleted stays and is reported, in both modes, and a folder
// that cannot go does not make the deletion loop.
void TestFileSystemDelete::undeletableEntriesStay()
{
    const QString parent = path(QStringLiteral("parent"));
    QVERIFY(writeFile(parent + QStringLiteral("/file"), "f"));
    QVERIFY(writeFile(parent + QStringLiteral("/folder/inner"), "i"));
    QVERIFY(::chmod(QFile::encodeName(parent).constData(), 0555) == 0);
    {
        PermissionBitsApply bits;
        if (!bits.applies())
            QSKIP("cannot make permission bits apply to root on this machine");
        QVERIFY(!remove_path(parent + QStringLiteral("/file"), true));
        QVERIFY(!remove_path(parent + QStringLiteral("/file"), false));
        QVERIFY(!delete_tree(parent + QStringLiteral("/folder")));
    }
    QCOMPARE(readFile(parent + QStringLiteral("/file")), QByteArray("f"));
    QVERIFY(is_directory(parent + QStringLiteral("/folder")));
    // The failed trash attempt left no info file behind.
    QVERIFY(list_directory(trash() + QStringLiteral("/info")).isEmpty());
    QVERIFY(::chmod(QFile::encodeName(parent).constData(), 0755) == 0);
}

// A permanent delete in a folder another user can write: that user swaps a
// folder of the tree for a link into the user's home, over and over, while
// the tree is deleted. Nothing outside the tree goes, however the swaps
// fall; the test owns both places, so no second account is needed.
void TestFileSystemDelete::swappedFolderNeverLeadsOutside()
{
    constexpr int kRounds = 300;
    constexpr qint64 kBudgetMs = 3000;
    QStringList names;
    for (int i = 0; i < 16; ++i)
        names << QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
    // The outside folder holds the same names as the swapped one, so that a
    // delete that follows the link finds something to remove.
    const QString outside = path(QStringLiteral("home/keep"));
    for (const QString &name : qAsConst(names)) {
        QVERIFY(writeFile(outside + QLatin1Char('/') + name, "precious"));
        QVERIFY(writeFile(outside + QStringLiteral("/deeper/") + name, "precious"));
    }
    const QStringList kept = treeListing(outside);
    const QString tree = path(QStringLiteral("shared/tree"));
    const QString next = path(QStringLiteral("shared/next"));

    RaceLoop other([native = QFile::encodeName(tree + QStringLiteral("/sub")),
                    link = QFile::encodeName(outside)] { swapForLink(native, link); });
    QElapsedTimer clock;
    clock.start();
    int round = 0;
    for (; (round < kRounds || other.steps() < kRounds) && clock.elapsed() < kBudgetMs; ++round) {
        // Built aside, where no swap happens, and then put in place.
        for (const QString &name : qAsConst(names)) {
            QVERIFY(writeFile(next + QStringLiteral("/sub/") + name, "t"));
            QVERIFY(writeFile(next + QStringLiteral("/sub/deeper/") + name, "t"));
        }
        for (int again = 0; again < 10 && path_exists(tree); ++again)
            remove_path(tree, true);
        QVERIFY(::rename(QFile::encodeName(next).constData(), QFile::encodeName(tree).constData())
                == 0);
        // It may fail when a link appears in the tree at the last moment.
        remove_path(tree, true);
        QCOMPARE(treeListing(outside), kept);
    }
    other.stop();
    qDebug() << round << "deletes," << other.steps() << "swaps";
    QVERIFY(delete_tree(tree));
    QCOMPARE(treeListing(outside), kept);
    for (const QString &name : qAsConst(names))
        QCOMPARE(readFile(outside + QLatin1Char('/') + name), QByteArray("precious"));
}

QTEST_GUILESS_MAIN(TestFileSystemDelete)
#include "tst_filesystem_delete.moc"
