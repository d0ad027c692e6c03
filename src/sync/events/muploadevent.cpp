// The upload event's batch: construction, accepting files, their database
// rows, the start of their uploads and the batch operations of other parts.
#include "sync/events/muploadevent.h"

#include "foundation/filesystem.h"
#include "mftp/stub.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/casepairs.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"
#include "sync/events/uploadeventlog.h"
#include "upload/mupl.h"
#include "upload/uploadstub.h"

#include <QDateTime>
#include <QDebug>
#include <QThread>

#include <limits>

namespace MSync {

namespace {

// Process-wide, on the sync thread only: the next event's serial and the
// last record id given out (ids count down from the largest 32-bit value).
int g_nextSerial = 0;
qint32 g_lastRecordId = std::numeric_limits<qint32>::max();

qint64 modifiedSeconds(const QFileInfo &info)
{
    return info.lastModified().toSecsSinceEpoch();
}

} // namespace

// A row no version of the service ever described: no revision, no checksum
// (a file an upload took in and never finished).
bool MUploadEvent::neverUploaded(const MSyncFile &row)
{
    return row.revision() < 1 && row.checksum().isEmpty();
}

// Made on the sync thread at first use, and again when the one at hand
// cannot deliver: it was made before the upload engine ran (it would refuse
// every upload), or on a thread that is no longer the caller's (its results
// would never arrive).
std::shared_ptr<mupl::uploadstub> MUploadEvent::sharedStub()
{
    static std::shared_ptr<mupl::uploadstub> stub;
    static bool withEngine = false;
    if (!stub || (!withEngine && mupl::thread()) || stub->thread() != QThread::currentThread()) {
        withEngine = mupl::thread() != nullptr;
        stub = mupl::make_stub();
    }
    return stub;
}

bool MUploadEvent::QueuedFile::isChanged() const
{
    const QFileInfo now = file_info_any_normalization(info.absoluteFilePath());
    return file_size(now) != size || modifiedSeconds(now) != modified;
}

MUploadEvent::MUploadEvent(bool forceUpload, bool blockRetry, QObject *parent)
    : MAbstractEvent(QStringLiteral("MUploadEvent"), parent)
    , m_forceUpload(forceUpload)
    , m_blockRetry(blockRetry)
    , m_uploadSerial(g_nextSerial++)
    , m_uploadStub(sharedStub())
{
    if (m_context && m_context->data)
        m_root = mupl::make_root(m_context->data->local, QStringLiteral("Sync"));
}

MUploadEvent::MUploadEvent(const QString &path, bool forceUpload, QObject *parent)
    : MUploadEvent(forceUpload, false, parent)
{
    acceptFile(path, forceUpload);
    MLOG_TRACE(uploadLog, QStringLiteral("[%1]Created.. %2").arg(m_uploadSerial).arg(path));
}

MUploadEvent::MUploadEvent(const QString &path, UploadOffer offer, QObject *parent)
    : MUploadEvent(false, false, parent)
{
    acceptFile(path, offer == UploadOffer::Arrived);
    MLOG_TRACE(uploadLog, QStringLiteral("[%1]Created.. %2").arg(m_uploadSerial).arg(path));
}

MUploadEvent::MUploadEvent(bool blockRetry, QObject *parent)
    : MUploadEvent(false, blockRetry, parent)
{
    MLOG_TRACE(uploadLog, QStringLiteral("[%1]Created.").arg(m_uploadSerial));
}

MUploadEvent::~MUploadEvent() = default;

QString MUploadEvent::remotePathOf(const QString &localPath) const
{
    // The state record's checked mapping: a path outside the sync folder
    // (or with a "." or ".." section) has no remote form.
    return m_context ? m_context->toRemotePath(localPath) : QString();
}

QStringList MUploadEvent::echoPathsOf(const QString &localPath) const
{
    QStringList paths{remotePathOf(localPath)};
    const auto revived = m_revived.constFind(localPath);
    if (revived != m_revived.cend())
        paths.append(*revived);
    return paths;
}

bool MUploadEvent::addFile(const QString &path, UploadOffer offer)
{
    if (m_completing || m_queued.contains(path)
        || !acceptFile(path, m_forceUpload || offer == UploadOffer::Arrived))
        return false;
    if (!hasStarted()) {
        MLOG_TRACE(uploadLog,
                   QStringLiteral("[%1]Add to queued %2 queue:%3")
                       .arg(m_uploadSerial)
                       .arg(path)
                       .arg(m_queued.size()));
        return true;
    }
    MLOG_TRACE(uploadLog, QStringLiteral("[%1]Add to running %2").arg(m_uploadSerial).arg(path));
    // Started as soon as this turn of the event loop ends, with the files
    // offered in it (a burst the intake hands on in one pass): one hand-off
    // to the engine, one look-up of their folder's names.
    startPendingLater();
    return true;
}

bool MUploadEvent::acceptFile(const QString &path, bool force)
{
    if (!m_context || !m_context->database || !m_context->folderCache)
        return false;
    // Neither test follows a link: a link to a folder is a link.
    if (is_directory_attr(path))
        return false;
    const QFileInfo info(path);
    if (info.isSymLink()) {
        MLOG_WARN(uploadLog,
                  QStringLiteral("skipping upload of symlink: %1 => %2 ")
                      .arg(path, info.symLinkTarget()));
        return false;
    }
    if (remotePathOf(path).isEmpty()) {
        MLOG_WARN(uploadLog, QStringLiteral("Not in the sync folder, not uploading %1").arg(path));
        return false;
    }
    // The second name of a letter-case pair would land on the first's
    // item at the service: it stays here, reported once.
    if (keep_out_case_twin(*m_context, path))
        return false;
    const QueuedFile queued{info, file_size(info), modifiedSeconds(info)};
    if (!prepareRecord(path, queued, force))
        return false;
    m_queued.insert(path, queued);
    ++m_queuedCount;
    m_queuedBytes += queued.size;
    if (!m_context->folderCache->hasFolder(info.absolutePath()))
        m_context->folderCache->ensureParentFolderId(info.absoluteFilePath());
    addWorkingFile(path);
    return true;
}

bool MUploadEvent::takeOverOtherSpelling(const QString &path, MSyncFile *row)
{
    // The service's path of the file is one item: another spelling of the
    // name (the other Unicode form) may hold its row already.
    const QString remote = remotePathOf(path);
    MSyncFile other = m_context->database->getFileByRemotePath(remote);
    if (!other.isValid() || other.localPath() == path)
        return true;
    const QString otherName =
        other.localPath().mid(other.localPath().lastIndexOf(QLatin1Char('/')) + 1);
    if (!path_is_absent(other.localPath())) {
        // That spelling still holds the item: this one is its twin, kept here.
        MLOG_INFO(uploadLog,
                  QStringLiteral("Not uploaded, \"%1\" holds the item at the service: %2")
                      .arg(otherName, path));
        report_case_twin(path, otherName, m_context.get());
        if (m_blockRetry)
            BlockIndex::uploadFinished(path, true);
        return false;
    }
    // The name was written anew in the other form and the old spelling is
    // gone: the row follows the file, and what is sent is recorded there.
    MLOG_INFO(uploadLog,
              QStringLiteral("The synchronised \"%1\" is spelled %2 now").arg(otherName, path));
    other.setLocalPath(path);
    if (!m_context->database->updateFile(other)) {
        MLOG_WARN(uploadLog, QStringLiteral("Unable to record the new spelling %1").arg(path));
        return false;
    }
    *row = other;
    return true;
}

bool MUploadEvent::prepareRecord(const QString &path, const QueuedFile &queued, bool force)
{
    const QString absolute = queued.info.absoluteFilePath();
    if (m_context->folderCache->hasFolder(absolute)) {
        MLOG_TRACE(uploadLog, QStringLiteral("Removing folder replaced by file %1").arg(absolute));
        m_context->folderCache->removeFolder(absolute);
    }
    MSyncFile row = m_context->database->getFileByLocalPath(path);
    if (!row.isValid() && !takeOverOtherSpelling(path, &row))
        return false;
    if (row.isValid()) {
        if (!force && row.state() != DiscoveredFileState && row.state() != UploadingFileState
            && !row.isChangedOnDisk(queued.info)) {
            if (m_blockRetry)
                BlockIndex::uploadFinished(path, true);
            return false;
        }
        if (neverUploaded(row))
            m_unsent.insert(path);
        MLOG_TRACE(uploadLog,
                   QStringLiteral("Modified file. had: %1 read: %2 for : %3")
                       .arg(row.modified())
                       .arg(queued.modified)
                       .arg(path));
        appendRecord(path, queued);
        return true;
    }
    m_unsent.insert(path);
    // The rows of the files offered in one turn (a burst) in one transaction.
    m_context->database->batchThisTurn();
    row = MSyncFile(queued.info);
    row.setLocalPath(path);
    row.setRemotePath(remotePathOf(path));
    row.setState(UploadingFileState);
    row.setFolderId(m_context->folderCache->parentFolderId(path));
    if (!m_context->database->insertFile(row))
        MLOG_WARN(uploadLog,
                  QStringLiteral("Unable to insert file for upload : [%1] = [%2]")
                      .arg(path, row.remotePath()));
    appendRecord(path, queued);
    return true;
}

void MUploadEvent::appendRecord(const QString &path, const QueuedFile &queued)
{
    SyncManagerMessage::SyncFile record;
    record.localpath = path;
    record.size = queued.size;
    record.created = queued.info.birthTime().isValid() ? queued.info.birthTime().toSecsSinceEpoch()
                                                       : queued.modified;
    record.modified = queued.modified;
    record.id = --g_lastRecordId;
    m_pending.append(record);
}

void MUploadEvent::startPending()
{
    std::vector<std::shared_ptr<mupl::uploaddata>> data;
    QStringList paths;
    QList<SyncManagerMessage::SyncFile> unsent;
    for (const SyncManagerMessage::SyncFile &record : std::exchange(m_pending, {})) {
        const QString &path = record.localpath;
        if (m_uploading.contains(path)) {
            MLOG_TRACE(uploadLog,
                       QStringLiteral("Unable to start upload: %1 error: already uploading")
                           .arg(path));
            continue;
        }
        if (m_unsent.remove(path)) {
            unsent.append(record);
            continue;
        }
        m_uploading.insert(path, record);
        if (!path_exists(path))
            MLOG_TRACE(uploadLog, QStringLiteral("No such path for upload : %1").arg(path));
        if (m_context->ignoreList) {
            const QStringList echoed = echoPathsOf(path);
            for (const QString &spelling : echoed)
                m_context->ignoreList->addBusyPath(spelling, BusyRemoteUpload);
            // The echo names one spelling only: it ends the waiting of both.
            if (echoed.size() > 1)
                m_context->ignoreList->linkUploadTwin(echoed.first(), echoed.last());
        }
        m_idToPath.insert(record.id, path);
        auto upload = mupl::make_uploaddata(m_root, path);
        upload->with_tag(-1);
        MLOG_TRACE(uploadLog, QStringLiteral("Uploading %1").arg(upload->local));
        data.push_back(std::move(upload));
        paths.append(path);
    }
    if (!unsent.isEmpty())
        checkNames(unsent);
    if (data.empty())
        return;
    // One hand-off to the engine thread for the whole batch.
    const std::vector<mupl::upload_id_t> ids = m_uploadStub->start(data);
    for (size_t i = 0; i < ids.size(); ++i) {
        m_startedUploadIds.push_back(ids[i]);
        m_uploadPaths.insert(ids[i], paths.at(int(i)));
    }
}

void MUploadEvent::startPendingLater()
{
    if (m_startQueued)
        return;
    m_startQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_startQueued = false;
            if (!isAborted() && !m_completing)
                startPending();
        },
        Qt::QueuedConnection);
}

