#pragma once

#include "backup/scan/folderlisting.h"
#include "backup/scan/removalsinflight.h"
#include "backup/scan/scandatabase.h"
#include "backup/scan/scantask.h"
#include "backup/scan/sstate.h"
#include "backup/watcher/event.h"
#include "foundation/error.h"
#include "lib/shell-ext/shell-ext-net/pathstate.h"
#include "managers/abstractmanagerworker.h"
#include "managers/messages/mountpoint.h"
#include "managers/messages/scancounts.h"
#include "managers/messages/scanmanagermessage.h"
#include "managers/messages/scantypes.h"
#include "upload/uploaddata.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

class FilesystemWatcher;
class FilesystemWatcherDelayer;
class MExcluder;
class ScanTaskQueue;
class Watch;

namespace mupl {
class uploadstub;
}

// The scanner: the worker thread of the scan manager. It keeps the backup
// folders the backup-folder manager started, watches them, walks them,
// mirrors them in the scan database ("sm.db"), hands new and changed files to
// the upload engine through its own stub and reports what it found through
// its signals, which the scan manager publishes on the bus.
//
// Everything it does is a ScanTask in one queue; each 250 ms work step runs
// at most one. The scan manager (on the backup thread) calls the request
// operations, which only append to the worker's queues and tables under the
// data mutex and never wait for the worker's thread. The thread runs at the
// lowest processor and disk priority. Owned by the scan manager, which
// starts and stops it.
class ScanManagerWorker : public AbstractManagerWorker
{
    Q_OBJECT

public:
    using ScanResults = Scan::ScanResults;
    static constexpr ScanResults Completed = Scan::Completed;
    static constexpr ScanResults Aborted = Scan::Aborted;

    // One entry a scan listed.
    struct ScannerFinding
    {
        enum Kind {
            Other = 0,
            File = 1,
            Folder = 2,
        };
        qint32 kind = Other;
        quint32 created = 0;  // seconds since 1970 UTC; files only
        quint32 modified = 0; // seconds since 1970 UTC; files only
        qint64 size = 0;      // files only
    };
    // The entries of one listed folder by full path.
    using ScannerFindings = QHash<QString, std::shared_ptr<ScannerFinding>>;

    // What the comparison of one listed folder decided.
    struct FolderComparison
    {
        qint32 state = 0;     // Updated (5) when a new digest was stored
        bool changed = false; // false: unchanged by its digest, or no database
        ScanMessageFindingList findings;
        qint32 folderRowId = -1;
        qint32 changedFiles = 0; // changed and newly recorded files
        qint64 changedBytes = 0;
    };

    // How long a removal sent to the service holds up an entry of its name
    // while no answer comes.
    static constexpr qint64 RemovalAnswerLimitMsecs = 10 * 60 * 1000;

    // Whether the scans take hidden files in: set by the constructor and kept
    // equal to the worker's setting by its work step. Process-wide.
    static std::atomic<bool> hiddenFilesIncluded;

    // The backup set-up passes the application-data folder + "/db/sm.db" and
    // a null pointer, which nothing reads.
    ScanManagerWorker(bool includeHidden, const QString &databasePath, QObject *unused = nullptr);
    // The same, in the argument order of the backup managers' factories.
    ScanManagerWorker(const QString &databasePath, bool includeHidden);
    ~ScanManagerWorker() override;

    QString databasePath() const { return m_databasePath; }
    // How long the delay stage of each watch started from now on holds an
    // event (10000 ms unless set); any thread.
    void setWatchDelay(int msecs) { m_watchDelayMsecs = msecs; }
    // The setting as last requested; any thread.
    bool includeHidden() const;

    // Request operations: any thread but the worker's own; each takes the
    // data mutex for its own work only.
    void loadMountpoint(const Mountpoint &mountpoint);
    void unloadMountpoint(const Mountpoint &mountpoint, bool noReset);
    void scanMountpoint(const Mountpoint &mountpoint);
    void queueDelete(const Mountpoint &mountpoint);
    void queueExclude(int mountpointId, const QStringList &patterns, bool immediate);
    void queueUnexclude(int mountpointId, const QStringList &patterns);
    void queueReset(const ScanTask::ResetPairs &pairs);
    void queueRescan(const QHash<int, QSet<int>> &folders);
    void queryPathState(const QString &path);
    void queueNetworkResults(const QList<Scan::ServerResult> &results);

