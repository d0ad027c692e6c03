/*
 * Takes requests from other threads and turns them into ScanTask objects, which the worker's
 * thread then carries out one at a time. The request operations change shared tables or append to
 * the queue under the data mutex and return. workStep later stages what has gathered, picks one
 * task and lets runTask pass its fields to the operation for its kind. init has to run before the
 * first step, since the steps use the database it makes, and cleanup ends what belongs to that run
 * of the thread. The loaded and unloading tables link the two sides: unloading a folder makes
 * later steps refuse its leftover scans.
 */
#include "backup/scan/scanmanagerworker.h"

#include "backup/mountpoint/mexcluder.h"
#include "backup/scan/scandatabase.h"
#include "backup/scan/scantaskqueue.h"
#include "backup/watcher/filesystemwatcher.h"
#include "backup/watcher/filesystemwatcherdelayer.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/threadpriority.h"
#include "upload/mupl.h"
#include "upload/uploadstub.h"

#include <QMutexLocker>
#include <QScopeGuard>

namespace {

const Log::LoggerRef scanManagerWorkerLog("SMW");

std::unique_ptr<ScanTask> newTask(ScanTask::Kind kind, int mountpointId, const QString &path)
{
    auto task = std::make_unique<ScanTask>();
    task->kind = kind;
    task->mountpointId = mountpointId;
    task->path = path;
    return task;
}

// The kinds that read the folder tree, and so are pointless once their path is gone. workStep
// drops only these for a missing path; a StopWatch or Delete must still run when the folder has
// vanished from disk.
bool isScanKind(const ScanTask &task)
{
    return task.kind == ScanTask::Scan || task.kind == ScanTask::FolderScan;
}

// Qt can carry an argument through a queued connection only if its type is registered. The
// worker's signals cross from its thread to the manager's, so a type left out here would make such
// a signal fail to arrive at run time, with only a warning from Qt.
void registerWorkerTypes()
{
    Scan::registerScanMetaTypes();
    shellext::net::registerPathStateMetaType();
    register_event_meta_type();
    qRegisterMetaType<ScanManagerWorker::ScanResults>("ScanManagerWorker::ScanResults");
    qRegisterMetaType<ScanMessageFindingList>("ScanMessageFindingList");
    qRegisterMetaType<QList<int>>("QList<int>");
    qRegisterMetaType<ScanManagerMessage::ScanMountpointStatusReasons>(
        "ScanManagerMessage::ScanMountpointStatusReasons");
    qRegisterMetaType<std::shared_ptr<mupl::uploadrequest>>("std::shared_ptr<mupl::uploadrequest>");
    Error::registerMetaType();
}

} // namespace

std::atomic<bool> ScanManagerWorker::hiddenFilesIncluded{false};

ScanManagerWorker::ScanManagerWorker(bool includeHidden,
                                     const QString &databasePath,
                                     QObject * /*unused*/)
    : m_databasePath(databasePath)
    , m_watcher(std::make_unique<FilesystemWatcher>())
    , m_includeHidden(includeHidden)
    , m_queue(std::make_unique<ScanTaskQueue>())
{
    registerWorkerTypes();
    // The watcher is made on the constructing thread, and Qt lets an object be pushed to another
    // thread only from the one it lives in, so this cannot wait until init.
    m_watcher->moveToThread(this);
    m_excluders.insert(-1, std::make_shared<MExcluder>());
    hiddenFilesIncluded = includeHidden;
}

ScanManagerWorker::ScanManagerWorker(const QString &databasePath, bool includeHidden)
    : ScanManagerWorker(includeHidden, databasePath)
{}

bool ScanManagerWorker::includeHidden() const
{
    QMutexLocker locker(&dataMutex());
    return m_includeHidden;
}

// The owner has stopped the thread; the queue drops the tasks it still holds.
ScanManagerWorker::~ScanManagerWorker() = default;

