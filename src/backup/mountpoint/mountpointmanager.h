#pragma once

#include "backup/mountpoint/mexcluder.h"
#include "backup/mountpoint/mountpointstartstoptracker.h"
#include "backup/mountpoint/mscheduler.h"
#include "backup/mountpoint/rootpresence.h"
#include "foundation/count.h"
#include "foundation/error.h"
#include "managers/abstractmanager.h"
#include "managers/messages/mountpoint.h"
#include "upload/sendingbytes.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class MountpointDatabase;
class MountpointMessage;
class MountpointWorker;
class QTimer;

namespace Mftp {
class cancellable;
class stub;
} // namespace Mftp
namespace mupl {
class observer;
}

// The backup folders of this device: loads them from the backup-folder
// database ("mm.db"), keeps the live records, applies the exclude patterns
// and the weekly schedule, starts and stops each folder in the other
// managers (through the tracker and the bus, message type 1) and reports
// every change of a folder to the user interface, coalesced (updated).
//
// Lives on the backup thread with the other managers and owns its worker
// (MountpointWorker), which watches the folders' roots and schedules on a
// thread of its own and reaches the manager through queued signals. The
// manager's own clock (ms since the epoch, UTC) times the update flushes;
// tests replace it.
class MountpointManager : public AbstractManager
{
    Q_OBJECT

public:
    using Clock = std::function<qint64()>;

    static constexpr int UpdateInterval = 100;       // ms between update ticks
    static constexpr qint64 FlushSpacing = 50;       // ms at least between timed flushes
    static constexpr int StopScanningInterval = 300; // ms a folder settles after its scan

    MountpointManager(const QString &databasePath,
                      const QString &deviceName,
                      const QString &userName,
                      MountpointWorker *worker,
                      QObject *parent = nullptr);
    ~MountpointManager() override;

    void start() override;
    void stop(bool immediate) override;

    void setClock(Clock clock);

    QString databasePath() const { return m_databasePath; }
    QString deviceName() const { return m_deviceName; }
    QString userName() const { return m_userName; }

    // From the upload observer: a folder's counts of the current pass, and
    // uploads that completed. The folder id is the upload tag. The folder's
    // uploaded bytes are those of its completed files and of the bodies on
    // their way, so that a large file's progress shows as the upload list's
    // footer shows it.
    void onUploadCounts(int tag, const Count &completed, const Count &total);
    void onUploadCompleted(int tag, const Count &completed);
    // From the upload observer: an upload of a file began (it belongs to the
    // folder it lies in), reported progress, ended.
    void onUploadAdded(int id, const QString &path);
    void onUploadUpdated(int id, int action, qint64 completed);
    void onUploadRemoved(int id);

    MountpointStartStopTracker &tracker() { return m_tracker; }
    // A copy of the loaded folder; the invalid record for an unknown id.
    Mountpoint folder(int id) const;
    // The manager has stopped its folders (stoppedManagers was emitted).
    bool hasStoppedFolders() const { return m_stopped; }

signals:
    void backup_finished(QString mountpointname, Count count);
    void stoppedManagers();
    void startedManagers();
    void addedSchedule(MScheduler::MSchedulerPeriod schedule, Error error);
    void removedSchedule(MScheduler::MSchedulerPeriod schedule, Error error);
    void schedules(QList<MScheduler::MSchedulerPeriod> intervals, Error error);
    void excludes(MExcluder::MExcludes excludeList, Error error);
    void new_name_please(QString path,
                         QString defaultname,
                         QString reason,
                         std::function<void(QString, QString)> fn);
    void list(QList<Mountpoint> mpl);
    void added(Mountpoint mp, Error err);
    void deleted(Mountpoint mp, Error err);
    void error(Mountpoint mp, Error err);
    void updated(Mountpoint mp);
    void inited(Error err);
    void addedExcludes(int id, QStringList paths, bool immediate);
    void removedExcludes(int id, QStringList paths, bool immediate);

public slots:
    // The first half of stopping the backup: every folder is stopped in the
    // other managers, then stoppedManagers.
    void stopManagers(bool shutdown);
    void stopManagers();
    // The sync folder as a special backup folder (only localpath is used);
    // a second call only restarts it.
    void add_sync_mountpoint(QString name, QString localpath, QString remotepath);
    // The sync folder where the sync engine keeps it (empty: sync is off);
    // no folder inside it can become a backup folder.
    void setSyncRoot(QString path);
    // A new backup folder: checked locally, then against the device's
    // folders on the service, stored and created there (added, error).
    void add(QString path, QString name);
    // Toggles the folder's suspension (m carries the flag the caller knows).
    void suspend(Mountpoint m);
    // Stops the folder, deletes it on the service, then drops it (deleted).
    void del(Mountpoint m);
    // A scan of the folder now, from the user interface.
    void scan(Mountpoint m);
    void setSchedules(QList<MScheduler::MSchedulerPeriod> schdule);
    void listSchedules(int mountpoint);
    void listSchedules();
    void addExcludes(int mountpointId, QStringList paths, bool immediate);
    void removeExcludes(int mountpointId, QStringList paths);
    void listExcludes(int mountpointId);
    void listExcludes();
    void setDeviceName(QString name);
    void appeared(int id);
    void disappeared(int id);
    void scanRequested(int id);
    void scheduleStart();
    void scheduleStop();
    void scheduleNext(QPair<qint64, qint64> next, bool active);
    void stoppingTimer();
    void startingTimer();
    // The settle step after scans ended: folders with no new scan get
    // their final status.
    void stopScanningTick();
    void updateTick();

protected:
    void processInbox() override;
    void postStop() override;
    // The add and delete queues: Added folders are created on the service,
    // Ready ones queued for a scan, DeleteQueue ones stopped and deleted.
    void managerTick() override;

private:
    friend class MountpointStartStopTracker;

