/*
 * Connects the message bus and the user's job requests to a worker that does the actual job
 * keeping. Requests and bus messages travel down as commands which the worker merely queues: new
 * jobs, aborts, activation changes and the outcome of a download. What the worker does with them
 * comes back through the signals connected in the constructor, to be published on the bus, emitted
 * again for listeners, or only logged. No job state is held here, so a handler needs nothing from
 * an earlier one.
 */
#include "download/jobmanager.h"

#include "download/jobmanagerworker.h"
#include "foundation/log/logger.h"
#include "managers/message.h"
#include "managers/messages/downloadmanagermessage.h"
#include "managers/messages/jobmanagermessage.h"
#include "managers/messages/mountpointmessage.h"

namespace {

const Log::LoggerRef jobManagerLog("JM");

} // namespace

Jobmanager::Jobmanager(const QString &databaseDir, QObject *parent)
    : AbstractManager(new JobmanagerWorker(databaseDir), parent)
    , m_databaseDir(databaseDir)
    , m_worker(static_cast<JobmanagerWorker *>(worker()))
{
    // The worker emits from its own thread, so Qt must know the argument types of its signals
    // before a queued delivery can carry them.
    JobmanagerMessage::registerMetaTypes();
    Count::registerMetaTypes();
    m_worker->setObjectName(QStringLiteral("JobmanagerWorker"));
    using W = JobmanagerWorker;
    connect(m_worker, &W::download, this, &Jobmanager::download);
    connect(m_worker, &W::failure, this, &Jobmanager::failure);
    connect(m_worker, &W::completed_job, this, &Jobmanager::completed_job);
    connect(m_worker, &W::updated_queue, this, &Jobmanager::updated_download_queue);
    connect(m_worker, &W::activated, this, &Jobmanager::activated);
    connect(m_worker, &W::startedQueue, this, &Jobmanager::startedQueue);
}

Jobmanager::~Jobmanager() = default;

void Jobmanager::start()
{
    AbstractManager::start();
    m_worker->activate();
}

// Both calls only queue a command. The activation comes with every job, so a worker that a
// StopWork message had deactivated is asked to run again too.
void Jobmanager::addDownloadJob(DownloadJobDescription job)
{
    m_worker->addJob(job);
    m_worker->activate();
}

void Jobmanager::abortDownloadJob(int id)
{
    MLOG_INFO(jobManagerLog, QStringLiteral("abort job %1").arg(id));
    // The download manager hears first, so that no file of the job starts
    // after the worker has let the job go.
    publishJobMessage(JobmanagerMessage::abort(id).release());
    m_worker->abortJob(id);
}

void Jobmanager::startedQueue(int id, DownloadJobDescription job, CountPair counts)
{
    publishJobMessage(JobmanagerMessage::started(id, job, counts).release());
    emit started_download_queue(id, job, counts);
}

void Jobmanager::activated(bool active)
{
    publishJobMessage(new JobmanagerMessage(active ? JobmanagerMessage::Activated
                                                   : JobmanagerMessage::Deactivated));
}

void Jobmanager::failure(Error error)
{
    MLOG_WARN(jobManagerLog, QStringLiteral("Error reported : %1").arg(error.toString()));
}

void Jobmanager::download(QList<DownloadJobFile> files)
{
    publishJobMessage(JobmanagerMessage::download(files).release());
}

void Jobmanager::completed_job(int id, Count completed, Count errors, DownloadJobDescription job)
{
    // A single failed file selects the first wording. Both signals go out in either case; only the
    // second carries the error count.
    if (errors.files != 0)
        MLOG_INFO(jobManagerLog,
                  QStringLiteral(
                      "Completed job but there were errors. ok files: %1 failed files: %2")
                      .arg(completed.toString(), errors.toString()));
    else
        MLOG_INFO(jobManagerLog, QStringLiteral("Completed job ok: %1").arg(completed.toString()));
    emit completed_download_queue(id);
    emit download_job_completed(completed, errors, job);
}

void Jobmanager::publishJobMessage(JobmanagerMessage *content)
{
    publish(
        std::make_unique<Message>(Message::JobManager, std::unique_ptr<MessageContent>(content)));
}

// Drains the inbox until take() gives null. Messages of other types are taken as well and have no
// effect.
void Jobmanager::processInbox()
{
    while (const Message *message = take()) {
        if (message->type() == Message::MountpointMessage)
            takeMountpointMessage(*message);
        else if (message->type() == Message::Downloader)
            takeDownloadMessage(*message);
    }
}

void Jobmanager::takeMountpointMessage(const Message &message)
{
    const auto *content = message.contentAs<MountpointMessage>();
    if (!content)
        return;
    if (content->action == MountpointMessage::StopWork) {
        MLOG_TRACE(jobManagerLog, QStringLiteral("stopping all download jobs"));
        m_worker->deactivate();
    } else if (content->action == MountpointMessage::AllStarted) {
        MLOG_TRACE(jobManagerLog, QStringLiteral("starting download jobs again"));
        m_worker->activate();
    }
}

void Jobmanager::takeDownloadMessage(const Message &message)
{
    const auto *content = message.contentAs<DownloadManagerMessage>();
    if (!content || content->action != DownloadManagerMessage::Downloaded
        || content->files.isEmpty())
        return;
    // Only the first file of the message is read, so one message yields at most one result.
    const Mftp::FileMetaData &meta = content->files.first();
    // The queue number becomes the result's job id below; -1 names no job, so that download is not
    // passed to the worker.
    if (meta.queue == -1)
        return;
    DownloadJobFile file;
    file.id = meta.id;
    file.jobid = meta.queue;
    file.uri = meta.remotepath;
    // This is the path the download wrote, which carries the temporary suffix. The final path is
    // kept by the worker in m_targets, under the job and file id set above.
    file.localpath = meta.localPath;
    file.checksum = meta.md5;
    file.modified = meta.modified;
    file.created = meta.created;
    file.revision = meta.revision;
    file.bytes = meta.size;
    // The status follows from the error alone: Downloaded as an action also arrives with an error
    // set, and then counts as Failed.
    file.status = content->error.type() != Error::NoError ? DownloadJobFile::Failed
                                                          : DownloadJobFile::Completed;
    m_worker->addResult(file, content->error);
}
