// The download worker's work step and its parts; all of it runs on the
// worker's thread under the data mutex.
#include "download/downloadmanagerworker.h"
#include "foundation/log/logger.h"
#include "mftp/download/downloadratecontroller.h"
#include "mftp/download/downloadtask.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/launch.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QtDebug>

#include <algorithm>

namespace {

const Log::LoggerRef downloadManagerWorkerTickLog("DLMW");

Error cancelled()
{
    return Error(Error::Cancelled, QString());
}

} // namespace

void DownloadmanagerWorker::workStep()
{
    m_wakeQueued.store(false);
    QMutexLocker locker(&dataMutex());
    if (!ensureDatabase())
        return;
    takeLimits();
    // Aborts come first, also while unavailable: one asked for before a stop
    // of work must not linger and cancel what arrives after the restart.
    runAborts();
    switchAvailability();
    if (m_available) {
        persist();
        if (someQueueHasWork()) {
            load();
            startTasks();
        }
    }
    finish();
    // The rows of finished requests go together: before the next add (whose
    // duplicate check reads every row) or load (so that no more rows than
    // the window holds are ever marked started), or once nothing is left in
    // memory. A step runs for every task that ends, and a commit each would
    // cost more than the download of a small file.
    if (m_inMemory.empty())
        m_database->flushDeletes();
}

bool DownloadmanagerWorker::ensureDatabase()
{
    if (m_database)
        return true;
    if (!m_network)
        m_network = std::make_unique<MNetworkAccessManager>();
    if (!m_rateController) {
        m_rateController = std::make_unique<Mftp::DownloadRateController>();
        m_rateController->setRate(m_rate);
    }
    auto database = std::make_unique<DownloadDatabase>(m_databaseDir);
    const Error opened = database->open();
    if (opened.type() != Error::NoError) {
        emit failure(opened);
        return false;
    }
    m_database = std::move(database);
    return true;
}

void DownloadmanagerWorker::takeLimits()
{
    if (m_requestedMaxCount != m_maxCount) {
        m_maxCount = m_requestedMaxCount;
        MLOG_DEBUG(downloadManagerWorkerTickLog,
                   QStringLiteral("Set max download count to : %1").arg(m_maxCount));
    }
    if (m_requestedRate != m_rate) {
        m_rate = m_requestedRate;
        m_rateController->changeRate(m_rate);
        MLOG_DEBUG(downloadManagerWorkerTickLog,
                   QStringLiteral("Set max download rate to : %1").arg(m_rate));
    }
}

void DownloadmanagerWorker::switchAvailability()
{
    if (m_requestedAvailable == m_available)
        return;
    m_available = m_requestedAvailable;
    MLOG_TRACE(downloadManagerWorkerTickLog,
               m_available ? QStringLiteral("Starting") : QStringLiteral("Stopping"));
    if (m_available) {
        emit availiability(true);
        return;
    }
    // Every request taken here is answered: its requester would otherwise
    // wait for it for ever.
    for (const DownloadRequestPtr &request : m_incoming)
        reportUncounted(*request, cancelled());
    m_incoming.clear();

    int cancels = 0;
    for (const qint32 id : qAsConst(m_running)) {
        DownloadRequest &request = *m_inMemory.at(id);
        if (!request.task) {
            qDebug() << "No task for aborting???" << request.remotepath;
            continue;
        }
        MLOG_TRACE(downloadManagerWorkerTickLog,
                   QStringLiteral("Aborting : %1").arg(request.remotepath));
        request.task->abort();
        ++cancels;
    }
    m_pendingCancels = cancels;

    bool dropped = false;
    const QList<qint32> pending = std::exchange(m_pending, {});
    for (const qint32 id : pending) {
        complete(takeFromMemory(id), cancelled());
        dropped = true;
    }
    // The waiting rows are read before the clean-up deletes them. Rows that
    // could not be read stay for the next start: they run then, unread they
    // would be lost without an answer.
    bool readFailed = false;
    const QList<int> queues = m_queueCounts.keys();
    for (const int queue : queues) {
        const DownloadDatabase::QueryResult waiting = m_database->waitingOfQueue(queue);
        if (waiting.error.type() != Error::NoError) {
            MLOG_WARN(downloadManagerWorkerTickLog,
                      QStringLiteral("Error grabbing next %1").arg(waiting.error.toString()));
            readFailed = true;
        }
        for (const DownloadDatabase::RecordPtr &record : waiting.records) {
            complete(fromRecord(*record), cancelled());
            dropped = true;
        }
    }
    if (dropped && !readFailed) {
        const Error cleared = m_database->clearAllBut(DownloadDatabase::Started);
        if (cleared.type() != Error::NoError)
            MLOG_WARN(downloadManagerWorkerTickLog,
                      QStringLiteral("Error clearing download list: %1").arg(cleared.toString()));
        else
            MLOG_TRACE(downloadManagerWorkerTickLog, QStringLiteral("Cleared all but started"));
    }
    if (m_inMemory.empty()) {
        resetCounts();
        emit availiability(false);
    } else {
        MLOG_TRACE(downloadManagerWorkerTickLog,
                   QStringLiteral("Not unavailiable yet. %1 cancels. %2")
                       .arg(m_pendingCancels)
                       .arg(m_finishedIds.size()));
    }
}

