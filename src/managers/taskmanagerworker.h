#pragma once

#include "foundation/error.h"
#include "managers/abstractmanagerworker.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPair>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class abstracetask;
class reuploadtask;

namespace Mftp {
class ConfirmfileStore;
}

// The files a task found: (checksum, local path) pairs. Registered with the
// meta-type system as "std::vector<QPair<QString,QString>>".
using ReuploadFiles = std::vector<QPair<QString, QString>>;

// The worker thread of the server-task manager. The manager hands it task
// lists (the service's maintenance tasks), re-upload lists (checksums the
// service misses) and device-check lists; the worker runs at most one task
// of each kind, feeds the running task the list it asked for, and signals
// what a finished task found.
//
// The only task is the re-upload task, started by a list whose first name is
// exactly "UPLOAD_CHECKSUMS"; every other list is dropped. Device-check
// lists have no task that reads them: they are dropped when taken.
//
// One list of a kind waits at most: a task list replaces a queued one with
// the same first name, and re-upload lists merge into one (their checksums
// joined, the newest error kept), so lists that come while a task runs
// cost one more task at most.
//
// A re-upload task asks for its checksum list and, when none came within
// the list wait, asks again; after the last attempt it ends with
// Error::Timeout, so that later tasks are not held up for ever.
//
// The queues and the tasks in flight are guarded by dataMutex: the manager
// fills the queues from the backup thread, the worker empties them on its
// own thread, where the tasks, their callbacks and their replies run.
//
// A graceful stop waits for the task in flight, except one that still waits
// for its checksum list (whose fetch may be stopped already): that task ends
// at once with Error::Cancelled and reports nothing. A task in its lookup
// stops after the current checksum and still hands back what it found.
class TaskManagerWorker : public AbstractManagerWorker
{
    Q_OBJECT

public:
    struct TaskList
    {
        Error error;
        std::vector<QString> names;
    };
    struct ReuploadList
    {
        Error error;
        std::vector<QString> checksums;
    };
    struct ConfirmList
    {
        Error error;
        std::shared_ptr<Mftp::ConfirmfileStore> store;
    };

    // How long a re-upload task waits for its checksum list before it asks
    // again, and how often it asks in all.
    static constexpr int ListWaitMsecs = 120000;
    static constexpr int ListRequestAttempts = 3;

    explicit TaskManagerWorker(const QString &dataDir);
    ~TaskManagerWorker() override;

    // Tests shorten the wait; any thread, before start.
    void setListRequestLimits(int waitMsecs, int attempts);

    // The manager's hand-overs, from any thread.
    void addTaskList(const Error &error, const std::vector<QString> &names);
    void addReuploadList(const Error &error, const std::vector<QString> &checksums);
    void addConfirmList(const Error &error, std::shared_ptr<Mftp::ConfirmfileStore> store);

    // What is queued, for diagnostics and tests.
    std::vector<TaskList> taskLists() const;
    std::vector<ReuploadList> reuploadLists() const;
    int confirmListCount() const;
    // The kinds of the tasks in flight.
    QList<qint32> tasksInFlight() const;

signals:
    // Asks the manager for the task list; the manager emits it itself.
    void get_tasks();
    // Asks the manager for the checksums the re-upload task looks up.
    void get_reupload_checksums();
    // Files a task found: of the sync folder (sync true) or backup files.
    void reupload_please(bool sync, std::vector<QPair<QString, QString>> files);

protected:
    void workStep() override;
    void beginGracefulStop() override;
    bool gracefulStopDone() override;
    void cleanup() override;

private:
    std::shared_ptr<reuploadtask> createReuploadTask();
    // Splits the results of the finished tasks by source and signals them.
    void processFinished();
    reuploadtask *reuploadInFlight() const;
    // Asks again for the list of the task that waits for it, or ends it
    // once it asked often enough. Worker thread.
    void checkListWait();

    const QString m_dataDir;
    // Guarded by dataMutex.
    std::vector<TaskList> m_taskLists;
    std::vector<ReuploadList> m_reuploadLists;
    std::vector<ConfirmList> m_confirmLists;
    QHash<qint32, std::shared_ptr<abstracetask>> m_inFlight;
    // Only on the worker thread.
    std::vector<std::shared_ptr<abstracetask>> m_finished;
    QElapsedTimer m_listAskedAt; // the latest request for a checksum list
    int m_listRequests = 0;      // requests for the waiting task's list
    std::atomic<int> m_listWaitMsecs{ListWaitMsecs};
    std::atomic<int> m_listAttempts{ListRequestAttempts};
};
