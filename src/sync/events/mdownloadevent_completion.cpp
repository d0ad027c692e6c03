// The download event's settling of one file: the answer put in place and
// recorded, failures turned into blocks, time-only updates and local copies.
#include "foundation/conflictnames.h"
#include "foundation/filesystem.h"
#include "mftp/download/downloadtask.h"
#include "sync/core/blocks/block.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/records/syncnotice.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/events/checkedtrash.h"
#include "sync/events/downloadeventlog.h"
#include "sync/events/downloadplacement.h"
#include "sync/events/localversioncheck.h"
#include "sync/events/mcopyevent.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/syncdiagnostic.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

namespace MSync {

namespace {

const QString PartialSuffix = QStringLiteral(".mivraclouddownload");

int blockTypeForDownload(int error)
{
    switch (error) {
    case Error::RootDisappearedDownloadError:
        return BlockMissingDRoot;
    case Error::DoesNotExist:
        return BlockedDownload404;
    case Error::NoSpaceOnDevice:
        return BlockNoSpaceOnDevice;
    default:
        return BlockedDownload;
    }
}

// Tells the block index how the download of the file ended. A failed
// download is blocked under its remote path, one that found no folder root
// under its local path; false when neither holds a block of the file.
bool reportToBlockIndex(const SyncManagerMessage::SyncFile &file, bool ok)
{
    if (BlockIndex::downloadFinished(file.remotepath, ok))
        return true;
    return BlockIndex::blockTypeOf(file.localpath) == BlockMissingDRoot
           && BlockIndex::downloadFinished(file.localpath, ok);
}

ChangeOrigin downloadOrigin()
{
    ChangeOrigin origin;
    origin.setPrimary(QStringLiteral("Sync"), QStringLiteral("Mivra"));
    return origin;
}

qint64 modifiedSecs(const QString &path)
{
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

} // namespace

void MDownloadEvent::completed_download(SyncManagerMessage::SyncFile sf, Error err)
{
    MLOG_TRACE(downloadLog, QStringLiteral("Download %1 => %2").arg(sf.remotepath, err.toString()));
    bool temporary = false;
    if (sf.localpath.endsWith(PartialSuffix)) {
        const QString requested = requestedForShortName(sf.localpath, sf.id);
        if (!requested.isEmpty()) {
            // Written under the short hidden name: put in place from there.
            m_writtenPaths.insert(requested, sf.localpath);
            sf.localpath = requested;
        } else {
            sf.localpath.chop(PartialSuffix.size());
        }
        temporary = true;
    }
    const QString path = sf.localpath;
    // A second answer for a settled file would count it twice.
    if (!m_downloadFiles.contains(path) || m_settled.contains(path) || m_completing) {
        SyncDiagnostic{path, QString()}.report(QStringLiteral("sync.download.invalidreturn.file"));
        return;
    }
    if (stillHeld(path, err))
        return;
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink() && !path.endsWith(QLatin1String(".lnk"))) {
        SyncDiagnostic{path, QString()}.report(QStringLiteral("sync.download.invalidreturn.dir"));
        return;
    }
    if (followMove(sf, err))
        return;
    // The answers that arrived together are recorded in one transaction.
    m_context->database->batchThisTurn();
    MSyncFile row = m_context->database->getFileById(sf.id);
    if (row.isValid())
        sf.remotepath = row.remotePath();
    removeWorkingFile(path);
    const bool byBlockIndex = m_blockRetry || BlockIndex::hasDownloadBlockUnder(sf.remotepath);