    // Scan producers, any thread; they take the data mutex.
    void queueTreeScan(const Mountpoint &mountpoint);
    void queueDiscoveredScan(int mountpointId, const QString &path);
    void startFolderScan(int mountpointId, const QString &path);

signals:
    void pathQueried(const QString &path, shellext::net::PathState state);
    void scanning(int mountpointId, Scan::ScanType type);
    void progress(Scan::ScanProgress progress);
    void found(int mountpointId, ScanMessageFindingList findings);
    void done(int mountpointId, ScanManagerWorker::ScanResults result, Scan::ScanType type);
    void available(int mountpointId);
    void unavailable(int mountpointId);
    void mountpointDeleted(int mountpointId);
    void mountpointCreated(int mountpointId);
    void excludeAdded(int mountpointId, const QStringList &patterns);
    void excludeRemoved(int mountpointId, const QStringList &patterns);
    void cancelActions(int mountpointId, QList<int> toCancel);
    void mountpointStatus(
        int mountpointId,
        ScanCounts::Counts local,
        ScanManagerMessage::ScanMountpointStatusReasons reason = ScanManagerMessage::NoReason);
    void ignoredRequest(int mountpointId, int folderId = -1);

public slots:
    // Under the data mutex, then asks for a work step at once, which queues a
    // forced full scan of every loaded folder when the value changed. A
    // request operation like the others (a slot so that it can be posted).
    void setIncludeHidden(bool include);
    // A watch event that passed the delay stage.
    void changed(const Event &e);
    // The end of one upload this worker started.
    void finished_upload(std::shared_ptr<mupl::uploadrequest> req, Error err);

protected:
    void init() override;
    void cleanup() override;
    void workStep() override;
    bool gracefulStopDone() override { return true; }

    // The tasks, run by the work step on the worker's thread.
    virtual void scanTree(int mountpointId, Scan::ScanType type, const QString &path, bool forced);
    virtual void scanFolder(int mountpointId, const QString &path, bool forced);
    virtual void startWatch(int mountpointId, const QString &path);
    virtual void stopWatch(int mountpointId, const QString &path, bool noReset);
    virtual void excludePaths(int mountpointId, const QStringList &patterns, bool immediate);
    virtual void unExcludePaths(int mountpointId, const QStringList &patterns);
    virtual void deleteMountpointRecords(int mountpointId, const QString &path);
    virtual void resetFiles(const ScanTask::ResetPairs &pairs);

    // Compares one listed folder (its digest: 16 raw MD5 bytes) with its
    // rows, writes the changes and returns the findings. Consumes the
    // entries it matched against rows; full: the counters are being rebuilt
    // by a full tree scan rather than adjusted. fresh: the folder's row was
    // made by the running tree scan, so no rows lie below it yet.
    FolderComparison compareFolder(
        const std::shared_ptr<Scan::Database::FoldersTableRecord> &folder,
        const QByteArray &digest,
        ScannerFindings &entries,
        bool forced,
        bool full,
        bool fresh = false);
    // Turns the rows of entries an exclusion now covers into removals;
    // empties the table.
    ScanMessageFindingList removeExcludedEntries(
        const std::shared_ptr<Scan::Database::FoldersTableRecord> &folder,
        ScannerFindings &excluded);
    // The row id of the backup folder's root row, made when missing; an older
    // backup folder's rows at the same path are deleted first. -1 after six
    // attempts.
    int ensureRootFolder(int mountpointId, QString path, int attempt);
    // Undoes the unfinished work the backup folder's rows record.
    void revertPendingWork(int mountpointId);
    // Starts uploads for new and changed files, aborts uploads of removed
    // paths and emits found with the rest.
    void push_found(int mountpointId, const ScanMessageFindingList &findings);

