/*
 * Runs an unattended set-up as a chain of steps on the event loop, after start() has checked the
 * configuration, cleared the old state and brought up the network and sign-in code. Each step
 * calls beginStep(), which records its failure code and restarts one shared timer, and then starts
 * the next step when its own answer arrives. Success, failure, time-out and termination signal all
 * meet in quitSoon(), where m_ending lets the first outcome decide the exit code. Network
 * callbacks hold a QPointer, so an answer that outlives the object does nothing.
 */
#include "auth/autosetup.h"

#include "auth/autosetupinput.h"
#include "auth/error.h"
#include "auth/mauth.h"
#include "auth/openidcconfigmaintainer.h"
#include "auth/setupstorage.h"
#include "auth/store.h"
#include "auth/token.h"
#include "auth/wizard/setupsteps.h"
#include "auth/wizard/standardfolders.h"
#include "foundation/error.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/log/logsetup.h"
#include "foundation/platform/shellutil.h"
#include "foundation/platform/systeminfo.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "mftp/clientidentity.h"
#include "mftp/initialize.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/net/tlsconfig.h"
#include "mftp/request/launch.h"
#include "mftp/serverpath.h"
#include "mftp/stub.h"
#include "mftp/tasks/mountpointtasks.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {

const Log::LoggerRef autoSetupLog("autosetup");

// The size of one install log file; one older file is kept beside it.
constexpr int InstallLogBytes = 10485760;
// The settings group a wipe keeps: the keys a deployment set.
const char KeptGroup[] = "security";
// Applies to each step afresh, because beginStep() restarts the timer; the whole run may take
// longer.
constexpr int StepLimitMs = 120000;
// How long the exit waits for the request and authentication threads.
constexpr int ThreadEndMs = 5000;

// A nested lookup: the group "api" first, then the entry "api" inside it. Sign-in and the customer
// request both use this root.
QString apiRoot()
{
    return ClientIdentity::server_roots()
        .first.value(QStringLiteral("api"))
        .value(QStringLiteral("api"));
}

} // namespace

// Reports no errors: a key that is missing or not a string becomes an empty string, so a caller
// has to check the values it depends on.
autosetupconfig autosetupconfig::fromJson(const QJsonObject &object)
{
    autosetupconfig config;
    config.email = object.value(QStringLiteral("email")).toString();
    config.token = object.value(QStringLiteral("token")).toString();
    config.devicename = object.value(QStringLiteral("device-name")).toString();
    const QJsonValue folders = object.value(QStringLiteral("default-folders"));
    // A value that is not an array counts as no folders. Entries that are not strings turn into
    // empty strings and are dropped: ["documents", 5, ""] leaves "documents" alone.
    if (folders.isArray()) {
        for (const QJsonValue &entry : folders.toArray()) {
            const QString name = entry.toString();
            if (!name.isEmpty())
                config.defaultfolders << name;
        }
    }
    return config;
}

// Worked out at each call and not stored in devicename, so the logged configuration still shows
// what the installer gave. Sign-in, device registration and the backup hook all ask here and so
// use the same rule.
QString autosetupconfig::deviceNameInUse() const
{
    return devicename.isEmpty() ? computer_name() : devicename;
}

// Entries without a path are skipped, so the list can be shorter than defaultfolders and the two
// must not be matched by index.
QStringList autosetupconfig::folderPaths() const
{
    QStringList paths;
    for (const QString &entry : defaultfolders) {
        const QString path = standardfolders::path(entry);
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}

QStringList autosetupconfig::unknownFolders() const
{
    QStringList unknown;
    for (const QString &entry : defaultfolders) {
        if (!standardfolders::isName(entry))
            unknown << entry;
    }
    return unknown;
}

// The key "token" is kept with an empty value, while "default-folders" is left out when there are
// none. The e-mail address does reach the log.
QByteArray autosetupconfig::toLogJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("email"), email);
    // The service token signs in as the user: it reaches no log.
    object.insert(QStringLiteral("token"), QString());
    object.insert(QStringLiteral("device-name"), devicename);
    if (!defaultfolders.isEmpty())
        object.insert(QStringLiteral("default-folders"),
                      QJsonArray::fromStringList(defaultfolders));
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QString autosetup::marker_path()
{
    return temp_dir() + QStringLiteral("/mivraautosetup/is_running");
}

