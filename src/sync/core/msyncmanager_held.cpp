// The sync manager's changes held back: a local change at a path a waiting
// move covers, and a file saved where a synced folder was, wait until the
// move or the folder's delete is done and then go through the intake again;
// a change a move overtook follows it; a name kept here because a twin held
// its item goes through the intake again once the twin is gone.

#include "backup/watcher/event.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/freedmemory.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/eventfactory.h"
#include "sync/core/filters/casepairs.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncqueue.h"

#include <QFileInfo>
#include <QVector>

namespace MSync {

namespace {

const Log::LoggerRef syncManagerHeldLog("MSMW");

// How long after a change of a file was taken in a move of it (or of its
// folder) still carries it: the watcher reports a move a second or two
// after the change it overtook. A burst beyond MostNoted changes in that
// time is left to the local confirmation the speed guard queues.
constexpr qint64 OvertakenChangeMs = 10000;
constexpr int MostNoted = 10000;
// A burst's worth of records gone: the heap is handed back.
constexpr int ManyDropped = 256;

// A file's content change, not of a name never synchronised.
bool isFileChange(const MPathBlackList &blackList, const Event &e)
{
    return !e.isDir && (e.type == Event::Added || e.type == Event::Updated)
           && !blackList.isBlacklisted(e.path);
}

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
    MLOG_TRACE(syncManagerHeldLog,
               QStringLiteral("Held until the folder's delete is done > %1")
                   .arg(event->toString()));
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
        MLOG_TRACE(syncManagerHeldLog,
                   QStringLiteral("Change after a folder delete %1").arg(event->toString()));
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
        MLOG_TRACE(syncManagerHeldLog,
                   QStringLiteral("Change after a move %1").arg(event->toString()));
        local_filesystem_event_wrapped(event);
    }
}

void MSyncManager::followEarlierMove(Event &event)
{
    if (m_recentMoves.size() == 0 || !isFileChange(*m_context->blackList, event)
        || !path_is_absent(event.path))
        return;
    m_recentMoves.dropNotedBefore(m_intakeClock.elapsed() - OvertakenChangeMs);
    // A move of the file's folder, then of that folder's parent, ...: each
    // step one move taken in before, looked up by the path and each folder
    // above it (the nearest first). A move the watcher reported before the
    // change happened before it and cannot have overtaken it: the file was
    // renamed, then something new was written under its old name (a
    // download among them), and a later move took that away.
    const auto overtook = [&event](const RecentMove &move) {
        return event.serial == 0 || move.serial == 0 || move.serial > event.serial;
    };
    for (int step = 0; step < 8; ++step) {
        QString moved;
        for (QString from = event.path; !from.isEmpty();
             from = from.left(qMax(0, from.lastIndexOf(QLatin1Char('/'))))) {
            const auto *move = m_recentMoves.find(from.toUtf8());
            if (move && overtook(move->value)) {
                moved = move->value.to + event.path.mid(from.size());
                break;
            }
        }
        if (moved.isEmpty())
            return;
        MLOG_INFO(syncManagerHeldLog,
                  QStringLiteral("A change follows its move: %1 >> %2").arg(event.path, moved));
        event.path = moved;
        if (!path_is_absent(moved))
            return;
    }
}

void MSyncManager::noteLocalChange(const Event &event)
{
    if (!isFileChange(*m_context->blackList, event))
        return;
    const qint64 now = m_intakeClock.elapsed();
    m_recentChanges.dropNotedBefore(now - OvertakenChangeMs);
    if (m_recentChanges.size() < MostNoted)
        m_recentChanges.note(event.path.toUtf8(), now, event.path);
    schedulePastChanges();
}

void MSyncManager::schedulePastChanges()
{
    if (m_recentExpiry.isActive())
        return;
    qint64 oldest = m_recentChanges.oldestNotedAt();
    const qint64 oldestMove = m_recentMoves.oldestNotedAt();
    if (oldest < 0 || (oldestMove >= 0 && oldestMove < oldest))
        oldest = oldestMove;
    if (oldest < 0)
        return;
    // A second late: one timeout drops a second's worth of a burst.
    const qint64 due = oldest + OvertakenChangeMs + 1000 - m_intakeClock.elapsed();
    m_recentExpiry.start(int(qBound<qint64>(0, due, OvertakenChangeMs + 1000)));
}

