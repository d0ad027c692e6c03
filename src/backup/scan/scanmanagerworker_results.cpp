// The server's answers to the removals the scanner asked for, the actions
// the state tracker releases when work ends, and the answers to the shell
// extension's path-state queries.
#include "backup/mountpoint/mexcluder.h"
#include "backup/scan/scandatabase.h"
#include "backup/scan/scanmanagerworker.h"
#include "backup/scan/scantaskqueue.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "lib/shell-ext/shell-ext-net/shellnotify.h"

#include <QDebug>
#include <QFileInfo>
#include <QMap>
#include <QMutexLocker>

namespace {

// Settles the server's removal answers and sends out the work they unblock. processResults drains
// m_networkResults, clears each row from m_scanState, lets runReleasedActions hand on whatever
// that released, and then has applyRemovalResult bring the database row in line with the answer.
// Answered, overdue and cancelled removals meet in compareAgainAfterRemoval, which rescans a
// parent folder when its contents may no longer match the rows. m_removalsInFlight and
// m_foldersAwaitingRemovals carry the state between these steps. answerStateQueries stands apart:
// it reads the same tracker and rows but changes neither.
const Log::LoggerRef scanManagerWorkerResultsLog("SMW");

using Finding = ScanManagerMessage::ScanFinding;
using FindingsByFolder = QMap<int, ScanMessageFindingList>;

// Groups findings by backup folder, so that the callers make one push_found call per folder
// instead of one per finding.
void append(FindingsByFolder &out, int mountpointId, const std::shared_ptr<Finding> &finding)
{
    ScanMessageFindingList &list = out[mountpointId];
    // The map's operator[] inserts a null pointer for a new key, so the first finding of a backup
    // folder has to create the list.
    if (!list)
        list = std::make_shared<QList<std::shared_ptr<Finding>>>();
    list->append(finding);
}

} // namespace

// A caller with an open database batch commits it first, as scanTree does, because the row changes
// made here must not be held back with the scan's rows.
void ScanManagerWorker::processResults()
{
    QList<Scan::ServerResult> results;
    {
        // The lock covers only the swap. Answers that arrive during the loop collect in the
        // emptied member and wait for the next call, and the database work runs without holding up
        // other users of the mutex.
        QMutexLocker locker(&dataMutex());
        results.swap(m_networkResults);
    }
    for (const Scan::ServerResult &result : results) {
        if (result.isFolder)
            m_scanState.clearFolder(result.rowId);
        else
            m_scanState.clearFile(result.rowId);
        // Clearing the row above may have released actions. They are run before
        // applyRemovalResult, so they read their rows before this answer deletes or restores any.
        runReleasedActions();
        applyRemovalResult(result);
        const auto root = m_rootFolders.constFind(result.mountpoint);
        // Only affects the log: the root folder's activity stands for the whole backup folder.
        if (root != m_rootFolders.constEnd() && !m_scanState.isFolderActive(root.value())) {
            MLOG_TRACE(scanManagerWorkerResultsLog,
                       QStringLiteral("Mountpoint %1 (%2) now idle")
                           .arg(result.mountpoint)
                           .arg(root.value()));
            MLOG_TRACE(scanManagerWorkerResultsLog, m_scanState.dump());
        }
    }
    // Actions released by the end of an upload (a removal that waited for
    // it, a folder now complete) go out now, not with some later answer.
    runReleasedActions();
    dropOverdueRemovals();
}

