/*
 * Decides whether an account warning the user has dismissed stays hidden for now. add_dismissal
 * stores the time under the lock's type, and should_delay compares the newest time with the clock,
 * the number of stored times choosing the delay. Both take the time from now(), so a clock passed
 * in must count in seconds, and changing it later leaves the stored times as they are.
 */
#include "errors/warninghistory.h"

#include "foundation/log/logger.h"

#include <QDateTime>

namespace {

const Log::LoggerRef warningHistoryLog("ESWH");

constexpr int kBuckets = 8;
constexpr qint64 kSecondsPerHour = 3600;

// How many whole hours a warning stays away after `count` dismissals.
qint64 delayHours(int count)
{
    if (count == 1)
        return 24;
    if (count == 2)
        return 48;
    return 72;
}

} // namespace

errorstation::WarningHistory::WarningHistory(Clock clock)
    : m_clock(std::move(clock))
{
    m_dismissals.reserve(kBuckets);
}

void errorstation::WarningHistory::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

qint64 errorstation::WarningHistory::now() const
{
    return m_clock ? m_clock() : QDateTime::currentSecsSinceEpoch();
}

void errorstation::WarningHistory::add_dismissal(const Error &lock)
{
    const qint64 time = now();
    auto it = m_dismissals.find(lock.type());
    if (it == m_dismissals.end()) {
        MLOG_TRACE(warningHistoryLog,
                   QStringLiteral("adding new dismissal for warning: %1").arg(lock.toString()));
        m_dismissals.insert(lock.type(), {time});
    } else {
        MLOG_TRACE(warningHistoryLog,
                   QStringLiteral("adding to existing dismissal for warning: %1")
                       .arg(lock.toString()));
        // Appending keeps the newest time last, where should_delay looks for it, and the longer
        // list selects the longer delay.
        it->append(time);
    }
}

void errorstation::WarningHistory::clear()
{
    MLOG_TRACE(warningHistoryLog, QStringLiteral("clearing warnings"));
    // Assigning an empty hash also gives up the reserved buckets, so they are reserved again.
    m_dismissals = {};
    m_dismissals.reserve(kBuckets);
}

bool errorstation::WarningHistory::should_delay(const Error &lock) const
{
    const auto it = m_dismissals.constFind(lock.type());
    if (it == m_dismissals.constEnd()) {
        MLOG_TRACE(warningHistoryLog,
                   QStringLiteral("no history for warning: %1").arg(lock.toString()));
        return false;
    }
    if (it->isEmpty()) {
        MLOG_TRACE(warningHistoryLog,
                   QStringLiteral("no dismissals for warning: %1").arg(lock.toString()));
        return false;
    }
    const qint64 last = it->last();
    const qint64 current = now();
    // A dismissal ahead of the clock (set back since) would hide the warning
    // until the clock passes it again: it delays nothing.
    if (last > current)
        return false;
    // Division drops the started hour: one dismissal 86399 seconds ago counts as 23 hours and
    // still delays, while 86400 seconds make 24 and end the delay.
    const qint64 hours = (current - last) / kSecondsPerHour;
    return hours < delayHours(it->size());
}
