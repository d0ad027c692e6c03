/*
 * Takes files from acceptance to their end: each is opened and checksummed, then transferred, with
 * copies by hash and files of known checksum entering by post instead. A request moves from
 * m_checksumWait through m_checksumming and m_uploadWait to m_uploading, and loop does the moving,
 * driven by a timer and by the completions. Failures of opening and checksumming go to
 * check_error, where a handler may keep the request and hand it back to a later pass of loop. The
 * requests accepted here end in finish, which balances the counts made by accept. The queues and
 * maps are shared by these steps without a lock, so they belong to the engine's thread, and
 * initialize must have run before loop does anything.
 */
#include "upload/uploader.h"

#include "auth/mauth.h"
#include "auth/store.h"
#include "foundation/count.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/tasks/cphashtask.h"
#include "mftp/upload/checksummer.h"
#include "mftp/upload/ratecontroller.h"
#include "upload/hashcopy.h"
#include "upload/uploadinstance.h"
#include "upload/uploadobserver.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace mupl {

namespace {

const Log::LoggerRef uploaderLog("UR");

// The MD5 of empty content: empty files never block one another.
const QString EmptyChecksum = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");

Error cancelled()
{
    return Error(Error::Cancelled, QString());
}

// Why the file could not be opened for reading, for the error list.
Error openError(int error, const QString &path)
{
    // The error type matters beyond the text, since the handlers are given it. A link on the way
    // is PermissionDenied, while a file that exists but refuses to open is NotOpen, so the two
    // stay distinguishable.
    switch (error) {
    case ENOENT:
        return Error(Error::DoesNotExist, QString());
    case ELOOP:
    case ENOTDIR:
    case EXDEV:
        return Error(Error::PermissionDenied,
                     QStringLiteral("Not read: a link (to a place outside the backup folder, "
                                    "or within it) stands on the way to %1")
                         .arg(path));
    case EACCES:
    case EPERM:
        // A file that cannot be opened for reading, as a locked one: the
        // error handlers (the shadow copy among them) take it from here.
        return Error(Error::NotOpen, QStringLiteral("No permission to read %1").arg(path));
    default:
        return Error(Error::NotOpen,
                     QStringLiteral("Unable to open %1: %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
}

} // namespace

// Compares by pointer, not by id. False for a request that is not in the queue; upload_done relies
// on that being harmless, because a request started by post never took a slot in m_uploading.
bool uploader::queue::remove(const request_ptr &request)
{
    const auto found = std::find(items.begin(), items.end(), request);
    if (found == items.end())
        return false;
    items.erase(found);
    return true;
}

// The checksum queue gets a limit of 1, so files are read for their checksum one after another.
// The upload limit comes from the rate controller, or is 1 when there is none.
uploader::uploader(const QString &allocateUrl, std::shared_ptr<uploadobserver> observer)
    : m_observer(std::move(observer))
    , m_checksumming{{}, 1}
    , m_allocateUrl(allocateUrl)
{
    if (RateController *rates = RateController::instance())
        m_uploading.limit = rates->maxUploads();
    else
        m_uploading.limit = 1;
}

uploader::~uploader() = default;

// The network manager doubles as the mark that this has run: a second call returns at once, and
// loop does nothing while it is null, so requests started earlier simply wait. Call it on the
// thread this object lives on, because startTimer needs that.
void uploader::initialize()
{
    if (m_network)
        return;
    m_network = std::make_shared<MNetworkAccessManager>();
    m_tokens = mauth::get_store();
    m_loopTimer = startTimer(LoopMs.load());
    m_checksummer = std::make_shared<Mftp::Checksummer>();
    connect(m_checksummer.get(),
            &Mftp::Checksummer::progress,
            this,
            [this](int job, qint64 done, qint64 total) { checksum_progress(job, done, total); });
    // Queued through this object's thread: the signal may come from any thread.
    if (RateController *rates = RateController::instance()) {
        connect(
            rates,
            &RateController::maxUploadsChanged,
            this,
            [this](int uploads) {
                m_uploading.limit = uploads;
                loop();
            },
            Qt::QueuedConnection);
        // Read again after connecting: a change made since the constructor is picked up here, and
        // one made from now on arrives by the signal.
        m_uploading.limit = rates->maxUploads();
    }
    // Put at the front even when other handlers were registered before, so check_error asks this
    // one first.
    m_handlers.insert(m_handlers.begin(), std::make_shared<delay_error_handler>());
    m_checksumStarter = [this](const request_ptr &request) {
        return start_checksum(request);
    };
    m_uploadStarter = [this](const request_ptr &request) {
        MLOG_TRACE(uploaderLog,
                   QStringLiteral("Uploading %1 => %2 [%3]")
                       .arg(request->id)
                       .arg(request->data->local)
                       .arg(request->data->size));
        return start_upload(request);
    };
}

// Applies to transfers and copies started from now on; those already running were given the
// earlier values.
void uploader::update_config(mupl::config configuration)
{
    m_config = std::move(configuration);
}

// Appended, so it is asked after the handlers already present, and the first one to claim an error
// gets the request. Null is ignored.
void uploader::register_error_handler(std::shared_ptr<mupl::error_handler> handler)
{
    if (!handler)
        return;
    MLOG_TRACE(uploaderLog, QStringLiteral("registered [%1]").arg(handler->name()));
    m_handlers.push_back(std::move(handler));
}

// The regular pass matters because handlers are polled: without it, a request a handler has cured
// would stay there until some other event called loop.
void uploader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_loopTimer)
        loop();
    else
        QObject::timerEvent(event);
}

// Counts one file and its bytes into the totals of its tag; finish later counts the same request
// as completed or failed and lowers m_accepted, so each request must pass here exactly once.
// Beyond Cap unfinished requests, the observers are not told of Queued, but the totals still
// include the file.
void uploader::accept(const request_ptr &request)
{
    const uploaddata &data = *request->data;
    m_observer->add_total(data.tag, Count(1, data.size));
    ++m_accepted;
    if (m_accepted <= Cap)
        m_observer->observe(data.local, Queued, data.size);
}

// Opens the file only to learn whether it can be read, and closes it at once, so requests waiting
// for a checksum hold no descriptor. start_checksum opens it again for the real read.
void uploader::start(std::shared_ptr<mupl::uploadrequest> request)
{
    if (!request || !request->data)
        return;
    accept(request);
    const int fd = open_file_below(request->data->root, request->data->local);
    // Taken right after the open, before another call can overwrite errno.
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
        m_checksumWait.items.push_back(request);
        loop();
    } else {
        check_error(request, openError(error, request->data->local));
    }
}

