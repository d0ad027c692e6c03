#pragma once

#include "foundation/error.h"
#include "managers/messages/exceptioninfo.h"
#include "managers/publishsubscribe.h"
#include "state/accountinfo.h"
#include "state/traymessage.h"

#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class AbstractManager;
class AbstractManagerWorker;

// Selects, by error type, the stored upload errors that the upload-error
// manager retries; registered as "UploadErrorManager::force_retry_func".
using UploadRetryPredicate = std::function<bool(int)>;
Q_DECLARE_METATYPE(UploadRetryPredicate)

// What the backup side needs of the application state: the account
// information in, the write-lock state, the lock error and tray notices out.
// The application object hands one to BackupManager; it must outlive it.
class BackupState : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isWriteLocked() const = 0;
    virtual Error lockError() const = 0;
    // Shows the notice only when the user wants completion notices.
    virtual void showTrayMessage(const Mivra::TrayMessage &message) = 0;

signals:
    void AccountInfoChanged(Mivra::AccountInfo info);
};

// The exception manager as the backup side drives it: a bus member that
// decides when the managers must stop and when they may start again.
class AbstractExceptionManager : public PublishSubscribe
{
    Q_OBJECT

public:
    using PublishSubscribe::PublishSubscribe;

    // Forgets which exception kinds were already acted on.
    virtual void clearQueued() = 0;
    // state 1: the account is write-locked, for the given cause; 0: it is not.
    virtual void setLockState(int state, const Error &cause) = 0;

signals:
    void startManagers();
    void stopManagers(ExceptionInfo info);

public slots:
    virtual void accountLocked() = 0;
    virtual void deviceDeleted() = 0;
};

// One factory per manager that lives outside this library, called by
// BackupManager on the backup thread with the arguments each manager is built
// from. Every manager is created with parent null. BackupManager reaches the
// managers' own operations through their meta objects:
// - mountpoint manager: slots setDeviceName(QString), setSyncRoot(QString),
//   stopManagers(bool) and setSchedules; signals stoppedManagers(), backup_finished(QString,Count),
//   new_name_please(...);
// - scan worker: slots setIncludeHidden(bool), which writes the flag under
//   its data lock, and tick();
// - upload-error manager: slot retry_requested(UploadErrorManager::force_retry_func);
// - download manager: slots setMaxDownloads(int), setMaxRate(qint64),
//   download_please(SyncManagerMessage::SyncFile), abort_sync_downloads();
// - job manager: slot addDownloadJob(DownloadJobDescription);
// - shell manager: slots set_sync_mountpoint(QString),
//   path_queried(QString,shellext::net::PathState).
struct BackupFactories
{
    using Credentials = QPair<QString, QString>;

    std::function<AbstractExceptionManager *()> exceptionManager;
    // (database path, include hidden files)
    std::function<AbstractManagerWorker *(const QString &, bool)> scanWorker;
    // (database path, device name, lower-cased user name); makes its own worker.
    std::function<AbstractManager *(const QString &, const QString &, const QString &)>
        mountpointManager;
    // (the scan worker, owned by the new manager)
    std::function<AbstractManager *(AbstractManagerWorker *)> scanManager;
    std::function<AbstractManager *()> uploadErrorManager;
    // (maximum download threads, download rate, database directory, credentials)
    std::function<AbstractManager *(int, qint64, const QString &, const Credentials &)>
        downloadManager;
    // (database directory)
    std::function<AbstractManager *(const QString &)> jobManager;
    // (device name, lower-cased user name)
    std::function<AbstractManager *(const QString &, const QString &)> shellManager;

    // Every factory is set.
    bool complete() const
    {
        return exceptionManager && scanWorker && mountpointManager && scanManager
               && uploadErrorManager && downloadManager && jobManager && shellManager;
    }
};
