// The start loop: the decision on the account's user record (device, locks,
// connection, credentials), the component start with backup and sync
// reporting in either order, its refusals, the queued restart behind a
// backup stop, the rebuilt sync state file, the paused start and the
// connection switch.
#include "app/mivraworld.h"
#include "auth/accountmanager.h"
#include "auth/loginfixture.h"
#include "foundation/settings/mwsettings.h"
#include "fronts.h"
#include "gui/tray/systemtray.h"
#include "managers/backupwrapper.h"
#include "programservice.h"
#include "support/logcapture.h"
#include "support/testpaths.h"
#include "support/testservice.h"
#include "sync/core/sync.h"
#include "sync/core/syncsetup.h"
#include "worldmodels.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using FakeBackup = TestSupport::FakeBackupFront;
using FakeSync = TestSupport::FakeSyncFront;
using TestSupport::RecordedRequest;
using TestSupport::Reply;

namespace {

// Builds the body of the account's user record with exactly one device in it. The name `anna` is
// fixed and matches the user name that `init()` stores. `lockFlags` is pasted in raw as sibling
// elements before the device list, so it must be well-formed XML by itself, and `device` is not
// escaped.
QByteArray userXml(const QString &device, const QByteArray &lockFlags = {})
{
    return "<user><username>anna</username>" + lockFlags + "<devices><device><name>"
           + device.toUtf8() + "</name></device></devices></user>";
}

} // namespace

// The service and the temporary folder live for the whole run, while the world, its fakes and the
// log capture are rebuilt by `init()` for each test and each data row. The fakes hold a requested
// start or stop open until the test completes it, which lets a test look at the state in between.
class TestStartLoop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startDecision_data();
    void startDecision();
    void componentsDoneOnce_data();
    void componentsDoneOnce();
    void breachLockIgnoredAtFirstStartOnly();
    void disabledClientStartsNothing();
    void restartQueuedBehindBackupStop();
    void stateFileRebuilt();
    void stateFileThatCannotBeWritten();
    void pausedStart();
    void connectionSwitch();
    void backupStoppedByItselfStartsAgain_data();
    void backupStoppedByItselfStartsAgain();
    void backupRestartsSpacedOut();

private:
    std::unique_ptr<MivraWorld> m_world;
    // Shared with `m_world`, so a test can set the fake's flags and read its counters while the
    // world works on the same object.
    std::shared_ptr<FakeBackup> m_backup;
    std::shared_ptr<FakeSync> m_sync;
    // Not owned: `m_world` takes the object over in `init()` and destroys it, so the pointer is
    // valid only while that world exists.
    TestSupport::RecordingAccountManager *m_accounts = nullptr;
    std::unique_ptr<TestSupport::LogCapture> m_log;
    TestSupport::TestService m_service;
    QTemporaryDir m_dir;
    // What the world is told about the push channel. Tests flip it in the middle of a run to let
    // the channel drop or come back.
    bool m_pushConnected = true;
};

void TestStartLoop::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_service.start());
    QVERIFY(TestSupport::useTestService(m_service));
    // A refused token signs in again through the fake wizard.
    qputenv("MIVRA_DEV_SETUP_HELPER", TestPaths::fromEnvironment("FAKE_WIZARD").toLocal8Bit());
    tray_icon_create();
}

// Runs before each test and each data row. The settings and the application state belong to the
// process and not to the world, so whatever an earlier test changed has to be set back here.
void TestStartLoop::init()
{
    MWSettings *settings = MWSettings::instance();
    settings->setupCompleted();
    settings->setUname(QStringLiteral("anna"));
    settings->setDevName(QStringLiteral("laptop"));
    settings->setPaused(false);
    settings->setSyncEnabled(false);
    settings->setToken(QStringLiteral("session_renamed"), "true");
    m_pushConnected = true;

    // Created before the world so that the lines logged during construction and setup are captured
    // too; `cleanup()` destroys the two in the opposite order.
    m_log = std::make_unique<TestSupport::LogCapture>();
    m_world = std::make_unique<MivraWorld>();
    m_world->setup_appdir();
    m_world->setup_errorhub();
    m_world->setup_models();
    attachModelTesters(*m_world);
    m_backup = std::make_shared<FakeBackup>();
    m_sync = std::make_shared<FakeSync>();
    m_world->m_backup = m_backup;
    m_world->m_sync = m_sync;
    m_accounts = new TestSupport::RecordingAccountManager;
    m_world->m_accountManager.reset(m_accounts);
    // The lambda reads the member at each call, so a test changes the answer by assigning
    // `m_pushConnected` and need not install a new function.
    m_world->m_pushConnected = [this] {
        return m_pushConnected;
    };
    Mivra::AccountInfo info;
    // An empty record drops what an earlier test left behind, such as the breach lock cause of
    // `breachLockIgnoredAtFirstStartOnly()`, which would refuse later starts.
    Mivra::ApplicationState::setAccountInfo(info);
    Mivra::ApplicationState::setNetConnected(false);
}

