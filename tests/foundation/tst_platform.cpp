// Autostart entries, the machine number, private directories, the freeing
// of a working set on a passing thread and the hand-back of the blocks the
// worker threads keep.

#include "foundation/platform/autostart.h"
#include "foundation/platform/beneath.h"
#include "foundation/platform/beneathwrite.h"
#include "foundation/platform/fileops.h"
#include "foundation/platform/freedmemory.h"
#include "foundation/platform/machineid.h"
#include "foundation/platform/privatedir.h"
#include "support/treesnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVector>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

class TestPlatform : public QObject
{
    Q_OBJECT

private slots:
    void autostartRoundTrip_data();
    void autostartRoundTrip();
    void autostartEntryText();
    void autostartHiddenOrMissing();
    void autostartNames();
    void machineId_data();
    void machineId();
    void privateDir();
    void privateFile();
    void freeOnPassingThread();
    void releaseEverywhere();
    void emptyFileBeneath_data();
    void emptyFileBeneath();
    void nulInANameBeneath_data();
    void nulInANameBeneath();
    void writesBeneath_data();
    void writesBeneath();
};

void TestPlatform::autostartRoundTrip_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("plain") << QStringLiteral("/opt/mivra/bin/mivra");
    QTest::newRow("blanks") << QStringLiteral("/opt/Quelmo Cloud/bin/mivra world");
    QTest::newRow("specials") << QStringLiteral("/opt/a\"b`c$d\\e/prog");
    QTest::newRow("non-ascii") << QStringLiteral("/opt/bl\u00e5b\u00e6r/prog");
}

void TestPlatform::autostartRoundTrip()
{
    QFETCH(QString, program);
    const QString name = QStringLiteral("Mivra");
    QCOMPARE(Autostart::write(name, QStringLiteral("Quelmo Cloud"), program).type(),
             int(Error::NoError));
    QCOMPARE(Autostart::program(name), program);
    QCOMPARE(Autostart::remove(name).type(), int(Error::NoError));
    QCOMPARE(Autostart::program(name), QString());
    QCOMPARE(Autostart::remove(name).type(), int(Error::NoError));
}