// For requests that need no checksum run here: data.checksum must already be set, since
// start_upload keys on it. The transfer starts outside m_uploading and so does not count against
// its limit. If the same content is already in flight, the request waits in m_blocked and later
// returns through m_uploadWait, where it takes a slot like the others.
void uploader::post(std::shared_ptr<mupl::uploadrequest> request)
{
    if (!request || !request->data)
        return;
    accept(request);
    if (is_hash_copy(*request->data))
        start_copy(request);
    else
        start_upload(request);
}

// A copy uses neither the queues nor the error handlers: its result goes straight to finish. It is
// kept in m_copies by request id so that abort can find it.
void uploader::start_copy(const request_ptr &request)
{
    if (m_blockingError.type() != Error::NoError || !m_network) {
        const Error refused =
            m_network ? m_blockingError
                      : Error(Error::NotOpen, QStringLiteral("The upload engine is not running"));
        // Queued, so that the finished signal comes after post has returned to its caller.
        QMetaObject::invokeMethod(
            this,
            [this, request, refused] { finish(request, refused); },
            Qt::QueuedConnection);
        return;
    }
    m_copies.insert(request->id,
                    start_hash_copy(request,
                                    m_network.get(),
                                    m_config.device_name,
                                    this,
                                    [this](std::shared_ptr<uploadrequest> done, Error err) {
                                        m_copies.remove(done->id);
                                        finish(done, err);
                                    }));
}

