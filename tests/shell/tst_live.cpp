// The file-manager extension against the program's backup side: BackupManager
// with the real managers from the application's factories on a backup
// thread, the loopback test service with its upload store, and the
// extension's stand-in at the program's own address.
#include "app/applicationstate.h"
#include "app/backupwiring.h"
#include "backup/e2ebackup.h"
#include "backup/mountpoint/mountpointdatabase.h"
#include "foundation/appdata.h"
#include "gui/models/downloadmodel.h"
#include "gui/models/downloadqueuemodel.h"
#include "gui/models/mountpointmodel.h"
#include "gui/models/uploaderrormodel.h"
#include "lib/shell-ext/filesocketaddress.h"
#include "managerbench.h"
#include "managers/backupmanager.h"
#include "managers/backupwrapper.h"
#include "mftp/stub.h"
#include "support/fakeshellextension.h"
#include "support/logcapture.h"
#include "support/uploadstore.h"
#include "upload/mupl.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using ShellTest::ReceivedRoots;
using TestSupport::FakeShellExtension;

namespace {

const QString kUser = QStringLiteral("anna");
const QString kDevice = QStringLiteral("laptop");

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestShellLive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void excludeLandsInItsFolder();
    void commandsReachTheApplication();
    void syncQueryThroughTheProgram();

private:
    QString local(const QString &relative) const { return m_dir.filePath(relative); }
    static QString remote(const QString &folder, const QString &relative)
    {
        return QStringLiteral("/mfs/%1/%2/%3").arg(kDevice, folder, relative);
    }
    // The backup folder in "mm.db" and on the service.
    bool addFolder(const QString &name, const QString &root);
    QStringList lastRoots() const
    {
        return m_rootLists.isEmpty() ? QStringList() : m_rootLists.last().roots;
    }

    // Every logger at TRACE, as the setting "loglevel" TRACE gives.
    TestSupport::LogCapture m_log;
    QTemporaryDir m_dir;
    ServiceFixture m_service;
    TestSupport::UploadStore m_store;
    FakeShellExtension m_fake;
    QList<ReceivedRoots> m_rootLists;
    std::unique_ptr<Mivra::ApplicationState> m_hub;
    DownloadModel m_downloads;
    DownloadQueueModel m_downloadQueue;
    MountpointModel m_folders;
    UploadErrorModel m_uploadErrors;
    std::unique_ptr<BackupState> m_state;
    std::unique_ptr<BackupManager> m_bm;
    std::unique_ptr<backupwrapper> m_backup;
    QThread m_thread;
};

bool TestShellLive::addFolder(const QString &name, const QString &root)
{
    if (!QDir().mkpath(root))
        return false;
    QDir().mkpath(app_data_dir() + QStringLiteral("/db"));
    return E2eBackup::seedFolder(app_data_dir() + QStringLiteral("/db/mm.db"),
                                 m_service.service,
                                 kUser,
                                 kDevice,
                                 name,
                                 root)
           > 0;
}

