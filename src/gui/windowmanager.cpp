#include "gui/windowmanager.h"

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

void WindowManager::showMainWindow() {}

void WindowManager::stop() {}

void WindowManager::updateAboutWindow(int major, int minor, int hotfix, int build, bool forced)
{
    m_available = {major, minor, hotfix, build, forced};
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

void WindowManager::sync_toggle_result(Error error)
{
    m_syncToggleResults.append(error);
}

void WindowManager::move_sync_result(Error error)
{
    m_moveSyncResults.append(error);
}