void MSyncManager::dropPastChanges()
{
    const int held = m_recentChanges.size() + m_recentMoves.size();
    const qint64 before = m_intakeClock.elapsed() - OvertakenChangeMs;
    m_recentChanges.dropNotedBefore(before);
    m_recentMoves.dropNotedBefore(before);
    const int left = m_recentChanges.size() + m_recentMoves.size();
    m_recentDropped += held - left;
    // A burst's records lie among the pages of everything else it freed:
    // once the last of many is gone, those pages can go back too.
    if (left == 0 && m_recentDropped >= ManyDropped) {
        m_recentDropped = 0;
        release_freed_memory();
    }
    schedulePastChanges();
}

// A file changed moments before a move took it (its folder renamed here,
// or the file or its folder moved by a move from the service) is reported
// at its old path, where it is gone by the time the change is taken in: the
// change follows the move, as an update at the new path, once the move is
// taken in. Only a file the database does not hold as it is now follows: a
// change that went up before the move has nothing left to send. A change
// reported only after its move was taken in follows it at once
// (followEarlierMove).
QVector<std::shared_ptr<Event>> MSyncManager::takeChangesOvertakenBy(const Event &event)
{
    QVector<std::shared_ptr<Event>> followers;
    if (event.type != Event::Moved || event.secondPath.isEmpty())
        return followers;
    m_recentMoves.dropNotedBefore(m_intakeClock.elapsed() - OvertakenChangeMs);
    if (m_recentMoves.size() < MostNoted)
        m_recentMoves.note(event.path.toUtf8(),
                           m_intakeClock.elapsed(),
                           {event.secondPath, event.serial});
    schedulePastChanges();
    if (m_recentChanges.size() == 0 || !m_context->database)
        return followers;
    m_recentChanges.dropNotedBefore(m_intakeClock.elapsed() - OvertakenChangeMs);
    // A file moved carries its own change only: one look-up, not a pass
    // over every change of the last seconds.
    const QFileInfo target(event.secondPath);
    QVector<QByteArray> candidates;
    if (!event.isDir && target.isFile() && !target.isSymLink()) {
        if (m_recentChanges.find(event.path.toUtf8()))
            candidates.append(event.path.toUtf8());
    } else {
        m_recentChanges.forEach(
            [&](const QByteArray &key, const TimedRecords<QString>::Entry &change) {
                if (change.value == event.path || is_path_inside(event.path, change.value))
                    candidates.append(QByteArray(key.constData(), key.size()));
            });
    }
    for (const QByteArray &key : qAsConst(candidates)) {
        const QString old = m_recentChanges.find(key)->value;
        const QString moved = event.secondPath + old.mid(event.path.size());
        const QFileInfo info(moved);
        if (!path_is_absent(old) || !info.isFile() || info.isSymLink())
            continue;
        // The row is at the new path once the move is done, else at the old.
        MSyncFile row = m_context->database->getFileByLocalPath(moved);
        if (!row.isValid())
            row = m_context->database->getFileByLocalPath(old);
        // A file of no row moved by itself goes up with its move.
        const bool sent = row.isValid()
                              ? row.state() == UpdatedFileState && !row.isChangedOnDisk(info)
                              : old == event.path;
        if (sent)
            continue;
        followers.append(make_event(Event::Updated, moved, false));
    }
    for (const QByteArray &key : qAsConst(candidates))
        m_recentChanges.remove(key);
    return followers;
}

void MSyncManager::takeFreedTwins(const QString &path)
{
    QMetaObject::invokeMethod(
        this,
        [this, path] {
            if (!m_context || !m_queue || !m_context->database || !m_context->folderCache
                || !path_is_absent(path))
                return;
            for (const QString &twin : case_twins_of(path)) {
                // A twin the engine knows is synced already (the new name of
                // a rename that changed letter case only, among them).
                if (m_context->database->getFileByLocalPath(twin).isValid()
                    || m_context->folderCache->hasFolder(twin))
                    continue;
                const QFileInfo info(twin);
                if (info.isSymLink() || !info.exists())
                    continue;
                MLOG_INFO(syncManagerHeldLog,
                          QStringLiteral("%1 is gone from the service: %2 is synced now")
                              .arg(path, twin));
                local_filesystem_event_wrapped(make_event(Event::Added, twin, info.isDir()));
                if (!m_queue || !m_context)
                    return; // the run ended meanwhile
            }
        },
        Qt::QueuedConnection);
}

} // namespace MSync
