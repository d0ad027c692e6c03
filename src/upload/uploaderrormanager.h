#pragma once

#include "foundation/error.h"
#include "managers/abstractmanager.h"
#include "managers/backupservices.h"

#include <QMetaType>
#include <QString>
#include <QTime>

// The upload-error manager: keeps the backup uploads that failed, per backup
// folder, tells the window's upload-error list about them, publishes their
// number per folder (message type 9) and gets them retried. So far a bus
// member with its signals and slots; the register comes with the
// upload-error manager.
class UploadErrorManager : public AbstractManager
{
    Q_OBJECT

public:
    // Selects, by error type, the stored errors to retry.
    using force_retry_func = UploadRetryPredicate;

    // One failed backup upload.
    struct UploadError
    {
        Error error;    // the first failure
        int id = 0;     // the file's row id in the scan database
        int parent = 0; // the row id of the file's folder
        int folderId = 0;
        QString path;
        int attempts = 1;
        int state = 0; // 0 detected, 1 detected again, 2 rescan under way
        QTime since;
    };

    UploadErrorManager();

public slots:
    void retry_requested(UploadErrorManager::force_retry_func retry);
    // The user asks to retry the errors of one backup folder.
    void retryRequested(int folderId);

signals:
    void addedError(UploadErrorManager::UploadError error);
    void updatedError(UploadErrorManager::UploadError error);
    void clearedError(int id);

protected:
    void processInbox() override;
};

Q_DECLARE_METATYPE(UploadErrorManager::UploadError)
