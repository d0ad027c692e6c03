// The scanner's watches: a loaded backup folder is watched (its changes pass
// a delay stage on the worker's thread before they become folder scans) and
// its rows get their once-per-process sanity resets; an unloaded one is
// watched no more.
#include "backup/scan/scandatabase.h"
#include "backup/scan/scanmanagerworker.h"
#include "backup/watcher/filesystemwatcher.h"
#include "backup/watcher/filesystemwatcherdelayer.h"
#include "foundation/log/logger.h"

#include <QMutexLocker>

#include <algorithm>

namespace {
const Log::LoggerRef scanManagerWorkerLoadingLog("SMW");
} // namespace

void ScanManagerWorker::startDelayer(int watchId, Watch *watch)
{
    auto delayer = std::make_unique<FilesystemWatcherDelayer>(watch, m_watchDelayMsecs);
    connect(delayer.get(),
            &FilesystemWatcherDelayer::changed,
            this,
            &ScanManagerWorker::changed,
            Qt::DirectConnection);
    m_delayers[watchId] = std::move(delayer);
}

void ScanManagerWorker::dropIdleRetiredDelayers()
{
    m_retiredDelayers.erase(std::remove_if(m_retiredDelayers.begin(),
                                           m_retiredDelayers.end(),
                                           [](const std::unique_ptr<FilesystemWatcherDelayer> &d) {
                                               return d->heldCount() == 0;
                                           }),
                            m_retiredDelayers.end());
}

void ScanManagerWorker::startWatch(int mountpointId, const QString &path)
{
    {
        QMutexLocker locker(&dataMutex());
        if (!m_mountpoints.contains(mountpointId))
            return; // unloaded meanwhile
    }
    m_scanCounts.reset(mountpointId);
    m_database->resetErrorFolders(mountpointId);

    // A folder loaded again before the StopWatch of its unload ran still has
    // its watch: that one is kept (the StopWatch then leaves it alone).
    int kept = -1;
    for (auto it = m_watches.constBegin(); it != m_watches.constEnd(); ++it) {
        if (it.value()->path() == path && m_watchMountpoints.value(it.key()) == mountpointId)
            kept = it.key();
    }
    if (kept == -1) {
        Error error;
        Watch *watch = m_watcher->add(path, 1, error);
        if (!watch) {
            MLOG_WARN(scanManagerWorkerLoadingLog,
                      QStringLiteral("Unable to watch %1 : %2").arg(path, error.toString()));
        } else {
            m_watches.insert(watch->id(), watch);
            startDelayer(watch->id(), watch);
            m_watchMountpoints.insert(watch->id(), mountpointId);
        }
    }

    // The first watch of a folder in this process: work a previous run left
    // unfinished falls back, so the coming scan finds those entries again.
    if (!m_sanitizedMountpoints.contains(mountpointId)) {
        m_sanitizedMountpoints.insert(mountpointId);
        m_database->resetUnpersisted(mountpointId);
        revertPendingWork(mountpointId);
    }
}

void ScanManagerWorker::stopWatch(int mountpointId, const QString &path, bool noReset)
{
    int left = 0;
    bool reloaded = false;
    {
        QMutexLocker locker(&dataMutex());
        left = m_mountpoints.size();
        reloaded = m_mountpoints.contains(mountpointId);
    }
    int watchId = -1;
    for (auto it = m_watches.constBegin(); it != m_watches.constEnd(); ++it) {
        if (it.value()->path() == path)
            watchId = it.key();
    }
    // A folder loaded again meanwhile keeps its watch and its rows' states:
    // the load's own scan is under way for it. A watch of the same path that
    // another backup folder made is that folder's.
    const bool othersWatch = watchId != -1 && m_watchMountpoints.value(watchId) != mountpointId;
    if (!reloaded && !othersWatch) {
        if (watchId != -1) {
            m_watches.remove(watchId);
            // Its held events are still delivered, and refused while the
            // folder is unloading.
            auto delayer = m_delayers.find(watchId);
            if (delayer != m_delayers.end()) {
                m_retiredDelayers.push_back(std::move(delayer->second));
                m_delayers.erase(delayer);
            }
        }
        const Error error = m_watcher->remove(path);
        if (error.type() != Error::NoError)
            MLOG_WARN(scanManagerWorkerLoadingLog,
                      QStringLiteral("Error removing watch %1").arg(path));
    }
    if (left > 0)
        MLOG_TRACE(scanManagerWorkerLoadingLog,
                   QStringLiteral("Still %1 mountpoints left. Waiting to clear").arg(left));
    else
        m_scanState.clear();
    emit unavailable(mountpointId);
    if (!noReset && !reloaded)
        m_database->resetUnpersisted(mountpointId);
    MLOG_INFO(scanManagerWorkerLoadingLog, QStringLiteral("Stopped [%1]").arg(mountpointId));
}