// Qt Test runs this after a failed test too. The world goes first, while the log capture and the
// service's handlers it may still use are in place.
void TestStartLoop::cleanup()
{
    m_world.reset();
    m_log.reset();
    m_service.clearHandlers();
}

// `connectSteps` and `unlockSteps` are the queue lengths expected after the decision: a start that
// has to wait leaves its step in one of the two queues, a start that went through or was given up
// leaves none.
void TestStartLoop::startDecision_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<bool>("started");
    QTest::addColumn<int>("connectSteps");
    QTest::addColumn<int>("unlockSteps");

    QTest::newRow("device in other letter case")
        << 200 << userXml(QStringLiteral("LapTop")) << false << "starting backup" << true << 0 << 0;
    // A deleted device is final: nothing starts and neither queue gets a step, so no later connect
    // or unlock picks the start up again.
    QTest::newRow("device missing") << 200 << userXml(QStringLiteral("desktop")) << false
                                    << "Device was deleted! [laptop] not in" << false << 0 << 0;
    QTest::newRow("read lock 47")
        << 200
        << userXml(QStringLiteral("laptop"),
                   "<read-locked>true</read-locked><locked-cause>EXPIRE_LOCK</locked-cause>")
        << false << "starting locked. Waiting on unlock..." << false << 0 << 1;
    // Same lock cause as the row above, but write-locked and not read-locked. That one flag
    // decides: the backup starts and nothing waits for an unlock.
    QTest::newRow("write lock 43")
        << 200
        << userXml(QStringLiteral("laptop"),
                   "<write-locked>true</write-locked><locked-cause>EXPIRE_LOCK</locked-cause>")
        << false << "starting backup" << true << 0 << 0;
    // Status 0 and the empty body are placeholders. The request goes to a closed port, so the
    // handler that would return them is not reached.
    QTest::newRow("connection refused")
        << 0 << QByteArray() << true << "starting disconnected. Waiting on connect..." << false << 1
        << 0;
    // A refused token signs in again; when that fails (here: the realm of
    // the sign-in cannot be looked up) or is cancelled, the program ends in
    // order. The realm's configuration, once loaded, is kept for the process:
    // the failing row comes first.
    QTest::newRow("401, sign-in fails") << 401 << Reply::errorBody(401, "no") << false
                                        << "Authentication error during startup" << false << 1 << 0;
    QTest::newRow("401, sign-in cancelled")
        << 401 << Reply::errorBody(401, "no") << false << "Authentication error during startup"
        << false << 1 << 0;
}

