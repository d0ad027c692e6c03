#include "sync/events/mrestoreevent.h"

#include "foundation/log/logger.h"

namespace MSync {

namespace {

const Log::LoggerRef logger("MRSE");

} // namespace

MRestoreEvent::MRestoreEvent(const QString &remotePath, const MUuid &uuid, QObject *parent)
    : MAbstractEvent(QStringLiteral("MRestoreEvent"), parent)
    , m_localPath(toLocalPath(remotePath))
    , m_remotePath(remotePath)
    , m_relativeParentPath(relativeParentPath(remotePath))
    , m_uuid(uuid)
{}

bool MRestoreEvent::start()
{
    if (hasStarted())
        return false;
    checkLocalForm(logger, m_remotePath, m_localPath);
    return startAndCompleteLater();
}

bool MRestoreEvent::abortEvent()
{
    setAborted();
    return false;
}

QString MRestoreEvent::text() const
{
    return QStringLiteral("Restore : %1 >> %2 >> %3")
        .arg(m_remotePath, m_localPath, m_relativeParentPath);
}

bool MRestoreEvent::cancelUnder(const QString &)
{
    return false;
}

} // namespace MSync
