// The start after the update gate: the account check against the service,
// the start loop with its waiting states, the connection switch and the
// component start. All on the GUI thread.
#include "app/mivraworld.h"
#include "auth/accountmanager.h"
#include "auth/mauth.h"
#include "auth/store.h"
#include "errors/errorstation.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/tray/systemtray.h"
#include "managers/backupwrapper.h"
#include "mftp/clientidentity.h"
#include "mftp/mnote/mnote.h"
#include "mftp/request/gettask.h"
#include "mftp/xml/user.h"
#include "sync/core/sync.h"
#include "sync/core/syncsetup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QXmlStreamReader>

namespace {

const Log::LoggerRef mivraWorldStartLoopLog("MW");

#define MW_TRACE_SIGNATURE() MLOG_TRACE(mivraWorldStartLoopLog, QString::fromLatin1(Q_FUNC_INFO))

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

void set_tray_run_state(int state)
{
    if (MWSystemTray *tray = tray_icon())
        tray->setRunState(state);
}

void request_links()
{
    if (MWSystemTray *tray = tray_icon())
        emit tray->requestLinks();
}

// Skips ahead to the first "user" element and lets Mftp::User read from there. The reader also
// counts as at its end after a parse error, so a malformed or empty body ends the loop and yields
// a default user.
Mftp::User read_user(const QByteArray &body)
{
    QXmlStreamReader xml(body);
    while (!xml.atEnd() && !(xml.isStartElement() && xml.name() == QLatin1String("user")))
        xml.readNext();
    return xml.isStartElement() ? Mftp::User(xml) : Mftp::User();
}

} // namespace

// A clock set in m_clock replaces the system time, so callers that compare times should go through
// this method.
qint64 MivraWorld::now() const
{
    return m_clock ? m_clock() : QDateTime::currentSecsSinceEpoch();
}

// A function set in m_pushConnected takes precedence over the real connection. Without either the
// answer is false.
bool MivraWorld::push_connected() const
{
    if (m_pushConnected)
        return m_pushConnected();
    return m_mnote && m_mnote->isConnected();
}

// The counterpart of open_startup_gate: each sets its own flag and then looks at the other's, so
// whichever comes second runs the first start-up. A failed load passes through here too, and
// application_first_startup later branches on token_valid.
void MivraWorld::initial_token_loaded(bool ok)
{
    MLOG_TRACE(mivraWorldStartLoopLog,
               QStringLiteral("%1 %2").arg(QString::fromLatin1(Q_FUNC_INFO), boolText(ok)));
    token_loaded = true;
    token_valid = ok;
    if (startup_gate_open)
        application_first_startup();
}

// Sorts the first account answer. Any error enters the start loop in a waiting state, and a 401
// additionally triggers the authentication handling, after the loop has queued its retry step.
void MivraWorld::startup_user_reply(Mftp::GetTask *task)
{
    const Error err = task->requestError();
    if (err.type() != Error::NoError) {
        if (task->httpStatus() == 401) {
            MLOG_WARN(mivraWorldStartLoopLog,
                      QStringLiteral("Authentication error during startup"));
            start_mnote();
            application_start_loop(err);
            handle_auth_error();
        } else {
            start_mnote();
            application_start_loop(err);
        }
        return;
    }

    ClientIdentity::set_flag(1);
    const Mftp::User user = read_user(task->body());
    // Starts from the current record, so fields that setUser does not touch keep their values.
    Mivra::AccountInfo info = Mivra::ApplicationState::accountInfo();
    // A deleted device ends the start here: neither the push connection nor the start loop is
    // begun, and the account record stays as it was.
    if (report_deleted_device(user))
        return;
    info.setUser(user);
    info.received = true;
    Mivra::ApplicationState::setAccountInfo(info);

    start_mnote();
    // Only a read lock keeps the program waiting. An account with any other lock cause starts
    // normally.
    application_start_loop(info.lockCause.isReadLocked() ? info.lockCause : Error());
}

