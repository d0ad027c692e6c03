#include "mftp/worker.h"

#include "foundation/log/logger.h"
#include "mftp/download/downloadratecontroller.h"
#include "mftp/download/downloadtask.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/gettask.h"
#include "mftp/request/launch.h"
#include "mftp/request/posttask.h"
#include "mftp/request/streamtask.h"

#include <QSemaphore>
#include <QThread>

namespace Mftp {

namespace {

const Log::LoggerRef workerLog("MftpWorker");

// The status with which the service says that this client is disabled.
constexpr int ClientDisabledStatus = 482;

QByteArray bodyOf(NetworkRequest *task)
{
    if (auto *get = qobject_cast<GetTask *>(task))
        return get->body();
    if (auto *post = qobject_cast<PostTask *>(task))
        return post->body();
    // A download names the file it wrote: under an over-long name that is a
    // short hidden one, which the caller renames, not "<name>.mivraclouddownload".
    if (auto *download = qobject_cast<DownloadTask *>(task)) {
        if (download->requestError().type() == Error::NoError)
            return download->metadata().localPath.toUtf8();
    }
    return QByteArray();
}

} // namespace

worker::worker() = default;

worker::~worker()
{
    // The tasks still running must not end into a worker that is gone: their
    // ends are cut off first, then they are aborted and released. Tasks live
    // on the worker's thread; when that thread has already stopped they are
    // only released.
    const QHash<mftp_worker_id, Running> running = m_running;
    m_running.clear();
    for (const Running &entry : running) {
        NetworkRequest *task = entry.task;
        QObject::disconnect(task, &NetworkRequest::finished, nullptr, nullptr);
        QObject::disconnect(task, &NetworkRequest::streamed, nullptr, nullptr);
        if (task->thread() == QThread::currentThread() && !task->isAborted())
            task->abort();
        delete task;
    }
    delete m_rateController;
}

void worker::route(mftp_worker_id id, std::shared_ptr<ReplySink> sink)
{
    QMutexLocker locker(&m_routeMutex);
    m_routes.insert(id, std::move(sink));
}

std::shared_ptr<ReplySink> worker::takeRoute(mftp_worker_id id)
{
    QMutexLocker locker(&m_routeMutex);
    return m_routes.take(id);
}

void worker::stop(std::shared_ptr<QSemaphore> aborted)
{
    if (!m_stopped.testAndSetOrdered(0, 1)) {
        if (aborted)
            aborted->release();
        return;
    }
    // The stubs end what they still wait for, whatever the worker's thread
    // does from here; later ends of the same requests find no callback.
    emit stopped();
    QMetaObject::invokeMethod(
        this,
        [this, aborted] {
            abortAll();
            if (aborted)
                aborted->release();
        },
        Qt::QueuedConnection);
}

qint64 worker::queuedStreamBytes() const
{
    qint64 queued = 0;
    for (const Running &entry : m_running)
        queued += entry.queuedBytes;
    return queued;
}

void worker::initialize()
{
    if (m_initialized)
        return;
    m_initialized = true;
    m_rateController = new DownloadRateController();
    m_manager = std::make_shared<MNetworkAccessManager>();
}

bool worker::refuseWhenStopped(mftp_worker_id id)
{
    if (!isStopped())
        return false;
    const Error refused(Error::InvalidState, QStringLiteral("The request worker has stopped"));
    const std::shared_ptr<ReplySink> sink = takeRoute(id);
    emit finished(id, QByteArray(), refused);
    if (sink)
        sink->deliverEnd(id, QByteArray(), refused);
    return true;
}

void worker::get_and_process(Mftp::mftp_worker_id id, QString uri, Mftp::QStringHash params)
{
    if (refuseWhenStopped(id))
        return;
    initialize();
    track(id, launch<GetTask>(uri, m_manager.get(), params), Kind::Get);
}

void worker::stream_and_process(Mftp::mftp_worker_id id, QString uri, Mftp::QStringHash params)
{
    if (refuseWhenStopped(id))
        return;
    initialize();
    track(id, launch<StreamTask>(uri, m_manager.get(), params), Kind::Stream);
}

void worker::post_and_process(Mftp::mftp_worker_id id, QString uri, Mftp::QStringHash params)
{
    if (refuseWhenStopped(id))
        return;
    initialize();
    track(id, launch<PostTask>(uri, m_manager.get(), params), Kind::Post);
}

void worker::post_with_headers(Mftp::mftp_worker_id id,
                               QString uri,
                               Mftp::QStringHash params,
                               Mftp::QStringHash headers)
{
    if (refuseWhenStopped(id))
        return;
    initialize();
    track(id, launch<PostTask>(uri, m_manager.get(), params, headers), Kind::Post);
}

void worker::post_and_process_data(Mftp::mftp_worker_id id,
                                   QString uri,
                                   Mftp::QStringHash params,
                                   QByteArray data,
                                   QByteArray contentype)
{
    if (refuseWhenStopped(id))
        return;
    initialize();
    track(id, launch<PostTask>(uri, m_manager.get(), data, contentype, params), Kind::Post);
}

void worker::download(Mftp::mftp_worker_id id, Mftp::DownloadFileMetadata metadata)
{
    if (refuseWhenStopped(id))
        return;
    initialize();
    DownloadTask *task = launch<DownloadTask>(metadata.remotePath,
                                              metadata.toFileMetaData(),
                                              m_manager.get(),
                                              m_rateController,
                                              0);
    track(id, task, Kind::Download);
}

void worker::abort_get(Mftp::mftp_worker_id id)
{
    abortTask(id, "get");
}

void worker::abort_post(Mftp::mftp_worker_id id)
{
    abortTask(id, "post");
}

void worker::abort_download(Mftp::mftp_worker_id id)
{
    abortTask(id, "download");
}

void worker::acknowledge(Mftp::mftp_worker_id id, qint64 bytes)
{
    const auto it = m_running.find(id);
    if (it == m_running.end())
        return;
    it->queuedBytes -= bytes;
    NetworkRequest *task = it->task;
    task->allowMoreReading(bytes);
}

void worker::track(mftp_worker_id id, NetworkRequest *task, Kind kind)
{
    std::shared_ptr<ReplySink> sink = takeRoute(id);
    if (task->requestError().type() != Error::NoError) {
        // The start failed: the request ends here, without entering the table.
        emit finished(id, bodyOf(task), task->requestError());
        if (sink)
            sink->deliverEnd(id, bodyOf(task), task->requestError());
        task->deleteLater();
        return;
    }
    // A stream for a stub reads only as far as the stub keeps up with it.
    if (kind == Kind::Stream && sink)
        task->setReadAllowance(StreamWindowBytes);
    m_running.insert(id, Running{task, kind, std::move(sink), 0});
    connect(
        task,
        &NetworkRequest::finished,
        task,
        [this, id, task, kind](int) { ended(id, task, kind); },
        Qt::DirectConnection);
    if (kind == Kind::Stream) {
        connect(
            task,
            &NetworkRequest::streamed,
            task,
            [this, id](const QByteArray &data) { forward(id, data); },
            Qt::DirectConnection);
    }
}

void worker::forward(mftp_worker_id id, const QByteArray &data)
{
    const auto it = m_running.find(id);
    if (it == m_running.end() || !it->sink)
        return;
    if (it->sink->deliverChunk(id, data)) {
        it->queuedBytes += data.size();
        return;
    }
    // The stub is gone and nobody takes the rest. Aborted in a later event:
    // the task is in the middle of its read.
    QMetaObject::invokeMethod(
        this,
        [this, id] { abortTask(id, "get"); },
        Qt::QueuedConnection);
}

void worker::ended(mftp_worker_id id, NetworkRequest *task, Kind kind)
{
    if (kind != Kind::Stream && task->httpStatus() == ClientDisabledStatus)
        emit client_disabled();
    const Running entry = m_running.take(id);
    const QByteArray body = bodyOf(task);
    emit finished(id, body, task->requestError());
    if (entry.sink)
        entry.sink->deliverEnd(id, body, task->requestError());
    task->deleteLater();
}

void worker::abortTask(mftp_worker_id id, const char *word)
{
    const auto it = m_running.constFind(id);
    if (it == m_running.cend() || it->task->isAborted())
        return;
    NetworkRequest *task = it->task;
    MLOG_TRACE(workerLog,
               QStringLiteral("Aborting %1 %2").arg(QLatin1String(word), task->describe()));
    task->abort();
}

void worker::abortAll()
{
    const QList<mftp_worker_id> ids = m_running.keys();
    for (const mftp_worker_id id : ids)
        abortTask(id, "at stop");
}

} // namespace Mftp
