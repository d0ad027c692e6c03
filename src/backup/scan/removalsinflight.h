#pragma once

#include <QHash>
#include <QList>
#include <QString>

// The removals the scanner sent to the service and has no answer for yet,
// by row id and by case-folded path: the service tells names apart without
// letter case, so an entry of such a name (the same path back on disk, or a
// case-only rename) waits for the answer, or the removal would take the new
// upload with it. A removal unanswered past the limit no longer holds
// anything up. Kept by the scanner worker and used on its thread only.
class RemovalsInFlight
{
public:
    struct Removal
    {
        QString path;
        int parent = -1;   // the row id of its folder
        qint64 sentAt = 0; // ms on the caller's monotonic clock
    };

    // Notes a removal sent; a row already noted keeps its first note.
    void note(int rowId, bool isFolder, const QString &path, int parent, qint64 now);
    // The answered removal, forgotten; a path-less one when it was not noted.
    Removal take(int rowId, bool isFolder);
    bool isUnderWay(const QString &foldedPath) const { return m_byFoldedPath.contains(foldedPath); }
    // The removals sent more than limitMsecs ago, forgotten.
    QList<Removal> takeOverdue(qint64 now, qint64 limitMsecs);
    bool isEmpty() const { return m_files.isEmpty() && m_folders.isEmpty(); }
    void clear();

private:
    void forget(const Removal &removal);

    QHash<int, Removal> m_files;
    QHash<int, Removal> m_folders;
    QHash<QString, int> m_byFoldedPath; // removals under way per folded path
};
