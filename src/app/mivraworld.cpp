#include "app/mivraworld.h"

#include "app/clientupdater.h"
#include "app/programresources.h"
#include "app/version.h"
#include "app/vsserrorhandler.h"
#include "auth/accountmanager.h"
#include "auth/intercom.h"
#include "auth/login.h"
#include "auth/mauth.h"
#include "errors/errorhub.h"
#include "errors/errorstation.h"
#include "errors/exceptionhandler.h"
#include "foundation/appdata.h"
#include "foundation/count.h"
#include "foundation/log/logger.h"
#include "foundation/log/logsetup.h"
#include "foundation/platform/crashhandler.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/timeutils.h"
#include "foundation/whitelabel.h"
#include "gui/desktopopener.h"
#include "gui/models/downloadmodel.h"
#include "gui/models/downloadqueuemodel.h"
#include "gui/models/mountpointmodel.h"
#include "gui/models/transformmodel.h"
#include "gui/models/uploaderrormodel.h"
#include "gui/models/uploadmodel.h"
#include "gui/tray/syncquestions.h"
#include "gui/tray/systemtray.h"
#include "gui/windowmanager.h"
#include "managers/backupmanager.h"
#include "managers/backupwrapper.h"
#include "managers/messages/jobmanagermessage.h"
#include "mftp/clientidentity.h"
#include "mftp/initialize.h"
#include "mftp/mnote/mnote.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/net/proxy.h"
#include "mftp/net/tlsconfig.h"
#include "mftp/stub.h"
#include "mftp/token/tokenstore.h"
#include "mftp/upload/ratecontroller.h"
#include "sync/core/sync.h"
#include "upload/mupl.h"
#include "upload/uplr.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

const Log::LoggerRef mivraWorldLog("MW");

// The signature of the calling operation, logged at TRACE on entry.
#define MW_TRACE_SIGNATURE() MLOG_TRACE(mivraWorldLog, QString::fromLatin1(Q_FUNC_INFO))

} // namespace

MivraWorld::MivraWorld(QObject *parent)
    : QObject(parent)
    , m_prompts(dialog_start_prompts())
{
    m_backupThread.setObjectName(QStringLiteral("backup"));
    m_accountThread.setObjectName(QStringLiteral("account"));

    m_shutdownTimer.setInterval(ShutdownTimeoutMs);
    m_shutdownTimer.setSingleShot(false);
    connect(&m_shutdownTimer, &QTimer::timeout, this, &MivraWorld::shutdown_timeout);
    m_backupRestart.setSingleShot(true);
    connect(&m_backupRestart, &QTimer::timeout, this, &MivraWorld::restart_backup);

    std::srand(static_cast<unsigned>(std::time(nullptr)));

    qRegisterMetaType<ExceptionHandler::ExceptionOutcome>("ExceptionHandler::ExceptionOutcome");
    qRegisterMetaType<ExceptionManager::ExceptionInfo>("ExceptionManager::ExceptionInfo");
    qRegisterMetaType<MWSettings *>("MWSettings*");
    Count::registerMetaTypes();
    // The restore set-up hands jobs and their files between threads.
    JobmanagerMessage::registerMetaTypes();
}

MivraWorld::~MivraWorld()
{
    // The objects on the two threads are deleted with the members below,
    // which needs the threads ended; after a shut-down the services' threads
    // must have ended too before static objects go.
    const QStringList running = end_threads(QDeadlineTimer(m_threadEndMs), m_threadsEnding);
    if (!running.isEmpty()) {
        for (const QString &name : running)
            MLOG_ERROR(mivraWorldLog,
                       QStringLiteral("Thread %1 did not end; exiting without destroying it")
                           .arg(name));
        std::fflush(nullptr);
        std::_Exit(m_exitCode);
    }
    delete m_state;
}

