// The backup keeps every file: a folder it cannot read and a drive
// unmounted below a backup folder keep their rows and send no removal;
// names in either Unicode form are stored, names that are not UTF-8 are
// reported, never merged; and the upload reads only what lies below the
// backup folder, through no link swapped in after the hand-off. Each case
// for the full scan and the folder scan alike, with the scanner's steps on
// the test's thread and the upload engine against the loopback service.
#include "mftp/servicefixture.h"
#include "mftp/upload/ratecontroller.h"
#include "scanharness.h"
#include "support/logcapture.h"
#include "support/privileges.h"
#include "support/uploadstore.h"
#include "upload/mupl.h"
#include "upload/uploadobserver.h"
#include "upload/uploadstub.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using Finding = ScanManagerMessage::ScanFinding;

namespace {

const int kFolderId = 3;
const QString kDevice = QStringLiteral("PC");
const QString kName = QStringLiteral("Docs");

QString nfd(const QString &text)
{
    return text.normalized(QString::NormalizationForm_D);
}

// Every finding the worker reports while it exists.
struct Findings
{
    explicit Findings(ScanManagerWorker *worker)
    {
        QObject::connect(worker,
                         &ScanManagerWorker::found,
                         &context,
                         [this](int, ScanMessageFindingList list) {
                             for (const auto &item : *list)
                                 all.append(item);
                         });
    }
    QStringList with(int action) const
    {
        QStringList paths;
        for (const auto &item : all) {
            if (item->action == action)
                paths << item->path;
        }
        return paths;
    }
    QString note(const QString &path) const
    {
        for (const auto &item : all) {
            if (item->path == path && item->note)
                return *item->note;
        }
        return QString();
    }

    QObject context;
    QList<std::shared_ptr<Finding>> all;
};

// Holds the upload engine's thread while it lives: what is handed over
// waits, unread.
class EngineHold
{
public:
    EngineHold()
    {
        m_anchor.moveToThread(mupl::thread());
        QMetaObject::invokeMethod(
            &m_anchor,
            [this] {
                m_held.release();
                m_release.acquire();
            },
            Qt::QueuedConnection);
        m_held.acquire();
    }
    ~EngineHold() { m_release.release(); }

private:
    QObject m_anchor;
    QSemaphore m_held;
    QSemaphore m_release;
};

// Written an hour ago: an upload read in the second of a file's last write
// is looked at again, which these cases do not show.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush()
           && file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                               QFileDevice::FileModificationTime);
}

} // namespace

