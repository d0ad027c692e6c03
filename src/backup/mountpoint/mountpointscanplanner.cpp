/*
 * Keeps a state and a time for each folder, plus the earliest due time in m_nextDue, which is
 * worked out again after each change so that isDue stays a plain comparison. The caller polls
 * isDue and collects the ids with takeReady. A collected folder is not offered again until
 * setState reports its scan finished or queue plans it anew.
 */
#include "backup/mountpoint/mountpointscanplanner.h"

#include "foundation/log/logger.h"
#include "foundation/timeutils.h"

#include <QDateTime>

#include <algorithm>
#include <utility>

namespace {

const Log::LoggerRef mountpointScanPlannerLog("MPMSP");

} // namespace

MountpointScanPlanner::MountpointScanPlanner(int interval, Clock clock)
    : m_interval(interval)
    , m_clock(clock ? std::move(clock) : Clock(&current_msecs_since_epoch))
{}

qint64 MountpointScanPlanner::nowSecs() const
{
    return m_clock() / 1000;
}

void MountpointScanPlanner::queue(int id)
{
    m_entries.insert(id, Entry{Idle, nowSecs()});
    recompute();
    MLOG_TRACE(mountpointScanPlannerLog,
               QStringLiteral("Queing scan of [%1] next %2").arg(id).arg(m_nextDue));
}

void MountpointScanPlanner::remove(int id)
{
    if (m_entries.remove(id) > 0)
        recompute();
}

void MountpointScanPlanner::setState(int id, bool scanned)
{
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return;
    // Both changes stamp the time, but only an idle entry counts as due. With an interval of 600,
    // a scan that finishes at second 1000 makes the folder due at 1600.
    found->state = scanned ? Idle : Scanning;
    found->time = nowSecs();
    MLOG_TRACE(mountpointScanPlannerLog,
               QStringLiteral("Setting %2 for %1 next @ %3")
                   .arg(id)
                   .arg(scanned ? QStringLiteral("Scanned") : QStringLiteral("Scanning"))
                   .arg(QDateTime::fromSecsSinceEpoch(dueTime(*found)).toString(Qt::TextDate)));
    recompute();
}

bool MountpointScanPlanner::isDue(qint64 nowMsecs) const
{
    // Zero means that no entry is idle; without this test it would read as long overdue.
    return m_nextDue != 0 && nowMsecs / 1000 >= m_nextDue;
}

QList<int> MountpointScanPlanner::takeReady(qint64 nowMsecs)
{
    // Every due folder goes now, not only those due at one time: a folder
    // that restarts often must not hold the others back.
    const qint64 now = nowMsecs / 1000;
    QList<std::pair<qint64, int>> due;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->state == Idle && dueTime(*it) <= now) {
            it->state = Ready;
            due.append({dueTime(*it), it.key()});
        }
    }
    // The hash has no useful order. Pairs sort by due time and then by id, so folders due together
    // go out lowest id first.
    std::sort(due.begin(), due.end());
    QList<int> ready;
    for (const auto &item : qAsConst(due)) {
        MLOG_TRACE(mountpointScanPlannerLog, QStringLiteral("ready %1").arg(item.second));
        ready.append(item.second);
    }
    recompute();
    return ready;
}

void MountpointScanPlanner::recompute()
{
    m_nextDue = 0;
    for (const Entry &entry : qAsConst(m_entries)) {
        if (entry.state == Idle && (m_nextDue == 0 || dueTime(entry) < m_nextDue))
            m_nextDue = dueTime(entry);
    }
}
