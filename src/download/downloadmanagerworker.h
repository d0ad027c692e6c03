#pragma once

#include "download/downloaddatabase.h"
#include "download/downloadmodelitem.h"
#include "download/downloadrequest.h"
#include "foundation/count.h"
#include "foundation/error.h"
#include "managers/abstractmanagerworker.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class MNetworkAccessManager;

namespace Mftp {
class DownloadRateController;
} // namespace Mftp

// The thread that carries out every download of the client. The download
// manager hands requests over (enqueue); the worker stores them in "dl.db",
// keeps a window of at most WindowSize of them in memory, runs at most
// maxDownloads of them at once as download tasks sharing one rate limit, and
// reports each request exactly once through downloaded: its task's outcome,
// or Error::Cancelled (14) when an abort or a stop of work took it. Requests
// are grouped in queues: -1 the sync engine's, any other the restore job of
// that id; per-queue counts give the overall progress and the moment when
// every queue is done.
//
// Lives on its own thread (AbstractManagerWorker), made and owned by the
// download manager. The manager's calls below each take the data mutex for
// one store; the work step holds it for its whole run, on the 250 ms tick
// and once more, coalesced, right after a request arrives or a task ends.
// The tasks, the network access manager and the rate controller live on
// this thread. Log tag "DLMW".
class DownloadmanagerWorker : public AbstractManagerWorker
{
    Q_OBJECT

public:
    // Requests held in memory at most; the rest wait in the database.
    static constexpr int WindowSize = 50;
    // The idle limit of every task, in seconds.
    static constexpr int TaskTimeout = 60;

    DownloadmanagerWorker(int maxDownloads, qint64 rate, const QString &databaseDir);
    ~DownloadmanagerWorker() override;

    // The manager's hand-overs; any thread.
    void enqueue(DownloadRequestPtr request);
    // A batch, handed over at once: one step stores all of it.
    void enqueue(std::vector<DownloadRequestPtr> requests);
    // Cancels the queue's requests handed over so far; later ones run.
    void abortQueue(int queue);
    void setReportedCounts(int queue, const CountPair &counts);
    void setAvailable(bool available);
    void setMaxDownloads(int maxDownloads);
    void setMaxRate(qint64 rate);

signals:
    void added(DownloadModelItem::Data item);
    void update(DownloadModelItem::Data item);
    void progress(Count completed, Count total);
    void progress(int id, qint64 bytes, qint64 total);
    void all_downloads_completed(Count downloaded, Count errors);
    void removed(int id);
    void availiability(bool available);
    void failure(Error error);
    void downloaded(Mftp::FileMetaData file, Error error);

public slots:
    // From each task, on this thread: the request id is bound when the
    // task is connected (it is the task's id too).
    void download_progress(int id, qint64 bytes, qint64 total);
    void requestFinished(int id);

protected:
    void workStep() override;
    bool gracefulStopDone() override;
    void cleanup() override;

private:
    // The tick's steps (downloadmanagerworker_tick.cpp), under the mutex.
    bool ensureDatabase();
    void takeLimits();
    void switchAvailability();
    void persist();
    void runAborts();
    void load();
    void startTasks();
    void finish();

    // Reports a request in memory (pending, running, or a waiting row read
    // back) with this outcome and frees it.
    void complete(DownloadRequestPtr request, const Error &error);
    // At the end of the worker's thread: answers every request taken into
    // memory or stored waiting, as nothing of them outlives the thread (the
    // table is emptied at the next open). Requests not yet taken stay for
    // the next start.
    void answerHeld();
    // The task's outcome; Error::Cancelled (14) without a task.
    static Error outcomeOf(const DownloadRequest &request);
    // Reports a request that never reached the counts (incoming, or refused
    // by the database) with this error.
    void reportUncounted(const DownloadRequest &request, const Error &error);
    // Takes the request of that id out of memory; null when unknown.
    DownloadRequestPtr takeFromMemory(qint32 id);
    void countOutcome(const Error &error, qint64 size);
    void accountProgress();
    void resetCounts();
    bool someQueueHasWork() const;
    // Runs the work step soon, once for any number of calls before it runs.
    void wakeUp();

    static DownloadRequestPtr fromRecord(const DownloadDatabase::DownloadRecord &record);

    int m_maxCount;
    int m_requestedMaxCount;
    qint64 m_rate;
    qint64 m_requestedRate;
    QString m_databaseDir;
    std::unique_ptr<DownloadDatabase> m_database;
    std::unique_ptr<Mftp::DownloadRateController> m_rateController;
    std::unique_ptr<MNetworkAccessManager> m_network;
    bool m_requestedAvailable = false;
    bool m_available = false;
    QHash<int, CountPair> m_queueCounts;
    QHash<int, CountPair> m_reportedCounts;
    Count m_downloadedCount;
    Count m_errorCount;
    QList<qint32> m_finishedIds;
    QList<qint32> m_pending;                         // ids in m_inMemory, not started
    QSet<qint32> m_running;                          // ids in m_inMemory whose task runs
    std::map<qint32, DownloadRequestPtr> m_inMemory; // owns every loaded request
    std::vector<DownloadRequestPtr> m_incoming;
    // An abort reaches only what was handed over before it: the queue and
    // how many incoming requests there were when it was asked for.
    struct PendingAbort
    {
        int queue;
        std::size_t incomingBefore;
    };
    QList<PendingAbort> m_abortQueues;
    // Running requests whose abort came with a stop of work.
    int m_pendingCancels = 0;

    std::atomic<bool> m_wakeQueued{false};
};