class TestKeepFiles : public QObject
{
    Q_OBJECT

public:
    explicit TestKeepFiles(const QString &noMounts)
        : m_noMounts(noMounts)
    {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void unreadableFolderKeepsRows_data();
    void unreadableFolderKeepsRows();
    void driveBelowRootKeepsRows_data();
    void driveBelowRootKeepsRows();
    void namesInEitherForm_data();
    void namesInEitherForm();
    void namesNotUtf8_data();
    void namesNotUtf8();
    void swappedAfterHandOff_data();
    void swappedAfterHandOff();

private:
    QString path(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    QString remote(const QString &relative) const
    {
        return QStringLiteral("/mfs/%1/%2/%3").arg(kDevice, kName, relative);
    }
    // Scans the root in full, or each folder given (root first) by itself.
    void scan(bool full, const QStringList &folders);
    // Waits until no file row is waiting for its upload's end.
    bool uploadsEnded();
    int count(const QString &statement);
    int storedUploads() const;

    QString m_noMounts;
    ServiceFixture m_service;
    TestSupport::UploadStore m_store;
    QTemporaryDir m_storeDir;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScanHarness> m_worker;
    QString m_root;
};

void TestKeepFiles::initTestCase()
{
    QVERIFY(m_storeDir.isValid());
    mupl::register_types();
    QVERIFY(m_service.startForUploads());
    m_store.setDirectory(m_storeDir.path(), false);
    m_store.install(m_service.service);
    m_store.setRequiredToken("token-1");
    RateController::create(4, 0);
    QCOMPARE(mupl::initialize(m_service.base() + QStringLiteral("/files/v1/allocate")).type(), 0);
    mupl::update_config({kDevice, QStringLiteral("Desktop_Test 1.0")});
    m_service.service.tree().addMountpoint(QStringLiteral("/testuser/%1/%2").arg(kDevice, kName));
}

void TestKeepFiles::cleanupTestCase()
{
    mupl::shutdown();
}

void TestKeepFiles::init()
{
    m_store.clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_root = m_dir->filePath(kName);
    QVERIFY(QDir().mkpath(m_root));
    m_worker = std::make_unique<ScanHarness>(m_dir->filePath(QStringLiteral("sm.db")));
    Mountpoint mountpoint;
    mountpoint.id = kFolderId;
    mountpoint.name = kName;
    mountpoint.device = kDevice;
    mountpoint.path = m_root;
    m_worker->loadMountpoint(mountpoint);
    // The worker's thread does not run: the ends of its uploads are
    // delivered on the test's.
    ScanHarness *worker = m_worker.get();
    const auto stub = worker->uploadStub();
    disconnect(stub.get(),
               &mupl::uploadstub::finished,
               worker,
               &ScanManagerWorker::finished_upload);
    connect(
        stub.get(),
        &mupl::uploadstub::finished,
        worker,
        [worker](std::shared_ptr<mupl::uploadrequest> req, Error error) {
            worker->finished_upload(req, error);
        },
        Qt::DirectConnection);
}

void TestKeepFiles::cleanup()
{
    m_worker.reset();
    m_dir.reset();
}

void TestKeepFiles::scan(bool full, const QStringList &folders)
{
    if (full) {
        m_worker->scanTree(kFolderId, Scan::Full, m_root, true);
        return;
    }
    for (const QString &folder : folders)
        m_worker->scanFolder(kFolderId, folder, false);
}

bool TestKeepFiles::uploadsEnded()
{
    const bool ended = QTest::qWaitFor(
        [this] {
            return count(QStringLiteral("SELECT count(*) FROM files WHERE state IN (1, 5)")) == 0;
        },
        60000);
    if (!ended) {
        QSqlQuery query(m_worker->database().database());
        query.exec(QStringLiteral("SELECT path, state FROM files"));
        while (query.next())
            qWarning() << query.value(0).toString() << query.value(1).toInt();
    }
    return ended;
}

int TestKeepFiles::count(const QString &statement)
{
    QSqlQuery query(m_worker->database().database());
    return query.exec(statement) && query.next() ? query.value(0).toInt() : -1;
}

int TestKeepFiles::storedUploads() const
{
    int total = 0;
    for (const int uploads : m_store.completedUploads())
        total += uploads;
    return total;
}

void TestKeepFiles::unreadableFolderKeepsRows_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("unreadable"); // below the root
    QTest::newRow("full scan, the folder itself") << true << QStringLiteral("a/b/c");
    QTest::newRow("folder scan, the folder itself") << false << QStringLiteral("a/b/c");
    QTest::newRow("full scan, two levels up") << true << QStringLiteral("a");
    QTest::newRow("folder scan, two levels up") << false << QStringLiteral("a");
}

// The listing fails: the rows below stay, unchanged, nothing is removed,
// and the folder is reported once with the reason.
void TestKeepFiles::unreadableFolderKeepsRows()
{
    QFETCH(bool, full);
    QFETCH(QString, unreadable);
    QVERIFY(writeFile(path(QStringLiteral("a/b/c/f.txt")), "deep"));
    QVERIFY(writeFile(path(QStringLiteral("a/b/g.txt")), "middle"));
    QVERIFY(writeFile(path(QStringLiteral("top.txt")), "top"));
    scan(true, {});
    QVERIFY(uploadsEnded());
    const int files = count(QStringLiteral("SELECT count(*) FROM files WHERE state = 6"));
    const int folders = count(QStringLiteral("SELECT count(*) FROM folders"));
    QCOMPARE(files, 3);

    PermissionBitsApply bits;
    if (!bits.applies())
        QSKIP("permission bits cannot be made to apply to this process");
    QVERIFY(::chmod(QFile::encodeName(path(unreadable)).constData(), 0) == 0);
    const auto readable =
        qScopeGuard([&] { ::chmod(QFile::encodeName(path(unreadable)).constData(), 0755); });
    Findings found(m_worker.get());
    const QString scanned = path(QStringLiteral("a/b/c"));
    scan(full, {scanned});
    QCOMPARE(found.with(ScanManagerMessage::Removed), QStringList());
    QCOMPARE(count(QStringLiteral("SELECT count(*) FROM files WHERE state = 6")), files);
    QCOMPARE(count(QStringLiteral("SELECT count(*) FROM folders")), folders);
    // The folder whose listing failed: the unreadable one, or in a folder
    // scan the one asked for, which cannot be reached.
    const QString reported = full ? path(unreadable) : scanned;
    QCOMPARE(found.with(ScanManagerMessage::PersistedError), QStringList{reported});
    QVERIFY2(found.note(reported).contains(QStringLiteral("Permission denied")),
             qPrintable(found.note(reported)));

    // Readable again: listed whole, the entry is withdrawn.
    ::chmod(QFile::encodeName(path(unreadable)).constData(), 0755);
    scan(full, {path(QStringLiteral("a")), path(QStringLiteral("a/b")), scanned});
    QVERIFY(found.with(ScanManagerMessage::Persisted).contains(reported));
    QCOMPARE(found.with(ScanManagerMessage::Removed), QStringList());
}

void TestKeepFiles::driveBelowRootKeepsRows_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("full scan") << true;
    QTest::newRow("folder scan") << false;
}