// One pass of the scheduler: end what a blocking error holds up, take back what the handlers are
// done with, then fill the checksum slot and the upload slots in that order. Safe to call at any
// time after initialize, also when there is nothing to move.
void uploader::loop()
{
    if (!m_network)
        return;
    if (m_blockingError.type() != Error::NoError) {
        for (queue *waiting : {&m_checksumWait, &m_uploadWait}) {
            while (!waiting->items.empty()) {
                const request_ptr request = waiting->items.front();
                // Taken out before finish, because finish emits a signal whose receivers may call
                // back into this object and change the queue.
                waiting->items.pop_front();
                MLOG_TRACE(uploaderLog,
                           QStringLiteral("Clearing blocked request: %1 => %2")
                               .arg(m_blockingError.toString(), request->data->local));
                finish(request, m_blockingError);
            }
        }
    }
    // A handler may be registered by a step below; iterate over a copy.
    const auto handlers = m_handlers;
    for (const auto &handler : handlers) {
        for (const auto &entry : handler->take_handled()) {
            if (!entry || !entry->request)
                continue;
            if (entry->ok) {
                MLOG_INFO(uploaderLog,
                          QStringLiteral("Handler [%1] completed ok for => %2")
                              .arg(handler->name(), entry->request->data->local));
                // A cured request starts over with its checksum, as the file may have changed
                // while the handler held it. An uncured one goes to check_error again, which
                // raises its attempts once more.
                m_checksumWait.items.push_back(entry->request);
            } else {
                check_error(entry->request, entry->error);
            }
        }
    }
    // Holds back new checksums while enough work is under way. The requests counted here each keep
    // their file open from the start of the checksum until finish, so without the bound fast
    // checksums ahead of slow uploads would pile up open files.
    const auto busy =
        m_checksumming.items.size() + m_uploadWait.items.size() + m_uploading.items.size();
    if (busy < std::size_t(Cap))
        move(m_checksumWait, m_checksumming, m_checksumStarter);
    for (const auto &refused : move(m_uploadWait, m_uploading, m_uploadStarter)) {
        MLOG_TRACE(uploaderLog,
                   QStringLiteral("Did not start upload of [%1] => %2 due to checksum block")
                       .arg(refused->data->checksum, refused->data->local));
    }
}

// Starts requests from the front of source until target has no more room. A refused one takes no
// slot, so the next is tried: with room for one and a first request that is refused, the second
// gets the slot. The refused are returned for logging only; the starter has already arranged what
// becomes of them.
std::vector<uploader::request_ptr> uploader::move(queue &source,
                                                  queue &target,
                                                  const starter_t &starter)
{
    std::vector<request_ptr> refused;
    if (!target.has_room())
        return refused;
    while (!source.items.empty()) {
        const request_ptr request = source.items.front();
        source.items.pop_front();
        if (starter(request))
            target.items.push_back(request);
        else
            refused.push_back(request);
        if (!target.has_room())
            break;
    }
    return refused;
}

