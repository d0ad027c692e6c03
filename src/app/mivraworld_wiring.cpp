// The start-up steps that create the components of the other subsystems and
// hand them to the application object. Each creates what its component needs
// to exist in the start order; the connections between the components come
// with the components' own work.
#include "app/applicationstate.h"
#include "app/clientupdater.h"
#include "app/mivraworld.h"
#include "app/setuphooks.h"
#include "auth/accountmanager.h"
#include "auth/login.h"
#include "auth/manager.h"
#include "auth/mauth.h"
#include "auth/setupstorage.h"
#include "auth/wizard/setupsteps.h"
#include "foundation/appdata.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/saturating.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/models/downloadmodel.h"
#include "gui/models/downloadqueuemodel.h"
#include "gui/models/mountpointmodel.h"
#include "gui/models/transformmodel.h"
#include "gui/models/uploaderrormodel.h"
#include "gui/models/uploadmodel.h"
#include "gui/tray/systemtray.h"
#include "gui/windowmanager.h"
#include "managers/backupmanager.h"
#include "managers/backupwrapper.h"
#include "mftp/clientidentity.h"
#include "mftp/mnote/mnote.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/stub.h"
#include "state/accountinfo.h"
#include "sync/core/sync.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <limits>

namespace {

const Log::LoggerRef mivraWorldWiringLog("MW");

// Defined anew with this file's logger, and therefore undefined again at the end of the file, as
// the other source does with its own.
#define MW_TRACE_SIGNATURE() MLOG_TRACE(mivraWorldWiringLog, QString::fromLatin1(Q_FUNC_INFO))

// Looks up a two-level table, first by name and then by value. A missing key at either level gives
// an empty string and no error, so callers test for empty.
QString server_root(const QString &name, const QString &value)
{
    return ClientIdentity::server_roots().first.value(name).value(value);
}

} // namespace

// The token manager's API host: the server roots' "api" entry, else the
// edition's own.
QString api_host()
{
    const QString root = server_root(QStringLiteral("api"), QStringLiteral("api"));
    // A root from the table is used as it stands; only the edition's host name goes through
    // host_address to become an address.
    return root.isEmpty() ? host_address(WhiteLabel::instance()->apiHost()) : root;
}

// The scheme is fixed to the encrypted form of WebSocket, and the host comes from the edition
// alone, without the table that api_host asks first.
QString push_address()
{
    return QStringLiteral("wss://") + WhiteLabel::instance()->pushHost();
}

