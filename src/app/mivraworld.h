#pragma once

#include "app/applicationstate.h"
#include "state/clientversion.h"
#include "errors/exceptionhandler.h"
#include "errors/exceptionmanager.h"
#include "foundation/count.h"
#include "foundation/error.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

class AccountManager;
class BackupManager;
class ClientUpdater;
class DownloadModel;
class DownloadQueueModel;
class Errorhub;
class MNetworkAccessManager;
class MountpointModel;
class Patch;
class QTranslator;
class SyncQuestions;
class UploadErrorModel;
class UploadModel;
class WindowManager;
class backupwrapper;
class errorstation;
class transformmodel;

namespace MNote {
class mnote;
}
namespace MSync {
class Sync;
struct syncdata;
} // namespace MSync
namespace Mftp {
class GetTask;
class stub;
struct User;
} // namespace Mftp

// The modal questions of the start, answered by dialogs in the program and
// by tests in theirs. GUI thread.
struct StartPrompts
{
    virtual ~StartPrompts() = default;
    // Offers a downloaded update (a window-modal window that does not
    // block); answer runs once: true to install now, false for later.
    virtual void offerUpdate(const ClientVersion &version, std::function<void(bool)> answer) = 0;
    // The set-up wizard failed; returns when the user has closed the box.
    virtual void setupFailed(const QString &title, const QString &errorText) = 0;
    // The account belongs to another edition: true to reset the program and
    // sign in with another user, false to close it and get the right app.
    virtual bool customerGroupMismatch(const QString &text, const QString &informativeText) = 0;
};

// The token manager's API host and the push channel's address, from the
// server roots and the edition profile.
QString api_host();
QString push_address();

// The program's answers: the update-offer window and message boxes.
std::shared_ptr<StartPrompts> dialog_start_prompts();

// The program's application object. One QObject on the GUI thread, created
// by main and living until the event loop ends. It owns the backup and account
// threads, the handles on every long-lived component and the timers of the
// program's life. start() brings the program up in one fixed order; after it
// returns, everything is driven by the event loop.
class MivraWorld : public QObject
{
    Q_OBJECT

public:
    explicit MivraWorld(QObject *parent = nullptr);
    // Ends the two threads (and, after a shut-down, the services' threads)
    // within ThreadEndMs, then destroys the members in reverse order. A
    // thread that still runs then is logged by name and the process exits
    // with the event loop's code at once: a running QThread is never
    // destroyed, nor are the objects on it.
    ~MivraWorld() override;

    // The forced stage of a shut-down comes this long after its start.
    static constexpr int ShutdownTimeoutMs = 30000;
    // ... and of a shut-down for the end of the user's session.
    static constexpr int SessionEndTimeoutMs = 2000;
    // The last wait for every thread, in all.
    static constexpr int ThreadEndMs = 10000;
    // The program's exit status when the user cancelled the sign-in (the
    // first set-up's or a renewed one): nothing was set up or signed in.
    // A failed set-up ends with 1.
    static constexpr int SignInCancelledStatus = 2;

    // The start-up sequence; called once by main before the event loop runs.
    void start();

    // Start-up steps of the application object's own.
    bool setup_appdir();
    bool setup_tls();
    void setup_first_day_of_week();
    void setup_logging();
    void setup_updater();

public slots:
    // Loads and installs the catalogue of the configured language; runs
    // again on every language change.
    void setup_language();
    // A later start of the program sent a message.
    void message_received(const QString &message);

    // The update gate: the updater's first report, and every later one.
    void application_update_check_completed(bool newversion, ClientVersion version);
    void UpdateAvailiable(bool newversion, ClientVersion version);
    // The token manager's report on the stored token.
    void initial_token_loaded(bool ok);
    // The start loop: waits on an error, else starts polling and components.
    void application_start_loop(Error err);
    // Registers the customer-group check with the account information.
    void push_intercom();
    // The account's customer group does not fit this edition.
    void invalid_customer_group_for_client(QString application_customer_group,
                                           QString user_customer_group);
    // The operating system asked the program to close.
    void external_quit_called();
    // The user's session ends: the orderly shut-down with a short forced stage.
    void session_end_called();
    // The tray's quit.
    void start_shutdown();
    // Pauses when running, resumes when paused.
    void pause_toggled();
    // Applies the proxy settings; at start and on every proxy change.
    void setup_proxy();

