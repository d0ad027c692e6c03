// The block index's metadata refresh: a blocked download asks the service
// for its file's current revision, which updates the file's row and gives
// the block the download record its retry needs.
#include "foundation/uuid.h"
#include "mftp/stub.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/blocks/blockindexlog.h"
#include "sync/core/msynccontext.h"
#include "sync/core/store/msyncdatabase.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace MSync {

void BlockIndex::requestMetadata(const QString &path)
{
    const std::shared_ptr<Mftp::stub> stub = m_context->stub;
    if (!stub) {
        MLOG_WARN(blockLog,
                  QStringLiteral("file_data_update failed : %1 : %2")
                      .arg(path, QStringLiteral("no connection to the service")));
        return;
    }
    // The answer belongs to this run of the index: after a clear (the stop
    // of sync) or once the index is gone it is dropped.
    QPointer<BlockIndex> self(this);
    const quint64 generation = m_generation;
    stub->get_file(path, [self, generation, path](const Mftp::File &file, const Error &error) {
        if (!self || self->m_generation != generation)
            return;
        self->metadataArrived(path, file, error);
    });
}

void BlockIndex::metadataArrived(const QString &path, const Mftp::File &file, const Error &error)
{
    if (error.type() != Error::NoError) {
        MLOG_WARN(blockLog,
                  QStringLiteral("file_data_update failed : %1 : %2").arg(path, error.toString()));
        return;
    }
    MDao::MSyncDatabase *database = m_context->database.get();
    MSyncFile record = database ? database->getFileByRemotePath(path) : MSyncFile();
    if (!record.isValid()) {
        MLOG_WARN(blockLog,
                  QStringLiteral("Unable to get valid remote after block confirm for : %1")
                      .arg(path));
        return;
    }
    const Mftp::Revision current = file.currentRevision();
    if (current.number < 1 || current.md5.isEmpty()) {
        MLOG_WARN(blockLog, QStringLiteral("Invalid current from remote for : %1").arg(path));
        return;
    }
    // The row's checksum, size and time say which version the local file
    // holds. While the file still is that version the row stays as it is
    // and the retry's download record alone takes the service's current
    // one: a row of the service's version over the old bytes would make
    // them look like an edit of the user's, and the retry would keep them
    // with the service's version set aside as a conflict copy.
    const QFileInfo onDisk(record.localPath());
    const bool heldOnDisk =
        onDisk.isFile() && !onDisk.isSymLink() && !record.isChangedOnDisk(onDisk);
    MSyncFile wanted = record;
    wanted.setChecksum(current.md5);
    wanted.setRevision(current.number);
    wanted.setRemoteSize(current.size);
    wanted.setLocalSize(current.size);
    wanted.setModified(current.modified.toSecsSinceEpoch());
    wanted.setCreated(current.created.toSecsSinceEpoch());
    if (!heldOnDisk) {
        record = wanted;
        if (!database->updateFile(record)) {
            MLOG_WARN(blockLog,
                      QStringLiteral("Unable to update current for block : %1").arg(path));
            return;
        }
    }
    MLOG_TRACE(blockLog,
               QStringLiteral("update after block : %1 : %2")
                   .arg(path, QString::fromUtf8(wanted.toJson())));

    const auto it = m_blocks.find(path);
    if (it == m_blocks.end()) {
        MLOG_WARN(blockLog, QStringLiteral("no such block for remote update : %1").arg(path));
        return;
    }
    auto download = std::make_shared<SyncManagerMessage::SyncFile>();
    download->remotepath = wanted.remotePath();
    download->localpath = wanted.localPath();
    download->md5 = wanted.checksum();
    download->size = wanted.remoteSize();
    download->revision = wanted.revision();
    // The download sets the file's time from these: the service's, never
    // the epoch.
    download->modified = wanted.modified();
    download->created = wanted.created();
    download->id = qint32(record.id());
    download->folderid = qint32(record.folderId());
    download->uuid = uuid_to_string(record.uuid());
    it->setFile(std::move(download));
    MLOG_TRACE(blockLog,
               QStringLiteral("update block timer[%2][%3ms] %1")
                   .arg(path,
                        m_timer->isActive() ? QStringLiteral("active") : QStringLiteral("inactive"),
                        QString::number(m_timer->interval())));
}

} // namespace MSync