    // After an upload ended (not cancelled): when the file may hold newer
    // content than the snapshot that went up (changed since, or read in the
    // second of its last write, which the whole seconds of a row cannot
    // tell apart), its row and folder are set to be compared again and its
    // folder is scanned, at once or once that second is over. False when a
    // row could not be written (the caller's transaction is rolled back).
    bool recheckUploaded(const Scan::Database::FilesTableRecord &row,
                         const mupl::uploaddata &data,
                         bool failed);
    struct Settling
    {
        qint64 due = 0; // ms since the epoch
        int fileId = -1;
        QString local;
        QString root; // the backup folder the file is read from
        qint64 size = 0;
        quint32 created = 0;
        quint32 modified = 0;
        qint64 modifiedMs = -1;
        bool readAtOnce = false;
    };
    // Settles the rows whose second is over, then waits for the next.
    void settleDue();
    // Makes sure a look comes at due (ms since the epoch) or before.
    void armSettling(qint64 due);
    void settleUploaded(const Settling &settling);

    // Hands non-empty findings on, queues a scan of every folder a folder
    // scan found new, and reports the counts.
    void publishFolderFindings(const QString &folderPath,
                               int mountpointId,
                               const ScanMessageFindingList &findings,
                               bool fromTreeScan);
    // Before a full scan of a folder on another file system than the
    // program's: waits up to a minute for a drive that lists nothing.
    void waitForRootContent(const QString &path);

    // Whether a listed folder's rows may be compared with its listing. A
    // listing that failed never may: the folder keeps its rows, and the
    // user sees the folder and the reason (read failures other than the
    // folder being gone or a link). Nor may a folder that was a mount point
    // and is now on its parent's file system, or lists nothing: a drive
    // unmounted below the backup folder keeps its rows until it is back, as
    // an unmounted root does. parentDevice: the parent folder's device, 0
    // when unknown.
    bool listingComparable(int mountpointId,
                           const QString &folderKey,
                           const Scan::ListingReadAhead::Listing &listing,
                           dev_t parentDevice);
    // One entry per folder in the user's error list for what the scans
    // could not read there (a finding with action PersistedError that the
    // upload-error manager records and retries by rescanning the folder),
    // withdrawn (action Persisted) once the folder lists whole again.
    // Whether the folder had another problem, or none, before.
    bool reportFolderProblem(int mountpointId, const QString &folderKey, const QString &text);
    void clearFolderProblem(int mountpointId, const QString &folderKey);
    // Sorts out the names no row can carry: names that are not valid UTF-8
    // (logged, left out) and a name listed in two normalization forms (the
    // one whose bytes are its NFC form is kept, as the uploads open that
    // one). Reports them as one entry for the folder, or withdraws it.
    void dropUncarriedNames(int mountpointId,
                            const QString &folderKey,
                            std::vector<Scan::ListedEntry> &entries);

    ScanCounts &scanCounts() { return m_scanCounts; }
    std::shared_ptr<mupl::uploadstub> uploadStub() const;
    SState &scanState() { return m_scanState; }
    // A copy of the loaded backup folder; id -1 when not loaded.
    Mountpoint loadedMountpoint(int mountpointId) const;

    // Server results and path-state queries, run by the work step and the
    // scans.
    void processResults();
    void answerStateQueries();
    // The worker's watcher; its thread only.
    FilesystemWatcher &watcher() { return *m_watcher; }
    // Whether long database work should end early: once a stop was asked for.
    virtual bool stopRequested() const { return !keepRunning(); }
    // The next task by the queue's rule, or null; under the data mutex.
    std::unique_ptr<ScanTask> takeTask();
    // Which backup folder each watch belongs to (watch id -> folder id).
    QHash<int, int> watchMountpoints() const { return m_watchMountpoints; }