    // The last stages of the shut-down.
    void do_shutdown_soon(int ms);
    void do_shutdown_sooner();
    void do_shutdown();
    // The forced shut-down when the components do not stop in time.
    void shutdown_timeout();

    // The error hub's announcements, queued from any thread.
    void new_error(const Error &error, const QString &context);
    void repeat_error(const Error &error, const QString &context);
    // Builds the exception of a report and dispatches it.
    void processException(ExceptionManager::ExceptionInfo info);
    void emergencyOutcome(ExceptionHandler::ExceptionOutcome outcome);

    // Backup notices and the account-full reminder.
    void UploadFinishedReport(Count completed, Count errors);
    void backup_finished(const QString &mountpointname, Count count);
    void upload_error_model_updated(int errorcount);
    void show_capacity_error_dialog();

public:
    // The one way out of the program: stops the components when the set-up
    // was completed, ends the threads and services in their order and the
    // event loop. A second request while one runs is only logged.
    void begin_shutdown();
    // The pause half of pause_toggled.
    void pause();
    // Stores handler under name ("default" makes it the default handler).
    void registerExceptionHandler(const QString &name, ExceptionHandler *handler);
    // Gives exception to the first registered handler that accepts it,
    // else to the default handler; dropped when none takes it.
    void dispatchException(Exception *exception);

    // Starts backup and then sync; done runs once, on the GUI thread, when
    // both run (never when the start is refused or fails).
    void start_components(std::function<void()> done);
    // Stops backup and sync; done runs once, on the GUI thread, when both
    // have stopped (at once when neither ran).
    void stop_components(std::function<void()> done);
    // The connection to the service came or went.
    void set_is_connected(bool connected);

    // The clock of the account-full reminder and of the update offers, in
    // seconds since 1970 (UTC).
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // Replaces the dialogs of the start (tests answer them).
    void setPrompts(std::shared_ptr<StartPrompts> prompts) { m_prompts = std::move(prompts); }

    // The update gate and the first start-up.
    void start_setup(std::function<void(Error)> callback);
    void open_startup_gate();
    void application_first_startup();
    // The user accepted an offered update: it is installed now.
    void install_offered_update();
    // The start loop's steps.
    void startup_user_reply(Mftp::GetTask *task);
    // True when this computer's device is missing from the account.
    bool check_device_present(const Mftp::User &user) const;
    // When it is missing: logs it, reports it to the warning station (which
    // stops everything) and answers true.
    bool report_deleted_device(const Mftp::User &user);
    void start_running();
    void start_paused();
    // The customer-group check and user-attribute reporting.
    void setup_intercom();
    void check_customer_group();
    // The push channel's listeners, and the answer to refused credentials:
    // the components stop and a new sign-in runs; the program ends when it
    // fails or is cancelled.
    void start_mnote();
    void handle_auth_error();
    // The service disabled this client version: once per process, the
    // components stop for good and the user is reminded to update, every
    // DisabledReminderMs.
    void client_disabled();
    static constexpr int DisabledReminderMs = 600000;
    // The backup stopped itself because its managers found the network
    // down: nothing else starts it again while the push channel stays up
    // (a reconnect of the channel would), so it is
    // started again after a wait, first BackupRestartMs, doubled at every
    // stop that follows a restart closely, up to BackupRestartMaxMs. A
    // restart that finds the network still down only stops again.
    void backup_stopped_for_network();
    void restart_backup();
    static constexpr int BackupRestartMs = 30000;
    static constexpr int BackupRestartMaxMs = 600000;

