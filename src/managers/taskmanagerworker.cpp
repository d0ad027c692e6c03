/*
 * Carries a re-upload task from request to result over several work steps. The add functions queue
 * lists under dataMutex; workStep takes a task list, puts a task in flight and runs it, which
 * signals for a checksum list. A later step hands that list to the task. The task's onDone puts it
 * in m_finished, and processFinished then takes it out of flight and signals the files found.
 * Signals and task calls stay outside the lock, because a directly connected receiver could call
 * an add function that takes the same lock.
 */
#include "managers/taskmanagerworker.h"

#include "foundation/log/logger.h"
#include "managers/tasks/reuploadtask.h"
#include "mftp/tasks/confirmfilestore.h"

#include <QMetaType>
#include <QSet>

#include <algorithm>

namespace {

const Log::LoggerRef taskManagerWorkerLog("TMW");

// The one task name that starts a task; compared with letter case.
const QString UploadChecksums = QStringLiteral("UPLOAD_CHECKSUMS");

} // namespace

// The registered name has to match the argument type as the reupload_please signal spells it: a
// queued connection looks the type up by name to copy the list to the receiver's thread.
TaskManagerWorker::TaskManagerWorker(const QString &dataDir)
    : m_dataDir(dataDir)
{
    // Registering the vector also registers its conversion to a sequential
    // iterable.
    qRegisterMetaType<ReuploadFiles>("std::vector<QPair<QString,QString>>");
}

TaskManagerWorker::~TaskManagerWorker() = default;

void TaskManagerWorker::setListRequestLimits(int waitMsecs, int attempts)
{
    m_listWaitMsecs = waitMsecs;
    // The first request goes out from onStart in any case, so fewer than one attempt cannot be
    // honoured.
    m_listAttempts = qMax(1, attempts);
}

void TaskManagerWorker::addTaskList(const Error &error, const std::vector<QString> &names)
{
    // The first name is the key for replacing; an empty list has the empty key. With [A], [B]
    // queued, adding [A, x] leaves [B], [A, x]: the replacement moves to the back, which is the
    // end workStep takes from.
    const QString kind = names.empty() ? QString() : names.front();
    QMutexLocker locker(&dataMutex());
    m_taskLists.erase(std::remove_if(m_taskLists.begin(),
                                     m_taskLists.end(),
                                     [&kind](const TaskList &queued) {
                                         return (queued.names.empty() ? QString()
                                                                      : queued.names.front())
                                                == kind;
                                     }),
                      m_taskLists.end());
    m_taskLists.push_back(TaskList{error, names});
}

// Merges into the single queued entry and keeps the order of arrival: [a, b] queued and [b, c, c]
// added give [a, b, c]. The first list is stored as it comes, so duplicates inside it stay.
void TaskManagerWorker::addReuploadList(const Error &error, const std::vector<QString> &checksums)
{
    QMutexLocker locker(&dataMutex());
    if (m_reuploadLists.empty()) {
        m_reuploadLists.push_back(ReuploadList{error, checksums});
        return;
    }
    ReuploadList &merged = m_reuploadLists.front();
    QSet<QString> known(merged.checksums.cbegin(), merged.checksums.cend());
    for (const QString &checksum : checksums) {
        if (!known.contains(checksum)) {
            known.insert(checksum);
            merged.checksums.push_back(checksum);
        }
    }
    // The newest error covers the whole merged list, even when it replaces a failure with no
    // error.
    merged.error = error;
}

void TaskManagerWorker::addConfirmList(const Error &error,
                                       std::shared_ptr<Mftp::ConfirmfileStore> store)
{
    QMutexLocker locker(&dataMutex());
    m_confirmLists.push_back(ConfirmList{error, std::move(store)});
}

// Returns a copy made under the lock, so the caller can walk it while the worker empties the
// queue.
std::vector<TaskManagerWorker::TaskList> TaskManagerWorker::taskLists() const
{
    QMutexLocker locker(&dataMutex());
    return m_taskLists;
}

std::vector<TaskManagerWorker::ReuploadList> TaskManagerWorker::reuploadLists() const
{
    QMutexLocker locker(&dataMutex());
    return m_reuploadLists;
}

int TaskManagerWorker::confirmListCount() const
{
    QMutexLocker locker(&dataMutex());
    return static_cast<int>(m_confirmLists.size());
}

QList<qint32> TaskManagerWorker::tasksInFlight() const
{
    QMutexLocker locker(&dataMutex());
    return m_inFlight.keys();
}

