/*
 * Keeps the live records of the backup folders between start and stop, and turns upload and worker
 * events into changes of their status and counts. start opens the database and loads the records,
 * and announceFolders then indexes them and picks those to start. A status change runs through one
 * shared callback to the worker and into the dirty set, which a timer drains as updated signals.
 * Upload counts and progress find their folder through the id table, so a report for an id no
 * longer in it changes nothing. stopManagers stops the folders in the other managers; stop frees
 * the records and closes the database.
 */
#include "backup/mountpoint/mountpointmanager.h"

#include "backup/mountpoint/mountpointdatabase.h"
#include "backup/mountpoint/mountpointworker.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/timeutils.h"
#include "managers/messages/mountpointmessage.h"
#include "mftp/stub.h"
#include "upload/mupl.h"
#include "upload/uploadobserver.h"

#include <QDebug>
#include <QTimer>

namespace {

const Log::LoggerRef mountpointManagerLog("MPM");

// Milliseconds between two looks at folders whose start or stop has not been reported yet.
constexpr int kDiagnosticInterval = 5000;

// ScheduleRunning counts as idle because onUploadCounts gives it to a scheduled folder that has
// nothing left to upload and no scan running.
bool isIdleStatus(int status)
{
    return status == Mountpoint::ScheduleWaiting || status == Mountpoint::Paused
           || status == Mountpoint::AllGood || status == Mountpoint::ScheduleRunning;
}

// Covers the queued delete as well as the one under way. announceFolders relies on this so that an
// exclude pattern does not overwrite DeleteQueue, which would lose the pending delete.
bool isBeingDeleted(int status)
{
    return status == Mountpoint::DeleteQueue || status == Mountpoint::Deleting;
}

} // namespace

MountpointManager::MountpointManager(const QString &databasePath,
                                     const QString &deviceName,
                                     const QString &userName,
                                     MountpointWorker *worker,
                                     QObject *parent)
    : AbstractManager(worker, parent)
    , m_deviceName(deviceName)
    , m_userName(userName)
    , m_databasePath(databasePath)
    , m_clock(&current_msecs_since_epoch)
{
    m_tracker.setOwner(this);
    // A callable that does nothing, not an empty std::function, which would throw if it were
    // called. stopManagers replaces it when it has to wait.
    m_tracker.setIdleCallback([] {});
    // Queued connections can only carry registered types, and new_name_please passes such a
    // function. The name is written without a space after the comma, as Qt normalises signatures.
    qRegisterMetaType<std::function<void(QString, QString)>>(
        "std::function<void(QString,QString)>");
    Mountpoint::registerMetaTypes();
    MScheduler::registerMetaTypes();
    MExcluder::registerMetaTypes();
    m_lastFlush = m_clock();
    // Runs when a root's mount is learnt. Without a database, as before the first start or after
    // stop, there is nowhere to store it; a failed save is only logged.
    m_roots.setLearnt([this](const QString &root, const QString &mountPoint) {
        if (!m_database)
            return;
        const Error saved = m_database->saveRootMount(root, mountPoint);
        if (saved.type() != Error::NoError)
            MLOG_WARN(mountpointManagerLog,
                      QStringLiteral("Unable to store the mount of %1 : %2")
                          .arg(root, saved.toString()));
    });
    // Each record gets a copy of this callback in announceFolders. The worker is told of the
    // change from its old to its new status, and the folder is marked for the next flush. It
    // captures this, so the records must not outlive the manager.
    m_statusCallback = [this](int id, Mountpoint::StatusName from, Mountpoint::StatusName to) {
        if (MountpointWorker *w = mountpointWorker())
            w->queueStateChange({id, from, to});
        markDirty(id);
    };
    if (worker) {
        connect(worker, &MountpointWorker::reappeared, this, &MountpointManager::appeared);
        connect(worker, &MountpointWorker::disappeared, this, &MountpointManager::disappeared);
        connect(worker,
                &MountpointWorker::schedule_started,
                this,
                &MountpointManager::scheduleStart);
        connect(worker,
                &MountpointWorker::schedule_stopped,
                this,
                &MountpointManager::scheduleStop);
        connect(worker, &MountpointWorker::next_schedule, this, &MountpointManager::scheduleNext);
        connect(worker, &MountpointWorker::needs_scan, this, &MountpointManager::scanRequested);
    }
}

