#include "sync/events/confirmstateplanner.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/casepairs.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/syncpaths.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"
#include "sync/events/contentrenames.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/mlocaldeleteevent.h"
#include "sync/events/mlocalfolderadded.h"
#include "sync/events/mlocalmoveevent.h"
#include "sync/events/mremotefolderadded.h"
#include "sync/events/muploadevent.h"
#include "sync/events/sharedfoldermanager.h"

#include <QFileInfo>

#include <algorithm>

namespace MSync {

namespace {

const Log::LoggerRef confirmStatePlannerLog("MCONF");

template<typename Set>
QList<typename Set::value_type> listOf(const Set &set)
{
    return QList<typename Set::value_type>(set.cbegin(), set.cend());
}

// The items of `from` that `other` lacks (folder paths or file states).
// Built from lookups alone: a copy of `from` with the common items removed
// costs a copy of every item and a removal of nearly all of them when
// little changed.
template<typename Set>
Set without(const Set &from, const Set &other)
{
    Set left;
    for (const auto &item : from) {
        if (!other.contains(item))
            left.insert(item);
    }
    return left;
}

// Folder paths parents first: a plan never depends on a set's order, and a
// delete of a parent then holds its children.
QList<QString> foldersParentsFirst(const QSet<QString> &set)
{
    QList<QString> folders = listOf(set);
    std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return folders;
}

// On a file system that tells letter case apart both spellings of a pair
// can exist: a local pair is a rename only when the removed one is gone.
bool goneFromDisk(const QString &path)
{
    return !path_exists_as_is(path);
}

} // namespace

std::unique_ptr<ConfirmPlanner> makeConfirmPlanner()
{
    return std::make_unique<ConfirmStatePlanner>();
}

bool isInsideAnyCase(const QString &outer, const QString &inner)
{
    return outer.size() < inner.size() && inner.at(outer.size()) == QLatin1Char('/')
           && inner.startsWith(outer, Qt::CaseInsensitive);
}

void ConfirmStatePlanner::begin(const ConfirmPictures &pictures,
                                const ConfirmPlanContext &context,
                                ConfirmFollowUps &followUps)
{
    m_pictures = &pictures;
    m_context = context;
    m_plan = &followUps;
    m_movesByOldPath.clear();
    m_remoteRenamedFrom.clear();
    m_remoteRenamedTo.clear();
    m_remoteRenames.clear();
    m_twinRows.clear();
    m_renamedAside.clear();
    m_goneDecomposed.clear();
    for (const QString &folder : pictures.database.folders) {
        const QString composed = folder.normalized(QString::NormalizationForm_C);
        if (composed == folder || QFileInfo(folder).isDir())
            continue;
        const auto found = m_goneDecomposed.find(composed);
        if (found == m_goneDecomposed.end())
            m_goneDecomposed.insert(composed, folder);
        else
            found->clear();
    }
    for (MLocalMoveEvent *move : qAsConst(followUps.localMoves))
        m_movesByOldPath.insert(move->oldLocalPath(), move);
}

void ConfirmStatePlanner::plan(const ConfirmPictures &pictures,
                               const ConfirmPlanContext &context,
                               ConfirmFollowUps &followUps)
{
    begin(pictures, context, followUps);
    const RemotePicture &remote = pictures.remote;
    const DatabasePicture &database = pictures.database;
    const DiskPicture &disk = pictures.disk;

    const bool filesDiffer = database.localStates != disk.localStates;
    const bool remoteFilesDiffer = database.remoteStates != remote.states;
    MLOG_INFO(confirmStatePlannerLog,
              QStringLiteral("Folders F:%1 D:%2 R:%3")
                  .arg(disk.folders.size())
                  .arg(database.folders.size())
                  .arg(remote.folders.size()));
    MLOG_INFO(confirmStatePlannerLog,
              QStringLiteral("Files F:%1 D:%2 R:%3")
                  .arg(disk.localStates.size())
                  .arg(database.localStates.size())
                  .arg(remote.states.size()));
    addFolderRows();

    bool foldersDiffer = compareLocalFolders();
    foldersDiffer = compareRemoteFolders() || foldersDiffer;
    MLOG_TRACE(confirmStatePlannerLog,
               QStringLiteral("Folders are %1in sync : Remote(%2) Filesystem(%3) Database(%4)")
                   .arg(foldersDiffer ? QStringLiteral("not ") : QString())
                   .arg(remote.folders.size())
                   .arg(disk.folders.size())
                   .arg(database.folders.size()));

    // Equal sets leave nothing either way: no second pass over them.
    const RemoteStateSet remoteAdded =
        remoteFilesDiffer ? without(remote.states, database.remoteStates) : RemoteStateSet();
    const RemoteStateSet remoteRemoved =
        remoteFilesDiffer ? without(database.remoteStates, remote.states) : RemoteStateSet();
    // The files the service holds in another version than the database
    // records (or that it has and the database does not): a file changed
    // here is a conflict only with one of these. One the service still holds
    // as recorded is uploaded, whatever else changed there.
    QSet<QString> remotePaths;
    remotePaths.reserve(remoteAdded.size());
    for (const RemoteFileState &state : remoteAdded)
        remotePaths.insert(state.remotePath);

    if (filesDiffer || remoteFilesDiffer)
        dropTwinRows();
    if (filesDiffer)
        compareLocalFiles(remotePaths);
    if (remoteFilesDiffer)
        compareRemoteFiles(remoteAdded, remoteRemoved);
    completeKnownMoves();
    MLOG_TRACE(confirmStatePlannerLog,
               QStringLiteral("Files are %1in sync : Remote(%2) Filesystem(%3) Database(%4)")
                   .arg(filesDiffer || remoteFilesDiffer ? QStringLiteral("not ") : QString())
                   .arg(remote.states.size())
                   .arg(disk.localStates.size())
                   .arg(database.localStates.size()));
    keepPresentFiles();
    dropFoldersNewOnBothSides();
}

void ConfirmStatePlanner::keepPresentFiles()
{
    // A planned local delete deletes on the service. A path still on disk
    // was only missed by the walk (an unreadable folder, say): that is no
    // sign it is gone.
    for (auto it = m_plan->localDeletes.begin(); it != m_plan->localDeletes.end();) {
        if (path_exists_as_is(it.key())) {
            MLOG_WARN(confirmStatePlannerLog,
                      QStringLiteral("Not deleting %1: it is still on disk").arg(it.key()));
            delete it.value();
            it = m_plan->localDeletes.erase(it);
        } else {
            ++it;
        }
    }
}

void ConfirmStatePlanner::addFolderRows()
{
    const QSet<QString> &known = m_pictures->database.folders;
    MSyncFolderCache *cache = m_context.context->folderCache.get();
    for (const QString &path : m_pictures->disk.folders) {
        // The second name of a letter-case pair (or a folder below one)
        // stays unknown: known, it would tie with the first and could take
        // over the first's item at the service.
        if (!known.contains(path) && case_twin_holding(*m_context.context, path).isEmpty())
            cache->ensureFolderId(path);
    }
    MLOG_TRACE(confirmStatePlannerLog, QStringLiteral("Added folders to db"));
}

bool ConfirmStatePlanner::compareLocalFolders()
{
    const QSet<QString> &disk = m_pictures->disk.folders;
    const QSet<QString> &database = m_pictures->database.folders;
    if (disk == database)
        return false;
    QList<QString> added = foldersParentsFirst(without(disk, database));
    QList<QString> removed = foldersParentsFirst(without(database, disk));
    QList<QPair<QString, QString>> pairs;
    pairCaseRenames(added, removed, pairs, goneFromDisk);
    pairContentRenames(added, removed, pairs);

    SharedFolderManager *shares = m_context.context->sharedFolders.get();
    for (const QString &path : qAsConst(added)) {
        const QPair<bool, QString> recorded =
            shares ? shares->dotfileLocalPath(path) : qMakePair(false, QString());
        if (recorded.first) {
            MLOG_DEBUG(confirmStatePlannerLog,
                       QStringLiteral("detected shared folder move: %1 => %2")
                           .arg(recorded.second, path));
            localPathMoved(recorded.second, path, true);
        } else {
            localFolderAdded(path);
        }
    }
    for (const QString &path : qAsConst(removed)) {
        MLOG_TRACE(confirmStatePlannerLog, QStringLiteral("Add delete %1").arg(path));
        localPathDeleted(path, true);
    }
    for (const auto &pair : qAsConst(pairs))
        localPathMoved(pair.first, pair.second, true);
    MLOG_TRACE(confirmStatePlannerLog, QStringLiteral("local folder set resolved"));
    return true;
}

void ConfirmStatePlanner::pairContentRenames(QList<QString> &added,
                                             QList<QString> &removed,
                                             QList<QPair<QString, QString>> &pairs) const
{
    RenameSideView disk;
    disk.mayLand = [this](const QString &path) {
        // The service refuses a move onto a folder it holds.
        const QString remote = toRemote(path);
        return !remote.isEmpty() && !m_pictures->remote.folders.contains(remote);
    };
    disk.mayMove = [this](const QString &old) {
        // A folder the service no longer has cannot be moved there.
        return goneFromDisk(old) && m_pictures->remote.folders.contains(toRemote(old));
    };
    disk.recordedBelow = [this](const QString &old) {
        return contentBelow(m_pictures->database.localStates, old);
    };
    disk.foundBelowEach = [this](const QSet<QString> &folders) {
        return contentBelowEach(m_pictures->disk.localStates, folders);
    };
    disk.pairedLine = QStringLiteral("Folder renamed while unsent: %1 >> %2");
    QSet<QString> pairedOld;
    QSet<QString> pairedNew;
    pairByContent(added, removed, disk, pairedOld, pairedNew, pairs);
}

void ConfirmStatePlanner::pairRemoteContentRenames(QList<QString> &added,
                                                   QList<QString> &removed,
                                                   QList<QPair<QString, QString>> &pairs)
{
    RenameSideView service;
    service.mayLand = [this](const QString &path) {
        // The new name must be free here.
        const QString local = toLocal(path);
        return !local.isEmpty() && !m_pictures->disk.folders.contains(local) && goneFromDisk(local);
    };
    service.mayMove = [this](const QString &old) {
        const QString local = toLocal(old);
        return !local.isEmpty() && m_pictures->disk.folders.contains(local);
    };
    service.recordedBelow = [this](const QString &old) {
        FolderContent files = contentBelow(m_pictures->database.remoteStates, old);
        if (files.isEmpty())
            return files;
        // Every file below the old folder is still on disk: the move carries
        // it along, and one changed here since goes up at the new path after
        // the move (uploadsFollowMove). One deleted here is no rename.
        const QString prefix = toLocal(old) + QLatin1Char('/');
        QSet<QString> onDisk;
        for (const LocalFileState &state : m_pictures->disk.localStates) {
            const QString path = state.path.toString();
            if (path.startsWith(prefix))
                onDisk.insert(path);
        }
        int present = 0;
        for (const LocalFileState &state : m_pictures->database.localStates) {
            if (onDisk.contains(state.path.toString()))
                ++present;
        }
        if (present != files.size())
            files.clear();
        return files;
    };
    service.foundBelowEach = [this](const QSet<QString> &folders) {
        return contentBelowEach(m_pictures->remote.states, folders);
    };
    service.pairedLine = QStringLiteral("Folder renamed on the service: %1 >> %2");
    // Another device may have written into the folder before (or after)
    // renaming it: its new files come as downloads after the move.
    service.newMayHoldMore = true;
    const int before = pairs.size();
    pairByContent(added, removed, service, m_remoteRenamedFrom, m_remoteRenamedTo, pairs);
    for (int i = before; i < pairs.size(); ++i)
        m_remoteRenames.insert(pairs.at(i).second, pairs.at(i).first);
}

bool ConfirmStatePlanner::compareRemoteFolders()
{
    const QSet<QString> &remote = m_pictures->remote.folders;
    const QSet<QString> &database = m_pictures->database.remoteFolders;
    if (remote == database)
        return false;
    QList<QString> added = foldersParentsFirst(without(remote, database));
    QList<QString> removed = foldersParentsFirst(without(database, remote));
    QList<QPair<QString, QString>> pairs;
    // The service tells names apart without letter case: both spellings
    // never exist there at once.
    pairCaseRenames(added, removed, pairs, [](const QString &) { return true; });
    pairRemoteContentRenames(added, removed, pairs);

    for (const QString &path : qAsConst(removed)) {
        // A folder whose uploads are blocked may simply not have reached the
        // service yet: deleting it here would delete files never uploaded.
        if (hasUploadBlockUnder(toLocal(path))) {
            MLOG_TRACE(confirmStatePlannerLog,
                       QStringLiteral("Ignoring missing folder due to block %1")
                           .arg(toLocal(path)));
            continue;
        }
        remotePathDeleted(path, true);
    }
    for (const auto &pair : qAsConst(pairs))
        remotePathMoved(pair.first, pair.second);
    const QSet<QString> topmost =
        sync_ancestor_paths_of_set(QSet<QString>(removed.cbegin(), removed.cend()), remoteRoot());
    for (const QString &path : topmost) {
        const QString local = toLocal(path);
        if (m_plan->localAdds.contains(local))
            continue;
        if (hasUploadBlockUnder(local))
            MLOG_TRACE(confirmStatePlannerLog,
                       QStringLiteral("Ignoring missing folder due to block %1").arg(local));
        else
            remotePathDeleted(path, true);
    }
    // Below a recorded folder gone from disk, in that folder's spelling, as
    // the files the service has there are downloaded.
    for (const QString &path : qAsConst(added))
        remoteFolderAdded(path, recordedSpelling(toLocal(path)));
    MLOG_TRACE(confirmStatePlannerLog, QStringLiteral("remote folder set resolved"));
    return true;
}

bool ConfirmStatePlanner::compareLocalFiles(const QSet<QString> &remotePaths)
{
    const LocalStateSet &disk = m_pictures->disk.localStates;
    const LocalStateSet &database = m_pictures->database.localStates;
    MLOG_TRACE(confirmStatePlannerLog,
               QStringLiteral("Local file diff : Database(%1) Filesystem(%2)")
                   .arg(database.size())
                   .arg(disk.size()));
    QList<LocalFileState> added = listOf(without(disk, database));
    QList<LocalFileState> removed = listOf(without(database, disk));
    // A kept twin's row names the other file's item: nothing follows from it.
    removed.erase(std::remove_if(removed.begin(),
                                 removed.end(),
                                 [&](const LocalFileState &state) {
                                     return m_twinRows.contains(state.path);
                                 }),
                  removed.end());
    QList<QPair<LocalFileState, LocalFileState>> pairs;
    pairCaseRenames(added, removed, pairs, [](const LocalFileState &state) {
        return goneFromDisk(state.path);
    });
    keepMovedTwinHolders(added, removed);
    for (const LocalFileState &state : qAsConst(removed)) {
        MLOG_TRACE(confirmStatePlannerLog, QStringLiteral("Add delete file %1").arg(state.path));
        localPathDeleted(state.path, false);
    }
    for (const LocalFileState &state : qAsConst(added))
        localFileChanged(remotePaths, state.path);
    for (const auto &pair : qAsConst(pairs))
        localPathMoved(pair.first.path, pair.second.path, false);
    MLOG_TRACE(confirmStatePlannerLog, QStringLiteral("local files resolved"));
    return true;
}

void ConfirmStatePlanner::keepMovedTwinHolders(const QList<LocalFileState> &added,
                                               const QList<LocalFileState> &removed) const
{
    if (added.size() < 2 || removed.isEmpty())
        return;
    const auto key = [](const LocalFileState &state) {
        const QString path = state.path;
        return QStringLiteral("%1|%2|%3")
            .arg(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1))
            .arg(state.size)
            .arg(state.modified);
    };
    QSet<QString> gone;
    for (const LocalFileState &state : removed)
        gone.insert(key(state));
    QHash<QString, bool> movedByPath; // the new files, and whether one was moved
    for (const LocalFileState &state : added)
        movedByPath.insert(state.path, gone.contains(key(state)));
    for (auto it = movedByPath.cbegin(); it != movedByPath.cend(); ++it) {
        if (!it.value())
            continue;
        const QString &path = it.key();
        for (const QString &twin : case_twins_of(path)) {
            // Only a twin as new here as the moved file, and not itself one.
            if (movedByPath.value(twin, true))
                continue;
            report_case_twin(twin, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
        }
    }
}

bool ConfirmStatePlanner::compareRemoteFiles(const RemoteStateSet &remoteAdded,
                                             const RemoteStateSet &remoteRemoved)
{
    MLOG_TRACE(confirmStatePlannerLog,
               QStringLiteral("Remote file diff : Database(%1) Remote(%2)")
                   .arg(m_pictures->database.remoteStates.size())
                   .arg(m_pictures->remote.states.size()));
    QList<RemoteFileState> added = listOf(remoteAdded);
    QList<RemoteFileState> removed = listOf(remoteRemoved);
    // The files of a folder renamed on the service move with it; one new
    // there since is downloaded into it after the move.
    added.erase(std::remove_if(added.begin(),
                               added.end(),
                               [&](const RemoteFileState &state) {
                                   return insideAny(state.remotePath, m_remoteRenamedTo)
                                          && carriedByRename(state);
                               }),
                added.end());
    removed.erase(std::remove_if(removed.begin(),
                                 removed.end(),
                                 [&](const RemoteFileState &state) {
                                     return insideAny(state.remotePath, m_remoteRenamedFrom)
                                            || m_twinRows.contains(state.localPath);
                                 }),
                  removed.end());
    QList<QPair<RemoteFileState, RemoteFileState>> pairs;
    pairCaseRenames(added, removed, pairs, [](const RemoteFileState &) { return true; });
    for (const RemoteFileState &state : qAsConst(removed))
        remotePathDeleted(state.remotePath, false);
    for (const RemoteFileState &state : qAsConst(added))
        remoteFileChanged(state);
    for (const auto &pair : qAsConst(pairs))
        remotePathMoved(pair.first.remotePath, pair.second.remotePath);
    MLOG_TRACE(confirmStatePlannerLog, QStringLiteral("remote files resolved"));
    return true;
}

bool ConfirmStatePlanner::carriedByRename(const RemoteFileState &state) const
{
    const QString path = state.remotePath;
    for (auto it = m_remoteRenames.cbegin(); it != m_remoteRenames.cend(); ++it) {
        if (!is_path_inside(it.key(), path))
            continue;
        RemoteFileState before = state;
        before.remotePath = it.value() + path.mid(it.key().size());
        return m_pictures->database.remoteStates.contains(before);
    }
    return false;
}

void ConfirmStatePlanner::completeKnownMoves()
{
    // A move the database recorded is carried out as a move, not as a
    // download of the old name and an upload of the new one.
    for (const MSyncFile &row : m_pictures->database.movingFiles) {
        MUploadEvent *upload = m_plan->uploadEvent;
        MDownloadEvent *download = m_plan->downloadEvent;
        if (upload && upload->hasFile(row.newPath()) && download
            && download->covers(row.localPath()) && download->removeFile(row.localPath())
            && upload->cancelFile(row.newPath()))
            localPathMoved(row.localPath(), row.newPath(), false);
    }
}

void ConfirmStatePlanner::dropFoldersNewOnBothSides()
{
    // Such a folder exists on both sides; its row came with addFolderRows.
    const QStringList locals = m_plan->localAdds.keys();
    for (const QString &local : locals) {
        const QString remote = toRemote(local);
        MRemoteFolderAdded *remoteAdd = m_plan->remoteAdds.take(remote);
        if (!remoteAdd)
            continue;
        delete remoteAdd;
        delete m_plan->localAdds.take(local);
    }
}

bool ConfirmStatePlanner::hasUploadBlockUnder(const QString &localPath) const
{
    return !localPath.isEmpty() && BlockIndex::hasUploadBlockUnder(localPath);
}

QString ConfirmStatePlanner::toLocal(const QString &remotePath) const
{
    return m_context.context->toLocalPath(remotePath);
}

QString ConfirmStatePlanner::toRemote(const QString &localPath) const
{
    return m_context.context->toRemotePath(localPath);
}

QString ConfirmStatePlanner::remoteRoot() const
{
    return m_context.context->data ? m_context.context->data->remote : QString();
}

} // namespace MSync
