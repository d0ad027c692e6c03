#pragma once

#include "sync/events/confirmplanner.h"

#include <QHash>
#include <QMultiMap>
#include <QSet>
#include <QString>

namespace MSync {

class MLocalMoveEvent;
class MSyncFile;

// The system's confirmation planner: the three-way comparison of the
// service's listing (R), the sync database (D) and the disk (F), and the
// planning operations that turn each difference into follow-up events while
// merging it with what is planned already (a move that covers a path, the
// delete of a parent folder, the one upload and the one download batch).
// It corrects the database and the folder cache where a difference asks for
// it (folder rows of new folders, a revision refresh, a stale move row) and
// renames a new local folder out of a remote file's way; it transfers
// nothing.
//
// Made by makeConfirmPlanner for each confirmation; sync thread only. The
// pictures and tables handed to plan() (or begin()) are used until the
// next call. Log tag "MCONF".
class ConfirmStatePlanner : public ConfirmPlanner
{
public:
    void plan(const ConfirmPictures &pictures,
              const ConfirmPlanContext &context,
              ConfirmFollowUps &followUps) override;
    void reduceLocalDeletes(ConfirmFollowUps &followUps) override;

    // Binds the pictures and tables the planning operations below work on,
    // without comparing anything (plan() does this first).
    void begin(const ConfirmPictures &pictures,
               const ConfirmPlanContext &context,
               ConfirmFollowUps &followUps);

    // The planning operations, each for one difference.
    void localFolderAdded(const QString &path);
    void localPathDeleted(const QString &path, bool isDir);
    void localPathMoved(const QString &oldPath, const QString &newPath, bool isDir);
    void localFileChanged(const QSet<QString> &remotePaths, const QString &path);
    void queueUpload(const QString &path);
    void addConflict(const QString &remotePath);
    // Renames a new local folder out of the way of the service's file of
    // the same path; the work planned below the folder follows it. False
    // when the folder stays (the rename failed): the file is then not
    // downloaded onto it.
    bool resolveNewFileFolderConflict(const QString &path);
    // localPath: where the folder is made here (the recorded spelling of a
    // folder gone from disk, recordedSpelling, where the service's differs).
    void remoteFolderAdded(const QString &remotePath, const QString &localPath);
    void remotePathDeleted(const QString &remotePath, bool isDir);
    void remotePathMoved(const QString &oldPath, const QString &newPath);
    void remoteFileChanged(const RemoteFileState &state);

private:
    // A file new on the service below a folder this plan moves at the
    // service: the download takes the folder's new name.
    void followFolderMove(SyncManagerMessage::SyncFile &file) const;
    // A path below a recorded folder that is gone from disk and whose
    // recorded name is not in the composed form the service gives (an "e"
    // and a combining accent): the path below the recorded spelling, so
    // that what comes down for that folder keeps the user's spelling and
    // its recorded row; the path itself otherwise.
    QString recordedSpelling(const QString &localPath) const;
    // The steps of the comparison; each answers whether it found a difference.
    void addFolderRows();
    bool compareLocalFolders();
    // Pairs folders gone from disk with folders new on disk that hold the
    // same files (relative path, size and second) as the database recorded
    // below the old one: a rename the engine could not send (the service
    // away, the program not running) is sent as one move. Paired folders,
    // and the ones below them, leave both lists.
    void pairContentRenames(QList<QString> &added,
                            QList<QString> &removed,
                            QList<QPair<QString, QString>> &pairs) const;
    bool compareRemoteFolders();
    // The same for the service: a folder it no longer lists, its recorded
    // files still on disk (changed here or not), and a folder new there that
    // holds the files (relative path, size and checksum) the database
    // recorded below the old one, and maybe files written there since, are
    // a rename made elsewhere while this engine did not hear of it: the
    // local folder is moved, not trashed and downloaded again. Paired
    // folders, and the ones below them, leave both lists and are kept in
    // m_remoteRenamedFrom / m_remoteRenamedTo (and m_remoteRenames).
    void pairRemoteContentRenames(QList<QString> &added,
                                  QList<QString> &removed,
                                  QList<QPair<QString, QString>> &pairs);
    // A file listed below a folder paired as renamed at the service is the
    // one the database recorded at the old path (size and checksum): the
    // move carries it.
    bool carriedByRename(const RemoteFileState &state) const;
    bool compareLocalFiles(const QSet<QString> &remotePaths);
    // Two names of a letter-case pair both new here (their folder renamed
    // while the program was not running, say) tie on what the engine knows
    // of them, and the name that sorts first would take the item. The one
    // whose name, size and time a file gone from its recorded place has is
    // that file, moved: it goes on holding the item, and the other is told
    // kept on this computer only before any upload is planned.
    void keepMovedTwinHolders(const QList<LocalFileState> &added,
                              const QList<LocalFileState> &removed) const;
    bool compareRemoteFiles(const RemoteStateSet &added, const RemoteStateSet &removed);
    void completeKnownMoves();
    void dropFoldersNewOnBothSides();
    void keepPresentFiles();
    // Two rows whose remote paths differ in letter case only name one item
    // at the service, which takes the two names for one: one of them
    // belongs to the second name of a letter-case pair, kept on this
    // computer only. That row goes (the file stays, as any kept twin), and
    // nothing is deleted for it on either side: the item is the other
    // row's. The row kept is the one spelled as the service lists it, else
    // the one whose name sorts first. The dropped rows' local paths go into
    // m_twinRows.
    void dropTwinRows();
    // A folder deleted here that another device has put new files in
    // meanwhile: the new files come down and the folder stays; only the
    // files this side had recorded below it are deleted at the service.
    void keepFoldersGivenNewFiles(ConfirmFollowUps &followUps);

