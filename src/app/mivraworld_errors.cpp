// The application object's side of error handling, all on the GUI thread:
// the error hub's announcements, the warning station's requests, the relay
// of the account's lock cause and the dispatch of exception reports.
#include "app/mivraworld.h"
#include "app/reset.h"
#include "auth/accountmanager.h"
#include "errors/errorhub.h"
#include "errors/errorstation.h"
#include "foundation/appdata.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "gui/models/mountpointmodel.h"
#include "gui/tray/systemtray.h"
#include "managers/backupmanager.h"
#include "sync/core/sync.h"

namespace {

const Log::LoggerRef mivraWorldErrorsLog("MW");

#define MW_TRACE_SIGNATURE() MLOG_TRACE(mivraWorldErrorsLog, QString::fromLatin1(Q_FUNC_INFO))

// Callers may hand over an empty function, and calling one directly would throw
// std::bad_function_call.
void run(const std::function<void()> &after)
{
    if (after)
        after();
}

void set_tray_exception(bool exception)
{
    if (MWSystemTray *tray = tray_icon())
        tray->setException(exception);
}

} // namespace

// Connects the two error sources to this object. The hub's errors lead to a fresh look at the
// account, and the station's requests start, stop, reset or end the program.
void MivraWorld::setup_errorhub()
{
    MW_TRACE_SIGNATURE();
    m_errorhub = Errorhub::instance();
    // Automatic: the hub reports from any thread, the slots run here.
    connect(m_errorhub.get(), &Errorhub::new_error, this, &MivraWorld::new_error);
    connect(m_errorhub.get(), &Errorhub::repeat_error, this, &MivraWorld::repeat_error);

    m_errorstation = std::make_shared<errorstation>(app_data_dir());
    // Direct, here and for the next three: the slot runs in the emitting thread and has returned
    // before the emit does. The station therefore has to emit on the GUI thread.
    connect(m_errorstation.get(),
            &errorstation::start_everything,
            this,
            &MivraWorld::station_start_everything,
            Qt::DirectConnection);
    connect(m_errorstation.get(),
            &errorstation::stop_everything,
            this,
            &MivraWorld::station_stop_everything,
            Qt::DirectConnection);
    connect(m_errorstation.get(),
            &errorstation::stop_only_sync,
            this,
            &MivraWorld::station_stop_only_sync,
            Qt::DirectConnection);
    connect(m_errorstation.get(),
            &errorstation::kill_application,
            this,
            &MivraWorld::station_kill_application,
            Qt::DirectConnection);
    // The reset signs out first; the reset script then ends this program.
    connect(m_errorstation.get(), &errorstation::reset_application, this, [] {
        resetMivraEvent::doReset();
    });

    m_state = new Mivra::ApplicationState;
    // Connected after the station exists, so that a lock cause arriving with the first account
    // record can be passed on to it.
    connect(m_state,
            &Mivra::ApplicationState::AccountInfoChanged,
            this,
            &MivraWorld::account_info_changed);
}

// Only a full or locked account is worth asking the service about, as both can be confirmed from
// the account record. Repeats go to repeat_error, which just logs, so a run of equal failures does
// not poke the service each time.
void MivraWorld::new_error(const Error &error, const QString &context)
{
    MLOG_WARN(mivraWorldErrorsLog,
              QStringLiteral("NEW ERR: %1 (%2)").arg(error.toString(), context));
    if (error.type() == Error::CapacityError) {
        MLOG_WARN(mivraWorldErrorsLog, QStringLiteral("Checking if account is full"));
    } else if (error.isLocked()) {
        MLOG_WARN(mivraWorldErrorsLog,
                  error.isReadLocked() ? QStringLiteral("Checking if read locked")
                                       : QStringLiteral("Checking if write locked"));
    } else {
        // Any other error ends here with its log line.
        return;
    }
    // The fresh account record comes back through the account summary and
    // account_info_changed.
    if (m_accountManager)
        QMetaObject::invokeMethod(m_accountManager.get(), "force_poke", Qt::QueuedConnection);
}

void MivraWorld::repeat_error(const Error &error, const QString &context)
{
    MLOG_WARN(mivraWorldErrorsLog,
              QStringLiteral("REP ERR: %1 (%2)").arg(error.toString(), context));
}

// Relays the lock cause of each new account record, NoError included: the receivers learn of a
// lifted lock the same way as of a new one. Only the log line is limited to real locks.
void MivraWorld::account_info_changed(const Mivra::AccountInfo &info)
{
    const Error &lock = info.lockCause;
    if (lock.type() != Error::NoError)
        MLOG_WARN(mivraWorldErrorsLog,
                  QStringLiteral("processing lock error %1").arg(lock.toString()));
    if (m_mountpointModel)
        m_mountpointModel->setLockError(lock);
    // Before the set-up is completed the station hears of no lock; the mountpoint model above is
    // told regardless.
    if (MWSettings::instance()->isSetupCompleted() && m_errorstation)
        m_errorstation->report_lock_error(lock, info.user);
}