// A tmpfs bound at Docs/usb: backed up, unmounted (the empty mount point
// stays), scanned, mounted again and scanned: no removal, no new upload.
void TestKeepFiles::driveBelowRootKeepsRows()
{
    QFETCH(bool, full);
    if (!m_noMounts.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no file system can be mounted here: %1").arg(m_noMounts)));
    const QString drive = m_dir->filePath(QStringLiteral("drive"));
    SmallTmpfs tmpfs(drive, 1024);
    QVERIFY2(tmpfs.isMounted(), ::strerror(tmpfs.error()));
    QVERIFY(writeFile(drive + QStringLiteral("/photo.jpg"), "jpeg bytes"));
    QVERIFY(writeFile(drive + QStringLiteral("/albums/one.jpg"), "more bytes"));
    QVERIFY(writeFile(path(QStringLiteral("local.txt")), "on the disk"));
    const QString usb = path(QStringLiteral("usb"));
    QVERIFY(QDir().mkpath(usb));
    const auto bind = [&] {
        return ::mount(QFile::encodeName(drive).constData(),
                       QFile::encodeName(usb).constData(),
                       nullptr,
                       MS_BIND,
                       nullptr)
               == 0;
    };
    bool bound = bind();
    QVERIFY2(bound, ::strerror(errno));
    const auto unbind = qScopeGuard([&] {
        if (bound)
            ::umount2(QFile::encodeName(usb).constData(), MNT_DETACH);
    });
    scan(true, {});
    QVERIFY(uploadsEnded());
    QCOMPARE(m_store.stored(remote(QStringLiteral("usb/albums/one.jpg"))),
             QByteArray("more bytes"));
    const int files = count(QStringLiteral("SELECT count(*) FROM files WHERE state = 6"));
    QCOMPARE(files, 3);
    const int uploads = storedUploads();

    Findings found(m_worker.get());
    QCOMPARE(::umount2(QFile::encodeName(usb).constData(), MNT_DETACH), 0);
    bound = false;
    QVERIFY(QDir(usb).isEmpty());
    scan(full, {m_root, usb});
    QCOMPARE(found.with(ScanManagerMessage::Removed), QStringList());
    QCOMPARE(count(QStringLiteral("SELECT count(*) FROM files WHERE state = 6")), files);

    bound = bind();
    QVERIFY2(bound, ::strerror(errno));
    scan(full, {m_root, usb, usb + QStringLiteral("/albums")});
    QVERIFY(uploadsEnded());
    QCOMPARE(found.with(ScanManagerMessage::Removed), QStringList());
    QCOMPARE(found.with(ScanManagerMessage::Added), QStringList());
    QCOMPARE(found.with(ScanManagerMessage::Updated), QStringList());
    QCOMPARE(storedUploads(), uploads);
}

void TestKeepFiles::namesInEitherForm_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("onDisk");      // the file's path below the root, as on disk
    QTest::addColumn<QStringList>("folders"); // as the rows keep them, root first
    const QString cafe = QStringLiteral("caf\u00e9");
    const QString naive = QStringLiteral("na\u00efve.txt");
    const QString summer = QStringLiteral("\u00c9t\u00e9");
    for (const bool full : {true, false}) {
        const char *kind = full ? "full scan" : "folder scan";
        QTest::addRow("%s, decomposed folder", kind)
            << full << nfd(cafe) + QStringLiteral("/menu.txt") << QStringList{cafe};
        QTest::addRow("%s, decomposed file in a composed folder", kind)
            << full << summer + QLatin1Char('/') + nfd(naive) << QStringList{summer};
        QTest::addRow("%s, mixed path", kind)
            << full << nfd(cafe) + QLatin1Char('/') + summer + QLatin1Char('/') + nfd(naive)
            << QStringList{cafe, cafe + QLatin1Char('/') + summer};
    }
}

// Each file is stored once, under its composed name, with its content.
void TestKeepFiles::namesInEitherForm()
{
    QFETCH(bool, full);
    QFETCH(QString, onDisk);
    QFETCH(QStringList, folders);
    QVERIFY(writeFile(path(onDisk), "content of " + onDisk.toUtf8()));
    QStringList scanned{m_root};
    for (const QString &folder : folders)
        scanned << path(folder);
    scan(full, scanned);
    QVERIFY(uploadsEnded());
    const QString stored = remote(onDisk.normalized(QString::NormalizationForm_C));
    QCOMPARE(m_store.stored(stored), "content of " + onDisk.toUtf8());
    QCOMPARE(m_store.completedUploads(), (QHash<QString, int>{{stored, 1}}));
    QCOMPARE(count(QStringLiteral("SELECT count(*) FROM files WHERE state = 6")), 1);
}

