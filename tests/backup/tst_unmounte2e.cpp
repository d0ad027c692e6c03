// A backup folder whose root goes away (its file system unmounted, or the
// folder renamed) and comes back, end to end: the backup-folder manager and
// its worker, the scanner with its watcher, the upload engine and the
// network manager, against the loopback test service.
#include "backup/e2ebackup.h"
#include "backup/mountpoint/mountpointdatabase.h"
#include "mftp/request/requestcore.h"
#include "support/logcapture.h"
#include "support/privileges.h"
#include "upload/uploadobserver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <functional>
#include <memory>

using E2eBackup::Backup;

namespace {

const QString kUser = QStringLiteral("testuser");
const QString kDevice = QStringLiteral("PC");

} // namespace

class TestUnmountE2e : public QObject
{
    Q_OBJECT

public:
    // Why no file system can be mounted here; empty when one can.
    explicit TestUnmountE2e(const QString &noMounts)
        : m_noMounts(noMounts)
    {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void awayAndBack_data();
    void awayAndBack();
    void driveBelowRootAwayAndBack();

private:
    static QString remote(const QString &name, const QString &relative)
    {
        return QStringLiteral("/mfs/%1/%2%3").arg(kDevice, name, relative);
    }
    bool waitStored(const QString &name, const QHash<QString, QByteArray> &files);
    // The backup folder in "mm.db" and on the service; its id, -1 on failure.
    int addFolder(const QString &dbPath, const QString &name, const QString &root);
    // The remote paths whose content the service stored since the counts
    // given (a file looked at again whose content it holds already is
    // answered at its allocation and stores nothing).
    QStringList uploadedSince(const QHash<QString, int> &before) const;
    // Deletions of files and folders the service was asked for since.
    QStringList removalsSent() const;

    QString m_noMounts;
    ServiceFixture m_service;
    TestSupport::UploadStore m_store;
    QTemporaryDir m_dir;
};

void TestUnmountE2e::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(E2eBackup::startUploads(m_service, m_store, m_dir.filePath(QStringLiteral("store"))));
}

void TestUnmountE2e::cleanupTestCase()
{
    mupl::shutdown();
}

int TestUnmountE2e::addFolder(const QString &dbPath, const QString &name, const QString &root)
{
    return E2eBackup::seedFolder(dbPath, m_service.service, kUser, kDevice, name, root);
}

bool TestUnmountE2e::waitStored(const QString &name, const QHash<QString, QByteArray> &files)
{
    return QTest::qWaitFor(
        [&] {
            for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
                if (m_store.stored(remote(name, it.key())) != it.value())
                    return false;
            }
            return true;
        },
        120000);
}

QStringList TestUnmountE2e::uploadedSince(const QHash<QString, int> &before) const
{
    QStringList paths;
    const QHash<QString, int> now = m_store.completedUploads();
    for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
        if (it.value() > before.value(it.key()))
            paths << it.key();
    }
    paths.sort();
    return paths;
}

QStringList TestUnmountE2e::removalsSent() const
{
    QStringList paths;
    for (const auto &request : m_service.service.requests()) {
        const QUrlQuery query = request.query();
        if (query.hasQueryItem(QStringLiteral("dl")) || query.hasQueryItem(QStringLiteral("dlDir")))
            paths << QString::fromUtf8(request.path);
    }
    return paths;
}

void TestUnmountE2e::awayAndBack_data()
{
    QTest::addColumn<bool>("unmount"); // else the root is renamed away and back
    QTest::newRow("root's file system unmounted") << true;
    QTest::newRow("root renamed") << false;
}

