/*
 * Feeds download requests from two sources into one worker and sends each outcome back to where
 * the request came from. Sync files arrive through download_please and travel under queue -1;
 * restore files arrive as bus messages and travel under their job id. The worker's signals come
 * back to this object, where downloaded() looks at the queue to choose between a signal and a bus
 * message. Limits, aborts and availability are passed on to the worker, which stores them for its
 * own thread.
 */
#include "download/downloadmanager.h"

#include "download/downloadmanagerworker.h"
#include "foundation/log/logger.h"
#include "managers/message.h"
#include "managers/messages/downloadmanagermessage.h"
#include "managers/messages/jobmanagermessage.h"
#include "managers/messages/mountpointmessage.h"
#include "mftp/download/downloadtask.h"

namespace {

const Log::LoggerRef downloadManagerLog("DLM");

} // namespace

// The worker is made before the base is constructed and handed to it, so worker() returns that
// same object and the static_cast holds. It gets no parent here, since Qt does not move an object
// with a parent to another thread.
Downloadmanager::Downloadmanager(int maxDownloads,
                                 qint64 downloadRate,
                                 const QString &databaseDir,
                                 const Credentials &,
                                 QObject *parent)
    : AbstractManager(new DownloadmanagerWorker(maxDownloads, downloadRate, databaseDir), parent)
    , m_worker(static_cast<DownloadmanagerWorker *>(worker()))
{
    // Qt can carry a signal's argument between threads only when its type is registered, so this
    // comes before the connections.
    SyncManagerMessage::registerMetaTypes();
    JobmanagerMessage::registerMetaTypes();
    m_worker->setObjectName(QStringLiteral("DownloadmanagerWorker"));
    using W = DownloadmanagerWorker;
    // With the default connection type, a signal emitted on the worker's thread is queued and its
    // slot runs on the manager's thread.
    connect(m_worker, &W::downloaded, this, &Downloadmanager::downloaded);
    connect(m_worker, &W::failure, this, &Downloadmanager::failure);
    connect(m_worker, &W::availiability, this, &Downloadmanager::availiable);
    connect(m_worker, &W::added, this, &Downloadmanager::added);
    connect(m_worker, &W::update, this, &Downloadmanager::update);
    // progress has two overloads, for one file and for the totals, so each connection has to name
    // its signature.
    connect(m_worker,
            qOverload<int, qint64, qint64>(&W::progress),
            this,
            qOverload<int, qint64, qint64>(&Downloadmanager::progress));
    connect(m_worker, &W::removed, this, &Downloadmanager::removed);
    connect(m_worker,
            qOverload<Count, Count>(&W::progress),
            this,
            qOverload<Count, Count>(&Downloadmanager::progress));
    connect(m_worker, &W::all_downloads_completed, this, &Downloadmanager::all_downloads_completed);
}

void Downloadmanager::start()
{
    AbstractManager::start();
    m_worker->setAvailable(true);
}

void Downloadmanager::setMaxDownloads(int maxDownloads)
{
    m_worker->setMaxDownloads(maxDownloads);
}

void Downloadmanager::setMaxRate(qint64 downloadRate)
{
    m_worker->setMaxRate(downloadRate);
}

// The file's own id goes along as the caller id and comes back in the outcome, which is how the
// receiver of download_completed can match it to its request.
void Downloadmanager::download_please(SyncManagerMessage::SyncFile file)
{
    Mftp::FileMetaData meta;
    meta.created = file.created;
    meta.modified = file.modified;
    meta.localPath = file.localpath;
    meta.size = file.size;
    meta.md5 = file.md5;
    meta.revision = file.revision;
    meta.remotepath = file.remotepath;
    meta.root = file.root;
    meta.flags = Mftp::DownloadTask::InSyncFolder;
    m_worker->enqueue(DownloadRequest::make(-1, file.id, meta));
}

void Downloadmanager::abort_sync_downloads()
{
    MLOG_TRACE(downloadManagerLog, QLatin1String(Q_FUNC_INFO));
    // Restore jobs run under their own job ids, so this leaves their downloads alone.
    m_worker->abortQueue(-1);
}

