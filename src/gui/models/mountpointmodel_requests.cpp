// The backup folder model's requests to the manager and the bookkeeping of
// what comes back for them: folder commands, weekly schedules and exclude
// paths, the pause state and the lock cause.
#include "foundation/log/logger.h"
#include "gui/models/mountpointmodel.h"

#include <QDebug>

namespace {

const Log::LoggerRef mountpointModelRequestsLog("MPModel");

} // namespace

// The records are copied, so later merges do not reach the result and it stays usable after a row
// goes.
QList<Mountpoint> MountpointModel::mountpoints() const
{
    QList<Mountpoint> copies;
    copies.reserve(int(m_rows.size()));
    for (const auto &row : m_rows)
        copies.append(*row);
    return copies;
}

QStringList MountpointModel::folderList() const
{
    QStringList paths;
    paths.reserve(int(m_rows.size()));
    for (const auto &row : m_rows)
        paths.append(row->path);
    return paths;
}

void MountpointModel::drop(QString path)
{
    emit add(path, QString());
}

// Only sends the request. The row stays until the report arrives in deleted, which keeps it if the
// deletion failed.
void MountpointModel::deleteAt(const QModelIndex &index)
{
    if (const Mountpoint *mp = mountpointAt(index))
        emit del(*mp);
}

void MountpointModel::scanAt(const QModelIndex &index)
{
    const Mountpoint *mp = mountpointAt(index);
    if (!mp) {
        qDebug() << "Scan requested for invalid index" << index;
        return;
    }
    emit scan(*mp);
}

// An empty error means that the request was sent, not that the folder is suspended: the stored
// flag changes only when updated brings the new state.
Error MountpointModel::suspendAt(const QModelIndex &index)
{
    const Mountpoint *mp = mountpointAt(index);
    if (!mp)
        return Error(Error::DoesNotExist, QString());
    emit suspend(*mp);
    return Error();
}

void MountpointModel::pause_toggled(bool paused)
{
    m_paused = paused;
    // Without folders there is no record to repaint, and the last row would come out as -1.
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, ColumnCount - 1));
}

void MountpointModel::setLockError(const Error &lock)
{
    m_lockError = lock;
    // Every account update passes through here, most with no lock at all: only
    // a lock is worth a warning.
    const QString line = QStringLiteral("set lock error: %1").arg(lock.toString());
    if (lock.type() == Error::NoError)
        MLOG_TRACE(mountpointModelRequestsLog, line);
    else
        MLOG_WARN(mountpointModelRequestsLog, line);
}

// The new periods take effect here at once, before the manager has answered. The list they replace
// is kept so that gotschedules can go back to it.
void MountpointModel::setSchedules(const QList<MScheduler::MSchedulerPeriod> &periods)
{
    // Must come before the assignment below, or the list to fall back to would be the new one.
    m_previousSchedules = m_schedules;
    m_schedules = periods;
    if (m_schedules.isEmpty()) {
        MLOG_TRACE(mountpointModelRequestsLog, QStringLiteral("clearing schedules"));
        m_refresh.stop();
    } else {
        m_refresh.start();
        MLOG_TRACE(mountpointModelRequestsLog, QStringLiteral("setting schedules"));
    }
    emit set_schedules(m_schedules);
}

bool MountpointModel::clearSchedules()
{
    m_schedules.clear();
    emit set_schedules(m_schedules);
    return true;
}

// Settles what setSchedules began. With A in force and B set, an answer without error stores the
// reported intervals, while an error brings back A and drops them. Listeners get the resulting
// list together with the error.
void MountpointModel::gotschedules(QList<MScheduler::MSchedulerPeriod> intervals, Error error)
{
    if (!intervals.isEmpty() && !m_refresh.isActive())
        m_refresh.start();
    // An error means the manager refused the last change: the list before
    // it is still in force.
    m_schedules = error.type() == Error::NoError ? intervals : m_previousSchedules;
    emit schedules(m_schedules, error);
}

void MountpointModel::excludeList(MExcluder::MExcludes exclude_list, Error error)
{
    // After an error the paths known so far are kept, instead of being replaced by a list that may
    // be incomplete.
    if (error.type() == Error::NoError)
        m_excludes = exclude_list;
}

// Paths already stored for this folder are skipped, so they are neither kept twice nor sent again.
// Each new path goes out in a signal of its own.
void MountpointModel::addExclude(int mountpointId, QStringList paths, bool immediate)
{
    for (const QString &path : qAsConst(paths)) {
        if (m_excludes.contains(mountpointId, path))
            continue;
        m_excludes.insert(mountpointId, path);
        emit excludesAdded(mountpointId, {path}, immediate);
        if (!m_refresh.isActive())
            m_refresh.start();
    }
}

void MountpointModel::removeExclude(int mountpointId, QStringList paths, bool)
{
    for (const QString &path : qAsConst(paths)) {
        // The number of removed entries tells whether the path was known; an unknown one is not
        // passed on.
        if (m_excludes.remove(mountpointId, path) == 0)
            continue;
        emit excludesRemoved(mountpointId, {path});
    }
    if (m_excludes.isEmpty() && m_refresh.isActive())
        m_refresh.stop();
}

// Stores each entry under its own key, but sends the paths together under id -1, in one signal for
// the additions and then one for the removals. An empty list sends no signal.
void MountpointModel::updateExcludes(MExcluder::MExcludes added, MExcluder::MExcludes removed)
{
    MLOG_TRACE(mountpointModelRequestsLog,
               QStringLiteral("updateExcludes: to add [%1], to remove [%2]")
                   .arg(added.size())
                   .arg(removed.size()));
    QStringList addedPaths;
    for (auto it = added.cbegin(); it != added.cend(); ++it) {
        // Collected before the duplicate test, so a path that is already stored is still sent. The
        // test only keeps m_excludes from holding the same pair twice.
        addedPaths.append(it.value());
        if (!m_excludes.contains(it.key(), it.value()))
            m_excludes.insert(it.key(), it.value());
        MLOG_TRACE(mountpointModelRequestsLog,
                   QStringLiteral("added [%1] to mountpoint %2").arg(it.value()).arg(it.key()));
    }
    if (!addedPaths.isEmpty()) {
        MLOG_TRACE(mountpointModelRequestsLog,
                   QStringLiteral("emitting excludesAdded with %1 entries").arg(addedPaths.size()));
        emit excludesAdded(-1, addedPaths, true);
    }
    QStringList removedPaths;
    for (auto it = removed.cbegin(); it != removed.cend(); ++it) {
        // Here too the path is sent whether or not it was stored; only the trace line depends on
        // an entry having been removed.
        removedPaths.append(it.value());
        if (m_excludes.remove(it.key(), it.value()) > 0)
            MLOG_TRACE(mountpointModelRequestsLog,
                       QStringLiteral("removed [%1] from mountpoint %2")
                           .arg(it.value())
                           .arg(it.key()));
    }
    if (!removedPaths.isEmpty()) {
        MLOG_TRACE(mountpointModelRequestsLog,
                   QStringLiteral("emitting excludesRemoved with %1 entries")
                       .arg(removedPaths.size()));
        emit excludesRemoved(-1, removedPaths);
    }
}