MountpointManager::~MountpointManager()
{
    // The records' callbacks reach this object: none may outlive it.
    qDeleteAll(m_folders);
    m_folders.clear();
    m_foldersById.clear();
    m_foldersByPath.clear();
}

// An empty function brings back the system clock. The last flush is set again from the new clock:
// with a test clock starting at 0 and a last flush taken from real time, the difference in
// updateTick would stay negative and no timed flush would happen.
void MountpointManager::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(&current_msecs_since_epoch);
    m_lastFlush = m_clock();
}

Mountpoint MountpointManager::folder(int id) const
{
    const Mountpoint *found = m_foldersById.value(id);
    return found ? Mountpoint(*found) : Mountpoint();
}

// Gives null when the manager was built without a worker, as qobject_cast passes null through;
// callers check the result.
MountpointWorker *MountpointManager::mountpointWorker() const
{
    return qobject_cast<MountpointWorker *>(worker());
}

void MountpointManager::watchRoot(const Mountpoint *folder)
{
    if (MountpointWorker *w = mountpointWorker())
        w->start(folder, m_roots.mountOf(folder->path));
}

// Clears the mount both in memory and in the database; a row left behind would be remembered again
// by the next loadFolders.
void MountpointManager::forgetRoot(const Mountpoint &folder)
{
    m_roots.forget(folder.path);
    if (m_database)
        m_database->removeRootMount(folder.path);
}

void MountpointManager::publish(std::unique_ptr<MountpointMessage> message)
{
    PublishSubscribe::publish(
        std::make_unique<Message>(Message::MountpointMessage, std::move(message)));
}

// Does nothing while the worker state is Running. The observer, excluder and timers are created
// once and kept over a stop, while the database is dropped by stop and so opened anew here.
void MountpointManager::start()
{
    if (workerState().state == AbstractManagerWorker::Running) {
        qDebug() << "MountpointManager::start"
                 << "Already started";
        return;
    }
    // Must come before the stub is replaced: adds still waiting for a listing hang on the old stub
    // and would get no answer after it is gone.
    endListings();
    m_stub = Mftp::make_stub();
    m_stopped = false;
    m_stopRequested = false;
    AbstractManager::start();

    // The observer survives stop, so it is wired only on the first start; connecting again would
    // deliver each completed signal twice.
    if (!m_uploadObserver) {
        m_uploadObserver = mupl::make_observer();
        m_uploadObserver->on_tags = [this](int tag, Count completed, Count total) {
            onUploadCounts(tag, completed, total);
        };
        m_uploadObserver->on_added = [this](int id, QString path, mupl::Action, qint64) {
            onUploadAdded(id, path);
        };
        m_uploadObserver->on_updated =
            [this](int id, mupl::Action action, qint64 completed, qint64) {
                onUploadUpdated(id, action, completed);
            };
        m_uploadObserver->on_removed = [this](int id) {
            onUploadRemoved(id);
        };
        connect(m_uploadObserver.get(),
                &mupl::observer::completed,
                this,
                &MountpointManager::onUploadCompleted);
    }

    if (!m_database) {
        m_database = std::make_unique<MountpointDatabase>(m_databasePath);
        const Error opened = m_database->open();
        if (opened.type() != Error::NoError) {
            // The object stays: a later start does not open it again until
            // stop has deleted it.
            MLOG_WARN(mountpointManagerLog,
                      QStringLiteral("Database did not properly open : %1").arg(opened.toString()));
            emit inited(opened);
            return;
        }
    }
    if (!m_excluder)
        m_excluder = std::make_unique<MExcluder>();
    // Only created here. markDirty starts this timer at the first change, and flushUpdates stops
    // it again, so it does not tick while nothing changes.
    if (!m_updateTimer) {
        m_updateTimer = new QTimer(this);
        m_updateTimer->setInterval(UpdateInterval);
        connect(m_updateTimer, &QTimer::timeout, this, &MountpointManager::updateTick);
    }
    if (!m_stopScanningTimer) {
        m_stopScanningTimer = new QTimer(this);
        m_stopScanningTimer->setInterval(StopScanningInterval);
        connect(m_stopScanningTimer, &QTimer::timeout, this, &MountpointManager::stopScanningTick);
    }
    m_tracker.reset();

    // stop empties the list, so a start after it reads the folders from the database again.
    if (m_folders.isEmpty()) {
        const Error e = loadFolders();
        if (e.type() != Error::NoError)
            return;
    }
    // Takes up the work that the loaded records carry over, such as folders stored as Added or
    // DeleteQueue.
    managerTick();
}