void TestKeepFiles::namesNotUtf8_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("full scan") << true;
    QTest::newRow("folder scan") << false;
}

// Two names that differ only in a byte that is not UTF-8: both reported in
// one entry for their folder, neither given a row; the others stored.
void TestKeepFiles::namesNotUtf8()
{
    QFETCH(bool, full);
    const QByteArray folder = QFile::encodeName(path(QStringLiteral("bad")));
    QVERIFY(QDir().mkpath(path(QStringLiteral("bad"))));
    const QList<QByteArray> names{QByteArray("x\xff.txt"), QByteArray("x\xfe.txt")};
    // Removed by their bytes: no text names them for the folder's removal.
    const auto removeNames = qScopeGuard([&] {
        for (const QByteArray &name : names)
            ::unlink((folder + '/' + name).constData());
    });
    for (const QByteArray &name : names) {
        // Created through the raw bytes: a decoded name would be another.
        const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, name.constData(), size_t(name.size())), ssize_t(name.size()));
        ::close(fd);
    }
    QVERIFY(writeFile(path(QStringLiteral("bad/ok.txt")), "fine"));
    Findings found(m_worker.get());
    TestSupport::LogCapture log;
    scan(full, {m_root, path(QStringLiteral("bad"))});
    QVERIFY(uploadsEnded());
    QCOMPARE(m_store.stored(remote(QStringLiteral("bad/ok.txt"))), QByteArray("fine"));
    QCOMPARE(count(QStringLiteral("SELECT count(*) FROM files")), 1);
    QCOMPARE(found.with(ScanManagerMessage::PersistedError), QStringList{path("bad")});
    const QString note = found.note(path(QStringLiteral("bad")));
    QVERIFY2(note.contains(QStringLiteral("x\\xff.txt"))
                 && note.contains(QStringLiteral("x\\xfe.txt")),
             qPrintable(note));
    // Listed again at each change in the folder (a file written there):
    // the names are logged once, not at every listing.
    for (int i = 0; i < 3; ++i)
        m_worker->scanFolder(kFolderId, path(QStringLiteral("bad")), false);
    QCOMPARE(log.count(QStringLiteral("Not backed up, the name is not valid UTF-8")), 2);
}

void TestKeepFiles::swappedAfterHandOff_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("swapped");    // below the root
    QTest::addColumn<QString>("linkTarget"); // below the test's folder
    for (const bool full : {true, false}) {
        const char *kind = full ? "full scan" : "folder scan";
        QTest::addRow("%s, parent to a folder outside", kind)
            << full << QStringLiteral("s") << QStringLiteral("outside");
        QTest::addRow("%s, parent into another backup folder", kind)
            << full << QStringLiteral("s") << QStringLiteral("Other/s");
        QTest::addRow("%s, the file itself", kind)
            << full << QStringLiteral("s/secret.txt") << QStringLiteral("outside/secret.txt");
    }
}

// The scan hands the file over; before the engine reads it, a folder on
// its way or the file itself becomes a link. Nothing is stored, and the
// upload ends in an error on the file's row.
void TestKeepFiles::swappedAfterHandOff()
{
    QFETCH(bool, full);
    QFETCH(QString, swapped);
    QFETCH(QString, linkTarget);
    QVERIFY(writeFile(path(QStringLiteral("s/secret.txt")), "the backed-up file"));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("outside/secret.txt")), "a private key"));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("Other/s/secret.txt")), "another backup"));
    QList<Error> ended;
    connect(m_worker->uploadStub().get(),
            &mupl::uploadstub::finished,
            this,
            [&ended](std::shared_ptr<mupl::uploadrequest>, Error error) { ended.append(error); });
    {
        EngineHold hold;
        scan(full, {m_root, path(QStringLiteral("s"))});
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM files WHERE state = 1")), 1);
        QVERIFY(QDir().rename(path(swapped), path(swapped) + QStringLiteral(".old")));
        QVERIFY(QFile::link(m_dir->filePath(linkTarget), path(swapped)));
    }
    QVERIFY(uploadsEnded());
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000);
    QVERIFY(ended.first().type() != Error::NoError);
    QCOMPARE(m_store.completedUploads(), (QHash<QString, int>()));
    QCOMPARE(count(QStringLiteral("SELECT count(*) FROM files WHERE state = 7")), 1);
}

int main(int argc, char **argv)
{
    // Before any thread: the test's mounts stay its own.
    const QString noMounts = enterOwnMountNamespace();
    QCoreApplication app(argc, argv);
    TestKeepFiles test(noMounts);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keepfiles.moc"