    // A path that exists with the other kind than expected is put right in
    // the database instead of being deleted; true when that was the case.
    bool settleKindMismatch(const QString &path,
                            bool isDir,
                            const char *fileText,
                            const char *dirText);
    // Moves the uploads and folder adds planned below a folder renamed
    // aside to its new name.
    void followRenameAside(const QString &oldPath, const QString &newPath);
    // The local path at the new name of a folder above it that this plan
    // renamed aside; the path itself when there is none.
    QString renamedAside(const QString &path) const;
    bool hasUploadBlockUnder(const QString &localPath) const;
    QString toLocal(const QString &remotePath) const;
    QString toRemote(const QString &localPath) const;
    QString remoteRoot() const;

    // The planned local moves by old path (the moves of m_plan).
    QMultiMap<QString, MLocalMoveEvent *> m_movesByOldPath;
    const ConfirmPictures *m_pictures = nullptr;
    ConfirmPlanContext m_context;
    ConfirmFollowUps *m_plan = nullptr;
    // The remote folders pairRemoteContentRenames paired: their files move
    // with them.
    QSet<QString> m_remoteRenamedFrom;
    QSet<QString> m_remoteRenamedTo;
    // Each of those renames: the new remote path to the old one.
    QHash<QString, QString> m_remoteRenames;
    // The local paths of rows dropTwinRows took for a kept twin's.
    QSet<QString> m_twinRows;
    // The recorded folders gone from disk whose names are not in the
    // composed form, by that form (empty where two share one).
    QHash<QString, QString> m_goneDecomposed;
    // The new local folders renamed aside for a file of the service, by
    // old path: what is found below the old path later is at the new one.
    QHash<QString, QString> m_renamedAside;
};

// Path relations of the planner, ignoring letter case.
// True when inner lies below outer at a "/" boundary (never outer itself).
bool isInsideAnyCase(const QString &outer, const QString &inner);
// The key of the table equal to the path, exactly or in another letter case;
// empty when there is none.
template<typename Table>
QString keyAnyCase(const Table &table, const QString &path)
{
    if (table.contains(path))
        return path;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (it.key().compare(path, Qt::CaseInsensitive) == 0)
            return it.key();
    }
    return QString();
}

} // namespace MSync