QString autosetup::log_path()
{
    return temp_dir() + QStringLiteral("/mivrainstalllog.log");
}

// Asking changes the answer: the marker is deleted when found, so a second call returns false
// unless the marker was created again or could not be removed.
bool autosetup::is_running()
{
    const QString path = marker_path();
    qDebug("Checking for %s", qUtf8Printable(path));
    // exists() follows links and is false for a link whose target is gone; the second test makes
    // such a link count as a marker too.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return false;
    qDebug("Found it!! : %s", qUtf8Printable(path));
    const bool removed = delete_path(path);
    qDebug("Removing %s: %s", qUtf8Printable(path), removed ? "done" : "failed");
    // True even when the removal failed, since the marker was there.
    return true;
}

autosetup::autosetup()
    : m_manager(std::make_shared<MNetworkAccessManager>())
{
    // Qt needs this call when the resources are linked in from a static library, where they are
    // not registered by themselves.
    Q_INIT_RESOURCE(sec);
    const WhiteLabel *edition = WhiteLabel::instance();
    // Qt derives its default settings and data locations from these names, so they are set before
    // start() touches the settings.
    QCoreApplication::setOrganizationDomain(edition->organizationDomain());
    QCoreApplication::setOrganizationName(edition->organizationName());
    QCoreApplication::setApplicationName(edition->applicationName());
    // Lets an Error travel as an argument of a queued signal or call.
    qRegisterMetaType<Error>("Error");
    // A log that cannot be written does not stop the set-up. The warning is issued before Qt's
    // messages are routed to the log, so it goes through the message handler in force until then.
    if (!setup_log4qt(1,
                      InstallLogBytes,
                      log_path(),
                      int(Log::Level::Trace),
                      LogToConsole | LogToFile | LogConsoleWarningsOnly))
        qWarning("Unable to write the install log %s", qUtf8Printable(log_path()));
    route_qt_messages_to_log();
}

autosetup::~autosetup() = default;

int autosetup::stepLimitMs()
{
#if defined(MIVRA_DEV_EDITION) && MIVRA_DEV_EDITION
    bool ok = false;
    const int chosen = qEnvironmentVariableIntValue("MIVRA_DEV_AUTOSETUP_STEP_MS", &ok);
    // Unset, non-numeric, zero and negative values all fall through to the built-in limit: "500"
    // gives 500 ms, "0" and "abc" give 120000 ms.
    if (ok && chosen > 0)
        return chosen;
#endif
    return StepLimitMs;
}

int autosetup::start(QtSingleApplication &, char *argv[])
{
    // The list holds its own copies of the strings, so it has to be taken before the blanking;
    // afterwards argv[2] reads as empty.
    const QStringList arguments = QCoreApplication::arguments();
    // The configuration may be the service token itself: off the command
    // line, which every local user can read, before anything else.
    if (arguments.size() > 2 && argv)
        blank_argument(argv[2]);
    return start(arguments);
}