void MUploadEvent::keepOutAtService(const QString &path, const QString &storedName)
{
    MLOG_INFO(uploadLog,
              QStringLiteral("Not uploaded, the service holds \"%1\" in another letter case: %2")
                  .arg(storedName, path));
    report_case_twin(path, storedName, m_context.get());
    // The file was never on the service from here: its row goes, so that
    // the twin takes the item once it arrives, and this file stays the user's.
    const MSyncFile row = m_context->database->getFileByLocalPath(path);
    if (row.isValid() && neverUploaded(row))
        m_context->database->deleteFile(row);
    if (m_blockRetry)
        BlockIndex::uploadFinished(path, true);
    m_checking.remove(path);
    cancelFile(path);
    finishedUploading();
}

bool MUploadEvent::start()
{
    if (hasStarted())
        return false;
    setStarted();
    m_finishedConnection =
        connect(m_uploadStub.get(), &mupl::uploadstub::finished, this, &MUploadEvent::finished);
    // Each checksum reaches this thread before the service can have the
    // bytes, so before their echo: the echo is told by them.
    connect(m_uploadStub.get(),
            &mupl::uploadstub::checksummed,
            this,
            [this](std::shared_ptr<mupl::uploadrequest> req, QString checksum) {
                const auto found = req ? m_uploadPaths.constFind(req->id) : m_uploadPaths.cend();
                if (found == m_uploadPaths.cend() || !m_context || !m_context->ignoreList)
                    return;
                m_echoChecksums.insert(req->id, checksum);
                m_context->ignoreList->noteSavedBytes(*found, checksum);
                for (const QString &echoed : echoPathsOf(*found))
                    m_context->ignoreList->addUploadVersion(echoed, checksum);
            });
    if (m_context && m_context->manager)
        connect(m_context->manager,
                &MSyncManager::mountpoint_unavailiable,
                this,
                &MUploadEvent::mountpoint_unavailiable);
    if (m_queuedCount > 0)
        MLOG_TRACE(uploadLog, QStringLiteral("Starting %1").arg(text()));
    if (!m_queued.isEmpty()) {
        startPending();
        finishedUploading();
    } else {
        QMetaObject::invokeMethod(this, &MUploadEvent::finishedUploading, Qt::QueuedConnection);
    }
    return true;
}

