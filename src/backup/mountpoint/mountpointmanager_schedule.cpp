// The backup-folder manager's schedule, device name, rescan and presence
// handling: what the worker's signals and the orchestrator's settings do.
#include "backup/mountpoint/mountpointdatabase.h"
#include "backup/mountpoint/mountpointmanager.h"
#include "backup/mountpoint/mountpointworker.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "managers/messages/mountpointmessage.h"

#include <QDateTime>

namespace {

// Applies schedules, the device name, rescan requests and drive presence to the folder records,
// and starts or stops folders through the tracker. New periods go to the database first, then to
// the worker, and only then change the folders' flags. m_hasSchedules records whether any period
// exists; with each folder's unscheduled flag it decides whether a folder waits for its period or
// is started directly. The period handlers pass over sync folders and suspended ones.
const Log::LoggerRef mountpointManagerScheduleLog("MPM");

// The location value that scanRequested demands: folders with any other location are not rescanned
// on request.
constexpr int kRemote = 3;

} // namespace

void MountpointManager::setSchedules(QList<MScheduler::MSchedulerPeriod> schdule)
{
    // True lets folders that lose their schedule start at once, instead of waiting for a period
    // that will not come.
    applySchedules(schdule, true);
}

void MountpointManager::applySchedules(const QList<MScheduler::MSchedulerPeriod> &list,
                                       bool startNewlyUnscheduled)
{
    // Without a database nothing is applied: the worker, m_hasSchedules and the folders stay as
    // they were, and the signal returns the list together with an error.
    if (!m_database) {
        MLOG_WARN(mountpointManagerScheduleLog,
                  QStringLiteral("Database is not running, schedules are not saved"));
        emit schedules(list,
                       Error(Error::DatabaseError,
                             QStringLiteral(
                                 "mpm db is not active. cannot persist schedule change")));
        return;
    }
    MScheduler::MSchedulerPeriods everyFolder;
    // The list applies to all folders alike, so its periods are filed under -1 instead of a folder
    // id.
    for (const MScheduler::MSchedulerPeriod &period : list)
        everyFolder.insert(-1, period);
    const Error saved = m_database->saveSchedules(everyFolder);
    if (saved.type() != Error::NoError) {
        MLOG_ERROR(mountpointManagerScheduleLog,
                   QStringLiteral("Unable to save schedule : %1").arg(saved.toString()));
    } else if (MountpointWorker *w = mountpointWorker()) {
        // The worker gets the list only after a successful save, so the schedule it runs matches
        // the stored one.
        w->setSchedules(list);
    }
    emit schedules(list, saved);
    // The signal above has already reported the failed save. Returning here keeps the folders on
    // their former schedule state.
    if (saved.type() != Error::NoError)
        return;
    m_hasSchedules = !list.isEmpty();

    for (Mountpoint *folder : qAsConst(m_folders)) {
        // With periods present only the flag changes; starting and stopping is left to the
        // schedule handlers below.
        if (m_hasSchedules) {
            folder->unscheduled = false;
            markDirty(folder->id);
            continue;
        }
        // Reached when the list is empty. An active folder keeps running and shows either
        // uploading or all good; an idle one is queued and started, provided the caller asked for
        // it and the folder is present, not suspended and no sync folder.
        folder->unscheduled = true;
        if (m_tracker.isActive(folder->id)) {
            folder->setStatus(folder->counts.isUploading() ? Mountpoint::Uploading
                                                           : Mountpoint::AllGood);
        } else if (startNewlyUnscheduled && folder->type != Mountpoint::SyncFolder
                   && !folder->suspended && folder->present) {
            folder->setStatus(Mountpoint::QueuedForScan);
            if (m_tracker.startFolder(folder))
                MLOG_TRACE(mountpointManagerScheduleLog,
                           QStringLiteral("Sent start %1").arg(folder->name));
            else
                MLOG_TRACE(mountpointManagerScheduleLog,
                           QStringLiteral("Unable to start mp %1 due to scheduleStart")
                               .arg(folder->name));
        }
        markDirty(folder->id);
    }
}

void MountpointManager::setDeviceName(QString name)
{
    MLOG_TRACE(mountpointManagerScheduleLog, QStringLiteral("setDeviceName %1").arg(name));
    m_deviceName = name;
    for (Mountpoint *folder : qAsConst(m_foldersById)) {
        // Only ordinary folders follow the device name, and one that already carries it is left
        // alone, which avoids a needless database write.
        if (folder->type != Mountpoint::Ordinary || folder->device == name)
            continue;
        const QString old = folder->device;
        folder->device = name;
        // A missing database is turned into an error value, so one branch logs both cases. The new
        // name stays in memory even when saving fails.
        const Error e = m_database ? m_database->update(*folder)
                                   : Error(Error::DatabaseError, QStringLiteral("no database"));
        if (e.type() != Error::NoError)
            MLOG_WARN(mountpointManagerScheduleLog,
                      QStringLiteral("Unable to update mountpoint after device name change %1 >> "
                                     "%2 : %3")
                          .arg(old, name, e.toString()));
        else
            MLOG_TRACE(mountpointManagerScheduleLog,
                       QStringLiteral("Updated device %1 >> %2 [%3]").arg(old, name, folder->name));
    }
}

