// The backup-folder manager's folder commands from the user interface and
// the shell bridge: scan, suspend and resume, and the exclude patterns.
#include "backup/mountpoint/mountpointdatabase.h"
#include "backup/mountpoint/mountpointmanager.h"
#include "backup/mountpoint/mountpointworker.h"
#include "foundation/log/logger.h"
#include "managers/messages/mountpointmessage.h"

namespace {

const Log::LoggerRef mountpointManagerCommandsLog("MPM");

} // namespace

// Takes the caller's copy of a folder and works on the manager's own record, found by id. The
// record gets the new status, while the published message carries the copy.
void MountpointManager::scan(Mountpoint m)
{
    // With schedules set, a scan is accepted only for a folder the tracker holds active. Without
    // schedules the tracker is not asked, and the request goes on to the suspended check.
    if (m_hasSchedules && !m_tracker.isActive(m.id)) {
        MLOG_WARN(mountpointManagerCommandsLog,
                  QStringLiteral("Cannot start scan while backup is scheduled and out of period %1")
                      .arg(m.path));
        return;
    }
    Mountpoint *folder = m_foldersById.value(m.id);
    if (!folder)
        return;
    if (folder->suspended) {
        MLOG_WARN(mountpointManagerCommandsLog,
                  QStringLiteral("Ignoring scan request for suspended mountpoint [%1] %2")
                      .arg(m.id)
                      .arg(m.path));
        return;
    }
    folder->setStatus(Mountpoint::QueuedForScan);
    MLOG_TRACE(mountpointManagerCommandsLog, QStringLiteral("Requesting scan of %1").arg(m.path));
    publish(std::make_unique<MountpointMessage>(MountpointMessage::ScanMountpoint, m, false));
}

// Switches between suspended and running, judged by the caller's copy and not by the record: a
// copy with suspended false asks for a suspend, one with true for a resume. Sending the same copy
// twice therefore asks for the same state again instead of flipping back. The flag is stored
// first; the stop or start follows through the tracker and may complete after this returns.
void MountpointManager::suspend(Mountpoint m)
{
    const QString action = m.suspended ? QStringLiteral("Resume") : QStringLiteral("Suspend");
    MLOG_TRACE(mountpointManagerCommandsLog, QStringLiteral("%1 %2").arg(action, m.name));
    Mountpoint *folder = m_foldersByPath.value(m.path);
    if (!folder || !m_database) {
        MLOG_WARN(mountpointManagerCommandsLog,
                  QStringLiteral("Unable to %1 unknown mountpoint %2").arg(action, m.path));
        return;
    }
    folder->suspended = !m.suspended;
    // The flag has to be in the database before the tracker is asked for anything. If the update
    // fails, the flag is put back and the folder is neither stopped nor started.
    const Error stored = m_database->update(*folder);
    if (stored.type() != Error::NoError) {
        folder->suspended = m.suspended;
        MLOG_ERROR(mountpointManagerCommandsLog,
                   QStringLiteral("Unable to %1 mountpoint %2 : %3")
                       .arg(action, m.path, stored.toString()));
        return;
    }
    folder->counts.setCount(MountpointCounts::ScanStatus, Count());

    // A start or stop of the folder still under way is let finish first: the
    // tracker would refuse a second request, and the user's would be lost.
    const int id = folder->id;
    if (m_tracker.isStarting(id) || m_tracker.isStopping(id))
        MLOG_TRACE(mountpointManagerCommandsLog,
                   QStringLiteral("%1 of %2 waits for its start or stop").arg(action, m.name));
    // Both branches pass the id and not the pointer, because a finished delete frees the record.
    // The callbacks look the folder up again and check that the request still holds.
    if (folder->suspended) {
        m_tracker.whenSettled(id, [this, id] { stopSuspended(id); });
    } else {
        if (m_hasSchedules) {
            folder->setStatus(Mountpoint::ScheduleWaiting);
            MLOG_TRACE(mountpointManagerCommandsLog, QStringLiteral("Requesting schedule update"));
        } else {
            folder->setStatus(Mountpoint::QueuedForScan);
        }
        m_tracker.whenSettled(id, [this, id] { startResumed(id); });
        MLOG_TRACE(mountpointManagerCommandsLog,
                   QStringLiteral("Resuming.. Set %1").arg(Mountpoint::statusName(folder->status)));
    }
    flushUpdates();
    MLOG_TRACE(mountpointManagerCommandsLog, QStringLiteral("%1ed %2").arg(action, m.name));
}

// Second half of a suspend, run once the tracker has settled. A resume made in the meantime has
// cleared the flag, so this call then does nothing and startResumed does the work.
void MountpointManager::stopSuspended(int id)
{
    Mountpoint *folder = m_foldersById.value(id);
    if (!folder || !folder->suspended)
        return; // resumed or gone meanwhile
    // The folder is not running, so there is no stop to wait for and marking the record is enough.
    if (!m_tracker.isActive(id)) {
        markDirty(id);
        return;
    }
    // The path is copied for the log line in the callback, which may run when the record no longer
    // exists.
    const QString path = folder->path;
    const bool sent = m_tracker.stopFolderThen(folder, [this, id, path] {
        MLOG_TRACE(mountpointManagerCommandsLog, QStringLiteral("Suspended mp %1").arg(path));
        markDirty(id);
        flushUpdates();
    });
    if (!sent)
        MLOG_WARN(mountpointManagerCommandsLog,
                  QStringLiteral("Unable to suspend mountpoint : %1").arg(path));
}