void ScanManagerWorker::runReleasedActions()
{
    // A released removal goes out only when its path is still gone (or now
    // excluded): a path back on disk is the service's to keep.
    const auto global = m_excluders.value(-1);
    // An existing path counts as back unless the global excluder, stored under key -1, covers it.
    // So a file still on disk that has since been excluded gives false and its removal goes out,
    // while a plain re-created file gives true and is kept.
    const auto isBack = [&global](const QString &path) {
        return path_exists(path) && !(global && global->isExcluded(path));
    };
    if (m_scanState.hasReadyFileActions()) {
        FindingsByFolder out;
        // The actions are held in a local hash, so the addFile calls below can change the tracker
        // without disturbing this iteration.
        const QHash<int, int> actions = m_scanState.takeReadyFileActions();
        for (auto it = actions.constBegin(); it != actions.constEnd(); ++it) {
            const auto row = m_database->file(it.key());
            if (!row || row->id == -1) {
                MLOG_WARN(scanManagerWorkerResultsLog,
                          QStringLiteral("Invalid file encountered in file_actions_ready %1")
                              .arg(it.key()));
                continue;
            }
            // Removed is the one action handled for files; anything else is logged and dropped,
            // since it has already been taken from the tracker.
            if (it.value() != ScanManagerMessage::Removed) {
                MLOG_ERROR(scanManagerWorkerResultsLog,
                           QStringLiteral("Unexpected action received for file %2 : %1")
                               .arg(it.value())
                               .arg(it.key()));
                continue;
            }
            if (isBack(row->path)) {
                // It came back; the next scan of its folder compares it.
                MLOG_TRACE(scanManagerWorkerResultsLog,
                           QStringLiteral("Ignoring invalidated defered delete of %1")
                               .arg(row->path));
                compareAgainAfterRemoval(row->parent, row->path);
                continue;
            }
            // Registers the file as work in progress again before the finding is pushed. The
            // matching clearFile happens in processResults when the server's answer to this
            // removal comes in.
            m_scanState.addFile(row->id, row->parent);
            auto finding = std::make_shared<Finding>(Finding::File, ScanManagerMessage::Removed);
            finding->path = row->path;
            finding->size = row->size;
            finding->id = row->id;
            finding->parent = row->parent;
            MLOG_TRACE(scanManagerWorkerResultsLog,
                       QStringLiteral("Sending queued delete file (%1) - %2 %3")
                           .arg(row->id)
                           .arg(row->path)
                           .arg(row->parent));
            append(out, row->mountpoint, finding);
        }
        for (auto it = out.constBegin(); it != out.constEnd(); ++it)
            push_found(it.key(), it.value());
    }

    if (m_scanState.hasReadyFolderActions()) {
        FindingsByFolder out;
        const QHash<int, int> actions = m_scanState.takeReadyFolderActions();
        for (auto it = actions.constBegin(); it != actions.constEnd(); ++it) {
            const int id = it.key();
            // Skipped without a warning, unlike an id whose row cannot be found.
            if (id == -1)
                continue;
            const auto row = m_database->folder(id);
            if (!row || row->id == -1) {
                MLOG_WARN(scanManagerWorkerResultsLog,
                          QStringLiteral("Invalid folder encountered in folder_actions_ready %1")
                              .arg(id));
                continue;
            }
            if (it.value() == ScanManagerMessage::Removed) {
                if (isBack(row->path)) {
                    // Renamed away and back, or replaced: the service keeps
                    // it, and its parent takes it up again.
                    MLOG_DEBUG(scanManagerWorkerResultsLog,
                               QStringLiteral("Not removing folder back on disk: %1")
                                   .arg(row->path));
                    compareAgainAfterRemoval(row->parent, row->path);
                    continue;
                }
                // As with files, the folder is registered before its removal is pushed, and
                // clearFolder in processResults undoes it when the answer arrives.
                m_scanState.addFolder(id);
                auto finding =
                    std::make_shared<Finding>(Finding::Folder, ScanManagerMessage::Removed);
                finding->path = row->path;
                finding->id = row->id;
                finding->parent = row->parent;
                MLOG_DEBUG(scanManagerWorkerResultsLog,
                           QStringLiteral("Sending queueud delete dir [%1] - %2")
                               .arg(id)
                               .arg(row->path));
                append(out, row->mountpoint, finding);
            } else if (it.value() == ScanManagerMessage::Persisted) {
                // Needs no answer from the server: the row is marked and the shell is told at
                // once, so nothing is added to the findings.
                m_database->setFolderPersisted(id, false);
                shell_notify_path_changed(m_database->folderPath(id));
            } else {
                MLOG_ERROR(scanManagerWorkerResultsLog,
                           QStringLiteral("Unexpected action receive for folder %2: [%1]")
                               .arg(it.value())
                               .arg(id));
            }
        }
        for (auto it = out.constBegin(); it != out.constEnd(); ++it)
            push_found(it.key(), it.value());
    }
}