// Returns true once the job is handed to the checksummer, and move then gives the request its
// slot. On false the request is not lost: the timer below carries it to check_error.
bool uploader::start_checksum(const request_ptr &request)
{
    uploaddata &data = *request->data;
    MLOG_TRACE(uploaderLog,
               QStringLiteral("Checksumming %2 %1").arg(data.local).arg(request.use_count()));
    // With a copy to read, the copy's facts are the ones uploaded and checked.
    const QString path = request->source.isEmpty() ? data.local : request->source;
    // Taken before the open, so it is never later than the facts read from the file; a write made
    // after them cannot appear to precede this moment.
    const qint64 readAt = QDateTime::currentMSecsSinceEpoch();
    // The file is opened once, from its backup folder without following a
    // link below it; the checksum and the upload read that open file, and
    // its facts come from it.
    const int fd = request->source.isEmpty() ? open_file_below(data.root, data.local)
                                             : open_file_below(QString(), request->source);
    const int error = errno;
    OpenFileFacts facts;
    if (fd < 0 || !open_file_facts(fd, &facts)) {
        if (fd >= 0)
            ::close(fd);
        // Ended outside the scheduler's pass that started it.
        QTimer::singleShot(0, this, [this, request, failure = openError(error, path)] {
            check_error(request, failure);
            loop();
        });
        return false;
    }
    // The descriptor is closed when the last holder lets go. When a request starts over, this
    // assignment also drops the file held from the previous attempt.
    request->file = std::shared_ptr<const int>(new int(fd), [](const int *owned) {
        ::close(*owned);
        delete owned;
    });
    if (request->source.isEmpty()) {
        data.read_at_ms = readAt;
        data.read_modified_ms = facts.modifiedMs;
    }
    // For a copy only the size is compared, its own modification time not being that of the file.
    const bool unchanged =
        request->source.isEmpty() ? data.unchanged(facts) : facts.size == data.size;
    if (!unchanged) {
        const qint64 newSize = facts.size;
        // The file itself was counted by accept, so only the difference in bytes is added: 100
        // recorded and 130 found adds 30, 80 found adds -20. As finish counts the new data.size,
        // totals and results still agree.
        m_observer->add_total(data.tag, Count(0, newSize - data.size));
        MLOG_DEBUG(uploaderLog,
                   QStringLiteral("Updating fileinfo: %1 => %2").arg(data.size).arg(newSize));
        data.size = newSize;
        if (request->source.isEmpty()) {
            // Whole seconds in 32 bits, the form unchanged compares: 1500 ms is kept as 1.
            data.modified = static_cast<quint32>(facts.modifiedMs / 1000);
            // As the scans read it, so that a refreshed snapshot compares
            // equal with the file's row.
            data.created = static_cast<quint32>(facts.created);
        }
    }
    m_observer->observe(data.local, Checksumming, data.size);
    // The callback holds the engine weakly, so a checksum that ends after the engine is gone is
    // dropped instead of reaching a dead object. It needs the engine to be owned by a shared_ptr.
    std::weak_ptr<uploader> self = weak_from_this();
    const int job = m_checksummer->add(path, fd, [self, request](Mftp::ChecksumResult result) {
        if (auto engine = self.lock())
            engine->checksum_done(request, result);
    });
    // The two lists belong together: the first leads abort from a request to its job, the second
    // gives the path needed to cancel that job and tells checksum_done that the job is known.
    m_jobByRequest.emplace_back(request->id, job);
    m_pathByJob.emplace_back(job, path);
    return true;
}

// 0 means that no checksum is running for the request; callers test for it, so 0 cannot serve as a
// job number.
int uploader::job_of(upload_id_t id) const
{
    for (const auto &entry : m_jobByRequest)
        if (entry.first == id)
            return entry.second;
    return 0;
}

QString uploader::path_of(int job) const
{
    for (const auto &entry : m_pathByJob)
        if (entry.first == job)
            return entry.second;
    return QString();
}

// Clears both lists, by job and not by request, so a request that starts over can be listed again
// under its new job.
void uploader::forget_job(int job)
{
    m_jobByRequest.erase(std::remove_if(m_jobByRequest.begin(),
                                        m_jobByRequest.end(),
                                        [job](const auto &e) { return e.second == job; }),
                         m_jobByRequest.end());
    m_pathByJob.erase(std::remove_if(m_pathByJob.begin(),
                                     m_pathByJob.end(),
                                     [job](const auto &e) { return e.first == job; }),
                      m_pathByJob.end());
}

// Only asks for the end: the mark makes checksum_done report Cancelled whatever the job's result,
// and the request leaves its slot and is finished from there. The path must still be listed, since
// the checksummer cancels by path.
void uploader::cancel_checksum(int job)
{
    m_cancelledJobs.insert(job);
    m_checksummer->cancel(path_of(job));
}

// Goes from job to request id to the request in the checksumming queue. Progress for a job already
// forgotten, or a request that has left the queue, is dropped silently.
void uploader::checksum_progress(int job, qint64 done, qint64 total)
{
    for (const auto &entry : m_jobByRequest) {
        if (entry.second != job)
            continue;
        for (const auto &request : m_checksumming.items) {
            if (request->id == entry.first) {
                m_observer->update(request->data->local, Checksumming, done, total);
                return;
            }
        }
    }
}

