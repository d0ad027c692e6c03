// The planning operations for differences found on the service: folders
// added, paths deleted and moved, changed files and the download batch.
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "mftp/mnote/mnotification.h"
#include "sync/core/filters/casepairs.h"
#include "sync/core/msynccontext.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"
#include "sync/events/confirmstateplanner.h"
#include "sync/events/mconflictedfileevent.h"
#include "sync/events/mdeletepathevent.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/mlocalmoveevent.h"
#include "sync/events/mmoveevent.h"
#include "sync/events/mremotefolderadded.h"
#include "sync/events/muploadevent.h"

#include <QFile>
#include <QHash>

namespace MSync {

namespace {

const Log::LoggerRef confirmStatePlannerRemoteLog("MCONF");

// The push subtype of a deleted path.
constexpr int DeletedPathSubtype = 1;

} // namespace

// The first event planned for a path wins. A later call that keyAnyCase matches to a planned key
// leaves that event and its local path as they are.
void ConfirmStatePlanner::remoteFolderAdded(const QString &remotePath, const QString &localPath)
{
    if (!keyAnyCase(m_plan->remoteAdds, remotePath).isEmpty())
        return;
    m_plan->remoteAdds.insert(remotePath,
                              new MRemoteFolderAdded(remotePath,
                                                     localPath,
                                                     m_context.notificationUuid));
}

// Walks up from the nearest folder and looks each one up by its composed form (NFC), the form the
// keys of m_goneDecomposed have to be in. On a hit only the folder part is replaced: for a file
// f.txt directly in the folder, the recorded spelling is followed by "/f.txt".
QString ConfirmStatePlanner::recordedSpelling(const QString &localPath) const
{
    if (m_goneDecomposed.isEmpty())
        return localPath;
    // Stopping at slash > 0 leaves out the root and keeps slash - 1 from becoming -1, which
    // lastIndexOf reads as "start at the last character".
    for (int slash = localPath.lastIndexOf(QLatin1Char('/')); slash > 0;
         slash = localPath.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        const QString folder = localPath.left(slash);
        const QString recorded =
            m_goneDecomposed.value(folder.normalized(QString::NormalizationForm_C));
        // The nearest match decides, and no folder above it is asked. If the folder exists on disk
        // as spelled in the path, the path is returned unchanged.
        if (!recorded.isEmpty())
            return QFileInfo(folder).isDir() ? localPath : recorded + localPath.mid(slash);
    }
    return localPath;
}

void ConfirmStatePlanner::remotePathDeleted(const QString &remotePath, bool isDir)
{
    if (m_plan->uploadEvent && m_plan->uploadEvent->holdsPathUnder(remotePath)) {
        MLOG_TRACE(confirmStatePlannerRemoteLog,
                   QStringLiteral("Ignoring delete event since its really just not uploaded yet %1")
                       .arg(remotePath));
        return;
    }
    const QString local = toLocal(remotePath);
    // A path without a local form is never deleted here.
    if (local.isEmpty())
        return;
    // A true result means the mismatch between isDir and what is there has been dealt with, so no
    // deletion is planned.
    if (settleKindMismatch(local,
                           isDir,
                           "Attempting to rdelete file but is dir %1",
                           "Attempting to rdelete dir but is file %1"))
        return;
    // Works only if folder additions were planned before the file deletions, since it looks at
    // what remoteAdds holds now.
    if (!isDir && !keyAnyCase(m_plan->remoteAdds, remotePath).isEmpty()) {
        MLOG_TRACE(confirmStatePlannerRemoteLog,
                   QStringLiteral("Remote path added while file deleted... %1").arg(remotePath));
        MLOG_TRACE(confirmStatePlannerRemoteLog,
                   QStringLiteral("The folder add event will take care of the file... "));
        return;
    }
    // A path in conflict is left to its conflict event. The root is refused because its deletion
    // would stand for the whole tree.
    if (!conflictKey(remotePath).isEmpty() || remotePath == remoteRoot())
        return;
    // A planned deletion that holds this path covers it. Nothing here takes out smaller deletions
    // when a folder above them comes later, so parents should be reported first.
    for (const MDeletePathEvent *planned : qAsConst(m_plan->remoteDeletes)) {
        if (planned->holdsPath(remotePath))
            return;
    }
    // Inserting under an existing key would overwrite the pointer to the event planned before.
    if (m_plan->remoteDeletes.contains(remotePath))
        return;
    m_plan->remoteDeletes.insert(remotePath,
                                 new MDeletePathEvent(
                                     MNote::MNotification(DeletedPathSubtype, remotePath)));
    MLOG_TRACE(confirmStatePlannerRemoteLog,
               QStringLiteral("Path deleted remotely %1 - %2 (%3)")
                   .arg(remotePath, local, isDir ? QStringLiteral("dir") : QStringLiteral("file")));
}

// Keeps remoteMoves free of moves that another one carries. After /a >> /b, the pair /a/x >> /b/x
// is ignored; if the two come in the other order, /a >> /b replaces the smaller one.
void ConfirmStatePlanner::remotePathMoved(const QString &oldPath, const QString &newPath)
{
    // The index advances only when an entry stays, because removeAt shifts the next move into
    // position i.
    for (int i = 0; i < m_plan->remoteMoves.size();) {
        MMoveEvent *move = m_plan->remoteMoves.at(i);
        if (move->isBelowPair(oldPath, newPath)) {
            MLOG_TRACE(confirmStatePlannerRemoteLog,
                       QStringLiteral("Ignoring %1 >> %2. Covered by %3")
                           .arg(oldPath, newPath, move->text()));
            return;
        }
        if (move->isAbovePair(oldPath, newPath)) {
            MLOG_TRACE(confirmStatePlannerRemoteLog,
                       QStringLiteral("Replacing %3 with %1 >> %2")
                           .arg(oldPath, newPath, move->text()));
            // The list holds plain pointers, so the move is taken out and then freed, after the
            // log line has read its text.
            m_plan->remoteMoves.removeAt(i);
            delete move;
        } else {
            ++i;
        }
    }
    m_plan->remoteMoves.append(new MMoveEvent(oldPath, newPath));
}

// Rewrites file in place, nearest folder first. With the move /s/old >> /s/new, the file
// /s/old/x/f.txt is tried at /s/old/x, then at /s/old, and becomes /s/new/x/f.txt. The walk ends
// when the slash at index 0 leaves an empty string, so it relies on paths that begin with a slash.
void ConfirmStatePlanner::followFolderMove(SyncManagerMessage::SyncFile &file) const
{
    // A folder renamed here and not yet sent: its move, which runs before
    // the downloads, carries the service's new file along, so the file is
    // fetched from and written to the folder's new name. Under the old name
    // there is no folder any more, and after the move no file at the service.
    for (QString above = file.localpath.left(file.localpath.lastIndexOf(QLatin1Char('/')));
         !above.isEmpty();
         above = above.left(above.lastIndexOf(QLatin1Char('/')))) {
        // One old path can have several moves; those of files say nothing about what lies below
        // and are skipped.
        for (const MLocalMoveEvent *move : m_movesByOldPath.values(above)) {
            if (!move->isFolder())
                continue;
            const QString local = move->newLocalPath() + file.localpath.mid(above.size());
            const QString remote = toRemote(local);
            // Both paths are changed together or not at all: without a remote form the file keeps
            // its old pair.
            if (remote.isEmpty())
                return;
            MLOG_TRACE(confirmStatePlannerRemoteLog,
                       QStringLiteral("Download follows the folder's move %1 >> %2")
                           .arg(file.localpath, local));
            file.localpath = local;
            file.remotepath = remote;
            return;
        }
    }
}

// Conflicts and pending renames are settled first and end the call; only then is a planned
// deletion withdrawn and the file put into the download batch.
void ConfirmStatePlanner::remoteFileChanged(const RemoteFileState &state)
{
    if (state.localPath.isEmpty())
        return;
    const QString conflict = conflictKey(state.remotePath);
    if (!conflict.isEmpty()) {
        // Only a conflicted-file event takes the new remote state. Under another kind of conflict
        // the change is not planned at all.
        if (auto *event = qobject_cast<MConflictedFileEvent *>(m_plan->conflicts.value(conflict)))
            event->setRemoteFile(state);
        return;
    }
    // The map leads from the old local path to the new one. Returning here keeps the service's
    // version from being downloaded to the old name, which is being given up.
    const auto renaming = m_pictures->database.renameByLocalPath.constFind(state.localPath);
    if (renaming != m_pictures->database.renameByLocalPath.cend()) {
        MLOG_TRACE(confirmStatePlannerRemoteLog,
                   QStringLiteral("File was renaming.. Do UPL+DEL instead %1 >> %2")
                       .arg(state.localPath, *renaming));
        queueUpload(*renaming);
        localPathDeleted(state.localPath, false);
        return;
    }
    // The conflict is worked on only if a folder addition is planned at this path. The result is
    // kept for later, so that the deletion below is withdrawn even when the download is not
    // planned.
    const bool folderInTheWay = !keyAnyCase(m_plan->localAdds, state.localPath).isEmpty()
                                && !resolveNewFileFolderConflict(state.localPath);
    // The service still has the file, so its deletion must not run. The plan owns the event, hence
    // take and delete.
    const QString deleteKey = keyAnyCase(m_plan->remoteDeletes, state.remotePath);
    if (!deleteKey.isEmpty())
        delete m_plan->remoteDeletes.take(deleteKey);
    if (folderInTheWay)
        return;

    SyncManagerMessage::SyncFile file = state.toSyncFile();
    // The move is looked up by the path as reported, so it comes before the respelling, which
    // touches the local path alone and leaves remotepath as set here.
    followFolderMove(file);
    file.localpath = recordedSpelling(file.localpath);
    // The plan has a single download event: the first file creates it and later ones join it.
    if (m_plan->downloadEvent)
        m_plan->downloadEvent->addFile(file);
    else
        m_plan->downloadEvent = new MDownloadEvent(file);
}

// Leaves one database row for each remote path that several rows share when case is folded. The
// files on disk are not touched.
void ConfirmStatePlanner::dropTwinRows()
{
    // The rows by their remote path as the service compares it; only the
    // paths that more than one row holds are looked at further.
    QHash<QString, QList<const RemoteFileState *>> byFolded;
    // The pointers lead into the pictures' own rows, so remoteStates must not change until the
    // last loop is done.
    for (const RemoteFileState &row : m_pictures->database.remoteStates)
        byFolded[row.remotePath.toString().toCaseFolded()].append(&row);
    for (auto it = byFolded.begin(); it != byFolded.end();) {
        if (it->size() < 2)
            it = byFolded.erase(it);
        else
            ++it;
    }
    if (byFolded.isEmpty())
        return;
    // The service's own spelling of each doubled path. A path it does not list yields an empty
    // string below.
    QHash<QString, QString> listed;
    for (const RemoteFileState &state : m_pictures->remote.states) {
        const QString folded = state.remotePath.toString().toCaseFolded();
        if (byFolded.contains(folded))
            listed.insert(folded, state.remotePath);
    }
    MDao::MSyncDatabase *database = m_context.context->database.get();
    for (auto it = byFolded.cbegin(); it != byFolded.cend(); ++it) {
        const QString spelled = listed.value(it.key());
        const RemoteFileState *holder = nullptr;
        // The row spelled exactly as the service lists it is the first choice to stay.
        for (const RemoteFileState *row : *it) {
            if (row->remotePath == spelled)
                holder = row;
        }
        // Without such a row the smallest local path in bytes stays, whatever the order of the
        // rows: of /s/a.txt and /s/A.txt it is /s/A.txt, as A sorts before a. A holder with the
        // listed spelling is never replaced here.
        for (const RemoteFileState *row : *it) {
            if (!holder
                || (holder->remotePath != spelled
                    && QFile::encodeName(row->localPath) < QFile::encodeName(holder->localPath)))
                holder = row;
        }
        for (const RemoteFileState *row : *it) {
            if (row == holder)
                continue;
            MLOG_WARN(confirmStatePlannerRemoteLog,
                      QStringLiteral("%1 and %2 name one item at the service: the row of the "
                                     "second goes, its file stays here")
                          .arg(holder->localPath, row->localPath));
            // A failed deletion is only logged; the path still joins m_twinRows.
            if (!database->deleteFileByLocalPath(row->localPath))
                MLOG_ERROR(confirmStatePlannerRemoteLog,
                           QStringLiteral("Unable to drop the row of %1").arg(row->localPath));
            m_twinRows.insert(row->localPath);
            // Beside the other file it is the second of a pair: kept here.
            const QString held = holder->localPath;
            // Reported only when both files are found under their exact names. The second argument
            // is the bare name of the holder, A.txt for /s/A.txt.
            if (path_exists_as_is(row->localPath) && path_exists_as_is(held))
                report_case_twin(row->localPath, held.mid(held.lastIndexOf(QLatin1Char('/')) + 1));
        }
    }
}

} // namespace MSync
