#pragma once

#include "foundation/error.h"
#include "mftp/filemetadata.h"
#include "mftp/request/requestcore.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

class MNetworkAccessManager;
class QSemaphore;

namespace Mftp {

class DownloadRateController;
class NetworkRequest;

// Identifies one request of a stub; unique in the process because every
// stub draws it from the one worker's counter. Registered as the meta-type
// "Mftp::mftp_worker_id".
using mftp_worker_id = int;

// Where the worker hands the chunks and the end of the requests of one stub.
// Called on the worker's thread; an implementation passes them on to its own
// thread in order.
class ReplySink
{
public:
    virtual ~ReplySink() = default;
    // False when nobody takes chunks any more (the stub is gone).
    virtual bool deliverChunk(mftp_worker_id id, const QByteArray &data) = 0;
    virtual void deliverEnd(mftp_worker_id id, const QByteArray &data, const Error &err) = 0;
};

// The request worker: runs the HTTP requests that the stubs of every
// component queue to it, each as a task on the worker's thread, remembers
// which task belongs to which id, and reports the end of each request with
// exactly one finished(id, body, error). A stub's request (see route) sends
// its chunks and its end to that stub only. A stream has a window: once
// StreamWindowBytes of it wait for the stub (handed on, not yet
// acknowledged), its task stops reading the reply until the stub catches up.
//
// Lives on the request worker thread (start_worker in stub.h moves it there);
// its slots are reached only by queued invocations. Other threads touch only
// the id counter (nextId), the routes (route) and the stopped state (stop,
// isStopped). It owns the network access manager and the download rate
// controller of its requests. When it is destroyed it aborts the tasks still
// running and disconnects their ends, so no late end reaches it.
class worker : public QObject
{
    Q_OBJECT

public:
    worker();
    ~worker() override;

    // Bytes of a stream that may wait for its stub before reading pauses.
    static constexpr qint64 StreamWindowBytes = 1024 * 1024;

    // Any thread: the next request id (the first is 1).
    mftp_worker_id nextId() { return m_nextId.fetchAndAddOrdered(1) + 1; }
    // Any thread, before the request is queued: the chunks and the end of
    // request `id` go to `sink` (besides finished()).
    void route(mftp_worker_id id, std::shared_ptr<ReplySink> sink);
    // Any thread: from now on the worker takes no request. Every stub hears
    // stopped() and ends its requests still open; the tasks running are
    // aborted on the worker's thread, and `aborted` (if any) is released then.
    void stop(std::shared_ptr<QSemaphore> aborted = nullptr);
    bool isStopped() const { return m_stopped.loadAcquire() != 0; }
    // Worker thread: requests started and not yet ended.
    int runningCount() const { return m_running.size(); }
    // Worker thread: bytes of all streams handed to their stubs and not yet
    // acknowledged.
    qint64 queuedStreamBytes() const;
    // Worker thread, after initialize.
    DownloadRateController *downloadRateController() const { return m_rateController; }

signals:
    // The request has ended; the body of a successful GET or POST, the local
    // path written by a successful download (UTF-8), else empty.
    void finished(Mftp::mftp_worker_id id, QByteArray data, Error err);
    // The worker has stopped (stop); emitted on the thread that stopped it.
    void stopped();
    // The service answered a GET, POST or download with 482: this client is
    // disabled. Emitted before the finished of that request.
    void client_disabled();

public slots:
    void initialize();
    void get_and_process(Mftp::mftp_worker_id id, QString uri, Mftp::QStringHash params);
    void stream_and_process(Mftp::mftp_worker_id id, QString uri, Mftp::QStringHash params);
    void post_and_process(Mftp::mftp_worker_id id, QString uri, Mftp::QStringHash params);
    void post_with_headers(Mftp::mftp_worker_id id,
                           QString uri,
                           Mftp::QStringHash params,
                           Mftp::QStringHash headers);
    void post_and_process_data(Mftp::mftp_worker_id id,
                               QString uri,
                               Mftp::QStringHash params,
                               QByteArray data,
                               QByteArray contentype);
    void download(Mftp::mftp_worker_id id, Mftp::DownloadFileMetadata metadata);
    void abort_get(Mftp::mftp_worker_id id);
    void abort_post(Mftp::mftp_worker_id id);
    void abort_download(Mftp::mftp_worker_id id);
    // The stub has taken `bytes` of stream `id`.
    void acknowledge(Mftp::mftp_worker_id id, qint64 bytes);

private:
    enum class Kind { Get, Stream, Post, Download };

    struct Running
    {
        NetworkRequest *task = nullptr; // owned until its end
        Kind kind = Kind::Get;
        std::shared_ptr<ReplySink> sink; // null: the end goes to finished() only
        qint64 queuedBytes = 0;          // handed to the sink, not acknowledged
    };

    // Takes over a task just launched: ends at once when its start failed,
    // else enters it in the running table until its finished.
    void track(mftp_worker_id id, NetworkRequest *task, Kind kind);
    void ended(mftp_worker_id id, NetworkRequest *task, Kind kind);
    void forward(mftp_worker_id id, const QByteArray &data);
    void abortTask(mftp_worker_id id, const char *word);
    void abortAll();
    // After stop: ends request `id` at once with InvalidState; false before.
    bool refuseWhenStopped(mftp_worker_id id);
    std::shared_ptr<ReplySink> takeRoute(mftp_worker_id id);

    bool m_initialized = false;
    std::shared_ptr<MNetworkAccessManager> m_manager;
    QAtomicInt m_nextId{0};
    QAtomicInt m_stopped{0};
    DownloadRateController *m_rateController = nullptr; // owned
    QHash<mftp_worker_id, Running> m_running;
    QMutex m_routeMutex; // guards m_routes
    QHash<mftp_worker_id, std::shared_ptr<ReplySink>> m_routes;
};

} // namespace Mftp