void TestPlatform::autostartEntryText()
{
    QVERIFY(Autostart::write(QStringLiteral("Mivra"),
                             QStringLiteral("Quelmo Cloud"),
                             QStringLiteral("/opt/Q C/a\\b"))
                .type()
            == Error::NoError);
    QFile file(Autostart::entryPath(QStringLiteral("Mivra")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nType=Application\n"));
    QVERIFY(text.contains("\nName=Quelmo Cloud\n"));
    // Quoted for Exec (\\ for a backslash), then escaped once more as a string value.
    QVERIFY2(text.contains("\nExec=\"/opt/Q C/a\\\\\\\\b\"\n"), text.constData());
    QCOMPARE(Autostart::execValue(QStringLiteral("/a b/\"x\"")),
             QStringLiteral("\"/a b/\\\"x\\\"\""));
}

void TestPlatform::autostartHiddenOrMissing()
{
    const QString path = Autostart::entryPath(QStringLiteral("Other"));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    auto writeEntry = [&path](const QByteArray &text) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    writeEntry("[Desktop Entry]\nExec=/usr/bin/prog --flag\nHidden=true\n");
    QCOMPARE(Autostart::program(QStringLiteral("Other")), QString());
    writeEntry("[Desktop Entry]\nExec=/usr/bin/prog --flag\n");
    QCOMPARE(Autostart::program(QStringLiteral("Other")), QStringLiteral("/usr/bin/prog"));
    writeEntry("[Desktop Action x]\nExec=/usr/bin/other\n[Desktop Entry]\nName=x\n");
    QCOMPARE(Autostart::program(QStringLiteral("Other")), QString());
    QVERIFY(QFile::remove(path));
}

void TestPlatform::autostartNames()
{
    QCOMPARE(Autostart::entryPath(QStringLiteral("../x")), QString());
    QCOMPARE(Autostart::entryPath(QStringLiteral("..")), QString());
    QCOMPARE(Autostart::entryPath(QString()), QString());
    QVERIFY(
        Autostart::write(QStringLiteral("a/b"), QStringLiteral("x"), QStringLiteral("/p")).type()
        != Error::NoError);
    QCOMPARE(Autostart::entryPath(QStringLiteral("Mivra")),
             qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/Mivra.desktop"));
}

void TestPlatform::machineId_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("valid");
    QTest::newRow("id") << QByteArray("3d1219c7c4c5404aaa1f6d2a48adfda4\n") << true;
    QTest::newRow("upper case") << QByteArray("3D1219C7C4C5404AAA1F6D2A48ADFDA4") << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("uninitialized") << QByteArray("uninitialized\n") << false;
    QTest::newRow("short") << QByteArray("3d1219c7") << false;
    QTest::newRow("not hex") << QByteArray("3d1219c7c4c5404aaa1f6d2a48adfdzz") << false;
}

void TestPlatform::machineId()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, valid);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("machine-id"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    const auto number = MachineId::number(path);
    QCOMPARE(number.has_value(), valid);
    if (valid) {
        // Stable, and the same for either case of the id.
        QCOMPARE(MachineId::number(path), number);
        QCOMPARE(*MachineId::number(path), *number);
        QTemporaryDir other;
        QFile lower(other.filePath(QStringLiteral("id")));
        QVERIFY(lower.open(QIODevice::WriteOnly));
        lower.write(content.trimmed().toLower());
        lower.close();
        QCOMPARE(MachineId::number(lower.fileName()), number);
    }
    QVERIFY(!MachineId::number(dir.filePath(QStringLiteral("missing"))).has_value());
}

void TestPlatform::privateDir()
{
    QTemporaryDir base(QDir::homePath() + QStringLiteral("/pd-XXXXXX"));
    const QString path = base.filePath(QStringLiteral("a/b/private"));
    QVERIFY(PrivateDir::ensure(path));
    struct stat info;
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0700);
    QVERIFY(PrivateDir::ensure(path)); // existing

    QVERIFY(!PrivateDir::ensure(QStringLiteral("relative/dir")));
    QVERIFY(!PrivateDir::ensure(QString()));
    QVERIFY(!PrivateDir::ensure(QStringLiteral("/tmp/mivra-private-test")));

    // A file or a link in the way is refused.
    QFile blocker(base.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!PrivateDir::ensure(blocker.fileName()));
    QVERIFY(QFile::link(path, base.filePath(QStringLiteral("link"))));
    QVERIFY(!PrivateDir::ensure(base.filePath(QStringLiteral("link"))));

    // Inside a folder that others may write to: refused.
    const QString open = base.filePath(QStringLiteral("open"));
    QVERIFY(QDir().mkpath(open));
    QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    QVERIFY(!PrivateDir::ensure(open + QStringLiteral("/inner")));
}