    MountpointWorker *mountpointWorker() const;
    void publish(std::unique_ptr<MountpointMessage> message);
    void markDirty(int id);
    void flushUpdates();
    void idleCheck();
    void stopAllFolders();
    // Suspend and resume (mountpointmanager_commands.cpp), once the folder
    // has no start or stop under way: the stop of a suspended folder that
    // runs, and the start (or schedule update) of a resumed one.
    void stopSuspended(int id);
    void startResumed(int id);
    void applySchedules(const QList<MScheduler::MSchedulerPeriod> &list,
                        bool startNewlyUnscheduled);
    // The start's steps after the database opened; the error that ended them.
    Error loadFolders();
    void announceFolders(const QList<MScheduler::MSchedulerPeriod> &periods);
    void addSyncFolderExclude(Error &e);
    void handleScannerReport(const Message &message);
    void handleNetworkReport(const Message &message);
    void handleDownloadReport(const Message &message);
    void handleExceptionReport(const Message &message);
    void handleUploadErrorReport(const Message &message);
    void handleShellCommand(const Message &message);
    // Fewer files uploaded than to upload in the folder's current pass.
    static bool uploadsPending(const Mountpoint &folder);

    // Adding (mountpointmanager_add.cpp).
    // The local checks of add; an error to refuse with, name and path as
    // they stand after the checks.
    Error validateNewFolder(QString &path, QString &name) const;
    static QString syncFolderConflict();
    void onRemoteFolders(const QString &path,
                         const QString &name,
                         const QByteArray &body,
                         const Error &err);
    void refuseAdd(const QString &name, const QString &path, const Error &err);
    Error createMountpoint(const QString &name, const QString &path);
    bool nameTaken(const QString &name) const;
    QString freeName(const QString &name) const;
    void finish_creating_mountpoint(Mountpoint mp, Error err);
    // The listing of this device's backup folders on the service.
    QString remoteFoldersUrl() const;
    // The answer to the listing of an add still waiting for it.
    void onListing(quint64 serial, const QByteArray &body, const Error &err);
    // Refuses every add whose listing is still on its way: its stub goes
    // with the stop or the next start, and with it the answer.
    void endListings();

    // Deleting (mountpointmanager_delete.cpp).
    void queueDelete(Mountpoint *folder);
    // Once the folder settled in the tracker: stops it if it runs, then
    // sends its delete.
    void stopThenSendDelete(int id);
    void sendDeleteMessage(int id);
    void finish_deleting_mountpoint(Mountpoint m, Error err);
    // At the stop of the folders: folders still being created on the
    // service keep their row, stored as Added, so the next start creates
    // them again (the service may have made them meanwhile).
    void deleteUnfinished();
    // Takes the record out of the tables and the list; the caller deletes it.
    void unlinkFolder(Mountpoint *folder);
    // The record is gone for good: its root's mount is forgotten too.
    void forgetRoot(const Mountpoint &folder);
    // The worker watches the folder's root, knowing the mount that held it.
    void watchRoot(const Mountpoint *folder);
    // The folder's uploaded count: completed files and the bytes on their
    // way, never past the pass's total.
    void setUploaded(Mountpoint *folder);

    std::shared_ptr<mupl::observer> m_uploadObserver;
    mupl::SendingBytes m_sending;
    QHash<int, Count> m_passCompleted; // the observer's completed count per folder
    bool m_allIdleAnnounced = false;
    QHash<int, Count> m_finishedCounts;
    QString m_deviceName;
    QString m_userName;
    QString m_databasePath;
    QString m_syncRoot;
    std::unique_ptr<MountpointDatabase> m_database;
    QStringList m_unfinished;
    QList<Mountpoint *> m_folders; // owned
    QHash<int, Mountpoint *> m_foldersById;
    QHash<QString, Mountpoint *> m_foldersByPath;
    QSet<int> m_scanning;               // folders whose scan runs, from the scanner's reports
    QHash<int, int> m_scanStopSnapshot; // per folder: scanStarts when its last scan ended
    QHash<int, int> m_scanStarts;       // per folder: scans started since construction
    QSet<int> m_dirty;
    qint64 m_lastFlush = 0;
    QTimer *m_updateTimer = nullptr;
    QTimer *m_stopScanningTimer = nullptr; // 300 ms settle after scans end
    QSet<int> m_deleting;
    bool m_stopped = false;
    bool m_stopRequested = false;
    MExcluder::MExcludes m_excludes;
    std::unique_ptr<MExcluder> m_excluder;
    QSet<int> m_excludedAboveRoot;
    Mountpoint::StatusCallback m_statusCallback;
    bool m_inPeriod = false;
    bool m_hasSchedules = false;
    MountpointStartStopTracker m_tracker;
    std::shared_ptr<Mftp::stub> m_stub;
    // Adds waiting for the service's listing, by serial number.
    struct PendingListing
    {
        QString path;
        QString name;
        std::shared_ptr<Mftp::cancellable> request;
    };
    QMap<quint64, PendingListing> m_listings;
    quint64 m_lastListing = 0;
    // Each root's mount, stored in the database as it is learnt.
    RootPresence m_roots;
    Clock m_clock;
};
