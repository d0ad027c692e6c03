/*
 * Holds the download requests between their arrival and their outcome, and keeps the counts behind
 * the progress signals. Calls from other threads only store what is wanted under the data mutex,
 * and those that need prompt action also post a tick to the worker's own thread. A request that
 * ends goes through complete(), which tells the listeners, queues the deletion of its database row
 * and counts it for its queue. accountProgress() turns those counts into overall progress and the
 * final completion signal. At shutdown cleanup() answers what is still held before it lets go of
 * the database and the network objects.
 */
#include "download/downloadmanagerworker.h"

#include "foundation/log/logger.h"
#include "mftp/download/downloadratecontroller.h"
#include "mftp/download/downloadtask.h"
#include "mftp/net/mnetworkaccessmanager.h"

#include <QMutexLocker>
#include <QtDebug>

namespace {

const Log::LoggerRef downloadManagerWorkerLog("DLMW");

} // namespace

DownloadRequest::DownloadRequest() = default;
DownloadRequest::~DownloadRequest() = default;

// The id starts as the caller's. The remote path is moved out of meta into the request, so
// meta.remotepath stays empty until complete() or reportUncounted() fills it in again for queues
// other than -1.
DownloadRequestPtr DownloadRequest::make(int queue, int callerid, const Mftp::FileMetaData &meta)
{
    auto request = std::make_unique<DownloadRequest>();
    request->queue = queue;
    request->callerid = callerid;
    request->meta = meta;
    request->meta.id = callerid;
    request->remotepath = meta.remotepath;
    request->meta.remotepath.clear();
    return request;
}

QString DownloadRequest::describe() const
{
    return QStringLiteral("id:%1 callerid:%2 localpath:").arg(meta.id).arg(callerid)
           + meta.localPath;
}

// Limits are kept twice, as in use and as requested. Both start equal, and the setters change only
// the requested one, so the values in use do not shift in the middle of a step.
DownloadmanagerWorker::DownloadmanagerWorker(int maxDownloads,
                                             qint64 rate,
                                             const QString &databaseDir)
    : m_maxCount(maxDownloads)
    , m_requestedMaxCount(maxDownloads)
    , m_rate(rate)
    , m_requestedRate(rate)
    , m_databaseDir(databaseDir)
{
    // These types travel as signal arguments to objects on other threads, which needs them
    // registered.
    qRegisterMetaType<DownloadModelItem::Data>("DownloadModelItem::Data");
    qRegisterMetaType<Mftp::FileMetaData>("Mftp::FileMetaData");
    qRegisterMetaType<Error>("Error");
    Count::registerMetaTypes();
}

DownloadmanagerWorker::~DownloadmanagerWorker() = default;

void DownloadmanagerWorker::enqueue(DownloadRequestPtr request)
{
    {
        QMutexLocker locker(&dataMutex());
        m_incoming.push_back(std::move(request));
    }
    // wakeUp() relies on an atomic flag and not on the mutex, so the lock is given up first.
    wakeUp();
}

void DownloadmanagerWorker::enqueue(std::vector<DownloadRequestPtr> requests)
{
    {
        QMutexLocker locker(&dataMutex());
        for (DownloadRequestPtr &request : requests)
            m_incoming.push_back(std::move(request));
    }
    wakeUp();
}

void DownloadmanagerWorker::abortQueue(int queue)
{
    {
        QMutexLocker locker(&dataMutex());
        // The size marks where in the order of arrival the abort came: with three requests waiting
        // the mark is 3, and a request added next sits at index 3, behind it.
        m_abortQueues.append(PendingAbort{queue, m_incoming.size()});
    }
    wakeUp();
}

void DownloadmanagerWorker::setReportedCounts(int queue, const CountPair &counts)
{
    QMutexLocker locker(&dataMutex());
    // Replaces earlier counts of the same queue. Nothing is woken, as the counts matter only when
    // progress is next added up.
    m_reportedCounts.insert(queue, counts);
}

void DownloadmanagerWorker::setAvailable(bool available)
{
    {
        QMutexLocker locker(&dataMutex());
        m_requestedAvailable = available;
    }
    wakeUp();
}

// Does not wake the worker, unlike setAvailable(), so a new limit waits for the next step.
void DownloadmanagerWorker::setMaxDownloads(int maxDownloads)
{
    QMutexLocker locker(&dataMutex());
    m_requestedMaxCount = maxDownloads;
}

void DownloadmanagerWorker::setMaxRate(qint64 rate)
{
    QMutexLocker locker(&dataMutex());
    m_requestedRate = rate;
}