// A return of 0 means only that the first step is queued. What happens later reaches the installer
// through the exit code of the event loop, set in quitSoon().
int autosetup::start(const QStringList &arguments)
{
    // Everything is read and checked before anything is wiped: a
    // configuration that cannot be used leaves a working installation as
    // it is.
    const AutosetupInput input = read_autosetup_input(arguments.value(2));
    // A missing third argument arrives as an empty string, which passes this check as empty text
    // and is refused as "not a JSON object" below.
    if (!input.ok()) {
        MLOG_WARN(autoSetupLog,
                  QStringLiteral("The configuration cannot be read: %1").arg(input.failure));
        return 8;
    }
    // fromBase64() skips characters outside its alphabet and reports nothing, so damaged input
    // shows up here as JSON that does not parse. A JSON array is refused as well.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromBase64(input.text));
    if (!document.isObject()) {
        MLOG_WARN(autoSetupLog, QStringLiteral("The configuration is not a JSON object"));
        return 8;
    }
    auto parsed = std::make_shared<autosetupconfig>(autosetupconfig::fromJson(document.object()));
    // A folder the set-up does not know would be left out in silence: the
    // installer hears of it before anything changes.
    const QStringList unknown = parsed->unknownFolders();
    // Names every unknown entry before giving up, so the installer can correct them all in one go.
    for (const QString &entry : unknown)
        MLOG_WARN(autoSetupLog,
                  QStringLiteral("Unknown entry \"%1\" in default-folders: accepted are %2")
                      .arg(entry, standardfolders::namesText()));
    if (!unknown.isEmpty())
        return 8;
    // Tested ahead of the clearing, so this exit leaves the settings as they were.
    if (autosetup_app_data_dir().isEmpty()) {
        qDebug("empty appdatadir: APPDIR not set?");
        return 9;
    }

    // The installation starts from empty settings, but a deployment's keys
    // stay.
    MWSettings *settings = MWSettings::instance();
    // The point of no return: the earlier settings are gone from here on, also when the folder
    // reset below fails with 9.
    settings->clearAllExcept({QLatin1String(KeptGroup)});
    if (!autosetup_reset_app_data_dir())
        return 9;

    MLOG_TRACE(autoSetupLog, QStringLiteral("Starting setup"));
    if (!setup_tls())
        MLOG_WARN(autoSetupLog, QStringLiteral("Unable to set up the certificate authorities"));
    // The settings were just cleared, so this device name is provisional; startsetupbackup() sets
    // the default name again after registration.
    Mftp::initialize(ClientIdentity::user_agent(),
                     settings->devName().toUtf8(),
                     ClientIdentity::server_roots().first);
    Mftp::start_worker();
    MLOG_TRACE(autoSetupLog, QStringLiteral("initialization complete"));

    // Set before the first step is queued, because the steps use m_config without testing it for
    // null.
    m_config = parsed;
    MLOG_TRACE(autoSetupLog,
               QStringLiteral("starting auto setup: %1")
                   .arg(QString::fromUtf8(m_config->toLogJson())));

    const std::shared_ptr<authstore> keys = make_authstore();
    mauth::mauthconfig config(ClientIdentity::user_agent(), apiRoot(), true);
    config.device_name = m_config->deviceNameInUse();
    // The same "/db" folder is later handed to the backup and sync hooks; the three places have to
    // agree.
    config.data_dir = autosetup_app_data_dir() + QStringLiteral("/db");
    config.customer_group = WhiteLabel::instance()->brandCode();
    mauth::setup(
        keys->reader(),
        keys->writer(),
        [] {
            // Reads the user name at the time of the call, not now: setupaccount() stores it only
            // once the account lookup has answered.
            auto given = std::make_shared<mauth::credentials>();
            given->username = MWSettings::instance()->uname();
            return given;
        },
        config);
    mauth::initialize_async();

    // The development edition is started from a build folder: it starts
    // with the session only when the user ticks the box.
    if (!WhiteLabel::isDevelopmentEdition())
        settings->setRunAtStartUp(true);
    // Created after the last early return, so m_stepLimit is null until here; beginStep() and
    // quitSoon() test for that.
    m_stepLimit = new QTimer(this);
    m_stepLimit->setSingleShot(true);
    m_stepLimit->setInterval(stepLimitMs());
    // Reads m_stepCode when the timer fires, so the code is that of the step then running: a
    // time-out during device registration exits with 4.
    connect(m_stepLimit, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("the step took longer than %1 ms").arg(m_stepLimit->interval()),
             m_stepCode);
    });
    // Queued, so the first step runs inside the event loop. A failure before the loop runs could
    // not end it, as QCoreApplication::exit() has no effect then.
    QMetaObject::invokeMethod(this, "startcreatetoken", Qt::QueuedConnection);
    return 0;
}