// Despite the name, true means that the device is missing from the user's list. The comparison
// ignores case: a device set as "Laptop" matches an entry "laptop", which gives false. An empty
// list gives true.
bool MivraWorld::check_device_present(const Mftp::User &user) const
{
    const QString device = MWSettings::instance()->devName();
    for (const Mftp::Device &entry : user.devices) {
        if (entry.name.compare(device, Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

// A true result tells the caller to stop what it was doing, since the station has been given the
// case.
bool MivraWorld::report_deleted_device(const Mftp::User &user)
{
    if (!check_device_present(user))
        return false;
    MLOG_TRACE(mivraWorldStartLoopLog,
               QStringLiteral("Device was deleted! [%1] not in [%2]")
                   .arg(MWSettings::instance()->devName(), user.deviceNames()));
    if (m_errorstation)
        m_errorstation->report_device_deleted();
    return true;
}

// Either finishes the start or parks it. On an error it queues a step that calls it again without
// one, so the code below the error branch runs once the obstacle is gone.
void MivraWorld::application_start_loop(Error err)
{
    MLOG_TRACE(mivraWorldStartLoopLog,
               QStringLiteral("%1 - %2").arg(QString::fromLatin1(Q_FUNC_INFO), err.toString()));
    m_connected = err.type() == Error::NoError;
    MWSettings *settings = MWSettings::instance();

    if (err.type() != Error::NoError) {
        set_tray_run_state(1);
        set_is_connected(false);
        // The cause picks the queue: locks wait in m_unlockQueue, which station_start_everything
        // empties, and everything else waits in m_connectQueue.
        if (err.isLocked()) {
            request_links();
            MLOG_WARN(mivraWorldStartLoopLog,
                      QStringLiteral("starting locked. Waiting on unlock..."));
            // The connected state is restored first, because the branch above switched it off. The
            // paused setting is read when the step runs, so a pause chosen while waiting counts.
            m_unlockQueue.append([this] {
                set_is_connected(true);
                if (MWSettings::instance()->isPaused())
                    start_paused();
                else
                    application_start_loop(Error());
            });
        } else {
            MLOG_WARN(mivraWorldStartLoopLog,
                      QStringLiteral("starting disconnected. Waiting on connect..."));
            // The start may have failed before an account record was read, so this step asks for a
            // fresh one before going on.
            m_connectQueue.append([this] {
                if (m_accountManager)
                    QMetaObject::invokeMethod(m_accountManager.get(),
                                              "force_poke",
                                              Qt::QueuedConnection);
                if (MWSettings::instance()->isPaused())
                    start_paused();
                else
                    application_start_loop(Error());
            });
        }
        return;
    }

    // Checked after the error branch, so a step parked before the mismatch was found also stops
    // here when it runs.
    if (m_customerGroupMismatch) {
        MLOG_WARN(mivraWorldStartLoopLog,
                  QStringLiteral("Aborting startup due to user group mismatch"));
        return;
    }

    request_links();
    setup_intercom();
    if (m_accountManager)
        QMetaObject::invokeMethod(m_accountManager.get(), "start", Qt::QueuedConnection);
    set_tray_run_state(1);
    // A paused start overwrites this with StartupMode::Paused in start_paused further down, so the
    // order matters.
    settings->setStartupMode(StartupMode::Done);
    // The stored token is just a mark that the session already carries the device name. It is
    // written on success only, so a failed rename is tried again on the next pass.
    if (settings->token(QStringLiteral("session_renamed")).isEmpty()
        && settings->isSetupCompleted()) {
        // The answer comes on the authentication thread, whatever becomes of
        // the handle: the callback needs none.
        if (const std::shared_ptr<mauth::store> store = mauth::get_store())
            store->rename_session(settings->devName(), [](Error result) {
                if (result.type() == Error::NoError)
                    MWSettings::instance()->setToken(QStringLiteral("session_renamed"),
                                                     QByteArrayLiteral("true"));
            });
    }
    m_startLoopEnded = true;
    if (settings->isPaused())
        start_paused();
    else
        start_running();
}

// The paused flag is cleared in the callback, so it changes only once start_components reports
// success; a refused start leaves it alone.
void MivraWorld::start_running()
{
    start_components([] {
        MWSettings *settings = MWSettings::instance();
        if (settings->isPaused())
            settings->setPaused(false);
    });
    set_tray_run_state(1);
    if (m_accountManager)
        QMetaObject::invokeMethod(m_accountManager.get(), "poke", Qt::QueuedConnection);
}

// Starts no component. It records the paused mode, tells the user and sets the tray.
void MivraWorld::start_paused()
{
    MWSettings::instance()->setStartupMode(StartupMode::Paused);
    const QString product = WhiteLabel::instance()->productName();
    Mivra::ApplicationState::showTrayMessage(
        Mivra::TrayMessage(QCoreApplication::translate("StartupWindow", "%1 was started as paused")
                               .arg(product),
                           tr("Synchronization will not continue until you resume %1").arg(product),
                           [] {}));
    set_tray_run_state(3);
}

// Switches the connected state and starts or stops the components to match. Both take time, so
// each callback looks at the push connection again and switches back if it changed meanwhile.
// Repeating the current state does nothing.
void MivraWorld::set_is_connected(bool connected)
{
    MLOG_TRACE(mivraWorldStartLoopLog,
               QStringLiteral("%1 %2").arg(QString::fromLatin1(Q_FUNC_INFO), boolText(connected)));
    if (connected) {
        if (Mivra::ApplicationState::isNetConnected()) {
            MLOG_TRACE(mivraWorldStartLoopLog, QStringLiteral("app already connected"));
            return;
        }
        Mivra::ApplicationState::setNetConnected(true);
        // While paused, the state is recorded but nothing starts.
        if (MWSettings::instance()->isPaused())
            return;
        start_components([this] {
            MLOG_INFO(mivraWorldStartLoopLog, QStringLiteral("app connected"));
            if (push_connected())
                return;
            MLOG_INFO(mivraWorldStartLoopLog,
                      QStringLiteral("disconnected while starting application. Stopping"));
            set_is_connected(false);
        });
        return;
    }
    if (!Mivra::ApplicationState::isNetConnected()) {
        MLOG_TRACE(mivraWorldStartLoopLog, QStringLiteral("app already disconnected"));
        return;
    }
    // Changed before the stop begins: if the callback finds the push connection back,
    // set_is_connected(true) must not take the program for connected and return early.
    Mivra::ApplicationState::setNetConnected(false);
    stop_components([this] {
        if (push_connected()) {
            MLOG_TRACE(mivraWorldStartLoopLog,
                       QStringLiteral("mnote connected while we were stopping. restarting now"));
            set_is_connected(true);
        } else {
            MLOG_INFO(mivraWorldStartLoopLog,
                      QStringLiteral("app disconnected. waiting for connect..."));
        }
    });
}

// Starts whatever is not yet running of backup and sync. Callers must not count on done: each
// refusal below returns without calling it, and a failed sync start does not call it either.
void MivraWorld::start_components(std::function<void()> done)
{
    if (shutdown_running()) {
        MLOG_WARN(mivraWorldStartLoopLog, QStringLiteral("will not start while shutting down"));
        return;
    }
    if (m_clientDisabled) {
        MLOG_WARN(mivraWorldStartLoopLog, QStringLiteral("will not start if disabled"));
        return;
    }
    // A breach lock blocks only later starts; the first one in the program's life goes through.
    if (m_componentsStartedBefore && Mivra::ApplicationState::lockError().isBreachLock()) {
        MLOG_WARN(mivraWorldStartLoopLog, QStringLiteral("will not start if breach locked"));
        return;
    }
    m_componentsStartedBefore = true;
    MW_TRACE_SIGNATURE();

    // Backup and sync each report their start, in either order, and either
    // may find the other running: done runs at the first report that finds
    // both running, and never again.
    const auto once = std::make_shared<std::function<void()>>(std::move(done));
    // The function is emptied before it is called, so even a call that leads back here cannot run
    // it twice.
    const auto finish = [once] {
        if (*once)
            std::exchange(*once, nullptr)();
    };
    const bool syncEnabled = MWSettings::instance()->isSyncEnabled();
    // Reads the sync setting again, as it may have changed since the start was requested. With
    // sync enabled but not yet running, this report does nothing and the later sync report calls
    // done.
    const auto backupStarted = [this, finish](Error) {
        MLOG_INFO(mivraWorldStartLoopLog, QStringLiteral("backup started"));
        if (!MWSettings::instance()->isSyncEnabled() || (m_sync && m_sync->isRunning()))
            finish();
    };

    if (m_backup && !m_backup->is_running()) {
        if (m_backup->is_stopping()) {
            MLOG_TRACE(mivraWorldStartLoopLog,
                       QStringLiteral("backup is stopping... queue restart after stop"));
            // A backup that is stopping cannot be started yet, so the start waits for the end of
            // the stop. The connection may be lost by then, in which case the step does nothing.
            after_backup_stop_queue.append([this, backupStarted] {
                if (!push_connected())
                    return;
                m_backup->start(backupStarted);
            });
        } else {
            MLOG_INFO(mivraWorldStartLoopLog, QStringLiteral("starting backup"));
            m_backup->start(backupStarted);
        }
    } else if (!syncEnabled || (m_sync && m_sync->isRunning())) {
        // The backup needs no start and neither does sync, so no report will come and done has to
        // run now.
        finish();
    }

    if (!syncEnabled) {
        Mivra::ApplicationState::setSynching(true);
        Mivra::ApplicationState::setSynching(false);
        MLOG_INFO(mivraWorldStartLoopLog, QStringLiteral("sync is not setup."));
        return;
    }
    if (!m_sync)
        return;
    if (m_sync->isRunning()) {
        MLOG_TRACE(mivraWorldStartLoopLog, QStringLiteral("sync already started"));
        return;
    }
    component_start_sync(finish);
}

// Loads the sync state of the local folder. If that fails, it writes a record from
// sync_state_record and tries once more; a second failure gives up without calling finish.
void MivraWorld::component_start_sync(const std::function<void()> &finish)
{
    MWSettings *settings = MWSettings::instance();
    const QString local = settings->syncLocalLocation();
    if (!m_sync->loadSyncData(local)) {
        // A failed save is only logged, because the second load decides whether sync can start.
        if (!sync_state_record().save(MSync::syncStateFilePath(local)))
            MLOG_WARN(mivraWorldStartLoopLog, QStringLiteral("Unable to save syncdata"));
        if (!m_sync->loadSyncData(local)) {
            MLOG_WARN(mivraWorldStartLoopLog, QStringLiteral("Sync still not setup. Aborting"));
            return;
        }
        MLOG_DEBUG(mivraWorldStartLoopLog, QStringLiteral("(re)setup sync in %1").arg(local));
    }
    // The backup learns the sync folder before sync starts working in it.
    if (m_backup)
        m_backup->set_sync_root(local);
    MLOG_INFO(mivraWorldStartLoopLog, QStringLiteral("starting sync"));
    m_sync->start([this, finish](Error err) {
        if (err.type() != Error::NoError) {
            MLOG_WARN(mivraWorldStartLoopLog,
                      QStringLiteral("sync start error: %1").arg(err.toString()));
            return;
        }
        MLOG_INFO(mivraWorldStartLoopLog, QStringLiteral("sync started"));
        // If the backup is still starting, nothing happens here: its own report will find sync
        // running and call finish.
        if (m_backup && m_backup->is_running())
            finish();
    });
}

// Gone before the next source of a unity batch, which traces to its own logger.
#undef MW_TRACE_SIGNATURE
