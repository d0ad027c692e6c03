// The planning operations for differences found on the local side: folders
// added and deleted, moves, changed files, the upload batch and conflicts.
#include "foundation/conflictnames.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/syncpaths.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/events/confirmstateplanner.h"
#include "sync/events/localversioncheck.h"
#include "sync/events/mconflictedfileevent.h"
#include "sync/events/mdeletepathevent.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/mlocaldeleteevent.h"
#include "sync/events/mlocalfolderadded.h"
#include "sync/events/mlocalmoveevent.h"
#include "sync/events/muploadevent.h"

#include <QFileInfo>

#include <algorithm>

namespace MSync {

namespace {

// Turns one local difference at a time into planned events, kept in tables that later calls read
// and correct, so the order in which differences arrive need not matter to overlapping paths.
// Folder adds, deletes and uploads first check the planned moves, and a new move in turn removes
// adds and narrower moves it makes redundant. Paths under a folder renamed aside are translated
// before they are planned. Dropped events are freed and taken out of their table, since the tables
// hold raw pointers. Once planning is done, the local deletes are reduced to their topmost paths
// and then refined where new files are arriving.
const Log::LoggerRef confirmStatePlannerLocalLog("MCONF");

} // namespace

// Checks run from cheapest claim to real work: an add already planned, then a move that brings the
// folder along, then a download wanting the same path. Only a folder that none of these accounts
// for gets an event of its own.
void ConfirmStatePlanner::localFolderAdded(const QString &found)
{
    // A folder reported under its old name after a rename aside must be planned at the new one,
    // and the checks below have to see that new name too.
    const QString path = renamedAside(found);
    if (!keyAnyCase(m_plan->localAdds, path).isEmpty())
        return;
    for (const MLocalMoveEvent *move : qAsConst(m_plan->localMoves)) {
        const QString &to = move->newLocalPath();
        // The target itself counts as covered as well as what lies below it. With a move from /s/a
        // to /s/b, the adds /s/b and /s/b/c are both left out, while /s/bc is not.
        if (path == to || isInsideAnyCase(to, path)) {
            MLOG_TRACE(confirmStatePlannerLocalLog,
                       QStringLiteral("Move covers add %1 => %2 :: %3")
                           .arg(move->oldLocalPath(), to, path));
            return;
        }
        MLOG_TRACE(confirmStatePlannerLocalLog,
                   QStringLiteral("Move DID NOT cover ADD %1 => %2 :: %3")
                       .arg(move->oldLocalPath(), to, path));
    }
    if (m_plan->downloadEvent && m_plan->downloadEvent->covers(path)) {
        // The result is not needed here: on a successful rename the call comes back into this
        // method with the new name and plans that add, and on failure no add is planned for this
        // path.
        resolveNewFileFolderConflict(path);
        return;
    }
    m_plan->localAdds.insert(path, new MLocalFolderAdded(path));
}

bool ConfirmStatePlanner::resolveNewFileFolderConflict(const QString &path)
{
    // The add under the old name is withdrawn before anything else is decided. take() gives a null
    // pointer when there was none, and deleting null does nothing.
    delete m_plan->localAdds.take(path);
    MSyncFolderCache *cache = m_context.context->folderCache.get();
    // A rename is made only for a folder whose record is still NotUpdated. In any other state the
    // folder stays where it is and the answer is still true, so true does not by itself mean that
    // a rename took place.
    if (cache->folderByPath(path).state() != SyncFolderRecord::NotUpdated)
        return true;
    QString renamed = conflicted_path(path);
    // The name is derived again from the last candidate until it is free on disk, so an earlier
    // conflict copy is not taken as the target.
    while (path_exists(renamed))
        renamed = conflicted_path(renamed);
    if (!renameAsEngine(*m_context.context, path, renamed)) {
        MLOG_ERROR(confirmStatePlannerLocalLog,
                   QStringLiteral(
                       "Error moving dir while resoving new file + new folder conflict %1")
                       .arg(path));
        // Folder and file stay where they are, the file is not written over
        // the folder; the next confirmation tries again.
        if (m_plan->downloadEvent)
            m_plan->downloadEvent->removeFile(path);
        return false;
    }
    // The old path's folder rows (never made at the service) go: left, they
    // would name the service's file a folder gone from here.
    if (!cache->removeFolder(path))
        MLOG_WARN(confirmStatePlannerLocalLog,
                  QStringLiteral("Unable to drop the folder rows of %1").arg(path));
    // This entry must exist before the two calls that follow: followRenameAside hands old paths to
    // queueUpload and localFolderAdded, and these find the new place only through this table. The
    // rename on disk must also be done by now, because queueUpload takes only files that exist.
    m_renamedAside.insert(path, renamed);
    followRenameAside(path, renamed);
    localFolderAdded(renamed);
    MLOG_TRACE(confirmStatePlannerLocalLog,
               QStringLiteral("Added %1 instead due to conflict with remote file %2")
                   .arg(renamed, path));
    return true;
}

// Works by withdrawing each planned item and planning it again under its old path; the planning
// methods do the translation to the new name. Going through them also applies their checks against
// moves and downloads again.
void ConfirmStatePlanner::followRenameAside(const QString &oldPath, const QString &newPath)
{
    // The files were taken in under the old path: uploaded there they would
    // be missing, and only the empty folder would reach the service.
    if (m_plan->uploadEvent) {
        // Both lists are copies taken before their loops, because the loops remove entries from
        // the upload batch and the add table and put others in.
        const QStringList files = m_plan->uploadEvent->pathsUnder(oldPath);
        for (const QString &file : files) {
            m_plan->uploadEvent->dropMovedFile(file);
            queueUpload(file);
        }
    }
    const QStringList folders = m_plan->localAdds.keys();
    for (const QString &folder : folders) {
        if (!is_path_inside(oldPath, folder))
            continue;
        delete m_plan->localAdds.take(folder);
        localFolderAdded(folder);
    }
    MLOG_TRACE(confirmStatePlannerLocalLog,
               QStringLiteral("Planned work below %1 follows it to %2").arg(oldPath, newPath));
}

QString ConfirmStatePlanner::renamedAside(const QString &path) const
{
    for (auto it = m_renamedAside.cbegin(); it != m_renamedAside.cend(); ++it) {
        // The rest of the path is kept with its leading slash. If /s/Foo was renamed to /s/Foo2,
        // then /s/Foo/a.txt keeps "/a.txt" from position 6 on and becomes /s/Foo2/a.txt.
        if (is_path_inside(it.key(), path))
            return it.value() + path.mid(it.key().size());
    }
    return path;
}

// Looks at the disk to see whether the reported delete is really a change of kind. False covers
// two cases, nothing at the path and an entry of the expected kind; in both the caller goes on
// planning the delete. The two texts are log formats with a %1 for the path.
bool ConfirmStatePlanner::settleKindMismatch(const QString &path,
                                             bool isDir,
                                             const char *fileText,
                                             const char *dirText)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    MDao::MSyncDatabase *database = m_context.context->database.get();
    if (info.isDir() && !isDir) {
        MLOG_TRACE(confirmStatePlannerLocalLog, QLatin1String(fileText).arg(path));
        // The row describes a file where a folder now stands, so it is removed. The mismatch
        // counts as settled even if the row is absent or its removal fails: a delete planned here
        // would be aimed at the existing folder.
        const MSyncFile row = database->getFileByLocalPath(path);
        if (row.isValid()) {
            if (database->deleteFile(row))
                MLOG_TRACE(confirmStatePlannerLocalLog,
                           QStringLiteral("Removed file from db when is dir"));
            else
                MLOG_TRACE(confirmStatePlannerLocalLog,
                           QStringLiteral("Error removing file for delete but is dir... "));
        }
        return true;
    }
    if (!info.isDir() && isDir) {
        MLOG_TRACE(confirmStatePlannerLocalLog, QLatin1String(dirText).arg(path));
        MSyncFolderCache *cache = m_context.context->folderCache.get();
        if (cache->hasFolder(path)) {
            MLOG_TRACE(confirmStatePlannerLocalLog,
                       QStringLiteral("Valid folder existed when delete dir but is file"));
            // The folder record is dropped only when the database also has a valid file row for
            // the same path. Without one the record stays, and the answer is true all the same.
            if (database->getFileByLocalPath(path).isValid()) {
                MLOG_DEBUG(confirmStatePlannerLocalLog,
                           QStringLiteral("Should delete folder? %1").arg(path));
                cache->removeFolder(path);
            }
        }
        return true;
    }
    return false;
}