void ScanManagerWorker::dropOverdueRemovals()
{
    if (m_removalsInFlight.isEmpty())
        return;
    // Overdue entries leave m_removalsInFlight before the loop, so compareAgainAfterRemoval does
    // not hold a parent back for the very removal that has just been given up. The limit is
    // measured on a monotonic clock, which changes to the system time do not affect.
    const auto overdue =
        m_removalsInFlight.takeOverdue(m_monotonic.elapsed(), m_removalAnswerLimitMsecs);
    for (const RemovalsInFlight::Removal &removal : overdue) {
        MLOG_WARN(scanManagerWorkerResultsLog,
                  QStringLiteral("No answer to the removal of %1 within %2 ms")
                      .arg(removal.path)
                      .arg(m_removalAnswerLimitMsecs));
        compareAgainAfterRemoval(removal.parent, removal.path);
    }
}

bool ScanManagerWorker::isDeferredFolder(const QString &path) const
{
    if (m_deferredFolders.isEmpty())
        return false;
    // Tests the path and then each ancestor by cutting at the last slash: "/a/b/c" tries "/a/b/c",
    // "/a/b" and "/a", then becomes empty and ends the loop. Without a slash lastIndexOf gives -1,
    // which qMax turns into 0, so "C:" also ends up empty.
    for (QString above = path; !above.isEmpty();
         above.truncate(qMax(0, above.lastIndexOf(QLatin1Char('/'))))) {
        if (m_deferredFolders.contains(above))
            return true;
    }
    return false;
}

// Rescans a folder in two cases: it was marked in m_foldersAwaitingRemovals, or the removed path
// exists on disk again. An empty removedPath rules out the second case, so only a marked folder is
// then scanned.
void ScanManagerWorker::compareAgainAfterRemoval(int folderId, const QString &removedPath)
{
    const bool awaited = m_foldersAwaitingRemovals.contains(folderId);
    if (!awaited && (removedPath.isEmpty() || !path_exists(removedPath)))
        return;
    const auto folder = m_database->folder(folderId);
    if (!folder || folder->id == -1)
        return;
    // Still waiting when another removal of the same name is under way: that
    // one's answer comes back here.
    if (awaited && m_removalsInFlight.isUnderWay(removedPath.toCaseFolded()))
        return;
    // The mark goes first so that one wait leads to one scan, and the stored checksum is emptied
    // before the scan starts so that the old value is not there to compare against.
    m_foldersAwaitingRemovals.remove(folderId);
    m_database->updateFolderChecksum(QByteArray(), folderId);
    startFolderScan(folder->mountpoint, folder->path);
}

