// The start-up steps that build the program's face: the item models shared by
// backup, windows and tray, the window manager, the exception handlers by
// name and the notification-area icon, with the connections between them and
// the application object.
#include "app/mivraworld.h"
#include "foundation/log/logger.h"
#include "gui/models/downloadmodel.h"
#include "gui/models/downloadqueuemodel.h"
#include "gui/models/mountpointmodel.h"
#include "gui/models/transformmodel.h"
#include "gui/models/uploaderrormodel.h"
#include "gui/models/uploadmodel.h"
#include "gui/tray/systemtray.h"
#include "gui/windowmanager.h"
#include "mftp/mnetworkaccessmanager.h"

namespace {

const Log::LoggerRef logger("MW");

#define MW_TRACE_SIGNATURE() MLOG_TRACE(logger, QString::fromLatin1(Q_FUNC_INFO))

} // namespace

void MivraWorld::setup_models()
{
    MW_TRACE_SIGNATURE();
    m_transformModel = std::make_unique<transformmodel>();
    m_mountpointModel = std::make_unique<MountpointModel>();
    m_uploadModel = std::make_unique<UploadModel>();
    m_downloadModel = std::make_unique<DownloadModel>();
    m_downloadQueueModel = std::make_unique<DownloadQueueModel>();
    m_uploadErrorModel = std::make_unique<UploadErrorModel>();
    connect(m_uploadErrorModel.get(),
            &UploadErrorModel::errors_updated,
            this,
            &MivraWorld::upload_error_model_updated);
}

void MivraWorld::setup_window_manager()
{
    MW_TRACE_SIGNATURE();
    m_windowManager = std::make_unique<WindowManager>(m_uploadModel.get(),
                                                      m_uploadErrorModel.get(),
                                                      m_mountpointModel.get(),
                                                      m_downloadModel.get(),
                                                      m_downloadQueueModel.get(),
                                                      m_transformModel.get());
    connect(m_windowManager.get(),
            &WindowManager::paused_toggled,
            this,
            &MivraWorld::pause_toggled);
    // The window's close ends the program the one orderly way.
    connect(m_windowManager.get(),
            &WindowManager::userRequestedClose,
            this,
            &MivraWorld::start_shutdown);
}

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

void MivraWorld::setup_tray()
{
    MW_TRACE_SIGNATURE();
    m_linksManager = std::make_unique<MNetworkAccessManager>();
    tray_icon_create();
    tray_icon()->setErrorModel(m_uploadErrorModel.get());
    tray_icon()->setTransformModel(m_transformModel.get());
    connect(tray_icon(), &MWSystemTray::quit, this, &MivraWorld::start_shutdown);
    connect(tray_icon(), &MWSystemTray::paused, this, &MivraWorld::pause_toggled);
    tray_icon_show();
}