// The root goes away: the folder stops within a second, before the
// scanner looks at it, and nothing counts as removed, neither then nor in
// a run that starts while it is away (nor after the backup-folder manager
// stopped and started in that run). Back again, the folder starts and only
// what changed meanwhile is uploaded.
void TestUnmountE2e::awayAndBack()
{
    QFETCH(bool, unmount);
    if (unmount && !m_noMounts.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no file system can be mounted here: %1").arg(m_noMounts)));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = unmount ? QStringLiteral("Drive") : QStringLiteral("Renamed");
    const QString root = dir.filePath(QStringLiteral("roots/") + name);
    // Unmounted, the files stay in the bound folder; renamed, they move.
    const QString source = unmount ? dir.filePath(QStringLiteral("source")) : root;
    const QString away = unmount ? source : root + QStringLiteral(".away");
    const QString dbPath = dir.filePath(QStringLiteral("app/org/mivra/db/mm.db"));
    const QString scanDbPath = dir.filePath(QStringLiteral("app/org/mivra/db/sm.db"));
    QVERIFY(QDir().mkpath(root));
    QVERIFY(QDir().mkpath(source));

    QHash<QString, QByteArray> files;
    for (int d = 0; d < 3; ++d) {
        for (int f = 0; f < 4; ++f) {
            const QString relative = QStringLiteral("/d%1/f%2").arg(d).arg(f);
            files.insert(relative, QStringLiteral("%1 %2").arg(name, relative).toUtf8());
        }
    }
    files.insert(QStringLiteral("/top"), "at the root");
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        QVERIFY(QDir().mkpath(source + it.key().section('/', 0, -2)));
        QFile file(source + it.key());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(it.value()), it.value().size());
    }

    const QByteArray rootName = QFile::encodeName(root);
    const auto mountRoot = [&] {
        return ::mount(QFile::encodeName(source).constData(),
                       rootName.constData(),
                       nullptr,
                       MS_BIND,
                       nullptr)
               == 0;
    };
    bool mounted = false;
    // Never left mounted, whatever fails below.
    const auto unmountAtEnd = qScopeGuard([&] {
        if (mounted)
            ::umount2(rootName.constData(), MNT_DETACH);
    });
    if (unmount) {
        mounted = mountRoot();
        QVERIFY2(mounted, ::strerror(errno));
    }

    const int id = addFolder(dbPath, name, root);
    QVERIFY(id != -1);

    // The first run uploads the tree.
    auto backup = std::make_unique<Backup>(dbPath, scanDbPath, id);
    QVERIFY(waitStored(name, files));
    QTRY_COMPARE_WITH_TIMEOUT(Mountpoint::statusName(backup->folders->folder(id).status),
                              QStringLiteral("AllGood"),
                              60000);
    QVERIFY(backup->folders->tracker().isActive(id));

    // Away: stopped before the scanner looks at the folder again.
    m_service.reset();
    const QHash<QString, int> storedBefore = m_store.completedUploads();
    backup->scans->seen.clear();
    TestSupport::LogCapture log;
    if (unmount) {
        QCOMPARE(::umount2(rootName.constData(), MNT_DETACH), 0);
        mounted = false;
        QVERIFY(QFileInfo(root).isDir()); // the empty mount point stays
    } else {
        QVERIFY(QDir().rename(root, away));
    }
    const QString gone = QStringLiteral("INFO MPM - No longer present [%1]").arg(root);
    QTRY_COMPARE_WITH_TIMEOUT(log.count(gone), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!backup->folders->tracker().isActive(id) && backup->settled(), 30000);
    QCOMPARE(backup->scans->seen, QStringList{"6"});
    QVERIFY(!backup->folders->folder(id).present);

    // A new run while it is away leaves it alone.
    backup.reset();
    backup = std::make_unique<Backup>(dbPath, scanDbPath, id);
    QVERIFY(!backup->folders->folder(id).present);
    QVERIFY(backup->settled());
    QVERIFY(!backup->folders->tracker().isActive(id));
    // And the backup-folder manager stopped and started again in this run.
    backup->stopFolders();
    backup->folders->start();
    QVERIFY(!backup->folders->folder(id).present);
    QVERIFY(backup->settled());
    // The worker's first tests of the root find it missing as well.
    QTest::qWait(int(MountpointWorker::PresenceInterval) * 2);
    QCOMPARE(log.count(QStringLiteral("Now present [%1]").arg(root)), 0);
    QCOMPARE(backup->scans->seen, QStringList());
    QCOMPARE(removalsSent(), QStringList());

    // Back, with one file written meanwhile: only that one is uploaded.
    QFile added(away + QStringLiteral("/d1/new"));
    QVERIFY(added.open(QIODevice::WriteOnly));
    QCOMPARE(added.write("written while away"), qint64(18));
    added.close();
    if (unmount) {
        mounted = mountRoot();
        QVERIFY2(mounted, ::strerror(errno));
    } else {
        QVERIFY(QDir().rename(away, root));
    }
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("INFO MPM - Now present [%1]").arg(root)),
                              1,
                              10000);
    QVERIFY(waitStored(name, {{QStringLiteral("/d1/new"), "written while away"}}));
    QTRY_VERIFY_WITH_TIMEOUT(backup->scans->count("2") >= 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(Mountpoint::statusName(backup->folders->folder(id).status),
                              QStringLiteral("AllGood"),
                              60000);
    QCOMPARE(backup->scans->removals(), QStringList());
    QCOMPARE(removalsSent(), QStringList());
    QCOMPARE(uploadedSince(storedBefore), QStringList{remote(name, QStringLiteral("/d1/new"))});
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        QCOMPARE(m_store.stored(remote(name, it.key())), it.value());
}

