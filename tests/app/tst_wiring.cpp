// The application object's push-channel wiring against the push server: the
// account events that have the account manager read the account again, the
// connection switch on losing and regaining the channel, and the once-only
// reaction when the service disables this client version. And the account
// manager's fresh records: retries after more space, the published summary.
#include "../mftp/pushfixture.h"
#include "app/clientupdater.h"
#include "app/mivraworld.h"
#include "auth/accountmanager.h"
#include "foundation/settings/mwsettings.h"
#include "fronts.h"
#include "gui/tray/systemtray.h"
#include "gui/windowmanager.h"
#include "mftp/initialize.h"
#include "mftp/mnote/mnote.h"
#include "mftp/net/tlsconfig.h"
#include "mftp/stub.h"
#include "support/logcapture.h"
#include "support/testservice.h"
#include "worldmodels.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::RecordedRequest;
using TestSupport::Reply;

class TestWiring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pushEvents_data();
    void pushEvents();
    void connectionLostAndRegained_data();
    void connectionLostAndRegained();
    void disabledClientOnce();
    void accountUpdates_data();
    void accountUpdates();
    void accountReadAfterABackup();

private:
    PushFixture m_push;
    TestSupport::TestService m_service;
    QTemporaryDir m_dir;
    std::unique_ptr<MivraWorld> m_world;
    TestSupport::RecordingAccountManager *m_accounts = nullptr;
    std::unique_ptr<TestSupport::LogCapture> m_log;
};

void TestWiring::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_push.start());
    // The service beside the push server, trusted as well; the program's
    // requests go to it.
    QVERIFY(m_service.start());
    QVERIFY(TLSConfig(m_push.server.authority().certificatePem()
                      + m_service.authority().certificatePem())
                .isValid());
    Mftp::ServerRoots roots;
    roots[QStringLiteral("default")][QStringLiteral("default")] =
        QStringLiteral("https://") + m_service.hostAndPort();
    Mftp::initialize(QByteArrayLiteral("Test agent"), QByteArrayLiteral("laptop"), roots);
    Mftp::start_worker();
    MWSettings *settings = MWSettings::instance();
    settings->setupCompleted();
    settings->setUname(QStringLiteral("testuser"));
    settings->setPaused(false);
    settings->setSyncEnabled(false);
    // Short periods; setup_mnote's own set-up then finds it done.
    MNote::setup(QStringLiteral("Desktop_Test 1.0"),
                 m_push.server.address(),
                 true,
                 PushFixture::periods());
    tray_icon_create();

    m_log = std::make_unique<TestSupport::LogCapture>();
    m_world = std::make_unique<MivraWorld>();
    m_world->setup_appdir();
    m_world->setup_errorhub();
    m_world->setup_models();
    attachModelTesters(*m_world);
    m_accounts = new TestSupport::RecordingAccountManager;
    m_world->m_accountManager.reset(m_accounts);
    m_world->connect_account_manager();
    m_world->setup_window_manager();
    m_world->setup_mnote();
    QVERIFY(m_world->m_mnote);
    m_world->start_mnote();
    QTRY_VERIFY_WITH_TIMEOUT(m_world->m_mnote->isConnected(), 10000);
}

void TestWiring::cleanupTestCase()
{
    m_world.reset();
    MNote::stop();
    Mftp::stop_worker();
}

// Subtype text → the queued poke and force_poke calls one event gives.
void TestWiring::pushEvents_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("subtype");
    QTest::addColumn<int>("pokes");
    QTest::addColumn<int>("forcePokes");

    QTest::newRow("2 hard delete") << "PATH"
                                   << "HARD_DELETE_FILE" << 2 << 0;
    QTest::newRow("26 quota locked") << "META"
                                     << "ACCOUNT_QUOTA_LOCKED" << 0 << 2;
    QTest::newRow("21 locked") << "META"
                               << "ACCOUNT_READ_LOCKED" << 0 << 1;
    QTest::newRow("20 unlocked") << "META"
                                 << "ACCOUNT_UNLOCKED" << 0 << 1;
    QTest::newRow("12 device deleted") << "PATH"
                                       << "DELETE_DEVICE" << 0 << 1;
    QTest::newRow("unknown subtype") << "META"
                                     << "ACCOUNT_SOMETHING_NEW" << 0 << 0;
    QTest::newRow("3 upload") << "PATH"
                              << "NEW_UPLOAD" << 0 << 0;
}

