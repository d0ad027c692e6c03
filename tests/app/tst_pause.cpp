// Pause and resume of the application object, with backup and sync fronts
// that the test completes: the pause mark set once after the stop, a resume
// that clears it once the components run, a resume refused under a read
// lock, a breach lock that only flips the mark, and no toggle while the
// program ends.
#include "app/mivraworld.h"
#include "errors/errorstation.h"
#include "foundation/settings/mwsettings.h"
#include "fronts.h"
#include "gui/tray/systemtray.h"
#include "gui/windowmanager.h"
#include "support/logcapture.h"
#include "worldmodels.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::FakeBackupFront;
using TestSupport::FakeSyncFront;

// Each test gets a new MivraWorld whose backup and sync are fakes. These count the starts and
// stops asked of them and report completion only when the test says so, which lets a test look at
// the state in between.
class TestPause : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pauseWithOnlyBackupRunning();
    void resumeClearsTheMarkOnceRunning_data();
    void resumeClearsTheMarkOnceRunning();
    void resumeRefusedUnderReadLock();
    void breachLockOnlyFlipsTheMark();
    void noToggleWhileShuttingDown();

private:
    std::unique_ptr<MivraWorld> m_world;
    // Shared with m_world, so the test can drive and inspect the very object that the application
    // uses.
    std::shared_ptr<FakeBackupFront> m_backup;
    std::shared_ptr<FakeSyncFront> m_sync;
    std::unique_ptr<TestSupport::LogCapture> m_log;
    std::unique_ptr<QSignalSpy> m_pausedChanges;
    QTemporaryDir m_dir;
};

void TestPause::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Made once for the whole run and not per test, so the tray's state carries over from one test
    // to the next.
    tray_icon_create();
}

void TestPause::init()
{
    // Settings and application state outlive each world. Whatever a test may change, such as the
    // pause mark, sync or the lock cause in the account info, has to be put back here.
    MWSettings *settings = MWSettings::instance();
    settings->setupCompleted();
    settings->setPaused(false);
    settings->setSyncEnabled(false);
    settings->setUname(QStringLiteral("anna"));
    settings->setSyncLocalLocation(m_dir.path());
    Mivra::ApplicationState::setAccountInfo(Mivra::AccountInfo());
    Mivra::ApplicationState::setNetConnected(true);

    // The capture starts before the world is built and, in cleanup, ends after it is gone, so it
    // covers the world's whole life.
    m_log = std::make_unique<TestSupport::LogCapture>();
    m_world = std::make_unique<MivraWorld>();
    m_world->setup_appdir();
    m_world->setup_errorhub();
    m_world->setup_models();
    attachModelTesters(*m_world);
    m_world->setup_window_manager();
    m_backup = std::make_shared<FakeBackupFront>();
    m_sync = std::make_shared<FakeSyncFront>();
    // The fakes go in after the set-up calls and before any toggle, so pausing and resuming reach
    // them.
    m_world->m_backup = m_backup;
    m_world->m_sync = m_sync;
    m_world->m_pushConnected = [] {
        return true;
    };
    // Does nothing, for the test that begins a shutdown while the test run has to go on.
    m_world->m_endEventLoop = [] {
    };
    m_pausedChanges = std::make_unique<QSignalSpy>(settings, &MWSettings::pausedChanged);
}

void TestPause::cleanup()
{
    // The spy goes first, so the reset of the pause mark at the end is not recorded.
    m_pausedChanges.reset();
    m_world.reset();
    m_log.reset();
    MWSettings::instance()->setPaused(false);
}

void TestPause::pauseWithOnlyBackupRunning()
{
    // Sync is left stopped, so the pause has a single component to wait for.
    m_backup->running = true;
    m_world->pause_toggled();
    QCOMPARE(m_log->count(QStringLiteral("Pausing application")), 1);
    QCOMPARE(m_log->count(QStringLiteral("stopping backup")), 1);
    QCOMPARE(m_log->count(QStringLiteral("sync already stopped")), 1);
    // init() set this to true; it drops as soon as the pause begins, before the backup has
    // stopped.
    QVERIFY(!Mivra::ApplicationState::isNetConnected());
    QCOMPARE(tray_icon()->runState(), 2);
    QVERIFY(!m_world->m_windowManager->isPauseButtonEnabled());
    QCOMPARE(m_world->m_windowManager->pauseButtonText(), QStringLiteral("Pausing..."));

    // The mark waits for the stop.
    QVERIFY(!MWSettings::instance()->isPaused());
    // Plays the backup's report that it has stopped. The mark is set within this call, so the next
    // check needs no waiting.
    m_backup->completeStop();
    QVERIFY(MWSettings::instance()->isPaused());
    QTRY_COMPARE(m_pausedChanges->size(), 1);
    QCOMPARE(m_pausedChanges->first().first().toBool(), true);
    QVERIFY(tray_icon()->isScannerIdle());
}

