// The component stop and the orderly shut-down of the application object,
// with backup and sync fronts that the test completes in any order: done
// once per stop, the queue behind the backup stop, the order and timing of
// the shut-down's stages, the forced stage, every way out of the program,
// and (in a child process) a thread that ignores quit.
#include "app/clientupdater.h"
#include "app/mivraworld.h"
#include "browser.h"
#include "foundation/settings/mwsettings.h"
#include "fronts.h"
#include "gui/tray/systemtray.h"
#include "gui/windowmanager.h"
#include "managers/backupmanager.h"
#include "support/logcapture.h"
#include "worldmodels.h"

#include <QApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <map>

using TestSupport::FakeBackupFront;
using TestSupport::FakeSyncFront;

namespace {

// Shared by main() and by the test that starts this executable again, so the two sides agree on
// what makes a process the child.
constexpr char ChildArgument[] = "--stuck-thread-child";

// Answers the customer-group question with "close".
struct ClosingPrompts : StartPrompts
{
    // The callback is dropped without a call, so an update offer would stay unanswered.
    void offerUpdate(const ClientVersion &, std::function<void(bool)>) override {}
    void setupFailed(const QString &, const QString &) override {}
    // False is the "close" answer. The row "mismatch dialog's close" of exitWays relies on it
    // leading into begin_shutdown like the other ways out.
    bool customerGroupMismatch(const QString &, const QString &) override { return false; }
};

} // namespace

// Each test gets a new MivraWorld from init() with two fake fronts in it. A stop asked of a fake
// stays pending until the test calls completeStop, so the test decides which side finishes first
// and what it answers. Outcomes are read from the fakes' counters, from the captured log and from
// m_ended, and waits that need the event loop use QTRY_COMPARE_WITH_TIMEOUT.
class TestStopComponents : public QObject
{
    Q_OBJECT

public:
    // The child process of aThreadThatIgnoresQuitIsLeftRunning.
    static int stuckThreadChild(int argc, char **argv);

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stopTable_data();
    void stopTable();
    void queueRunsAfterTheBackupStop();
    void queueDroppedDuringShutdown();
    void shutdownWithBothRunning_data();
    void shutdownWithBothRunning();
    void shutdownBeforeSetup();
    void forcedShutdownAndLateCompletion();
    void sessionEndShortensTheForcedStage();
    void exitWays_data();
    void exitWays();
    void aThreadThatIgnoresQuitIsLeftRunning();

private:
    int shutdownMs() const;

    std::unique_ptr<MivraWorld> m_world;
    // Shared with m_world: the test keeps its own reference to complete stops and to read the
    // counters after the world has used the front.
    std::shared_ptr<FakeBackupFront> m_backup;
    std::shared_ptr<FakeSyncFront> m_sync;
    // Lives longer than the world in both directions: made before it in init() and released after
    // it in cleanup().
    std::unique_ptr<TestSupport::LogCapture> m_log;
    TestSupport::Browser m_browser;
    // Counts calls of the replaced m_endEventLoop. A counter rather than a flag, because the tests
    // must notice a second end.
    int m_ended = 0;
};

void TestStopComponents::initTestCase()
{
    tray_icon_create();
    // Links with https go to m_browser's slot "open" and not to the desktop's browser, so a test
    // run opens no real pages.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
}