namespace {

// The login's modal questions, as message boxes.
struct MessageBoxPrompt : LoginPrompt
{
    // True only if the restart button was clicked. Closing the box in another way counts as
    // quitting, since the clicked button is then a different one or none.
    bool restartAfterCrash() override
    {
        QMessageBox box(QMessageBox::NoIcon,
                        QString(),
                        QCoreApplication::translate("login", "The setup wizard crashed"));
        box.setIconPixmap(
            QPixmap(QStringLiteral(":/images/appicons/images/appicons/app-icon-80.png")));
        box.setInformativeText(QCoreApplication::translate("login", "Do you want to restart it?"));
        // The box owns the button; the pointer is kept only to compare it with the clicked one
        // after exec().
        QPushButton *restart = box.addButton(QCoreApplication::translate("login", "Restart setup"),
                                             QMessageBox::AcceptRole);
        box.addButton(QCoreApplication::translate("login", "Quit %1")
                          .arg(WhiteLabel::instance()->productName()),
                      QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == restart;
    }
    // Tells the user and offers no choice; it returns once the box is closed, so the caller waits
    // until then.
    void otherAccount() override
    {
        QMessageBox box(QMessageBox::Warning,
                        QString(),
                        QCoreApplication::translate("login", "Error during authorization"));
        box.setInformativeText(
            QCoreApplication::translate("login",
                                        "You have logged into a different account and %1 was "
                                        "unable to reconfigure client. Setup will now restart")
                .arg(WhiteLabel::instance()->productName()));
        box.exec();
    }
};

void install_login_hooks()
{
    const std::shared_ptr<login> wizard = login::instance();
    wizard->setPrompt(std::make_shared<MessageBoxPrompt>());
    wizard->setAccountPublisher([](const Mftp::User &user) {
        // Starts from the hub's present record and replaces only the user's part, so whatever else
        // the record holds is kept.
        Mivra::AccountInfo info = Mivra::ApplicationState::accountInfo();
        info.setUser(user);
        info.received = true;
        Mivra::ApplicationState::setAccountInfo(info);
    });
}

} // namespace

// The order matters: hooks first, then the clean-up of an unfinished set-up, then the manager with
// its connections, and the asynchronous start last.
void MivraWorld::setup_mauth()
{
    MW_TRACE_SIGNATURE();
    install_setup_hooks();
    install_login_hooks();
    MWSettings *settings = MWSettings::instance();
    if (!settings->isSetupCompleted()) {
        // A registration file of older versions; and no token outlives a
        // set-up that did not complete.
        const QString old =
            app_data_dir() + QStringLiteral("/db/31bd8f93cd46c8aa392cf811aeea136742339702");
        // The result only decides which trace is written; a file that cannot be removed does not
        // stop the start.
        if (remove_path(old, true))
            MLOG_TRACE(mivraWorldWiringLog, QStringLiteral("removed %1").arg(old));
        else
            MLOG_TRACE(mivraWorldWiringLog,
                       QStringLiteral("Failed to remove old registration shizzle : %1").arg(old));
        // Done before the manager is set up and begins to load, so it does not start from the
        // tokens of an unfinished set-up.
        settings->clearTokens();
    }
    // The tokens, enciphered, one file each in the data folder's "db".
    const std::shared_ptr<authstore> keys = make_authstore();
    mauth::mauthconfig config(ClientIdentity::user_agent(), api_host(), true);
    config.device_name = settings->devName();
    config.data_dir = app_data_dir() + QStringLiteral("/db");
    config.customer_group = WhiteLabel::instance()->brandCode();
    // The third argument is called when the manager wants credentials. It reads the user name from
    // the settings at that moment, so a name stored after this step is still found, and it fills
    // in nothing but the name.
    const std::shared_ptr<mauth::manager> manager = mauth::setup(
        keys->reader(),
        keys->writer(),
        [] {
            auto result = std::make_shared<mauth::credentials>();
            result->username = MWSettings::instance()->uname();
            return result;
        },
        config);
    // Queued: the manager reports from the authentication thread.
    connect(manager.get(),
            &mauth::manager::initial_token_loaded,
            this,
            &MivraWorld::initial_token_loaded);
    connect(manager.get(),
            &mauth::manager::authentication_error,
            this,
            &MivraWorld::handle_auth_error);
    connect(manager.get(),
            &mauth::manager::customer_group_mismatch,
            this,
            &MivraWorld::invalid_customer_group_for_client);
    // Comes after the three connections, so neither the first token nor an early failure is
    // reported before someone listens.
    mauth::initialize_async();
}

// Creates the push client and registers what each kind of notification sets off. Listening begins
// only in start_mnote, so the callbacks are in place before the first message.
void MivraWorld::setup_mnote()
{
    MW_TRACE_SIGNATURE();
    MNote::setup(QString::fromLatin1(ClientIdentity::user_agent()),
                 push_address(),
                 MWSettings::instance()->isSetupCompleted());
    m_mnote = MNote::make_mnote();

    // Account events have the account manager read the account again; it
    // lives on its own thread. A subtype registered twice pokes twice.
    const auto poke = [this](const char *slot) {
        return [this, slot](std::shared_ptr<MNote::MNotification>) {
            // Tested when a notification arrives and not at registration, so the account manager
            // may be created after this step. Until it exists the notification has no effect.
            if (m_accountManager)
                QMetaObject::invokeMethod(m_accountManager.get(), slot, Qt::QueuedConnection);
        };
    };
    struct Registration
    {
        int subtype;
        // The slot is called by its name as text, so the compiler does not check it: a slot
        // renamed in AccountManager has to be renamed in the table as well.
        const char *slot; // null: nothing to do
    };
    static const Registration registrations[] = {
        {2, "poke"},        // HardDelete
        {2, "poke"},        //
        {12, "force_poke"}, // DeleteDevice
        {25, "force_poke"}, // SubscriptionChange
        {22, "force_poke"}, // AccountWriteLocked
        {23, "force_poke"}, // AccountWriteBreachLocked
        {21, "force_poke"}, // AccountLocked
        {26, "force_poke"}, // AccountQuotaLocked
        {26, "force_poke"}, //
        {20, "force_poke"}, // AccountUnlocked
        {27, "force_poke"}, // AccountSoonTerminated
        {24, nullptr},      // AccountTerminated
    };
    for (const Registration &entry : registrations) {
        // The row {22, "force_poke"} registers a callback that queues force_poke on the account
        // thread, while {24, nullptr} registers an empty one, so that subtype still has a
        // subscriber.
        if (entry.slot)
            m_mnote->add_subscription_callback(entry.subtype, poke(entry.slot));
        else
            m_mnote->add_subscription_callback(entry.subtype,
                                               [](std::shared_ptr<MNote::MNotification>) {});
    }
    connect(m_mnote.get(), &MNote::mnote::client_disabled, this, &MivraWorld::client_disabled);
}

void MivraWorld::setup_stub()
{
    m_stub = Mftp::make_stub();
    // The push client reports to the same slot, so a disabled client is noticed by whichever of
    // the two hears of it first.
    connect(m_stub.get(), &Mftp::stub::client_disabled, this, &MivraWorld::client_disabled);
}

void MivraWorld::start_mnote()
{
    MW_TRACE_SIGNATURE();
    if (!m_mnote)
        return;
    // Runs at every call, ahead of the listening check, because setup_mnote may have been told
    // that the set-up was not complete.
    MNote::setup_ok();
    // start_mnote runs again when the first start reruns (a new sign-in):
    // the listeners stay those of the first run.
    if (m_mnoteListening)
        return;
    m_mnoteListening = true;
    connect(m_mnote.get(), &MNote::mnote::disconnected_from_host, this, [this] {
        MLOG_TRACE(mivraWorldWiringLog, QStringLiteral("mnote disconnected"));
        set_is_connected(false);
    });
    connect(m_mnote.get(), &MNote::mnote::reconnected_to_host, this, [this] {
        MLOG_TRACE(mivraWorldWiringLog, QStringLiteral("mnote (re)connected"));
        mnote_connected();
    });
    // The callback given to listen() is no Qt connection and does not end with this object, so it
    // has to test a guarded pointer. The two connects above need none, as this object is their
    // context.
    QPointer<MivraWorld> self(this);
    m_mnote->listen([](std::shared_ptr<MNote::MNotification>) {},
                    [self](std::shared_ptr<MNote::subscription>) {
                        MLOG_TRACE(mivraWorldWiringLog, QStringLiteral("mnote subscribed"));
                        if (self)
                            self->mnote_connected();
                    });
}

// Reached both from a new subscription and from a reconnection. With two steps waiting, the first
// call runs both and returns; a later call finds the queue empty and reports the connection, once
// the start loop has ended.
void MivraWorld::mnote_connected()
{
    if (!m_connectQueue.isEmpty()) {
        // The queue is emptied before the steps run, so a step may queue a new one without
        // changing the list being walked, and none runs twice.
        const QList<std::function<void()>> steps = std::exchange(m_connectQueue, {});
        for (const std::function<void()> &step : steps)
            step();
        return;
    }
    if (m_startLoopEnded)
        set_is_connected(true);
}

// Stops the components, has the user sign in again and then resumes. The tray shows the error
// state from the start until a sign-in succeeds; a failed or cancelled one ends the program.
void MivraWorld::handle_auth_error()
{
    if (!MWSettings::instance()->isSetupCompleted()) {
        MLOG_TRACE(mivraWorldWiringLog,
                   QStringLiteral("%1 when not setup").arg(QString::fromLatin1(Q_FUNC_INFO)));
        return;
    }
    if (tray_icon())
        tray_icon()->setException(true);
    // Both callbacks below can run long after this function has returned, so each checks that the
    // object still exists before it uses it.
    QPointer<MivraWorld> self(this);
    // The sign-in waits in the callback until the components have stopped, so they do not go on
    // working while the account may be changing.
    stop_components([self] {
        // No sign-in starts once the program ends.
        if (!self || self->shutdown_running())
            return;
        const Error started =
            login::instance()->start(WhiteLabel::instance()->brandCode(), [self](Error err) {
                if (!self)
                    return;
                if (err.type() != Error::NoError) {
                    if (err.type() != Error::Cancelled) {
                        MLOG_WARN(mivraWorldWiringLog,
                                  QStringLiteral("could not get new credentials : %1")
                                      .arg(err.toString()));
                        MLOG_WARN(mivraWorldWiringLog, QStringLiteral("stopping application"));
                    }
                    // The shut-down may be what ended the sign-in; a sign-in
                    // the user cancelled ends the program with its status.
                    if (!self->shutdown_running()) {
                        // Set before begin_shutdown, so the shut-down already finds the status.
                        // Other errors leave the exit code as it was.
                        if (err.type() == Error::Cancelled)
                            self->m_exitCode = SignInCancelledStatus;
                        self->begin_shutdown();
                    }
                    return;
                }
                // If the start had already finished, only the stopped components are started
                // again. Otherwise the failure interrupted the start, and its first part is run
                // once more.
                if (self->m_startLoopEnded) {
                    MLOG_DEBUG(mivraWorldWiringLog,
                               QStringLiteral("resolved auth. going back to normal"));
                    self->start_components([] {});
                } else {
                    MLOG_TRACE(mivraWorldWiringLog,
                               QStringLiteral("resolved auth. rerunning startup"));
                    self->application_first_startup();
                }
                self->set_is_connected(true);
                if (tray_icon())
                    tray_icon()->setException(false);
            });
        // A sign-in already running answers for this failure too.
        if (started.type() != Error::NoError)
            MLOG_DEBUG(mivraWorldWiringLog,
                       QStringLiteral("re-login not started: %1").arg(started.toString()));
    });
}

// Takes effect once; later reports return at the flag, so the timer and the button are not
// connected a second time and the components are not stopped twice.
void MivraWorld::client_disabled()
{
    if (m_clientDisabled)
        return;
    m_clientDisabled = true;
    MLOG_WARN(mivraWorldWiringLog, QStringLiteral("client has been disabled. Update required"));
    if (tray_icon())
        tray_icon()->setException(true, tr("Client requires update"));
    if (m_windowManager) {
        // The button is connected before the message that asks for the update is set, so a click
        // finds its handler.
        connect(m_windowManager.get(),
                &WindowManager::update_button_clicked,
                this,
                &MivraWorld::disabled_client_update);
        m_windowManager
            ->setForcedUpdateMessage(tr("This client version has been disabled. Please update."),
                                     tr("Client requires update"));
    }
    stop_components([] {});
    m_disabledReminder.setInterval(m_disabledReminderMs);
    connect(&m_disabledReminder, &QTimer::timeout, this, &MivraWorld::disabled_client_reminder);
    m_disabledReminder.start();
    // The timer fires first after a full interval, so the first reminder is given by hand.
    disabled_client_reminder();
    if (m_updater)
        m_updater->check();
}

// Each reminder also asks the updater to look again, so an update that appears later is found
// without the user doing anything.
void MivraWorld::disabled_client_reminder()
{
    if (m_updater)
        m_updater->check();
    Mivra::ApplicationState::showTrayMessage(
        Mivra::TrayMessage(tr("Client requires update"),
                           tr("This client version has been disabled. Please update."),
                           [] {}));
}

void MivraWorld::disabled_client_update()
{
    // Both conditions have to hold, as the button can be clicked before an update has been found;
    // that click ends in the log entry below.
    if (m_updater && m_updater->hasUpdateReady()) {
        MLOG_INFO(mivraWorldWiringLog,
                  QStringLiteral("Updating from disabled client version:%1 to version:%2")
                      .arg(QCoreApplication::applicationVersion(),
                           m_updater->newVersion().toString()));
        m_updater->update();
        return;
    }
    MLOG_WARN(mivraWorldWiringLog, QStringLiteral("No update availiable for disabled client."));
}

void MivraWorld::setup_account_manager()
{
    MW_TRACE_SIGNATURE();
    m_accountManager = std::make_unique<AccountManager>();
    // The manager is created without a parent, which Qt requires for a move to another thread.
    // From here on this object reaches its slots through queued calls.
    m_accountManager->moveToThread(&m_accountThread);
    connect_account_manager();
}

void MivraWorld::connect_account_manager()
{
    // Queued: the manager announces from the account thread.
    connect(m_accountManager.get(), &AccountManager::updated, this, &MivraWorld::account_updated);
}

// The refresh is queued and runs on the account thread, so this returns before the account has
// been read.
void MivraWorld::account_work_ended()
{
    if (m_accountManager)
        QMetaObject::invokeMethod(m_accountManager.get(), "refresh", Qt::QueuedConnection);
}

namespace {

// What is left of the capacity, the most there is for an unlimited account;
// both numbers come from the service, so the difference saturates instead of
// overflowing.
qint64 free_space(const Mivra::AccountInfo &info)
{
    // The greatest value keeps an unlimited account above any limited one, and two unlimited
    // records compare as equal, so they do not count as an increase.
    if (info.isUnlimited())
        return std::numeric_limits<qint64>::max();
    return saturating_sub(info.capacity, info.usage);
}

} // namespace

// Compares each new record with the last one handled here, retries failed transfers if there is
// more room, and then publishes the record.
void MivraWorld::account_updated(const Mftp::User &user)
{
    Mivra::AccountInfo info = Mivra::ApplicationState::accountInfo();
    info.setUser(user);
    info.received = true;

    // More space lets the failed transfers try again; the first record after
    // the start (nothing known before) is no increase.
    const bool moreSpace = free_space(info) > free_space(m_accountSnapshot);
    // With 0 in the snapshot and a new capacity of 100, both sides of the "or" are false and
    // nothing is retried.
    if (moreSpace && (m_accountSnapshot.capacity != 0 || info.capacity <= 0)) {
        MLOG_TRACE(mivraWorldWiringLog,
                   QStringLiteral("Capacity increased. %1 => %2 retry sync errors")
                       .arg(m_accountSnapshot.freeSpaceText(), info.freeSpaceText()));
        // Only parts that are running are asked to retry, so a paused or stopped one is not set to
        // work by an account update.
        if (m_sync && m_sync->isRunning())
            m_sync->retryErrors();
        if (m_backup && m_backup->is_running())
            m_backup->retry_errors();
    }
    // Replaced after the comparison, which needs the old values, and before the device check, so a
    // record that is not published still counts as the last one seen.
    m_accountSnapshot = info;

    // A record that reports this device as deleted is dealt with by that call and does not reach
    // the state hub.
    if (!report_deleted_device(user))
        Mivra::ApplicationState::setAccountInfo(info);
}

// Gone before the next source of a unity batch, which traces to its own logger.
#undef MW_TRACE_SIGNATURE
