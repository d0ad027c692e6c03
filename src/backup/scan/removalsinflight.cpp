/*
 * Tracks unanswered removals in one table for files and one for folders, so equal row ids of the
 * two kinds do not clash. A count per case-folded path follows each insertion and removal.
 */
#include "backup/scan/removalsinflight.h"

void RemovalsInFlight::note(int rowId, bool isFolder, const QString &path, int parent, qint64 now)
{
    QHash<int, Removal> &sent = isFolder ? m_folders : m_files;
    if (sent.contains(rowId))
        return;
    sent.insert(rowId, Removal{path, parent, now});
    // A count, not a flag: with "A.txt" and "a.txt" both sent it is 2, and one answer leaves the
    // path still held.
    ++m_byFoldedPath[path.toCaseFolded()];
}

RemovalsInFlight::Removal RemovalsInFlight::take(int rowId, bool isFolder)
{
    const Removal removal = (isFolder ? m_folders : m_files).take(rowId);
    if (!removal.path.isEmpty())
        forget(removal);
    return removal;
}

QList<RemovalsInFlight::Removal> RemovalsInFlight::takeOverdue(qint64 now, qint64 limitMsecs)
{
    QList<Removal> overdue;
    for (QHash<int, Removal> *sent : {&m_files, &m_folders}) {
        for (auto it = sent->begin(); it != sent->end();) {
            if (now - it->sentAt > limitMsecs) {
                overdue.append(*it);
                // Must come before the erase, which destroys the entry it reads.
                forget(*it);
                it = sent->erase(it);
            } else {
                ++it;
            }
        }
    }
    return overdue;
}

void RemovalsInFlight::clear()
{
    m_files.clear();
    m_folders.clear();
    m_byFoldedPath.clear();
}

void RemovalsInFlight::forget(const Removal &removal)
{
    const auto count = m_byFoldedPath.find(removal.path.toCaseFolded());
    if (count != m_byFoldedPath.end() && --count.value() <= 0)
        m_byFoldedPath.erase(count);
}