void TestStopComponents::init()
{
    // The settings are one object for the whole process and shutdownBeforeSetup changes them, so
    // the baseline is set again before a world is built on it.
    MWSettings *settings = MWSettings::instance();
    settings->setupCompleted();
    settings->setPaused(false);
    m_log = std::make_unique<TestSupport::LogCapture>();
    m_world = std::make_unique<MivraWorld>();
    m_world->setup_appdir();
    m_world->setup_errorhub();
    m_world->setup_models();
    attachModelTesters(*m_world);
    m_backup = std::make_shared<FakeBackupFront>();
    m_sync = std::make_shared<FakeSyncFront>();
    // The fakes are put in directly, so a stop reaches a front that waits for the test instead of
    // a real engine.
    m_world->m_backup = m_backup;
    m_world->m_sync = m_sync;
    m_ended = 0;
    // The last stage of the shut-down calls this. Counting here instead of ending a loop lets a
    // test go on after the end and check that it came once.
    m_world->m_endEventLoop = [this] {
        ++m_ended;
    };
    // Start values that differ from what the tests expect later: shutdownWithBothRunning looks for
    // run state 6, stopTable for an idle scanner and shutdownWithBothRunning for a hidden icon.
    // Without them a leftover from the previous test could pass those checks.
    tray_icon()->setRunState(1);
    tray_icon()->setScannerIdle(false);
    tray_icon_show();
}

void TestStopComponents::cleanup()
{
    // The world goes first, so that what it logs while it is destroyed still finds the capture in
    // place.
    m_world.reset();
    m_log.reset();
}