bool MUploadEvent::abortEvent()
{
    if (isAborted())
        return true;
    qDebug().noquote() << Q_FUNC_INFO << text();
    disconnect(m_finishedConnection);
    for (const auto &check : std::exchange(m_nameChecks, {})) {
        if (check && !check->isCancelled())
            check->cancel();
    }
    for (const auto &check : std::exchange(m_folderChecks, {})) {
        if (check && !check->isCancelled())
            check->cancel();
    }
    // A rename may have reached the service: its echo can still come
    // within the expiry interval.
    for (auto it = m_caseRenames.cbegin(); it != m_caseRenames.cend(); ++it) {
        if (m_context && m_context->ignoreList)
            m_context->ignoreList->expireBusyPaths(m_revived.value(it.key()),
                                                   remotePathOf(it.key()));
        if (*it && !(*it)->isCancelled())
            (*it)->cancel();
    }
    m_caseRenames.clear();
    m_uploadStub->abort(m_startedUploadIds);
    // An upload may have reached the service before the abort: its echo can
    // still come within the expiry interval.
    for (auto it = m_uploading.cbegin(); it != m_uploading.cend(); ++it)
        endUploadMark(it.key());
    MLOG_TRACE(uploadLog, QStringLiteral("[%1]Aborted %2").arg(m_uploadSerial).arg(text()));
    setAborted();
    return true;
}

