// What makes the scanner look at folders again besides its full scans:
// watch events that passed the delay stage, the server's re-upload requests,
// and exclusion patterns added or removed.
#include "backup/mountpoint/mexcluder.h"
#include "backup/scan/scandatabase.h"
#include "backup/scan/scanmanagerworker.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"

#include <QMutexLocker>
#include <QSet>

namespace {

const Log::LoggerRef scanManagerWorkerIntakeLog("SMW");

// The folder that holds the entry.
QString parentFolder(const QString &path)
{
    return path.section(QLatin1Char('/'), 0, -2);
}

QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

void ScanManagerWorker::changed(const Event &e)
{
    const auto watch = m_watchMountpoints.constFind(e.watchId);
    if (watch == m_watchMountpoints.constEnd()) {
        MLOG_WARN(scanManagerWorkerIntakeLog,
                  QStringLiteral("Invalid id for watch-event %1").arg(e.watchId));
        return;
    }
    // Per-folder exclusions are the scans' business; a move is never tested,
    // since its new path may well be included.
    if (e.type != Event::Moved && m_excluders.value(-1)->isExcluded(e.path))
        return;
    const int mountpointId = watch.value();

    // A root's own event (lost notifications, a watch armed again) says that
    // anything below may have changed: the whole folder is scanned.
    if (e.type == Event::Changed) {
        Mountpoint mountpoint;
        {
            QMutexLocker locker(&dataMutex());
            mountpoint = m_mountpoints.contains(mountpointId) ? m_mountpoints.value(mountpointId)
                                                              : m_unloading.value(mountpointId);
        }
        if (mountpoint.id == mountpointId
            && withoutTrailingSlash(mountpoint.path) == withoutTrailingSlash(e.path)) {
            queueTreeScan(mountpoint);
            requestWorkStep();
            return;
        }
    }

    // A move between folders changed both.
    QStringList folders{parentFolder(e.path)};
    if (e.type == Event::Moved && !folders.contains(parentFolder(e.secondPath)))
        folders.append(parentFolder(e.secondPath));
    for (const QString &folder : folders) {
        auto task = std::make_unique<ScanTask>();
        task->kind = ScanTask::FolderScan;
        task->scanType = Scan::Partial;
        task->mountpointId = mountpointId;
        task->path = folder;
        appendTask(std::move(task));
    }
    // A due change is looked at now, not at the next regular step.
    requestWorkStep();
}

void ScanManagerWorker::resetFiles(const ScanTask::ResetPairs &pairs)
{
    QSet<QString> folders;
    for (const auto &pair : pairs) {
        const QString &path = pair.second;
        if (m_database->resetFile(path).type() != Error::NoError) {
            MLOG_WARN(scanManagerWorkerIntakeLog,
                      QStringLiteral("No file to reset : %1").arg(path));
            continue;
        }
        const QString folder = parentFolder(path);
        folders.insert(folder);
        MLOG_TRACE(scanManagerWorkerIntakeLog,
                   QStringLiteral("Resetting : [%1] [%2] [%3]").arg(pair.first, path, folder));
    }
    QHash<int, Mountpoint> loaded;
    {
        QMutexLocker locker(&dataMutex());
        loaded = m_mountpoints;
    }
    for (const QString &folder : folders) {
        for (const Mountpoint &mountpoint : loaded) {
            if (folder == mountpoint.path || is_path_inside(mountpoint.path, folder))
                startFolderScan(mountpoint.id, folder);
        }
    }
}

void ScanManagerWorker::excludePaths(int mountpointId, const QStringList &patterns, bool immediate)
{
    std::shared_ptr<MExcluder> &matcher = m_excluders[mountpointId];
    if (!matcher)
        matcher = std::make_shared<MExcluder>();
    QSet<int> rescan;
    for (const QString &pattern : patterns) {
        matcher->add(pattern);
        if (mountpointId != -1 || !immediate)
            continue;
        QHash<int, Mountpoint> loaded;
        {
            QMutexLocker locker(&dataMutex());
            loaded = m_mountpoints;
        }
        for (const Mountpoint &mountpoint : loaded) {
            if (!pattern.contains(mountpoint.path))
                continue;
            MLOG_TRACE(scanManagerWorkerIntakeLog,
                       QStringLiteral("Queued scan of %1 due to exclude %2")
                           .arg(mountpoint.path, pattern));
            rescan.insert(mountpoint.id);
        }
    }
    emit excludeAdded(mountpointId, patterns);
    for (const int id : rescan) {
        // A folder unloaded meanwhile is not scanned.
        const Mountpoint mountpoint = loadedMountpoint(id);
        if (mountpoint.id == id)
            queueTreeScan(mountpoint);
    }
}

void ScanManagerWorker::unExcludePaths(int mountpointId, const QStringList &patterns)
{
    MLOG_TRACE(scanManagerWorkerIntakeLog,
               QStringLiteral("unExcludePaths called for id:%3 paths:%1 known:%2")
                   .arg(patterns.size())
                   .arg(m_excluders.contains(mountpointId) ? 1 : 0)
                   .arg(mountpointId));
    const auto matcher = m_excluders.value(mountpointId);
    if (!matcher) {
        MLOG_WARN(scanManagerWorkerIntakeLog,
                  QStringLiteral("No excluder for %1. ignoring (%2 count)")
                      .arg(mountpointId)
                      .arg(m_excluders.size()));
        return;
    }
    QSet<int> rescan;
    for (const QString &pattern : patterns) {
        MLOG_TRACE(scanManagerWorkerIntakeLog, QStringLiteral("Clearing exclude %1").arg(pattern));
        matcher->remove(pattern);
        if (mountpointId != -1)
            continue;
        QHash<int, Mountpoint> loaded;
        {
            QMutexLocker locker(&dataMutex());
            loaded = m_mountpoints;
        }
        for (const Mountpoint &mountpoint : loaded) {
            if (pattern.contains(mountpoint.path)) {
                MLOG_TRACE(scanManagerWorkerIntakeLog,
                           QStringLiteral("Queued scan of %1 due to unexclude %2")
                               .arg(mountpoint.path, pattern));
                rescan.insert(mountpoint.id);
            } else {
                MLOG_TRACE(scanManagerWorkerIntakeLog,
                           QStringLiteral("MISS %1 %2").arg(mountpoint.path, pattern));
            }
        }
    }
    emit excludeRemoved(mountpointId, patterns);
    for (const int id : rescan) {
        const Mountpoint mountpoint = loadedMountpoint(id);
        MLOG_TRACE(scanManagerWorkerIntakeLog,
                   QStringLiteral("Queued mountpoint scan due to unexclude %1").arg(id));
        if (mountpoint.id == id)
            queueTreeScan(mountpoint);
    }
}