void ScanManagerWorker::init()
{
    // A Qt SQL connection serves only the thread that made it: the database
    // is made here, on the worker's thread, at each start.
    m_database =
        std::make_unique<Scan::Database>(m_databasePath, [this] { return stopRequested(); });
    if (!m_database->init()) {
        MLOG_ERROR(scanManagerWorkerLog, QStringLiteral("Unable to initialize database"));
        emit workerFailure(FatalError);
    }
    {
        // unloadMountpoint reads this pointer from another thread, hence the mutex. cleanup leaves
        // the stub in place, so a restarted thread finds it set and does not connect
        // finished_upload a second time, which would handle each finished upload twice.
        QMutexLocker locker(&dataMutex());
        if (!m_uploadStub) {
            MLOG_TRACE(scanManagerWorkerLog, QStringLiteral("Initializing scanner upl obj"));
            m_uploadStub = mupl::make_stub();
            connect(m_uploadStub.get(),
                    &mupl::uploadstub::finished,
                    this,
                    &ScanManagerWorker::finished_upload);
        }
    }
    // The delay stages run on this thread: those of the watches that outlived
    // an earlier run of it are made again.
    for (auto it = m_watches.constBegin(); it != m_watches.constEnd(); ++it) {
        if (m_delayers.find(it.key()) == m_delayers.end())
            startDelayer(it.key(), it.value());
    }
    const Error lowered = lower_current_thread_priority();
    if (lowered.type() != Error::NoError)
        MLOG_WARN(scanManagerWorkerLog,
                  QStringLiteral("Unable to lower the thread's priority: %1")
                      .arg(lowered.toString()));
}

// Ends one run of the thread, in an order that matters: timers and in-memory state go first and
// the database last. m_watches is left filled on purpose, since init rebuilds the delay stages
// from it.
void ScanManagerWorker::cleanup()
{
    // Their timers belong to this thread; events they still hold are lost
    // (the next load's scan finds those changes).
    m_delayers.clear();
    m_retiredDelayers.clear();
    // Rows still waiting for their second to pass keep their blanked times:
    // the next start hands those files over again.
    m_settling.clear();
    // The next start reverts the rows of removals still under way.
    m_removalsInFlight.clear();
    m_foldersAwaitingRemovals.clear();
    m_deferredFolders.clear();
    m_database->uninitialize();
    // Its connection is closed and removed on the thread it serves; the next
    // start makes it again.
    m_database.reset();
}

// One step: deal with server results and state queries, bring the queue up to date, then run at
// most one task. Results and queries come first so that they are served even when no task is
// waiting. The data mutex is held only for the short exchanges with the requesting threads, not
// while a task runs.
void ScanManagerWorker::workStep()
{
    // A scan delivers the thread's events as it goes (upload results, watch
    // events), the work tick among them: one task at a time all the same.
    if (!keepRunning() || m_stepRunning)
        return;
    m_stepRunning = true;
    // Clears the flag on every way out, including the early returns below; a flag left set would
    // stop all later steps.
    const auto stepDone = qScopeGuard([this] { m_stepRunning = false; });
    processResults();
    answerStateQueries();
    dropIdleRetiredDelayers();

    QHash<int, QSet<int>> rescans;
    {
        QMutexLocker locker(&dataMutex());
        // Compares the requested setting with the one in effect, so only the value standing at
        // this step counts. Switched from false to true and back to false between two steps, it
        // queues no scans.
        if (m_includeHidden != hiddenFilesIncluded) {
            hiddenFilesIncluded = m_includeHidden;
            // queueTreeScan takes the data mutex through appendTask, so the mutex is released
            // around the loop. The loop walks a copy because another thread may load or unload a
            // folder in the meantime.
            const QHash<int, Mountpoint> loaded = m_mountpoints;
            locker.unlock();
            for (const Mountpoint &mountpoint : loaded)
                queueTreeScan(mountpoint);
            locker.relock();
            MLOG_TRACE(scanManagerWorkerLog,
                       QStringLiteral("Now %1 hidden files")
                           .arg(hiddenFilesIncluded ? QStringLiteral("Including")
                                                    : QStringLiteral("Ignoring")));
        }
        // The swap leaves the shared table empty, so a rescan requested from here on is kept for
        // the next step.
        rescans.swap(m_rescanFolders);
        m_queue->stagePending();
    }
    // Sorting the queue and looking at the disk happen without the mutex,
    // so that no request waits for them: the staged side is this thread's.
    drainRescanFolders(rescans);
    std::unique_ptr<ScanTask> task = m_queue->takeStaged();
    // Several stale scans can be thrown away in one step, so they do not each use up a tick. Other
    // kinds end the loop without a look at the disk.
    while (task && isScanKind(*task) && !path_exists(task->path)) {
        MLOG_TRACE(scanManagerWorkerLog,
                   QStringLiteral("Skipping [%1] %2")
                       .arg(QStringLiteral("invalid task"), task->path));
        task = m_queue->takeStaged();
    }
    if (!task)
        return;

    bool refused = false;
    // These three kinds run even while their folder is being unloaded: StopWatch is the task the
    // unload itself queued, Delete clears the folder's records, and Reset carries folder id 0.
    // Scans, watch starts and exclusion changes still queued for that folder are refused.
    if (task->kind != ScanTask::StopWatch && task->kind != ScanTask::Delete
        && task->kind != ScanTask::Reset) {
        QMutexLocker locker(&dataMutex());
        refused = m_unloading.contains(task->mountpointId);
    }
    // A refused task is reported, not silently dropped, with the row id of its path or -1 when it
    // has no row. It uses up this step; the next task waits for the next one.
    if (refused) {
        const auto row = m_database->folder(task->path);
        emit ignoredRequest(task->mountpointId, row ? row->id : -1);
        return;
    }

    // A folder scan compares a folder with its existing row. If the row was removed after the
    // request was queued, there is nothing to compare and the task is dropped without a report.
    if (m_database->folderId(task->path) == -1 && task->kind == ScanTask::FolderScan)
        return;
    runTask(*task);
}

