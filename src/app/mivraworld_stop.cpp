// Stopping: the component stop with its completion, pause and resume, and
// the one orderly shut-down every way out of the program goes through. All on
// the GUI thread.
#include "app/clientupdater.h"
#include "app/mivraworld.h"
#include "auth/intercom.h"
#include "auth/login.h"
#include "auth/mauth.h"
#include "errors/errorstation.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "gui/tray/systemtray.h"
#include "gui/windowmanager.h"
#include "managers/backupmanager.h"
#include "managers/backupwrapper.h"
#include "mftp/mnote/mnote.h"
#include "mftp/stub.h"
#include "sync/core/sync.h"
#include "upload/mupl.h"
#include "upload/uplr.h"

#include <QCoreApplication>

namespace {

const Log::LoggerRef mivraWorldStopLog("MW");

#define MW_TRACE_SIGNATURE() MLOG_TRACE(mivraWorldStopLog, QString::fromLatin1(Q_FUNC_INFO))

void set_tray_stop_state(int state)
{
    if (MWSystemTray *tray = tray_icon())
        tray->setRunState(state);
}

void set_scanner_idle()
{
    if (MWSystemTray *tray = tray_icon())
        tray->setScannerIdle(true);
}

// Logs a component's stop result ("backup", "sync"); type 20 only says that
// the component was not running and is not worth a line.
void log_stop_result(const QString &component, const Error &err)
{
    if (err.type() == Error::NoError)
        MLOG_INFO(mivraWorldStopLog, QStringLiteral("%1 stopped").arg(component));
    else if (err.type() != Error::InvalidState)
        MLOG_WARN(mivraWorldStopLog,
                  QStringLiteral("%1 stop error: %2").arg(component, err.toString()));
}

} // namespace

void MivraWorld::stop_components(std::function<void()> done)
{
    MW_TRACE_SIGNATURE();
    const bool backupRuns = m_backup && m_backup->is_running();
    const bool syncRuns = m_sync && m_sync->isRunning();

    // Each completion looks at the other component when it runs, so both may
    // find the other stopped: done runs at the first of them only.
    const auto once = std::make_shared<std::function<void()>>(std::move(done));
    const auto finish = [once] {
        set_scanner_idle();
        if (*once)
            std::exchange(*once, nullptr)();
    };

    if (backupRuns) {
        MLOG_INFO(mivraWorldStopLog, QStringLiteral("stopping backup"));
        m_backup->stop([this, finish](Error err) {
            log_stop_result(QStringLiteral("backup"), err);
            if (!m_sync || !m_sync->isRunning())
                finish();
            // A restart queued behind this stop would start backup again
            // while the program ends.
            const QList<std::function<void()>> steps = std::exchange(after_backup_stop_queue, {});
            if (shutdown_running()) {
                if (!steps.isEmpty())
                    MLOG_INFO(mivraWorldStopLog,
                              QStringLiteral(
                                  "dropped %1 steps after the backup stop: shutting down")
                                  .arg(steps.size()));
                return;
            }
            for (const std::function<void()> &step : steps)
                step();
        });
    }
    if (syncRuns) {
        MLOG_INFO(mivraWorldStopLog, QStringLiteral("stopping sync"));
        m_sync->stop([this, finish](Error err) {
            log_stop_result(QStringLiteral("sync"), err);
            // A backup still stopping completes later: finishing now would
            // let the shut-down end its thread under the running managers.
            if (!m_backup || (!m_backup->is_running() && !m_backup->is_stopping()))
                finish();
        });
    } else {
        MLOG_TRACE(mivraWorldStopLog, QStringLiteral("sync already stopped"));
    }
    if (!backupRuns && !syncRuns) {
        MLOG_INFO(mivraWorldStopLog, QStringLiteral("neither sync nor backup was started"));
        finish();
    }
}

void MivraWorld::pause_toggled()
{
    MW_TRACE_SIGNATURE();
    MWSettings *settings = MWSettings::instance();
    // Neither a pause nor a resume may start or stop anything on the way out.
    if (shutdown_running()) {
        MLOG_WARN(mivraWorldStopLog, QStringLiteral("pause toggle ignored while shutting down"));
        return;
    }
    if (Mivra::ApplicationState::lockError().isBreachLock()) {
        settings->setPaused(!settings->isPaused());
        return;
    }
    if (settings->isPaused()) {
        if (m_windowManager)
            m_windowManager->setPauseButton(false,
                                            QCoreApplication::translate("MainWindow",
                                                                        "Resuming..."));
        settings->setStartupMode(StartupMode::Done);
        const Error lock = m_errorstation ? m_errorstation->currentLockError() : Error();
        if (lock.isReadLocked()) {
            MLOG_WARN(mivraWorldStopLog,
                      QStringLiteral("not starting after resume due to error: %1")
                          .arg(lock.toString()));
            return;
        }
        start_running();
        return;
    }
    pause();
    if (m_windowManager)
        m_windowManager->setPauseButton(false,
                                        QCoreApplication::translate("MainWindow", "Pausing..."));
}

