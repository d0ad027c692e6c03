// The upload event's outcomes: rows, blocks and the event's completion.
#include "errors/errorhub.h"
#include "foundation/filesystem.h"
#include "foundation/text.h"
#include "mftp/stub.h"
#include "sync/core/blocks/block.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/casepairs.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/records/syncnotice.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/events/localversioncheck.h"
#include "sync/events/muploadevent.h"
#include "sync/events/uploadeventlog.h"

namespace MSync {

namespace {

const QString ErrorKey = QStringLiteral("sync-upload");

// A positive sign that nothing is at the path: a look that fails for any
// other reason (no search permission above it) is no sign.
bool isGoneLocally(const QString &path)
{
    return LocalVersionCheck::fileAgainst(path, MSyncFile()) == LocalVersionCheck::File::Absent;
}

int blockTypeForUpload(const Error &err)
{
    if (err.isWriteLocked())
        return BlockWriteLock;
    switch (err.type()) {
    case Error::UploadRootDissappearedDuringUploadError:
        return BlockMissingURoot;
    case Error::CapacityError:
        return BlockedUploadCapacity;
    default:
        return BlockedUploadFile;
    }
}

} // namespace

void MUploadEvent::finished(std::shared_ptr<mupl::uploadrequest> req, Error err)
{
    if (!req || !req->data)
        return;
    MLOG_TRACE(uploadLog, QStringLiteral("Finished %1").arg(req->data->local));
    // Only an upload this event started counts, and only once: the stub is
    // shared, and the late outcome of an aborted event's upload of the same
    // path must not settle this event's file.
    const auto found = m_uploadPaths.constFind(req->id);
    if (found == m_uploadPaths.cend())
        return;
    const QString path = *found;
    m_uploadPaths.erase(found);
    if (err.type() != Error::NoError)
        Errorhub::instance()->report(err, ErrorKey);
    // The service held those bytes already: it made no version, so no echo.
    if (err.type() == Error::NoError && req->heldAlready && m_context->ignoreList) {
        for (const QString &echoed : echoPathsOf(path))
            m_context->ignoreList->dropUploadVersion(echoed, req->data->checksum);
    }
    // A failed upload made no version, as a rule: its echo is not awaited
    // (one that comes all the same, its answer lost, is known by the
    // checksums sent). An abort may have raced the service's answer: its
    // mark waits out its time.
    if (err.type() != Error::NoError && err.type() != Error::Cancelled)
        awaitNoEcho(req->id, path);
    m_echoChecksums.remove(req->id);
    if (!settleFile(path, err.type() == Error::NoError)) {
        finishedUploading();
        return;
    }
    Uploaded uploaded;
    uploaded.checksum = req->data->checksum;
    uploaded.created = req->data->created;
    uploaded.size = req->data->size;
    // The service's answer names no revision: unknown until the echo.
    uploaded.revision = 0;
    applyOutcome(path, err, uploaded);
}

void MUploadEvent::awaitNoEcho(mupl::upload_id_t id, const QString &path)
{
    // Left waiting, the mark would take a delete or another device's
    // version that comes later for one made before this upload.
    const QString checksum = m_echoChecksums.take(id);
    if (checksum.isEmpty() || !m_context || !m_context->ignoreList)
        return;
    for (const QString &echoed : echoPathsOf(path))
        m_context->ignoreList->failedUploadVersion(echoed, checksum);
}

void MUploadEvent::completedUpload(SyncManagerMessage::SyncFile sf, Error err)
{
    const auto found = m_idToPath.constFind(sf.id);
    if (found == m_idToPath.cend()) {
        MLOG_ERROR(uploadLog,
                   QStringLiteral("Unknown return of [%2] %1")
                       .arg(err.toString(), describeRecord(sf)));
        return;
    }
    if (err.type() != Error::NoError)
        Errorhub::instance()->report(err, ErrorKey);
    if (isAborted()) {
        finishedUploading();
        return;
    }
    const QString path = *found;
    m_idToPath.erase(found);
    // The file is settled here: an outcome of its upload through the stub
    // no longer counts.
    for (auto it = m_uploadPaths.begin(); it != m_uploadPaths.end();)
        it = it.value() == path ? m_uploadPaths.erase(it) : std::next(it);
    if (!settleFile(path, err.type() == Error::NoError)) {
        finishedUploading();
        return;
    }
    Uploaded uploaded;
    uploaded.checksum = sf.md5;
    uploaded.created = sf.created;
    uploaded.size = sf.size;
    uploaded.revision = sf.revision;
    applyOutcome(path, err, uploaded);
    if (err.type() == Error::NoError)
        MLOG_TRACE(uploadLog,
                   QStringLiteral("%1  Completed:%2 path:%3")
                       .arg(text(), isSettled() ? "YES" : "NO", path));
}

bool MUploadEvent::settleFile(const QString &path, bool ok)
{
    const auto found = m_queued.constFind(path);
    if (found == m_queued.cend())
        return false;
    if (ok) {
        ++m_doneCount;
        m_doneBytes += found->size;
    } else {
        ++m_failedCount;
        m_failedBytes += found->size;
    }
    m_uploading.remove(path);
    endUploadMark(path, ok);
    removeWorkingFile(path);
    return true;
}

void MUploadEvent::endUploadMark(const QString &path, bool stored)
{
    if (!m_context->ignoreList)
        return;
    for (const QString &echoed : echoPathsOf(path)) {
        if (stored)
            m_context->ignoreList->noteUploadStored(echoed);
        m_context->ignoreList->expireBusyPath(echoed, BusyRemoteUpload);
    }
}

void MUploadEvent::applyOutcome(const QString &path, const Error &err, const Uploaded &uploaded)
{
    if (isAborted()) {
        finishedUploading();
        return;
    }
    if (err.type() == Error::AuthenticationError) {
        MLOG_TRACE(uploadLog, QStringLiteral("Authentication error encounted. Aborting"));
        setAuthError();
    }
    // After an authentication error outcomes are only counted.
    if (hadAuthError()) {
        finishedUploading();
        return;
    }
    const QueuedFile queued = m_queued.value(path);
    if (err.type() == Error::NoError) {
        // The bytes landed, whatever the disk holds now: the revived file
        // takes the name here (a later upload of the file would find the
        // other spelling live and keep the file out).
        renameRevived(path);
        // Any change since the file was accepted (size or modification
        // second) means the service may hold older bytes than the disk: the
        // row keeps what it had, and a block brings the new content up later.
        if (queued.isChanged()) {
            const QFileInfo now = file_info_any_normalization(path);
            MLOG_TRACE(uploadLog,
                       QStringLiteral("Fileinfo changed %1").arg(path)
                           + QStringLiteral("Size old:%1 new:%2 ")
                                 .arg(queued.size)
                                 .arg(file_size(now)));
            blockFailed(path, BlockedUploadFile);
        } else {
            storeUploaded(path, uploaded, "Invalid file in completed upload... [%1]");
            if (m_blockRetry) {
                BlockIndex::uploadFinished(path, true);
                MLOG_TRACE(uploadLog,
                           QStringLiteral("Reporting TRUE result on upload %1").arg(path));
            }
        }
        finishedUploading();
        return;
    }
    const int blockType = blockTypeForUpload(err);
    if (err.type() != Error::UploadRootDissappearedDuringUploadError && isGoneLocally(path)) {
        // Deleted or moved here meanwhile: the file leaves the batch. The row
        // of a file the service holds stays for the delete or move, which the
        // local intake hands on next and which needs it; only a row never
        // uploaded names nothing there.
        const MSyncFile row = m_context->database->getFileByLocalPath(path);
        const bool keepRow = row.isValid() && !neverUploaded(row);
        if (keepRow || m_context->database->deleteFileByLocalPath(path)) {
            MLOG_WARN(uploadLog, QStringLiteral("Cleared %1 from queue").arg(path));
            --m_failedCount;
            --m_queuedCount;
            m_failedBytes -= queued.size;
            m_queuedBytes -= queued.size;
            m_queued.remove(path);
        } else {
            MLOG_ERROR(uploadLog, QStringLiteral("Unable to remove from database %1").arg(path));
        }
    } else {
        blockFailed(path, blockType);
        if (!m_blockRetry)
            MLOG_ERROR(uploadLog, QStringLiteral("Failed upload %1 : %2").arg(path, text()));
    }
    MLOG_TRACE(uploadLog,
               QStringLiteral("%1  Completed: %2 error: %3 path: %4")
                   .arg(text(), isSettled() ? "YES" : "NO", err.toString(), path));
    finishedUploading();
}

void MUploadEvent::renameRevived(const QString &path)
{
    const QString stored = m_revived.value(path);
    const QString remote = remotePathOf(path);
    if (stored.isEmpty() || stored == remote || !m_context->stub)
        return;
    // The entry holds the bytes just sent; the rename changes the letter
    // case of its name only. Its echo is the engine's own.
    if (m_context->ignoreList)
        m_context->ignoreList->addBusyPaths(stored, remote);
    m_caseRenames.insert(path, nullptr);
    const auto rename = m_context->stub->post_and_process(
        stored,
        bound([this, path, stored, remote](const QByteArray &, const Error &error) {
            if (m_context->ignoreList)
                m_context->ignoreList->expireBusyPaths(stored, remote);
            if (m_caseRenames.remove(path) == 0)
                return;
            if (error.type() == Error::NoError)
                MLOG_INFO(uploadLog, QStringLiteral("Renamed %1 to %2").arg(stored, remote));
            else
                MLOG_WARN(uploadLog,
                          QStringLiteral("Unable to rename %1 to %2: %3")
                              .arg(stored, remote, error.toString()));
            finishedUploading();
        }),
        {{QStringLiteral("mv"), remote}});
    // An answer given at once (no request made) has already run.
    if (m_caseRenames.contains(path))
        m_caseRenames.insert(path, rename);
}

void MUploadEvent::blockFailed(const QString &path, int blockType)
{
    if (!m_blockRetry) {
        BlockIndex::add(Block(blockType, path));
        return;
    }
    // A retry: the block the index holds stays as it is when its type
    // still fits; a new kind of failure replaces it.
    if (BlockIndex::blockTypeOf(path) == blockType) {
        BlockIndex::uploadFinished(path, false);
        return;
    }
    BlockIndex::uploadFinished(path, true);
    BlockIndex::add(Block(blockType, path));
}

void MUploadEvent::storeUploaded(const QString &path,
                                 const Uploaded &uploaded,
                                 const char *missingRow)
{
    // The outcomes that come together (a burst) are stored in one transaction.
    m_context->database->batchThisTurn();
    MSyncFile row = m_context->database->getFileByLocalPath(path);
    if (!row.isValid()) {
        MLOG_ERROR(uploadLog, QString::fromLatin1(missingRow).arg(path));
        return;
    }
    row.setChecksum(uploaded.checksum);
    if (row.folderId() == 0) {
        const QString parent = path.left(path.lastIndexOf(QLatin1Char('/')));
        const SyncFolderRecord folder = m_context->folderCache->folderByPath(parent);
        if (folder.isValid())
            row.setFolderId(folder.id());
        else
            MLOG_WARN(uploadLog,
                      QStringLiteral("Invalid folder for completed upload %1").arg(parent));
    }
    // The time of the snapshot the upload was checked against: the disk's
    // time now could belong to bytes the service has not got.
    row.setModified(m_queued.value(path).modified);
    row.setCreated(uploaded.created);
    row.setLocalSize(uploaded.size);
    row.setRemoteSize(uploaded.size);
    // The echo, come before this end was recorded, named the version the
    // upload made. Without the service's number the new version is at least
    // the one after the row's: every notification below it is the past. A
    // guess where the echo named it would make another device's next
    // version the past when the upload made a new file (its numbers start
    // again at 1), and it would never be fetched.
    int echoed = 0;
    MUuid echo;
    if (uploaded.revision > 0) {
        row.setRevision(uploaded.revision);
    } else if (m_context->ignoreList
               && m_context->ignoreList->echoedVersion(remotePathOf(path),
                                                       uploaded.checksum,
                                                       &echoed,
                                                       &echo)) {
        row.setRevision(echoed);
        if (!echo.isNull())
            row.setUuid(echo);
    } else if (row.revision() > 0) {
        row.setRevision(row.revision() + 1);
    }
    row.setState(UpdatedFileState);
    if (!m_context->database->updateFile(row))
        MLOG_WARN(uploadLog, QStringLiteral("Unable to update file after upload %1").arg(path));
}

void MUploadEvent::uploadMetadataChanged(Mftp::FileMetaData fm)
{
    const QString &path = fm.localPath;
    const auto found = m_queued.find(path);
    if (found == m_queued.end()) {
        MLOG_WARN(uploadLog, QStringLiteral("metadata update for unknown file %1").arg(path));
        return;
    }
    if (!found->isChanged()) {
        MLOG_WARN(uploadLog, QStringLiteral("metadata update for unchanged file %1").arg(path));
        return;
    }
    const qint64 difference = fm.size - found->size;
    found->size = fm.size;
    MLOG_TRACE(uploadLog,
               QStringLiteral("Metadata updated %1 +%2").arg(path, format_size(difference)));
    m_queuedBytes += difference;
    MLOG_TRACE(uploadLog, QStringLiteral("Queue now %1").arg(text()));
    MSyncFile row = m_context->database->getFileByLocalPath(path);
    if (!row.isValid()) {
        MLOG_ERROR(uploadLog, QStringLiteral("Invalid file in completed upload... %1").arg(path));
        return;
    }
    row.setModified(fm.modified);
    row.setCreated(fm.created);
    row.setLocalSize(fm.size);
    row.setRemoteSize(fm.size);
    row.setState(UploadingFileState);
    if (!m_context->database->updateFile(row))
        MLOG_WARN(uploadLog,
                  QStringLiteral("Unable to update file after completed upload : %1 : %2")
                      .arg(path, text()));
}

void MUploadEvent::finishedUploading()
{
    if (m_completing || !isSettled() || !m_caseRenames.isEmpty())
        return;
    m_completing = true;
    if (m_doneCount > 0)
        addNotice(SyncNotice(0, m_doneCount, ChangeOrigin()));
    if (m_blockRetry)
        BlockIndex::resetRetryClock();
    if (m_queuedCount > 0)
        MLOG_TRACE(uploadLog, QStringLiteral("[%1]All done %2").arg(m_uploadSerial).arg(text()));
    disconnect(m_finishedConnection);
    // A large batch leaves its requests, replies and records freed over
    // the heaps of the threads that carried them: the pages go back to the
    // system once the engine is idle again, the event and its last answers
    // gone. What it grew to look up names (folder listings) goes now: it is
    // read again when needed.
    if (m_queuedCount >= LargeBatch) {
        forget_twin_listings();
        if (m_context->manager)
            m_context->manager->releaseMemoryWhenIdle();
    }
    completeLater();
}

} // namespace MSync