// Each kind uses only some of the task's fields. scanType, for one, reaches scanTree but not
// scanFolder, so setting it on a FolderScan does not change how that scan runs.
void ScanManagerWorker::runTask(const ScanTask &task)
{
    switch (task.kind) {
    case ScanTask::Scan:
        scanTree(task.mountpointId, task.scanType, task.path, task.forced);
        break;
    case ScanTask::FolderScan:
        scanFolder(task.mountpointId, task.path, task.forced);
        break;
    case ScanTask::StartWatch:
        startWatch(task.mountpointId, task.path);
        break;
    case ScanTask::StopWatch:
        stopWatch(task.mountpointId, task.path, task.noReset);
        break;
    case ScanTask::Exclude:
        excludePaths(task.mountpointId, task.paths, task.immediate);
        break;
    case ScanTask::Unexclude:
        unExcludePaths(task.mountpointId, task.paths);
        break;
    case ScanTask::Delete:
        deleteMountpointRecords(task.mountpointId, task.path);
        break;
    case ScanTask::Reset:
        resetFiles(task.resetPairs);
        break;
    case ScanTask::None:
        break;
    }
}

// Posts the tick instead of calling it, so the requesting thread goes on at once and the step runs
// on the worker's side. A tick delivered in the middle of a scan ends at the m_stepRunning check
// in workStep.
void ScanManagerWorker::requestWorkStep()
{
    QMetaObject::invokeMethod(this, "tick", Qt::QueuedConnection);
}

std::unique_ptr<ScanTask> ScanManagerWorker::takeTask()
{
    QMutexLocker locker(&dataMutex());
    return m_queue->take();
}

// Takes the data mutex itself, so callers release it first, as loadMountpoint, unloadMountpoint
// and workStep do.
void ScanManagerWorker::appendTask(std::unique_ptr<ScanTask> task)
{
    QMutexLocker locker(&dataMutex());
    m_queue->append(std::move(task));
}

