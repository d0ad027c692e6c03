#include "lib/shell-ext/shellmanager.h"

#include "foundation/log/logger.h"

namespace {

const Log::LoggerRef logger("SHEXTM");

} // namespace

ShellManager::ShellManager(const QString &deviceName, const QString &userName, QObject *parent)
    : AbstractManager(nullptr, parent)
    , m_deviceName(deviceName)
    , m_userName(userName)
{
    shellext::net::registerPathStateMetaType();
}

void ShellManager::set_sync_mountpoint(QString path)
{
    m_syncMountpoint = path;
}

void ShellManager::path_queried(QString path, shellext::net::PathState state)
{
    MLOG_TRACE(logger, QStringLiteral("path state %1: %2").arg(path).arg(int(state)));
}

void ShellManager::processInbox()
{
    while (take()) {
    }
}