    // The tray wants the brand's links: one request at a time, by the
    // user's name once set up, else by the edition's customer group.
    void fetch_links();
    // The file-manager extension shares a file: the service makes its
    // public link, which goes to the clipboard.
    void share_file(const QString &path);
    // The tray's About: the About window, then an update check.
    void show_about();

private:
    // Wiring steps of the start-up sequence.
    void setup_errorhub();
    void setup_mauth();
    void setup_mnote();
    // The application object's request stub; the service's 482 answers to
    // it disable the client.
    void setup_stub();
    void setup_models();
    void setup_backup();
    void setup_sync();
    // The stages of setup_sync.
    // A move of the sync folder killed while it removed the original: the
    // copy it had switched to becomes the sync folder for good.
    void sync_adopt_moved_folder();
    void sync_repair_database_location();
    void sync_patch_old_settings();
    void sync_review_state_file();
    void sync_create_engine();
    void setup_account_manager();
    void setup_window_manager();
    void setup_handlers();
    void setup_tray();

    void update_failed(const Error &error);

    // The account summary changed: its lock cause goes to the folder list
    // and, once set-up has completed, to the warning station.
    void account_info_changed(const Mivra::AccountInfo &info);
    // The warning station's requests.
    void station_stop_everything(std::function<void()> after);
    void station_stop_only_sync(std::function<void()> after);
    void station_start_everything(std::function<void()> after);
    void station_kill_application();

    qint64 now() const;
    // From begin_shutdown on, to the end of the process.
    bool shutdown_running() const { return m_shutdownClock.isValid(); }
    // Asks the two threads (and a sync folder move still running), and with
    // services the services' threads too, to quit and waits for them until
    // deadline; the names of those still running.
    QStringList end_threads(QDeadlineTimer deadline, bool services);
    bool push_connected() const;
    // The sync half of start_components; finish is its once-only completion.
    void component_start_sync(const std::function<void()> &finish);
    // The push channel is (again) connected: the steps waiting for it run.
    void mnote_connected();
    void disabled_client_reminder();
    // Connects the account manager's announcements to account_updated.
    void connect_account_manager();
    // A fresh account record from the account manager: retries after more
    // space, the published summary, or the deleted device reported.
    void account_updated(const Mftp::User &user);
    // Work that changed what the account holds ended (a backup, a sync
    // burst): the account manager reads the account again, at most once a
    // minute, so that the "used" figure follows.
    void account_work_ended();
    // The main window's update button while the client is disabled.
    void disabled_client_update();

    // Sync control: the window manager's sync switch and folder move, and
    // the shell extension's path questions through the backup side. Each
    // request ends in one result to the window manager.
    void sync_toggled(bool on);
    void move_sync_to(const QString &folder);
    void sync_path_query(const QString &path);
    // The state record built from the settings for the sync folder.
    MSync::syncdata sync_state_record() const;
    // Loads the sync folder's state file into the sync front, recreating it
    // from the settings first when sync is set up; false when it still does
    // not load.
    bool load_sync_state(const QString &folder);
    // The end of a move: stores the new folder, or restores the old folder
    // as sync root (restarting sync when it ran and the push channel is up)
    // and reports the error.
    void sync_move_done(const Error &err,
                        const MSync::syncdata &moved,
                        const QString &oldFolder,
                        bool wasRunning);

    friend class TestErrorIntake;
    friend class TestNotices;
    friend class TestNotificationDelivery;
    friend class TestTrayBus;
    friend class TestStartGate;
    friend class TestStartLoop;
    friend class TestCustomerGroup;
    friend class TestStopComponents;
    friend class TestPause;
    friend class TestWiring;
    friend class TestWiringUi;
    friend class TestSyncControl;
    friend class TestUpdateDownload;
    // The tests' model testers (tests/app/worldmodels.h).
    friend void attachModelTesters(MivraWorld &world);