// Second half of a resume, the counterpart of stopSuspended. If a resume is followed by a suspend
// while an earlier stop is still under way, both callbacks run and the flag decides: this one
// returns and stopSuspended acts.
void MountpointManager::startResumed(int id)
{
    Mountpoint *folder = m_foldersById.value(id);
    // Suspended again, being deleted, gone, or the backup being stopped.
    if (!folder || folder->suspended || m_deleting.contains(id)
        || folder->status == Mountpoint::DeleteQueue || folder->status == Mountpoint::Deleting
        || m_stopRequested)
        return;
    if (m_hasSchedules) {
        // The next schedule signals start the folder when its period runs.
        if (MountpointWorker *w = mountpointWorker())
            w->requestScheduleUpdate();
        return;
    }
    if (!m_tracker.startFolder(folder))
        MLOG_WARN(mountpointManagerCommandsLog,
                  QStringLiteral("Unable to resume mountpoint : %1").arg(folder->path));
}

// Puts the paths into the live excluder and the stored collection, announces them to the other
// managers, then stops the folders whose own root is now excluded. A failed save is only logged:
// the excludes still apply in memory and are still published.
void MountpointManager::addExcludes(int mountpointId, QStringList paths, bool immediate)
{
    MLOG_TRACE(mountpointManagerCommandsLog,
               QStringLiteral("adding %1 excludes to mountpoint %2 (immediate: %3)")
                   .arg(paths.size())
                   .arg(mountpointId)
                   .arg(immediate ? 1 : 0));
    if (!m_database || !m_excluder) {
        MLOG_WARN(mountpointManagerCommandsLog, QStringLiteral("Excludes not added while stopped"));
        return;
    }
    for (const QString &path : qAsConst(paths)) {
        m_excluder->add(path);
        MLOG_TRACE(mountpointManagerCommandsLog,
                   QStringLiteral("adding path [%1] to exclude list on mountpoint %2")
                       .arg(path)
                       .arg(mountpointId));
        m_excludes.insert(mountpointId, path);
    }
    const Error saved = m_database->saveExcludes(m_excludes);
    if (saved.type() != Error::NoError)
        MLOG_ERROR(mountpointManagerCommandsLog,
                   QStringLiteral("Error savign excludes to db %1").arg(saved.toString()));
    publish(std::make_unique<MountpointMessage>(MountpointMessage::AddExcludes,
                                                mountpointId,
                                                paths,
                                                immediate));
    // Goes through all folders, not just mountpointId, since a new exclude may cover the root of
    // another one. The ids kept in m_excludedAboveRoot let removeExcludes restart these folders
    // later.
    for (Mountpoint *folder : qAsConst(m_folders)) {
        if (!m_excluder->isExcluded(folder->path))
            continue;
        folder->setStatus(Mountpoint::ExcludedAboveRoot);
        markDirty(folder->id);
        m_tracker.stopFolder(folder);
        m_excludedAboveRoot.insert(folder->id);
    }
}

// Reverses addExcludes. The message and the restarts come only after the reduced collection has
// been saved.
void MountpointManager::removeExcludes(int mountpointId, QStringList paths)
{
    if (!m_database || !m_excluder)
        return;
    for (const QString &path : qAsConst(paths)) {
        m_excluder->remove(path);
        MLOG_TRACE(mountpointManagerCommandsLog,
                   QStringLiteral("removeExcludes %1 %2").arg(mountpointId).arg(path));
        m_excludes.remove(mountpointId, path);
    }
    MLOG_TRACE(mountpointManagerCommandsLog,
               QStringLiteral("Saving %1 excludes").arg(m_excludes.size()));
    const Error saved = m_database->saveExcludes(m_excludes);
    if (saved.type() != Error::NoError) {
        MLOG_ERROR(mountpointManagerCommandsLog,
                   QStringLiteral("Unable to update excludes %1").arg(saved.toString()));
        return;
    }
    publish(std::make_unique<MountpointMessage>(MountpointMessage::RemoveExcludes,
                                                mountpointId,
                                                paths,
                                                false));
    // A copy of the ids, because the loop removes entries from m_excludedAboveRoot.
    const QList<int> excluded = m_excludedAboveRoot.values();
    for (int id : excluded) {
        Mountpoint *folder = m_foldersById.value(id);
        // A root may be covered by more than one exclude. If two cover it and one is removed, the
        // folder stays stopped and its id stays in the set until the other goes too.
        if (!folder || m_excluder->isExcluded(folder->path))
            continue;
        m_excludedAboveRoot.remove(id);
        // Ready is set before the start is requested. It is also a status that managerTick picks
        // up, moving an ordinary folder on to QueuedForScan.
        folder->setStatus(Mountpoint::Ready);
        if (!m_tracker.startFolder(folder))
            MLOG_TRACE(mountpointManagerCommandsLog,
                       QStringLiteral("Unable to send start due to removeExclude %1")
                           .arg(folder->name));
    }
}

// Answers through the excludes signal with the whole collection, whatever id is given; receivers
// have to pick out the folder they want.
void MountpointManager::listExcludes(int mountpointId)
{
    Q_UNUSED(mountpointId)
    emit excludes(m_excludes, Error());
}

void MountpointManager::listExcludes()
{
    listExcludes(-1);
}

// Reads the periods from the database on each call. Without a database the signal still goes out,
// with an empty list and no error, so the asker gets an answer while the manager is stopped.
void MountpointManager::listSchedules(int mountpoint)
{
    Q_UNUSED(mountpoint)
    QList<MScheduler::MSchedulerPeriod> periods;
    if (m_database)
        periods = m_database->loadSchedules().values();
    emit schedules(periods, Error());
}

void MountpointManager::listSchedules()
{
    // The argument has no effect, as the overload ignores it.
    listSchedules(-42);
}
