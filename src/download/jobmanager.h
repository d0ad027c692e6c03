#pragma once

#include "foundation/count.h"
#include "foundation/error.h"
#include "managers/abstractmanager.h"
#include "managers/messages/downloadjobdescription.h"
#include "managers/messages/downloadjobfile.h"

#include <QList>
#include <QString>

class JobmanagerMessage;
class JobmanagerWorker;
class Message;

// The restore job manager: runs the restore jobs the user starts. Its
// JobmanagerWorker keeps the jobs and their files; the manager passes new
// jobs and aborts to it, publishes its batches for the download manager
// (bus type 11), hands the download manager's outcomes (type 3, kind 2) back
// to it, and relays its progress to the download queue list and to
// BackupManager, which shows "Download completed!" for an ended job.
//
// A bus member of type 11 on the backup thread, made by BackupManager after
// the download manager and started last; its start activates the worker, and
// the backup-folder manager's stop-work and start-work messages deactivate
// and activate it. Log tag "JM".
class Jobmanager : public AbstractManager
{
    Q_OBJECT

public:
    explicit Jobmanager(const QString &databaseDir, QObject *parent = nullptr);
    ~Jobmanager() override;

    // The base's start, then the worker is activated.
    void start() override;

    QString databaseDir() const { return m_databaseDir; }
    // The worker, for tests that set its clock before the start.
    JobmanagerWorker *jobWorker() const { return m_worker; }

signals:
    void started_download_queue(int id, DownloadJobDescription job, CountPair counts);
    void updated_download_queue(int id, CountPair counts);
    void completed_download_queue(int id);
    void download_job_completed(Count completed, Count errors, DownloadJobDescription job);

public slots:
    void addDownloadJob(DownloadJobDescription job);
    // Publishes the abort for the download manager first, then tells the worker.
    void abortDownloadJob(int id);
    // From the worker: published as Started, then started_download_queue.
    void startedQueue(int id, DownloadJobDescription job, CountPair counts);
    // Published as Activated or Deactivated.
    void activated(bool active);
    // Logged only.
    void failure(Error error);
    // Publishes the worker's batch for the download manager.
    void download(QList<DownloadJobFile> files);
    // Logs the outcome, then completed_download_queue and download_job_completed.
    void completed_job(int id, Count completed, Count errors, DownloadJobDescription job);
    // Publishes the content with type 11; the bus owns it from then on.
    void publishJobMessage(JobmanagerMessage *content);

protected:
    void processInbox() override;

private:
    void takeMountpointMessage(const Message &message);
    void takeDownloadMessage(const Message &message);

    QString m_databaseDir;
    JobmanagerWorker *m_worker; // owned by the base
};