// A delete is planned only after everything that explains the missing path otherwise has been
// ruled out: a move away from it, another kind of entry in its place, or a conflict on it. What
// remains is merged so that the table holds the wider of two nested deletes.
void ConfirmStatePlanner::localPathDeleted(const QString &path, bool isDir)
{
    for (const MLocalMoveEvent *move : qAsConst(m_plan->localMoves)) {
        const QString &from = move->oldLocalPath();
        const QString &to = move->newLocalPath();
        // Deletes are matched against the old end of a move, where adds are matched against the
        // new end: a path at or below the old end is missing because it moved.
        if (path == from || isInsideAnyCase(from, path)) {
            MLOG_TRACE(confirmStatePlannerLocalLog,
                       QStringLiteral("Move covers delete %1 => %2 :: %3").arg(from, to, path));
            return;
        }
        MLOG_TRACE(confirmStatePlannerLocalLog,
                   QStringLiteral("Move DID NOT cover delete %1 => %2 :: %3").arg(from, to, path));
    }
    if (settleKindMismatch(path,
                           isDir,
                           "Attempting to delete file but is dir %1",
                           "Attemoting to delete dir but is file %1"))
        return;
    // Conflicts are keyed by remote path, unlike the local deletes and adds, hence the conversion
    // before the lookup.
    if (!keyAnyCase(m_plan->conflicts, toRemote(path)).isEmpty())
        return;
    // The event is made for the path this call returns, not for the one reported. Several missing
    // paths that give the same result therefore share one delete, and an empty result plans
    // nothing.
    const QString topmost = nearest_existing_parent(path);
    if (topmost.isEmpty() || !keyAnyCase(m_plan->localDeletes, topmost).isEmpty())
        return;
    // Nesting is settled in both directions. A planned delete that already takes in the new one
    // ends the method; planned ones below the new one are freed and erased. With /s/a/b planned, a
    // delete of /s/a replaces it.
    for (auto it = m_plan->localDeletes.begin(); it != m_plan->localDeletes.end();) {
        if (it.value()->isInside(topmost)) {
            MLOG_TRACE(confirmStatePlannerLocalLog,
                       QStringLiteral("Delete of %1 supercedes %2. ignoring")
                           .arg(it.key(), topmost));
            return;
        }
        if (isInsideAnyCase(topmost, it.key())) {
            MLOG_TRACE(confirmStatePlannerLocalLog,
                       QStringLiteral("Delete of %1 supercedes %2").arg(topmost, it.key()));
            delete it.value();
            it = m_plan->localDeletes.erase(it);
        } else {
            ++it;
        }
    }
    MLOG_TRACE(confirmStatePlannerLocalLog,
               QStringLiteral("Path deleted locally '%1'").arg(topmost));
    m_plan->localDeletes.insert(topmost, new MLocalDeleteEvent(topmost));
}

