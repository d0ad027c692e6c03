/*
 * Holds back the report of a directory that appeared with content until its delay has passed, then
 * emits added for it and walks it to report what it holds. m_pending is a queue in noting order,
 * and one timer serves it by its oldest entry. Directories known to have moved are kept in
 * root->arrivals under their new path, and are emitted as moved once, without their content. A
 * move has two halves, the report and the departure from the old path, which may come in either
 * order; the later one sets settledAt, and dropSettledArrivals forgets the record after that.
 */
#include "backup/watcher/linuxfilesystemwatcherprivate.h"
#include "backup/watcher/watchtree.h"
#include "foundation/filesystem.h"

#include <QSet>

#include <algorithm>

// Folders that appeared with content, reported once quiet, and watched
// folders found moved below them.

using namespace WatchTree;

// Cuts the wait short for each pending folder that contains `path`, so the receiver hears of the
// folder before anything inside it. The folder is not walked here; only arrivals below it are
// reported.
void LinuxFilesystemWatcherPrivate::reportPendingAround(int watchId, const QString &path)
{
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->watchId == watchId && is_path_inside(it->path, path)) {
            // Copied first, because erase destroys the entry that holds the string.
            const QString dir = it->path;
            it = m_pending.erase(it);
            emit added(watchId, true, dir);
            reportArrivalsBelow(watchId, dir);
        } else {
            ++it;
        }
    }
}

// A folder that went before it was reported is not reported any more. A
// folder that arrived inside it is then not reported as moved either: if it
// left its old path, that path is reported deleted, as it would have been.
void LinuxFilesystemWatcherPrivate::dropPending(int watchId, const QString &path)
{
    // Must run before the pending entries are removed, since the test below looks up the pending
    // folder around each arrival.
    if (Root *root = findRoot(watchId)) {
        for (auto it = root->arrivals.begin(); it != root->arrivals.end();) {
            const bool dropped =
                std::any_of(m_pending.cbegin(), m_pending.cend(), [&](const PendingDir &p) {
                    return p.watchId == watchId && isOrInside(path, p.path)
                           && is_path_inside(p.path, it.key());
                });
            if (!dropped || it->reported) {
                ++it;
                continue;
            }
            // If the old path has not been seen to go yet, nothing is emitted: with the record
            // erased, leftForArrival later finds no match and returns false for it.
            if (it->left)
                emit deleted(watchId, true, it->from);
            it = root->arrivals.erase(it);
        }
    }
    m_pending.erase(std::remove_if(m_pending.begin(),
                                   m_pending.end(),
                                   [&](const PendingDir &p) {
                                       return p.watchId == watchId && isOrInside(path, p.path);
                                   }),
                    m_pending.end());
}

void LinuxFilesystemWatcherPrivate::schedulePending()
{
    if (m_pending.isEmpty()) {
        m_pendingTimer->stop();
        return;
    }
    // A running timer was set for an entry no newer than the present first one, so at worst it
    // fires early.
    if (m_pendingTimer->isActive())
        return;
    // The extra millisecond matches the strict comparison in reportDuePending: an entry noted at
    // 5000 is due at 6001, when its age of 1001 exceeds 1000. An overdue entry gives a delay of 0.
    const qint64 due = m_pending.first().notedAt + kPendingDelayMsecs + 1;
    m_pendingTimer->start(int(qBound<qint64>(0, due - monotonicMsecs(), kPendingDelayMsecs + 1)));
}

void LinuxFilesystemWatcherPrivate::reportDuePending()
{
    // Read once, so time spent in the walks makes no further entry due during this pass.
    const qint64 now = monotonicMsecs();
    // Entries are noted in time order, so the due ones are at the front.
    while (!m_pending.isEmpty() && now - m_pending.first().notedAt > kPendingDelayMsecs) {
        const PendingDir pending = m_pending.takeFirst();
        emit added(pending.watchId, true, pending.path);
        // walkTree passes only entries to its callback, not the top itself, hence the separate
        // added above.
        walkAndReport(pending.watchId, pending.path);
    }
    schedulePending();
}

