#include "managers/backupmanager.h"

BackupManager::BackupManager(MountpointModel *folders,
                             UploadModel *uploads,
                             DownloadModel *downloads,
                             DownloadQueueModel *downloadQueue,
                             UploadErrorModel *uploadErrors,
                             QObject *parent)
    : QObject(parent)
    , m_folders(folders)
    , m_uploads(uploads)
    , m_downloads(downloads)
    , m_downloadQueue(downloadQueue)
    , m_uploadErrors(uploadErrors)
{}

void BackupManager::prepare() {}