    bool goneHere = false;
    if (err.type() == Error::NoError) {
        // Every step from here on goes from the file's folder opened below
        // the sync root; a link or a file in the way of that folder refuses
        // the download, which then waits as a block.
        DownloadPlacement place(m_context->localRoot(), path, writtenPath(path));
        const Answer answer = place.isRefused() ? Answer::Refused
                              : temporary       ? keepLocalEdit(place, path)
                                                : Answer::Replace;
        goneHere = answer == Answer::GoneHere;
        if (answer == Answer::Refused)
            err = place.refusal();
        else if (goneHere)
            place.dropPart();
        else if (answer == Answer::KeptBoth)
            err = Error(Error::LocalVersionChangedWhileDownloading,
                        QStringLiteral("Local version changed while downloading"));
        else if (answer == Answer::SameBytes)
            adoptSameBytes(place, path, sf.modified);
        else
            err = putInPlace(place, path, temporary);
    }
    m_requested.remove(path);
    const bool ok = err.type() == Error::NoError;
    count(path, sf.size, ok);
    const char *settled = m_doneCount + m_failedCount == m_totalCount ? "YES" : "NO";
    if (ok)
        MLOG_TRACE(downloadLog,
                   QStringLiteral("%1  Completed:%2 path:%3").arg(text(), settled, path));
    else
        MLOG_TRACE(downloadLog,
                   QStringLiteral("%1  Completed: %2 error: %3 path: %4")
                       .arg(text(), settled, err.toString(), path));
    if (ok) {
        if (!isAborted() && !goneHere)
            recordDownloaded(sf, row);
    } else {
        recordFailure(sf, row, err, byBlockIndex);
    }
    m_writtenPaths.remove(path);
    // The file is settled: the marks of what was written or removed go once
    // their echo is due, never to swallow a later change of the user's.
    m_context->ignoreList->expireBusyPath(path, BusyLocalWrite);
    m_context->ignoreList->expireBusyPath(path, BusyLocalRemove);
    finishDownloading();
}

void MDownloadEvent::handleUnfinished(const SyncManagerMessage::SyncFile &file)
{
    // The row is of a download or copy that never finished: its size and
    // checksum are the service's version, not what lies at the path. A file
    // of that version's size and time is the transfer's own, put in place
    // before its row was written. Any other was made there meanwhile, by the
    // user: it stays, and the service's version goes beside it under the
    // conflict name (keepLocalEdit), never over it.
    const QFileInfo info(file.localpath);
    if (info.isFile() && info.size() == file.size
        && info.lastModified().toSecsSinceEpoch() == file.modified) {
        MLOG_TRACE(downloadLog, QStringLiteral("Already in place %1").arg(file.localpath));
        completed_download(file, Error());
        return;
    }
    MLOG_TRACE(downloadLog,
               QStringLiteral("Not written by its download, kept %1").arg(file.localpath));
    requestDownload(file, true);
}

void MDownloadEvent::clearFolder(const QString &path,
                                 const LocalVersionCheck::FolderIdentity &checked)
{
    MLOG_WARN(downloadLog,
              QStringLiteral("Folder turned file. Deleting folder before download %1 ").arg(path));
    if (!m_context->folderCache->removeFolder(path))
        MLOG_WARN(downloadLog, QStringLiteral("Unable to clear folder for file... %1").arg(path));
    const QFileInfo found(path);
    if (!found.isDir() || found.isSymLink())
        return;
    // Only the folder checked goes, and of it only what is as checked: a
    // file saved into it since stays the user's, and the folder with it.
    m_context->ignoreList->addBusyPath(path, BusyLocalRemove);
    CheckedTrash trash(*m_context);
    const CheckedTrash::Outcome outcome = trash.folder(path, checked);
    if (outcome == CheckedTrash::Outcome::Failed)
        MLOG_WARN(downloadLog, QStringLiteral("Unable to delete folder for file %1").arg(path));
    else if (outcome == CheckedTrash::Outcome::Changed || outcome == CheckedTrash::Outcome::Kept)
        MLOG_WARN(downloadLog, QStringLiteral("Folder with local changes kept %1").arg(path));
    m_context->ignoreList->expireBusyPath(path, BusyLocalRemove);
}

bool MDownloadEvent::settleMovedAway(const SyncManagerMessage::SyncFile &file, const MSyncFile &row)
{
    const QString &path = file.localpath;
    if (!m_noticed.contains(path) || !row.isValid() || row.state() != UpdatedFileState
        || row.checksum().isEmpty()
        || LocalVersionCheck::fileAgainst(path, row) != LocalVersionCheck::File::Absent
        || !is_directory_attr(path.left(path.lastIndexOf(QLatin1Char('/')))))
        return false;
    MLOG_INFO(downloadLog,
              QStringLiteral("Gone from here since it was synced (moved or deleted): the "
                             "service's version is not put back at %1")
                  .arg(path));
    removeWorkingFile(path);
    count(path, file.size, true);
    return true;
}

bool MDownloadEvent::followMove(const SyncManagerMessage::SyncFile &answered, const Error &err)
{
    if (err.type() != Error::DoesNotExist || isAborted() || !m_context || !m_context->manager
        || !m_context->database)
        return false;
    const QString path = answered.localpath;
    const auto file = m_downloadFiles.constFind(path);
    if (file == m_downloadFiles.cend())
        return false;
    // Every step starts from the path the row names, through each move
    // taken in since; a path asked for already is not asked for again.
    const MSyncFile row = m_context->database->getFileById(answered.id);
    const QString moved =
        m_context->manager->followRemoteMoves(row.isValid() ? row.remotePath() : file->remotepath);
    // Only while the folder is here as it was: the move has yet to run.
    if (moved.isEmpty() || moved == m_followedMoves.value(path)
        || !is_directory_attr(path.left(path.lastIndexOf(QLatin1Char('/')))))
        return false;
    m_followedMoves.insert(path, moved);
    MLOG_INFO(downloadLog,
              QStringLiteral("Moved at the service since its change came: %1 is fetched from %2")
                  .arg(path, moved));
    SyncManagerMessage::SyncFile again = *file;
    again.remotepath = moved;
    // What was at the path when the download was first asked for still
    // decides what the answer may replace.
    const LocalState asked = m_requested.value(path);
    m_requestedBytes -= again.size;
    requestDownload(again);
    m_requested.insert(path, asked);
    return true;
}

QString MDownloadEvent::requestedForShortName(const QString &answered, qint32 id) const
{
    // A name 237 to 255 bytes long leaves no room for the suffix: the
    // download task wrote under a short hidden name in the same folder
    // instead, which names no file of this event by itself.
    if (!QFileInfo(answered).fileName().startsWith(QLatin1String(".~")))
        return QString();
    const auto writesTo = [&answered](const QString &path) {
        return Mftp::DownloadTask::shortTemporaryPath(path + PartialSuffix) == answered;
    };
    const MSyncFile row = m_context->database->getFileById(id);
    if (row.isValid() && m_downloadFiles.contains(row.localPath()) && writesTo(row.localPath()))
        return row.localPath();
    for (auto it = m_downloadFiles.cbegin(); it != m_downloadFiles.cend(); ++it) {
        if (writesTo(it.key()))
            return it.key();
    }
    return QString();
}

QString MDownloadEvent::writtenPath(const QString &localPath) const
{
    return m_writtenPaths.value(localPath, localPath + PartialSuffix);
}

MDownloadEvent::Answer MDownloadEvent::keepLocalEdit(DownloadPlacement &place,
                                                     const QString &localPath)
{
    const auto asked = m_requested.constFind(localPath);
    const LocalState now = localStateOf(place.existsAtName(), place.atName());
    if (asked == m_requested.cend() || *asked == now)
        return Answer::Replace;
    // The synced file the request found was renamed or deleted here while
    // its new version came: as for one gone before the download started
    // (settleMovedAway), the service's version is not put back; the move
    // or delete, once taken in, goes to the service with it. Under a
    // conflict name it would be a copy nobody made, and the move's old
    // name sent as a delete would take the edit from the service.
    if (asked->exists && !now.exists && place.isOpen()) {
        MLOG_INFO(downloadLog,
                  QStringLiteral("Gone from here while its new version came (moved or "
                                 "deleted): the service's version is not put back at %1")
                      .arg(localPath));
        return Answer::GoneHere;
    }
    if (place.partHoldsBytesAtName())
        return Answer::SameBytes;
    // The user's file wins; the service's bytes stay beside it.
    MLOG_WARN(downloadLog,
              QStringLiteral("Local file changed while downloading %1, download kept as %2")
                  .arg(localPath, keepBeside(place, localPath)));
    return Answer::KeptBoth;
}

QString MDownloadEvent::keepBeside(DownloadPlacement &place, const QString &localPath)
{
    const QString conflict = LocalVersionCheck(*m_context).freeConflictName(localPath);
    m_context->ignoreList->addBusyPath(conflict, BusyLocalWrite);
    const Platform::OsResult kept = place.partTo(conflict);
    m_context->ignoreList->expireBusyPath(conflict, BusyLocalWrite);
    if (kept.ok()) {
        // No echo is to hide the copy: it goes to the service too.
        LocalVersionCheck(*m_context).keep(conflict);
    } else {
        MLOG_WARN(downloadLog,
                  QStringLiteral("Unable to keep download as %1: %2").arg(conflict, kept.text()));
    }
    return conflict;
}

void MDownloadEvent::adoptSameBytes(DownloadPlacement &place,
                                    const QString &localPath,
                                    qint64 modified)
{
    // The file already holds the service's bytes: it becomes the synced
    // version in place, the downloaded copy goes.
    MLOG_TRACE(downloadLog, QStringLiteral("Same bytes already in place %1").arg(localPath));
    place.dropPart();
    const Platform::OsResult timed = place.setModifiedTime(modified);
    if (!timed.ok())
        MLOG_WARN(downloadLog,
                  QStringLiteral("Unable to set modified date : %1 (%2)")
                      .arg(localPath, timed.text()));
    markWritten(localPath, place.stampNow(), false);
}

void MDownloadEvent::markWritten(const QString &localPath, const FileStamp &stamp, bool newBytes)
{
    // The echo of this very file is the engine's; a later save is not.
    m_context->ignoreList->addBusyWrite(localPath, stamp, newBytes);
}

Error MDownloadEvent::putInPlace(DownloadPlacement &place, const QString &localPath, bool temporary)
{
    const bool hasTemporary = place.hasPart();
    const bool hasLocal = place.existsAtName();
    const char *failure = nullptr;
    if (temporary && hasLocal) {
        // The old version goes to the trash, never for good: the entry the
        // check found, from its folder.
        const Platform::OsResult aside = place.setAside();
        if (!aside.ok() && aside.error != ENOENT) {
            MLOG_WARN(downloadLog,
                      QStringLiteral("[1] Unable to remove old version of file %1 (%2)")
                          .arg(localPath, aside.text()));
            return Error(Error::UnkownError, QStringLiteral("Unable to remove previous version"));
        }
        m_context->ignoreList->addBusyPath(localPath, BusyLocalRemove);
        failure = "Unable1 to rename file back to original name %1";
    } else if (temporary) {
        failure = "Unable2 to rename file back to original name %1";
    } else if (hasTemporary && !hasLocal) {
        failure = "Unable3 to rename file back to original name %1";
    } else {
        return Error();
    }
    const Platform::OsResult placed = place.partToName();
    if (placed.error == EEXIST) {
        // A file took the name after the old version went (an editor
        // saving it anew): it is the user's, and the download goes beside
        // it as beside any local edit.
        MLOG_WARN(downloadLog,
                  QStringLiteral("%1 was saved anew as its new version came, download kept as %2")
                      .arg(localPath, keepBeside(place, localPath)));
        keepSetAside(place, localPath);
        return Error(Error::LocalVersionChangedWhileDownloading,
                     QStringLiteral("Local version changed while downloading"));
    }
    if (!placed.ok()) {
        MLOG_WARN(downloadLog,
                  QString::fromLatin1(failure).arg(localPath)
                      + QStringLiteral(" (%1)").arg(placed.text()));
        // The old version back at its name: the download did not land.
        QString at;
        if (place.hasSetAside() && !place.takeBack(localPath, &at).ok())
            MLOG_ERROR(downloadLog,
                       QStringLiteral("The old version of %1 stays in the trash").arg(localPath));
        return Error(Error::UnkownError, QStringLiteral("Unable to rename to real version"));
    }
    markWritten(localPath, place.stampNow());
    keepSetAside(place, localPath);
    return Error();
}

void MDownloadEvent::keepSetAside(DownloadPlacement &place, const QString &localPath)
{
    // The check and the move to the trash are two steps, and an editor may
    // hold the file open across them: a save that went into the old version
    // between the check and now is the user's. It comes back beside the
    // download under a conflict name and goes to the service.
    if (!place.setAsideChanged())
        return;
    const QString conflict = LocalVersionCheck(*m_context).freeConflictName(localPath);
    QString keptAt;
    const Platform::OsResult back = place.takeBack(conflict, &keptAt);
    if (!back.ok()) {
        MLOG_ERROR(downloadLog,
                   QStringLiteral("%1 was saved as its new version came and stays in the trash: %2")
                       .arg(localPath, back.text()));
        return;
    }
    MLOG_WARN(downloadLog,
              QStringLiteral("%1 was saved as its new version came: the save is kept as %2")
                  .arg(localPath, keptAt));
    LocalVersionCheck(*m_context).keep(keptAt);
}

void MDownloadEvent::count(const QString &path, qint64 size, bool ok)
{
    m_settled.insert(path);
    if (ok) {
        ++m_doneCount;
        m_doneBytes += size;
    } else {
        ++m_failedCount;
        m_failedBytes += size;
    }
}

void MDownloadEvent::recordDownloaded(SyncManagerMessage::SyncFile &file, MSyncFile &row)
{
    const QString path = file.localpath;
    if (!row.isValid()) {
        MLOG_WARN(downloadLog,
                  QStringLiteral("Invalid file returned id:%1 path:%2").arg(file.id).arg(path));
        row = m_context->database->getFileByLocalPath(path);
        if (!row.isValid()) {
            MLOG_WARN(downloadLog, QStringLiteral("Still invalid : %1").arg(file.id));
            return;
        }
    }
    file.remotepath = row.remotePath();
    addNotice(SyncNotice(2, 1, downloadOrigin()));
    reportToBlockIndex(file, true);
    row.setLocalSize(file.size);
    row.setState(UpdatedFileState);
    const qint64 actual = modifiedSecs(path);
    if (actual != file.modified)
        MLOG_WARN(downloadLog,
                  QStringLiteral("MOD DIFF actual:%1 expected:%2 for : %3 (%4)")
                      .arg(actual)
                      .arg(file.modified)
                      .arg(path, path_exists(path) ? "Exists" : "Does not exist"));
    row.setModified(file.modified);
    row.setChecksum(file.md5);
    // A file replaced in place kept the row of its old version until now:
    // the row describes the service's version just written, its size there
    // included, or every later full confirmation takes the file for one
    // changed on the service and downloads it again (under its old name,
    // should the user have renamed it meanwhile).
    row.setRemoteSize(file.size);
    if (file.revision > 0)
        row.setRevision(file.revision);
    if (!m_context->database->updateFile(row))
        MLOG_ERROR(downloadLog,
                   QStringLiteral("Cannot update file after download complete %1").arg(path));
}

void MDownloadEvent::recordFailure(SyncManagerMessage::SyncFile &file,
                                   MSyncFile &row,
                                   const Error &err,
                                   bool byBlockIndex)
{
    const QString path = file.localpath;
    MLOG_WARN(downloadLog,
              QStringLiteral("Download error [%1] %2 : %3").arg(file.id).arg(path, err.toString()));
    if (m_cancelledPaths.contains(path) || isAborted()) {
        MLOG_TRACE(downloadLog, QStringLiteral("Event returned while aborting %1").arg(path));
        return;
    }
    if (err.type() == Error::LocalVersionChangedWhileDownloading) {
        MLOG_TRACE(downloadLog,
                   QStringLiteral("Local version changed while downloading new version... New "
                                  "conflicted version added"));
        // Gone from the name it was written under: kept under the conflict
        // name. Only that name is the download's; the plain temporary name
        // may hold an entry the download went around.
        DownloadPlacement place(m_context->localRoot(), path, writtenPath(path));
        const bool kept = place.isOpen() && !place.hasPart();
        place.dropPart();
        if (kept)
            recordLocalEdit(file, row);
        LocalVersionCheck(*m_context).keep(path);
        return;
    }
    if (!row.isValid()) {
        MLOG_ERROR(downloadLog,
                   QStringLiteral("No such file for download error. No queue for you %1 %2")
                       .arg(file.id)
                       .arg(path));
        return;
    }
    file.remotepath = row.remotePath();
    row.setState(BlockedFileState);
    // The file goes on as a block, so the batch no longer waits for it.
    --m_totalCount;
    --m_failedCount;
    m_totalBytes -= file.size;
    m_failedBytes -= file.size;
    if (!m_context->database->updateFile(row))
        MLOG_ERROR(downloadLog,
                   QStringLiteral("Unable to set file to blockedfilestate %1")
                       .arg(row.localPath()));
    if (byBlockIndex) {
        reportToBlockIndex(file, false);
        return;
    }
    if (err.type() == Error::RootDisappearedDownloadError)
        MLOG_TRACE(downloadLog, QStringLiteral("Download disappeared %1").arg(path));
    const int type = blockTypeForDownload(err.type());
    Block block(type,
                type == BlockMissingDRoot ? row.localPath() : row.remotePath(),
                std::make_shared<SyncManagerMessage::SyncFile>(file));
    block.setErrorText(err.toString());
    BlockIndex::add(block);
}

void MDownloadEvent::recordLocalEdit(const SyncManagerMessage::SyncFile &file, MSyncFile row)
{
    // The service's version now also lies beside the file under its conflict
    // name; the file at the path is the user's, not uploaded yet. The row
    // says so as for any local edit: the service's version (so no
    // confirmation plans its download again, nor touches the user's file
    // as if it held those bytes) and a local size no file has (so the
    // confirmation and the upload take the file for changed).
    if (!row.isValid())
        return;
    row.setState(UpdatedFileState);
    row.setChecksum(file.md5);
    row.setRemoteSize(file.size);
    if (file.revision > 0)
        row.setRevision(file.revision);
    row.setLocalSize(-1);
    if (!m_context->database->updateFile(row))
        MLOG_ERROR(downloadLog,
                   QStringLiteral("Cannot update file after a local change %1")
                       .arg(row.localPath()));
}

void MDownloadEvent::completed_modify_update(SyncManagerMessage::SyncFile sf, MSync::MSyncFile row)
{
    const QString path = sf.localpath;
    DownloadPlacement place(m_context->localRoot(), path);
    if (place.isRefused()) {
        // Nothing is set through a link: the file waits as a block.
        removeWorkingFile(path);
        count(path, sf.size, false);
        recordFailure(sf,
                      row,
                      place.refusal(),
                      m_blockRetry || BlockIndex::hasDownloadBlockUnder(sf.remotepath));
        finishDownloading();
        return;
    }
    const Platform::OsResult timed = place.setModifiedTime(sf.modified);
    if (!timed.ok())
        MLOG_WARN(downloadLog,
                  QStringLiteral("Unable to set modified date : %1 %2 (%3)")
                      .arg(path)
                      .arg(sf.modified)
                      .arg(timed.text()));
    const qint64 readBack = place.stampNow().modifiedNs / 1000000000;
    row.setModified(readBack);
    MLOG_TRACE(downloadLog,
               QStringLiteral("Set modified : %1 . Read modified back as : %2 for : %3")
                   .arg(sf.modified)
                   .arg(readBack)
                   .arg(path));
    if (!m_context->database->updateFile(row))
        MLOG_WARN(downloadLog,
                  QStringLiteral("Unable to update file after mod update %1").arg(path));
    removeWorkingFile(path);
    count(path, sf.size, true);
    addNotice(SyncNotice(3, 1, ChangeOrigin()));
    finishDownloading();
}

void MDownloadEvent::finisheCopying()
{
    auto *copy = qobject_cast<MCopyEvent *>(sender());
    if (!copy || !m_copies.contains(copy)) {
        MLOG_TRACE(downloadLog,
                   QStringLiteral("No event in mCopies for event %1")
                       .arg(copy ? copy->text() : QString()));
        return;
    }
    m_copies.remove(copy);
    copy->deleteLater();
    SyncManagerMessage::SyncFile file = copy->file();
    if (!copy->succeeded()) {
        if (!path_exists(copy->source()))
            m_downloadOk = false;
        removeWorkingFile(file.localpath);
        count(file.localpath, file.size, false);
        finishDownloading();
        return;
    }
    addNotice(SyncNotice(2, 1, ChangeOrigin()));
    MLOG_TRACE(downloadLog, QStringLiteral("Download completed %1").arg(file.localpath));
    removeWorkingFile(file.localpath);
    count(file.localpath, file.size, true);
    if (!copy->result().message.isEmpty()) {
        MLOG_ERROR(downloadLog, QStringLiteral("TODO:"));
    } else {
        const QFileInfo info(file.localpath);
        file.size = info.size();
        file.modified = info.lastModified().toSecsSinceEpoch();
    }
    if (m_blockRetry && !reportToBlockIndex(file, true))
        MLOG_WARN(downloadLog,
                  QStringLiteral("Unable to report blocked download result for %1")
                      .arg(file.remotepath));
    if (!m_context->database->markUploaded(file))
        MLOG_ERROR(downloadLog,
                   QStringLiteral("Cannot update file after download complete %1")
                       .arg(file.localpath));
    MLOG_TRACE(downloadLog, QStringLiteral("Copied %1 - %2").arg(file.localpath, file.origin));
    finishDownloading();
}

void MDownloadEvent::downloadEventCompleted()
{
    auto *inner = qobject_cast<MAbstractEvent *>(sender());
    if (!inner)
        return;
    MLOG_TRACE(downloadLog, QStringLiteral("Inner download completed "));
    m_downloadOk = inner->succeeded();
    addNotices(inner->notices());
    inner->deleteLater();
    finishDownloading();
}

} // namespace MSync
