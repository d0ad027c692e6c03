#include "errors/errorhub.h"

#include "foundation/log/logger.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

const Log::LoggerRef logger("ERRHUB");

// Guards the hub's creation and its counts, pending reports and emitting
// flag. Never held while a signal is emitted.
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
    const bool first = ++m_counts[error.type()] == 1;
    if (m_emitting) {
        // Whoever emits takes this one along, after those counted before it:
        // the order of the signals stays the order of the counts, even when
        // this is a receiver reporting again from its slot.
        m_pending.push_back(Pending{std::move(error), std::move(context), first});
        return;
    }
    m_emitting = true;
    lock.unlock();
    emitReport(Pending{std::move(error), std::move(context), first});
    for (;;) {
        lock.relock();
        if (m_pending.empty()) {
            m_emitting = false;
            return;
        }
        const Pending next = std::move(m_pending.front());
        m_pending.pop_front();
        lock.unlock();
        emitReport(next);
    }
}

void Errorhub::emitReport(const Pending &report)
{
    if (report.first)
        emit new_error(report.error, report.context);
    else
        emit repeat_error(report.error, report.context);
}

int Errorhub::count(int code) const
{
    QMutexLocker lock(&g_hubLock);
    return m_counts.value(code);
}

void Errorhub::report_event(QString id, QByteArray details)
{
    MLOG_WARN(logger, QStringLiteral("%1 [%2]").arg(id, QString::fromUtf8(details)));
}