void MUploadEvent::mountpoint_unavailiable()
{
    MLOG_TRACE(uploadLog, QStringLiteral("uploads cancelled"));
    if (m_completing)
        return;
    m_completing = true;
    disconnect(m_finishedConnection);
    emit eventCompleted();
}

QString MUploadEvent::text() const
{
    if (m_queuedCount == 0)
        return QStringLiteral("[%1]Incomplete").arg(m_uploadSerial);
    if (m_failedCount == 0)
        return QStringLiteral("[%5]Upload - %1 / %2 files uploaded [%3 / %4]")
            .arg(m_doneCount)
            .arg(m_queuedCount)
            .arg(m_doneBytes)
            .arg(m_queuedBytes)
            .arg(m_uploadSerial);
    return QStringLiteral("[%6]Upload - %1 / %2 files uploaded [%3 / %4] but %5  errors")
        .arg(m_doneCount)
        .arg(m_queuedCount)
        .arg(m_doneBytes)
        .arg(m_queuedBytes)
        .arg(m_failedCount)
        .arg(m_uploadSerial);
}

bool MUploadEvent::covers(const QString &path) const
{
    const auto found = m_queued.constFind(path);
    return found != m_queued.cend() && found->isChanged();
}

bool MUploadEvent::removeFile(const QString &)
{
    return true;
}

