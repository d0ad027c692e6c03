#pragma once

#include "foundation/error.h"
#include "mftp/request/requestcore.h"
#include "mftp/worker.h"
#include "mftp/xml/file.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QThread;

namespace Mftp {

class cancellable;

// A component's handle on the request worker. Each component makes its own
// stub on its own thread (make_stub) and issues requests through it; the
// calls are queued to the worker thread, and each answer comes back on the
// stub's thread, where the callback registered under the request's id runs.
// The worker sends a request's chunks and end to the stub that made it, and
// nowhere else. Every request call returns a cancellable through which the
// caller drops it.
//
// A stream's chunks are acknowledged to the worker as the callback takes
// them, so that no more than the worker's window waits in this thread's
// event queue; a stream given up by its callback, or left open when the stub
// goes, is aborted on the worker. A callback may release the last reference
// to the stub: the stub lives until the callback returns.
//
// A stub belongs to the thread that made it, which must run an event loop;
// its operations must be called there and its callbacks run there. It keeps
// the worker it was made with alive. A stub made before start_worker has no
// worker: each of its requests ends at once (in a later event) with
// Error::InvalidState; so do the requests made after the worker stopped.
// When the worker stops (stop_worker), the requests still open end with
// Error::Cancelled.
class stub : public QObject, public std::enable_shared_from_this<stub>
{
    Q_OBJECT

public:
    // (body, error): runs once with the end of the request.
    using callback = std::function<void(QByteArray data, Error err)>;
    // (chunk, last, error): runs for each chunk with last false and no error,
    // then once with last true and the end's error. Returning false for a
    // chunk gives the stream up: one more call follows with empty data, last
    // true and Error::Cancelled, and no other.
    using stream_callback = std::function<bool(QByteArray data, bool last, Error err)>;
    using file_callback = std::function<void(Mftp::File file, Error err)>;

    explicit stub(std::shared_ptr<worker> owner);
    ~stub() override;

    std::shared_ptr<cancellable> get_and_process(const QString &path,
                                                 callback done,
                                                 const QStringHash &parameters = QStringHash());
    std::shared_ptr<cancellable> stream_and_process(const QString &path,
                                                    stream_callback chunk,
                                                    const QStringHash &parameters = QStringHash());
    std::shared_ptr<cancellable> post_and_process(const QString &path,
                                                  callback done,
                                                  const QStringHash &parameters = QStringHash());
    // An empty POST with these request headers (name, value) besides the usual ones.
    std::shared_ptr<cancellable> post_with_headers(const QString &path,
                                                   const QStringHash &headers,
                                                   callback done,
                                                   const QStringHash &parameters);
    std::shared_ptr<cancellable> post_and_process_data(
        const QString &path,
        const QByteArray &data,
        const QByteArray &contentType,
        callback done,
        const QStringHash &parameters = QStringHash());
    // Downloads one file as Mftp::DownloadTask does; the callback gets the
    // path written (UTF-8) on success, else empty data, and the error.
    std::shared_ptr<cancellable> download(const DownloadFileMetadata &metadata, callback done);
    // A GET whose body is read as one file record; on failure the callback
    // gets an empty record and the error.
    void get_file(const QString &path,
                  file_callback done,
                  const QStringHash &parameters = QStringHash());

    // Drops the request: its callback is never called, and the worker
    // aborts its task. An id the stub no longer holds is ignored.
    void abort(mftp_worker_id id);

    // Requests whose end has not been delivered yet.
    int pendingCount() const;
    bool hasWorker() const { return m_worker != nullptr; }

signals:
    // The service has disabled this client (status 482); forwarded from the worker.
    void client_disabled();

public slots:
    void finished(Mftp::mftp_worker_id id, QByteArray data, Error err);
    void stream(Mftp::mftp_worker_id id, QByteArray data);

private:
    class Inbox;

    mftp_worker_id takeId();
    // Ends every request still open with `err` (the worker has stopped).
    void endOpenRequests(const Error &err);
    void sendToWorkerSlot(const char *slot, mftp_worker_id id);
    // Without a running worker the request ends in a later event with
    // InvalidState (false); else its deliveries are routed to this stub.
    bool routeToWorker(mftp_worker_id id);
    // Queues request `id` to the worker's `slot` with the remaining arguments,
    // or ends it at once when there is no worker.
    template<typename... Arguments>
    void sendToWorker(mftp_worker_id id, const char *slot, Arguments... arguments)
    {
        if (!routeToWorker(id))
            return;
        QMetaObject::invokeMethod(m_worker.get(),
                                  slot,
                                  Qt::QueuedConnection,
                                  Q_ARG(Mftp::mftp_worker_id, id),
                                  arguments...);
    }
    std::shared_ptr<cancellable> handle(mftp_worker_id id);

    std::shared_ptr<worker> m_worker;
    std::shared_ptr<Inbox> m_inbox; // what the worker delivers to, until this goes
    QHash<mftp_worker_id, stream_callback> m_streamCallbacks;
    QHash<mftp_worker_id, callback> m_postCallbacks;
    QHash<mftp_worker_id, callback> m_getCallbacks;
};

// The requests of one operation, cancellable together. Used on its stub's
// thread. It keeps the stub alive but does not own the requests: dropping
// the last reference cancels nothing.
class cancellable
{
public:
    explicit cancellable(std::shared_ptr<stub> owner, std::vector<mftp_worker_id> ids = {});

    // Drops every request of the handle that has not ended yet; their
    // callbacks are never called. A second cancel only warns.
    void cancel();
    // Takes over the other handle's ids as well (the other keeps its own).
    void append(std::shared_ptr<cancellable> other);

    const std::vector<mftp_worker_id> &ids() const { return m_ids; }
    bool isCancelled() const { return !m_stub; }

private:
    std::shared_ptr<stub> m_stub;
    std::vector<mftp_worker_id> m_ids;
};

// Starts the request worker thread with a new worker, unless it runs already.
// Called once by the start-up after the request layer's initialisation.
void start_worker();
// Asks the worker thread to quit and waits for it at most 100 ms.
void stop_worker();
// The request worker thread ("MftpWorker"), null before start_worker();
// never destroyed.
QThread *worker_thread();
// A new stub on the calling thread, bound to the current worker (none before
// start_worker).
std::shared_ptr<stub> make_stub();
// The current worker, or null before start_worker.
std::shared_ptr<worker> current_worker();

} // namespace Mftp
