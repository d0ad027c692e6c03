#pragma once

#include "foundation/error.h"
#include "managers/abstractmanager.h"
#include "managers/abstractmanagerworker.h"
#include "managers/backupservices.h"
#include "upload/uploaddata.h"

#include <QHash>
#include <QMetaType>
#include <QMultiMap>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace mupl {
class uploadstub;
}

class Message;

// The upload-error manager's worker: a plain worker thread with no work of
// its own (the manager does everything on the backup thread).
class UploadErrorManagerWorker : public AbstractManagerWorker
{
    Q_OBJECT

protected:
    void workStep() override {}
    bool gracefulStopDone() override { return true; }
};

// The register of backup uploads that failed, per backup folder, and their
// retries. A bus manager on the backup thread (message type 9): it watches
// every result of the upload engine through its own stub, records a failed
// backup upload (tag not -1, meta "id" and "parent") as an UploadError,
// forgets it when the file is uploaded later, removed, or its backup folder
// stopped, and tells the upload-error model about every change. A folder the
// scanner could not read, whole or in part, is one more entry (the scanner's
// found finding with action PersistedError; id: the folder's negated row id),
// withdrawn by a finding with action Persisted or the folder's removal. It publishes
// the error count per folder (at most one message a second, one after every
// change) and, once an error type was last seen more than 600 s ago, asks
// the scan manager to rescan the folders that hold failed files (each backup
// folder at most every 30 s), which uploads them again.
//
// Its times come from a monotonic clock that tests replace (setClock).
class UploadErrorManager : public AbstractManager
{
    Q_OBJECT

public:
    // One failed upload of the backup, as the upload-error model gets it.
    struct UploadError
    {
        enum State {
            Detected = 0,   // failed once
            Redetected = 1, // failed again
            Resolving = 2,  // the scanner found the file again: an upload is under way
        };

        Error error;      // the first failure's error, kept through later ones
        int id = 0;       // the file's row id in the scan database
        int parent = 0;   // the row id of the file's folder
        int folderId = 0; // the backup folder
        QString path;     // the file's local path
        int attempts = 1; // failures seen
        int state = Detected;
        // The manager's clock (monotonic ms) at the last failure or the last
        // rescan request that included the file.
        qint64 since = 0;
    };

    // Answers, by error type, whether a retry pass takes errors that are not due.
    using force_retry_func = UploadRetryPredicate;
    // Monotonic milliseconds.
    using Clock = std::function<qint64()>;

    static constexpr qint64 DueAfterMsecs = 600 * 1000;
    static constexpr qint64 FolderRetryMsecs = 30000;
    static constexpr qint64 PushSpacingMsecs = 1000;
    static constexpr int PushInterval = 500;
    static constexpr int CheckInterval = 5000;

    // Milliseconds on a monotonic clock (QElapsedTimer's): no wrap after a
    // day, no jump when the wall clock is set. The default clock.
    static qint64 monotonicMsecs();

    explicit UploadErrorManager(QObject *parent = nullptr);
    ~UploadErrorManager() override;

    // The base start, then, once, the stub that forwards every upload result.
    void start() override;

    // Replaces the clock (an empty function restores the monotonic one) and
    // restarts the push clock on it. Backup thread, before the first error.
    void setClock(Clock clock);

    // Recorded errors, all folders together. Backup thread.
    int errorCount() const { return m_fileFolders.size(); }

signals:
    void addedError(UploadErrorManager::UploadError error);
    void updatedError(UploadErrorManager::UploadError error);
    void clearedError(int id);

public slots:
    // A retry pass over every folder, taking the errors whose type the
    // function accepts even when they are not due.
    void retry_requested(UploadErrorManager::force_retry_func retry);
    // Retries every error (not under way) of one folder, -1 for all.
    void retryRequested(int mountpointId);
    void queue_error_push();
    void push_errors();
    void check_errors();
    // One result of the upload engine, as the stub forwards it.
    void upload_finished(std::shared_ptr<mupl::uploadrequest> req, Error err);

protected:
    void processInbox() override;

private:
    struct Folder
    {
        int id = 0;
        qint64 since = 0; // creation, or the last rescan request
        QHash<int, UploadError> errors;
        // The errors' paths in order, so that a removed folder finds what
        // lies below it without a walk over every error.
        QMultiMap<QString, int> byPath;
    };

    qint64 now() const;
    bool isDue(int type, qint64 moment) const;
    void record(int id, int parent, const Error &error, const QString &path, int folderId);
    void resolve(int id);
    void retryPass(Folder &folder, const force_retry_func &retry);
    void retryAll(const force_retry_func &retry);
    void startIfStopped(QTimer &timer);
    bool hasErrors() const;

    void handleMountpointMessage(const Message &message);
    void handleScanManagerMessage(const Message &message);
    void handleExceptionManagerMessage(const Message &message);

    Clock m_clock;
    Error m_lockError;
    // Per error type: clock time of its last failure.
    QHash<int, qint64> m_lastSeen;
    qint64 m_pushClock = 0;
    QTimer m_pushTimer;
    std::shared_ptr<mupl::uploadstub> m_stub;
    QHash<int, int> m_ignoredTypes;
    QTimer m_checkTimer;
    QHash<int, Folder> m_folders;
    // File id -> backup folder id, for every recorded error.
    QHash<int, int> m_fileFolders;
    // Entries the scanner reported without a row (a name that clashes, a row
    // it could not write) are recorded under ids below zero, one per path.
    QHash<QString, int> m_unrecordedIds;
    int m_lastUnrecordedId = 0;
};

Q_DECLARE_METATYPE(UploadErrorManager::UploadError)