// A drive mounted below the root (a bind of another folder at Below/usb)
// is unmounted while the program is stopped: the root stays present, the
// start's full scan sees the empty mount point and keeps the drive's rows,
// no removal is sent. Back again, only what was written meanwhile is
// uploaded.
void TestUnmountE2e::driveBelowRootAwayAndBack()
{
    if (!m_noMounts.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no file system can be mounted here: %1").arg(m_noMounts)));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = QStringLiteral("Below");
    const QString root = dir.filePath(QStringLiteral("roots/") + name);
    const QString usb = root + QStringLiteral("/usb");
    const QString source = dir.filePath(QStringLiteral("source"));
    const QString dbPath = dir.filePath(QStringLiteral("app/org/mivra/db/mm.db"));
    const QString scanDbPath = dir.filePath(QStringLiteral("app/org/mivra/db/sm.db"));
    QVERIFY(QDir().mkpath(usb));
    QVERIFY(QDir().mkpath(source + QStringLiteral("/d1")));
    const QHash<QString, QByteArray> onDrive{{QStringLiteral("/d1/f1"), "on the drive"},
                                             {QStringLiteral("/f2"), "also on it"}};
    for (auto it = onDrive.constBegin(); it != onDrive.constEnd(); ++it) {
        QFile file(source + it.key());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(it.value()), it.value().size());
    }
    {
        QFile file(root + QStringLiteral("/top"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("at the root"), qint64(11));
    }
    const QByteArray usbName = QFile::encodeName(usb);
    const auto mountDrive = [&] {
        return ::mount(QFile::encodeName(source).constData(),
                       usbName.constData(),
                       nullptr,
                       MS_BIND,
                       nullptr)
               == 0;
    };
    bool mounted = mountDrive();
    QVERIFY2(mounted, ::strerror(errno));
    const auto unmountAtEnd = qScopeGuard([&] {
        if (mounted)
            ::umount2(usbName.constData(), MNT_DETACH);
    });

    const int id = addFolder(dbPath, name, root);
    QVERIFY(id != -1);
    QHash<QString, QByteArray> files{{QStringLiteral("/top"), "at the root"}};
    for (auto it = onDrive.constBegin(); it != onDrive.constEnd(); ++it)
        files.insert(QStringLiteral("/usb") + it.key(), it.value());

    auto backup = std::make_unique<Backup>(dbPath, scanDbPath, id);
    QVERIFY(waitStored(name, files));
    QTRY_COMPARE_WITH_TIMEOUT(Mountpoint::statusName(backup->folders->folder(id).status),
                              QStringLiteral("AllGood"),
                              60000);

    // Away at a start: the first full scan finds the empty mount point and
    // removes nothing.
    backup.reset();
    m_service.reset();
    const QHash<QString, int> storedBefore = m_store.completedUploads();
    QCOMPARE(::umount2(usbName.constData(), MNT_DETACH), 0);
    mounted = false;
    backup = std::make_unique<Backup>(dbPath, scanDbPath, id);
    QTRY_VERIFY_WITH_TIMEOUT(backup->scans->count("2") >= 1, 60000);
    QCOMPARE(backup->scans->removals(), QStringList());
    QCOMPARE(removalsSent(), QStringList());

    // Back, with one file written meanwhile: only that one is uploaded.
    QFile added(source + QStringLiteral("/d1/new"));
    QVERIFY(added.open(QIODevice::WriteOnly));
    QCOMPARE(added.write("written while away"), qint64(18));
    added.close();
    mounted = mountDrive();
    QVERIFY2(mounted, ::strerror(errno));
    backup.reset();
    backup = std::make_unique<Backup>(dbPath, scanDbPath, id);
    QVERIFY(waitStored(name, {{QStringLiteral("/usb/d1/new"), "written while away"}}));
    QTRY_COMPARE_WITH_TIMEOUT(Mountpoint::statusName(backup->folders->folder(id).status),
                              QStringLiteral("AllGood"),
                              60000);
    QCOMPARE(backup->scans->removals(), QStringList());
    QCOMPARE(removalsSent(), QStringList());
    QCOMPARE(uploadedSince(storedBefore), QStringList{remote(name, QStringLiteral("/usb/d1/new"))});
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        QCOMPARE(m_store.stored(remote(name, it.key())), it.value());
}

int main(int argc, char **argv)
{
    // Before any thread: the test's mounts stay its own.
    const QString noMounts = enterOwnMountNamespace();
    QCoreApplication app(argc, argv);
    TestUnmountE2e test(noMounts);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_unmounte2e.moc"