// Reads the duration out of the log: "Shutdown completed in 512ms" gives 512. The answer is -1
// when the line is missing, occurs more than once or has no number, so a check such as ">= 500"
// fails then too.
int TestStopComponents::shutdownMs() const
{
    const QStringList lines = m_log->matching(QStringLiteral("Shutdown completed in "));
    if (lines.size() != 1)
        return -1;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Shutdown completed in (\\d+)ms")).match(lines.first());
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

void TestStopComponents::stopTable_data()
{
    QTest::addColumn<bool>("backupRuns");
    QTest::addColumn<bool>("syncRuns");
    QTest::addColumn<bool>("syncFirst");
    // The error columns hold Error types as int, with 0 for a stop that succeeds; stopTable turns
    // them back into Error objects.
    QTest::addColumn<int>("backupError");
    QTest::addColumn<int>("syncError");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<QStringList>("notLogged");

    const QString backup = QStringLiteral("stopping backup");
    const QString sync = QStringLiteral("stopping sync");
    const QString neither = QStringLiteral("neither sync nor backup was started");
    const QString already = QStringLiteral("sync already stopped");
    const QString backupError = QStringLiteral("backup stop error");
    const QString syncError = QStringLiteral("sync stop error");

    QTest::newRow("both, backup stops first") << true << true << false << 0 << 0
                                              << QStringList{backup,
                                                             sync,
                                                             QStringLiteral("backup stopped"),
                                                             QStringLiteral("sync stopped")}
                                              << QStringList{neither, already};
    // The sync's completion finds backup stopping, the backup's the sync
    // stopped.
    QTest::newRow("both, sync stops first")
        << true << true << true << 0 << 0 << QStringList{backup, sync}
        << QStringList{neither, already};
    // One side alone must still finish the stop. Here the backup's completion finds no running
    // sync, hence the expected "sync already stopped".
    QTest::newRow("only backup") << true << false << false << 0 << 0 << QStringList{backup, already}
                                 << QStringList{sync, neither};
    QTest::newRow("only sync") << false << true << false << 0 << 0 << QStringList{sync}
                               << QStringList{backup, neither};
    QTest::newRow("neither") << false << false << false << 0 << 0 << QStringList{neither, already}
                             << QStringList{backup, sync};
    // Both stops answer InvalidState, and neither error line may appear: to the stop, a component
    // that was not running counts as stopped.
    QTest::newRow("backup was not running: silent")
        << true << true << false << int(Error::InvalidState) << int(Error::InvalidState)
        << QStringList{backup, sync} << QStringList{backupError, syncError};
    // "stuck" is the message that stopTable's result() gives to the errors, so finding it shows
    // that the error text reaches the log. The "stopped" lines must be missing, yet the done
    // callback is still due once.
    QTest::newRow("stop errors are logged")
        << true << true << true << int(Error::Timeout) << int(Error::NetworkDisabled)
        << QStringList{QStringLiteral("backup stop error: stuck"),
                       QStringLiteral("sync stop error: stuck")}
        << QStringList{QStringLiteral("backup stopped"), QStringLiteral("sync stopped")};
}

void TestStopComponents::stopTable()
{
    QFETCH(bool, backupRuns);
    QFETCH(bool, syncRuns);
    QFETCH(bool, syncFirst);
    QFETCH(int, backupError);
    QFETCH(int, syncError);
    QFETCH(QStringList, logged);
    QFETCH(QStringList, notLogged);
    m_backup->running = backupRuns;
    m_sync->running = syncRuns;
    // Type 0 becomes an Error without a fault, other types carry the text "stuck". For example, 0
    // lets the row expect "backup stopped", while Timeout leads to "backup stop error: stuck".
    const auto result = [](int type) {
        return type ? Error(Error::ErrorType(type), QStringLiteral("stuck")) : Error();
    };

    int done = 0;
    // Only the requests are made here. With a running front nothing completes until completeStop
    // below.
    m_world->stop_components([&done] { ++done; });
    QCOMPARE(m_backup->stops, backupRuns ? 1 : 0);
    QCOMPARE(m_sync->stops, syncRuns ? 1 : 0);
    // With neither side running there is nothing to wait for, so done must be 1 before
    // stop_components returns. In the other rows it must still be 0.
    QCOMPARE(done, backupRuns || syncRuns ? 0 : 1);
    // In the sync-first rows sync is completed here and has no pending stop at the last step
    // below. In the others this block is skipped, so the order becomes backup, then sync.
    if (syncFirst && m_sync->stopPending()) {
        m_sync->completeStop(result(syncError));
        // A backup still stopping keeps the completion back: the threads
        // would end under its managers.
        if (m_backup->pendingStop)
            QCOMPARE(done, 0);
    }
    if (m_backup->pendingStop)
        m_backup->completeStop(result(backupError));
    if (m_sync->stopPending())
        m_sync->completeStop(result(syncError));

    // Exactly once, whatever the order and whatever errors the stops gave.
    QCOMPARE(done, 1);
    QVERIFY(tray_icon()->isScannerIdle());
    for (const QString &line : logged)
        QVERIFY2(m_log->count(line) == 1, qPrintable(line));
    for (const QString &line : notLogged)
        QVERIFY2(m_log->count(line) == 0, qPrintable(line));
}

void TestStopComponents::queueRunsAfterTheBackupStop()
{
    m_backup->running = true;
    m_sync->running = true;
    QStringList ran;
    // Two steps, so that their order is tested and not just that they run.
    m_world->after_backup_stop_queue << [&ran] {
        ran << QStringLiteral("first");
    } << [&ran] {
        ran << QStringLiteral("second");
    };
    m_world->stop_components([&ran] { ran << QStringLiteral("done"); });
    // The queue depends on the backup alone. If it waited for sync as well, ran would still be
    // empty at the next check.
    m_backup->completeStop();
    // Sync still runs: the queue runs, done waits for sync.
    QCOMPARE(ran, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    QVERIFY(m_world->after_backup_stop_queue.isEmpty());
    m_sync->completeStop();
    // "done" is the third entry, added by sync's completion after both queued steps.
    QCOMPARE(ran.last(), QStringLiteral("done"));
}

void TestStopComponents::queueDroppedDuringShutdown()
{
    // A start asked for while backup stops: its restart waits in the queue.
    m_backup->running = true;
    // Running and stopping together make start_components put its restart into
    // after_backup_stop_queue instead of starting at once.
    m_backup->stopping = true;
    m_world->start_components([] {});
    QCOMPARE(m_world->after_backup_stop_queue.size(), 1);
    // Cleared by hand, so that begin_shutdown meets a plainly running backup whose stop can be
    // completed below.
    m_backup->stopping = false;

    m_world->begin_shutdown();
    m_backup->completeStop();
    QVERIFY(m_world->after_backup_stop_queue.isEmpty());
    // The queued restart was discarded, not run: an executed step would have asked the fake for a
    // start.
    QCOMPARE(m_backup->starts, 0);
    QCOMPARE(m_log->count(QStringLiteral("dropped 1 steps after the backup stop")), 1);
    // Nor does anything else start on the way out.
    m_world->start_components([] {});
    QCOMPARE(m_backup->starts, 0);
    QCOMPARE(m_log->count(QStringLiteral("will not start while shutting down")), 1);
    // Sync was not running, so the backup's completion was the last one needed. The remaining
    // stages pass through the event loop, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(m_ended, 1, 10000);
}

void TestStopComponents::shutdownWithBothRunning_data()
{
    QTest::addColumn<bool>("syncFirst");
    QTest::newRow("backup stops first") << false;
    QTest::newRow("sync stops first") << true;
}

void TestStopComponents::shutdownWithBothRunning()
{
    QFETCH(bool, syncFirst);
    m_backup->running = true;
    m_sync->running = true;
    // One minute is longer than the 10 s the test waits for the end, so the end seen below comes
    // from the two completions and not from the forced stage.
    m_world->m_shutdownTimer.setInterval(60000);

    m_world->begin_shutdown();
    QCOMPARE(tray_icon()->runState(), 6);
    QVERIFY(m_world->m_shutdownTimer.isActive());
    // The second request comes while both stops are pending. It must add a log line and nothing
    // else: a second stop would show as stops == 2.
    m_world->begin_shutdown();
    QCOMPARE(m_log->count(QStringLiteral("Stop already running")), 1);
    QCOMPARE(m_backup->stops, 1);

    if (syncFirst)
        m_sync->completeStop();
    m_backup->completeStop();
    if (!syncFirst)
        m_sync->completeStop();
    QCOMPARE(m_log->count(QStringLiteral("components stopped. stopping application")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_ended, 1, 10000);
    QVERIFY(!tray_icon()->isVisible());
    QVERIFY(!m_world->m_shutdownTimer.isActive());
    // The regular way out takes at least half a second, while shutdownBeforeSetup asks for 100 ms.
    // The whole log is printed on failure, as -1 there means that the line was not found exactly
    // once.
    QVERIFY2(shutdownMs() >= 500, qPrintable(m_log->lines().join(QLatin1Char('\n'))));

    // The stages in their order.
    const QStringList order{QStringLiteral("stopping backup"),
                            QStringLiteral("stopping sync"),
                            QStringLiteral("components stopped. stopping application"),
                            QStringLiteral("MivraWorld::do_shutdown_soon"),
                            QStringLiteral("Shutdown completed in "),
                            QStringLiteral("MivraWorld::do_shutdown()")};
    const QStringList lines = m_log->lines();
    int at = -1;
    for (const QString &step : order) {
        int found = -1;
        for (int i = at + 1; i < lines.size() && found < 0; ++i)
            found = lines.at(i).contains(step) ? i : -1;
        QVERIFY2(found > at, qPrintable(step));
        at = found;
    }
    // A request after the end changes nothing either.
    m_world->begin_shutdown();
    QCOMPARE(m_log->count(QStringLiteral("Stop already running")), 2);
    // Gives events posted by the late request a chance to run; without the wait a second end could
    // arrive after the check.
    QTest::qWait(20);
    QCOMPARE(m_ended, 1);
}

void TestStopComponents::shutdownBeforeSetup()
{
    // Before the set-up is complete the shut-down passes over the components: the backup is marked
    // as running, yet it gets no stop and its pending work holds nothing up.
    MWSettings::instance()->setupIncomplete();
    m_backup->running = true;
    m_world->begin_shutdown();
    QCOMPARE(m_backup->stops, 0);
    QCOMPARE(m_log->count(QStringLiteral("stopping backup")), 0);
    // Checked before the event loop runs again, so this stage is reached within begin_shutdown
    // itself.
    QCOMPARE(m_log->count(QStringLiteral("MivraWorld::do_shutdown_soon")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_ended, 1, 10000);
    QVERIFY(shutdownMs() >= 100);
    // Put back for what follows; init() does the same, which covers an early return from a failed
    // check.
    MWSettings::instance()->setupCompleted();
}

void TestStopComponents::forcedShutdownAndLateCompletion()
{
    m_backup->running = true;
    // The backup's stop is left pending, so after 50 ms the timer is what moves the shut-down on.
    m_world->m_shutdownTimer.setInterval(50);
    m_world->begin_shutdown();
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(QStringLiteral("Forced shutdown")), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_ended, 1, 10000);

    // The backup's stop reports after all: its completion ends nothing twice.
    m_backup->completeStop();
    // The late completion still runs the done step and logs it, but that step finds the threads
    // ending and goes no further: do_shutdown_soon stays at the one call made by the forced stage.
    QCOMPARE(m_log->count(QStringLiteral("components stopped. stopping application")), 1);
    QCOMPARE(m_log->count(QStringLiteral("threads are ending already")), 1);
    QCOMPARE(m_log->count(QStringLiteral("MivraWorld::do_shutdown_soon")), 1);
    QTest::qWait(20);
    QCOMPARE(m_ended, 1);
    QCOMPARE(m_log->count(QStringLiteral("Shutdown completed in ")), 1);
}

void TestStopComponents::sessionEndShortensTheForcedStage()
{
    // A shut-down that waits on a backup that never stops.
    m_backup->running = true;
    m_world->begin_shutdown();
    QCOMPARE(m_world->m_shutdownTimer.interval(), MivraWorld::ShutdownTimeoutMs);
    // The session's end arrives as a second request. It is logged as already running like others,
    // but unlike them it also replaces the timer's limit.
    m_world->session_end_called();
    QCOMPARE(m_log->count(QStringLiteral("Stop already running")), 1);
    QVERIFY(m_world->m_shutdownTimer.isActive());
    QCOMPARE(m_world->m_shutdownTimer.interval(), MivraWorld::SessionEndTimeoutMs);
    // A coarse timer may fire up to 5 % late.
    QVERIFY(m_world->m_shutdownTimer.remainingTime() <= MivraWorld::SessionEndTimeoutMs * 21 / 20);
}

void TestStopComponents::exitWays_data()
{
    QTest::addColumn<QString>("way");
    // These texts are both the row names and the keys of the map in exitWays. A name without an
    // entry there makes ways.at() throw.
    for (const char *way : {"tray quit",
                            "window close",
                            "close request",
                            "session end",
                            "mismatch dialog's close",
                            "account killed"})
        QTest::newRow(way) << QString::fromLatin1(way);
}

void TestStopComponents::exitWays()
{
    QFETCH(QString, way);
    m_backup->running = true;
    m_sync->running = true;
    // Built from null pointers and empty factories: it is here so that isFinalStop() can be asked
    // afterwards, while the stops themselves go to the fakes.
    m_world->m_backupManager = std::make_unique<BackupManager>(nullptr,
                                                               nullptr,
                                                               nullptr,
                                                               nullptr,
                                                               nullptr,
                                                               BackupFactories());
    m_world->setup_window_manager();
    m_world->setup_tray();
    // Set before a way is taken, because the mismatch row needs its question answered without a
    // dialog on the screen.
    m_world->setPrompts(std::make_shared<ClosingPrompts>());

    const std::map<QString, std::function<void()>> ways{
        {QStringLiteral("tray quit"),
         [] {
             emit tray_icon()->quit();
         }},
        {QStringLiteral("window close"),
         [this] {
             emit m_world->m_windowManager->userRequestedClose();
         }},
        {QStringLiteral("close request"),
         [this] {
             m_world->external_quit_called();
         }},
        {QStringLiteral("session end"),
         [this] {
             m_world->session_end_called();
         }},
        {QStringLiteral("mismatch dialog's close"),
         [this] {
             m_world->invalid_customer_group_for_client(QStringLiteral("QUELMO"),
                                                        QStringLiteral("CUST"));
         }},
        {QStringLiteral("account killed"),
         [this] {
             m_world->station_kill_application();
         }},
    };
    ways.at(way)();
    // Whatever the way, once more changes nothing.
    ways.at(way)();
    QVERIFY(m_world->m_backupManager->isFinalStop());
    // Both requests enter begin_shutdown and one of them is turned away, so each way ends in the
    // same function.
    QCOMPARE(m_log->count(QStringLiteral("MivraWorld::begin_shutdown")), 2);
    QCOMPARE(m_log->count(QStringLiteral("Stop already running")), 1);
    QCOMPARE(m_backup->stops, 1);
    m_backup->completeStop();
    m_sync->completeStop();
    QTRY_COMPARE_WITH_TIMEOUT(m_ended, 1, 10000);
    // The parentheses matter: "do_shutdown()" does not match the earlier stage's
    // "do_shutdown_soon".
    QCOMPARE(m_log->count(QStringLiteral("MivraWorld::do_shutdown()")), 1);
}

// Needs a process of its own, as the expected result is that the process exits while a thread is
// still running.
void TestStopComponents::aThreadThatIgnoresQuitIsLeftRunning()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(ChildArgument)});
    // The child's thread blocks for up to 120 s. A child that waited for it would overrun these 60
    // s and fail here.
    QVERIFY(child.waitForFinished(60000));
    const QByteArray errors = child.readAllStandardError();
    // Checked before the exit code, which has no meaning after a crash.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // stuckThreadChild itself returns 2 or 1, so 0 can come only from the application ending the
    // process on its way out.
    QVERIFY2(child.exitCode() == 0, errors.constData());
    QVERIFY2(errors.contains("Shutdown completed in "), errors.constData());
    QVERIFY2(errors.contains("Thread updater did not end; exiting without destroying it"),
             errors.constData());
    QVERIFY2(!errors.contains("Destroyed while thread is still running"), errors.constData());
    QVERIFY(!errors.contains("reached the end"));
}