void TestShellLive::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(E2eBackup::startUploads(m_service,
                                    m_store,
                                    m_dir.filePath(QStringLiteral("store")),
                                    kDevice));
    Mftp::start_worker();
    // Where BackupManager reads the account's user and device names.
    QSettings().setValue(QStringLiteral("locale/uname"), QStringLiteral("Anna"));
    QSettings().setValue(QStringLiteral("locale/devname"), kDevice);

    // Two folders, one's name the start of the other's.
    QVERIFY(addFolder(QStringLiteral("Data"), local(QStringLiteral("x/Data"))));
    QVERIFY(addFolder(QStringLiteral("Database"), local(QStringLiteral("x/Database"))));
    QVERIFY(writeFile(local(QStringLiteral("x/Data/a.txt")), "a"));
    QVERIFY(writeFile(local(QStringLiteral("x/Database/b.txt")), "b"));
    QVERIFY(QDir().mkpath(local(QStringLiteral("x/Data/skip"))));

    QVERIFY(m_fake.listen(Filesocket::Address::linkDirectory()));
    connect(&m_fake, &FakeShellExtension::frameReceived, this, [this] {
        const semessage::Message &m = m_fake.frames().last().message;
        if (m.type() == semessage::Message::RootListType)
            m_rootLists << ShellTest::receivedRoots(m, 0);
    });

    m_hub = std::make_unique<Mivra::ApplicationState>();
    // The account as the service knows it; the extension gets its name in
    // lower case.
    Mivra::AccountInfo account;
    account.username = QStringLiteral("Anna");
    account.deviceName = kDevice;
    QVERIFY(Mivra::ApplicationState::setAccountInfo(account));
    m_state = make_backup_state();
    m_bm = std::make_unique<BackupManager>(&m_downloads,
                                           &m_downloadQueue,
                                           &m_folders,
                                           &m_uploadErrors,
                                           m_state.get(),
                                           make_backup_factories());
    m_thread.start();
    m_bm->moveToThread(&m_thread);
    QVERIFY(QMetaObject::invokeMethod(m_bm.get(), "prepare", Qt::QueuedConnection));
    m_backup = std::make_unique<backupwrapper>(m_bm.get());
    QList<int> answers;
    m_backup->start([&answers](Error e) { answers.append(e.type()); });
    QTRY_COMPARE_WITH_TIMEOUT(answers, QList<int>({0}), 20000);
    QVERIFY(m_fake.waitForClient(10000));

    // The extension learns both folders, with the user name in lower case.
    const QStringList both = {QStringLiteral("Mountpoint ") + local(QStringLiteral("x/Data")),
                              QStringLiteral("Mountpoint ") + local(QStringLiteral("x/Database"))};
    QTRY_VERIFY_WITH_TIMEOUT(lastRoots().contains(both.at(0)) && lastRoots().contains(both.at(1)),
                             10000);
    QCOMPARE(m_rootLists.last().username, kUser);
    // The backup runs: what is there is uploaded.
    QTRY_VERIFY_WITH_TIMEOUT(m_store.isStored(
                                 remote(QStringLiteral("Data"), QStringLiteral("a.txt")))
                                 && m_store.isStored(
                                     remote(QStringLiteral("Database"), QStringLiteral("b.txt"))),
                             120000);
}

void TestShellLive::cleanupTestCase()
{
    if (m_backup) {
        QList<int> answers;
        m_backup->stop([&answers](Error e) { answers.append(e.type()); });
        QTRY_COMPARE_WITH_TIMEOUT(answers, QList<int>({0}), 30000);
    }
    m_backup.reset();
    // Deleted on the backup thread, with the timers its managers made there.
    m_bm.release()->deleteLater();
    m_thread.quit();
    m_thread.wait(20000);
    mupl::shutdown();
    Mftp::stop_worker();
}