void MountpointManager::scheduleStart()
{
    // Set before the loop and whatever its outcome, so it tells that a period runs, not that a
    // folder was started.
    m_inPeriod = true;
    for (Mountpoint *folder : qAsConst(m_folders)) {
        // The scheduler raises its start event again when a folder is added during a period.
        // Skipping active folders means that a repeated start reaches only those not yet running.
        if (folder->type == Mountpoint::SyncFolder || folder->suspended || !folder->present
            || m_tracker.isActive(folder->id))
            continue;
        // The status moves to queued only if the tracker accepts the start; otherwise the folder
        // keeps its old status.
        if (m_tracker.startFolder(folder)) {
            folder->setStatus(Mountpoint::QueuedForScan);
            markDirty(folder->id);
        } else {
            MLOG_WARN(mountpointManagerScheduleLog,
                      QStringLiteral("Unable to start scheduled backup of : %1").arg(folder->path));
        }
    }
}

void MountpointManager::scheduleStop()
{
    m_inPeriod = false;
    for (Mountpoint *folder : qAsConst(m_folders)) {
        if (folder->type == Mountpoint::SyncFolder || folder->suspended || !folder->present
            || !m_tracker.isActive(folder->id))
            continue;
        // The status is set before the stop is requested and stays even if the tracker refuses it.
        folder->setStatus(Mountpoint::ScheduleWaiting);
        markDirty(folder->id);
        if (!m_tracker.stopFolder(folder))
            MLOG_WARN(mountpointManagerScheduleLog,
                      QStringLiteral("Unable to stop scheduled backup of : %1").arg(folder->path));
    }
}

void MountpointManager::scheduleNext(QPair<qint64, qint64> next, bool active)
{
    for (Mountpoint *folder : qAsConst(m_folders)) {
        if (folder->type == Mountpoint::SyncFolder || folder->suspended)
            continue;
        // Both times are milliseconds since 1970. The scheduler sends a pair of zeros when the
        // running window is the only one, and that becomes the epoch, not an invalid date.
        folder->nextSchedule.start = QDateTime::fromMSecsSinceEpoch(next.first);
        folder->nextSchedule.stop = QDateTime::fromMSecsSinceEpoch(next.second);
        folder->nextSchedule.active = active;
        folder->setStatus(Mountpoint::QueuedForScan);
        // Active means that a window is running now, so a folder not yet started need not wait for
        // another start signal.
        if (active && !m_tracker.isActive(folder->id)) {
            MLOG_TRACE(mountpointManagerScheduleLog,
                       QStringLiteral("Sending start for : %1 due to next").arg(folder->path));
            if (!m_tracker.startFolder(folder))
                MLOG_WARN(mountpointManagerScheduleLog,
                          QStringLiteral("Unable to start due to next update : %1")
                              .arg(folder->path));
        }
        markDirty(folder->id);
    }
}

void MountpointManager::scanRequested(int id)
{
    Mountpoint *folder = m_foldersById.value(id);
    if (!folder)
        return;
    MLOG_INFO(mountpointManagerScheduleLog,
              QStringLiteral("Scan requested : %1").arg(folder->path));
    // Checked before anything else: a folder the planner has handed out is not due again until its
    // state changes, so a request dropped without a word would end its rescans.
    if (!path_exists(folder->path)) {
        MLOG_WARN(mountpointManagerScheduleLog,
                  QStringLiteral("Scan request discarded since root is not present"));
        // The planner counts the folder as scanned, so it plans it afresh.
        if (MountpointWorker *w = mountpointWorker())
            w->queueStateChange({id, Mountpoint::Scanning, folder->status});
        return;
    }
    // Folders under a schedule get their scans from its periods, so only unscheduled remote ones
    // go on.
    if (!folder->unscheduled || folder->location != kRemote)
        return;
    if (folder->suspended) {
        MLOG_WARN(mountpointManagerScheduleLog,
                  QStringLiteral("Ingoring scan queue reqiest for suspended mountpoint [%1] %2")
                      .arg(id)
                      .arg(folder->path));
        return;
    }
    publish(std::make_unique<MountpointMessage>(MountpointMessage::ScanMountpoint, *folder, false));
    // The folder stays queued until the scanner reports that the scan began; handleScannerReport
    // then sets Scanning, unless uploads are pending.
    folder->setStatus(Mountpoint::QueuedForScan);
}

void MountpointManager::appeared(int id)
{
    Mountpoint *folder = m_foldersById.value(id);
    // A repeated report changes nothing, so updated is emitted only when presence really changes.
    if (!folder || folder->present)
        return;
    folder->present = true;
    // Under a schedule the folder is not started here. The worker is asked to work the schedule
    // out again, and that decides whether a window is open.
    if (m_hasSchedules) {
        folder->setStatus(Mountpoint::ScheduleWaiting);
        if (MountpointWorker *w = mountpointWorker())
            w->requestScheduleUpdate();
    } else if (folder->suspended) {
        MLOG_INFO(mountpointManagerScheduleLog,
                  QStringLiteral("Now present [%1] but still suspended").arg(folder->path));
    } else {
        MLOG_INFO(mountpointManagerScheduleLog,
                  QStringLiteral("Now present [%1]").arg(folder->path));
        // Without a schedule no period would start the folder, so its return does.
        m_tracker.startFolder(folder);
    }
    emit updated(*folder);
}

void MountpointManager::disappeared(int id)
{
    Mountpoint *folder = m_foldersById.value(id);
    if (!folder || !folder->present)
        return;
    // While this is false, scheduleStart and scheduleStop pass the folder over; appeared sets it
    // again.
    folder->present = false;
    MLOG_INFO(mountpointManagerScheduleLog,
              QStringLiteral("No longer present [%1]").arg(folder->path));
    if (m_tracker.isActive(id))
        m_tracker.stopFolder(folder);
    emit updated(*folder);
}
