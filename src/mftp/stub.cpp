#include "mftp/stub.h"

#include "foundation/log/logger.h"
#include "foundation/platform/crashhandler.h"

#include <QAtomicInt>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QXmlStreamReader>

#include <mutex>

namespace Mftp {

namespace {

const Log::LoggerRef logger("MftpWorker");

// The request worker thread and the current worker of the process.
struct WorkerProcess
{
    QMutex mutex;              // guards thread and current
    QThread *thread = nullptr; // never deleted: it may outlive main()
    std::shared_ptr<worker> current;
};

WorkerProcess &process()
{
    static WorkerProcess *instance = new WorkerProcess; // lives until the process ends
    return *instance;
}

// A worker is destroyed on its own thread while that thread runs, so that it
// can abort its tasks there; otherwise where its last owner lets go.
void releaseWorker(worker *object)
{
    QThread *thread = object->thread();
    if (thread && thread != QThread::currentThread() && thread->isRunning())
        object->deleteLater();
    else
        delete object;
}

void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<Error>("Error");
        qRegisterMetaType<int>("Mftp::mftp_worker_id");
        qRegisterMetaType<QHash<QString, QString>>("QHash<QString,QString>");
        qRegisterMetaType<QHash<QString, QString>>("Mftp::QStringHash");
        qRegisterMetaType<DownloadFileMetadata>("Mftp::DownloadFileMetadata");
    });
}

// Ids of the requests of stubs without a worker: negative, so they never
// meet the worker's.
QAtomicInt s_orphanIds(0);

} // namespace

stub::stub(std::shared_ptr<worker> owner)
    : m_worker(std::move(owner))
{
    registerTypes();
    if (!m_worker)
        return;
    connect(m_worker.get(), &worker::finished, this, &stub::finished);
    connect(m_worker.get(), &worker::stream, this, &stub::stream);
    connect(m_worker.get(), &worker::client_disabled, this, &stub::client_disabled);
}

mftp_worker_id stub::takeId()
{
    if (m_worker)
        return m_worker->nextId();
    return -(s_orphanIds.fetchAndAddOrdered(1) + 1);
}

bool stub::endWithoutWorker(mftp_worker_id id)
{
    if (m_worker)
        return false;
    MLOG_WARN(logger, QStringLiteral("Request %1 made before the request worker started").arg(id));
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            finished(id,
                     QByteArray(),
                     Error(Error::InvalidState,
                           QStringLiteral("The request worker is not started")));
        },
        Qt::QueuedConnection);
    return true;
}

std::shared_ptr<cancellable> stub::handle(mftp_worker_id id)
{
    return std::make_shared<cancellable>(weak_from_this().lock(), std::vector<mftp_worker_id>{id});
}

std::shared_ptr<cancellable> stub::get_and_process(const QString &path,
                                                   callback done,
                                                   const QStringHash &parameters)
{
    const mftp_worker_id id = takeId();
    m_getCallbacks.insert(id, std::move(done));
    sendToWorker(id, "get_and_process", Q_ARG(QString, path), Q_ARG(Mftp::QStringHash, parameters));
    return handle(id);
}

std::shared_ptr<cancellable> stub::stream_and_process(const QString &path,
                                                      stream_callback chunk,
                                                      const QStringHash &parameters)
{
    const mftp_worker_id id = takeId();
    m_streamCallbacks.insert(id, std::move(chunk));
    sendToWorker(id,
                 "stream_and_process",
                 Q_ARG(QString, path),
                 Q_ARG(Mftp::QStringHash, parameters));
    return handle(id);
}

std::shared_ptr<cancellable> stub::post_and_process(const QString &path,
                                                    callback done,
                                                    const QStringHash &parameters)
{
    const mftp_worker_id id = takeId();
    m_postCallbacks.insert(id, std::move(done));
    sendToWorker(id,
                 "post_and_process",
                 Q_ARG(QString, path),
                 Q_ARG(Mftp::QStringHash, parameters));
    return handle(id);
}

