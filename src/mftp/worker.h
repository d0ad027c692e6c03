#pragma once

#include "foundation/error.h"
#include "mftp/filemetadata.h"
#include "mftp/requestcore.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class MNetworkAccessManager;

namespace Mftp {

class DownloadRateController;
class NetworkRequest;

// Identifies one request of a stub; unique in the process because every
// stub draws it from the one worker's counter. Registered as the meta-type
// "Mftp::mftp_worker_id".
using mftp_worker_id = int;

// The request worker: runs the HTTP requests that the stubs of every
// component queue to it, each as a task on the worker's thread, remembers
// which task belongs to which id, forwards streamed chunks and reports the
// end of each request with exactly one finished(id, body, error).
//
// Lives on the request worker thread (start_worker in stub.h moves it there);
// its slots are reached only by queued invocations. The one member other
// threads touch is the id counter (nextId, atomic). It owns the network
// access manager and the download rate controller of its requests. When it
// is destroyed it aborts the tasks still running and disconnects their ends,
// so no late end reaches it.
class worker : public QObject
{
    Q_OBJECT

public:
    worker();
    ~worker() override;

    // Any thread: the next request id (the first is 1).
    mftp_worker_id nextId() { return m_nextId.fetchAndAddOrdered(1) + 1; }
    // Worker thread: requests started and not yet ended.
    int runningCount() const { return m_running.size(); }
    // Worker thread, after initialize.
    DownloadRateController *downloadRateController() const { return m_rateController; }

signals:
    // The request has ended; the body of a successful GET or POST, else empty.
    void finished(Mftp::mftp_worker_id id, QByteArray data, Error err);
    // One chunk of a streamed reply, always before the finished of its id.
    void stream(Mftp::mftp_worker_id id, QByteArray data);
    // The service answered a GET, POST or download with 482: this client is
    // disabled. Emitted before the finished of that request.
    void client_disabled();

public slots:
    void initialize();
    void get_and_process(Mftp::mftp_worker_id id, QString uri, Mftp::QStringHash params);
    void stream_and_process(Mftp::mftp_worker_id id, QString uri, Mftp::QStringHash params);
    void post_and_process(Mftp::mftp_worker_id id, QString uri, Mftp::QStringHash params);
    void post_and_process_data(Mftp::mftp_worker_id id,
                               QString uri,
                               Mftp::QStringHash params,
                               QByteArray data,
                               QByteArray contentype);
    void download(Mftp::mftp_worker_id id, Mftp::DownloadFileMetadata metadata);
    void abort_get(Mftp::mftp_worker_id id);
    void abort_post(Mftp::mftp_worker_id id);
    void abort_download(Mftp::mftp_worker_id id);

private:
    enum class Kind { Get, Stream, Post, Download };

    // Takes over a task just launched: ends at once when its start failed,
    // else enters it in the running table until its finished.
    void track(mftp_worker_id id, NetworkRequest *task, Kind kind);
    void ended(mftp_worker_id id, NetworkRequest *task, Kind kind);
    void abortTask(mftp_worker_id id, const char *word);

    bool m_initialized = false;
    std::shared_ptr<MNetworkAccessManager> m_manager;
    QAtomicInt m_nextId{0};
    DownloadRateController *m_rateController = nullptr; // owned
    QHash<mftp_worker_id, NetworkRequest *> m_running;  // tasks owned until their end
};

} // namespace Mftp
