#pragma once

#include "download/downloadjobdatabase.h"
#include "download/jobdatabase.h"
#include "foundation/count.h"
#include "foundation/error.h"
#include "managers/abstractmanagerworker.h"
#include "managers/messages/downloadjobdescription.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

// The worker of the restore job manager: keeps the job list "jobs.db" and
// the file databases of the loaded jobs, hands each job's files to the
// download manager in batches of at most FeedSize a step, records every
// outcome, hands failed files out again RetryDelaySecs after their failure
// (the fifth failure gives the file up), completes zero-byte files on the
// spot and ends the jobs whose files are all done. Its progress goes out as
// signals that the manager relays.
//
// A file is downloaded to "<target>.mivraclouddownload" and put at its
// target only once the download verified its size and MD5, never over what
// the user has there: a file with the same bytes is left alone, one with
// other bytes is kept and the restored version goes beside it under a
// conflict name (RestorePlacement). Every step below the job's folder is
// taken from a descriptor of it, following no link; the folder itself is
// opened once when the job starts, a link there refused, and its identity
// (device and inode) kept: a file that finds another folder (or a link) in
// its place is refused. A part at the temporary name is resumed only when the
// job recorded handing the file out before.
// Targets lie inside the job's folder; a row that names one outside, or an
// entry in the way that the job may not touch (a link, a file it did not
// write), fails at once and is never retried.
//
// Lives on its own thread (AbstractManagerWorker), made and owned by
// Jobmanager. The manager's commands each take the data mutex for one
// append; the work step holds it for its whole run. Log tag "JMW".
class JobmanagerWorker : public AbstractManagerWorker
{
    Q_OBJECT

public:
    static constexpr int FeedSize = 10;
    static constexpr qint64 RetryDelaySecs = 30;
    // A file's tries while its job stays loaded: the last one keeps its part.
    static constexpr int MaxAttempts = 5;

    // One loaded job.
    struct ActiveJob
    {
        Count total;
        Count queued;    // handed out, zero-byte and refused files included
        Count completed; // done: downloaded, zero-byte, or already done at load
        Count assumedOk; // done without a download since the load
        Count errors;    // given up, or refused
        int id = 0;
        DownloadJobDescription description;
        std::shared_ptr<DownloadJobDatabase> database;
        // The job's folder as opened when its first files went out (a link
        // there refused, the folder made when missing): its identity, which
        // every file of the job is made below, or why it was refused. The
        // identity is kept in the job's row: a load after a restart opens
        // only that folder.
        bool folderOpened = false;
        QString folderIdentity;
        Error folderError;

        QString toString() const;
        // A file counted in errors for good; the first one's reason is the
        // one the job's end gives.
        void failed(qint64 bytes, const QString &why)
        {
            errors += Count(1, bytes);
            if (description.failure.isEmpty())
                description.failure = why;
        }
    };
    using ActiveJobPtr = std::shared_ptr<ActiveJob>;

    // One failed file waiting to be handed out again.
    struct JobError
    {
        qint64 time = 0; // seconds since 1970 when the failure was recorded
        Error error;
        DownloadJobDatabase::File file;
    };
    using JobErrorPtr = std::shared_ptr<JobError>;

    struct FileResult
    {
        Error error;
        DownloadJobDatabase::File file;
    };

    using Clock = std::function<qint64()>; // seconds since 1970

    explicit JobmanagerWorker(const QString &databaseDir);
    ~JobmanagerWorker() override;

    // The clock of the retry delays (the system's by default); before start.
    void setClock(Clock clock);

    // The manager's commands; any thread.
    void addJob(const DownloadJobDescription &job);
    void abortJob(int id);
    void activate();
    void deactivate();
    void addResult(const DownloadJobDatabase::File &file, const Error &error);

    // Where a file of the job is written while it downloads.
    static QString temporaryPath(const QString &target);

signals:
    void updated_queue(int id, CountPair counts);
    void startedQueue(int id, DownloadJobDescription job, CountPair counts);
    void activated(bool active);
    void completed_job(int id, Count completed, Count errors, DownloadJobDescription job);
    // A batch for the download manager, by value: nothing is left to free
    // should the receiver be gone.
    void download(QList<DownloadJobDatabase::File> files);
    void failure(Error error);

protected:
    void workStep() override;
    bool gracefulStopDone() override;
    void beginGracefulStop() override;
    void cleanup() override;

private:
    // The step's parts, under the mutex (jobmanagerworker_step.cpp).
    bool openJobList();
    void processActivation();
    void processAborts();
    void addNewJobs();
    void processResults();
    void processResult(const FileResult &result);
    Error putInPlace(const ActiveJob &job,
                     const DownloadJobDatabase::File &file,
                     const QString &target);
    void completeJobs();
    void checkCompleted(const ActiveJob &job);
    // Loading and feeding (jobmanagerworker_feed.cpp).
    void resetJobs();
    void loadPendingJobs();
    void loadJob(const JobDatabase::Job &row);
    void feedDownloads();
    void feedJob(ActiveJob &job);
    // Opens the job's folder once, when it starts (or the folder its row
    // names, when loaded again), recording its identity in the row: false
    // when refused (job.folderError), and then every file of the job is.
    bool openJobFolder(ActiveJob &job);
    // A zero-byte file written in place: the error when it could not be
    // (PermissionDenied for an entry in the way, which is refused).
    Error completeEmptyFile(ActiveJob &job, DownloadJobDatabase::File &file);
    void failRefusedFile(ActiveJob &job, DownloadJobDatabase::File &file, const QString &why);
    void readdFailedFiles(ActiveJob &job);
    // The job, its row and its file removed; completed_job emitted.
    void endJob(const ActiveJobPtr &job);
    void removeJobFiles(const JobDatabase::Job &row);
    void dropActiveJobs();

    // The target of the file: its local path, or the job's folder and its
    // relative remote path; empty when that lies outside the job's folder.
    static QString targetOf(const DownloadJobDescription &job,
                            const DownloadJobDatabase::File &file);

    QString m_directory;
    QString m_jobListPath;
    std::unique_ptr<JobDatabase> m_jobList;
    QList<FileResult> m_results;
    QHash<int, QList<JobErrorPtr>> m_failedFiles;
    QHash<int, QHash<int, JobErrorPtr>> m_retryingFiles;
    // Loaded jobs by id, in id order: the lowest is fed until it leaves.
    QMap<int, ActiveJobPtr> m_activeJobs;
    QList<int> m_pendingJobIds;
    QSet<int> m_recountJobIds;
    QList<int> m_completedJobIds;
    QList<bool> m_activationCommands;
    QList<int> m_abortCommands;
    QSet<int> m_abortedJobIds;
    bool m_active = false;
    QList<DownloadJobDescription> m_newJobs;
    // The final path of each file handed out, by job and file id: the
    // download's own path is the temporary one.
    QHash<int, QHash<int, QString>> m_targets;
    Clock m_clock;
};