void LinuxFilesystemWatcherPrivate::walkAndReport(int watchId, const QString &top)
{
    Root *root = findRoot(watchId);
    // A folder that arrived from elsewhere in the tree is reported as moved
    // (once), and what it holds is no new content.
    QSet<QString> movedHere;
    walkTree(
        top,
        [&](const QString &dir) { return movedHere.contains(dir) ? Visit::Skip : Visit::Descend; },
        [&](const QString &path, bool isDir) {
            if (isDir && root) {
                const auto arrival = root->arrivals.find(path);
                if (arrival != root->arrivals.end()) {
                    if (!arrival->reported) {
                        // walkTree calls this for an entry before it enters it, so the insertion
                        // is in time for the folder to be skipped.
                        movedHere.insert(path);
                        reportArrival(watchId, *root, path);
                        return;
                    }
                    if (isDirectoryAt(path, arrival->device, arrival->inode)) {
                        movedHere.insert(path);
                        return;
                    }
                    root->arrivals.erase(arrival); // another folder by now
                }
            }
            emit added(watchId, isDir, path);
        });
}

void LinuxFilesystemWatcherPrivate::reportArrivalsBelow(int watchId, const QString &dir)
{
    Root *root = findRoot(watchId);
    if (!root)
        return;
    QStringList below;
    for (auto it = root->arrivals.cbegin(); it != root->arrivals.cend(); ++it) {
        if (!it->reported && is_path_inside(dir, it.key()))
            below << it.key();
    }
    // A path sorts before the paths that extend it, so an outer folder's move is reported before
    // one inside it.
    std::sort(below.begin(), below.end());
    // The folders between are reported first, each once: the move needs
    // its destination's folder.
    QSet<QString> between;
    for (const QString &to : qAsConst(below)) {
        QStringList chain;
        // Climbs from the arrival towards dir and prepends, which puts outer folders first: for
        // dir /n and arrival /n/a/b/x, added goes out for /n/a, then /n/a/b, then the move.
        for (QString folder = to.left(to.lastIndexOf(QLatin1Char('/')));
             is_path_inside(dir, folder);
             folder = folder.left(folder.lastIndexOf(QLatin1Char('/'))))
            chain.prepend(folder);
        for (const QString &folder : qAsConst(chain)) {
            if (!between.contains(folder)) {
                between.insert(folder);
                emit added(watchId, true, folder);
            }
        }
        reportArrival(watchId, *root, to);
    }
}

void LinuxFilesystemWatcherPrivate::reportArrival(int watchId, Root &root, const QString &to)
{
    const auto arrival = root.arrivals.find(to);
    if (arrival == root.arrivals.end() || arrival->reported)
        return;
    arrival->reported = true;
    if (arrival->left)
        arrival->settledAt = monotonicMsecs();
    emit moved(watchId, true, arrival->from, to);
}

// Records that a folder has gone from its old path. True means the departure is the second half of
// a known move; each arrival accepts this once, so a later departure from the same path can return
// false.
bool LinuxFilesystemWatcherPrivate::leftForArrival(Root &root, const QString &from)
{
    for (auto it = root.arrivals.begin(); it != root.arrivals.end(); ++it) {
        if (it->from != from || it->left)
            continue;
        it->left = true;
        if (it->reported)
            it->settledAt = monotonicMsecs();
        return true;
    }
    return false;
}

void LinuxFilesystemWatcherPrivate::dropSettledArrivals()
{
    const qint64 now = monotonicMsecs();
    for (auto &entry : m_roots) {
        QHash<QString, Arrival> &arrivals = entry.second.arrivals;
        for (auto it = arrivals.begin(); it != arrivals.end();) {
            // A negative settledAt marks a move still missing a half, which is kept however old it
            // is. A settled one stays two delays longer, so a walk that comes late still
            // recognises the folder and does not report it as added.
            if (it->settledAt >= 0 && now - it->settledAt > 2 * kPendingDelayMsecs)
                it = arrivals.erase(it);
            else
                ++it;
        }
    }
}