// Loads in a fixed order: records, root mounts, schedules, excludes, then the announcement, which
// needs all of them. An error in one of the loads is emitted through inited and returned, and
// start then ends without a managerTick. The folder two levels above the database file is excluded
// too: /data/db/mm.db gives /data.
Error MountpointManager::loadFolders()
{
    Error e;
    const QList<Mountpoint> loaded = m_database->loadMountpoints(&e);
    if (e.type() != Error::NoError) {
        emit inited(e);
        return e;
    }
    for (const Mountpoint &folder : loaded)
        m_folders.append(new Mountpoint(folder));
    // What the roots were mounted on when last there: an unmounted root
    // counts as missing from the first test on.
    const QHash<QString, QString> mounts = m_database->loadRootMounts();
    for (auto it = mounts.cbegin(); it != mounts.cend(); ++it)
        m_roots.remember(it.key(), it.value());

    // The schedule error is kept apart so that loading the excludes cannot hide it; if both fail,
    // the schedule error is the one reported.
    Error scheduleError;
    const MScheduler::MSchedulerPeriods stored = m_database->loadSchedules(&scheduleError);
    const QList<MScheduler::MSchedulerPeriod> periods = stored.values();
    // Set before announceFolders, which decides by it whether folders start now or wait for the
    // schedule. The false passed to applySchedules leaves starting the folders to announceFolders.
    m_hasSchedules = !periods.isEmpty();
    applySchedules(periods, false);

    Error excludeError;
    m_excludes = m_database->loadExcludes(&excludeError);
    e = scheduleError.type() != Error::NoError ? scheduleError : excludeError;
    if (e.type() != Error::NoError) {
        emit inited(e);
        return e;
    }

    // The application's data folder (the one holding "db").
    m_excluder->add(m_databasePath.section(QLatin1Char('/'), 0, -3));
    // The stored patterns go out on the bus and into the local excluder before announceFolders
    // tests the folders against them and starts any.
    if (!m_excludes.isEmpty()) {
        const QStringList patterns = m_excludes.values();
        publish(std::make_unique<MountpointMessage>(MountpointMessage::AddExcludes,
                                                    -1,
                                                    patterns,
                                                    false));
        for (const QString &pattern : patterns)
            m_excluder->add(pattern);
    }
    // A failed save of the sync folder's exclude reaches listeners through e in both signals, but
    // does not end the load: the folders are still announced and success is returned.
    addSyncFolderExclude(e);
    emit inited(e);
    emit excludes(m_excludes, e);
    announceFolders(periods);
    return Error();
}

void MountpointManager::addSyncFolderExclude(Error &e)
{
    QString syncPath;
    for (const Mountpoint *folder : qAsConst(m_folders)) {
        if (folder->type == Mountpoint::SyncFolder)
            syncPath = folder->path;
    }
    // Already covered by a pattern, for example one stored by an earlier start, so nothing has to
    // be added or saved.
    if (syncPath.isEmpty() || m_excluder->isExcluded(syncPath))
        return;
    m_excluder->add(syncPath);
    m_excludes.insert(-1, syncPath);
    MLOG_TRACE(mountpointManagerLog,
               QStringLiteral("Added sync folder to exclude list : %1 - %2")
                   .arg(m_excluder->isExcluded(syncPath) ? QStringLiteral("Y")
                                                         : QStringLiteral("N"),
                        syncPath));
    e = m_database->saveExcludes(m_excludes);
    if (e.type() != Error::NoError)
        MLOG_ERROR(mountpointManagerLog,
                   QStringLiteral("Unable to set syncfolder as excluded: %1").arg(e.toString()));
}