void MivraWorld::pause()
{
    MLOG_INFO(mivraWorldStopLog, QStringLiteral("Pausing application"));
    Mivra::ApplicationState::setNetConnected(false);
    set_tray_stop_state(2);
    stop_components([] { MWSettings::instance()->setPaused(true); });
}

void MivraWorld::start_shutdown()
{
    MW_TRACE_SIGNATURE();
    if (m_backupManager)
        m_backupManager->setFinalStop(true);
    begin_shutdown();
}

void MivraWorld::external_quit_called()
{
    MLOG_INFO(mivraWorldStopLog,
              QStringLiteral("External close intercepted. Starting normal shutdown"));
    start_shutdown();
}

void MivraWorld::session_end_called()
{
    MLOG_INFO(mivraWorldStopLog,
              QStringLiteral("Session end intercepted. Starting short shutdown"));
    // The session's end does not wait long: the forced stage comes early,
    // also for a shut-down that runs already.
    m_shutdownTimer.setInterval(SessionEndTimeoutMs);
    if (m_shutdownTimer.isActive() && m_shutdownTimer.remainingTime() > SessionEndTimeoutMs)
        m_shutdownTimer.start();
    start_shutdown();
}

void MivraWorld::begin_shutdown()
{
    MW_TRACE_SIGNATURE();
    // The clock runs from the first request to the end of the process: a
    // later request (a dialog answered while the program ends, a stage
    // already forced) never starts a second shut-down.
    if (shutdown_running()) {
        MLOG_WARN(mivraWorldStopLog, QStringLiteral("Stop already running"));
        return;
    }
    m_shutdownClock.start();
    set_tray_stop_state(6);
    // A sign-in under way ends with the program: its wizard would otherwise
    // outlive it, and its result would find the program gone.
    if (login::is_active())
        login::instance()->cancel();
    if (MWSettings::instance()->isSetupCompleted()) {
        MLOG_TRACE(mivraWorldStopLog,
                   QStringLiteral(
                       "This is where we stop an already started app: TODO( ensure only once )"));
        stop_components([this] {
            MLOG_TRACE(mivraWorldStopLog,
                       QStringLiteral("components stopped. stopping application"));
            do_shutdown_soon(500);
        });
    } else {
        do_shutdown_soon(100);
    }
    m_shutdownTimer.start();
}

void MivraWorld::shutdown_timeout()
{
    m_shutdownTimer.stop();
    MLOG_TRACE(mivraWorldStopLog, QStringLiteral("Forced shutdown"));
    do_shutdown_soon(10);
}

void MivraWorld::do_shutdown_soon(int ms)
{
    // Once per process: a component's stop that completes after the forced
    // stage finds the threads ended already.
    if (m_threadsEnding) {
        MLOG_TRACE(mivraWorldStopLog, QStringLiteral("threads are ending already"));
        return;
    }
    m_threadsEnding = true;
    MW_TRACE_SIGNATURE();
    for (QThread *thread : {&m_backupThread, &m_accountThread}) {
        if (thread->isRunning()) {
            thread->quit();
            thread->wait(100);
        }
    }
    if (m_windowManager)
        m_windowManager->stop();
    mauth::shutdown();
    intercom::shutdown();
    mupl::shutdown();
    Mftp::stop_worker();
    if (m_sync)
        m_sync->quitThread();
    if (m_updater)
        m_updater->shutdown();
    uplr::shutdown();
    MNote::stop();
    QTimer::singleShot(ms, this, &MivraWorld::do_shutdown_sooner);
}

void MivraWorld::do_shutdown_sooner()
{
    tray_icon_hide();
    m_shutdownTimer.stop();
    MLOG_INFO(mivraWorldStopLog,
              QStringLiteral("Shutdown completed in %1ms").arg(m_shutdownClock.elapsed()));
    QTimer::singleShot(0, this, &MivraWorld::do_shutdown);
}

void MivraWorld::do_shutdown()
{
    MW_TRACE_SIGNATURE();
    if (m_endEventLoop)
        m_endEventLoop();
    else
        QCoreApplication::exit(m_exitCode);
}

QStringList MivraWorld::end_threads(QDeadlineTimer deadline, bool services)
{
    QList<QThread *> threads{&m_backupThread,
                             &m_accountThread,
                             m_sync ? m_sync->moveThread() : nullptr};
    if (services)
        threads << mauth::thread() << intercom::thread() << mupl::thread() << Mftp::worker_thread()
                << (m_updater ? m_updater->workerThread() : nullptr) << MNote::thread();
    threads.removeAll(nullptr);
    for (QThread *thread : threads)
        thread->quit();
    QStringList running;
    for (QThread *thread : threads) {
        if (!thread->wait(deadline))
            running << (thread->objectName().isEmpty() ? QStringLiteral("(unnamed)")
                                                       : thread->objectName());
    }
    return running;
}

// Gone before the next source of a unity batch, which traces to its own logger.
#undef MW_TRACE_SIGNATURE