Mftp::FileMetaData Downloadmanager::metadataOf(const DownloadJobFile &file)
{
    Mftp::FileMetaData meta;
    meta.queue = file.jobid;
    meta.id = file.id;
    meta.created = file.created;
    meta.modified = file.modified;
    meta.revision = file.revision;
    meta.size = file.bytes;
    meta.localPath = file.localpath;
    meta.md5 = file.checksum;
    meta.remotepath = file.uri;
    // The two flags are independent: a file on its last attempt that was also handed out before
    // carries both KeepOnFailure and Resume.
    meta.flags = file.lastAttempt ? Mftp::DownloadTask::KeepOnFailure : 0;
    if (file.handedOut)
        meta.flags |= Mftp::DownloadTask::Resume;
    meta.root = file.root;
    meta.rootIdentity = file.rootIdentity;
    return meta;
}

void Downloadmanager::downloaded(Mftp::FileMetaData file, Error error)
{
    // By now the worker has put the caller's id back into file.id, so for a restore job it is the
    // row in the job file.
    if (file.queue != -1) {
        publishMessage(new DownloadManagerMessage(file, error));
        return;
    }
    SyncManagerMessage::SyncFile synced;
    synced.localpath = file.localPath;
    synced.md5 = file.md5;
    synced.modified = file.modified;
    synced.created = file.created;
    synced.id = file.id;
    synced.size = file.size;
    synced.revision = file.revision;
    emit download_completed(synced, error);
}

void Downloadmanager::failure(Error error)
{
    MLOG_WARN(downloadManagerLog, QStringLiteral("Failure detected %1").arg(error.toString()));
    publishMessage(new DownloadManagerMessage(error));
}

void Downloadmanager::availiable(bool available)
{
    m_available = available;
    publishMessage(new DownloadManagerMessage(available ? DownloadManagerMessage::Started
                                                        : DownloadManagerMessage::Stopped,
                                              AnnounceValue));
}

// Takes ownership of content, which must therefore come from new and must not be touched by the
// caller afterwards.
void Downloadmanager::publishMessage(DownloadManagerMessage *content)
{
    publish(
        std::make_unique<Message>(Message::Downloader, std::unique_ptr<MessageContent>(content)));
}

void Downloadmanager::processInbox()
{
    // Empties the inbox in one go, until take() returns null. Messages of other types are taken
    // out and dropped.
    while (const Message *message = take()) {
        if (message->type() == Message::MountpointMessage)
            takeMountpointMessage(*message);
        else if (message->type() == Message::JobManager)
            takeJobMessage(*message);
    }
}

void Downloadmanager::takeMountpointMessage(const Message &message)
{
    const auto *content = message.contentAs<MountpointMessage>();
    if (!content)
        return;
    // Other actions leave the availability as it is. The worker only stores the wish here and acts
    // on it in its next step.
    if (content->action == MountpointMessage::StopWork)
        m_worker->setAvailable(false);
    else if (content->action == MountpointMessage::AllStarted)
        m_worker->setAvailable(true);
}

void Downloadmanager::takeJobMessage(const Message &message)
{
    const auto *content = message.contentAs<JobmanagerMessage>();
    if (!content)
        return;
    switch (content->action) {
    case JobmanagerMessage::Download:
        // A message without a file list is ignored.
        if (!content->files)
            return;
        {
            std::vector<DownloadRequestPtr> batch;
            for (const DownloadJobFile &file : *content->files)
                batch.push_back(DownloadRequest::make(file.jobid, file.id, metadataOf(file)));
            // The whole batch goes over under one lock and one wake-up, where 500 single calls
            // would take the mutex 500 times.
            m_worker->enqueue(std::move(batch));
            break;
        }
    case JobmanagerMessage::Abort:
        m_worker->abortQueue(content->id);
        break;
    case JobmanagerMessage::Started:
        // These counts stand in for the queue's own total when the worker adds up progress;
        // without them that total is used.
        if (content->counts)
            m_worker->setReportedCounts(content->jobId, *content->counts);
        break;
    default:
        break; // Deactivated and Activated change nothing here
    }
}