void ScanManagerWorker::applyRemovalResult(const Scan::ServerResult &result)
{
    const int errorType = result.error.type();
    // Taken before any of the early returns, so an answered removal never lingers as in flight,
    // whether it succeeded or failed.
    const QString sentPath = m_removalsInFlight.take(result.rowId, result.isFolder).path;
    if (result.isFolder) {
        const auto row = m_database->folder(result.rowId);
        if (!row || row->id == -1)
            return;
        // A folder the server kept returns to Persisted with its tree.
        if (errorType != Error::NoError) {
            m_database->restoreFolder(result.rowId);
        } else if (row->state == ScanManagerMessage::Removed) {
            // The row was read beforehand, so its parent and path are still at hand for the
            // comparison after the purge.
            m_database->purgeFolder(result.rowId);
        } else {
            // Taken up again meanwhile: kept, and its parent compares it.
            MLOG_DEBUG(scanManagerWorkerResultsLog,
                       QStringLiteral("Keeping re-added folder %1").arg(row->path));
            // Marking the parent makes the call below rescan it even if the folder's path is not
            // on disk at this moment.
            m_foldersAwaitingRemovals.insert(row->parent);
        }
        compareAgainAfterRemoval(row->parent, row->path);
        return;
    }
    // DoesNotExist counts as success for a file: the server no longer has it, which is what the
    // removal was for, so the row is settled below as usual.
    if (errorType != Error::NoError && errorType != Error::DoesNotExist) {
        qDebug() << Q_FUNC_INFO << "Error on delete return... Error was not 404"
                 << Error::typeName(errorType) << result.error.toString();
        // The next scan handles the file again.
        m_database->setFilePersisted(result.rowId, QString(), true);
        if (const auto row = m_database->file(result.rowId); row && row->id != -1)
            compareAgainAfterRemoval(row->parent, QString());
        return;
    }
    const auto row = m_database->file(result.rowId);
    if (!row || row->id == -1) {
        MLOG_ERROR(scanManagerWorkerResultsLog,
                   QStringLiteral("Received request to delete a file that does not exist in the "
                                  "DB: %1")
                       .arg(result.rowId));
        return;
    }
    // The row's present state decides, not the one it had when the removal was sent, because a
    // scan may have taken the file up again in between.
    switch (row->state) {
    case ScanManagerMessage::Removed:
    case ScanManagerMessage::CancelUpload:
    case ScanManagerMessage::PersistedError:
        m_database->deleteFileRow(result.rowId);
        break;
    default:
        MLOG_ERROR(scanManagerWorkerResultsLog,
                   QStringLiteral("Trying to remove a file that is not ready for deletion: %1")
                       .arg(row->path));
        // Gone at the service all the same: times no file has make the next
        // comparison hand it over again.
        if (row->state == ScanManagerMessage::Persisted)
            m_database->updateFileTimes(row->id, row->size, 0, 0);
        m_database->updateFolderChecksum(QByteArray(), row->parent);
        break;
    }
    // Prefers the path the removal was sent with, as that is the name other entries may be waiting
    // for; the row's path serves when none was recorded.
    compareAgainAfterRemoval(row->parent, sentPath.isEmpty() ? row->path : sentPath);
}

void ScanManagerWorker::answerStateQueries()
{
    QStringList queries;
    bool queueEmpty = true;
    {
        QMutexLocker locker(&dataMutex());
        if (m_stateQueries.isEmpty())
            return;
        queries.swap(m_stateQueries);
        // Only this thread takes tasks, so what waits now still waits below.
        queueEmpty = m_queue->isEmpty();
    }
    for (const QString &path : queries) {
        const bool isDir = QFileInfo(path).isDir();
        // For anything but an existing directory the last component is cut off, so "/a/b/c.txt"
        // looks up "/a/b". A path that is gone from disk is treated as a file too.
        const QString folder = isDir ? path : path.section(QLatin1Char('/'), 0, -2);
        const int id = m_database->folderId(folder);
        const bool active = m_scanState.isFolderActive(id);
        shellext::net::PathState state = shellext::net::Updated;
        if (id == -1) {
            // An unknown folder may still be reached by a queued task, so it is an error only when
            // nothing was waiting.
            state = queueEmpty ? shellext::net::PathState::Error : shellext::net::Working;
        } else if (isDir) {
            // A folder's answer rests on the tracker alone. A file's row is read only while its
            // folder is active; in an idle folder the file keeps the initial Updated.
            state = active ? shellext::net::Working : shellext::net::Updated;
        } else if (active) {
            const Scan::Database::FileRow row = m_database->fileByPath(path, id);
            if (row.state == ScanManagerMessage::Persisted)
                state = shellext::net::Updated;
            else if (row.state == ScanManagerMessage::PersistedError)
                state = shellext::net::PathState::Error;
            else
                state = shellext::net::Working;
        }
        emit pathQueried(path, state);
    }
}