void TestStartLoop::startDecision()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, refused);
    QFETCH(QString, logged);
    QFETCH(bool, started);
    QFETCH(int, connectSteps);
    QFETCH(int, unlockSteps);

    // The values are captured by copy because the handler stays registered until `cleanup()`,
    // after this function's locals are gone. `Reply::ok()` fills in the body and the status is
    // then overwritten, so the 401 rows keep their error body.
    m_service.setHandler("GET",
                         QStringLiteral("/mfs/anna"),
                         [status, body](const RecordedRequest &) {
                             Reply reply = Reply::ok(body);
                             reply.status = status;
                             return reply;
                         });
    // Listening without a port number makes the system pick a free one. Closing the socket again
    // leaves a port where nobody answers, so the connection is refused at once and does not run
    // into a timeout.
    QTcpServer closed;
    if (refused) {
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        qputenv("MIVRA_DEV_PORT", QByteArray::number(port));
        Mftp::set_server_roots(ClientIdentity::server_roots().first);
    }
    const bool relogin = status == 401;
    // The row's name steers the test: "401, sign-in fails" contains "fails", so no realm is served
    // and one failure line is expected. Renaming the rows changes what is tested.
    const bool signInFails = QByteArray(QTest::currentDataTag()).contains("fails");
    int ended = 0;
    if (relogin) {
        if (!signInFails)
            FakeWizard::serveRealm(m_service);
        QVERIFY(FakeWizard::useScript(m_dir.filePath(QStringLiteral("relogin")),
                                      {FakeWizard::await(2), FakeWizard::send(99)}));
        // Counts the request to end the program, so the test process itself keeps running.
        m_world->m_endEventLoop = [&ended] {
            ++ended;
        };
    }
    m_world->token_valid = true;
    m_world->application_first_startup();
    // The log line marks the moment the decision has been made, so the counters and queues below
    // are not looked at before it. A line logged twice fails as well, since the count has to be
    // exactly 1.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count(logged) == 1, 15000);
    if (relogin) {
        // No sign-in is left running: the cancelled one ended the program.
        QTRY_COMPARE_WITH_TIMEOUT(ended, 1, 15000);
        QVERIFY(!login::is_active());
        // Only a failure says why; a cancellation ends without a word.
        const int failureLines = signInFails ? 1 : 0;
        QCOMPARE(m_log->count(QStringLiteral("could not get new credentials")), failureLines);
        QCOMPARE(m_log->count(QStringLiteral("WARN MW - stopping application")), failureLines);
    }
    // Port and server roots hold for the whole process. After the refused row they still point at
    // the closed port, and the next row needs the test service again.
    qputenv("MIVRA_DEV_PORT", QByteArray::number(m_service.port()));
    Mftp::set_server_roots(ClientIdentity::server_roots().first);

    QCOMPARE(m_backup->starts, started ? 1 : 0);
    QCOMPARE(m_world->m_connectQueue.size(), connectSteps);
    QCOMPARE(m_world->m_unlockQueue.size(), unlockSteps);
    QCOMPARE(m_world->m_connected, started);
    // The backup's start is never completed in this test, so these checks hold while it is still
    // pending. The account manager's start may come later than the log line and is therefore
    // waited for.
    if (started) {
        QVERIFY(Mivra::ApplicationState::accountInfo().received);
        QTRY_VERIFY(m_accounts->calls.contains(QStringLiteral("start")));
        QCOMPARE(MWSettings::instance()->startupMode(), StartupMode::Done);
    }
}

// The first three flags describe the state before the call. `syncFirst` matters only where both
// components have to be started, since otherwise there is no order between two reports.
void TestStartLoop::componentsDoneOnce_data()
{
    QTest::addColumn<bool>("backupRunning");
    QTest::addColumn<bool>("syncEnabled");
    QTest::addColumn<bool>("syncRunning");
    QTest::addColumn<bool>("syncFirst");

    QTest::newRow("sync disabled") << false << false << false << false;
    QTest::newRow("sync disabled, backup running") << true << false << false << false;
    QTest::newRow("both running") << true << true << true << false;
    QTest::newRow("backup reports first") << false << true << false << false;
    QTest::newRow("sync reports first") << false << true << false << true;
    QTest::newRow("backup running, sync starts") << true << true << false << false;
    QTest::newRow("sync running, backup starts") << false << true << true << false;
}