    // The scan database; exists while the worker's thread runs.
    Scan::Database &database() { return *m_database; }
    // Tests shorten the limit of RemovalAnswerLimitMsecs; worker's thread.
    void setRemovalAnswerLimit(qint64 msecs) { m_removalAnswerLimitMsecs = msecs; }

private:
    bool isExcludedPath(int mountpointId, const QString &path) const;
    // The same, logging an excluded path.
    bool excludedLogged(int mountpointId, const QString &path) const;
    // Reads and clears the abort request under the data mutex; tells
    // whether server results wait.
    bool takeAbort(bool *resultsWaiting);
    void dropFileRow(const std::shared_ptr<Scan::Database::FilesTableRecord> &row,
                     QList<std::shared_ptr<ScanManagerMessage::ScanFinding>> &findings,
                     bool excluded);
    // A compared folder without pending work is Persisted again.
    void finishFolder(int mountpointId,
                      const std::shared_ptr<Scan::Database::FoldersTableRecord> &row,
                      const FolderComparison &comparison);
    // Appends under the data mutex.
    void appendTask(std::unique_ptr<ScanTask> task);
    // Turns the retry requests into FolderScan tasks.
    void drainRescanFolders(const QHash<int, QSet<int>> &rescans);
    void runTask(const ScanTask &task);
    void requestWorkStep();
    // Carries out the actions the tracker released: removals that waited for
    // an upload or a removal to end, folders that are complete now.
    void runReleasedActions();
    // Records the server's answer to one removal in the rows.
    void applyRemovalResult(const Scan::ServerResult &result);
    // After a removal's answer, or a released removal that was not sent: the
    // folder is compared again when an entry waited for that removal, or
    // when the removed path is back on disk.
    void compareAgainAfterRemoval(int folderId, const QString &removedPath);
    // Removals without an answer past their limit hold nothing up any more.
    void dropOverdueRemovals();
    // Whether the folder, or one above it, is an entry that waits for a
    // removal's answer before its parent takes it up.
    bool isDeferredFolder(const QString &path) const;
    // The delay stage of each live watch runs on the worker's thread: made
    // again when the thread starts, ended when it ends.
    void startDelayer(int watchId, Watch *watch);
    // Deletes the stages of removed watches once they hold nothing.
    void dropIdleRetiredDelayers();

    const QString m_databasePath;
    std::shared_ptr<mupl::uploadstub> m_uploadStub; // made on the worker's thread; data mutex
    QHash<QString, mupl::upload_id_t> m_uploadsByPath;
    // The path and file row of each upload under way.
    struct UploadOf
    {
        QString path;
        int fileId = -1;
    };
    QHash<mupl::upload_id_t, UploadOf> m_uploads;
    // Uploaded files read in the second of their last write, to be looked at
    // again once it is over, by row id (the latest upload of each), and when
    // the earliest timer armed for them fires (-1: none).
    QHash<int, Settling> m_settling;
    qint64 m_settlingArmedFor = -1;
    // While a tree scan runs: the folder rows it made and has not come to
    // yet, by path, with their ids (a first scan need not ask the database
    // for rows below them).
    bool m_collectFreshFolders = false;
    QHash<QString, int> m_freshFolders;
    std::unique_ptr<FilesystemWatcher> m_watcher;
    QHash<int, int> m_watchMountpoints;                 // watch id -> backup folder
    QHash<int, std::shared_ptr<MExcluder>> m_excluders; // -1: the global matcher
    QHash<int, int> m_rootFolders;                      // backup folder -> root row
    SState m_scanState;
    ScanCounts m_scanCounts;
    QSet<int> m_seenMountpoints; // manager's thread only
    bool m_includeHidden = false;
    QStringList m_stateQueries;
    std::unique_ptr<ScanTaskQueue> m_queue;
    QHash<int, Mountpoint> m_mountpoints;
    QHash<int, Mountpoint> m_unloading;
    std::unique_ptr<Scan::Database> m_database; // exists while the thread runs, on that thread
    bool m_abortScan = false;
    int m_scanningMountpoint = -1;
    QList<Scan::ServerResult> m_networkResults;
    QHash<int, QSet<int>> m_rescanFolders;
    // Worker's thread only: the removals sent and not answered, and the
    // folders holding entries that wait for one of them.
    RemovalsInFlight m_removalsInFlight;
    QSet<int> m_foldersAwaitingRemovals;
    QSet<QString> m_deferredFolders; // the waiting folder entries by path
    QElapsedTimer m_monotonic;       // the removals' clock
    qint64 m_removalAnswerLimitMsecs = RemovalAnswerLimitMsecs;
    QSet<int> m_sanitizedMountpoints;
    // Folders reported to the user through reportFolderProblem, by row id.
    QHash<int, QString> m_folderProblems; // the text reported
    // Worker's thread only: the live watches by id, their delay stages, and
    // the stages of removed watches that still deliver held events.
    QHash<int, Watch *> m_watches;
    std::unordered_map<int, std::unique_ptr<FilesystemWatcherDelayer>> m_delayers;
    std::vector<std::unique_ptr<FilesystemWatcherDelayer>> m_retiredDelayers;
    std::atomic<int> m_watchDelayMsecs{10000};
    bool m_stepRunning = false; // worker's thread: a work step is under way
};