void ConfirmStatePlanner::localPathMoved(const QString &oldPath, const QString &newPath, bool isDir)
{
    if (oldPath == newPath)
        return;
    MLOG_TRACE(confirmStatePlannerLocalLog,
               QStringLiteral("AddingL %1 >> %2").arg(oldPath, newPath));
    // Only a move of a folder above the old path can cover this one, and
    // only moves from below it can be replaced: both are found through the
    // old paths' index instead of by asking every planned move.
    for (QString above = oldPath.left(oldPath.lastIndexOf(QLatin1Char('/'))); !above.isEmpty();
         above = above.left(above.lastIndexOf(QLatin1Char('/')))) {
        for (MLocalMoveEvent *move : m_movesByOldPath.values(above)) {
            if (move->isBelowPair(oldPath, newPath)) {
                MLOG_TRACE(confirmStatePlannerLocalLog,
                           QStringLiteral("Ignoring %1 >> %2. Covered by %3")
                               .arg(oldPath, newPath, move->text()));
                return;
            }
        }
    }
    const QString below = oldPath + QLatin1Char('/');
    QList<MLocalMoveEvent *> replaced;
    // The index is sorted, so keys with this prefix stand next to each other and the scan can stop
    // at the first without it. The trailing slash keeps /s/ab out when the old path is /s/a.
    for (auto it = m_movesByOldPath.lowerBound(below);
         it != m_movesByOldPath.end() && it.key().startsWith(below);
         ++it) {
        if (it.value()->isAbovePair(oldPath, newPath))
            replaced.append(it.value());
    }
    // Replaced moves are collected first because removing them inside the scan would disturb its
    // iterator. Each is taken out of both the plan's list and the index before it is freed, as
    // both hold the same pointer.
    for (MLocalMoveEvent *move : qAsConst(replaced)) {
        MLOG_TRACE(confirmStatePlannerLocalLog,
                   QStringLiteral("Replacing %3 with %1 >> %2")
                       .arg(oldPath, newPath, move->text()));
        m_plan->localMoves.removeOne(move);
        m_movesByOldPath.remove(move->oldLocalPath(), move);
        delete move;
    }
    for (auto it = m_plan->localAdds.begin(); it != m_plan->localAdds.end();) {
        if (isInsideAnyCase(newPath, it.key())) {
            MLOG_TRACE(confirmStatePlannerLocalLog,
                       QStringLiteral("Move covers add %1 => %2 :: %3")
                           .arg(oldPath, newPath, it.key()));
            delete it.value();
            it = m_plan->localAdds.erase(it);
        } else {
            ++it;
        }
    }
    auto *move = new MLocalMoveEvent(oldPath, newPath, isDir);
    m_plan->localMoves.append(move);
    // List and index must be changed together: a move missing from the index would be invisible to
    // the cover and replace checks above.
    m_movesByOldPath.insert(oldPath, move);
}