// Checks that the callback comes once, after the components that had to start have reported, no
// matter which is first or whether some were running already.
void TestStartLoop::componentsDoneOnce()
{
    QFETCH(bool, backupRunning);
    QFETCH(bool, syncEnabled);
    QFETCH(bool, syncRunning);
    QFETCH(bool, syncFirst);
    MWSettings *settings = MWSettings::instance();
    settings->setSyncEnabled(syncEnabled);
    settings->setSyncLocalLocation(m_dir.filePath(QStringLiteral("sync")));
    // The folder has to exist: a sync whose state file cannot be saved is not started, as
    // `stateFileThatCannotBeWritten()` shows.
    QDir().mkpath(settings->syncLocalLocation());
    m_backup->running = backupRunning;
    m_sync->running = syncRunning;

    int done = 0;
    m_world->start_components([&done] { ++done; });
    // A running component is not started a second time. For "backup running, sync starts" this
    // gives 0 backup starts and 1 sync start.
    QCOMPARE(m_backup->starts, backupRunning ? 0 : 1);
    QCOMPARE(m_sync->starts, syncEnabled && !syncRunning ? 1 : 0);
    // For "sync reports first" the sync is completed here and the backup after it. In the other
    // rows this is skipped and the two checks below complete what is pending, backup before sync.
    // With both running nothing is pending, so the callback must already have come from
    // `start_components()`.
    if (syncFirst && m_sync->pendingStart)
        m_sync->completeStart();
    if (m_backup->pendingStart)
        m_backup->completeStart();
    if (m_sync->pendingStart)
        m_sync->completeStart();
    // One callback per component would give 2 in the rows where both start.
    QCOMPARE(done, 1);
}

void TestStartLoop::breachLockIgnoredAtFirstStartOnly()
{
    Mivra::AccountInfo info;
    info.lockCause = Error(Error::WriteBreachLock, QString());
    Mivra::ApplicationState::setAccountInfo(info);
    int done = 0;
    m_world->start_components([&done] { ++done; });
    QCOMPARE(m_backup->starts, 1);
    m_backup->completeStart();
    QCOMPARE(done, 1);

    // Without this the backup would count as running, and the start count would stay at 1 even if
    // the breach lock were ignored again.
    m_backup->running = false;
    m_world->start_components([&done] { ++done; });
    QCOMPARE(m_backup->starts, 1);
    // A refused start does not call its callback, so the count stays where the first start left
    // it.
    QCOMPARE(done, 1);
    QCOMPARE(m_log->count(QStringLiteral("will not start if breach locked")), 1);
}

void TestStartLoop::disabledClientStartsNothing()
{
    m_world->m_clientDisabled = true;
    int done = 0;
    m_world->start_components([&done] { ++done; });
    QCOMPARE(m_backup->starts, 0);
    QCOMPARE(done, 0);
    QCOMPARE(m_log->count(QStringLiteral("will not start if disabled")), 1);
}

// Two rounds of a start requested during a stop. In the first the push channel is down when the
// stop completes and the queued step starts nothing; in the second it is up and the step starts
// the backup.
void TestStartLoop::restartQueuedBehindBackupStop()
{
    m_backup->running = true;
    m_backup->stopping = true;
    int done = 0;
    for (bool connected : {false, true}) {
        m_world->start_components([&done] { ++done; });
        QCOMPARE(m_backup->starts, 0);
        QCOMPARE(m_world->after_backup_stop_queue.size(), 1);
        // The stop completes; the queue runs as the stop's completion runs it.
        m_backup->running = false;
        m_backup->stopping = false;
        m_pushConnected = connected;
        // The exchange empties the member before the first step runs, so a step that queues
        // something new does not change the list being walked.
        for (const auto &step : std::exchange(m_world->after_backup_stop_queue, {}))
            step();
        // Prepares the next round. After the first, `starts` is 0 and `connected` is false, so the
        // backup is not running but still stopping, and the second request is queued again. After
        // the second, it is running and no longer stopping.
        m_backup->running = m_backup->starts > 0;
        m_backup->stopping = !connected;
    }
    QCOMPARE(m_backup->starts, 1);
    // The callback waits for the backup's report, not for the start request. It ends at 1 and not
    // 2, as the request of the first round was dropped together with its callback.
    QCOMPARE(done, 0);
    m_backup->completeStart();
    QCOMPARE(done, 1);
}