// Ends the checksum stage. The slot is freed and the job forgotten before the result is looked at,
// so that whatever follows, a retry included, starts from clean lists; each way out calls loop to
// give the slot to the next request.
void uploader::checksum_done(const request_ptr &request, const Mftp::ChecksumResult &result)
{
    const bool known = std::any_of(m_pathByJob.begin(),
                                   m_pathByJob.end(),
                                   [&result](const auto &e) { return e.first == result.id; });
    // The request leaves the checksumming slot by identity either way, so an
    // unknown job never stalls the checksums that follow.
    m_checksumming.remove(request);
    if (!known) {
        MLOG_WARN(uploaderLog, QStringLiteral("Invalid checksum return [%1]").arg(result.id));
        if (const int job = job_of(request->id))
            forget_job(job);
        check_error(request, Error(Error::NotAvailiable, QString()));
        loop();
        return;
    }
    forget_job(result.id);
    uploaddata &data = *request->data;
    // An abort wins even when the job had already ended as it was asked.
    const Error error =
        m_cancelledJobs.erase(result.id) > 0 ? Error(Error::Cancelled, QString()) : result.error;
    if (error.type() != Error::NoError) {
        MLOG_TRACE(uploaderLog,
                   QStringLiteral("Checksummed %1 => %2").arg(data.local, error.toString()));
        check_error(request, error);
        loop();
        return;
    }
    MLOG_TRACE(uploaderLog,
               QStringLiteral("Checksummmed %1 => %2").arg(data.local, result.checksum));
    data.checksum = result.checksum;
    emit checksummed(request, result.checksum);
    m_observer->update(data.local, Checksummed, 0, data.size);
    m_uploadWait.items.push_back(request);
    loop();
}

// Returns true when a transfer was started. False means either that a blocking error is set and
// finish is queued, or that the request now waits in m_blocked for one with the same content. The
// error is checked here too because post does not pass through loop.
bool uploader::start_upload(const request_ptr &request)
{
    const uploaddata &data = *request->data;
    if (m_blockingError.type() != Error::NoError) {
        MLOG_TRACE(uploaderLog,
                   QStringLiteral("blocking error: %1 for %2")
                       .arg(m_blockingError.toString(), data.local));
        const Error blocking = m_blockingError;
        QMetaObject::invokeMethod(
            this,
            [this, request, blocking] { finish(request, blocking); },
            Qt::QueuedConnection);
        return false;
    }
    // One transfer per content at a time. If A and B share a checksum, A enters m_inFlight and B
    // is parked without taking an upload slot, shown as Waiting; when A ends, upload_done puts B
    // back into m_uploadWait.
    if (data.checksum != EmptyChecksum) {
        if (m_inFlight.contains(data.checksum)) {
            m_blocked[data.checksum].push_back(request);
            m_observer->update(data.local, Waiting, 0, data.size);
            MLOG_TRACE(uploaderLog,
                       QStringLiteral("Checksum block for %1 => %2")
                           .arg(data.checksum, data.local));
            return false;
        }
        m_inFlight.insert(data.checksum, request);
    }
    auto transfer = std::make_shared<uploadinstance>(request,
                                                     m_network,
                                                     m_observer,
                                                     m_tokens,
                                                     make_decorator(m_config),
                                                     m_allocateUrl);
    // Entered before the start, under the same id in both maps: m_running keeps the transfer alive
    // and lets abort reach it, m_runningRequests gives aborttag the request and so its tag.
    m_running.insert(request->id, transfer);
    m_runningRequests.insert(request->id, request);
    std::weak_ptr<uploader> self = weak_from_this();
    transfer->start([self](std::shared_ptr<uploadrequest> done, Error err) {
        if (auto engine = self.lock())
            engine->upload_done(done, err);
    });
    return true;
}