// Decides by whether the service lists the path. If it does not, the file is uploaded, or a
// recorded move is finished or undone. If it does, both sides hold something there, which is a
// conflict unless the row says a download is under way.
void ConfirmStatePlanner::localFileChanged(const QSet<QString> &remotePaths, const QString &path)
{
    // A file changed in place was planned for deletion by its old state.
    if (MLocalDeleteEvent *planned = m_plan->localDeletes.take(path))
        delete planned;
    const QString remotePath = toRemote(path);
    MDao::MSyncDatabase *database = m_context.context->database.get();
    MSyncFile row = database->getFileByRemotePath(remotePath);
    if (!remotePaths.contains(remotePath)) {
        if (row.isValid() && row.state() == MovingFileState) {
            // Old path present and new path absent proves that the file did not move. In every
            // other combination the recorded move is planned again from the row's two paths.
            if (path_exists(row.localPath()) && !path_exists(row.newPath())) {
                // The recorded move never happened.
                row.clearNewPath();
                row.setState(UploadingFileState);
                if (!database->updateFile(row))
                    MLOG_ERROR(confirmStatePlannerLocalLog,
                               QStringLiteral("Unable to update file %1").arg(row.localPath()));
                queueUpload(row.localPath());
            } else {
                localPathMoved(row.localPath(), row.newPath(), false);
            }
        } else {
            queueUpload(path);
        }
        return;
    }
    if (row.isValid() && row.state() == DownloadingFileState) {
        for (const RemoteFileState &listed : m_pictures->remote.states) {
            if (listed.remotePath != remotePath)
                continue;
            // The listing's revision, checksum, times and size are copied together so that the row
            // describes a single version. No conflict is planned for a row in the downloading
            // state, whether or not the revision differed.
            if (listed.revision != row.revision()) {
                MLOG_TRACE(confirmStatePlannerLocalLog,
                           QStringLiteral("New revision for download. %1 :: %2 != %3")
                               .arg(remotePath)
                               .arg(listed.revision)
                               .arg(row.revision()));
                row.setRevision(listed.revision);
                row.setChecksum(listed.checksum);
                row.setModified(listed.modified);
                row.setRemoteSize(listed.size);
                row.setCreated(listed.created);
                if (!database->updateFile(row))
                    MLOG_ERROR(confirmStatePlannerLocalLog,
                               QStringLiteral("Unable to update file %1").arg(row.localPath()));
            }
            break;
        }
        return;
    }
    addConflict(remotePath);
}