void TestStartLoop::stateFileRebuilt()
{
    MWSettings *settings = MWSettings::instance();
    const QString local = m_dir.filePath(QStringLiteral("fresh"));
    QDir().mkpath(local);
    settings->setSyncEnabled(true);
    settings->setSyncLocalLocation(local);
    // With the backup running already, the sync start is the one report the callback waits for.
    m_backup->running = true;

    int done = 0;
    m_world->start_components([&done] { ++done; });
    QCOMPARE(m_sync->starts, 1);
    // The backup gets the sync folder even though it was running and was not started by this call.
    QCOMPARE(m_backup->syncRoot, local);
    QFile file(MSync::syncStateFilePath(local));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(state.value(QStringLiteral("remote")).toString(), QStringLiteral("/anna/Mivra/Sync"));
    QCOMPARE(state.value(QStringLiteral("local")).toString(), local);
    QCOMPARE(state.value(QStringLiteral("username")).toString(), QStringLiteral("anna"));
    // Just the ending is compared here, while the database path below must match the setting in
    // full.
    QVERIFY(state.value(QStringLiteral("appdata")).toString().endsWith(QLatin1String("/db")));
    QCOMPARE(state.value(QStringLiteral("databasepath")).toString(), settings->syncDbPath());
    QCOMPARE(m_log->count(QStringLiteral("(re)setup sync in ") + local), 1);

    // A sync start error ends nothing.
    m_sync->completeStart(
        Error(Error::InvalidState, QStringLiteral("sync is moving. cannot start yet")));
    QCOMPARE(done, 0);
    QCOMPARE(m_log->count(QStringLiteral("sync start error: sync is moving")), 1);
}

void TestStartLoop::stateFileThatCannotBeWritten()
{
    // The sync folder's path runs through a file.
    QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
    // Opening for writing creates the file. A path below a plain file cannot be created whatever
    // the user's rights are, so the save fails on any account.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MWSettings::instance()->setSyncEnabled(true);
    MWSettings::instance()->setSyncLocalLocation(blocker.fileName() + QStringLiteral("/sync"));
    int done = 0;
    m_world->start_components([&done] { ++done; });
    // The backup starts and reports normally although the sync was given up, but the callback
    // stays out because the enabled sync never started.
    m_backup->completeStart();
    QCOMPARE(m_sync->starts, 0);
    QCOMPARE(done, 0);
    QCOMPARE(m_log->count(QStringLiteral("Unable to save syncdata")), 1);
    QCOMPARE(m_log->count(QStringLiteral("Sync still not setup. Aborting")), 1);
}

void TestStartLoop::pausedStart()
{
    MWSettings::instance()->setPaused(true);
    // The spy has to be connected before the loop starts, or a message sent during the call would
    // be missed.
    QSignalSpy messages(Mivra::ApplicationState::instance(),
                        &Mivra::ApplicationState::NewTrayMessage);
    m_world->application_start_loop(Error());
    QCOMPARE(MWSettings::instance()->startupMode(), StartupMode::Paused);
    QCOMPARE(tray_icon()->runState(), 3);
    QCOMPARE(m_backup->starts, 0);
    QTRY_COMPARE(messages.size(), 1);
    const auto message = messages.first().first().value<Mivra::TrayMessage>();
    QCOMPARE(message.title, QStringLiteral("Quelmo Cloud was started as paused"));
    QCOMPARE(message.message,
             QStringLiteral("Synchronization will not continue until you resume Quelmo Cloud"));
    MWSettings::instance()->setPaused(false);
}

// The three parts build on each other: each starts from the state of the backup and the connection
// that the part before it left.
void TestStartLoop::connectionSwitch()
{
    // C1 finds the push channel down: the components stop again.
    m_pushConnected = false;
    // A running backup needs no start, so the switch goes straight on to the check of the push
    // channel and finds it down.
    m_backup->running = true;
    m_world->set_is_connected(true);
    QVERIFY(!Mivra::ApplicationState::isNetConnected());
    QCOMPARE(m_log->count(QStringLiteral("disconnected while starting application. Stopping")), 1);
    m_backup->completeStop();
    QCOMPARE(m_log->count(QStringLiteral("app disconnected. waiting for connect...")), 1);

    // Connected once is enough.
    m_pushConnected = true;
    m_world->set_is_connected(true);
    // The backup was stopped above, so this time the switch is complete only once the start
    // reports. The repeated call after it starts nothing and just logs that the app is connected.
    m_backup->completeStart();
    m_world->set_is_connected(true);
    QVERIFY(Mivra::ApplicationState::isNetConnected());
    QCOMPARE(m_log->count(QStringLiteral("app already connected")), 1);

    // C2 finds the push channel back: connected again at once.
    m_world->set_is_connected(false);
    // The push channel is still up, so the completed stop leads straight to a new start without
    // another call of `set_is_connected(true)`.
    m_backup->completeStop();
    QCOMPARE(m_log->count(QStringLiteral("mnote connected while we were stopping. restarting now")),
             1);
    m_backup->completeStart();
    QVERIFY(Mivra::ApplicationState::isNetConnected());
    // One line each for the first switch, which was undone again, the second one and the automatic
    // return. The repeated call logged a different text and does not count.
    QCOMPARE(m_log->count(QStringLiteral("app connected")), 3);
}