void DownloadmanagerWorker::wakeUp()
{
    // Posted to this object's own thread; it runs once the loop runs, and a
    // step that already follows takes whatever arrived meanwhile.
    if (!m_wakeQueued.exchange(true))
        QMetaObject::invokeMethod(this, &AbstractManagerWorker::tick, Qt::QueuedConnection);
}

void DownloadmanagerWorker::download_progress(int id, qint64 bytes, qint64 total)
{
    // Only this thread changes the table, so reading it unlocked is safe.
    if (m_inMemory.count(id) == 0) {
        qDebug() << "Invalid progress" << id;
        return;
    }
    emit progress(id, bytes, total);
}

// Only notes the id and wakes the worker. The request and its task stay in the table, so a task
// that calls this from its own signal is not destroyed while it is still running.
void DownloadmanagerWorker::requestFinished(int id)
{
    {
        QMutexLocker locker(&dataMutex());
        const auto found = m_inMemory.find(id);
        if (found == m_inMemory.end())
            return;
        // Cuts the task off from this object, so that no further signal of it arrives before the
        // request is completed.
        if (found->second->task)
            disconnect(found->second->task.get(), nullptr, this, nullptr);
        // An id goes into the list once; a second report is logged and changes nothing.
        if (m_finishedIds.contains(id)) {
            const QString task = found->second->task ? found->second->task->describe() : QString();
            MLOG_WARN(downloadManagerWorkerLog,
                      QStringLiteral("Double finish %1 %2").arg(id).arg(task));
            return;
        }
        m_finishedIds.append(id);
    }
    wakeUp();
}

bool DownloadmanagerWorker::gracefulStopDone()
{
    QMutexLocker locker(&dataMutex());
    // Downloads still waiting in the database do not hold up the stop; answerHeld() cancels them
    // during cleanup.
    return m_inMemory.empty();
}

void DownloadmanagerWorker::cleanup()
{
    // The tasks, the network access manager and the rate controller live on
    // this thread: they end here, with it.
    QMutexLocker locker(&dataMutex());
    // Has to come before the resets, because completing a request uses m_database and reads the
    // outcome from its task.
    answerHeld();
    m_inMemory.clear();
    m_pending.clear();
    m_running.clear();
    m_finishedIds.clear();
    m_database.reset();
    m_network.reset();
    m_rateController.reset();
}

// Gives each request held in memory, and each waiting record that can be read, an outcome, so that
// no caller is left waiting for one. cleanup() calls it with the data mutex held.
void DownloadmanagerWorker::answerHeld()
{
    // Those whose task ended report its outcome, the others are cancelled
    // with their task.
    finish();
    const Error cancelled(Error::Cancelled, QString());
    // The ids are copied first because takeFromMemory() erases from the table, which would
    // invalidate the iterator of a loop over it.
    std::vector<qint32> ids;
    ids.reserve(m_inMemory.size());
    for (const auto &held : m_inMemory)
        ids.push_back(held.first);
    for (const qint32 id : ids) {
        DownloadRequestPtr request = takeFromMemory(id);
        if (request->task)
            disconnect(request->task.get(), nullptr, this, nullptr);
        complete(std::move(request), cancelled);
    }
    if (!m_database)
        return;
    // A copy of the keys, since complete() writes to m_queueCounts during the loop.
    const QList<int> queues = m_queueCounts.keys();
    for (const int queue : queues) {
        const DownloadDatabase::QueryResult waiting = m_database->waitingOfQueue(queue);
        // A failed read is only logged; records that were returned all the same are still
        // cancelled below.
        if (waiting.error.type() != Error::NoError)
            MLOG_WARN(downloadManagerWorkerLog,
                      QStringLiteral("Waiting downloads of queue %1 not read at stop: %2")
                          .arg(queue)
                          .arg(waiting.error.toString()));
        for (const DownloadDatabase::RecordPtr &record : waiting.records)
            complete(fromRecord(*record), cancelled);
    }
}

Error DownloadmanagerWorker::outcomeOf(const DownloadRequest &request)
{
    // A request without a task was not being downloaded, so it counts as cancelled.
    return request.task ? request.task->requestError() : Error(Error::Cancelled, QString());
}

// Ends a request already taken out of the table. Listeners to removed() get the worker's id, while
// downloaded() carries the caller's: for a record with id 812 and caller id 7, removed(812) goes
// out first, then downloaded with id 7.
void DownloadmanagerWorker::complete(DownloadRequestPtr request, const Error &error)
{
    const qint32 id = request->meta.id;
    emit removed(id);
    m_running.remove(id);
    Mftp::FileMetaData meta = request->meta;
    meta.id = request->callerid;
    meta.queue = request->queue;
    if (request->queue != -1)
        meta.remotepath = request->remotepath;
    emit downloaded(meta, error);
    if (m_database)
        m_database->queueDelete(id);
    // Counted whatever the outcome, since a queue is finished when completed equals total; leaving
    // out failures would keep it open for good.
    m_queueCounts[request->queue].completed += Count(1, request->meta.size);
    countOutcome(error, request->meta.size);
}