void MivraWorld::station_stop_everything(std::function<void()> after)
{
    MLOG_TRACE(mivraWorldErrorsLog, QStringLiteral("stop_everything called by errorstation"));
    set_tray_exception(true);
    stop_components([] {});
    // The station's step does not wait for the stop.
    run(after);
}

// Unlike station_stop_everything, this holds the station's next step back until sync has stopped.
// If sync is not running there is nothing to wait for, and the step runs at once. The result of
// the stop is not looked at.
void MivraWorld::station_stop_only_sync(std::function<void()> after)
{
    MLOG_TRACE(mivraWorldErrorsLog, QStringLiteral("stop_only_sync called by errorstation"));
    if (m_sync && m_sync->isRunning())
        m_sync->stop([after](Error) { run(after); });
    else
        run(after);
}

// Resumes after a lock is resolved. Queued steps, such as the one application_start_loop leaves
// when it starts locked, take precedence, because they repeat the start loop; without them the
// components are started directly.
void MivraWorld::station_start_everything(std::function<void()> after)
{
    MLOG_TRACE(mivraWorldErrorsLog,
               QStringLiteral("start_everything called by errorstation. %1 callbacks")
                   .arg(m_unlockQueue.size()));
    set_tray_exception(false);
    if (m_unlockQueue.isEmpty()) {
        // set_is_connected(true) returns early when the state is already connected, so that case
        // has to call start_components itself. Otherwise the switch both marks the state and
        // starts the components.
        if (Mivra::ApplicationState::isNetConnected())
            start_components([] {
                MLOG_INFO(mivraWorldErrorsLog, QStringLiteral("Started after lock resolve"));
            });
        else
            set_is_connected(true);
    } else {
        // Steps queued by a step run now wait for the next resolve.
        const QList<std::function<void()>> steps = std::exchange(m_unlockQueue, {});
        // With two steps queued, the first of which appends a third, this loop runs two and leaves
        // the third in m_unlockQueue.
        for (const std::function<void()> &step : steps)
            run(step);
    }
    run(after);
}

void MivraWorld::station_kill_application()
{
    MLOG_TRACE(mivraWorldErrorsLog, QStringLiteral("kill_application called by errorstation"));
    start_shutdown();
}

// The handler named "default" stays out of m_handlers, so dispatchException does not ask it
// whether it can handle an exception and uses it only after the others declined.
void MivraWorld::registerExceptionHandler(const QString &name, ExceptionHandler *handler)
{
    if (name == QLatin1String("default"))
        m_defaultHandler = handler;
    else
        m_handlers.insert(name, handler);
    connect(handler, &ExceptionHandler::outcome, this, &MivraWorld::emergencyOutcome);
}

void MivraWorld::emergencyOutcome(ExceptionHandler::ExceptionOutcome) {}

// Turns the reported kind into an exception object and decides whether the components must stop.
// Authentication, lock and network-down errors stop them; a server connection error and unknown
// kinds leave them running.
void MivraWorld::processException(ExceptionManager::ExceptionInfo info)
{
    MLOG_TRACE(mivraWorldErrorsLog,
               QStringLiteral("Processing exception: %1")
                   .arg(ExceptionManager::infoName(info.kind)));
    Exception *exception = nullptr;
    bool stop = false;
    switch (info.kind) {
    case ExceptionInfo::AuthenticationError:
        exception = new AuthException;
        stop = true;
        break;
    case ExceptionInfo::AccountLocked:
        exception = new AccountLockedException;
        stop = true;
        break;
    case ExceptionInfo::ServerConnectionError:
        exception = new ServerException({info.value.toBool()});
        break;
    case ExceptionInfo::NetworkDownError:
        exception = new NetworkDownException;
        stop = true;
        break;
    // Unknown kinds get the plain base exception, so there is always an object to dispatch.
    default:
        exception = new Exception;
        break;
    }
    // The tray and the stop come before the handler is called, but the stop is only requested: a
    // handler may run while components are still stopping.
    if (stop) {
        set_tray_exception(true);
        stop_components([] {});
    }
    dispatchException(exception);
}

// Takes ownership of the exception. Whatever no handler accepts is deleted on return.
void MivraWorld::dispatchException(Exception *exception)
{
    std::unique_ptr<Exception> owned(exception);
    if (!owned)
        return;
    // The first handler that accepts gets the exception and the search ends, so where two could
    // handle it, the container's order decides.
    for (auto it = m_handlers.cbegin(); it != m_handlers.cend(); ++it) {
        ExceptionHandler *handler = it.value();
        if (handler->canHandle(*owned)) {
            MLOG_TRACE(mivraWorldErrorsLog,
                       QStringLiteral("handler %1 can take care of this exception")
                           .arg(handler->name()));
            // release() makes the handler the owner. Until then handlers see the object by
            // reference only, so one that declines must not keep it.
            handler->handle(owned.release());
            return;
        }
    }
    if (m_defaultHandler) {
        MLOG_TRACE(mivraWorldErrorsLog, QStringLiteral("Using the default handler"));
        m_defaultHandler->handle(owned.release());
    }
}

// Gone before the next source of a unity batch, which traces to its own logger.
#undef MW_TRACE_SIGNATURE