// Called with dataMutex held, so it must not take the lock. It only builds the task and sets its
// callbacks; none of them runs before workStep has released the lock.
std::shared_ptr<reuploadtask> TaskManagerWorker::createReuploadTask()
{
    auto task = std::make_shared<reuploadtask>(m_dataDir + QStringLiteral("/db/sm.db"),
                                               m_dataDir + QStringLiteral("/db/dlsq.db"));
    task->onStart = [this] {
        // This request counts as the first, and the clock starts before the signal so that
        // checkListWait measures from the moment of asking.
        m_listRequests = 1;
        m_listAskedAt.start();
        emit get_reupload_checksums();
    };
    task->isCancelled = [this] {
        return !keepRunning();
    };
    // Weak: the task holds this callback.
    std::weak_ptr<abstracetask> weak = task;
    // Only queues the task. It is still inside its own finish here, so removing it from m_inFlight
    // now could destroy it while its code runs; m_finished keeps it alive until processFinished.
    task->onDone = [this, weak](Error error) {
        if (std::shared_ptr<abstracetask> done = weak.lock()) {
            done->setError(error);
            m_finished.push_back(done);
        }
    };
    return task;
}

// Null when no re-upload task is in flight. Call it with dataMutex held. The pointer does not own
// the task, and the cast holds because only createReuploadTask fills this key.
reuploadtask *TaskManagerWorker::reuploadInFlight() const
{
    return static_cast<reuploadtask *>(m_inFlight.value(abstracetask::ReuploadKind).get());
}

void TaskManagerWorker::workStep()
{
    std::shared_ptr<abstracetask> toStart;
    std::vector<QString> checksums;
    std::vector<std::shared_ptr<abstracetask>> inFlight;
    {
        QMutexLocker locker(&dataMutex());
        // No task reads device-check lists: dropping them frees their stores.
        m_confirmLists.clear();
        // A task inserted in this step is run below and can take a checksum list from the next
        // step on. A list that arrives with no task in flight stays queued until there is one.
        if (m_inFlight.isEmpty()) {
            if (!m_taskLists.empty()) {
                // The newest list first; the older ones wait their turn.
                const TaskList list = m_taskLists.back();
                m_taskLists.pop_back();
                const QString name =
                    list.names.empty() ? QStringLiteral("Invalid") : list.names.front();
                if (name == UploadChecksums)
                    m_inFlight.insert(abstracetask::ReuploadKind, createReuploadTask());
                else
                    MLOG_TRACE(taskManagerWorkerLog,
                               QStringLiteral("Dropped task list of %1").arg(name));
            }
        } else if (!m_reuploadLists.empty()) {
            reuploadtask *task = reuploadInFlight();
            // A task in its report keeps the lists queued for the next one.
            if (task && !task->lookupStarted()) {
                // Set before start, because start can finish within the call, for example on an
                // empty list, and finish passes on the error as it stands then.
                task->setError(m_reuploadLists.front().error);
                checksums = m_reuploadLists.front().checksums;
                m_reuploadLists.clear();
                // The shared pointer keeps the task alive for the start call after the lock is
                // released.
                toStart = m_inFlight.value(abstracetask::ReuploadKind);
            }
        }
        for (const std::shared_ptr<abstracetask> &task : qAsConst(m_inFlight))
            inFlight.push_back(task);
    }
    // The lookup takes 50 ms a checksum: never under the lock, which the
    // manager's hand-overs on the backup thread need.
    if (toStart)
        static_cast<reuploadtask *>(toStart.get())->start(std::move(checksums));
    // Runs on every step, but only a task's first run acts, so a task just started above is not
    // asked for its list again.
    for (const std::shared_ptr<abstracetask> &task : inFlight)
        task->run();
    // Ending a task here puts it in m_finished, so processFinished comes last and clears it in the
    // same step.
    checkListWait();
    processFinished();
}

