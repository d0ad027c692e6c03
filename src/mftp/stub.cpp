#include "mftp/stub.h"

#include "foundation/log/logger.h"
#include "foundation/platform/crashhandler.h"
#include "foundation/platform/freedmemory.h"
#include "mftp/xml/xmlinput.h"

#include <QAtomicInt>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QXmlStreamReader>

#include <algorithm>
#include <mutex>

namespace Mftp {

namespace {

const Log::LoggerRef stubLog("MftpWorker");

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

// How long stop_worker waits for the worker's thread in all.
constexpr int StopWaitMs = 100;

} // namespace

// Passes the worker's deliveries for one stub to the stub's thread, in
// order, until the stub goes. A delivery queued before that is dropped with
// the stub.
class stub::Inbox : public ReplySink
{
public:
    explicit Inbox(stub *owner)
        : m_owner(owner)
    {}

    void detach()
    {
        QMutexLocker locker(&m_mutex);
        m_owner = nullptr;
    }

    bool deliverChunk(mftp_worker_id id, const QByteArray &data) override
    {
        QMutexLocker locker(&m_mutex);
        stub *owner = m_owner;
        if (!owner)
            return false;
        QMetaObject::invokeMethod(
            owner,
            [owner, id, data] { owner->stream(id, data); },
            Qt::QueuedConnection);
        return true;
    }

    void deliverEnd(mftp_worker_id id, const QByteArray &data, const Error &err) override
    {
        QMutexLocker locker(&m_mutex);
        stub *owner = m_owner;
        if (!owner)
            return;
        QMetaObject::invokeMethod(
            owner,
            [owner, id, data, err] { owner->finished(id, data, err); },
            Qt::QueuedConnection);
    }

private:
    QMutex m_mutex; // guards m_owner: the stub's thread clears it, the worker's reads it
    stub *m_owner;
};

stub::stub(std::shared_ptr<worker> owner)
    : m_worker(std::move(owner))
    , m_inbox(std::make_shared<Inbox>(this))
{
    registerTypes();
    if (!m_worker)
        return;
    connect(m_worker.get(), &worker::client_disabled, this, &stub::client_disabled);
    // Queued also on the stopping thread: the callbacks must not run inside
    // stop_worker, which holds the process's worker lock.
    connect(
        m_worker.get(),
        &worker::stopped,
        this,
        [this] {
            endOpenRequests(
                Error(Error::Cancelled, QStringLiteral("The request worker has stopped")));
        },
        Qt::QueuedConnection);
}

stub::~stub()
{
    m_inbox->detach();
    // A stream waits for its consumer, which is gone with this stub.
    for (const mftp_worker_id id : m_streamCallbacks.keys())
        sendToWorkerSlot("abort_get", id);
}

void stub::sendToWorkerSlot(const char *slot, mftp_worker_id id)
{
    if (m_worker)
        QMetaObject::invokeMethod(m_worker.get(),
                                  slot,
                                  Qt::QueuedConnection,
                                  Q_ARG(Mftp::mftp_worker_id, id));
}

mftp_worker_id stub::takeId()
{
    if (m_worker)
        return m_worker->nextId();
    return -(s_orphanIds.fetchAndAddOrdered(1) + 1);
}

bool stub::routeToWorker(mftp_worker_id id)
{
    if (m_worker && !m_worker->isStopped()) {
        m_worker->route(id, m_inbox);
        return true;
    }
    const QString why = m_worker ? QStringLiteral("The request worker has stopped")
                                 : QStringLiteral("The request worker is not started");
    MLOG_WARN(stubLog, QStringLiteral("Request %1 not sent: %2").arg(id).arg(why));
    QMetaObject::invokeMethod(
        this,
        [this, id, why] { finished(id, QByteArray(), Error(Error::InvalidState, why)); },
        Qt::QueuedConnection);
    return false;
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

std::shared_ptr<cancellable> stub::post_with_headers(const QString &path,
                                                     const QStringHash &headers,
                                                     callback done,
                                                     const QStringHash &parameters)
{
    const mftp_worker_id id = takeId();
    m_postCallbacks.insert(id, std::move(done));
    sendToWorker(id,
                 "post_with_headers",
                 Q_ARG(QString, path),
                 Q_ARG(Mftp::QStringHash, parameters),
                 Q_ARG(Mftp::QStringHash, headers));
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

std::shared_ptr<cancellable> stub::download(const DownloadFileMetadata &metadata, callback done)
{
    const mftp_worker_id id = takeId();
    m_getCallbacks.insert(id, std::move(done));
    sendToWorker(id, "download", Q_ARG(Mftp::DownloadFileMetadata, metadata));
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
            QXmlStreamReader reader;
            setReplyBody(reader, data);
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
    if (slot)
        sendToWorkerSlot(slot, id);
}

int stub::pendingCount() const
{
    return m_streamCallbacks.size() + m_postCallbacks.size() + m_getCallbacks.size();
}

void stub::finished(Mftp::mftp_worker_id id, QByteArray data, Error err)
{
    // The callback may release the last reference to this stub.
    const std::shared_ptr<stub> self = weak_from_this().lock();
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
    const auto found = m_streamCallbacks.constFind(id);
    if (found == m_streamCallbacks.cend())
        return;
    // The callback may release the last reference to this stub.
    const std::shared_ptr<stub> self = weak_from_this().lock();
    const stream_callback chunk = *found;
    const bool more = chunk(data, false, Error());
    if (more) {
        // Taken: the worker may read as much more (unless it was cancelled).
        if (m_worker && m_streamCallbacks.contains(id))
            QMetaObject::invokeMethod(m_worker.get(),
                                      "acknowledge",
                                      Qt::QueuedConnection,
                                      Q_ARG(Mftp::mftp_worker_id, id),
                                      Q_ARG(qint64, data.size()));
        return;
    }
    // Given up by the caller (unless the callback cancelled it meanwhile):
    // the worker aborts the transfer, the callback gets one last call, and
    // later chunks and the end are ignored.
    if (!m_streamCallbacks.remove(id))
        return;
    sendToWorkerSlot("abort_get", id);
    chunk(QByteArray(), true, Error(Error::Cancelled, QString()));
}

void stub::endOpenRequests(const Error &err)
{
    const std::shared_ptr<stub> self = weak_from_this().lock();
    QList<mftp_worker_id> ids = m_getCallbacks.keys();
    ids += m_postCallbacks.keys();
    ids += m_streamCallbacks.keys();
    std::sort(ids.begin(), ids.end());
    // finished() skips an id that an earlier callback has cancelled.
    for (const mftp_worker_id id : qAsConst(ids))
        finished(id, QByteArray(), err);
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
    // A burst's requests and replies pass through this thread's heap.
    keep_thread_cache_releasable(state.current.get());
    QMetaObject::invokeMethod(state.current.get(), "initialize", Qt::QueuedConnection);
}

void stop_worker()
{
    WorkerProcess &state = process();
    QMutexLocker locker(&state.mutex);
    if (!state.thread)
        return;
    // Bounded however busy the worker is: its stubs end their open requests
    // on their own, and the tasks are aborted if the thread gets to it.
    QDeadlineTimer deadline(StopWaitMs);
    if (state.current && state.thread->isRunning()) {
        auto aborted = std::make_shared<QSemaphore>();
        state.current->stop(aborted);
        aborted->tryAcquire(1, int(qMax<qint64>(0, deadline.remainingTime() / 2)));
    }
    state.thread->quit();
    state.thread->wait(deadline);
}

QThread *worker_thread()
{
    WorkerProcess &state = process();
    QMutexLocker locker(&state.mutex);
    return state.thread;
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
