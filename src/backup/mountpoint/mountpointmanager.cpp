#include "backup/mountpoint/mountpointmanager.h"

#include "backup/mountpoint/mountpointworker.h"
#include "foundation/log/logger.h"

namespace {

const Log::LoggerRef logger("MM");

} // namespace

MountpointManager::MountpointManager(const QString &databasePath,
                                     const QString &deviceName,
                                     const QString &userName,
                                     MountpointWorker *worker,
                                     QObject *parent)
    : AbstractManager(worker, parent)
    , m_databasePath(databasePath)
    , m_deviceName(deviceName)
    , m_userName(userName)
{
    MExcluder::registerMetaTypes();
    MScheduler::registerMetaTypes();
    qRegisterMetaType<Mountpoint>("Mountpoint");
    qRegisterMetaType<QList<Mountpoint>>("QList<Mountpoint>");
}

void MountpointManager::setDeviceName(QString deviceName)
{
    m_deviceName = deviceName;
}

void MountpointManager::stopManagers(bool shuttingDown)
{
    MLOG_TRACE(logger, QStringLiteral("stopManagers %1").arg(shuttingDown));
    emit stoppedManagers();
}

void MountpointManager::setSchedules(QList<MScheduler::MSchedulerPeriod> schedules)
{
    m_schedules = schedules;
}

void MountpointManager::listSchedules(int mountpointId)
{
    Q_UNUSED(mountpointId)
    emit this->schedules(m_schedules, Error());
}

void MountpointManager::add(QString name, QString path)
{
    MLOG_TRACE(logger, QStringLiteral("add %1 %2").arg(name, path));
}

void MountpointManager::del(Mountpoint mountpoint)
{
    MLOG_TRACE(logger, QStringLiteral("del %1").arg(mountpoint.id));
}

void MountpointManager::scan(Mountpoint mountpoint)
{
    MLOG_TRACE(logger, QStringLiteral("scan %1").arg(mountpoint.id));
}

void MountpointManager::suspend(Mountpoint mountpoint)
{
    MLOG_TRACE(logger, QStringLiteral("suspend %1").arg(mountpoint.id));
}

void MountpointManager::addExcludes(int mountpointId, QStringList patterns, bool save)
{
    Q_UNUSED(mountpointId)
    Q_UNUSED(patterns)
    Q_UNUSED(save)
}

void MountpointManager::removeExcludes(int mountpointId, QStringList patterns)
{
    Q_UNUSED(mountpointId)
    Q_UNUSED(patterns)
}

void MountpointManager::processInbox()
{
    while (take()) {
    }
}
