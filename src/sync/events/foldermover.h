#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace MSync {

class MIgnoreList;

// The outcome of one folder move, returned by value.
struct MoveResult
{
    QString source;
    QString target;
    // Files and folders found below source (the root not counted).
    qint64 files = 0;
    qint64 folders = 0;
    // The sizes of the files moved, summed.
    qint64 bytesMoved = 0;
    // Files that stayed at their old path.
    qint64 failedFiles = 0;
    // Never counted by the mover; the caller treats a non-zero value as failure.
    qint64 failedFolders = 0;
    // Never counted by the mover (an unreadable file is a failed file).
    qint64 unreadableFiles = 0;
    // The target folder could not be made: nothing was moved.
    bool rootFailed = false;
};

// Moves a folder tree inside the sync folder file by file, for a move that
// a plain rename of the folder cannot make (across file systems, or a rename
// that failed). Every write goes from the folder of its path opened below
// the sync root, never through a link on the way
// (Platform::renameBeneath, makeFolderBeneath, removeBeneath). Every file is
// renamed without replacing an existing target, and across file systems
// moved by a copy that keeps its times, then the source removed: a file is
// whole at its old or at its new path at any moment. A file that cannot be moved stays where it
// is with its folders; only folders the move left empty are removed. Every
// path is marked busy in the ignore list before it is touched, so that the
// file-system watcher's echo of the engine's own changes is swallowed.
// Afterwards a moved "desktop.ini" gets its folder's icon set again and a
// moved ".mivracloud" is hidden again. Links and special files are not
// moved. Built on the caller's stack on the sync thread for one move().
class FolderMover : public QObject
{
    Q_OBJECT

public:
    // root: the sync root, which source and target lie below.
    FolderMover(QString source,
                QString target,
                std::shared_ptr<MIgnoreList> ignoreList,
                QString root,
                QObject *parent = nullptr);
    ~FolderMover() override;

    MoveResult move();

private:
    // The path below target of a path below source: only the leading source
    // is replaced.
    QString newPathOf(const QString &oldPath) const;
    // Makes the folder with its parents when missing; false when it could not.
    bool makeFolder(const QString &path);
    void moveFile(const QString &oldPath, const QString &newPath);
    void fixSpecialFile(const QString &newPath);
    // Removes the source folders the move left empty, deepest first.
    void removeEmptiedFolders(const QStringList &folders);
    void markBusy(const QString &path, int type);

    MoveResult m_result;
    std::shared_ptr<MIgnoreList> m_ignoreList;
    QString m_root;
    // Every mark set, ended together when the move is done.
    QList<QPair<QString, int>> m_marks;
    // The files' renames, marked as the watch reports them: one move each.
    QList<QPair<QString, QString>> m_moveMarks;
};

} // namespace MSync
