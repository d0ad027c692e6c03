// The start-up steps that build the program's face: the item models shared by
// backup, windows and tray, the window manager, the exception handlers by
// name and the notification-area icon, with the connections between them and
// the application object; and the small requests they make: the brand's
// links, the About window, the notification balloons and the file share.
#include "app/applicationstate.h"
#include "app/clientupdater.h"
#include "app/mivraworld.h"
#include "app/reset.h"
#include "auth/accountinfo.h"
#include "auth/login.h"
#include "download/browse/mwfile.h"
#include "errors/crashwidgetcontainer.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/crash/crashuploadwindow.h"
#include "gui/mainwindow/mwfolderview.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/mainwindowinterface.h"
#include "gui/models/downloadmodel.h"
#include "gui/models/downloadqueuemodel.h"
#include "gui/models/mountpointmodel.h"
#include "gui/models/transformmodel.h"
#include "gui/models/uploaderrormodel.h"
#include "gui/models/uploadmodel.h"
#include "gui/tray/systemtray.h"
#include "gui/windowmanager.h"
#include "managers/backupmanager.h"
#include "mftp/linktasks.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/launch.h"
#include "mftp/stub.h"
#include "notifications/notificationcenter.h"
#include "notifications/notificationtranslator.h"
#include "sync/core/sync.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

// Both sources of this object log under "MW", but each names its own logger variable, so that the
// two can share one unity batch without a clash of names.
const Log::LoggerRef mivraWorldUiLog("MW");

// A macro because Q_FUNC_INFO has to expand inside the calling step; a helper function would log
// its own name each time.
#define MW_TRACE_SIGNATURE() MLOG_TRACE(mivraWorldUiLog, QString::fromLatin1(Q_FUNC_INFO))