// Called when a transfer ends, well or not. Its error goes straight to finish and is not offered
// to the handlers by check_error.
void uploader::upload_done(const request_ptr &request, const Error &err)
{
    const QString &checksum = request->data->checksum;
    // Compared by identity, so only the request that holds the checksum releases it; an empty file
    // never entered the map and finds null here. All the waiting ones return at once: of three,
    // the first to start takes the checksum and the other two are parked again.
    if (m_inFlight.value(checksum) == request) {
        m_inFlight.remove(checksum);
        for (const auto &waiting : m_blocked.take(checksum)) {
            MLOG_TRACE(uploaderLog,
                       QStringLiteral("Adding back ready checksums: %1").arg(waiting->data->local));
            m_uploadWait.items.push_back(waiting);
        }
    }
    m_uploading.remove(request);
    finish(request, err);
    // Queued, so the freed slot is filled after this completion has returned.
    QMetaObject::invokeMethod(this, &uploader::loop, Qt::QueuedConnection);
    // The transfer is still inside its completion: let it go once that returned.
    auto transfer = m_running.take(request->id);
    m_runningRequests.remove(request->id);
    QMetaObject::invokeMethod(
        this,
        [transfer] {},
        Qt::QueuedConnection);
}

// Offers the failure to the handlers in order. The first to claim it holds the request, which is
// then in none of the queues until take_handled gives it back; that is why abort has to ask the
// handlers as well. Unclaimed, the request ends with err.
void uploader::check_error(const request_ptr &request, const Error &err)
{
    ++request->attempts;
    const uploaddata &data = *request->data;
    if (err.type() != Error::Cancelled)
        MLOG_WARN(uploaderLog,
                  QStringLiteral("[checking error] [%1] => [%2]").arg(err.toString(), data.local));
    const auto handlers = m_handlers;
    for (const auto &handler : handlers) {
        const error_handler::outcome answer = handler->handle(request, err);
        if (!answer.claimed)
            continue;
        m_observer->observe(data.local, answer.action, data.size);
        MLOG_TRACE(uploaderLog,
                   QStringLiteral("Handler [%1] claimed [%2] => [%3]")
                       .arg(handler->name(), data.local, err.toString()));
        return;
    }
    finish(request, err);
}

// The common end of a request, to be reached once for each accepted one: a second call would count
// it twice and lower m_accepted too far. The request is taken by value so that it outlives its
// removal from whichever container the caller had it in.
void uploader::finish(std::shared_ptr<mupl::uploadrequest> request, Error err)
{
    if (!request)
        return;
    const uploaddata &data = *request->data;
    if (err.type() == Error::NoError)
        m_observer->count_completed(data.tag, Count(1, data.size), !request->heldAlready);
    else
        m_observer->count_failed(data.tag, Count(1, data.size));
    m_observer->remove(data.local);
    if (err.type() != Error::NoError && err.type() != Error::Cancelled)
        MLOG_WARN(uploaderLog,
                  QStringLiteral("Failed to upload: %1 => %2").arg(data.local, err.toString()));
    // Set before the handlers and the signal, so that both find the outcome on the request itself.
    request->error = err;
    // Whoever keeps the ended request keeps no open file.
    request->file.reset();
    --m_accepted;
    for (const auto &handler : std::vector<std::shared_ptr<error_handler>>(m_handlers))
        handler->ended(request, err);
    emit finished(request, err);
}

void uploader::finish_cancelled(const request_ptr &request)
{
    finish(request, cancelled());
}

// Looks for the request in each place it can wait or run. A copy, checksum or transfer is only
// told to stop and reports its end through its own callback; a request waiting in a queue or in
// m_blocked has no callback to come, so it is finished here. An id found nowhere has no effect.
void uploader::abort(mupl::upload_id_t id)
{
    if (Mftp::CphashTask *copy = m_copies.value(id)) {
        copy->abort();
        return;
    }
    if (const int job = job_of(id)) {
        cancel_checksum(job);
        return;
    }
    if (const auto transfer = m_running.value(id)) {
        transfer->abort();
        return;
    }
    const auto handlers = m_handlers;
    for (const auto &handler : handlers) {
        if (handler->abort(id)) {
            MLOG_WARN(uploaderLog,
                      QStringLiteral("[%2] cleared [%1]").arg(id).arg(handler->name()));
            return;
        }
    }
    const auto matches = [id](const request_ptr &request) {
        return request->id == id;
    };
    for (queue *waiting : {&m_checksumWait, &m_uploadWait}) {
        const auto found = std::find_if(waiting->items.begin(), waiting->items.end(), matches);
        if (found != waiting->items.end()) {
            const request_ptr request = *found;
            waiting->items.erase(found);
            finish_cancelled(request);
            return;
        }
    }
    for (auto it = m_blocked.begin(); it != m_blocked.end(); ++it) {
        auto &list = it.value();
        const auto found = std::find_if(list.begin(), list.end(), matches);
        if (found == list.end())
            continue;
        const request_ptr request = *found;
        list.erase(found);
        // Drops the entry with its last request, so m_blocked keeps no empty lists. The iterator
        // is not used after this.
        if (list.empty())
            m_blocked.erase(it);
        finish_cancelled(request);
        return;
    }
}