std::shared_ptr<cancellable> stub::post_and_process_data(const QString &path,
                                                         const QByteArray &data,
                                                         const QByteArray &contentType,
                                                         callback done,
                                                         const QStringHash &parameters)
{
    const mftp_worker_id id = takeId();
    m_postCallbacks.insert(id, std::move(done));
    sendToWorker(id,
                 "post_and_process_data",
                 Q_ARG(QString, path),
                 Q_ARG(Mftp::QStringHash, parameters),
                 Q_ARG(QByteArray, data),
                 Q_ARG(QByteArray, contentType));
    return handle(id);
}

void stub::get_file(const QString &path, file_callback done, const QStringHash &parameters)
{
    get_and_process(
        path,
        [done = std::move(done)](const QByteArray &data, const Error &err) {
            if (err.type() != Error::NoError) {
                done(File(), err);
                return;
            }
            QXmlStreamReader reader(data);
            const File file(reader);
            done(file, err);
        },
        parameters);
}

void stub::abort(mftp_worker_id id)
{
    const char *slot = nullptr;
    if (m_streamCallbacks.remove(id) || m_getCallbacks.remove(id))
        slot = "abort_get";
    else if (m_postCallbacks.remove(id))
        slot = "abort_post";
    if (slot && m_worker)
        QMetaObject::invokeMethod(m_worker.get(),
                                  slot,
                                  Qt::QueuedConnection,
                                  Q_ARG(Mftp::mftp_worker_id, id));
}

int stub::pendingCount() const
{
    return m_streamCallbacks.size() + m_postCallbacks.size() + m_getCallbacks.size();
}

void stub::finished(Mftp::mftp_worker_id id, QByteArray data, Error err)
{
    // The entry leaves its table before the call: the callback may issue or
    // cancel requests of this stub.
    if (m_getCallbacks.contains(id)) {
        const callback done = m_getCallbacks.take(id);
        done(data, err);
    } else if (m_postCallbacks.contains(id)) {
        const callback done = m_postCallbacks.take(id);
        done(data, err);
    } else if (m_streamCallbacks.contains(id)) {
        const stream_callback chunk = m_streamCallbacks.take(id);
        chunk(data, true, err);
    }
}

void stub::stream(Mftp::mftp_worker_id id, QByteArray data)
{
    if (!m_streamCallbacks.contains(id))
        return;
    const stream_callback chunk = m_streamCallbacks.value(id);
    if (chunk(data, false, Error()))
        return;
    // Given up by the caller (unless the callback cancelled it meanwhile):
    // one last call, and later chunks and the end are ignored.
    if (m_streamCallbacks.remove(id))
        chunk(QByteArray(), true, Error(Error::Cancelled, QString()));
}

cancellable::cancellable(std::shared_ptr<stub> owner, std::vector<mftp_worker_id> ids)
    : m_stub(std::move(owner))
    , m_ids(std::move(ids))
{}

void cancellable::cancel()
{
    if (!m_stub) {
        qWarning("Double cancel: %p object is invalidated", static_cast<void *>(this));
        return;
    }
    for (const mftp_worker_id id : m_ids)
        m_stub->abort(id);
    m_ids.clear();
    m_stub.reset();
}

void cancellable::append(std::shared_ptr<cancellable> other)
{
    if (!other)
        return;
    m_ids.insert(m_ids.end(), other->m_ids.begin(), other->m_ids.end());
}

void start_worker()
{
    registerTypes();
    WorkerProcess &state = process();
    QMutexLocker locker(&state.mutex);
    if (!state.thread) {
        state.thread = new QThread;
        state.thread->setObjectName(QStringLiteral("MftpWorker"));
        crash_stack_on_start(state.thread);
    }
    if (state.thread->isRunning())
        return;
    state.current = std::shared_ptr<worker>(new worker, releaseWorker);
    state.thread->start(QThread::InheritPriority);
    state.current->moveToThread(state.thread);
    QMetaObject::invokeMethod(state.current.get(), "initialize", Qt::QueuedConnection);
}

void stop_worker()
{
    WorkerProcess &state = process();
    QMutexLocker locker(&state.mutex);
    if (!state.thread)
        return;
    state.thread->quit();
    state.thread->wait(100);
}

std::shared_ptr<stub> make_stub()
{
    return std::make_shared<stub>(current_worker());
}

std::shared_ptr<worker> current_worker()
{
    WorkerProcess &state = process();
    QMutexLocker locker(&state.mutex);
    return state.current;
}

} // namespace Mftp
