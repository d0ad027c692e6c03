// The sync manager's changes held back: a local change at a path a waiting
// move covers, and a file saved where a synced folder was, wait until the
// move or the folder's delete is done and then go through the intake again.

#include "backup/watcher/event.h"
#include "foundation/log/logger.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/eventfactory.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/syncqueue.h"

#include <QFileInfo>
#include <QVector>

namespace MSync {

namespace {

const Log::LoggerRef logger("MSMW");

} // namespace

// A synced folder deleted and a file saved under its name: the folder's
// delete (its files' before it) has to reach the service before the file
// goes up as a new one. An upload taking the file now would drop the folder
// from the cache, and those deletes would find nothing to delete; the
// service's folder would then come back as new. The watcher reports the
// folder's delete first, so its event normally waits in the queue already;
// when none comes, one is queued here once the queue is idle: the file
// standing where the database knows a folder is the sign it is gone.
bool MSyncManager::waitsForFolderDelete(const std::shared_ptr<Event> &event)
{
    if (event->isDir || (event->type != Event::Added && event->type != Event::Updated) || !m_context->folderCache
        || !m_context->folderCache->hasFolder(event->path))
        return false;
    const QFileInfo info(event->path);
    if (!info.isFile() || info.isSymLink())
        return false;
    MLOG_TRACE(logger,
               QStringLiteral("Held until the folder's delete is done > %1").arg(event->toString()));
    m_heldByDelete.insert(event->path, event);
    if (!m_queue->isProcessing() && !m_queue->hasQueued())
        releaseHeldByDelete();
    return true;
}

void MSyncManager::releaseHeldByDelete()
{
    if (m_heldByDelete.isEmpty())
        return;
    // A confirmation next compares the whole folder with the database.
    if (m_queue->isConfirmPending()) {
        m_heldByDelete.clear();
        m_folderDeletesSent.clear();
        return;
    }
    const bool idle = !m_queue->isProcessing() && !m_queue->hasQueued();
    QVector<std::shared_ptr<Event>> released;
    bool confirm = false;
    for (auto it = m_heldByDelete.begin(); it != m_heldByDelete.end();) {
        const QString path = it.key();
        const QFileInfo info(path);
        if (!info.isFile() || info.isSymLink()) {
            // The file is gone again, or the folder is back (a delete that
            // kept what another device wrote restores it): nothing to send.
            m_folderDeletesSent.remove(path);
            it = m_heldByDelete.erase(it);
            continue;
        }
        if (!m_context->folderCache->hasFolder(path)) {
            released.append(it.value());
            m_folderDeletesSent.remove(path);
            it = m_heldByDelete.erase(it);
            continue;
        }
        if (!idle) {
            ++it;
            continue;
        }
        if (!m_folderDeletesSent.contains(path)) {
            // No delete of the folder waits: it is sent from here.
            m_folderDeletesSent.insert(path);
            queueLocalEvent(make_event(Event::Deleted, path, true));
            if (m_queue->isProcessing() || m_queue->hasQueued()) {
                ++it;
                continue;
            }
        }
        // The folder's delete ran (or was refused) and the cache still holds
        // the folder: the full confirmation sorts the path out.
        confirm = true;
        m_folderDeletesSent.remove(path);
        it = m_heldByDelete.erase(it);
    }
    if (confirm && !m_queue->hasQueuedLocalConfirm()) {
        if (QObject *made = m_factory->makeLocalConfirm(MUuid()))
            m_queue->addEvent(made);
    }
    for (const std::shared_ptr<Event> &event : qAsConst(released)) {
        MLOG_TRACE(logger, QStringLiteral("Change after a folder delete %1").arg(event->toString()));
        local_filesystem_event_wrapped(event);
    }
}

void MSyncManager::holdForMove(const std::shared_ptr<Event> &event)
{
    // A move rewritten from outside with many changes below it: the next
    // local confirmation finds them all instead.
    constexpr int MostHeld = 10000;
    if (m_heldByMove.size() < MostHeld || m_heldByMove.contains(event->path)) {
        m_heldByMove.insert(event->path, event);
        return;
    }
    if (m_queue->hasQueuedLocalConfirm())
        return;
    if (QObject *confirm = m_factory->makeLocalConfirm(MUuid()))
        m_queue->addEvent(confirm);
}

void MSyncManager::releaseHeldByMove()
{
    if (m_heldByMove.isEmpty())
        return;
    // A confirmation next compares the whole folder with the database.
    if (m_queue->isConfirmPending()) {
        m_heldByMove.clear();
        return;
    }
    QVector<std::shared_ptr<Event>> released;
    for (auto it = m_heldByMove.begin(); it != m_heldByMove.end();) {
        if (m_queue->isMoving(it.key())) {
            ++it;
            continue;
        }
        released.append(it.value());
        it = m_heldByMove.erase(it);
    }
    for (const std::shared_ptr<Event> &event : qAsConst(released)) {
        MLOG_TRACE(logger, QStringLiteral("Change after a move %1").arg(event->toString()));
        local_filesystem_event_wrapped(event);
    }
}

} // namespace MSync
