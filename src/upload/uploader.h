#pragma once

#include "foundation/error.h"
#include "upload/errorhandler.h"
#include "upload/uploaddata.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class MNetworkAccessManager;
class QTimerEvent;

namespace Mftp {
class Checksummer;
class CphashTask;
struct ChecksumResult;
} // namespace Mftp

namespace mauth {
class store;
}

namespace mupl {

class uploadinstance;
class uploadobserver;

// The process's upload engine: checksums accepted files one at a time,
// keeps identical content from uploading twice at once, runs at most the
// rate controller's number of transfers, offers failures to its error
// handlers and ends every request once through finished. A posted request
// whose file is not on disk is a copy by hash on the service. Lives on the
// engine thread; every slot is reached through queued invocations.
class uploader : public QObject, public std::enable_shared_from_this<uploader>
{
    Q_OBJECT

public:
    using request_ptr = std::shared_ptr<uploadrequest>;
    using starter_t = std::function<bool(const request_ptr &)>;

    // A first-in-first-out queue of requests with a limit (-1: none).
    struct queue
    {
        std::deque<request_ptr> items;
        int limit = -1;
        bool has_room() const { return limit < 0 || int(items.size()) < limit; }
        bool remove(const request_ptr &request);
    };

    // New checksums start only while fewer requests than this are checksumming,
    // waiting for a transfer or uploading together.
    static constexpr int Cap = 100;
    // The period of the scheduler pass. Every step that frees room runs a
    // pass itself; the timer only brings back what the error handlers hold.
    // Tests lengthen it (before mupl::initialize) to show that nothing else
    // waits for it.
    static inline std::atomic<int> LoopMs{1000};

    uploader(const QString &allocateUrl, std::shared_ptr<uploadobserver> observer);
    ~uploader() override;

signals:
    void finished(std::shared_ptr<mupl::uploadrequest> req, Error err);
    // The request's checksum is known, before anything of it reaches the
    // service: a caller can tell the push echo of this upload from another
    // device's change of the same path by it.
    void checksummed(std::shared_ptr<mupl::uploadrequest> req, QString checksum);

public slots:
    void set_blocking_error(Error err);
    void update_config(mupl::config configuration);
    void abort(mupl::upload_id_t id);
    void abort(std::vector<mupl::upload_id_t> ids);
    void aborttag(mupl::tag_t tag);
    void start(std::shared_ptr<mupl::uploadrequest> request);
    void post(std::shared_ptr<mupl::uploadrequest> request);
    void register_error_handler(std::shared_ptr<mupl::error_handler> handler);
    void initialize();
    void finish(std::shared_ptr<mupl::uploadrequest> request, Error err);
    void loop();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void accept(const request_ptr &request);
    bool start_checksum(const request_ptr &request);
    bool start_upload(const request_ptr &request);
    // A posted request without its file: a copy by hash (upload/hashcopy.h).
    void start_copy(const request_ptr &request);
    void checksum_done(const request_ptr &request, const Mftp::ChecksumResult &result);
    void checksum_progress(int job, qint64 done, qint64 total);
    void upload_done(const request_ptr &request, const Error &err);
    void check_error(const request_ptr &request, const Error &err);
    std::vector<request_ptr> move(queue &source, queue &target, const starter_t &starter);
    void finish_cancelled(const request_ptr &request);
    void forget_job(int job);
    // Cancels the job by the path it reads; its request ends Cancelled.
    void cancel_checksum(int job);
    int job_of(upload_id_t id) const;
    QString path_of(int job) const;

    std::shared_ptr<MNetworkAccessManager> m_network;
    std::shared_ptr<uploadobserver> m_observer;
    int m_accepted = 0;
    queue m_checksumWait;
    queue m_checksumming;
    queue m_uploadWait;
    queue m_uploading;
    starter_t m_checksumStarter;
    starter_t m_uploadStarter;
    std::vector<std::pair<upload_id_t, int>> m_jobByRequest;
    // The path each job reads: the request's source when it has one.
    std::vector<std::pair<int, QString>> m_pathByJob;
    // Jobs aborted: their requests end Cancelled whatever the job reports.
    std::set<int> m_cancelledJobs;
    std::shared_ptr<Mftp::Checksummer> m_checksummer;
    std::shared_ptr<mauth::store> m_tokens;
    QHash<upload_id_t, std::shared_ptr<uploadinstance>> m_running;
    QHash<upload_id_t, request_ptr> m_runningRequests;
    // The copies by hash under way.
    QHash<upload_id_t, Mftp::CphashTask *> m_copies;
    QHash<QString, request_ptr> m_inFlight;
    QHash<QString, std::vector<request_ptr>> m_blocked;
    int m_loopTimer = 0;
    std::vector<std::shared_ptr<error_handler>> m_handlers;
    QString m_allocateUrl;
    config m_config;
    Error m_blockingError;
};

} // namespace mupl