void TestWiring::pushEvents()
{
    QFETCH(QString, kind);
    QFETCH(QString, subtype);
    QFETCH(int, pokes);
    QFETCH(int, forcePokes);

    m_accounts->calls.clear();
    QVERIFY(
        m_push.server.sendToSubscribers(PushFixture::eventText(kind, subtype, QUuid::createUuid()))
        > 0);
    // A marker behind it (one force_poke): once it arrived, so did all the
    // event gave.
    QVERIFY(m_push.server.sendToSubscribers(
                PushFixture::eventText("META", "SUBSCRIPTION_CHANGE", QUuid::createUuid()))
            > 0);
    const QString force = QStringLiteral("force_poke");
    QTRY_VERIFY_WITH_TIMEOUT(m_accounts->calls.count(force) >= forcePokes + 1, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(m_accounts->calls.count(QStringLiteral("poke")), pokes);
    QCOMPARE(m_accounts->calls.count(force), forcePokes + 1);
}

void TestWiring::connectionLostAndRegained_data()
{
    QTest::addColumn<bool>("queued");
    QTest::addColumn<bool>("loopEnded");
    QTest::addColumn<bool>("connectedAfter");

    QTest::newRow("a waiting step runs once") << true << false << false;
    QTest::newRow("start loop not ended: stays disconnected") << false << false << false;
    QTest::newRow("start loop ended: connected") << false << true << true;
}

void TestWiring::connectionLostAndRegained()
{
    QFETCH(bool, queued);
    QFETCH(bool, loopEnded);
    QFETCH(bool, connectedAfter);

    Mivra::ApplicationState::setNetConnected(true);
    m_world->m_startLoopEnded = loopEnded;
    int runs = 0;
    if (queued)
        m_world->m_connectQueue.append([&runs] { ++runs; });

    m_log->clear();
    // The server goes away: the reconnects are refused.
    const quint16 port = quint16(QUrl(m_push.server.address()).port());
    m_push.server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count("mnote disconnected") == 1, 10000);
    QVERIFY(!Mivra::ApplicationState::isNetConnected());
    QVERIFY(m_push.server.start(port));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count("mnote (re)connected") >= 1, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(runs, queued ? 1 : 0);
    QVERIFY(m_world->m_connectQueue.isEmpty());
    QCOMPARE(Mivra::ApplicationState::isNetConnected(), connectedAfter);
    m_world->m_startLoopEnded = false;
}

void TestWiring::disabledClientOnce()
{
    int checks = 0;
    m_world->m_updater = std::make_unique<ClientUpdater>(ClientVersion(),
                                                         QStringLiteral("brand"),
                                                         QStringLiteral("channel"),
                                                         m_dir.path(),
                                                         QByteArray("ua"));
    m_world->m_updater->setCheckFunction([&checks] { ++checks; });
    // No reminder comes while the three reports arrive.
    m_world->m_disabledReminderMs = 600000;
    m_log->clear();

    // The service disables this client on two requests of the program's
    // stub, and the push channel refuses its next subscription.
    m_service.setHandler("GET", QStringLiteral("/mfs/testuser"), [](const RecordedRequest &) {
        Reply reply = Reply::ok(Reply::errorBody(482, "Disabled client"));
        reply.status = 482;
        return reply;
    });
    m_world->setup_stub();
    const QString path =
        QStringLiteral("https://") + m_service.hostAndPort() + QStringLiteral("/mfs/testuser");
    int answers = 0;
    QList<std::shared_ptr<Mftp::cancellable>> requests;
    for (int i = 0; i < 2; ++i)
        requests << m_world->m_stub->get_and_process(path,
                                                     [&answers](QByteArray, Error) { ++answers; });
    QTRY_COMPARE_WITH_TIMEOUT(answers, 2, 10000);
    m_push.server.setRefusal(QStringLiteral("483 - Disabled client. Please Upgrade"));
    m_push.server.dropClients();
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count("Client has beed disabled") >= 1, 10000);
    QCoreApplication::processEvents();

    QCOMPARE(m_log->count("WARN MW - client has been disabled. Update required"), 1);
    // The first reminder's check and the one after it.
    QCOMPARE(checks, 2);
    QVERIFY(m_world->m_disabledReminder.isActive());
    QCOMPARE(m_world->m_windowManager->forcedUpdateMessage(),
             QStringLiteral("This client version has been disabled. Please update."));
    QVERIFY(tray_icon()->isException());

    // One check per reminder, now shortened: a single timer, connected once.
    m_world->m_disabledReminder.setInterval(200);
    QSignalSpy reminders(&m_world->m_disabledReminder, &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(reminders.size() >= 2, 5000);
    QCOMPARE(checks, 2 + reminders.size());

    // Nothing starts any more.
    m_world->start_components([] {});
    QCOMPARE(m_log->count("will not start if disabled"), 1);

    // The update button with no update downloaded.
    emit m_world->m_windowManager->update_button_clicked();
    QCOMPARE(m_log->count("No update availiable for disabled client."), 1);
    m_world->m_disabledReminder.stop();
}