// Adds the file to the single upload batch, creating the batch on first use. It then withdraws
// remote deletes that hold the same path, since one plan should not both upload and delete it. A
// file covered by a move returns before either step.
void ConfirmStatePlanner::queueUpload(const QString &found)
{
    const QString path = renamedAside(found);
    for (const MLocalMoveEvent *move : qAsConst(m_plan->localMoves)) {
        if (isInsideAnyCase(move->newLocalPath(), path)) {
            MLOG_TRACE(confirmStatePlannerLocalLog,
                       QStringLiteral("Move covers add %1 => %2 :: %3")
                           .arg(move->oldLocalPath(), move->newLocalPath(), path));
            return;
        }
    }
    const QFileInfo info(path);
    // A path that has vanished or become a folder is not put in the batch, but the remote deletes
    // below are still gone through for it.
    if (info.exists() && !info.isDir()) {
        if (!m_plan->uploadEvent) {
            m_plan->uploadEvent = new MUploadEvent(path, false);
            MLOG_TRACE(confirmStatePlannerLocalLog,
                       QStringLiteral("Created uploadevent %1").arg(m_plan->uploadEvent->text()));
        } else if (!m_plan->uploadEvent->hasFile(path)) {
            m_plan->uploadEvent->addFile(path);
        }
    }
    const QString remotePath = toRemote(path);
    for (auto it = m_plan->remoteDeletes.begin(); it != m_plan->remoteDeletes.end();) {
        if (it.value()->holdsPath(remotePath)) {
            // The entry leaves the table at once, while the object itself is destroyed later by
            // the event loop.
            it.value()->deleteLater();
            it = m_plan->remoteDeletes.erase(it);
        } else {
            ++it;
        }
    }
}

void ConfirmStatePlanner::addConflict(const QString &remotePath)
{
    if (!keyAnyCase(m_plan->conflicts, remotePath).isEmpty()) {
        MLOG_ERROR(confirmStatePlannerLocalLog,
                   QStringLiteral("Duplicate conflict??? %1").arg(remotePath));
        return;
    }
    m_plan->conflicts.insert(remotePath, new MConflictedFileEvent(remotePath));
}

// Builds a second table in which no path lies below another, whatever order the hash gives. For
// /s/a/x, /s/a and /s/b it first takes /s/a/x, frees it when /s/a arrives, and ends with two
// entries. Each event is either freed or carried over.
void ConfirmStatePlanner::reduceLocalDeletes(ConfirmFollowUps &followUps)
{
    const int before = followUps.localDeletes.size();
    QHash<QString, MLocalDeleteEvent *> taken;
    for (auto it = followUps.localDeletes.cbegin(); it != followUps.localDeletes.cend(); ++it) {
        bool covered = false;
        for (auto t = taken.cbegin(); t != taken.cend() && !covered; ++t)
            covered = isInsideAnyCase(t.key(), it.key());
        if (covered) {
            delete it.value();
            continue;
        }
        for (auto t = taken.begin(); t != taken.end();) {
            if (isInsideAnyCase(it.key(), t.key())) {
                delete t.value();
                t = taken.erase(t);
            } else {
                ++t;
            }
        }
        taken.insert(it.key(), it.value());
    }
    if (taken.size() < before)
        MLOG_INFO(confirmStatePlannerLocalLog,
                  QStringLiteral("Reduced LDEL from %1 to %2").arg(before).arg(taken.size()));
    // The old table still contains pointers freed above, so it must be replaced before the next
    // step walks it.
    followUps.localDeletes = taken;
    keepFoldersGivenNewFiles(followUps);
}