void uploader::abort(std::vector<mupl::upload_id_t> ids)
{
    for (const upload_id_t id : ids)
        abort(id);
}

// Ends the requests of one tag. Those that only wait are first gathered in ended and finished once
// the containers are consistent again, since the signal from finish may lead back here. The
// blocked ones go first: otherwise a transfer ending further down would move them into
// m_uploadWait after that queue had been searched.
void uploader::aborttag(mupl::tag_t tag)
{
    int count = 0;
    const auto tagged = [tag](const request_ptr &request) {
        return request->data->tag == tag;
    };
    std::vector<request_ptr> ended;
    for (auto it = m_blocked.begin(); it != m_blocked.end();) {
        auto &list = it.value();
        // The partition keeps the order of those that stay. With tags 1, 2, 1 and tag 1 aborted,
        // the list keeps the middle request, and the first and third go to ended.
        const auto kept = std::stable_partition(list.begin(), list.end(), [&](const auto &r) {
            return !tagged(r);
        });
        ended.insert(ended.end(), kept, list.end());
        list.erase(kept, list.end());
        it = list.empty() ? m_blocked.erase(it) : std::next(it);
    }
    const auto handlers = m_handlers;
    for (const auto &handler : handlers) {
        const int cleared = handler->aborttag(tag);
        if (cleared > 0)
            MLOG_WARN(uploaderLog,
                      QStringLiteral("[%1] cleared [%3] for tag_t [%2]")
                          .arg(handler->name())
                          .arg(tag)
                          .arg(cleared));
    }
    for (queue *waiting : {&m_checksumWait, &m_uploadWait}) {
        auto &items = waiting->items;
        const auto kept = std::stable_partition(items.begin(), items.end(), [&](const auto &r) {
            return !tagged(r);
        });
        ended.insert(ended.end(), kept, items.end());
        items.erase(kept, items.end());
    }
    for (const auto &request : ended) {
        finish_cancelled(request);
        ++count;
    }
    for (const auto &request : m_checksumming.items) {
        if (!tagged(request))
            continue;
        if (const int job = job_of(request->id))
            cancel_checksum(job);
        ++count;
    }
    // Iterates over a copy, because a transfer that ends takes itself out of m_running through
    // upload_done. The request is looked up in the live map, so one that ended meanwhile gives
    // null and is skipped.
    const auto running = m_running;
    for (auto it = running.cbegin(); it != running.cend(); ++it) {
        const request_ptr request = m_runningRequests.value(it.key());
        if (!request || !tagged(request))
            continue;
        it.value()->abort();
        ++count;
    }
    if (count > 0)
        MLOG_WARN(uploaderLog, QStringLiteral("Aborted %1 by tag").arg(count));
}

// Only records the error: waiting requests are ended by the next pass of loop, and running
// transfers go on. NoError lifts the block for later requests but does not bring back those
// already ended.
void uploader::set_blocking_error(Error err)
{
    if (err.type() == Error::NoError) {
        m_blockingError = Error();
        MLOG_TRACE(uploaderLog,
                   QStringLiteral("Cleared blocking error: %1").arg(m_blockingError.toString()));
        return;
    }
    // A second error of the same type changes nothing, so the text of the first one stays.
    if (err.type() == m_blockingError.type())
        return;
    m_blockingError = err;
    MLOG_TRACE(uploaderLog, QStringLiteral("Added blocking error: %1").arg(err.toString()));
}

} // namespace mupl