void MivraWorld::start()
{
    MWSettings *settings = MWSettings::instance();
    const WhiteLabel *edition = WhiteLabel::instance();

    // 1. The names that place the settings file and the data folders.
    QCoreApplication::setOrganizationDomain(edition->organizationDomain());
    QCoreApplication::setOrganizationName(edition->organizationName());
    QCoreApplication::setApplicationName(edition->applicationName());
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // 2. The resources compiled into the libraries.
    initProgramResources();

    // 3. Session-end messages reach this program as SIGTERM (the close
    // request of QtSingleApplication), so there is no native filter to install.

    if (!setup_appdir())
        qDebug() << "Unable to setup appdir properly";
    setup_errorhub();
    setup_logging();
    setup_tls();
    setup_language();
    // Folders and pages open through the desktop's opener; one it cannot
    // open is named to the user, who can open it by hand.
    (new DesktopOpener(this))->install();
    setup_mauth();
    setup_mnote();

    // 11. Upload rate limits, following the settings.
    RateController::create(settings->maxUploads(), settings->uploadRate());
    connect(settings,
            &MWSettings::uploadRateChanged,
            RateController::instance(),
            &RateController::changeRate);
    connect(settings,
            &MWSettings::maxUploadsChanged,
            RateController::instance(),
            &RateController::changeMaxUploads);

    // 12 - 15. Transfer reports and the upload engine with its handlers.
    const QByteArray userAgent = ClientIdentity::user_agent();
    const Mftp::ServerRoots roots = ClientIdentity::server_roots().first;
    uplr::start_networkthread(QStringLiteral("https://") + WhiteLabel::instance()->statsHost(),
                              userAgent);
    mupl::initialize(ClientIdentity::allocate_url());
    mupl::update_config({settings->devName(), QString::fromLatin1(userAgent)});
    mupl::register_error_handler(std::make_shared<vss_error_handler>());

    // 16. The share-token store.
    TokenStore::create([] { return MWSettings::instance()->uname(); },
                       [](QNetworkRequest &request) {
                           return client_identity().apply_legacy_headers(request);
                       });

    // 17. The worker threads of the core.
    crash_stack_on_start(&m_backupThread);
    crash_stack_on_start(&m_accountThread);
    m_backupThread.start(QThread::InheritPriority);
    m_accountThread.start(QThread::InheritPriority);

    setup_models();

    // 19. The account summary starts from what the settings know.
    Mivra::AccountInfo account = Mivra::ApplicationState::accountInfo();
    account.username = settings->uname().toLower();
    account.password = settings->passwd();
    account.deviceName = settings->devName();
    Mivra::ApplicationState::setAccountInfo(account);

    // 20 - 22. The request layer, its worker and our stub on it.
    Mftp::initialize(userAgent, settings->devName().toUtf8(), roots);
    Mftp::start_worker();
    setup_stub();

    setup_backup();
    setup_sync();
    setup_account_manager();
    setup_window_manager();
    setup_handlers();
    setup_tray();

    connect(settings, &MWSettings::proxyChanged, this, [] { ::setup_proxy(true); });
    connect(settings, &MWSettings::settingsChanged, this, [this](MWSettings *changed) {
        const bool useBytes = changed->useBytes();
        m_uploadModel->setUseBytes(useBytes);
        m_downloadModel->setUseBytes(useBytes);
    });

    // 31 - 33. The settings checked, and the identity the requests carry.
    settings->validateSetup();
    ClientIdentity::set_api_base(settings->serverUrl());
    ClientIdentity::set(settings->clientId(), settings->sid(), settings->devName());

    setup_first_day_of_week();
    setup_proxy();
    tray_icon_show();
    MLOG_INFO(mivraWorldLog, QStringLiteral("Starting %1").arg(edition->productName()));
    setup_updater();
    m_updater->check();
}

void MivraWorld::setup_logging()
{
    MWSettings *settings = MWSettings::instance();
    const int level = parse_log_level(settings->logLevel());
    const QString path =
        app_data_dir() + QStringLiteral("/log/") + WhiteLabel::instance()->logFileName();
    // The terminal shows warnings and errors; "--verbose" shows it every
    // line the log file gets (as does a log file that cannot be written).
    const bool verbose = QCoreApplication::arguments().contains(QStringLiteral("--verbose"));
    const int flags = LogToConsole | LogToFile | (verbose ? 0 : LogConsoleWarningsOnly);
    if (!setup_log4qt(5, 10485760, path, level, flags))
        fputs("Error starting logging", stderr);
    route_qt_messages_to_log();
    MW_TRACE_SIGNATURE();
}

