#include "backup/scan/scantaskqueue.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"

#include <QSet>

#include <algorithm>

namespace {

const Log::LoggerRef logger("SMW");

using BatchKey = QPair<int, QString>;

bool isScanKind(const ScanTask &task)
{
    return task.kind == ScanTask::Scan || task.kind == ScanTask::FolderScan;
}

// Path order in which "/" comes before every other character, so that the
// paths inside a folder follow it at once ("/a", "/a/x", "/a-b"): one walk
// in this order finds every path that an earlier one encloses.
bool slashFirstLess(const QString &left, const QString &right)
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

std::vector<ScanTaskQueue::TaskPtr> ScanTaskQueue::KeyedList::release()
{
    std::vector<TaskPtr> tasks;
    tasks.reserve(m_tasks.size());
    for (TaskPtr &task : m_tasks)
        tasks.push_back(std::move(task));
    m_tasks.clear();
    m_index.clear();
    return tasks;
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
            ++m_sinceFullScan;
        } else if (!m_fullScans.isEmpty()) {
            task = m_fullScans.takeFirst();
            m_sinceFullScan = 0;
        } else {
            return nullptr;
        }
        // The folder may have gone since the task was sorted.
        if (isScanKind(*task) && !path_exists(task->path))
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

    bool newFullScans = false;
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
                newFullScans = true;
            } else {
                MLOG_DEBUG(logger,
                           QStringLiteral("Discarding scan since non exists : %1").arg(task->path));
            }
            break;
        case ScanTask::FolderScan:
            if (path_exists(task->path))
                m_folderScans.add(std::move(task));
            break;
        default:
            m_otherTasks.add(std::move(task));
            break;
        }
    }
    if (newFullScans)
        dropCoveredFullScans();
}

void ScanTaskQueue::dropCoveredFullScans()
{
    // Groups by backup folder, in the order each first appears.
    std::vector<std::vector<TaskPtr>> groups;
    QHash<int, size_t> groupOf;
    for (TaskPtr &task : m_fullScans.release()) {
        auto found = groupOf.find(task->mountpointId);
        if (found == groupOf.end()) {
            found = groupOf.insert(task->mountpointId, groups.size());
            groups.emplace_back();
        }
        groups[found.value()].push_back(std::move(task));
    }

    const auto byPath = [](const TaskPtr &a, const TaskPtr &b) {
        return a->path < b->path;
    };
    for (std::vector<TaskPtr> &group : groups) {
        std::sort(group.begin(), group.end(), [](const TaskPtr &a, const TaskPtr &b) {
            return slashFirstLess(a->path, b->path);
        });
        // A full scan covers its folder's whole subtree: the scans of folders
        // inside it add nothing. Only a real folder boundary counts ("/t/ab"
        // is not inside "/t/a").
        std::vector<TaskPtr> kept;
        const ScanTask *root = nullptr;
        for (TaskPtr &task : group) {
            if (root && is_path_inside(root->path, task->path))
                continue;
            root = task.get();
            kept.push_back(std::move(task));
        }
        std::sort(kept.begin(), kept.end(), byPath);
        for (TaskPtr &task : kept)
            m_fullScans.add(std::move(task));
    }
}