// For each record the order matters: presence is tested first, then the record enters the id
// table, then it gets the status callback, and only then may its status change. markDirty ignores
// ids missing from the table, so a change made earlier would not be reported.
void MountpointManager::announceFolders(const QList<MScheduler::MSchedulerPeriod> &periods)
{
    QList<Mountpoint> toStart;
    QList<Mountpoint> announced;
    for (Mountpoint *folder : qAsConst(m_folders)) {
        // Only ordinary folders follow the device name, and an empty name changes nothing. If the
        // update fails, the record in memory still carries the new name while the stored row keeps
        // the old one.
        if (!m_deviceName.isEmpty() && folder->type == Mountpoint::Ordinary
            && folder->device != m_deviceName) {
            folder->device = m_deviceName;
            if (m_database->update(*folder).type() != Error::NoError)
                MLOG_WARN(mountpointManagerLog,
                          QStringLiteral("Unable to update device name %1 for mountpoint %2")
                              .arg(m_deviceName, folder->name));
            else
                MLOG_TRACE(mountpointManagerLog,
                           QStringLiteral("Updated mountpoint %2 set device %1")
                               .arg(m_deviceName, folder->name));
        }
        folder->unscheduled = !m_hasSchedules;
        folder->present = m_roots.test(folder->path);
        const QString state = isBeingDeleted(folder->status) ? QStringLiteral("Deleting")
                              : folder->suspended            ? QStringLiteral("Suspended")
                              : folder->present              ? QStringLiteral("Present")
                                                             : QStringLiteral("Not Present");
        MLOG_INFO(mountpointManagerLog,
                  QStringLiteral("Loaded [%3][%2]  %1 ").arg(folder->path, state).arg(folder->id));

        m_foldersById.insert(folder->id, folder);
        m_foldersByPath.insert(folder->path, folder);
        folder->setStatusCallback(m_statusCallback);
        watchRoot(folder);

        // An excluded folder is not put on the start list, even if it is present and not
        // suspended.
        if (!isBeingDeleted(folder->status) && m_excluder->isExcluded(folder->path)) {
            folder->setStatus(Mountpoint::ExcludedAboveRoot);
            m_excludedAboveRoot.insert(folder->id);
        } else if (!folder->suspended) {
            // With schedules the list is not handed to the tracker below; its entries only keep
            // AllStarted from being published at once.
            if (m_hasSchedules) {
                MLOG_TRACE(mountpointManagerLog,
                           QStringLiteral("Starting %1 as scheduled").arg(folder->path));
                toStart.append(*folder);
            } else if (folder->status != Mountpoint::Added
                       && folder->status != Mountpoint::DeleteQueue && folder->unscheduled
                       && folder->present) {
                // Set before the append because toStart holds copies: the copy given to the
                // tracker must already carry QueuedForScan.
                folder->setStatus(Mountpoint::QueuedForScan);
                toStart.append(*folder);
            }
        }
        // A folder waiting for its delete is left out of the list signal, but stays in the tables
        // so that the delete can still be carried out.
        if (folder->status == Mountpoint::DeleteQueue)
            MLOG_WARN(mountpointManagerLog, QStringLiteral("Started as deleted"));
        else
            announced.append(*folder);
    }
    emit schedules(periods, Error());
    emit list(announced);
    if (!m_hasSchedules)
        m_tracker.startFolders(toStart);
    if (toStart.isEmpty())
        publish(std::make_unique<MountpointMessage>(MountpointMessage::AllStarted, -1));
}

// The worker is told to drop each folder while the records still exist. The tables are cleared
// before the records are deleted, so a lookup by id gives null and not a dangling pointer.
void MountpointManager::stop(bool immediate)
{
    if (workerState().state != AbstractManagerWorker::Running)
        return;
    if (MountpointWorker *w = mountpointWorker()) {
        for (const Mountpoint *folder : qAsConst(m_folders))
            w->stop(folder);
    }
    AbstractManager::stop(immediate);
    endListings();
    m_foldersById.clear();
    m_foldersByPath.clear();
    m_tracker.reset();
    qDeleteAll(m_folders);
    m_folders.clear();
    m_dirty.clear();
    m_deleting.clear();
    if (m_database) {
        // Dropping the object as well as closing it makes the next start create and open a new
        // one.
        m_database->close();
        m_database.reset();
    }
}

// Folders are not stopped while the tracker has something pending; in that case stopAllFolders
// becomes its idle callback and runs later. The flag m_stopRequested is set before that, and
// stopAllFolders clears it if no folder is left active.
void MountpointManager::stopManagers(bool shutdown)
{
    if (m_stopped) {
        qWarning() << "MountpointManager::stopManagers"
                   << "Already stopped";
        return;
    }
    publish(std::make_unique<MountpointMessage>(MountpointMessage::StopWork, 0));
    m_stopRequested = true;
    deleteUnfinished();
    m_tracker.setShutdown(shutdown);
    if (!m_tracker.hasPending()) {
        MLOG_TRACE(mountpointManagerLog, QStringLiteral("Stopping now"));
        stopAllFolders();
    } else {
        MLOG_TRACE(mountpointManagerLog,
                   QStringLiteral("deffering stop til %1 mps report status")
                       .arg(m_tracker.activeCount()));
        m_tracker.setIdleCallback([this] { stopAllFolders(); });
    }
    // Sends the status changes made so far right away, without waiting for the update timer.
    flushUpdates();
}