// A folder not yet loaded gets a watch and a full scan; one already loaded gets just an urgent
// scan, as its watch was requested earlier. available is emitted in both cases as soon as the
// tasks are queued, so it does not mean that a scan has run.
void ScanManagerWorker::loadMountpoint(const Mountpoint &mountpoint)
{
    const int id = mountpoint.id;
    const QString path = mountpoint.path;
    QMutexLocker locker(&dataMutex());
    if (!m_mountpoints.contains(id)) {
        m_mountpoints.insert(id, mountpoint);
        // Needed when a folder comes back before its unload is over: while its id stays in
        // m_unloading, workStep would refuse the new watch and scan.
        m_unloading.remove(id);
        MLOG_DEBUG(scanManagerWorkerLog,
                   QStringLiteral("Loaded [%1] %2").arg(id).arg(mountpoint.path));
        locker.unlock();
        auto watch = newTask(ScanTask::StartWatch, id, path);
        // The watch is urgent and the scan is not, so watching can begin first and changes made
        // during the scan are not missed.
        watch->urgent = true;
        appendTask(std::move(watch));
        auto scan = newTask(ScanTask::Scan, id, path);
        scan->scanType = Scan::Full;
        // Only the first load since this worker was made forces the scan. unloadMountpoint does
        // not take the id out, so a folder that is unloaded and loaded again gets an unforced one.
        if (!m_seenMountpoints.contains(id)) {
            scan->forced = true;
            m_seenMountpoints.insert(id);
        }
        appendTask(std::move(scan));
    } else {
        locker.unlock();
        auto scan = newTask(ScanTask::Scan, id, path);
        scan->scanType = Scan::Full;
        scan->urgent = true;
        appendTask(std::move(scan));
    }
    emit available(id);
}

// A folder that is already unloading or was not loaded is reported unavailable at once, so the
// caller is not left waiting. For a loaded folder no report is made here; the queued StopWatch
// task takes over. The signals are emitted after unlocking, so a directly connected slot may call
// back into the worker.
void ScanManagerWorker::unloadMountpoint(const Mountpoint &mountpoint, bool noReset)
{
    const int id = mountpoint.id;
    QMutexLocker locker(&dataMutex());
    if (m_unloading.contains(id)) {
        MLOG_TRACE(scanManagerWorkerLog,
                   QStringLiteral("Mountpoint %1 is already unavailable").arg(id));
        locker.unlock();
        emit unavailable(id);
        return;
    }
    if (!m_mountpoints.contains(id)) {
        locker.unlock();
        MLOG_TRACE(scanManagerWorkerLog,
                   QStringLiteral("Mountpoint %1 is ready to be made unavailable").arg(id));
        emit unavailable(id);
        return;
    }
    // Only posts to the engine's thread; nothing of the stub's own state is
    // touched from here.
    if (m_uploadStub)
        m_uploadStub->aborttag(mupl::tag_t(id));
    // From here workStep refuses the folder's remaining scans. The insert, the abort request and
    // the removal from m_mountpoints share one hold of the mutex, so no step sees the folder half
    // unloaded.
    m_unloading.insert(id, mountpoint);
    // The abort is asked for only when the running scan belongs to this folder; a scan of another
    // folder goes on undisturbed.
    if (id == m_scanningMountpoint) {
        MLOG_TRACE(scanManagerWorkerLog,
                   QStringLiteral("Mountpoint %1 is being scanned, aborting the scan").arg(id));
        m_abortScan = true;
    }
    m_rootFolders.remove(id);
    m_mountpoints.remove(id);
    MLOG_DEBUG(scanManagerWorkerLog,
               QStringLiteral("[%1] unload [%2]").arg(id).arg(mountpoint.path));
    locker.unlock();
    // The backup-folder manager waits for this folder's unavailable report
    // (a resume or a delete may wait behind it): served before every scan,
    // in a step of its own right away.
    auto stop = newTask(ScanTask::StopWatch, id, mountpoint.path);
    stop->noReset = noReset;
    stop->urgent = true;
    appendTask(std::move(stop));
    requestWorkStep();
}

void ScanManagerWorker::scanMountpoint(const Mountpoint &mountpoint)
{
    queueTreeScan(mountpoint);
}

// Shared by explicit scan requests and by the hidden-files switch in workStep. The task is forced
// but not urgent.
void ScanManagerWorker::queueTreeScan(const Mountpoint &mountpoint)
{
    auto task = newTask(ScanTask::Scan, mountpoint.id, mountpoint.path);
    task->scanType = Scan::Full;
    task->forced = true;
    appendTask(std::move(task));
}