void DownloadmanagerWorker::persist()
{
    if (m_incoming.empty())
        return;
    m_database->flushDeletes();
    QList<DownloadDatabase::RecordPtr> records;
    for (const DownloadRequestPtr &request : m_incoming) {
        auto record = std::make_shared<DownloadDatabase::DownloadRecord>();
        record->callerid = request->callerid;
        record->queue = request->queue;
        record->checksum = request->meta.md5;
        record->size = request->meta.size;
        record->created = request->meta.created;
        record->modified = request->meta.modified;
        record->localpath = request->meta.localPath;
        record->remotepath = request->remotepath;
        record->revision = request->meta.revision;
        record->flags = request->meta.flags;
        record->root = request->meta.root;
        record->rootIdentity = request->meta.rootIdentity;
        record->attempts = 0;
        record->state = DownloadDatabase::Waiting;
        records.append(record);
    }
    m_incoming.clear();
    const DownloadDatabase::AddResult added = m_database->add(records);
    if (added.error.type() != Error::NoError)
        MLOG_WARN(downloadManagerWorkerTickLog,
                  QStringLiteral("Error persisting queue %1").arg(added.error.toString()));
    // What the database did not take is answered now, with its reason.
    for (const DownloadDatabase::Unstored &unstored : added.unstored)
        reportUncounted(*fromRecord(*unstored.record), unstored.error);
    if (added.total.files == 0)
        return;
    m_database->flushUpdates();
    for (auto queue = added.queues.cbegin(); queue != added.queues.cend(); ++queue)
        m_queueCounts[queue.key()].total += queue.value();
    accountProgress();
}

void DownloadmanagerWorker::runAborts()
{
    if (m_abortQueues.isEmpty())
        return;
    std::size_t erased = 0;
    while (!m_abortQueues.isEmpty()) {
        const PendingAbort abort = m_abortQueues.takeFirst();
        const int queue = abort.queue;
        int runningOfQueue = 0;
        for (const qint32 id : qAsConst(m_running)) {
            if (m_inMemory.at(id)->queue == queue)
                ++runningOfQueue;
        }
        MLOG_TRACE(downloadManagerWorkerTickLog,
                   QStringLiteral("Aborting queue : %1(%2)").arg(queue).arg(runningOfQueue));
        // Running ones stay until their task reports, with its outcome.
        for (const qint32 id : qAsConst(m_running)) {
            DownloadRequest &request = *m_inMemory.at(id);
            if (request.queue == queue && request.task)
                request.task->abort();
        }
        const QList<qint32> pending = m_pending;
        for (const qint32 id : pending) {
            if (m_inMemory.at(id)->queue == queue)
                complete(takeFromMemory(id), cancelled());
        }
        // Requests handed over after the abort was asked for are left to run.
        std::size_t before = abort.incomingBefore - std::min(erased, abort.incomingBefore);
        for (auto it = m_incoming.begin(); it != m_incoming.end() && before > 0; --before) {
            if ((*it)->queue == queue) {
                reportUncounted(**it, cancelled());
                it = m_incoming.erase(it);
                ++erased;
            } else {
                ++it;
            }
        }
        const DownloadDatabase::QueryResult waiting = m_database->waitingOfQueue(queue);
        if (waiting.error.type() != Error::NoError)
            MLOG_WARN(downloadManagerWorkerTickLog,
                      QStringLiteral("Error grabbing next %1").arg(waiting.error.toString()));
        for (const DownloadDatabase::RecordPtr &record : waiting.records)
            complete(fromRecord(*record), cancelled());
        MLOG_TRACE(downloadManagerWorkerTickLog,
                   QStringLiteral("Aborted? %1 left").arg(m_inMemory.size()));
    }
    m_database->flushDeletes();
    accountProgress();
}