// Replaces the single delete of a folder by narrower ones: whole subfolders that are gone and
// receive nothing, and single recorded files elsewhere below it. It expects the table already
// reduced, so that no other delete lies below a folder it keeps.
void ConfirmStatePlanner::keepFoldersGivenNewFiles(ConfirmFollowUps &followUps)
{
    MDownloadEvent *download = followUps.downloadEvent;
    const std::shared_ptr<msynccontext> &context = m_context.context;
    if (!download || !context || !context->folderCache || !context->database)
        return;
    // New deletes wait here until the loop is over, because inserting into the hash being walked
    // could invalidate the iterator.
    QHash<QString, MLocalDeleteEvent *> recorded;
    for (auto it = followUps.localDeletes.begin(); it != followUps.localDeletes.end();) {
        // A copy, not a reference: the entry owning the key is erased below while the name is
        // still in use. Paths that are not known folders get an empty list and keep their delete.
        const QString folder = it.key();
        const QStringList arriving =
            context->folderCache->hasFolder(folder) ? download->pathsUnder(folder) : QStringList();
        if (arriving.isEmpty()) {
            ++it;
            continue;
        }
        MLOG_INFO(confirmStatePlannerLocalLog,
                  QStringLiteral("Folder deleted here holds new files from elsewhere, kept: %1")
                      .arg(folder));
        delete it.value();
        it = followUps.localDeletes.erase(it);
        // The download writes into folders the engine makes: each folder
        // from the kept one down to a new file's is made again here.
        for (const QString &path : arriving) {
            // Climbs from the file's parent until a folder exists or the kept folder has been
            // passed. For /s/a and a new /s/a/b/c.txt it handles /s/a/b and /s/a, then stops at
            // /s, which is shorter than the kept path.
            for (QString parent = path.left(path.lastIndexOf(QLatin1Char('/')));
                 parent.size() >= folder.size() && !QFileInfo(parent).isDir();
                 parent = parent.left(parent.lastIndexOf(QLatin1Char('/'))))
                remoteFolderAdded(toRemote(parent), parent); // its recorded spelling
        }
        const QStringList folders = context->folderCache->folderPaths();
        // A folder below that is gone here and receives nothing goes at the
        // service whole, the topmost of such (its delete lists it there
        // first and keeps what another device wrote into it). With only its
        // files deleted it stayed, empty, at the service and on the other
        // devices, while this computer no longer had it.
        QStringList goneFolders;
        const auto inGone = [&](const QString &path) {
            return std::any_of(goneFolders.cbegin(), goneFolders.cend(), [&](const QString &gone) {
                return gone == path || isInsideAnyCase(gone, path);
            });
        };
        for (const QString &below : folders) {
            if (!isInsideAnyCase(folder, below) || inGone(below)
                || std::any_of(arriving.cbegin(), arriving.cend(), [&](const QString &path) {
                       return isInsideAnyCase(below, path);
                   }))
                continue;
            // Only a folder positively gone: one that cannot be looked at stays.
            if (LocalVersionCheck::fileAgainst(below, MSyncFile())
                != LocalVersionCheck::File::Absent)
                continue;
            // Folder paths are not assumed to come parents first. If /s/a/old/x was collected
            // before /s/a/old, it is removed here, so only the topmost gone folder gets a delete.
            goneFolders.erase(std::remove_if(goneFolders.begin(),
                                             goneFolders.end(),
                                             [&](const QString &gone) {
                                                 return isInsideAnyCase(below, gone);
                                             }),
                              goneFolders.end());
            goneFolders.append(below);
        }
        for (const QString &gone : qAsConst(goneFolders)) {
            // The check also guards ownership: inserting over an existing key would lose the
            // pointer to the event already there.
            if (!recorded.contains(gone))
                recorded.insert(gone, new MLocalDeleteEvent(gone));
        }
        for (const QString &below : folders) {
            // The kept folder itself is included so that its direct files are examined. Subfolders
            // in the gone list are skipped, as their own delete already takes in their files.
            if ((below != folder && !isInsideAnyCase(folder, below)) || inGone(below))
                continue;
            const qint64 id = context->folderCache->folderByPath(below).id();
            const QHash<QString, MSyncFile> files = context->database->getFilesByFolder(id);
            for (auto file = files.cbegin(); file != files.cend(); ++file) {
                // Only a file positively gone: one that cannot be looked at stays.
                if (!download->covers(file.key()) && !recorded.contains(file.key())
                    && LocalVersionCheck::fileAgainst(file.key(), file.value())
                           == LocalVersionCheck::File::Absent)
                    recorded.insert(file.key(), new MLocalDeleteEvent(file.key()));
            }
        }
    }
    for (auto it = recorded.cbegin(); it != recorded.cend(); ++it)
        followUps.localDeletes.insert(it.key(), it.value());
}

} // namespace MSync
