// The backup-folder manager's folder commands from the user interface and
// the shell bridge.
#include "backup/mountpoint/mountpointdatabase.h"
#include "backup/mountpoint/mountpointmanager.h"
#include "foundation/log/logger.h"

namespace {

const Log::LoggerRef logger("MPM");

} // namespace

void MountpointManager::add(QString path, QString name)
{
    MLOG_TRACE(logger, QStringLiteral("add %1 %2").arg(path, name));
}

void MountpointManager::del(Mountpoint m)
{
    MLOG_TRACE(logger, QStringLiteral("del %1").arg(m.id));
}

void MountpointManager::scan(Mountpoint m)
{
    MLOG_TRACE(logger, QStringLiteral("scan %1").arg(m.id));
}

void MountpointManager::suspend(Mountpoint m)
{
    MLOG_TRACE(logger, QStringLiteral("suspend %1").arg(m.id));
}

void MountpointManager::addExcludes(int mountpointId, QStringList paths, bool immediate)
{
    MLOG_TRACE(logger,
               QStringLiteral("adding %1 excludes to mountpoint %2 (immediate: %3)")
                   .arg(paths.size())
                   .arg(mountpointId)
                   .arg(immediate ? 1 : 0));
}

void MountpointManager::removeExcludes(int mountpointId, QStringList paths)
{
    MLOG_TRACE(logger, QStringLiteral("removeExcludes %1 %2").arg(mountpointId).arg(paths.size()));
}

void MountpointManager::listExcludes(int mountpointId)
{
    Q_UNUSED(mountpointId)
    emit excludes(m_excludes, Error());
}

void MountpointManager::listExcludes()
{
    listExcludes(-1);
}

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
    listSchedules(-42);
}
