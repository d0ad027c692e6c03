#include "gui/models/mountpointmodel.h"

#include "foundation/log/logger.h"

namespace {

const Log::LoggerRef logger("MPM");

bool isIdle(const Mountpoint &mountpoint)
{
    switch (mountpoint.status) {
    case Mountpoint::AllGood:
    case Mountpoint::ScheduleRunning:
    case Mountpoint::ScheduleWaiting:
    case Mountpoint::ExcludedAboveRoot:
        return true;
    default:
        return mountpoint.suspended || !mountpoint.present;
    }
}

} // namespace

MountpointModel::MountpointModel(QObject *parent)
    : KeyedRows([](const Mountpoint &row) { return row.path; }, parent)
{}

QVariant MountpointModel::data(const QModelIndex &index, int role) const
{
    const Mountpoint *row = rowAt(index);
    return row && role == Qt::DisplayRole ? QVariant(row->name) : QVariant();
}

void MountpointModel::setLockError(const Error &lock)
{
    if (lock.type() != Error::NoError)
        MLOG_WARN(logger, QStringLiteral("set lock error: %1").arg(lock.toString()));
    m_lockError = lock;
}

void MountpointModel::pause_toggled(bool paused)
{
    m_paused = paused;
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(m_rows.size() - 1));
}

void MountpointModel::list(QList<Mountpoint> mountpoints)
{
    resetRows(mountpoints);
    checkIdle();
}

void MountpointModel::added(Mountpoint mountpoint, Error error)
{
    if (error.type() != Error::NoError)
        return;
    if (rowOf(mountpoint) >= 0) {
        updated(mountpoint);
        return;
    }
    appendRow(mountpoint);
    checkIdle();
}

void MountpointModel::updated(Mountpoint mountpoint)
{
    const int row = rowOf(mountpoint);
    if (row < 0)
        return;
    replaceRow(row, mountpoint);
    checkIdle();
}

void MountpointModel::deleted(Mountpoint mountpoint, Error error)
{
    if (error.type() != Error::NoError)
        return;
    const int row = rowOf(mountpoint);
    if (row < 0) {
        MLOG_WARN(logger, QStringLiteral("Invalid deleted %1").arg(mountpoint.toString()));
        return;
    }
    dropRow(row);
    checkIdle();
}

void MountpointModel::error(Mountpoint mountpoint, Error err)
{
    MLOG_WARN(logger,
              QStringLiteral("Folder error %1: %2").arg(mountpoint.toString(), err.toString()));
}

void MountpointModel::excludeList(MExcluder::MExcludes, Error) {}

void MountpointModel::addExclude(int, QStringList, bool) {}

void MountpointModel::removeExclude(int, QStringList, bool) {}

void MountpointModel::gotschedules(QList<MScheduler::MSchedulerPeriod>, Error) {}

int MountpointModel::rowOf(const Mountpoint &mountpoint) const
{
    // By id first: a folder keeps its id when its path changes.
    if (mountpoint.id >= 0) {
        const int row =
            findRow([&mountpoint](const Mountpoint &held) { return held.id == mountpoint.id; });
        if (row >= 0)
            return row;
    }
    return rowOfKey(mountpoint.path);
}

void MountpointModel::checkIdle()
{
    for (const Mountpoint &mountpoint : qAsConst(m_rows)) {
        if (!isIdle(mountpoint)) {
            emit idle(false);
            return;
        }
    }
    MLOG_TRACE(logger, QStringLiteral("Idle"));
    emit idle(true);
}