// Every step has to call this first and stop on false. The codes do not follow the running order,
// which is 6, 1, 5, 4, 7, 2; code 3 has no step of its own and marks sync data that was not saved.
bool autosetup::beginStep(int code)
{
    if (m_ending)
        return false;
    m_stepCode = code;
    // Starting a running QTimer restarts it with the full interval, so time left over from the
    // previous step is not carried along.
    if (m_stepLimit)
        m_stepLimit->start();
    return true;
}

void autosetup::terminate()
{
    MLOG_WARN(autoSetupLog, QStringLiteral("Stopped by a termination signal (SIGTERM or SIGINT)"));
    // Before the first step m_stepCode still holds its initial 6. Once an outcome is set,
    // quitSoon() ignores this call, so a signal during the final 10 ms does not change the exit
    // code.
    fail(QStringLiteral("stopped by a termination signal"), m_stepCode);
}

// Covers two steps: loading the sign-in configuration under code 6, then creating the token under
// code 1, each with its own time limit.
void autosetup::startcreatetoken()
{
    if (!beginStep(6))
        return;
    const QString group = WhiteLabel::instance()->brandCode();
    MLOG_TRACE(autoSetupLog, QStringLiteral("evenloop started!"));
    MLOG_TRACE(autoSetupLog, QStringLiteral("loading openid config for %1").arg(group));
    QPointer<autosetup> self(this);
    mauth::openidcconfigmaintainer::instance()->load(
        m_manager,
        group,
        [self](std::shared_ptr<mauth::openidcconfig> cfg, bool ok) {
            // The answer may come on another thread: go on on ours.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, cfg, ok] {
                    // Tested here and not in the outer callback: a QPointer can be relied on only
                    // in the thread where its object is destroyed. For the same reason the call is
                    // posted to the application object, not to self.
                    if (!self)
                        return;
                    if (!ok) {
                        MLOG_TRACE(autoSetupLog, QStringLiteral("error loading config :("));
                        self->fail(QStringLiteral("unable to get openidtoken"), 6);
                        return;
                    }
                    // False when the time limit or a signal ended the set-up while the
                    // configuration was loading; the late answer then creates no token.
                    if (!self->beginStep(1))
                        return;
                    MLOG_TRACE(autoSetupLog, QStringLiteral("loaded openid config"));
                    MLOG_TRACE(autoSetupLog, QStringLiteral("creating token"));
                    self->m_store = mauth::get_store();
                    self->m_store->auto_setup_create_token(self->m_config->email,
                                                           self->m_config->token,
                                                           cfg);
                    self->m_store->get([self](std::shared_ptr<mauth::token> token,
                                              std::shared_ptr<mauth::error> error) {
                        if (!self)
                            return;
                        // An error object is expected on success too, with ok() true. A null
                        // error, a null token or an invalid token therefore all count as failure.
                        if (error && error->ok() && token && token->valid()) {
                            MLOG_TRACE(autoSetupLog, QStringLiteral("token created"));
                            self->setupaccount();
                            return;
                        }
                        self->fail(QStringLiteral("could not create token: %1")
                                       .arg(error ? error->text() : QString()),
                                   1);
                    });
                },
                Qt::QueuedConnection);
        },
        0);
}

void autosetup::setupaccount()
{
    if (!beginStep(5))
        return;
    // Held in a member, so the stub stays alive after this function returns, while the request is
    // still running.
    m_stub = Mftp::make_stub();
    Mftp::QStringHash parameters;
    // The key is a setting, and requests with it are never logged.
    parameters.insert(QStringLiteral("APIKEY"), MWSettings::instance()->customerApiKey());
    QPointer<autosetup> self(this);
    m_stub->get_and_process(
        apiRoot() + QStringLiteral("/session/v1/customer"),
        [self](QByteArray body, Error err) {
            if (!self)
                return;
            if (err.type() != Error::NoError) {
                self->fail(QStringLiteral("could not get customer info: %1").arg(err.toString()),
                           5);
                return;
            }
            const QString name =
                QJsonDocument::fromJson(body).object().value(QStringLiteral("username")).toString();
            // Stored in the settings for later use: the credentials callback given to
            // mauth::setup() and the remote path in startsetupsync() both read it from there.
            MWSettings::instance()->setUname(name);
            mauth::setUsername(name);
            MLOG_TRACE(autoSetupLog, QStringLiteral("got customer information ok"));
            // Queued, so the request's callback returns before the next step starts. The call goes
            // by name and needs startsetupbackup() to remain a slot.
            QMetaObject::invokeMethod(self.data(), "startsetupbackup", Qt::QueuedConnection);
        },
        parameters);
}