// The order in which the two components report must not matter. syncFirst has a meaning only with
// sync enabled.
void TestPause::resumeClearsTheMarkOnceRunning_data()
{
    QTest::addColumn<bool>("syncEnabled");
    QTest::addColumn<bool>("syncFirst");
    QTest::newRow("backup only") << false << false;
    QTest::newRow("backup and sync, backup first") << true << false;
    QTest::newRow("backup and sync, sync first") << true << true;
}

void TestPause::resumeClearsTheMarkOnceRunning()
{
    QFETCH(bool, syncEnabled);
    QFETCH(bool, syncFirst);
    MWSettings *settings = MWSettings::instance();
    // Sets the mark directly, without a pause, so that the toggle below is a resume. The spy is
    // then cleared of this change.
    settings->setPaused(true);
    settings->setSyncEnabled(syncEnabled);
    m_pausedChanges->clear();

    m_world->pause_toggled();
    QVERIFY(!m_world->m_windowManager->isPauseButtonEnabled());
    QCOMPARE(m_world->m_windowManager->pauseButtonText(), QStringLiteral("Resuming..."));
    QCOMPARE(settings->startupMode(), StartupMode::Done);
    QCOMPARE(m_backup->starts, 1);
    // Sync is asked to start only when it is enabled; the backup is started in every row.
    QCOMPARE(m_sync->starts, syncEnabled ? 1 : 0);

    // Until a start reports, nothing runs yet.
    QVERIFY(settings->isPaused());
    if (syncFirst)
        m_sync->completeStart();
    m_backup->completeStart();
    if (syncEnabled && !syncFirst)
        m_sync->completeStart();
    QVERIFY(!settings->isPaused());
    // Two components report in the sync rows, yet the mark is to change just once.
    QTRY_COMPARE(m_pausedChanges->size(), 1);
    QCOMPARE(m_pausedChanges->first().first().toBool(), false);
}

void TestPause::resumeRefusedUnderReadLock()
{
    MWSettings::instance()->setPaused(true);
    // The lock reaches the application through the error station. Its text, "unpaid", is what the
    // refusal must repeat in the log.
    m_world->m_errorstation->report_lock_error(Error(Error::ReadPaymentLock,
                                                     QStringLiteral("unpaid")),
                                               Mftp::User());
    m_pausedChanges->clear();
    m_world->pause_toggled();
    QCOMPARE(m_log->count(QStringLiteral("not starting after resume due to error: unpaid")), 1);
    QCOMPARE(m_world->m_windowManager->pauseButtonText(), QStringLiteral("Resuming..."));
    QCOMPARE(m_backup->starts, 0);
    QVERIFY(MWSettings::instance()->isPaused());
    QCOMPARE(m_pausedChanges->size(), 0);
}

void TestPause::breachLockOnlyFlipsTheMark()
{
    Mivra::AccountInfo info;
    info.lockCause = Error(Error::WriteBreachLock, QString());
    Mivra::ApplicationState::setAccountInfo(info);
    // Marked as running so that a pause which did try to stop the backup would show in the count
    // of stops.
    m_backup->running = true;
    // The first pass sets the mark, the second clears it again; neither touches the backup.
    for (bool paused : {true, false}) {
        m_world->pause_toggled();
        QCOMPARE(MWSettings::instance()->isPaused(), paused);
    }
    QCOMPARE(m_backup->stops, 0);
    QCOMPARE(m_backup->starts, 0);
    QCOMPARE(m_log->count(QStringLiteral("Pausing application")), 0);
    QVERIFY(m_world->m_windowManager->pauseButtonText().isEmpty());
}

void TestPause::noToggleWhileShuttingDown()
{
    // Starting out paused makes the toggle a resume, so one that was not ignored would show as a
    // backup start and a cleared mark.
    MWSettings::instance()->setPaused(true);
    m_world->begin_shutdown();
    m_world->pause_toggled();
    QCOMPARE(m_backup->starts, 0);
    QVERIFY(MWSettings::instance()->isPaused());
    QCOMPARE(m_log->count(QStringLiteral("pause toggle ignored while shutting down")), 1);
}

int main(int argc, char **argv)
{
    // The tray icon and the windows need a QApplication, so it is created before the test object
    // and destroyed after it.
    QApplication application(argc, argv);
    TestPause test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pause.moc"