// "exclude" on a folder of "/x/Data" lands in Data, not in Database, whose
// path starts with Data's; the extension gets it as a root, and a file
// below it is not uploaded while its neighbour is.
void TestShellLive::excludeLandsInItsFolder()
{
    const QString skip = local(QStringLiteral("x/Data/skip"));
    m_fake.command(skip, QStringLiteral("exclude"));
    QTRY_VERIFY_WITH_TIMEOUT(lastRoots().contains(QStringLiteral("Excluded ") + skip), 10000);

    // Where "mm.db" keeps the exclude: the names of the folders, "all" for
    // the list of every folder. The manager saves it on its worker, after
    // the bus message the roots follow; the list of every folder gets it
    // again from the window's model, and the file keeps one row a path.
    const auto keptBy = [&skip] {
        MountpointDatabase db(app_data_dir() + QStringLiteral("/db/mm.db"),
                              QStringLiteral("check"));
        QStringList names;
        if (db.open().type() != Error::NoError)
            return QStringList({QStringLiteral("unreadable")});
        const MExcluder::MExcludes excludes = db.loadExcludes();
        if (excludes.values(-1).contains(skip))
            names << QStringLiteral("all");
        for (const Mountpoint &folder : db.loadMountpoints()) {
            if (excludes.values(folder.id).contains(skip))
                names << folder.name;
        }
        db.close();
        return names;
    };
    QTRY_VERIFY_WITH_TIMEOUT(keptBy().size() == 1, 10000);
    QVERIFY2(keptBy() == QStringList({QStringLiteral("Data")})
                 || keptBy() == QStringList({QStringLiteral("all")}),
             qPrintable(keptBy().join(QLatin1Char(' '))));

    QVERIFY(writeFile(skip + QStringLiteral("/secret.txt"), "secret"));
    QVERIFY(writeFile(local(QStringLiteral("x/Data/after.txt")), "after"));
    QTRY_VERIFY_WITH_TIMEOUT(m_store.isStored(
                                 remote(QStringLiteral("Data"), QStringLiteral("after.txt"))),
                             120000);
    QVERIFY(!m_store.isStored(remote(QStringLiteral("Data"), QStringLiteral("skip/secret.txt"))));

    // "unexclude" takes it back out of the roots.
    m_fake.command(skip, QStringLiteral("unexclude"));
    QTRY_VERIFY_WITH_TIMEOUT(!lastRoots().contains(QStringLiteral("Excluded ") + skip), 10000);
}

// The commands that end outside the backup side reach BackupManager's
// signals: the proxy's online view with the item's service path, and the
// request to open the window.
void TestShellLive::commandsReachTheApplication()
{
    QSignalSpy viewed(m_bm.get(), &BackupManager::RequestOpenViewOnline);
    QSignalSpy opened(m_bm.get(), &BackupManager::openWindowRequested);
    m_fake.command(local(QStringLiteral("x/Database/b.txt")), QStringLiteral("view"));
    QTRY_COMPARE_WITH_TIMEOUT(viewed.count(), 1, 5000);
    QCOMPARE(viewed.first().first().toString(), QStringLiteral("/anna/laptop/Database/b.txt"));
    m_fake.command(QString(), QStringLiteral("openapp"));
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 5000);
}

// A sync query goes out through BackupManager's sync_path_query and its
// answer comes back through sync_path_query_response; "sharefile" in the
// sync folder becomes share_file_path.
void TestShellLive::syncQueryThroughTheProgram()
{
    const QString sync = local(QStringLiteral("Sync"));
    connect(m_backup.get(), &backupwrapper::sync_path_query, this, [this](QString path) {
        m_backup->sync_path_query_response(path, shellext::net::Updated);
    });
    QSignalSpy shared(m_backup.get(), &backupwrapper::share_file_path);
    m_backup->set_sync_root(sync);
    QTRY_VERIFY_WITH_TIMEOUT(lastRoots().contains(QStringLiteral("Sync ") + sync), 5000);

    const int before = m_fake.frames().size();
    m_fake.query(sync + QStringLiteral("/x.txt"), semessage::PathQuery::Sync);
    const auto answered = [&] {
        for (int i = before; i < m_fake.frames().size(); ++i) {
            const semessage::Message &m = m_fake.frames().at(i).message;
            if (m.type() == semessage::Message::PathQueryResponseType)
                return int(m.pathqr().path_state());
        }
        return 0;
    };
    QTRY_COMPARE_WITH_TIMEOUT(answered(), int(semessage::PathQueryResponse::Updated), 5000);

    m_fake.command(sync + QStringLiteral("/x.txt"), QStringLiteral("sharefile"));
    QTRY_COMPARE_WITH_TIMEOUT(shared.count(), 1, 5000);
    QCOMPARE(shared.first().first().toString(), QStringLiteral("/anna/Mivra/Sync/x.txt"));
}

QTEST_MAIN(TestShellLive)
#include "tst_live.moc"
