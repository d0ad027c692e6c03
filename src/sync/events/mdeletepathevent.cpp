#include "sync/events/mdeletepathevent.h"

#include "foundation/log/logger.h"

namespace MSync {

namespace {

const Log::LoggerRef logger("MDELP");

} // namespace

MDeletePathEvent::MDeletePathEvent(const QString &remotePath, const MUuid &uuid, QObject *parent)
    : MAbstractEvent(QStringLiteral("MDeletePathEvent"), parent)
    , m_uuid(uuid)
    , m_remotePath(remotePath)
{}

bool MDeletePathEvent::start()
{
    if (hasStarted())
        return false;
    checkLocalForm(logger, m_remotePath, localPath());
    return startAndCompleteLater();
}

bool MDeletePathEvent::abortEvent()
{
    setAborted();
    return false;
}

QString MDeletePathEvent::text() const
{
    return QStringLiteral("RDELE : %1").arg(m_remotePath);
}

QString MDeletePathEvent::localPath() const
{
    if (!m_localPathKnown) {
        m_localPath = toLocalPath(m_remotePath);
        m_localPathKnown = true;
    }
    return m_localPath;
}

} // namespace MSync