void TestWiring::accountUpdates_data()
{
    // The summary cached from the record before, the new record, and what
    // follows: retries of sync and backup, the "Capacity increased" line's
    // new free space, whether the summary is published.
    QTest::addColumn<qint64>("cachedCapacity");
    QTest::addColumn<qint64>("cachedUsage");
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<qint64>("usage");
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("retried");
    QTest::addColumn<QString>("newFree");
    QTest::addColumn<bool>("published");

    const qint64 gb = 1LL << 30;
    QTest::newRow("first record") << 0LL << 0LL << 10 * gb << gb << "laptop" << false << "" << true;
    QTest::newRow("turning unlimited")
        << 10 * gb << gb << -1LL << gb << "laptop" << true << "Unlimited" << true;
    QTest::newRow("unlimited no more")
        << -1LL << gb << 10 * gb << gb << "laptop" << false << "" << true;
    QTest::newRow("more space") << 10 * gb << 9 * gb << 20 * gb << 9 * gb << "laptop" << true
                                << "11.00" << true;
    QTest::newRow("less space") << 10 * gb << gb << 10 * gb << 5 * gb << "laptop" << false << ""
                                << true;
    QTest::newRow("used beyond a huge capacity")
        << 10 * gb << gb << std::numeric_limits<qint64>::max() << std::numeric_limits<qint64>::min()
        << "laptop" << true << "" << true;
    QTest::newRow("device in other letter case")
        << 10 * gb << gb << 10 * gb << gb << "LapTop" << false << "" << true;
    // Last: the warning station then stops everything for good.
    QTest::newRow("device missing")
        << 10 * gb << gb << 10 * gb << gb << "desktop" << false << "" << false;
}

void TestWiring::accountUpdates()
{
    QFETCH(qint64, cachedCapacity);
    QFETCH(qint64, cachedUsage);
    QFETCH(qint64, capacity);
    QFETCH(qint64, usage);
    QFETCH(QString, device);
    QFETCH(bool, retried);
    QFETCH(QString, newFree);
    QFETCH(bool, published);

    MWSettings::instance()->setDevName(QStringLiteral("laptop"));
    auto backup = std::make_shared<TestSupport::FakeBackupFront>();
    auto sync = std::make_shared<TestSupport::FakeSyncFront>();
    backup->running = true;
    sync->running = true;
    m_world->m_backup = backup;
    m_world->m_sync = sync;
    m_world->m_accountSnapshot = Mivra::AccountInfo();
    m_world->m_accountSnapshot.capacity = cachedCapacity;
    m_world->m_accountSnapshot.usage = cachedUsage;
    Mivra::ApplicationState::setAccountInfo(Mivra::AccountInfo());
    m_log->clear();

    Mftp::User user;
    user.username = QStringLiteral("testuser");
    user.capacity = capacity;
    user.usage = usage;
    Mftp::Device entry;
    entry.name = device;
    user.devices << entry;
    emit m_accounts->updated(user);

    QCOMPARE(backup->retries, retried ? 1 : 0);
    QCOMPARE(sync->retries, retried ? 1 : 0);
    const QStringList increased = m_log->matching(QStringLiteral("Capacity increased. "));
    QCOMPARE(increased.size(), retried ? 1 : 0);
    if (!newFree.isEmpty())
        QVERIFY2(increased.first().contains(QStringLiteral("=> ") + newFree),
                 qPrintable(increased.first()));
    QVERIFY(m_world->m_accountSnapshot.received);
    const Mivra::AccountInfo shown = Mivra::ApplicationState::accountInfo();
    QCOMPARE(shown.received, published);
    QCOMPARE(shown.capacity, published ? capacity : 0);
    QCOMPARE(m_log->count(QStringLiteral("Device was deleted! [laptop] not in [\"desktop\"]")),
             published ? 0 : 1);
    // The warning station took over.
    QCOMPARE(m_log->count(QStringLiteral("WARN ES - Device was deleted")), published ? 0 : 1);
    m_world->m_backup = nullptr;
    m_world->m_sync = nullptr;
}

// A backup that ended changed what the account holds: the account manager
// reads it again (it spaces the reads itself), so that the header's "used"
// figure follows; also when the service held every file already.
void TestWiring::accountReadAfterABackup()
{
    m_accounts->calls.clear();
    m_world->backup_finished(QStringLiteral("all"), Count(3, 3000));
    QTRY_COMPARE(m_accounts->calls, QStringList{QStringLiteral("refresh")});
    m_world->backup_finished(QStringLiteral("all"), Count());
    QTRY_COMPARE(m_accounts->calls.size(), 2);
    QCOMPARE(m_accounts->calls.last(), QStringLiteral("refresh"));
}

QTEST_MAIN(TestWiring)
#include "tst_wiring.moc"
