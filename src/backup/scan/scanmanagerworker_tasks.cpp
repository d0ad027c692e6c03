// The scanner worker's tasks and the services its work step runs besides
// them. The scans, the removal of a backup folder's records, the watches,
// the exclusion changes, the re-upload resets and the upload hand-off are
// still their least forms here: each keeps the worker's bookkeeping right
// (tables, signals the manager waits for) and logs what it skipped.
#include "backup/mountpoint/mexcluder.h"
#include "backup/scan/scandatabase.h"
#include "backup/scan/scanmanagerworker.h"
#include "backup/watcher/filesystemwatcher.h"
#include "foundation/log/logger.h"

#include <QMutexLocker>

namespace {
const Log::LoggerRef logger("SMW");
} // namespace

void ScanManagerWorker::startWatch(int mountpointId, const QString &path)
{
    {
        QMutexLocker locker(&dataMutex());
        if (!m_mountpoints.contains(mountpointId))
            return; // unloaded meanwhile
    }
    m_scanCounts.reset(mountpointId);
    // The first watch of a folder in this process: work a previous run left
    // unfinished falls back, so the coming scan finds those entries again.
    if (!m_sanitizedMountpoints.contains(mountpointId)) {
        m_sanitizedMountpoints.insert(mountpointId);
        m_database->resetUnpersisted(mountpointId);
        revertPendingWork(mountpointId);
    }
    MLOG_TRACE(logger,
               QStringLiteral("StartWatch [%1] %2: watches are not built yet")
                   .arg(mountpointId)
                   .arg(path));
}

void ScanManagerWorker::stopWatch(int mountpointId, const QString &path, bool noReset)
{
    int left = 0;
    {
        QMutexLocker locker(&dataMutex());
        left = m_mountpoints.size();
    }
    if (left > 0)
        MLOG_TRACE(logger, QStringLiteral("Still %1 mountpoints left. Waiting to clear").arg(left));
    else
        m_scanState.clear();
    emit unavailable(mountpointId);
    if (!noReset)
        m_database->resetUnpersisted(mountpointId);
    MLOG_INFO(logger, QStringLiteral("Stopped [%1]").arg(mountpointId));
    Q_UNUSED(path);
}

void ScanManagerWorker::excludePaths(int mountpointId, const QStringList &patterns, bool immediate)
{
    std::shared_ptr<MExcluder> &matcher = m_excluders[mountpointId];
    if (!matcher)
        matcher = std::make_shared<MExcluder>();
    for (const QString &pattern : patterns)
        matcher->add(pattern);
    emit excludeAdded(mountpointId, patterns);
    Q_UNUSED(immediate);
}

void ScanManagerWorker::unExcludePaths(int mountpointId, const QStringList &patterns)
{
    const auto matcher = m_excluders.value(mountpointId);
    if (!matcher) {
        MLOG_WARN(logger,
                  QStringLiteral("No excluder for %1. ignoring (%2 count)")
                      .arg(mountpointId)
                      .arg(m_excluders.size()));
        return;
    }
    for (const QString &pattern : patterns)
        matcher->remove(pattern);
    emit excludeRemoved(mountpointId, patterns);
}

void ScanManagerWorker::resetFiles(const ScanTask::ResetPairs &pairs)
{
    MLOG_TRACE(logger,
               QStringLiteral("Reset of %1 files: re-upload resets are not built yet")
                   .arg(pairs.size()));
}

void ScanManagerWorker::changed(const Event &e)
{
    const auto watch = m_watchMountpoints.constFind(e.watchId);
    if (watch == m_watchMountpoints.constEnd()) {
        MLOG_WARN(logger, QStringLiteral("Invalid id for watch-event %1").arg(e.watchId));
        return;
    }
    if (e.type != Event::Moved && m_excluders.value(-1)->isExcluded(e.path))
        return;
    auto task = std::make_unique<ScanTask>();
    task->kind = ScanTask::FolderScan;
    task->scanType = Scan::Partial;
    task->mountpointId = watch.value();
    task->path = e.path.section(QLatin1Char('/'), 0, -2);
    appendTask(std::move(task));
}

void ScanManagerWorker::processResults()
{
    QList<Scan::ServerResult> results;
    {
        QMutexLocker locker(&dataMutex());
        if (m_networkResults.isEmpty())
            return;
        results.swap(m_networkResults);
    }
    MLOG_DEBUG(logger,
               QStringLiteral("%1 server results dropped: result processing is not built yet")
                   .arg(results.size()));
}

void ScanManagerWorker::answerStateQueries()
{
    QMutexLocker locker(&dataMutex());
    if (m_stateQueries.isEmpty())
        return;
    const QStringList queries = m_stateQueries;
    m_stateQueries.clear();
    locker.unlock();
    MLOG_DEBUG(logger,
               QStringLiteral("%1 path-state queries dropped: answers are not built yet")
                   .arg(queries.size()));
}