void DownloadmanagerWorker::load()
{
    // Refilled once fewer wait than may start, or while it is less than half
    // full: a query and a commit for a batch, not for every file that ends.
    const int space = WindowSize - int(m_inMemory.size());
    if (space <= 0 || (m_pending.size() > m_maxCount && space < WindowSize / 2))
        return;
    const DownloadDatabase::QueryResult next = m_database->nextWaiting(space);
    if (next.error.type() != Error::NoError)
        MLOG_WARN(downloadManagerWorkerTickLog,
                  QStringLiteral("Error grabbing next %1").arg(next.error.toString()));
    bool taken = false;
    for (const DownloadDatabase::RecordPtr &record : next.records) {
        DownloadRequestPtr request = fromRecord(*record);
        const qint32 id = record->id;
        if (m_inMemory.count(id) != 0) {
            MLOG_WARN(downloadManagerWorkerTickLog,
                      QStringLiteral("Duplicate download %1 %2").arg(id).arg(record->localpath));
            continue;
        }
        DownloadModelItem::Data item;
        item.id = id;
        item.size = request->meta.size;
        item.state = DownloadModelItem::Data::Queued;
        item.name = request->remotepath.mid(request->remotepath.lastIndexOf(QLatin1Char('/')) + 1);
        item.remotePath = request->remotepath;
        item.localPath = request->meta.localPath;
        m_pending.append(id);
        m_inMemory.emplace(id, std::move(request));
        m_database->queueUpdate(record);
        emit added(item);
        taken = true;
    }
    if (taken) {
        m_database->flushDeletes();
        m_database->flushUpdates();
    }
}

void DownloadmanagerWorker::startTasks()
{
    int room = m_maxCount - m_running.size();
    while (room > 0 && !m_pending.isEmpty()) {
        --room;
        const qint32 id = m_pending.takeFirst();
        DownloadRequest &request = *m_inMemory.at(id);
        // The sync engine makes the folders of its tree: one gone means its
        // root went away, and writing would make a stray tree in its place.
        if (request.queue == -1
            && !QFileInfo(QFileInfo(request.meta.localPath).absolutePath()).isDir()) {
            const Error gone(Error::RootDisappearedDownloadError,
                             QStringLiteral("No folder for %1").arg(request.meta.localPath));
            complete(takeFromMemory(id), gone);
            ++room;
            continue;
        }
        // The task carries the request id from the start: every finished()
        // it sends names the request, a start that fails at once included.
        auto *task = Mftp::launchWithId<Mftp::DownloadTask>(id,
                                                            request.remotepath,
                                                            request.meta,
                                                            m_network.get(),
                                                            m_rateController.get(),
                                                            request.meta.flags);
        request.task.reset(task);
        task->setTimeout(TaskTimeout);
        if (task->requestError().type() != Error::NoError)
            MLOG_WARN(downloadManagerWorkerTickLog,
                      QStringLiteral("Error starting download. [%2] %1")
                          .arg(task->requestError().toString())
                          .arg(id));
        connect(task,
                &Mftp::NetworkRequest::finished,
                this,
                &DownloadmanagerWorker::requestFinished);
        connect(task,
                &Mftp::NetworkRequest::progress,
                this,
                [this, id](qint64 bytes, qint64 total) { download_progress(id, bytes, total); });
        m_running.insert(id);
        DownloadModelItem::Data item;
        item.id = id;
        item.size = request.meta.size;
        item.state = DownloadModelItem::Data::Downloading;
        emit update(item);
    }
}

void DownloadmanagerWorker::finish()
{
    if (m_finishedIds.isEmpty())
        return;
    while (!m_finishedIds.isEmpty()) {
        const qint32 id = m_finishedIds.takeFirst();
        DownloadRequestPtr request = takeFromMemory(id);
        if (!request) {
            MLOG_WARN(downloadManagerWorkerTickLog,
                      QStringLiteral("processFinished for %1 but no such active").arg(id));
            continue;
        }
        if (request->task) {
            const Error &error = request->task->requestError();
            if (error.type() == Error::NoError) {
                if (request->task->suffixDropped()) {
                    const Mftp::FileMetaData changed = request->task->metadata();
                    MLOG_WARN(downloadManagerWorkerTickLog,
                              QStringLiteral("updating metadata on return %1")
                                  .arg(changed.localPath));
                    request->meta = changed;
                }
            } else if (error.type() == Error::AuthenticationError) {
                emit failure(error);
            } else {
                MLOG_TRACE(downloadManagerWorkerTickLog,
                           QStringLiteral("FinishedFAIL %1  %2")
                               .arg(request->describe(), error.toString()));
            }
        }
        const Error outcome = outcomeOf(*request);
        complete(std::move(request), outcome);
    }
    if (!m_inMemory.empty() || m_available) {
        accountProgress();
        // This step started its tasks before it took the finished ones: the
        // next one, right away, fills the room they left.
        if (m_available && (!m_pending.isEmpty() || m_database->waitingHint() > 0))
            wakeUp();
        return;
    }
    resetCounts();
    emit availiability(false);
}
