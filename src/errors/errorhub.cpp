#include "errors/errorhub.h"

#include "foundation/log/logger.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

const Log::LoggerRef logger("ERRHUB");

// Serialises the hub's creation and every report: counting and emitting
// under one lock keeps the signals in the order of the counts.
QMutex g_hubLock;
std::shared_ptr<Errorhub> g_hub;

} // namespace

std::shared_ptr<Errorhub> Errorhub::instance()
{
    QMutexLocker lock(&g_hubLock);
    if (!g_hub) {
        Error::registerMetaType();
        g_hub.reset(new Errorhub);
    }
    return g_hub;
}

void Errorhub::report(Error error, QString context)
{
    QMutexLocker lock(&g_hubLock);
    int &count = m_counts[error.type()];
    ++count;
    if (count == 1)
        emit new_error(error, context);
    else
        emit repeat_error(error, context);
}

void Errorhub::report_event(QString id, QByteArray details)
{
    MLOG_WARN(logger, QStringLiteral("%1 [%2]").arg(id, QString::fromUtf8(details)));
}
