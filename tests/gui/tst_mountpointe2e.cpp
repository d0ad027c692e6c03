// The backup folder model end to end: the real backup-folder manager with
// its database, the scanner, the network manager and the upload engine on
// the backup thread, connected to the model as the backup manager connects
// them, against the loopback test service.
#include "backup/e2ebackup.h"
#include "backup/folderfixture.h"
#include "gui/models/mountpointmodel.h"
#include "managers/backupmanager.h"
#include "mftp/stub.h"
#include "support/logcapture.h"
#include "support/modeltester.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestMountpointE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void dropScanSuspendDelete();

private:
    ServiceFixture m_service;
    TestSupport::UploadStore m_store;
    QTemporaryDir m_dir;
};

void TestMountpointE2e::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(E2eBackup::startForNewFolders(m_service,
                                          m_store,
                                          m_dir.filePath(QStringLiteral("store"))));
}

void TestMountpointE2e::cleanupTestCase()
{
    mupl::shutdown();
}

// A dropped folder becomes a row that shows "All Good :)" once its files
// are uploaded; the row's scan, suspend, resume and delete reach the
// manager, each right after the one before.
void TestMountpointE2e::dropScanSuspendDelete()
{
    const QString root = m_dir.filePath(QStringLiteral("roots/Photos"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/trip")));
    const QHash<QString, QByteArray> files = {{"/a.jpg", "first picture"},
                                              {"/trip/b.jpg", "second picture"},
                                              {"/trip/c.jpg", "third picture"}};
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile file(root + it.key());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(it.value()), it.value().size());
    }
    const QString db = m_dir.filePath(QStringLiteral("app/org/mivra/db"));
    QVERIFY(QDir().mkpath(db));

    MountpointModel model;
    TestSupport::attachModelTester(&model);
    QSignalSpy idle(&model, &MountpointModel::idle);
    FolderFixture::BackupThread thread;
    std::unique_ptr<E2eBackup::Backup> backup;
    thread.run([&] {
        backup = std::make_unique<E2eBackup::Backup>(db + QStringLiteral("/mm.db"),
                                                     db + QStringLiteral("/sm.db"),
                                                     -1);
    });
    const auto ending = qScopeGuard([&] { thread.run([&] { backup.reset(); }); });
    BackupManager::connectFolderModel(&model, backup->folders.get());
    const auto scansStarted = [&] {
        int started = 0;
        thread.run([&] { started = backup->scans->count(QStringLiteral("1")); });
        return started;
    };

    model.drop(root);
    QTRY_COMPARE_WITH_TIMEOUT(model.folderList(), QStringList{root}, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(model.index(0, 3).data().toString(),
                              QStringLiteral("All Good :)"),
                              120000);
    QVERIFY(!idle.isEmpty());
    QCOMPARE(idle.last().at(0).toBool(), true);
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QCOMPARE(m_store.stored(QStringLiteral("/mfs/PC/Photos") + it.key()), it.value());
    QCOMPARE(model.index(0, 8).data().toInt(), 3);

    // Another scan of the row.
    const int before = scansStarted();
    model.scanAt(model.index(0, 0));
    QTRY_VERIFY_WITH_TIMEOUT(scansStarted() > before, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(model.index(0, 3).data().toString(),
                              QStringLiteral("All Good :)"),
                              60000);

    // Suspended, then resumed as soon as the row shows it: the resume waits
    // for the suspend's stop in the scanner and the network manager, then
    // the scanner takes the folder up again and scans it.
    const auto scannerSaid = [&](const QString &kind) {
        int times = 0;
        thread.run([&] { times = backup->scans->count(kind); });
        return times;
    };
    // The row's flag is awaited by its change signal, not by polling, so
    // that the next request follows at once, as a quick second click would.
    const auto rowShowsSuspended = [&](bool suspended) {
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        while (model.mountpointAt(model.index(0, 0))->suspended != suspended) {
            if (!changed.wait(30000))
                return false;
        }
        return true;
    };
    QCOMPARE(scannerSaid(QStringLiteral("5")), 1);
    TestSupport::LogCapture log;
    QCOMPARE(model.suspendAt(model.index(0, 0)).type(), int(Error::NoError));
    QVERIFY(rowShowsSuspended(true));
    QCOMPARE(model.suspendAt(model.index(0, 0)).type(), int(Error::NoError));
    QVERIFY(rowShowsSuspended(false));
    QTRY_COMPARE_WITH_TIMEOUT(scannerSaid(QStringLiteral("5")), 2, 30000);
    QCOMPARE(scannerSaid(QStringLiteral("6")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(model.index(0, 3).data().toString(),
                              QStringLiteral("All Good :)"),
                              60000);

    // Suspended again, and deleted as soon as the row shows it: the delete
    // waits for that stop.
    QCOMPARE(model.suspendAt(model.index(0, 0)).type(), int(Error::NoError));
    QVERIFY(rowShowsSuspended(true));

    // Removed: the placeholder row is back.
    model.deleteAt(model.index(0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(model.folderList(), QStringList(), 60000);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.mountpointAt(model.index(0, 0)), nullptr);
    // No start or stop was refused on the way.
    QCOMPARE(log.matching(QStringLiteral("WARN MPM")), QStringList());
}

QTEST_MAIN(TestMountpointE2e)
#include "tst_mountpointe2e.moc"