void MountpointManager::stopManagers()
{
    stopManagers(false);
}

void MountpointManager::stopAllFolders()
{
    // A copy: the stop functions may run while the table is walked.
    const QHash<int, Mountpoint *> folders = m_foldersById;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        Mountpoint *folder = it.value();
        if (m_tracker.isStarting(folder->id))
            MLOG_WARN(mountpointManagerLog,
                      QStringLiteral("Stopping while starting [%1]%2")
                          .arg(folder->id)
                          .arg(folder->name));
        // The callback keeps the id and not the pointer: the record may be deleted before the stop
        // is reported, and the lookup then finds nothing.
        const int id = folder->id;
        const bool sent = m_tracker.stopFolderThen(folder, [this, id] {
            if (Mountpoint *stopped = m_foldersById.value(id))
                stopped->setStatus(Mountpoint::Paused);
            flushUpdates();
        });
        if (sent)
            folder->setStatus(Mountpoint::Stopping);
    }
    // True at once when no folder had to be stopped, or when all stops ended during the loop.
    // Otherwise the timer only logs which stops are still missing.
    if (m_tracker.noneActive()) {
        m_stopped = true;
        m_stopRequested = false;
        emit stoppedManagers();
    } else {
        QTimer::singleShot(kDiagnosticInterval, this, &MountpointManager::stoppingTimer);
    }
}

void MountpointManager::postStop()
{
    for (Mountpoint *folder : qAsConst(m_folders)) {
        folder->counts.setCount(MountpointCounts::FailedUploads, Count());
        markDirty(folder->id);
        flushUpdates();
    }
}

// Collects ids in a set, so many changes of a folder between two flushes give one updated signal:
// 40 progress reports within one interval are sent as a single record with the latest counts.
void MountpointManager::markDirty(int id)
{
    if (!m_foldersById.contains(id))
        return;
    m_dirty.insert(id);
    if (m_updateTimer && !m_updateTimer->isActive())
        m_updateTimer->start();
}

void MountpointManager::flushUpdates()
{
    // Works on a copy of the ids, because setStatus below runs the status callback, which calls
    // markDirty and changes the set. The id is removed after that call, so this change does not
    // leave the folder marked for another flush.
    const QList<int> ids = m_dirty.values();
    for (int id : ids) {
        if (Mountpoint *folder = m_foldersById.value(id)) {
            if (m_hasSchedules && !m_inPeriod && folder->status != Mountpoint::ScheduleWaiting)
                folder->setStatus(Mountpoint::ScheduleWaiting);
            emit updated(*folder);
        }
        m_dirty.remove(id);
    }
    if (m_updateTimer)
        m_updateTimer->stop();
    idleCheck();
}

// A tick that comes too soon after the last timed flush leaves the set as it is, with the timer
// running. With the last flush at 1000, a tick at 1030 waits and one at 1051 flushes. Direct calls
// of flushUpdates do not move m_lastFlush.
void MountpointManager::updateTick()
{
    const qint64 now = m_clock();
    if (now - m_lastFlush <= FlushSpacing)
        return;
    if (!m_dirty.isEmpty()) {
        flushUpdates();
        m_lastFlush = now;
    }
}

// Publishes AllIdle once, when no folder that counts is busy. The sync folder and folders whose
// root is absent are passed over, as they would hold the message back; with no folders at all it
// goes out at the first flush.
void MountpointManager::idleCheck()
{
    if (m_allIdleAnnounced)
        return;
    for (const Mountpoint *folder : qAsConst(m_folders)) {
        if (folder->type == Mountpoint::SyncFolder || !folder->present)
            continue;
        if (!isIdleStatus(folder->status))
            return;
    }
    m_allIdleAnnounced = true;
    publish(std::make_unique<MountpointMessage>(MountpointMessage::AllIdle, -1));
}