void autosetup::startsetupbackup()
{
    if (!beginStep(4))
        return;
    const QString name = m_config->deviceNameInUse();
    MLOG_TRACE(autoSetupLog, QStringLiteral("connecting device %1").arg(name));
    ServerPath path(name, QString(), QString());
    path.deviceType = QStringLiteral("LAPTOP");
    // The task gets a plain pointer; m_manager keeps the network manager alive for as long as this
    // object exists.
    auto *task = Mftp::launch<Mftp::CreateDeviceTask>(path, m_manager.get());
    QPointer<autosetup> self(this);
    connect(task, &Mftp::NetworkRequest::finished, this, [self, task, name](int) {
        // Not a plain delete: the task is still emitting the signal being handled. It stays valid
        // until control is back in the event loop, so requestError() below may be read.
        task->deleteLater();
        if (!self)
            return;
        const Error err = task->requestError();
        if (err.type() != Error::NoError) {
            self->fail(QStringLiteral("could not connect device: %1 => %2")
                           .arg(name, err.toString()),
                       4);
            return;
        }
        // The name is stored only after the request succeeded, so a failed registration leaves no
        // device name behind.
        MWSettings::instance()->setDevName(name);
        Mftp::set_default_device_name(name.toUtf8());
        MLOG_TRACE(autoSetupLog,
                   QStringLiteral("pretending to setup %1 default folders")
                       .arg(self->m_config->defaultfolders.size()));
        self->startaddbackupfolders();
    });
}

void autosetup::startaddbackupfolders()
{
    if (!beginStep(7))
        return;
    const QStringList paths = m_config->folderPaths();
    // Having no folders is not a failure: the set-up goes on to the sync step, whose beginStep()
    // replaces code 7.
    if (paths.isEmpty()) {
        MLOG_TRACE(autoSetupLog, QStringLiteral("no backupfolders to add. skipping step"));
        startsetupsync();
        return;
    }
    QList<DefaultFolder> folders;
    for (const QString &path : paths) {
        DefaultFolder folder;
        folder.kind = 0;
        // The last path component becomes the display name: "/home/user/Documents" gives
        // "Documents". split() returns at least one element here, so constLast() is valid.
        folder.name = path.split(QLatin1Char('/')).constLast();
        folder.path = path;
        folders << folder;
    }
    const SetupHooks &hooks = setup_hooks();
    // Without an installed hook the set-up ends with 7, but only when there are folders to add.
    if (!hooks.backupSetup) {
        fail(QStringLiteral("No backup set-up available"), 7);
        return;
    }
    QPointer<autosetup> self(this);
    // The outcome comes through the callback, which continues the chain; nothing may be placed
    // after this call that relies on the folders being added.
    hooks.backupSetup(m_config->deviceNameInUse(),
                      autosetup_app_data_dir() + QStringLiteral("/db"),
                      folders,
                      default_excludes(),
                      [self](Error err) {
                          if (!self)
                              return;
                          if (err.type() != Error::NoError) {
                              MLOG_TRACE(autoSetupLog,
                                         QStringLiteral("backupfolder add fail: %1")
                                             .arg(err.toString()));
                              self->fail(err.toString(), 7);
                              return;
                          }
                          MLOG_TRACE(autoSetupLog, QStringLiteral("added backup folders ok"));
                          self->startsetupsync();
                      });
}