// Reports an outcome like complete(), but emits no removed() and leaves the running set, the
// database and the queue's counts alone. A failure still adds to the error count.
void DownloadmanagerWorker::reportUncounted(const DownloadRequest &request, const Error &error)
{
    Mftp::FileMetaData meta = request.meta;
    meta.id = request.callerid;
    meta.queue = request.queue;
    if (request.queue != -1)
        meta.remotepath = request.remotepath;
    emit downloaded(meta, error);
    countOutcome(error, request.meta.size);
}

DownloadRequestPtr DownloadmanagerWorker::takeFromMemory(qint32 id)
{
    const auto found = m_inMemory.find(id);
    if (found == m_inMemory.end())
        return nullptr;
    // Moved out before the erase, which would otherwise destroy the request. The id also leaves
    // m_pending, while m_running is cleared by complete(). An unknown id gives null.
    DownloadRequestPtr request = std::move(found->second);
    m_inMemory.erase(found);
    m_pending.removeAll(id);
    return request;
}

void DownloadmanagerWorker::countOutcome(const Error &error, qint64 size)
{
    // A cancel is no failure of the file; anything else is.
    if (error.type() != Error::NoError && error.type() != Error::Cancelled)
        m_errorCount += Count(1, size);
}

// Adds up the unfinished queues, using reported counts where there are any. With 3 of 10 done here
// and 40 of 100 reported, the queue counts as 43 of 100; a sync queue at 2 of 5 brings the sum to
// 45 of 105.
void DownloadmanagerWorker::accountProgress()
{
    Count completed;
    Count total;
    bool allDone = true;
    for (auto queue = m_queueCounts.begin(); queue != m_queueCounts.end(); ++queue) {
        const auto reported = m_reportedCounts.constFind(queue.key());
        const bool hasReported = reported != m_reportedCounts.cend();
        Count done = queue->completed;
        if (hasReported)
            done += reported->completed;
        // A finished queue moves its files to m_downloadedCount and leaves the running sum. Its
        // entry is zeroed rather than erased, which keeps the iterator valid.
        if (queue->completed == queue->total) {
            m_downloadedCount += done;
            *queue = CountPair();
            m_reportedCounts.remove(queue.key());
            continue;
        }
        completed += done;
        total += hasReported ? reported->total : queue->total;
        allDone = false;
    }
    emit progress(completed, total);
    // The file count keeps an idle worker from announcing completion, and the reset below keeps
    // the same downloads from being announced twice.
    if (allDone && m_downloadedCount.files > 0) {
        emit all_downloads_completed(m_downloadedCount, m_errorCount);
        m_downloadedCount = Count();
        m_errorCount = Count();
    }
}

void DownloadmanagerWorker::resetCounts()
{
    m_queueCounts.clear();
    m_reportedCounts.clear();
    m_downloadedCount = Count();
    m_errorCount = Count();
    // Zero counts tell the listeners to drop the progress they last showed.
    emit progress(Count(), Count());
}

// Looks at the table and the database's hint first, then at the counts, which still show a queue
// as busy when fewer files are completed than were added.
bool DownloadmanagerWorker::someQueueHasWork() const
{
    if (!m_inMemory.empty() || (m_database && m_database->waitingHint() > 0))
        return true;
    for (const CountPair &counts : m_queueCounts) {
        if (counts.completed.files < counts.total.files)
            return true;
    }
    return false;
}

// Rebuilds a request from its stored row. Unlike make(), meta.id is the row's id here and differs
// from the caller's; the request has no task yet, and meta.remotepath stays empty as make() leaves
// it.
DownloadRequestPtr DownloadmanagerWorker::fromRecord(const DownloadDatabase::DownloadRecord &record)
{
    auto request = std::make_unique<DownloadRequest>();
    request->queue = record.queue;
    request->callerid = record.callerid;
    request->remotepath = record.remotepath;
    request->meta.id = record.id;
    request->meta.localPath = record.localpath;
    request->meta.md5 = record.checksum;
    request->meta.size = record.size;
    request->meta.created = record.created;
    request->meta.modified = record.modified;
    request->meta.revision = record.revision;
    request->meta.flags = record.flags;
    request->meta.root = record.root;
    request->meta.rootIdentity = record.rootIdentity;
    return request;
}
