// The shared-folder manager's delays: deletes of shared folders, of folders
// above them and of things inside them wait before they count, and events
// the change intake wants later are handed back together.
#include "foundation/filesystem.h"
#include "sync/events/sharedfoldermanager.h"
#include "sync/events/sharedfoldermanagerlog.h"

#include <QDateTime>
#include <QPointer>

namespace MSync {

// start() on a running QTimer begins its interval anew. Without the check, deletes queued every
// 900 ms would keep pushing back a 1000 ms tick, and it would not fire until they paused.
void SharedFolderManager::ensureRunning(QTimer &timer)
{
    if (!timer.isActive())
        timer.start();
}

void SharedFolderManager::sharedFolderDeleted(std::shared_ptr<Event> event)
{
    MLOG_TRACE(sfmLog,
               QStringLiteral("Shared folder %1 was deleted. Start ticker!").arg(event->path));
    DeletedShare entry;
    entry.event = std::move(event);
    entry.queuedAt = QDateTime::currentMSecsSinceEpoch();
    entry.waited.start();
    // Read through entry.event, as the parameter has been moved from. The event must not be null.
    m_pendingShareDeletes.insert(entry.event->path);
    m_deletedShares.append(entry);
    ensureRunning(m_deleteTimer);
}

void SharedFolderManager::parentOfSharesDeleted(std::shared_ptr<Event> event,
                                                const QStringList &sharePaths)
{
    // Copied out because event is moved into the entry below, while the path is still needed as
    // the key.
    const QString path = event->path;
    MLOG_TRACE(sfmLog,
               QStringLiteral("Parent %1 of %2 shared folders was deleted. Startt ticker!")
                   .arg(path)
                   .arg(sharePaths.size()));
    for (auto it = m_parentDeletes.begin(); it != m_parentDeletes.end();) {
        // A wait for a folder inside the one now deleted is dropped together with its event, as
        // the new entry covers it. If /a/b waits and the delete of /a arrives, only /a goes on
        // waiting.
        if (is_path_inside(path, it.key())) {
            MLOG_TRACE(sfmLog,
                       QStringLiteral("Clearing delete of %1 based on %2").arg(it.key(), path));
            it = m_parentDeletes.erase(it);
        } else {
            ++it;
        }
    }
    ParentDelete entry;
    entry.clock.start();
    entry.path = path;
    entry.event = std::move(event);
    entry.sharePaths = sharePaths;
    // A second delete of the same path replaces the first and starts its wait again.
    m_parentDeletes.insert(path, entry);
    ensureRunning(m_parentDeleteTimer);
}

void SharedFolderManager::childOfShareDeleted(const QString &path)
{
    MLOG_TRACE(sfmLog,
               QStringLiteral(
                   "Child of shared folder was deleted. Starting wait timer for path : %1")
                   .arg(path));
    SubShareDelete entry;
    entry.path = path;
    entry.clock.start();
    m_subShareDeletes.insert(path, entry);
    ensureRunning(m_subShareDeleteTimer);
}

// Only looks up and queues nothing. parentPath is left as it was when the result is false. If
// several waiting folders contain the path, the one reported depends on the hash's order.
bool SharedFolderManager::queueParentDelete(const QString &path, QString &parentPath) const
{
    for (auto it = m_parentDeletes.cbegin(); it != m_parentDeletes.cend(); ++it) {
        if (is_path_inside(it.key(), path)) {
            parentPath = it.key();
            MLOG_TRACE(sfmLog,
                       QStringLiteral("Parent of %1 is already marked for deletion - %2")
                           .arg(path, parentPath));
            return true;
        }
    }
    return false;
}

// Matches the exact path only. The entry in m_deletedShares stays and still comes due;
// handleDelayedDelete then finds out whether a share is left at that path. Waits of
// childOfShareDeleted are not touched.
void SharedFolderManager::clearDelayedDelete(const QString &path)
{
    if (m_parentDeletes.remove(path) > 0 && m_parentDeletes.isEmpty())
        m_parentDeleteTimer.stop();
    m_pendingShareDeletes.remove(path);
    // Deleted shares still waiting keep their timer.
    if (m_deletedShares.isEmpty())
        m_deleteTimer.stop();
}

bool SharedFolderManager::childMoveBlocksUpload(const QString &path) const
{
    for (auto it = m_parentDeletes.cbegin(); it != m_parentDeletes.cend(); ++it) {
        MLOG_TRACE(sfmLog,
                   QStringLiteral("Does move of shared folder children block upload? %1 %2")
                       .arg(it.key(), path));
        if (is_path_inside(it.key(), path)) {
            MLOG_TRACE(sfmLog, QStringLiteral("IT DO %1 %2").arg(it.key(), path));
            return true;
        }
        MLOG_TRACE(sfmLog, QStringLiteral(":("));
    }
    return false;
}

// Looks at both kinds of wait, deleted shares and deleted folders above shares, while
// childMoveBlocksUpload looks at the second kind alone.
bool SharedFolderManager::moveBlocksUpload(const QString &path) const
{
    for (const QString &pending : m_pendingShareDeletes) {
        MLOG_TRACE(sfmLog, QStringLiteral("Does move block upload? %1 %2").arg(pending, path));
        if (is_path_inside(pending, path)) {
            MLOG_TRACE(sfmLog, QStringLiteral("AIT %1 %2").arg(pending, path));
            return true;
        }
    }
    for (auto it = m_parentDeletes.cbegin(); it != m_parentDeletes.cend(); ++it) {
        MLOG_TRACE(sfmLog,
                   QStringLiteral("Does move of parent of shared folder block upload? %1 %2")
                       .arg(it.key(), path));
        if (is_path_inside(it.key(), path)) {
            MLOG_TRACE(sfmLog, QStringLiteral("IT DO !! IT DO !! %1 %2").arg(it.key(), path));
            return true;
        }
    }
    return false;
}

void SharedFolderManager::queueDelayedEvent(std::shared_ptr<Event> event)
{
    // Added and changed files go with the rest: kept back for good, a file
    // made while a shared folder's delete waits would not be uploaded.
    MLOG_WARN(sfmLog,
              QStringLiteral("Queuing event %1 - %2").arg(event->toString()).arg(DelayedEventsMs));
    m_delayedEvents.append(std::move(event));
    // Started anew by each event, so the wait counts from the last one. Events queued at 0 ms and
    // 1500 ms go out together at about 3500 ms.
    m_delayedEventsTimer.start();
}

bool SharedFolderManager::shouldDelayEvents() const
{
    return !m_pendingShareDeletes.isEmpty() && m_parentDeletes.isEmpty();
}

bool SharedFolderManager::handleDelayedDelete(const DeletedShare &entry)
{
    // The wait has to be exceeded, and it is checked only on the 1000 ms tick. An entry seen at
    // exactly 2000 ms stays and goes out at the next tick, at about 3000 ms.
    if (entry.waited.elapsed() <= DeleteWaitMs)
        return false;
    const std::shared_ptr<Event> event = entry.event;
    // Taken out before any signal, so a listener that asks moveBlocksUpload or shouldDelayEvents
    // no longer finds this delete waiting.
    m_pendingShareDeletes.remove(event->path);
    // A listener (of SharesUpdated too) may end the run, and this manager
    // with it.
    const QPointer<SharedFolderManager> alive(this);
    // After moveSharedFolder no share is registered at the old path, so removeShareAt returns
    // false and no delete is handed back for a folder that only moved. The entry is used up either
    // way.
    if (removeShareAt(event->path) && alive) {
        MLOG_TRACE(sfmLog, QStringLiteral("Emitting delayed event : %1").arg(event->toString()));
        emit DelayedEvent(event);
    }
    return true;
}

void SharedFolderManager::timeout_delayed_deletes()
{
    // Taken off first: what a listener queues meanwhile joins the kept ones.
    const QList<DeletedShare> entries = std::move(m_deletedShares);
    // Cleared explicitly so that the list is known to be empty after the move, whatever the move
    // left in it.
    m_deletedShares.clear();
    QList<DeletedShare> kept;
    const QPointer<SharedFolderManager> alive(this);
    for (const DeletedShare &entry : entries) {
        if (!handleDelayedDelete(entry))
            kept.append(entry);
        if (!alive)
            return;
    }
    // Older entries go in front of those queued by listeners during the loop, which keeps the
    // order of arrival.
    m_deletedShares = kept + m_deletedShares;
    if (m_deletedShares.isEmpty())
        m_deleteTimer.stop();
}

void SharedFolderManager::timeout_delayed_parent_deletes()
{
    // Entries that are due leave the hash before any signal goes out. A listener may queue or
    // clear parent deletes, which would upset an iteration over the hash itself.
    QList<ParentDelete> due;
    for (auto it = m_parentDeletes.begin(); it != m_parentDeletes.end();) {
        if (!it->handled && it->clock.elapsed() > DeleteWaitMs) {
            due.append(*it);
            it = m_parentDeletes.erase(it);
        } else {
            ++it;
        }
    }
    const QPointer<SharedFolderManager> alive(this);
    for (const ParentDelete &entry : qAsConst(due)) {
        MLOG_TRACE(sfmLog, QStringLiteral("Timeout mParentDeleteTimer %1").arg(entry.path));
        // The shares below the folder are cleared first, then a single event goes out for the
        // folder. Unlike a single share's delete, it is sent even when none of the shares was
        // still registered.
        for (const QString &sharePath : entry.sharePaths) {
            removeShareAt(sharePath);
            if (!alive)
                return;
        }
        emit DelayedEvent(entry.event);
        if (!alive)
            return;
    }
    // Checked after the signals, so a parent delete queued by a listener keeps the timer running.
    if (m_parentDeletes.isEmpty())
        m_parentDeleteTimer.stop();
}

// An expired entry is simply dropped: no share is cleared and no event is sent.
void SharedFolderManager::timeout_delayed_subshare_deletes()
{
    for (auto it = m_subShareDeletes.begin(); it != m_subShareDeletes.end();) {
        if (!it->handled && it->clock.elapsed() > DeleteWaitMs) {
            MLOG_TRACE(sfmLog,
                       QStringLiteral("Timeout mPendingSubShareDeleteTimer %1").arg(it->path));
            it = m_subShareDeletes.erase(it);
        } else {
            ++it;
        }
    }
    if (m_subShareDeletes.isEmpty())
        m_subShareDeleteTimer.stop();
}

void SharedFolderManager::timeout_delayed_events()
{
    // Taken off first: a listener may queue anew while they go out.
    const QList<std::shared_ptr<Event>> events = std::move(m_delayedEvents);
    m_delayedEvents.clear();
    // The timer repeats, so it has to be stopped by hand, and before the signals. A listener that
    // queues an event starts it again; a stop after the loop would leave that event waiting
    // without a timer.
    m_delayedEventsTimer.stop();
    const QPointer<SharedFolderManager> alive(this);
    for (const std::shared_ptr<Event> &event : events) {
        MLOG_TRACE(sfmLog, QStringLiteral("timeout_delayed_events %1").arg(event->toString()));
        emit DelayedEvent(event);
        if (!alive)
            return;
    }
}

} // namespace MSync
