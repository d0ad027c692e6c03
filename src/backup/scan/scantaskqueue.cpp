#include "backup/scan/scantaskqueue.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"

#include <QSet>

#include <algorithm>

namespace {

const Log::LoggerRef scanTaskQueueLog("SMW");

using BatchKey = QPair<int, QString>;

bool isQueuedScan(const ScanTask &task)
{
    return task.kind == ScanTask::Scan || task.kind == ScanTask::FolderScan;
}

} // namespace

void ScanTaskQueue::KeyedList::add(TaskPtr task)
{
    Key key(task->mountpointId, task->path);
    const auto found = m_index.find(key);
    if (found != m_index.end()) {
        m_tasks.erase(found->second);
        m_index.erase(found);
    }
    m_tasks.push_back(std::move(task));
    m_index.emplace(std::move(key), std::prev(m_tasks.end()));
}

ScanTaskQueue::TaskPtr ScanTaskQueue::KeyedList::takeFirst()
{
    if (m_tasks.empty())
        return nullptr;
    TaskPtr task = std::move(m_tasks.front());
    m_tasks.pop_front();
    m_index.erase(Key(task->mountpointId, task->path));
    return task;
}

bool ScanTaskQueue::FullScanList::SlashFirst::operator()(const QString &left,
                                                         const QString &right) const
{
    const auto rank = [](QChar c) {
        return c == QLatin1Char('/') ? 0 : int(c.unicode()) + 1;
    };
    const int common = std::min(left.size(), right.size());
    for (int i = 0; i < common; ++i) {
        const int a = rank(left.at(i));
        const int b = rank(right.at(i));
        if (a != b)
            return a < b;
    }
    return left.size() < right.size();
}

void ScanTaskQueue::FullScanList::add(TaskPtr task)
{
    auto found = m_groupOf.find(task->mountpointId);
    if (found == m_groupOf.end()) {
        m_groups.emplace_back(task->mountpointId, Group());
        found = m_groupOf.emplace(task->mountpointId, std::prev(m_groups.end())).first;
    }
    Group &group = found->second->second;
    const QString path = task->path;

    const auto same = group.find(path);
    if (same != group.end()) {
        same->second = std::move(task);
        return;
    }
    // Covered when a held scan's folder encloses it (is_path_inside: "/t/ab"
    // is not inside "/t/a"): the folders that can enclose it are its text
    // up to each "/", with or without that "/".
    for (int i = 0; i < path.size(); ++i) {
        if (path.at(i) != QLatin1Char('/'))
            continue;
        if (group.count(path.left(i)) || (i + 1 < path.size() && group.count(path.left(i + 1))))
            return;
    }
    // The held ones inside its folder follow it directly in the group's
    // order, from the first path that begins with the folder and a "/".
    const QString below = path.isEmpty()                    ? QStringLiteral("/")
                          : path.endsWith(QLatin1Char('/')) ? path
                                                            : path + QLatin1Char('/');
    auto inside = group.lower_bound(below);
    while (inside != group.end() && is_path_inside(path, inside->first)) {
        inside = group.erase(inside);
        --m_size;
    }
    group.emplace(path, std::move(task));
    ++m_size;
}

ScanTaskQueue::TaskPtr ScanTaskQueue::FullScanList::takeFirst()
{
    if (m_groups.empty())
        return nullptr;
    auto &[mountpointId, group] = m_groups.front();
    TaskPtr task = std::move(group.begin()->second);
    group.erase(group.begin());
    --m_size;
    if (group.empty()) {
        m_groupOf.erase(mountpointId);
        m_groups.pop_front();
    }
    return task;
}

ScanTaskQueue::ScanTaskQueue() = default;
ScanTaskQueue::~ScanTaskQueue() = default;

void ScanTaskQueue::append(TaskPtr task)
{
    if (task)
        m_pending.push_back(std::move(task));
}

void ScanTaskQueue::stagePending()
{
    if (m_staged.empty()) {
        m_staged.swap(m_pending);
        return;
    }
    for (TaskPtr &task : m_pending)
        m_staged.push_back(std::move(task));
    m_pending.clear();
}

void ScanTaskQueue::stage(TaskPtr task)
{
    if (task)
        m_staged.push_back(std::move(task));
}

int ScanTaskQueue::sortedSize() const
{
    return int(m_staged.size()) + int(m_urgentTasks.size()) + m_fullScans.size()
           + m_folderScans.size() + m_otherTasks.size();
}

ScanTaskQueue::TaskPtr ScanTaskQueue::take()
{
    stagePending();
    return takeStaged();
}

ScanTaskQueue::TaskPtr ScanTaskQueue::takeStaged()
{
    if (!m_staged.empty())
        sort();
    for (;;) {
        TaskPtr task;
        if (!m_urgentTasks.empty()) {
            task = std::move(m_urgentTasks.front());
            m_urgentTasks.pop_front();
            ++m_sinceFullScan;
        } else if (m_sinceFullScan >= FullScanEvery && !m_fullScans.isEmpty()) {
            task = m_fullScans.takeFirst();
            m_sinceFullScan = 0;
        } else if (!m_otherTasks.isEmpty()) {
            task = m_otherTasks.takeFirst();
            ++m_sinceFullScan;
        } else if (!m_folderScans.isEmpty()) {
            task = m_folderScans.takeFirst();
            // A folder scan is looked at on disk here only, not when it is
            // sorted in (a burst brings thousands, most taken long after):
            // one whose folder is gone is dropped as sorting would have
            // dropped it, without counting.
            if (!path_exists(task->path))
                continue;
            ++m_sinceFullScan;
            return task;
        } else if (!m_fullScans.isEmpty()) {
            task = m_fullScans.takeFirst();
            m_sinceFullScan = 0;
        } else {
            return nullptr;
        }
        // The folder may have gone since the task was sorted.
        if (isQueuedScan(*task) && !path_exists(task->path))
            continue;
        return task;
    }
}

void ScanTaskQueue::sort()
{
    std::vector<TaskPtr> batch;
    batch.swap(m_staged);

    // A later task for the same (backup folder, path) of the same list
    // replaces an earlier one anyway: only the last of a batch is worth
    // looking at on disk. Marked from the back.
    std::vector<bool> superseded(batch.size(), false);
    {
        QSet<BatchKey> seenFull;
        QSet<BatchKey> seenFolder;
        QSet<BatchKey> seenOther;
        for (size_t i = batch.size(); i-- > 0;) {
            const ScanTask &task = *batch[i];
            if (task.urgent)
                continue;
            QSet<BatchKey> &seen = task.kind == ScanTask::Scan         ? seenFull
                                   : task.kind == ScanTask::FolderScan ? seenFolder
                                                                       : seenOther;
            const BatchKey key(task.mountpointId, task.path);
            if (seen.contains(key))
                superseded[i] = true;
            else
                seen.insert(key);
        }
    }

    for (size_t i = 0; i < batch.size(); ++i) {
        TaskPtr &task = batch[i];
        if (task->urgent) {
            m_urgentTasks.push_back(std::move(task));
            continue;
        }
        if (superseded[i])
            continue;
        switch (task->kind) {
        case ScanTask::Scan:
            if (path_exists(task->path)) {
                m_fullScans.add(std::move(task));
            } else {
                MLOG_DEBUG(scanTaskQueueLog,
                           QStringLiteral("Discarding scan since non exists : %1").arg(task->path));
            }
            break;
        case ScanTask::FolderScan:
            m_folderScans.add(std::move(task));
            break;
        default:
            m_otherTasks.add(std::move(task));
            break;
        }
    }
}