void MountpointManager::onUploadCounts(int tag, const Count &completed, const Count &total)
{
    Mountpoint *folder = m_foldersById.value(tag);
    // Late counts must not replace Deleting or Stopping with an upload or scan status.
    if (!folder || folder->status == Mountpoint::Deleting || folder->status == Mountpoint::Stopping)
        return;
    // The total is stored before setUploaded, which caps the uploaded bytes by it.
    folder->counts.setCount(MountpointCounts::ToUpload, total);
    m_passCompleted.insert(tag, completed);
    setUploaded(folder);
    // Files to upload win over a running scan. Only with neither does the folder settle, as
    // AllGood without a schedule or ScheduleRunning with one; a folder in ScheduleWaiting stays
    // there.
    if (total.files > 0)
        folder->setStatus(Mountpoint::Uploading);
    else if (m_scanning.contains(tag))
        folder->setStatus(Mountpoint::Scanning);
    else if (isRunning()) {
        if (folder->unscheduled)
            folder->setStatus(Mountpoint::AllGood);
        else if (folder->status != Mountpoint::ScheduleWaiting)
            folder->setStatus(Mountpoint::ScheduleRunning);
    }
}

void MountpointManager::onUploadAdded(int id, const QString &path)
{
    // The folder the file lies in; backup folders do not nest.
    int tag = -1;
    for (const Mountpoint *folder : qAsConst(m_folders)) {
        if (!folder->path.isEmpty() && is_path_inside(folder->path, path)) {
            tag = folder->id;
            break;
        }
    }
    m_sending.added(id, tag);
}

void MountpointManager::onUploadUpdated(int id, int action, qint64 completed)
{
    // The tag found when the upload was added comes back here, so the path need not be searched
    // again for each progress report.
    const int tag = m_sending.updated(id, mupl::Action(action), completed);
    if (Mountpoint *folder = m_foldersById.value(tag)) {
        setUploaded(folder);
        markDirty(tag);
    }
}

void MountpointManager::onUploadRemoved(int id)
{
    const int tag = m_sending.removed(id);
    if (Mountpoint *folder = m_foldersById.value(tag)) {
        setUploaded(folder);
        markDirty(tag);
    }
}

void MountpointManager::setUploaded(Mountpoint *folder)
{
    if (folder->status == Mountpoint::Deleting || folder->status == Mountpoint::Stopping)
        return;
    // Adds the bytes on their way to those of completed files, then limits the sum to the pass's
    // total. With 600 completed, 500 on their way and a total of 1000, the count shows 1000 and
    // not 1100. A negative total counts as 0.
    Count uploaded = m_passCompleted.value(folder->id);
    uploaded.bytes += m_sending.bytes(folder->id);
    // The body of a file just stored still counts until its upload ends.
    const qint64 total = folder->counts.count(MountpointCounts::ToUpload).bytes;
    uploaded.bytes = qMin(uploaded.bytes, qMax<qint64>(total, 0));
    folder->counts.setCount(MountpointCounts::Uploaded, uploaded);
}

// Adds up the completed counts per folder until no folder is Uploading, then reports them as one
// backup_finished. If one folder finishes 3 files while another still uploads, and that one later
// finishes 5, a single signal carries 8.
void MountpointManager::onUploadCompleted(int tag, const Count &completed)
{
    if (!m_foldersById.contains(tag))
        return;
    m_finishedCounts[tag] += completed;
    for (const Mountpoint *folder : qAsConst(m_folders)) {
        if (folder->status == Mountpoint::Uploading)
            return;
    }
    Count sum;
    // Folders removed since their uploads completed are left out of the sum, but their entries are
    // cleared with the rest.
    for (auto it = m_finishedCounts.cbegin(); it != m_finishedCounts.cend(); ++it) {
        if (m_foldersById.contains(it.key()))
            sum += it.value();
    }
    m_finishedCounts.clear();
    emit backup_finished(QStringLiteral("all"), sum);
}

// A single shot that arms itself again only while the tracker still reports missing starts, so it
// ends by itself; stoppingTimer does the same for stops.
void MountpointManager::startingTimer()
{
    if (m_tracker.logMissingStarts())
        QTimer::singleShot(kDiagnosticInterval, this, &MountpointManager::startingTimer);
}

void MountpointManager::stoppingTimer()
{
    if (m_tracker.logMissingStops())
        QTimer::singleShot(kDiagnosticInterval, this, &MountpointManager::stoppingTimer);
}