void TestStartLoop::backupStoppedByItselfStartsAgain_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("startedMeanwhile");
    QTest::addColumn<int>("starts");

    QTest::newRow("connected") << true << false << false << 1;
    // Reconnecting or resuming starts it: the wait starts nothing.
    QTest::newRow("disconnected") << false << false << false << 0;
    QTest::newRow("paused") << true << true << false << 0;
    // The single start is the one the program made itself; when the wait runs out it must not add
    // a second.
    QTest::newRow("started by the program meanwhile") << true << false << true << 1;
}

// The backup's managers stopped themselves (the network went down) while
// the push channel stayed up: no reconnect follows, so the backup, and the
// sync downloads that run through it, start again after a wait.
void TestStartLoop::backupStoppedByItselfStartsAgain()
{
    QFETCH(bool, connected);
    QFETCH(bool, paused);
    QFETCH(bool, startedMeanwhile);
    QFETCH(int, starts);
    // Ten times shorter than the 200 ms waited below, so a restart that should not happen has
    // ample time to show up.
    m_world->m_backupRestartMs = 20;
    Mivra::ApplicationState::setNetConnected(connected);
    MWSettings::instance()->setPaused(paused);
    m_backup->running = false;

    m_world->backup_stopped_for_network();
    QCOMPARE(m_backup->starts, 0);
    if (startedMeanwhile)
        m_world->start_components([] {});
    // A fixed wait and not a retried comparison: where 0 starts are expected, or no second one, a
    // retried comparison would pass at once, before the restart was due.
    QTest::qWait(200);
    QCOMPARE(m_backup->starts, starts);
    if (m_backup->pendingStart)
        m_backup->completeStart();
    MWSettings::instance()->setPaused(false);
}

// While the network stays down every restart stops again: the waits double
// up to their longest, and a backup that ran a good while waits the
// shortest again.
void TestStartLoop::backupRestartsSpacedOut()
{
    m_world->m_backupRestartMs = 20;
    m_world->m_backupRestartMaxMs = 80;
    Mivra::ApplicationState::setNetConnected(true);
    QList<int> waits;
    for (int round = 0; round < 4; ++round) {
        m_backup->running = false;
        m_world->backup_stopped_for_network();
        // Read right after the stop, while the timer is set for this round: 20, then 40, then 80,
        // and the next doubling to 160 is cut to the maximum of 80.
        waits.append(m_world->m_backupRestart.interval());
        // The fake's counter runs on over the rounds, so round 0 waits for 1 start and round 3 for
        // 4.
        QTRY_COMPARE_WITH_TIMEOUT(m_backup->starts, round + 1, 5000);
        m_backup->completeStart();
    }
    QCOMPARE(waits, QList<int>({20, 40, 80, 80}));
    // In the loop each stop came right after the start and the waits grew. Here the backup runs
    // for 120 ms, longer than the longest wait of 80, and that is enough to bring the next wait
    // back to 20.
    QTest::qWait(120);
    m_backup->running = false;
    m_world->backup_stopped_for_network();
    QCOMPARE(m_world->m_backupRestart.interval(), 20);
    QTRY_COMPARE_WITH_TIMEOUT(m_backup->starts, 5, 5000);
    m_backup->completeStart();
}

// Supplies `main()`. The include below it brings in the meta-object code of the test class, which
// is needed because a class with `Q_OBJECT` is defined in this source file and not in a header.
QTEST_MAIN(TestStartLoop)
#include "tst_startloop.moc"