    QTranslator *m_translator = nullptr;
    Mivra::ApplicationState *m_state = nullptr;
    bool m_linksRequested = false;
    bool m_customerGroupMismatch = false;
    bool m_clientDisabled = false;
    QTimer m_disabledReminder;
    int m_disabledReminderMs = DisabledReminderMs;
    QTimer m_backupRestart;
    // The first wait and the longest one (tests shorten them), the wait
    // of the next restart, and the time since the last restart.
    int m_backupRestartMs = BackupRestartMs;
    int m_backupRestartMaxMs = BackupRestartMaxMs;
    int m_backupRestartWaitMs = BackupRestartMs;
    QElapsedTimer m_backupRestarted;
    // Set when the start loop has run to its end (the components started
    // or started paused).
    bool m_startLoopEnded = false;
    // start_mnote has connected the channel's signals and listeners.
    bool m_mnoteListening = false;
    QThread m_backupThread;
    QThread m_accountThread;
    std::unique_ptr<transformmodel> m_transformModel;
    std::unique_ptr<MountpointModel> m_mountpointModel;
    std::unique_ptr<UploadModel> m_uploadModel;
    std::unique_ptr<DownloadModel> m_downloadModel;
    std::unique_ptr<DownloadQueueModel> m_downloadQueueModel;
    std::unique_ptr<UploadErrorModel> m_uploadErrorModel;
    std::unique_ptr<MNetworkAccessManager> m_linksManager;
    std::unique_ptr<WindowManager> m_windowManager;
    std::unique_ptr<BackupManager> m_backupManager;
    std::unique_ptr<AccountManager> m_accountManager;
    std::shared_ptr<MSync::Sync> m_sync;
    // The sync engine's questions to the user; made with the engine.
    std::unique_ptr<SyncQuestions> m_syncQuestions;
    std::shared_ptr<backupwrapper> m_backup;
    std::shared_ptr<Errorhub> m_errorhub;
    std::shared_ptr<errorstation> m_errorstation;
    bool m_connected = false;
    QTimer m_capacityWarningTimer;
    // When the account-full reminder was last shown (seconds since 1970;
    // 0: not while the current capacity errors last).
    qint64 m_lastCapacityReminder = 0;
    std::function<qint64()> m_clock;
    std::shared_ptr<MNote::mnote> m_mnote;
    std::shared_ptr<Mftp::stub> m_stub;
    QList<std::function<void()>> m_connectQueue;
    QList<std::function<void()>> m_unlockQueue;
    QList<std::function<void()>> after_backup_stop_queue;
    std::unique_ptr<ClientUpdater> m_updater;
    QElapsedTimer m_shutdownClock;
    QTimer m_shutdownTimer;
    // Set by the first do_shutdown_soon: the threads end once per process.
    bool m_threadsEnding = false;
    // The event loop's code, given by do_shutdown.
    int m_exitCode = 0;
    // The destructor's bound on the last wait for the threads.
    int m_threadEndMs = ThreadEndMs;
    // Ends the event loop (tests count the calls instead).
    std::function<void()> m_endEventLoop;
    bool update_check_handled = false;
    bool startup_gate_open = false;
    bool token_valid = false;
    bool token_loaded = false;
    bool update_deferred = false;
    std::shared_ptr<Patch> m_patch;
    std::shared_ptr<StartPrompts> m_prompts;
    // Set by the first component start: breach locks block only later ones.
    bool m_componentsStartedBefore = false;
    // Whether the push channel is connected (tests answer it themselves).
    std::function<bool()> m_pushConnected;
    QSet<QString> m_intercomCustomerGroups;
    Mivra::AccountInfo m_accountSnapshot;

    // A sync folder move runs, from the request to its result.
    bool m_syncMoving = false;
    // Whether setup_language has run before in this process.
    bool m_languageSet = false;
    ExceptionHandler *m_defaultHandler = nullptr;
    QHash<QString, ExceptionHandler *> m_handlers;
};