// Unlike queueTreeScan, neither forced nor urgent, and limited to the given path, not the whole
// backup folder.
void ScanManagerWorker::queueDiscoveredScan(int mountpointId, const QString &path)
{
    auto task = newTask(ScanTask::Scan, mountpointId, path);
    task->scanType = Scan::Discovered;
    appendTask(std::move(task));
}

void ScanManagerWorker::startFolderScan(int mountpointId, const QString &path)
{
    MLOG_TRACE(scanManagerWorkerLog,
               QStringLiteral("startFolderScan(id: %1, path: [%2])").arg(mountpointId).arg(path));
    auto task = newTask(ScanTask::FolderScan, mountpointId, path);
    task->scanType = Scan::Partial;
    task->forced = true;
    appendTask(std::move(task));
}

// Works for a folder that is unloading or gone from disk, as workStep holds back a Delete for
// neither reason.
void ScanManagerWorker::queueDelete(const Mountpoint &mountpoint)
{
    MLOG_TRACE(scanManagerWorkerLog,
               QStringLiteral("Queing delete of [%1] %2").arg(mountpoint.id).arg(mountpoint.path));
    auto task = newTask(ScanTask::Delete, mountpoint.id, mountpoint.path);
    task->forced = true;
    task->urgent = true;
    appendTask(std::move(task));
}

// Changing the patterns is a task of its own, so it does not run in the middle of a tree scan. The
// immediate flag is only carried along for excludePaths.
void ScanManagerWorker::queueExclude(int mountpointId, const QStringList &patterns, bool immediate)
{
    auto task = newTask(ScanTask::Exclude, mountpointId, QString());
    task->urgent = true;
    task->paths = patterns;
    task->immediate = immediate;
    appendTask(std::move(task));
}

void ScanManagerWorker::queueUnexclude(int mountpointId, const QStringList &patterns)
{
    auto task = newTask(ScanTask::Unexclude, mountpointId, QString());
    task->urgent = true;
    task->paths = patterns;
    appendTask(std::move(task));
}

void ScanManagerWorker::queueReset(const ScanTask::ResetPairs &pairs)
{
    // Belongs to no backup folder.
    auto task = newTask(ScanTask::Reset, 0, QString());
    task->urgent = true;
    task->resetPairs = pairs;
    appendTask(std::move(task));
}

// Requests for one folder are merged until the next step. If {10, 11} waits for backup folder 3
// and {11, 12} comes in, the set becomes {10, 11, 12} and folder 11 is scanned once. No tick is
// asked for, so the request waits for the next step.
void ScanManagerWorker::queueRescan(const QHash<int, QSet<int>> &folders)
{
    QMutexLocker locker(&dataMutex());
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it)
        m_rescanFolders[it.key()].unite(it.value());
}

// Asks for a step at once because someone is waiting for the answer; a step answers queries before
// it picks a task.
void ScanManagerWorker::queryPathState(const QString &path)
{
    {
        QMutexLocker locker(&dataMutex());
        m_stateQueries.append(path);
    }
    requestWorkStep();
}

// Kept in order of arrival for processResults. No extra step is requested here.
void ScanManagerWorker::queueNetworkResults(const QList<Scan::ServerResult> &results)
{
    QMutexLocker locker(&dataMutex());
    m_networkResults.append(results);
}

void ScanManagerWorker::setIncludeHidden(bool include)
{
    {
        QMutexLocker locker(&dataMutex());
        m_includeHidden = include;
    }
    requestWorkStep();
}

// Runs on the worker's thread without the data mutex, since it reads the database and fills the
// staged side of the queue. It makes one task per folder row: {3: {10, 11}} gives two. workStep
// calls it before takeStaged, so one of them may run in the same step.
void ScanManagerWorker::drainRescanFolders(const QHash<int, QSet<int>> &rescans)
{
    for (auto it = rescans.constBegin(); it != rescans.constEnd(); ++it) {
        for (const int folder : it.value()) {
            auto task = newTask(ScanTask::FolderScan, it.key(), m_database->folderPath(folder));
            task->scanType = Scan::Partial;
            task->forced = true;
            m_queue->stage(std::move(task));
        }
    }
}
