#include "sync/events/emptyfolderpusher.h"

#include "foundation/filesystem.h"
#include "sync/core/records/msyncfile.h"
#include "sync/events/localversioncheck.h"

#include <algorithm>

namespace MSync {

namespace {

// A positive sign that nothing is at the path (a path that cannot be
// looked at is no sign).
bool isGone(const QString &path)
{
    return LocalVersionCheck::fileAgainst(path, MSyncFile()) == LocalVersionCheck::File::Absent;
}

// Whether the event renames the folder or a folder above it.
bool movesFolder(const QString &folder, const Event &event)
{
    return event.type == Event::Moved && !event.secondPath.isEmpty()
           && (event.path == folder || is_path_inside(event.path, folder));
}

// The path after that rename.
QString movedPath(const QString &path, const Event &move)
{
    return move.secondPath + path.mid(move.path.size());
}

} // namespace

empty_folder_pusher::empty_folder_pusher(QString folder,
                                         std::function<qint64()> clock,
                                         HeldInside heldInside)
    : m_path(std::move(folder))
    , m_clock(std::move(clock))
    , m_heldInside(std::move(heldInside))
{
    const qint64 now = m_clock();
    m_dueMs = now + DelayMs;
    m_latestDueMs = now + MaxDelayMs;
}

bool empty_folder_pusher::accepts(const std::shared_ptr<Event> &event) const
{
    return stays_inside(m_path, *event) || (!m_walked && movesFolder(m_path, *event));
}

bool empty_folder_pusher::filter(const std::shared_ptr<Event> &event)
{
    if (!m_walked && movesFolder(m_path, *event)) {
        // Renamed before its walk: the rename goes on, and the walk follows
        // the folder (what it swallowed, a file written since a download
        // put it in place among them, is at the new name now).
        for (Left &held : m_left) {
            held.path = movedPath(held.path, *event);
            if (!held.to.isEmpty())
                held.to = movedPath(held.to, *event);
        }
        m_path = movedPath(m_path, *event);
        return false;
    }
    if (!stays_inside(m_path, *event))
        return false;
    if (m_walked) {
        // A late echo of what the walk reported goes; any other change is
        // news. A path deleted or moved away since is no longer reported.
        if (event->type == Event::Added)
            return m_reported.contains(event->path);
        m_reported.remove(event->path);
        return false;
    }
    // A folder renamed counts as its old name deleted: the walk reports
    // the new one with its contents.
    if (event->type == Event::Moved)
        m_left.push_back({event->path, event->isDir ? QString() : event->secondPath, event->isDir});
    else if (event->type == Event::Deleted)
        m_left.push_back({event->path, QString(), event->isDir});
    // The folder is still being written: wait for it to be quiet.
    m_dueMs = std::min(std::max(m_dueMs, m_clock() + DelayMs), m_latestDueMs);
    return true;
}

int empty_folder_pusher::flush(qint64 nowMs, const EventSink &ready, const EventSink &)
{
    if (m_walked)
        return --m_graceLeft > 0 ? 0 : 1;
    if (nowMs < m_dueMs)
        return 0;
    if (nowMs < m_latestDueMs && m_heldInside && m_heldInside(m_path))
        return 0; // it comes here first, and moves the due time on
    walk(ready);
    m_walked = true;
    return 0;
}

qint64 empty_folder_pusher::nextDueMs(qint64 nowMs, qint64 retryMs) const
{
    return !m_walked && nowMs < m_dueMs ? m_dueMs : nowMs + retryMs;
}

void empty_folder_pusher::walk(const EventSink &ready)
{
    // Replayed as it happened, but only where the name is surely gone now:
    // a name made again (or moved back) is there, and the walk's.
    std::vector<std::shared_ptr<Event>> left;
    QSet<QString> deleted;
    for (const Left &held : m_left) {
        if (!isGone(held.path))
            continue;
        if (!held.to.isEmpty())
            left.push_back(make_event(Event::Moved, held.path, false, held.to));
        else if (!deleted.contains(held.path))
            left.push_back(make_event(Event::Deleted, held.path, held.isDir));
        deleted.insert(held.path);
    }
    m_left.clear();
    ready(make_event(Event::Added, m_path, true));
    // Every folder before what left (a file may have been renamed into a
    // new one), the files after it: the engine takes a rename's new name
    // in with the rename it queued, and a file written since its rename (or
    // since a download put it in place) is the walk's to report.
    std::vector<std::shared_ptr<Event>> files;
    report_tree(m_path, [&](std::shared_ptr<Event> event) {
        m_reported.insert(event->path);
        if (event->isDir)
            ready(std::move(event));
        else
            files.push_back(std::move(event));
    });
    for (std::shared_ptr<Event> &event : left)
        ready(std::move(event));
    for (std::shared_ptr<Event> &event : files)
        ready(std::move(event));
}

QString empty_folder_pusher::name() const
{
    return QStringLiteral("empty_folder_pusher");
}

} // namespace MSync
