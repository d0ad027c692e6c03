#include "gui/windowmanager.h"

#include "foundation/settings/mwsettings.h"
#include "gui/mountpointcreatedialog.h"

WindowManager::WindowManager(UploadModel *uploads,
                             UploadErrorModel *uploadErrors,
                             MountpointModel *folders,
                             DownloadModel *downloads,
                             DownloadQueueModel *downloadQueue,
                             transformmodel *transformErrors,
                             QObject *parent)
    : QObject(parent)
    , m_uploads(uploads)
    , m_uploadErrors(uploadErrors)
    , m_folders(folders)
    , m_downloads(downloads)
    , m_downloadQueue(downloadQueue)
    , m_transformErrors(transformErrors)
{}

void WindowManager::showMainWindow()
{
    if (MWSettings::instance()->isSetupCompleted())
        emit please_push_intercom();
}

void WindowManager::stop() {}

void WindowManager::showAbout(const QString &version, std::function<void()> update)
{
    m_aboutShown = true;
    m_aboutVersion = version;
    m_aboutUpdate = std::move(update);
}

void WindowManager::updateAboutWindow(int major, int minor, int hotfix, int build, bool forced)
{
    m_available = {major, minor, hotfix, build, forced};
}

void WindowManager::sync_toggle_result(Error error)
{
    m_syncToggleResults.append(error);
}

void WindowManager::move_sync_result(Error error)
{
    m_moveSyncResults.append(error);
}

void WindowManager::setUpdateButton(bool enabled, const QString &text)
{
    m_updateButtonEnabled = enabled;
    m_updateButtonText = text;
}

void WindowManager::setForcedUpdateMessage(const QString &text, const QString &informativeText)
{
    m_forcedUpdateMessage = text;
    m_forcedUpdateInformative = informativeText;
}

void WindowManager::mountpoint_new_name(QString path,
                                        QString defaultname,
                                        QString reason,
                                        std::function<void(QString, QString)> fn)
{
    auto *dialog = new MountpointCreateDialog(path, defaultname, reason, std::move(fn));
    dialog->show();
}