bool MivraWorld::setup_tls()
{
    MW_TRACE_SIGNATURE();
    return ::setup_tls();
}

void MivraWorld::setup_language()
{
    MW_TRACE_SIGNATURE();
    MWSettings *settings = MWSettings::instance();
    const QString key = settings->language();
    const bool firstRun = !m_translator;
    if (firstRun)
        m_translator = new QTranslator(this);
    else
        QCoreApplication::removeTranslator(m_translator);

    // The exact resource name only: no other folders, suffixes or shortened
    // names are tried.
    const auto load = [this](const QString &language) {
        return m_translator->load(QStringLiteral(":lang/client_%1.qm").arg(language),
                                  QString(),
                                  QLatin1String(""),
                                  QLatin1String(""));
    };
    if (load(key)) {
        QCoreApplication::installTranslator(m_translator);
        MLOG_INFO(mivraWorldLog,
                  (m_languageSet ? QStringLiteral("Language changed to [%1]")
                                 : QStringLiteral("Set language to [%1]"))
                      .arg(key));
        m_languageSet = true;
    } else {
        // A system language without a catalogue (the "C" locale among them)
        // is no fault the user can mend: English is shown, said in the log
        // file only.
        MLOG_INFO(mivraWorldLog,
                  QStringLiteral("Unable to load language files for key '%1'").arg(key));
        if (load(QStringLiteral("en"))) {
            QCoreApplication::installTranslator(m_translator);
            settings->setLanguage(QStringLiteral("en"));
        } else {
            MLOG_WARN(mivraWorldLog,
                      QStringLiteral("Unable to load provided language files for key 'en"));
        }
    }

    if (firstRun)
        connect(settings, &MWSettings::languageChanged, this, &MivraWorld::setup_language);
}

void MivraWorld::setup_first_day_of_week()
{
    MW_TRACE_SIGNATURE();
    set_process_first_day_of_week(first_day_of_week());
}

void MivraWorld::setup_updater()
{
    const ClientVersion current = ClientVersion::fromString(QCoreApplication::applicationVersion());
    const QString brandId = WhiteLabel::instance()->brandId();
    const QString channel = MWSettings::instance()->updateChannel();
    MLOG_INFO(mivraWorldLog,
              QStringLiteral("checking update channel %2/%3")
                  .arg(brandId.toLower(), channel.toLower()));
    m_updater = std::make_unique<ClientUpdater>(current,
                                                brandId,
                                                channel,
                                                temp_dir(),
                                                ClientIdentity::user_agent());
    connect(m_updater.get(), &ClientUpdater::updateError, this, &MivraWorld::update_failed);
    // The install script waits for this program: it ends in order.
    connect(m_updater.get(), &ClientUpdater::installStarted, this, &MivraWorld::start_shutdown);
    connect(m_updater.get(),
            &ClientUpdater::updateAvailiable,
            this,
            &MivraWorld::application_update_check_completed);
    m_updater->setCheckCallback([](bool newer, ClientVersion) {
        MWSettings *settings = MWSettings::instance();
        if (newer && settings->startupMode() != StartupMode::Done) {
            MLOG_TRACE(mivraWorldLog, QStringLiteral("newversion startup mode"));
            settings->setStartupMode(StartupMode::NewVersion);
        }
    });
}

void MivraWorld::update_failed(const Error &error)
{
    Mivra::ApplicationState::showTrayMessage(
        Mivra::TrayMessage(tr("An error occured"),
                           tr("The update could not be applied properly : %1\nPlease try "
                              "downloading and installing the latest version manually")
                               .arg(error.toString()),
                           [] {}));
}

void MivraWorld::message_received(const QString &message)
{
    MLOG_INFO(mivraWorldLog, QStringLiteral("Message from other: %1").arg(message));
    if (login::is_active())
        login::notify_wizard();
    else if (m_windowManager)
        m_windowManager->showMainWindow();
}

void MivraWorld::setup_proxy()
{
    ::setup_proxy(false);
}

// Gone before the next source of a unity batch, which traces to its own logger.
#undef MW_TRACE_SIGNATURE