// The box of a failed share; it does not block the event loop and goes
// away when closed.
void show_share_failed()
{
    // Made on the heap because show() returns at once and the box has to outlive this function;
    // the delete-on-close attribute set below is what frees it.
    auto *box = new QMessageBox(QMessageBox::Warning,
                                QString(),
                                QCoreApplication::translate("MivraWorld", "Unable to share file"));
    box->setInformativeText(
        QCoreApplication::translate("MivraWorld", "The file could not be found on the server"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Takes input away from the program's other windows while the box is up, although the caller
    // carries on. It is set before show() because a change of modality has no effect on a window
    // already visible.
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

} // namespace

// Has to run before setup_window_manager and setup_tray, which both take raw pointers to the
// models made here. The models stay owned by this object's members.
void MivraWorld::setup_models()
{
    MW_TRACE_SIGNATURE();
    // The texts of blocked sync operations come with the sync set-up.
    m_transformModel =
        std::make_unique<transformmodel>(WhiteLabel::instance()->productName(), nullptr, nullptr);
    m_mountpointModel = std::make_unique<MountpointModel>();
    m_uploadModel = std::make_unique<UploadModel>();
    m_downloadModel = std::make_unique<DownloadModel>();
    m_downloadQueueModel = std::make_unique<DownloadQueueModel>();
    m_uploadErrorModel = std::make_unique<UploadErrorModel>();
    // The rate unit as stored; later changes come with settingsChanged.
    const bool useBytes = MWSettings::instance()->useBytes();
    // Both transfer models get the one value read above, so uploads and downloads start out with
    // the same rate unit.
    m_uploadModel->setUseBytes(useBytes);
    m_downloadModel->setUseBytes(useBytes);
    connect(MWSettings::instance(),
            &MWSettings::pausedChanged,
            m_mountpointModel.get(),
            &MountpointModel::pause_toggled);
    // Changes in the list of upload errors come back to this object, while the model itself is
    // also handed to the window manager and the tray, which read the same instance.
    connect(m_uploadErrorModel.get(),
            &UploadErrorModel::errors_updated,
            this,
            &MivraWorld::upload_error_model_updated);
}

// Needs the models of setup_models. The backup manager is optional, but it must already exist here
// if its connections are wanted: they are made in this step or not at all.
void MivraWorld::setup_window_manager()
{
    MW_TRACE_SIGNATURE();
    // Six models go in as raw pointers and ownership stays with the members here, so a model
    // replaced later would not reach the window manager by itself.
    m_windowManager = std::make_unique<WindowManager>(m_uploadModel.get(),
                                                      m_uploadErrorModel.get(),
                                                      m_mountpointModel.get(),
                                                      m_downloadModel.get(),
                                                      m_downloadQueueModel.get(),
                                                      m_transformModel.get());
    WindowManager *windows = m_windowManager.get();
    // The window manager is told how to build a window and where to ask for the account's e-mail
    // address, so both hooks belong before the first request to show a window.
    windows->setWindowFactory(mwGui::factory());
    windows->setAccountSource({&accountinfo::subscribe, &accountinfo::email});
    // The crash-report task asks the user through this dialog.
    CrashWidgetContainer::setWindowFactory([] { return new CrashUploadWindow; });
    // The folder list of every main window refuses drops while the account
    // is write-locked.
    mwFolderView::setWriteLockedCheck(&Mivra::ApplicationState::isWriteLocked);
    // The Settings page's "Unlink account" resets the program once confirmed.
    mwGui::setResetHandler([] { resetMivraEvent::doReset(); });
    // Every main window reads the state hub and follows its signals.
    using Mivra::ApplicationState;
    // Three getters let a window read the present state, and the fourth entry is a function that
    // attaches a given window to later changes. A window needs both, since a signal tells nothing
    // of what happened before it was connected.
    MainWindowInterface::setStateSource({&ApplicationState::accountInfo,
                                         &ApplicationState::isPaused,
                                         &ApplicationState::statusText,
                                         [](MainWindowInterface *window) {
                                             ApplicationState *state = ApplicationState::instance();
                                             // Without a state hub the window simply gets no
                                             // connections; the check also keeps a null sender out
                                             // of the three connects below.
                                             if (!state)
                                                 return;
                                             // The window is the receiver, so Qt drops these
                                             // connections when it is destroyed and no window has
                                             // to detach itself.
                                             connect(state,
                                                     &ApplicationState::AccountInfoChanged,
                                                     window,
                                                     &MainWindowInterface::AccountInfoChanged);
                                             connect(state,
                                                     &ApplicationState::ApplicationPaused,
                                                     window,
                                                     &MainWindowInterface::ApplicationPaused);
                                             connect(state,
                                                     &ApplicationState::ApplicationResumed,
                                                     window,
                                                     &MainWindowInterface::ApplicationResumed);
                                         }});
    connect(windows, &WindowManager::please_push_intercom, this, &MivraWorld::push_intercom);
    // The tray's pause command ends in the same slot, so pausing has one path whichever part of
    // the interface asked for it.
    connect(windows, &WindowManager::paused_toggled, this, &MivraWorld::pause_toggled);
    // The window's close ends the program the one orderly way.
    connect(windows, &WindowManager::userRequestedClose, this, &MivraWorld::start_shutdown);
    connect(windows, &WindowManager::sync_toggled, this, &MivraWorld::sync_toggled);
    connect(windows, &WindowManager::move_sync_to, this, &MivraWorld::move_sync_to);
    if (BackupManager *backup = m_backupManager.get()) {
        // Queued: the backup manager lives on the backup thread.
        connect(backup,
                &BackupManager::openWindowRequested,
                windows,
                &WindowManager::showMainWindow);
        connect(backup,
                &BackupManager::new_name_please,
                windows,
                &WindowManager::mountpoint_new_name);
        // The one connection that runs the other way, from the windows to the backup manager. As
        // the receiver lives on another thread, the slot runs there and not in the caller.
        connect(windows,
                &WindowManager::download_job_started,
                backup,
                &BackupManager::download_job_started);
    }
}

// The string is the key of each registration and the class behind it the reaction, so the two have
// to be changed together. Each handler gets this object to act on.
void MivraWorld::setup_handlers()
{
    MW_TRACE_SIGNATURE();
    registerExceptionHandler(QStringLiteral("authError"), new AuthErrorExceptionHandler(this));
    registerExceptionHandler(QStringLiteral("serverConnectionError"),
                             new ServerConnectionErrorExceptionHandler(this));
    registerExceptionHandler(QStringLiteral("networkDownError"),
                             new NetworkDownExceptionHandler(this));
    registerExceptionHandler(QStringLiteral("accountLockedError"),
                             new AccountLockedExceptionHandler(this));
}

// The state hub's signals drive the tray's look; the hub stays in the
// application, the tray only sees its records.
static void connect_tray_to_state(MWSystemTray *tray)
{
    using Mivra::ApplicationState;
    // The hub has to exist before the tray is set up, because the connections below use its
    // pointer as it is.
    ApplicationState *state = ApplicationState::instance();
    // Signal and slot carry the same name throughout this function, and the arguments pass through
    // unchanged, so a changed signature in the hub has to be matched in the tray or the connect no
    // longer compiles.
    QObject::connect(state,
                     &ApplicationState::StartedSynching,
                     tray,
                     &MWSystemTray::StartedSynching);
    QObject::connect(state,
                     &ApplicationState::StoppedSynching,
                     tray,
                     &MWSystemTray::StoppedSynching);
    QObject::connect(state,
                     &ApplicationState::MountpointCountChanged,
                     tray,
                     &MWSystemTray::MountpointCountChanged);
    QObject::connect(state, &ApplicationState::NetConnected, tray, &MWSystemTray::NetConnected);
    QObject::connect(state,
                     &ApplicationState::NetDisconnected,
                     tray,
                     &MWSystemTray::NetDisconnected);
    QObject::connect(state,
                     &ApplicationState::ApplicationPaused,
                     tray,
                     &MWSystemTray::ApplicationPaused);
    QObject::connect(state,
                     &ApplicationState::ApplicationResumed,
                     tray,
                     &MWSystemTray::ApplicationResumed);
    QObject::connect(state,
                     &ApplicationState::AccountInfoChanged,
                     tray,
                     &MWSystemTray::AccountInfoChanged);
    QObject::connect(state, &ApplicationState::NewTrayMessage, tray, &MWSystemTray::NewTrayMessage);
    QObject::connect(state, &ApplicationState::SetupCompleted, tray, &MWSystemTray::SetupCompleted);
    // What the hub knew before the tray existed.
    if (ApplicationState::isNetConnected())
        tray->NetConnected();
    // The record is replayed after the connections are in place, so no change can fall between the
    // two. An invalid record is held back, and the tray keeps the look it starts with.
    const Mivra::AccountInfo info = ApplicationState::accountInfo();
    if (info.isValid())
        tray->AccountInfoChanged(info);
}

// Runs after setup_models, and after the backup manager and the sync where those are used, since
// their connections are made only if they exist by now. The updater is the exception and is looked
// up on demand.
void MivraWorld::setup_tray()
{
    MW_TRACE_SIGNATURE();
    // Made before requestLinks is connected, so fetch_links has a network manager from the first
    // request on.
    m_linksManager = std::make_unique<MNetworkAccessManager>();
    tray_icon_create();
    MWSystemTray *tray = tray_icon();
    connect_tray_to_state(tray);
    tray->setErrorModel(m_uploadErrorModel.get());
    tray->setTransformModel(m_transformModel.get());
    tray->setSyncQuestions(m_syncQuestions.get());
    // The tray gets a function and not a value, so each question is answered with the lock error
    // of that moment.
    tray->setLockSource([] { return Mivra::ApplicationState::lockError(); });
    // Connected before the icon is shown, so a request for links raised while it appears still
    // reaches fetch_links.
    connect(tray, &MWSystemTray::requestLinks, this, &MivraWorld::fetch_links);
    tray_icon_show();

    if (BackupManager *backup = m_backupManager.get()) {
        // openUrl is overloaded, and qOverload picks the version that takes a string; a bare
        // member pointer would be ambiguous.
        connect(backup,
                &BackupManager::RequestOpenViewOnline,
                tray,
                qOverload<const QString &>(&MWSystemTray::openUrl));
        // Sharing a folder from the backup side needs both parts, so the connection depends on the
        // backup manager outside and on the sync here.
        if (m_sync)
            connect(backup,
                    &BackupManager::RequestShareFolder,
                    m_sync.get(),
                    &MSync::Sync::startShare);
    }
    // Turns each notification into a title and a text and passes it on through the state hub
    // instead of calling the tray. The handler captures nothing, so it holds no pointer to this
    // object or to the tray.
    notifications::notificationcenter::instance()->setHandler(
        [](std::shared_ptr<notifications::notification> item) {
            Mivra::ApplicationState::showTrayMessage(
                Mivra::TrayMessage(NotificationTranslator::titleFor(item),
                                   NotificationTranslator::textFor(item),
                                   [] {}));
        });
    // While the sign-in wizard is active the request goes to the wizard and no main window opens
    // beside it. Otherwise the main window is shown, provided the window manager is still there
    // when the request comes.
    connect(tray, &MWSystemTray::showMainGui, this, [this] {
        if (login::is_active())
            login::notify_wizard();
        else if (m_windowManager)
            m_windowManager->showMainWindow();
    });
    // Quitting from the tray takes the same path as a close requested in the window, so the
    // shut-down steps are kept in one place.
    connect(tray, &MWSystemTray::quit, this, &MivraWorld::start_shutdown);
    connect(tray, &MWSystemTray::paused, this, &MivraWorld::pause_toggled);
    connect(m_uploadModel.get(), &UploadModel::uploadProgress, tray, &MWSystemTray::uploadProgress);
    connect(m_downloadModel.get(),
            &DownloadModel::downloadProgress,
            tray,
            &MWSystemTray::downloadProgress);
    connect(m_mountpointModel.get(), &MountpointModel::idle, tray, &MWSystemTray::setScannerIdle);
    // The updater is made after the tray: looked up when the notice comes.
    connect(tray, &MWSystemTray::idle, this, [this](bool idle) {
        // A notice that comes before the updater exists is dropped and not kept for later. After
        // that an idle notice starts the checking and a busy one stops it.
        if (!m_updater)
            return;
        if (idle)
            m_updater->startChecking();
        else
            m_updater->stopChecking();
    });
    connect(tray, &MWSystemTray::showAbout, this, &MivraWorld::show_about);
    // Sync is optional. With it, its errors go to the tray and the tray's share command goes back
    // to it, to the same startShare slot that the backup manager's share request uses.
    if (m_sync) {
        connect(m_sync.get(), &MSync::Sync::errors, tray, &MWSystemTray::BlockStateUpdated);
        connect(tray, &MWSystemTray::GotShareCommand, m_sync.get(), &MSync::Sync::startShare);
    }
}

// Asks for the brand's links and hands the reply to the tray. Requests do not pile up: if the tray
// asks twice before the reply, the second call returns at the flag and the one reply answers both.
void MivraWorld::fetch_links()
{
    if (m_linksRequested)
        return;
    m_linksRequested = true;
    MWSettings *settings = MWSettings::instance();
    // The task is this object's child: it goes with it when the program ends
    // before the reply.
    Mftp::NetworkRequest *task = nullptr;
    // The two branches create tasks of different types. Each stores a function that reads its own
    // typed task, so the one handler below can serve both through the base pointer.
    std::function<Mftp::Links()> result;
    // The user name is used only once the set-up is complete; until then the links are asked for
    // by the brand code, which needs no account.
    if (settings->isSetupCompleted()) {
        auto *byUser = Mftp::launch<Mftp::GetLinksByUsernameTask>(settings->uname(),
                                                                  m_linksManager.get(),
                                                                  this);
        task = byUser;
        result = [byUser] {
            return byUser->result();
        };
    } else {
        auto *byBrand =
            Mftp::launch<Mftp::GetLinksByCustomerGroupTask>(WhiteLabel::instance()->brandCode(),
                                                            m_linksManager.get(),
                                                            this);
        task = byBrand;
        result = [byBrand] {
            return byBrand->result();
        };
    }
    connect(task, &Mftp::NetworkRequest::finished, this, [this, task, result] {
        // The task is the sender of the signal being handled, so it must not be deleted on the
        // spot. The delayed deletion also leaves it alive for the call of result() below.
        task->deleteLater();
        // Lowered whatever the outcome was, so a fetch that failed can be asked for again.
        m_linksRequested = false;
        if (MWSystemTray *tray = tray_icon())
            tray->receiveLinks(result());
    });
}

// Asks the server to enable sharing for the path, builds the link from the reply and puts it on
// the clipboard. The work after the request happens in the callback, so the function returns
// before the outcome is known.
void MivraWorld::share_file(const QString &path)
{
    if (!m_stub)
        return;
    Mftp::QStringHash parameters;
    parameters.insert(QStringLiteral("mode"), QStringLiteral("enableShare"));
    // The callback runs after share_file has returned, so it holds its own copy of the path and no
    // reference to the caller's string.
    m_stub->get_and_process(
        path,
        [path](const QByteArray &body, const Error &err) {
            if (err.type() != Error::NoError) {
                MLOG_WARN(mivraWorldUiLog,
                          QStringLiteral("Unable to share file: %1").arg(err.toString()));
                show_share_failed();
                return;
            }
            QXmlStreamReader reader(body);
            MWFile file;
            file.readXml(reader);
            QString base;
            // The host from the fetched links is preferred. If the tray is gone or has no such
            // link yet, the base stays empty and the edition's portal host takes its place.
            if (MWSystemTray *tray = tray_icon())
                base = tray->links().url(Mftp::Links::Host);
            if (base.isEmpty())
                base = QStringLiteral("https://") + WhiteLabel::instance()->portalHost();
            // A reply without a share path shared nothing; one that would
            // lead the link to another host is no link to this file.
            const QString link = base + file.publicSharePath;
            // The link is plain joined text, so the path can alter the host. With the host
            // "portal", the path "/s/1" keeps it, while ".other/s/1" turns it into "portal.other"
            // and is refused. A path of blanks alone is refused too.
            if (file.publicSharePath.trimmed().isEmpty()
                || QUrl(link).host() != QUrl(base).host()) {
                MLOG_WARN(mivraWorldUiLog,
                          QStringLiteral("Unable to share file: no usable share path for %1")
                              .arg(path));
                show_share_failed();
                return;
            }
            // Reached only after both checks, and done before the balloon, so the clipboard
            // already holds the link when the message says so.
            QGuiApplication::clipboard()->setText(link);
            Mivra::ApplicationState::showTrayMessage(
                Mivra::TrayMessage(tr("File shared!"),
                                   tr("The link to the shared file was copied to your clipboard"),
                                   [] {}));
        },
        parameters);
}

void MivraWorld::show_about()
{
    if (!m_windowManager)
        return;
    // The version the updater offers ("Unknown" before any): the window
    // compares it with the running one.
    const QString offered = m_updater ? m_updater->newVersion().toString() : QString();
    // The callback runs later, when the user asks for the update in the window, so it tests the
    // updater anew and does not rely on the value read above. The tray icon is hidden before the
    // update begins.
    m_windowManager->showAbout(offered, [this] {
        tray_icon_hide();
        if (m_updater)
            m_updater->update();
    });
    // Starts after the offered version was read, so what this check finds is not in the text just
    // handed to the window.
    if (m_updater)
        m_updater->check();
}

// Gone before the next source of a unity batch, which traces to its own logger.
#undef MW_TRACE_SIGNATURE
