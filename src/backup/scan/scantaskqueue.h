#pragma once

#include "backup/scan/scantask.h"

#include <QHashFunctions>
#include <QString>

#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

// The scanner worker's one queue of work. Producers on the scan manager's
// thread and on the worker's own thread append to a pending list; the work
// step takes one task per step. Taking first sorts the new arrivals into
// four lists (urgent, full scans, folder scans, the rest), keeps only the
// last task per (backup folder, path) of each non-urgent list and drops full
// scans that a full scan of an enclosing folder already covers, then picks:
// urgent work first, a waiting full scan after every five other tasks, then
// the rest, then folder scans, then full scans.
//
// Owned by the worker. The pending list is shared between the threads: the
// worker's data mutex guards it, and append, stagePending, take and
// hasPending run under that mutex. Everything else (the sorted lists, the
// staged arrivals) belongs to the worker's thread alone, so that the worker
// can sort and look at the disk without holding the mutex: stage and
// takeStaged run on that thread without it.
class ScanTaskQueue
{
public:
    using TaskPtr = std::unique_ptr<ScanTask>;

    // After this many tasks of other lists a waiting full scan comes next.
    static constexpr int FullScanEvery = 5;

    ScanTaskQueue();
    ~ScanTaskQueue();
    ScanTaskQueue(const ScanTaskQueue &) = delete;
    ScanTaskQueue &operator=(const ScanTaskQueue &) = delete;

    // Appends to the pending list; a null task is ignored.
    void append(TaskPtr task);
    // Moves the pending list over to the worker's side.
    void stagePending();
    // Adds a task on the worker's side directly.
    void stage(TaskPtr task);
    // The next task by the rule above, or null when none is left. Scan and
    // FolderScan tasks whose folder has gone are discarded on the way: a
    // full scan's folder is looked at when it is sorted in and when it is
    // taken, a folder scan's when it is taken.
    TaskPtr takeStaged();
    // stagePending, then takeStaged.
    TaskPtr take();

    // Whether tasks wait in the pending list (not yet sorted).
    bool hasPending() const { return !m_pending.empty(); }
    // Every task held, pending or sorted.
    int size() const { return int(m_pending.size()) + sortedSize(); }
    bool isEmpty() const { return size() == 0; }
    // Tasks taken since the last full scan was taken.
    int sinceFullScan() const { return m_sinceFullScan; }
    // Tasks held on the worker's side (staged or sorted).
    int sortedSize() const;

private:
    // One of the non-urgent lists: tasks in order, at most one per
    // (backup folder, path); a newer task for a key replaces the older one
    // and takes its place at the end.
    class KeyedList
    {
    public:
        void add(TaskPtr task);
        TaskPtr takeFirst();
        bool isEmpty() const { return m_tasks.empty(); }
        int size() const { return int(m_tasks.size()); }

    private:
        using Key = std::pair<int, QString>;
        struct KeyHash
        {
            size_t operator()(const Key &key) const { return qHash(key.second, uint(key.first)); }
        };
        std::list<TaskPtr> m_tasks;
        // Not a QHash: that one rehashes as it shrinks, which would make a
        // take after a burst cost milliseconds now and then.
        std::unordered_map<Key, std::list<TaskPtr>::iterator, KeyHash> m_index;
    };

    // The full scans: per backup folder (in the order the folders first
    // came), paths in order, at most one per path, and none inside another
    // one's folder: a full scan covers its folder's whole subtree. A newer
    // task for a path replaces the older one; a task inside a held one's
    // folder is dropped; a task for a folder drops the held ones inside it.
    class FullScanList
    {
    public:
        void add(TaskPtr task);
        TaskPtr takeFirst();
        bool isEmpty() const { return m_size == 0; }
        int size() const { return m_size; }

    private:
        // Path order in which "/" comes before every other character, so
        // that the paths inside a folder directly follow it.
        struct SlashFirst
        {
            bool operator()(const QString &left, const QString &right) const;
        };
        using Group = std::map<QString, TaskPtr, SlashFirst>;

        std::list<std::pair<int, Group>> m_groups;
        std::unordered_map<int, std::list<std::pair<int, Group>>::iterator> m_groupOf;
        int m_size = 0;
    };

    void sort();

    FullScanList m_fullScans;
    KeyedList m_folderScans;
    KeyedList m_otherTasks;
    std::list<TaskPtr> m_urgentTasks;
    int m_sinceFullScan = 0;
    std::vector<TaskPtr> m_staged;  // arrived since the last sort, in order
    std::vector<TaskPtr> m_pending; // under the worker's data mutex
};