void autosetup::startsetupsync()
{
    if (!beginStep(2))
        return;
    MWSettings *settings = MWSettings::instance();
    SyncRequest request;
    request.username = settings->uname();
    // A user name "user1" gives "/user1/Mivra/Sync". The name comes from the account lookup, so
    // this step has to run after setupaccount().
    request.remote = QStringLiteral("/") + request.username + QStringLiteral("/Mivra/Sync");
    request.local = settings->syncLocalLocation();
    request.appdata = autosetup_app_data_dir() + QStringLiteral("/db");
    request.databasepath = settings->syncDbPath();

    const SetupHooks &hooks = setup_hooks();
    if (!hooks.syncSetup) {
        fail(QStringLiteral("No sync set-up available"), 2);
        return;
    }
    // Unlike the backup hook, this one hands its outcome back directly, so the rest of the step
    // runs in the same call.
    const SyncOutcome outcome = hooks.syncSetup(request);
    if (outcome.error.type() != Error::NoError) {
        MLOG_WARN(autoSetupLog,
                  QStringLiteral("unable to setup stuff: %1").arg(outcome.error.toString()));
        fail(outcome.error.toString(), 2);
        return;
    }
    // Kept apart from the error above so that the installer can tell a failed sync set-up (2) from
    // sync data that was not saved (3).
    if (!outcome.saved) {
        fail(QStringLiteral("unable to save syncdata :("), 3);
        return;
    }
    // Sync is switched on only after both checks, so a failed step does not leave it enabled.
    settings->setSyncSetup(true);
    settings->setSyncEnabled(true);
    settings->setSyncLocalLocation(request.local);
    const WhiteLabel *edition = WhiteLabel::instance();
    // A missing shell folder is logged and does not fail the set-up.
    if (!shellutil::setup_windows_shell_folder(edition->shellFolderClsid(),
                                               WhiteLabel::registryIconPath(),
                                               request.local,
                                               edition->productName()))
        MLOG_TRACE(autoSetupLog, QStringLiteral("unable to setup windows shell folder"));
    MLOG_TRACE(autoSetupLog, QStringLiteral("i think thats it!"));
    // Comes last, so that no earlier failure can leave the set-up marked as completed.
    settings->setupCompleted();
    MLOG_TRACE(autoSetupLog, QStringLiteral("finishing up!"));
    done();
}

void autosetup::done()
{
    MLOG_TRACE(autoSetupLog, QStringLiteral("finished autosetup ok"));
    quitSoon(0);
}

// The text goes to the log alone; the installer learns just the code. The caller has to return
// after this, since the exit happens later.
void autosetup::fail(const QString &text, int code)
{
    MLOG_TRACE(autoSetupLog, QStringLiteral("Ops: something went wrong: %1").arg(text));
    quitSoon(code);
}

void autosetup::quitSoon(int code)
{
    // The first outcome wins: if a time-out in the device step has chosen 4, a late network error
    // or a signal cannot replace it.
    if (m_ending)
        return;
    m_ending = true;
    if (m_stepLimit)
        m_stepLimit->stop();
    MLOG_TRACE(autoSetupLog, QStringLiteral("exit in 10ms"));
    network_shutdown_flag_set();
    // The delay lets the callback or step that called this return before the threads are stopped.
    // With this object as context, the timer is dropped if the object is destroyed first.
    QTimer::singleShot(10, this, [code] {
        // The request worker and the authentication thread end with the
        // set-up, before the process does.
        Mftp::stop_worker();
        // Both threads are told to stop before either is waited for, so they wind down side by
        // side.
        mauth::shutdown();
        // Both threads end before the process does: their network managers
        // go as they end, and a thread still ending at exit races the
        // teardown of the TLS library. Bounded: a thread that hangs is left.
        const QDeadlineTimer deadline(ThreadEndMs);
        // One deadline covers both waits: if the first thread takes 3000 ms, the second has 2000
        // ms left. A null thread is skipped.
        for (QThread *thread : {Mftp::worker_thread(), mauth::thread()}) {
            if (thread && !thread->wait(deadline))
                MLOG_WARN(autoSetupLog, QStringLiteral("A thread did not end before the exit"));
        }
        QCoreApplication::exit(code);
    });
}
