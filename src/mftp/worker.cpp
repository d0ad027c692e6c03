#include "mftp/worker.h"

#include "foundation/log/logger.h"
#include "mftp/downloadratecontroller.h"
#include "mftp/downloadtask.h"
#include "mftp/gettask.h"
#include "mftp/launch.h"
#include "mftp/mnetworkaccessmanager.h"
#include "mftp/posttask.h"
#include "mftp/streamtask.h"

#include <QThread>

namespace Mftp {

namespace {

const Log::LoggerRef logger("MftpWorker");

// The status with which the service says that this client is disabled.
constexpr int ClientDisabledStatus = 482;

QByteArray bodyOf(NetworkRequest *task)
{
    if (auto *get = qobject_cast<GetTask *>(task))
        return get->body();
    if (auto *post = qobject_cast<PostTask *>(task))
        return post->body();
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
    const QHash<mftp_worker_id, NetworkRequest *> running = m_running;
    m_running.clear();
    for (NetworkRequest *task : running) {
        QObject::disconnect(task, &NetworkRequest::finished, nullptr, nullptr);
        QObject::disconnect(task, &NetworkRequest::streamed, nullptr, nullptr);
        if (task->thread() == QThread::currentThread() && !task->isAborted())
            task->abort();
        delete task;
    }
    delete m_rateController;
}

void worker::initialize()
{
    if (m_initialized)
        return;
    m_initialized = true;
    m_rateController = new DownloadRateController();
    m_manager = std::make_shared<MNetworkAccessManager>();
}

void worker::get_and_process(Mftp::mftp_worker_id id, QString uri, Mftp::QStringHash params)
{
    initialize();
    track(id, launch<GetTask>(uri, m_manager.get(), params), Kind::Get);
}

void worker::stream_and_process(Mftp::mftp_worker_id id, QString uri, Mftp::QStringHash params)
{
    initialize();
    StreamTask *task = launch<StreamTask>(uri, m_manager.get(), params);
    task->setTimeout(60);
    track(id, task, Kind::Stream);
}

void worker::post_and_process(Mftp::mftp_worker_id id, QString uri, Mftp::QStringHash params)
{
    initialize();
    track(id, launch<PostTask>(uri, m_manager.get(), params), Kind::Post);
}

void worker::post_and_process_data(Mftp::mftp_worker_id id,
                                   QString uri,
                                   Mftp::QStringHash params,
                                   QByteArray data,
                                   QByteArray contentype)
{
    initialize();
    track(id, launch<PostTask>(uri, m_manager.get(), data, contentype, params), Kind::Post);
}

void worker::download(Mftp::mftp_worker_id id, Mftp::DownloadFileMetadata metadata)
{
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

void worker::track(mftp_worker_id id, NetworkRequest *task, Kind kind)
{
    if (task->requestError().type() != Error::NoError) {
        // The start failed: the request ends here, without entering the table.
        emit finished(id, bodyOf(task), task->requestError());
        task->deleteLater();
        return;
    }
    m_running.insert(id, task);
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
            [this, id](const QByteArray &data) { emit stream(id, data); },
            Qt::DirectConnection);
    }
}

void worker::ended(mftp_worker_id id, NetworkRequest *task, Kind kind)
{
    if (kind != Kind::Stream && task->httpStatus() == ClientDisabledStatus)
        emit client_disabled();
    m_running.remove(id);
    emit finished(id, bodyOf(task), task->requestError());
    task->deleteLater();
}

void worker::abortTask(mftp_worker_id id, const char *word)
{
    NetworkRequest *task = m_running.value(id);
    if (!task)
        return;
    MLOG_TRACE(logger, QStringLiteral("Aborting %1 %2").arg(QLatin1String(word), task->describe()));
    task->abort();
}

} // namespace Mftp
