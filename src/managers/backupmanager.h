#pragma once

#include "foundation/count.h"
#include "foundation/error.h"
#include "lib/shell-ext/shell-ext-net/pathstate.h"
#include "managers/backupservices.h"
#include "managers/messages/downloadjobdescription.h"
#include "managers/messages/exceptioninfo.h"
#include "managers/messages/syncmanagermessage.h"
#include "mftp/xml/device.h"
#include "state/accountinfo.h"

#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class AbstractManager;
class AbstractManagerWorker;
class NetworkManager;
class TaskManagerProxy;
class Taskmanager;

namespace MNote {
class mnote;
class MNotification;
} // namespace MNote

// Creates, wires, starts and stops the backup managers. Created by the
// application object on the GUI thread and moved to the backup thread, where
// prepare builds the exception manager and the first start builds the nine
// managers, so that all of them live on the backup thread. The item models
// stay on the GUI thread and are connected by signature: this library links
// no GUI code. Managers of other libraries come from the factories.
class BackupManager : public QObject
{
    Q_OBJECT

public:
    // The models and the state must outlive this object.
    BackupManager(QObject *downloadModel,
                  QObject *downloadQueueModel,
                  QObject *mountpointModel,
                  QObject *uploadErrorModel,
                  BackupState *state,
                  BackupFactories factories,
                  QObject *parent = nullptr);
    // Deletes what is left of the managers it made (see releaseManagers).
    // Runs once the backup thread has ended.
    ~BackupManager() override;

    // The manager that publishes this message type; null before the first
    // start and for a type not in the table.
    AbstractManager *manager(int type) const { return m_managers.value(type).manager; }
    AbstractExceptionManager *exceptionManager() const { return m_em; }
    // The push-event dispatcher, made by the first start; null before.
    MNote::mnote *dispatcher() const { return m_dispatcher.get(); }

    // Set by the GUI thread before an orderly shut-down: the next stop is the
    // last one.
    void setFinalStop(bool finalStop) { m_shuttingDown.store(finalStop); }
    bool isFinalStop() const { return m_shuttingDown.load(); }

    // "<files> files <size text>".
    static QString countText(const Count &count);
    // Connects the backup folder model and the backup-folder manager both
    // ways, by signature text: requests to the manager, its reports to the
    // model.
    static void connectFolderModel(QObject *model, QObject *manager);

public slots:
    void prepare();
    void start();
    void stop();
    void stoppedManagers();
    void emergencyStop(ExceptionInfo info);
    bool start_shutdown() { return true; }

    void accountInfoChanged(Mivra::AccountInfo info);
    void download_job_started(DownloadJobDescription job);
    void download_job_completed(Count completed, Count errors, DownloadJobDescription job);
    void download_please(SyncManagerMessage::SyncFile file);
    void abort_sync_downloads();
    void retry_errors();
    void includeHiddenChanged(bool include);
    void set_sync_root(QString path);
    void sync_path_query_response(QString path, shellext::net::PathState state);
    void accountLocked();
    void deviceDeleted();
    void mnote_account_unlocked() {}

signals:
    void started(Error error);
    void stopped(Error error);
    // An emergency stop for a network failure begins; its stopped follows.
    // Nothing here starts the managers again afterwards.
    void stoppingForNetwork();

    void share_file_path(QString path);
    void please_reupload(std::vector<QPair<QString, QString>> files);
    void sync_path_query(QString path);
    void download_completed(SyncManagerMessage::SyncFile file, Error error);
    void backup_finished(QString name, Count count);
    void RequestOpenViewOnline(QString path);
    void RequestShareFolder(QString path);
    void new_name_please(QString name,
                         QString path,
                         QString device,
                         std::function<void(QString, QString)> answer);
    void openWindowRequested();

private:
    struct ManagerEntry
    {
        AbstractManager *manager = nullptr;
        QString shortName;
    };

    void create();
    // Deletes the managers and the exception manager, on the backup thread
    // as it ends (prepare connects it): their timers can be stopped only on
    // the thread they run on, and this object is destroyed later, elsewhere.
    void releaseManagers();
    void connectModels();
    void subscribeAll();
    void askCapacityRetry();
    void onChecksumListEvent();
    void onMissingChecksumsEvent(const std::shared_ptr<MNote::MNotification> &event);

    std::shared_ptr<MNote::mnote> m_dispatcher;
    Mivra::AccountInfo m_accountInfo;
    QString m_dataDir;
    // The sync folder last told by set_sync_root, for a mountpoint manager
    // made after it.
    QString m_syncRoot;
    bool m_created = false;
    bool m_started = false;
    std::atomic<bool> m_shuttingDown{false};
    QObject *m_downloadModel;
    QObject *m_downloadQueueModel;
    QObject *m_mountpointModel;
    QObject *m_uploadErrorModel;
    BackupState *m_state;
    BackupFactories m_factories;

    AbstractManager *m_dlm = nullptr;
    AbstractManager *m_sm = nullptr;
    NetworkManager *m_nm = nullptr;
    AbstractManager *m_mm = nullptr;
    TaskManagerProxy *m_tmp = nullptr;
    Taskmanager *m_tm = nullptr;
    AbstractExceptionManager *m_em = nullptr;
    AbstractManager *m_uem = nullptr;
    AbstractManager *m_shm = nullptr;
    AbstractManager *m_jm = nullptr;
    AbstractManagerWorker *m_scanWorker = nullptr;

    Mftp::Device m_device;
    QPair<QString, QString> m_credentials;
    QHash<int, ManagerEntry> m_managers;
};
