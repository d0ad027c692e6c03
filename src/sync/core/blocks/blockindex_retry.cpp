// The block index's retries: the tick, the upload and download batches, the
// reports of the retrying events, and the calls that resume and hurry them.
#include "foundation/filesystem.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/blocks/blockindexlog.h"
#include "sync/core/blocks/deleteattempt.h"
#include "sync/core/eventfactory.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"

#include <QTimer>

namespace MSync {

// Decides when blocked operations are tried again and takes their results back. A tick tries the
// deletes, gathers uploads and downloads, and hands at most one batch to the EventFactory. A sent
// block is marked ongoing and counted in flight until uploadFinished or downloadFinished drops it
// or frees it for a later batch. Each direction has its own clock, restarted by its reports, while
// the wait grows with the average number of attempts. A report must name the path the block is
// kept under; otherwise it changes nothing.
void BlockIndex::tick()
{
    MLOG_TRACE(blockLog,
               QStringLiteral("%1 => %2")
                   .arg(QStringLiteral("tick"), QString::number(m_blocks.size())));
    QStringList uploads;
    QStringList downloads;
    qint64 attempts = 0;
    qint64 counted = 0;
    // A copy of the keys, because drop erases from the hash during the loop. Each path is looked
    // up again, as a listener of removed may have changed the hash too.
    const QStringList paths = m_blocks.keys();
    for (const QString &path : paths) {
        const auto it = m_blocks.find(path);
        if (it == m_blocks.end())
            continue;
        Block &block = *it;
        // Deletes, and blocks dropped further down in this pass, count toward the average as well.
        attempts += block.attempts();
        ++counted;
        if (block.isDelete()) {
            // Deletes are tried without regard to the wait. After drop the reference block is
            // dead, so the continue must follow.
            if (attemptDelete(block, nowSecs(), localRoot()))
                drop(path);
            else
                updateRow(block, "Unable to update block %1");
            continue;
        }
        if ((block.isUploadFile() || block.isUploadCapacity()) && !path_exists(path)) {
            drop(path);
            continue;
        }
        if (block.isOngoing() || (block.isUploadFile() && m_uploadsInFlight > 0)
            || (block.isDownload() && m_downloadsInFlight > 0))
            continue;
        if (block.isMissingRoot()) {
            // Until its root is back the block just waits, and no attempt is recorded for it.
            if (m_root.isMissingFor(path))
                continue;
            if (block.type() == BlockMissingDRoot) {
                MLOG_TRACE(blockLog,
                           QStringLiteral("Root exists so adding download back %1").arg(path));
                downloads.append(path);
            } else {
                MLOG_TRACE(blockLog,
                           QStringLiteral("Root exists so adding upload path back %1").arg(path));
                uploads.append(path);
            }
        } else if (block.isDownload()) {
            downloads.append(path);
        } else if (block.isUploadFile()) {
            uploads.append(path);
        }
    }
    // Guards the division. Attempts of 0, 1 and 4 give 5 / 3 = 1, a wait of 60000 ms; from an
    // average of 60 on, the wait stays at 3600000 ms.
    if (counted > 0) {
        // One minute per average attempt (whole attempts), at most an hour.
        const qint64 wait = qBound(qint64(0), (attempts / counted) * WaitPerAttemptMs, WaitMaxMs);
        // When both directions are due, the uploads go and the downloads wait for a later tick.
        // Once uploads are in flight the loop above gathers no upload files, which lets the
        // downloads through.
        if (uploadElapsed() > wait && !uploads.isEmpty())
            uploadBatch(uploads);
        else if (downloadElapsed() > wait && !downloads.isEmpty())
            downloadBatch(downloads);
        if (!downloads.isEmpty())
            MLOG_TRACE(blockLog,
                       QStringLiteral("%1 %2ms left of %3")
                           .arg(QStringLiteral("tick"),
                                QString::number(wait - downloadElapsed()),
                                QString::number(wait)));
    }
    if (m_blocks.isEmpty())
        stopTimer("NOPE1");
    recount();
}

void BlockIndex::uploadBatch(const QStringList &paths)
{
    const std::shared_ptr<EventFactory> factory = EventFactory::current();
    // Returns before any block is marked ongoing; a marked block that was never sent would get no
    // report to free it.
    if (!factory) {
        MLOG_ERROR(blockLog,
                   QStringLiteral("No event factory to retry %1 uploads").arg(paths.size()));
        return;
    }
    QStringList sent;
    for (const QString &path : paths) {
        const auto it = m_blocks.find(path);
        if (it == m_blocks.end())
            continue;
        const int type = it->type();
        const bool uploadable = type == BlockedUploadFile || type == BlockedUploadCapacity
                                || type == BlockWriteLock || type == BlockMissingURoot;
        if (uploadable && path_exists(path)) {
            // Counted when sent, whereas a download's attempt is counted when it fails. The row is
            // written later, by uploadFinished after a failure.
            it->recordAttempt(nowSecs());
            it->setOngoing(true);
            sent.append(path);
            continue;
        }
        if (!uploadable)
            MLOG_ERROR(blockLog,
                       QStringLiteral("Unable to upload this block : %1")
                           .arg(it->toString(nowSecs())));
        // Reached by a block of another type and by a file that is gone from the disk.
        drop(path, "Unable to remove block %1", Log::Level::Debug);
    }
    // Set before the hand-over, so that a report arriving during retryUploads lowers the new count
    // instead of being overwritten.
    m_uploadsInFlight = sent.size();
    factory->retryUploads(sent);
}

void BlockIndex::downloadBatch(const QStringList &paths)
{
    MLOG_TRACE(blockLog, QStringLiteral("downloadBatch"));
    const std::shared_ptr<EventFactory> factory = EventFactory::current();
    if (!factory) {
        MLOG_ERROR(blockLog,
                   QStringLiteral("No event factory to retry %1 downloads").arg(paths.size()));
        return;
    }
    QList<SyncManagerMessage::SyncFile> files;
    for (const QString &path : paths) {
        auto it = m_blocks.find(path);
        if (it == m_blocks.end())
            continue;
        // Without a download record (until a metadata refresh gives it one)
        // there is nothing to download.
        if (!it->file()) {
            MLOG_TRACE(blockLog, QStringLiteral("dlid %1").arg(it->toString(nowSecs())));
            continue;
        }
        if (isFolderGone(*it->file())) {
            // Its folder was moved since, here or at the service, and its
            // row with it: the retry fetches the file where the row is now.
            const QString moved = followMovedRow(path);
            if (moved.isEmpty()) {
                // The folder left the sync since the block was made (a share
                // ended, a folder was set aside or removed): downloading
                // would make it again, holding a file the sync no longer has.
                MLOG_WARN(blockLog,
                          QStringLiteral("Dropped the retry of %1: its folder is no longer synced")
                              .arg(it->file()->localpath));
                // Comes after the warning, which still reads the record through the iterator that
                // this call invalidates.
                drop(path);
                continue;
            }
            // followMovedRow took the block out and inserted it again, so the old iterator no
            // longer holds.
            it = m_blocks.find(moved);
        }
        files.append(*it->file());
        it->setOngoing(true);
    }
    m_downloadsInFlight = files.size();
    factory->retryDownloads(files);
}

// The path must be in m_blocks: operator[] would otherwise insert an empty block.
QString BlockIndex::followMovedRow(const QString &path)
{
    const Block &block = m_blocks[path];
    const std::shared_ptr<SyncManagerMessage::SyncFile> file = block.file();
    MDao::MSyncDatabase *database = m_context->database.get();
    if (!database || !file || file->id <= 0)
        return QString();
    // Found by id, because the paths in the record are the ones from before the move.
    const MSyncFile row = database->getFileById(file->id);
    const QString local = row.localPath();
    if (!row.isValid() || local == file->localpath
        || !is_directory_attr(local.left(local.lastIndexOf(QLatin1Char('/')))))
        return QString();
    // A copy, since the old record is shared and its local path is still needed for the log below.
    auto moved = std::make_shared<SyncManagerMessage::SyncFile>(*file);
    moved->localpath = local;
    moved->remotepath = row.remotePath();
    // Kept under the path it is reported by: the local one while its root
    // was missing, else the remote one.
    const QString key = block.type() == BlockMissingDRoot ? local : moved->remotepath;
    // Another block already lives under the new path and the insert would replace it. The empty
    // answer makes downloadBatch drop this one instead.
    if (key != path && m_blocks.contains(key))
        return QString();
    Block followed = m_blocks.take(path);
    followed.setPath(key);
    followed.setFile(std::move(moved));
    updateRow(followed, "Unable to update moved block %1");
    MLOG_INFO(blockLog,
              QStringLiteral("The retry of %1 follows its move to %2").arg(file->localpath, local));
    // No signal goes out: it is the same block under another key.
    m_blocks.insert(key, followed);
    return key;
}

bool BlockIndex::isFolderGone(const SyncManagerMessage::SyncFile &file) const
{
    // Only a folder inside a root that is there: an unmounted root takes
    // its folders along without them leaving the sync.
    const QString root = localRoot();
    // With root /s, /s/a/b.txt gives the folder /s/a, which is checked; /s/b.txt gives the root
    // itself, which never counts as gone here.
    const QString folder = file.localpath.left(file.localpath.lastIndexOf(QLatin1Char('/')));
    if (root.isEmpty() || folder == root || !is_path_inside(root, folder)
        || m_root.isMissingFor(root))
        return false;
    return path_is_absent(folder);
}

bool BlockIndex::downloadFinished(const QString &path, bool ok)
{
    BlockIndex *index = instance();
    if (!index->m_blocks.contains(path))
        return false;
    // Held at zero because a report may also concern a download that was in no batch.
    index->m_downloadsInFlight = qMax(0, index->m_downloadsInFlight - 1);
    if (ok) {
        index->drop(path);
    } else {
        // Asked after each failure, so that a later batch can fetch the revision the service has
        // by then.
        index->requestMetadata(path);
        Block &block = index->m_blocks[path];
        block.recordAttempt(index->nowSecs());
        block.setOngoing(false);
        index->updateRow(block, "Unable to update block %1");
    }
    index->recount();
    if (index->m_blocks.isEmpty())
        index->stopTimer("NOPE4");
    // Restarted after success and failure alike: the next batch waits its full time from the
    // latest report.
    index->restartDownloadClock();
    return true;
}

void BlockIndex::uploadFinished(const QString &path, bool ok)
{
    BlockIndex *index = instance();
    if (!index->m_blocks.contains(path))
        return;
    index->m_uploadsInFlight = qMax(0, index->m_uploadsInFlight - 1);
    if (ok) {
        index->drop(path);
    } else {
        // The batch recorded the attempt.
        Block &block = index->m_blocks[path];
        // tick passes over the block until this is cleared.
        block.setOngoing(false);
        index->updateRow(block, "Unable to update block %1");
    }
    index->recount();
    if (index->m_blocks.isEmpty())
        index->stopTimer("NOPE3");
    index->restartUploadClock();
}

void BlockIndex::resume()
{
    BlockIndex *index = instance();
    if (index->m_blocks.isEmpty())
        return;
    MLOG_TRACE(blockLog,
               QStringLiteral("Resuming %1 blocks").arg(QString::number(index->m_blocks.size())));
    // Runs before the clocks are reset, so that it can use the time already waited; just after a
    // reset a batch would rarely be due.
    index->tick();
    // If the tick emptied the index and stopped the timer, this starts it once more and the next
    // tick stops it.
    index->startTimer();
    resetRetryClock();
}

void BlockIndex::resetRetryClock()
{
    BlockIndex *index = instance();
    for (Block &block : index->m_blocks) {
        if (block.isUploadFile() || block.isDownload())
            block.setOngoing(false);
    }
    // Goes with the cleared marks: a count left above zero would make tick keep skipping that
    // direction.
    index->m_uploadsInFlight = 0;
    index->m_downloadsInFlight = 0;
    index->restartUploadClock();
    index->restartDownloadClock();
}

void BlockIndex::retryUploadsNow()
{
    BlockIndex *index = instance();
    // The wait per attempt does not apply here, only this limit: at 19999 ms nothing happens, at
    // 20000 ms the batch goes.
    if (index->uploadElapsed() < RetryNowMinMs)
        return;
    // Paths are collected first because uploadBatch may drop blocks while it works through them.
    QStringList paths;
    for (const Block &block : qAsConst(index->m_blocks)) {
        if (block.isUploadFile() || block.isUploadCapacity())
            paths.append(block.path());
    }
    index->uploadBatch(paths);
}

} // namespace MSync