bool MUploadEvent::cancelFile(const QString &path)
{
    const auto found = m_queued.constFind(path);
    if (found == m_queued.cend())
        return false;
    MLOG_TRACE(uploadLog, QStringLiteral("Cancelling upload : %1").arg(path));
    --m_queuedCount;
    m_queuedBytes -= found->size;
    m_queued.erase(found);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->localpath == path)
            it = m_pending.erase(it);
        else
            ++it;
    }
    // A running upload is given up; its outcome will not count. Its mark
    // against the echo waits out the expiry interval, as an abort's does
    // (the bytes may have reached the service): left held, it would take
    // every later delete or move of the path another device makes for one
    // made before an upload of this computer.
    if (m_uploading.contains(path))
        endUploadMark(path);
    for (auto it = m_uploadPaths.begin(); it != m_uploadPaths.end();) {
        if (it.value() == path) {
            m_uploadStub->abort(it.key());
            m_echoChecksums.remove(it.key());
            it = m_uploadPaths.erase(it);
        } else {
            ++it;
        }
    }
    m_uploading.remove(path);
    m_checking.remove(path);
    m_unsent.remove(path);
    if (!m_caseRenames.contains(path))
        m_revived.remove(path);
    if (const auto check = m_nameChecks.take(path); check && !check->isCancelled())
        check->cancel();
    removeWorkingFile(path);
    return true;
}

bool MUploadEvent::dropMovedFile(const QString &path)
{
    if (!cancelFile(path))
        return false;
    const MSyncFile row = m_context->database->getFileByLocalPath(path);
    if (row.isValid() && neverUploaded(row) && !m_context->database->deleteFile(row))
        MLOG_WARN(uploadLog, QStringLiteral("Unable to drop the row of %1").arg(path));
    return true;
}

QStringList MUploadEvent::pathsUnder(const QString &folder) const
{
    QStringList paths;
    for (auto it = m_queued.cbegin(); it != m_queued.cend(); ++it) {
        if (is_path_inside(folder, it.key()))
            paths.append(it.key());
    }
    return paths;
}

bool MUploadEvent::holdsPathUnder(const QString &remotePath) const
{
    const QString local = toLocalPath(remotePath);
    if (local.isEmpty())
        return false;
    for (auto it = m_queued.cbegin(); it != m_queued.cend(); ++it) {
        if (it.key() == local || is_path_inside(local, it.key()))
            return true;
    }
    return false;
}

QList<SyncManagerMessage::SyncFile> MUploadEvent::records() const
{
    return m_pending + m_checking.values() + m_uploading.values();
}

QString MUploadEvent::describeRecord(const SyncManagerMessage::SyncFile &file)
{
    return QStringLiteral("\n\t[%8]%1  == %9\n\tChecksum:%2\n\tSize:\t%3\n\tRevision: "
                          "%4\n\tModified: %5\n\tCreated: %6\n\tState:  %7")
        .arg(file.localpath, file.md5)
        .arg(file.size)
        .arg(file.revision)
        .arg(file.modified)
        .arg(file.created)
        .arg(SyncManagerMessage::SyncFile::stateName(file.state))
        .arg(file.id)
        .arg(file.remotepath);
}

} // namespace MSync
