#include "errors/errorhub.h"

#include "foundation/log/logger.h"

#include <QMetaMethod>
#include <QMutex>
#include <QMutexLocker>

namespace {

const Log::LoggerRef errorHubLog("ERRHUB");

// Guards the hub's creation, its counts and its pending reports; never held
// while a signal is emitted. A QBasicMutex: static, non-recursive, and
// locked inline when free.
QBasicMutex g_hubLock;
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
    // Nobody to tell: the count is all. A receiver connected meanwhile sees
    // the reports counted after its connection, as it would had this one
    // been emitted before it.
    if (m_receivers.load(std::memory_order_acquire) == 0)
        return;
    // Acquire: the last emitter's work on m_batch happened before.
    quint32 state = m_state.load(std::memory_order_acquire);
    while (state & Emitting) {
        // Whoever emits takes this one along, after those counted before it:
        // the order of the signals stays the order of the counts, even when
        // this is a receiver reporting again from its slot. Announced before
        // it is stored, both under the lock: the emitter cannot finish
        // without it, nor take the list before it is there.
        if (m_state.compare_exchange_weak(state,
                                          state + 1,
                                          std::memory_order_acquire,
                                          std::memory_order_acquire)) {
            m_pending.push_back(Pending{std::move(error), std::move(context), first});
            return;
        }
    }
    // Nobody emits, and nobody else changes the state outside the lock.
    m_state.store(Emitting, std::memory_order_relaxed);
    lock.unlock();
    emitReport(Pending{std::move(error), std::move(context), first});
    // Takes what others counted meanwhile, a batch at a time: one lock per
    // batch, and the two lists swap storage, so that neither allocates once
    // both have grown. With nothing waiting it finishes without the lock.
    for (;;) {
        quint32 idle = Emitting;
        if (m_state.compare_exchange_strong(idle,
                                            0,
                                            std::memory_order_release,
                                            std::memory_order_relaxed))
            return;
        lock.relock();
        m_batch.swap(m_pending);
        m_state.fetch_sub(quint32(m_batch.size()), std::memory_order_relaxed);
        lock.unlock();
        for (const Pending &report : m_batch)
            emitReport(report);
        m_batch.clear();
    }
}

void Errorhub::connectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&Errorhub::new_error)
        || signal == QMetaMethod::fromSignal(&Errorhub::repeat_error))
        m_receivers.fetch_add(1, std::memory_order_acq_rel);
}

void Errorhub::disconnectNotify(const QMetaMethod &signal)
{
    // Called once for a disconnection that may remove several connections,
    // and with no signal at all when every signal was disconnected: the
    // count comes down only by one a named signal's disconnection removed.
    if (signal == QMetaMethod::fromSignal(&Errorhub::new_error)
        || signal == QMetaMethod::fromSignal(&Errorhub::repeat_error))
        m_receivers.fetch_sub(1, std::memory_order_acq_rel);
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
    MLOG_WARN(errorHubLog, QStringLiteral("%1 [%2]").arg(id, QString::fromUtf8(details)));
}