void TestPlatform::privateFile()
{
    QTemporaryDir base;
    const QString path = base.filePath(QStringLiteral("state"));
    const QByteArray native = QFile::encodeName(path);
    ::umask(0);
    QVERIFY(Platform::writePrivateFile(path, "first").ok());
    ::umask(022);
    struct stat info;
    QCOMPARE(::lstat(native.constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0600);
    QByteArray bytes;
    QVERIFY(Platform::readPrivateFile(path, 64, &bytes).ok());
    QCOMPARE(bytes, QByteArray("first"));

    // A file longer than asked is refused, not cut short.
    QCOMPARE(Platform::readPrivateFile(path, 4, &bytes).error, EFBIG);
    QVERIFY(bytes.isEmpty());

    // A link at the name is replaced on write, never followed, and refused on read.
    const QString victim = base.filePath(QStringLiteral("victim"));
    QFile::remove(path);
    QVERIFY(QFile::link(victim, path));
    QCOMPARE(Platform::readPrivateFile(path, 64, &bytes).error, ELOOP);
    QVERIFY(Platform::writePrivateFile(path, "second").ok());
    QVERIFY(!QFileInfo::exists(victim));
    QVERIFY(!QFileInfo(path).isSymLink());

    // A pipe at the name does not block the read.
    QFile::remove(path);
    QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    QCOMPARE(Platform::readPrivateFile(path, 64, &bytes).error, EINVAL);
    QCOMPARE(Platform::readPrivateFile(base.filePath(QStringLiteral("missing")), 64, &bytes).error,
             ENOENT);

    // A failed write (here the file-size limit, as a full disk would) leaves
    // the old file whole and no temporary file behind.
    QFile::remove(path);
    QVERIFY(Platform::writePrivateFile(path, "kept").ok());
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    struct rlimit small = limit;
    small.rlim_cur = 2;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    qint64 written = -1;
    const Platform::OsResult result = Platform::writePrivateFile(path, "lost", &written);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    QCOMPARE(result.error, EFBIG);
    QCOMPARE(written, qint64(2));
    QVERIFY(Platform::readPrivateFile(path, 64, &bytes).ok());
    QCOMPARE(bytes, QByteArray("kept"));
    QCOMPARE(QDir(base.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 1);
}

void TestPlatform::freeOnPassingThread()
{
    // The working set is freed once, on a thread that is not the caller's and
    // has ended when the call returns: what it did is there to read, and
    // nothing of the set is left to free here.
    auto working = std::make_unique<QVector<QString>>();
    for (int i = 0; i < 10000; ++i)
        working->append(QString::number(i));
    QThread *const caller = QThread::currentThread();
    QThread *ranOn = nullptr;
    int runs = 0;
    free_on_passing_thread([&] {
        ranOn = QThread::currentThread();
        ++runs;
        working.reset();
    });
    QCOMPARE(runs, 1);
    QVERIFY(ranOn != nullptr);
    QVERIFY(ranOn != caller);
    QVERIFY(!working);
    // The blocks this thread kept were handed over too; allocation goes on.
    const QVector<QString> after(100, QStringLiteral("after"));
    QCOMPARE(after.last(), QStringLiteral("after"));
    release_freed_memory();
}

// The heap goes back once every noted worker thread has handed back its
// kept blocks in its own loop: not while one is busy, and at once for a
// thread whose context went while its call waited (the call is dropped
// with it) or before the release (it is no longer noted).
void TestPlatform::releaseEverywhere()
{
    struct Worker
    {
        QThread thread;
        QObject *context = new QObject;
        QSemaphore busy;
        // Blocks the thread's loop until free() is called.
        void block()
        {
            QMetaObject::invokeMethod(
                context,
                [this] { busy.acquire(); },
                Qt::QueuedConnection);
        }
        void free() { busy.release(); }
    };
    Worker first;
    Worker second;
    Worker gone;
    for (Worker *worker : {&first, &second, &gone}) {
        worker->context->moveToThread(&worker->thread);
        worker->thread.start();
        keep_thread_cache_releasable(worker->context);
    }
    delete gone.context;
    gone.context = nullptr;
    first.block();
    second.block();

    std::atomic<int> done{0};
    release_freed_memory_everywhere([&done] { ++done; });
    QCOMPARE(done.load(), 0);
    first.free();
    // The second's call waits behind its block; its context goes meanwhile
    // (its thread blocked, so nothing of it runs here).
    QCOMPARE(done.load(), 0);
    delete second.context;
    second.context = nullptr;
    QTRY_COMPARE(done.load(), 1);
    second.free();

    // Nothing noted but the first: a release waits for it alone.
    release_freed_memory_everywhere([&done] { ++done; });
    QTRY_COMPARE(done.load(), 2);
    for (Worker *worker : {&first, &second, &gone}) {
        worker->thread.quit();
        QVERIFY(worker->thread.wait(10000));
        delete worker->context;
    }
}

void TestPlatform::emptyFileBeneath_data()
{
    QTest::addColumn<QString>("there"); // what is at sub/empty.txt first
    QTest::addColumn<int>("error");     // 0 when the empty file is made or kept

    QTest::newRow("nothing") << "nothing" << 0;
    QTest::newRow("an empty file") << "empty file" << 0;
    QTest::newRow("a file with bytes") << "file" << EEXIST;
    QTest::newRow("a second name of an empty file") << "hard link" << EEXIST;
    QTest::newRow("a link to a missing file outside") << "link" << EEXIST;
    QTest::newRow("a named pipe") << "pipe" << EEXIST;
    QTest::newRow("its folder a link to one outside") << "folder link" << ENOTDIR;
}

// The empty file a download makes in the sync folder: never through a link
// at its name or on its way, never over what is there unless that is an
// empty file already.
void TestPlatform::emptyFileBeneath()
{
    QFETCH(QString, there);
    QFETCH(int, error);
    QTemporaryDir root;
    QTemporaryDir outside;
    const QString sub = root.path() + QStringLiteral("/sub");
    const QString path = sub + QStringLiteral("/empty.txt");
    const QByteArray native = QFile::encodeName(path);
    const QString target = outside.path() + QStringLiteral("/target.txt");
    if (there == QLatin1String("folder link")) {
        QVERIFY(::symlink(QFile::encodeName(outside.path()).constData(),
                          QFile::encodeName(sub).constData())
                == 0);
    } else {
        QVERIFY(QDir().mkpath(sub));
    }
    if (there == QLatin1String("empty file") || there == QLatin1String("file")
        || there == QLatin1String("hard link")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (there == QLatin1String("file"))
            QCOMPARE(file.write("bytes"), qint64(5));
    }
    if (there == QLatin1String("hard link"))
        QVERIFY(::link(native.constData(), QFile::encodeName(target).constData()) == 0);
    if (there == QLatin1String("link"))
        QVERIFY(::symlink(QFile::encodeName(target).constData(), native.constData()) == 0);
    if (there == QLatin1String("pipe"))
        QVERIFY(::mkfifo(native.constData(), 0600) == 0);

    const Platform::OsResult made = Platform::makeEmptyFileBeneath(root.path(), path);
    // A link on the way is ELOOP where the kernel resolves the path in one
    // call, ENOTDIR where each name is opened on its own.
    QVERIFY2(made.error == error || (error == ENOTDIR && made.error == ELOOP),
             qPrintable(made.text()));
    if (error == 0) {
        const QFileInfo info(path);
        QVERIFY(info.isFile() && !info.isSymLink());
        QCOMPARE(info.size(), qint64(0));
    }
    if (there == QLatin1String("file"))
        QCOMPARE(QFileInfo(path).size(), qint64(5));
    // Nothing made or changed outside.
    const QStringList outsideNow =
        QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    QCOMPARE(outsideNow,
             there == QLatin1String("hard link") ? QStringList{QStringLiteral("target.txt")}
                                                 : QStringList());
}

void TestPlatform::nulInANameBeneath_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("namesBelow") << "namesBelow";
    QTest::newRow("openBeneath") << "openBeneath";
    QTest::newRow("makeFoldersBeneath") << "makeFoldersBeneath";
    QTest::newRow("renameNoReplaceAt") << "renameNoReplaceAt";
    QTest::newRow("makeEmptyFileBeneath") << "makeEmptyFileBeneath";
    QTest::newRow("FolderBeneath") << "FolderBeneath";
}

// A name with a NUL character in it is refused by every call of the
// descriptor layer: the system ends a name at its first NUL, so that
// "..\0x" is ".." to it, the folder above the one the name is looked up in.
// Nothing above the root is made, opened or changed.
void TestPlatform::nulInANameBeneath()
{
    QFETCH(QString, call);
    QTemporaryDir base;
    const QString root = base.path() + QStringLiteral("/root");
    QVERIFY(QDir().mkpath(root + QStringLiteral("/inner")));
    QFile file(root + QStringLiteral("/f.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("f") == 1);
    file.close();
    const QString dotDot = QStringLiteral("..") + QChar(0) + QStringLiteral("x");
    const QMap<QString, QString> before = TestSupport::treeSnapshot(base.path());
    const int rootFd =
        ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(rootFd >= 0);
    bool refused = false;
    if (call == QLatin1String("namesBelow")) {
        QStringList names;
        refused = !Platform::namesBelow(root, root + QLatin1Char('/') + dotDot, &names);
    } else if (call == QLatin1String("openBeneath")) {
        const int fd = Platform::openBeneath(rootFd, {dotDot}, O_RDONLY | O_DIRECTORY);
        refused = fd < 0 && errno == EINVAL;
        if (fd >= 0)
            ::close(fd);
    } else if (call == QLatin1String("makeFoldersBeneath")) {
        const int fd = Platform::makeFoldersBeneath(rootFd, {dotDot, QStringLiteral("escaped")});
        refused = fd < 0 && errno == EINVAL;
        if (fd >= 0)
            ::close(fd);
    } else if (call == QLatin1String("renameNoReplaceAt")) {
        refused =
            Platform::renameNoReplaceAt(rootFd, "f.txt", QByteArray("..\0x", 4)).error == EINVAL;
    } else if (call == QLatin1String("makeEmptyFileBeneath")) {
        refused = !Platform::makeEmptyFileBeneath(root,
                                                  root + QLatin1Char('/') + dotDot
                                                      + QStringLiteral("/escaped.txt"))
                       .ok();
    } else {
        const Platform::FolderBeneath place(root, root + QLatin1Char('/') + dotDot + "/f.txt");
        refused = !place.isOpen() && place.error() == EINVAL;
    }
    ::close(rootFd);
    QVERIFY(refused);
    QCOMPARE(TestSupport::treeSnapshot(base.path()), before);
}

void TestPlatform::writesBeneath_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<bool>("linkOnTheWay");
    for (const char *write : {"rename", "remove", "trash", "make folder", "set time"}) {
        QTest::addRow("%s", write) << QString::fromLatin1(write) << false;
        QTest::addRow("%s, a link on the way", write) << QString::fromLatin1(write) << true;
    }
}

// The writes below a root, each from the folder of its path opened below the
// root: done where the folder is a folder; where a folder on the way is a
// link to one outside the root, refused (ELOOP or ENOTDIR), and nothing
// outside changes.
void TestPlatform::writesBeneath()
{
    QFETCH(QString, write);
    QFETCH(bool, linkOnTheWay);
    QTemporaryDir base;
    const QString root = base.path() + QStringLiteral("/root");
    const QString outside = base.path() + QStringLiteral("/outside");
    const QString folder = root + QStringLiteral("/d");
    for (const QString &at : {outside, linkOnTheWay ? root : folder}) {
        QVERIFY(QDir().mkpath(at + QStringLiteral("/e")));
        QFile file(at + QStringLiteral("/f.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("bytes") == 5);
    }
    if (linkOnTheWay)
        QVERIFY(QFile::link(outside, folder));
    const QMap<QString, QString> before = TestSupport::treeSnapshot(outside);

    Platform::OsResult result;
    if (write == QLatin1String("rename"))
        result = Platform::renameBeneath(root, folder + "/f.txt", folder + "/g.txt");
    else if (write == QLatin1String("remove"))
        result = Platform::removeBeneath(root, folder + "/e");
    else if (write == QLatin1String("trash"))
        result = Platform::trashBeneath(root, folder + "/f.txt");
    else if (write == QLatin1String("make folder"))
        result = Platform::makeFolderBeneath(root, folder + "/e/new/newer");
    else
        result = Platform::setModifiedTimeBeneath(root, folder + "/f.txt", 1400000000);

    if (linkOnTheWay) {
        QVERIFY2(result.error == ELOOP || result.error == ENOTDIR, qPrintable(result.text()));
        QCOMPARE(TestSupport::treeSnapshot(outside), before);
        return;
    }
    QVERIFY2(result.ok(), qPrintable(result.text()));
    if (write == QLatin1String("rename"))
        QVERIFY(QFileInfo::exists(folder + "/g.txt") && !QFileInfo::exists(folder + "/f.txt"));
    else if (write == QLatin1String("remove"))
        QVERIFY(!QFileInfo::exists(folder + "/e"));
    else if (write == QLatin1String("trash"))
        QVERIFY(!QFileInfo::exists(folder + "/f.txt"));
    else if (write == QLatin1String("make folder"))
        QVERIFY(QFileInfo(folder + "/e/new/newer").isDir());
    else
        QCOMPARE(QFileInfo(folder + "/f.txt").lastModified().toSecsSinceEpoch(), 1400000000);
    QCOMPARE(TestSupport::treeSnapshot(outside), before);
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