int TestStopComponents::stuckThreadChild(int argc, char **argv)
{
    QApplication application(argc, argv);
    // Without a completed set-up no component has to be stopped, and the shut-down goes on to the
    // threads.
    MWSettings::instance()->setupIncomplete();
    {
        MivraWorld world;
        world.setup_updater();
        // The update checker's thread is busy past every wait of the end.
        // Both outlive the world: the process leaves it running.
        auto *never = new QSemaphore;
        auto *busy = new QSemaphore;
        auto *blocker = new QObject;
        // The object must belong to the worker thread, since a queued call runs in the thread of
        // its receiver.
        blocker->moveToThread(world.m_updater->workerThread());
        QMetaObject::invokeMethod(
            blocker,
            [never, busy] {
                // The release reports that the thread has arrived; the wait after it keeps the
                // thread from returning to its event loop and seeing the quit.
                busy->release();
                never->tryAcquire(1, 120000);
            },
            Qt::QueuedConnection);
        // The shut-down may begin only once the thread is really blocked. Begun earlier, the quit
        // could be handled first and the thread would end normally.
        if (!busy->tryAcquire(1, 30000))
            return 2;
        // A short limit for the threads' end, far below the 120 s of the block.
        world.m_threadEndMs = 300;
        world.begin_shutdown();
        QApplication::exec();
    }
    // Reached only if exec() returns, and the world has then been destroyed with its thread busy.
    // The parent looks for this text and for the exit code.
    std::fputs("reached the end\n", stderr);
    return 1;
}

int main(int argc, char **argv)
{
    // Decided before a QApplication exists, because the child builds its own and a process may
    // hold only one at a time.
    if (argc == 2 && std::strcmp(argv[1], ChildArgument) == 0)
        return TestStopComponents::stuckThreadChild(argc, argv);
    QApplication application(argc, argv);
    TestStopComponents test;
    // QTEST_MAIN would set this itself; a main() written by hand has to, so that Qt Test can find
    // files relative to the source.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stopcomponents.moc"