void TaskManagerWorker::checkListWait()
{
    reuploadtask *waiting = nullptr;
    {
        QMutexLocker locker(&dataMutex());
        reuploadtask *task = reuploadInFlight();
        if (task && task->started && !task->lookupStarted())
            waiting = task;
    }
    // With the defaults of 120000 ms and 3 attempts, requests go out at about 0, 120 and 240
    // seconds, and the task ends at about 360 seconds. Time is checked once a work step, so each
    // point can come somewhat later.
    if (!waiting || !m_listAskedAt.isValid() || !m_listAskedAt.hasExpired(m_listWaitMsecs))
        return;
    if (m_listRequests < m_listAttempts) {
        ++m_listRequests;
        m_listAskedAt.start();
        MLOG_WARN(taskManagerWorkerLog,
                  QStringLiteral("No checksum list within %1 ms: asking again (%2 of %3)")
                      .arg(m_listWaitMsecs)
                      .arg(m_listRequests)
                      .arg(m_listAttempts));
        emit get_reupload_checksums();
        return;
    }
    m_listAskedAt.invalidate();
    MLOG_WARN(taskManagerWorkerLog,
              QStringLiteral("No checksum list after %1 requests: the reupload task ends")
                  .arg(m_listRequests));
    waiting->endWithoutLookup(
        Error(Error::Timeout,
              QStringLiteral("No checksum list came after %1 requests").arg(m_listRequests)));
}

void TaskManagerWorker::beginGracefulStop()
{
    // The list this task waits for may never come: the network manager that
    // would fetch it stops before this worker.
    reuploadtask *waiting = nullptr;
    {
        QMutexLocker locker(&dataMutex());
        reuploadtask *task = reuploadInFlight();
        // Unlike checkListWait this does not ask for started: a task that has not yet requested
        // its list is cancelled too.
        if (task && !task->lookupStarted())
            waiting = task;
    }
    if (waiting) {
        MLOG_TRACE(taskManagerWorkerLog, QStringLiteral("Stopping: cancelled the reupload task"));
        waiting->cancel();
    }
}

bool TaskManagerWorker::gracefulStopDone()
{
    // Clears finished tasks first, so that a task cancelled by beginGracefulStop no longer counts
    // below. It locks dataMutex itself and therefore runs before the locker is made.
    processFinished();
    QMutexLocker locker(&dataMutex());
    return m_inFlight.isEmpty();
}

void TaskManagerWorker::cleanup()
{
    // After an immediate stop: a report cannot go on without this thread's
    // event loop, so it is dropped and the files found are still handed
    // back. A task that waits for its list stays for the next start.
    std::vector<std::shared_ptr<abstracetask>> inFlight;
    {
        QMutexLocker locker(&dataMutex());
        for (const std::shared_ptr<abstracetask> &task : qAsConst(m_inFlight))
            inFlight.push_back(task);
    }
    for (const std::shared_ptr<abstracetask> &task : inFlight) {
        // A task still waiting for its list is left alone by abandonReport, which returns when no
        // lookup has started.
        if (task->kind == abstracetask::ReuploadKind)
            static_cast<reuploadtask *>(task.get())->abandonReport();
    }
    processFinished();
}

void TaskManagerWorker::processFinished()
{
    while (!m_finished.empty()) {
        const std::shared_ptr<abstracetask> task = m_finished.back();
        m_finished.pop_back();
        {
            QMutexLocker locker(&dataMutex());
            // Compares the task and not just the kind, so an entry that holds another task stays
            // in place.
            if (m_inFlight.value(task->kind) == task)
                m_inFlight.remove(task->kind);
        }
        if (task->kind != abstracetask::ReuploadKind)
            continue;
        const auto *done = static_cast<const reuploadtask *>(task.get());
        ReuploadFiles syncFiles;
        ReuploadFiles backupFiles;
        for (const reuploadtask::result &found : done->results) {
            // Any source other than "sync" counts as a backup file. Each group is signalled only
            // when it has files, so a task gives at most two signals.
            if (found.source == QLatin1String("sync"))
                syncFiles.push_back(qMakePair(found.checksum, found.path));
            else
                backupFiles.push_back(qMakePair(found.checksum, found.path));
        }
        if (!syncFiles.empty())
            emit reupload_please(true, syncFiles);
        if (!backupFiles.empty())
            emit reupload_please(false, backupFiles);
        // The error affects only the log. Files found were already signalled above, also for a
        // task that carries an error.
        if (done->error.type() == Error::Cancelled)
            MLOG_TRACE(taskManagerWorkerLog, QStringLiteral("Reupload task cancelled"));
        else if (done->error.type() != Error::NoError)
            MLOG_WARN(taskManagerWorkerLog,
                      QStringLiteral("Reupload task failed: %1").arg(done->error.toString()));
        MLOG_TRACE(taskManagerWorkerLog, QStringLiteral("Completed reupload task"));
    }
}
