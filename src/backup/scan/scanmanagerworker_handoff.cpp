// The scanner's hand-off: new and changed files go to the upload engine
// through the worker's own stub, removals first stop uploads of the removed
// paths, everything else leaves through the found signal; the end of each
// upload is recorded in the file's row.
#include "backup/scan/scanmanagerworker.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "lib/shell-ext/shell-ext-net/shellnotify.h"
#include "upload/uploadstub.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QTimer>

namespace {

const Log::LoggerRef scanManagerWorkerHandoffLog("SMW");

// How far behind the moment of a write its modification time may lie: file
// systems stamp times from a clock that moves in ticks of a few ms.
const qint64 kStampStepMs = 100;
// The longest a row waits for the second of its file's last write to pass;
// a wait said to be longer comes from a clock set back.
const qint64 kSettleLimitMs = 2000;

using Finding = ScanManagerMessage::ScanFinding;

// A name that becomes one component of a remote path: anything else would
// send uploads outside the backup folder's remote location.
bool isPathComponent(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/'));
}

} // namespace

std::shared_ptr<mupl::uploadstub> ScanManagerWorker::uploadStub() const
{
    QMutexLocker locker(&dataMutex());
    return m_uploadStub;
}

void ScanManagerWorker::push_found(int mountpointId, const ScanMessageFindingList &findings)
{
    const int count = findings ? findings->size() : 0;
    const Mountpoint mountpoint = loadedMountpoint(mountpointId);
    if (mountpoint.id == -1) {
        MLOG_WARN(scanManagerWorkerHandoffLog,
                  QStringLiteral("No m=%1 for push_found n=%2").arg(mountpointId).arg(count));
        return;
    }
    const std::shared_ptr<mupl::uploadstub> stub = uploadStub();
    const bool validRoot = isPathComponent(mountpoint.device) && isPathComponent(mountpoint.name);
    const auto root = mupl::make_root(mountpoint.path,
                                      QStringLiteral("/mfs/") + mountpoint.device + QLatin1Char('/')
                                          + mountpoint.name);
    const QString rootText =
        QStringLiteral("local: [%1] remote: [%2]").arg(root->local).arg(root->remote);

    auto out = std::make_shared<QList<std::shared_ptr<Finding>>>();
    // Asked once, and only when something is removed.
    int rootExists = -1;
    // New and changed files go to the engine together, in one hand-off.
    std::vector<std::shared_ptr<mupl::uploaddata>> uploads;
    std::vector<const Finding *> uploaded;
    for (int i = 0; i < count; ++i) {
        const std::shared_ptr<Finding> &finding = findings->at(i);
        if (finding->kind == Finding::File
            && (finding->action == ScanManagerMessage::Added
                || finding->action == ScanManagerMessage::Updated)) {
            // The scan has just read the file's facts: no second look.
            auto data = mupl::make_uploaddata(root,
                                              finding->path,
                                              finding->size,
                                              finding->modified,
                                              finding->created);
            if (!validRoot || !stub || data->local.isEmpty() || data->remote.isEmpty()) {
                MLOG_WARN(scanManagerWorkerHandoffLog,
                          QStringLiteral("Invalid data from upload: %1 l[%2] r[%3] root: %4")
                              .arg(finding->path, data->local, data->remote, rootText));
                continue;
            }
            data->meta.insert(QStringLiteral("parent"), finding->parent);
            data->meta.insert(QStringLiteral("id"), finding->id);
            data->tag = mountpointId;
            uploads.push_back(std::move(data));
            uploaded.push_back(finding.get());
            continue;
        }
        // Entries the scan could not take up are reported as they are.
        if (finding->action == ScanManagerMessage::PersistedError) {
            out->append(finding);
            continue;
        }
        if (finding->id <= 0)
            continue;
        if (finding->action == ScanManagerMessage::Removed
            || finding->action == ScanManagerMessage::CancelUpload) {
            bool skip = false;
            if (rootExists == -1)
                rootExists = path_exists(root->local) ? 1 : 0;
            if (rootExists == 0) {
                MLOG_DEBUG(scanManagerWorkerHandoffLog,
                           QStringLiteral("not delete as root is unmounted: %1 => %2")
                               .arg(root->local, finding->path));
                skip = true;
            } else {
                MLOG_DEBUG(scanManagerWorkerHandoffLog,
                           QStringLiteral("found delete of %1 in [%2] [%3] [%4] [%5]")
                               .arg(finding->path)
                               .arg(finding->mountpoint)
                               .arg(finding->id)
                               .arg(QStringLiteral("ok"))
                               .arg(path_exists(finding->path) ? QStringLiteral("fail")
                                                               : QStringLiteral("ok")));
            }
            if (finding->kind == Finding::File) {
                const auto upload = m_uploadsByPath.constFind(finding->path);
                if (upload != m_uploadsByPath.constEnd()) {
                    if (stub)
                        stub->abort(upload.value());
                    continue;
                }
            } else if (finding->kind == Finding::Folder) {
                std::vector<mupl::upload_id_t> inside;
                for (auto it = m_uploads.constBegin(); it != m_uploads.constEnd(); ++it) {
                    if (is_path_inside(finding->path, it.value().path))
                        inside.push_back(it.key());
                }
                if (!inside.empty()) {
                    if (stub)
                        stub->abort(inside);
                    skip = true;
                }
            }
            if (!skip) {
                if (finding->action == ScanManagerMessage::Removed) {
                    if (!m_monotonic.isValid())
                        m_monotonic.start();
                    m_removalsInFlight.note(finding->id,
                                            finding->kind == Finding::Folder,
                                            finding->path,
                                            finding->parent,
                                            m_monotonic.elapsed());
                }
                out->append(finding);
            }
            continue;
        }
        out->append(finding);
    }
    if (!uploads.empty()) {
        const std::vector<mupl::upload_id_t> ids = stub->start(uploads);
        for (size_t i = 0; i < ids.size(); ++i) {
            m_uploadsByPath.insert(uploaded[i]->path, ids[i]);
            m_uploads.insert(ids[i], UploadOf{uploaded[i]->path, uploaded[i]->id});
        }
    }
    emit found(mountpointId, out);
}

void ScanManagerWorker::finished_upload(std::shared_ptr<mupl::uploadrequest> req, Error err)
{
    if (!req)
        return;
    const mupl::upload_id_t uid = req->id;
    const auto known = m_uploads.find(uid);
    if (known == m_uploads.end())
        return;
    const bool failed = err.type() != Error::NoError;
    const QString path = known.value().path;
    const int fileId = known.value().fileId;
    m_uploads.erase(known);
    // A later upload of the same path keeps its entry.
    if (m_uploadsByPath.value(path, -1) == uid)
        m_uploadsByPath.remove(path);

    if (!m_database)
        return;
    Scan::Database &db = *m_database;
    const auto row = db.file(fileId);
    m_scanState.clearFile(fileId);
    if (!row || row->id == -1) {
        MLOG_DEBUG(scanManagerWorkerHandoffLog,
                   QStringLiteral("No row %1 for the upload of %2").arg(fileId).arg(path));
        return;
    }
    const std::shared_ptr<mupl::uploaddata> data = req->data;
    const qint64 size = data ? data->size : row->size;
    const quint32 modified = data ? quint32(data->modified) : row->modified;
    const quint32 created = data ? quint32(data->created) : row->created;

    // The row's end and what the look after it writes go in one
    // transaction: a kill between them would leave the row Persisted with
    // facts that hide a rewrite made in the second of the upload's read.
    // Events (and so this slot) run between a scan's batches, never in one.
    db.commitBatch();
    db.beginBatch();
    bool written = true;
    bool countsChanged = false;
    if (!failed) {
        bool differs = true;
        if (size != row->size)
            MLOG_WARN(scanManagerWorkerHandoffLog,
                      QStringLiteral("Size diff %3 != %4 :: (%1) %2 ")
                          .arg(row->id)
                          .arg(row->path)
                          .arg(row->size)
                          .arg(size));
        else if (modified != row->modified)
            MLOG_WARN(scanManagerWorkerHandoffLog,
                      QStringLiteral("Mod diff %3 != %4 :: (%1) %2 ")
                          .arg(row->id)
                          .arg(row->path)
                          .arg(row->modified)
                          .arg(modified));
        else if (created != row->created)
            MLOG_WARN(scanManagerWorkerHandoffLog,
                      QStringLiteral("Cre diff %3 != %4 :: (%1) %2 ")
                          .arg(row->id)
                          .arg(row->path)
                          .arg(row->created)
                          .arg(created));
        else
            differs = false;
        if (differs) {
            MLOG_TRACE(scanManagerWorkerHandoffLog,
                       QStringLiteral("Updating file metadata post upload %1").arg(err.toString()));
            written = db.updateFileTimes(fileId, size, created, modified);
            countsChanged = true;
        }
    }
    written = written && db.setFilePersisted(fileId, data ? data->checksum : QString(), failed);
    if (written && data && err.type() != Error::Cancelled)
        written = recheckUploaded(*row, *data, failed);
    if (!written || !db.commitBatch()) {
        // The row stays as it was before the upload ended: pending, so the
        // next start hands the file over again.
        db.rollbackBatch();
        MLOG_ERROR(scanManagerWorkerHandoffLog,
                   QStringLiteral("Could not record the upload of %1").arg(row->path));
        return;
    }
    if (countsChanged) {
        m_scanCounts.removeFile(row->mountpoint, row->size);
        m_scanCounts.addFile(row->mountpoint, size);
        emit mountpointStatus(row->mountpoint,
                              m_scanCounts.counts(row->mountpoint),
                              ScanManagerMessage::NoReason);
    }
    shell_notify_path_changed(row->path);
}

bool ScanManagerWorker::recheckUploaded(const Scan::Database::FilesTableRecord &row,
                                        const mupl::uploaddata &data,
                                        bool failed)
{
    // Read as the upload read it: from the backup folder, each name in its
    // form on disk.
    OpenFileFacts disk;
    if (!file_facts_below(data.root, data.local, &disk))
        return true; // the watcher reports the removal
    Scan::Database &db = *m_database;
    const QString folder = db.folderPath(row.parent);
    if (folder.isEmpty())
        return true;
    const quint32 diskModified = quint32(disk.modifiedMs / 1000);
    // Changed after the snapshot handed over, while the row was pending and
    // so skipped by the scans.
    const bool factsDiffer = disk.size != data.size || diskModified != quint32(data.modified)
                             || quint32(disk.created) != quint32(data.created);
    // Written again in the same second: only the finer time shows it.
    const bool rewritten = data.read_modified_ms >= 0 && disk.modifiedMs != data.read_modified_ms;
    // Read in the second of its last write: a later write in that second
    // would leave size and seconds as they are, unseen by any scan. A time
    // ahead of the clock (another machine's, or set by hand) tells nothing
    // of when the file was written, and is taken as the seconds show it.
    const bool readNow = !failed && data.read_at_ms >= 0 && data.read_modified_ms >= 0
                         && data.read_modified_ms <= data.read_at_ms + kStampStepMs;
    const bool sameSecond =
        readNow && data.read_modified_ms / 1000 >= (data.read_at_ms - kStampStepMs) / 1000;
    if (!factsDiffer && !rewritten && !sameSecond)
        return true;

    // Until the file is looked at again its row takes times no file has
    // (where its facts would match the newer content's), and its folder no
    // digest: a scan compares the row, after a restart too. Facts that
    // differ now are no reason to keep the row's: a rewrite under way (the
    // file cut to nothing) shows them for a moment only, and once written the
    // file may have the uploaded size and second again. A failed upload's row
    // is handed over again as it is.
    if (!failed && !db.updateFileTimes(row.id, data.size, 0, 0))
        return false;
    if (!db.updateFolderChecksum(QByteArray(), row.parent))
        return false;
    if (factsDiffer || rewritten) {
        MLOG_DEBUG(scanManagerWorkerHandoffLog,
                   QStringLiteral("Changed during its upload: %1").arg(row.path));
        startFolderScan(row.mountpoint, folder);
        return true;
    }

    // Looked at again once that second is over: unchanged to the
    // millisecond, its row takes its facts back; otherwise its folder is
    // scanned. A read within a tick of the clock of the write cannot tell
    // even by the millisecond, and is scanned; so is a stamp on a whole
    // second, as file systems that keep only seconds (FAT, ext4 with small
    // inodes, some network shares) give every write of that second.
    Settling settling;
    settling.due = (data.read_modified_ms / 1000 + 1) * 1000 + kStampStepMs;
    settling.fileId = row.id;
    settling.local = data.local;
    settling.root = data.root;
    settling.size = data.size;
    settling.created = quint32(data.created);
    settling.modified = quint32(data.modified);
    settling.modifiedMs = data.read_modified_ms;
    settling.readAtOnce = data.read_modified_ms >= data.read_at_ms - kStampStepMs
                          || data.read_modified_ms % 1000 == 0;
    const qint64 due = settling.due;
    // An earlier upload's look at the same row is over: this one settles it.
    m_settling.insert(settling.fileId, std::move(settling));
    armSettling(due);
    return true;
}

void ScanManagerWorker::armSettling(qint64 due)
{
    if (m_settlingArmedFor >= 0 && m_settlingArmedFor <= due)
        return;
    m_settlingArmedFor = due;
    const qint64 wait =
        qBound<qint64>(0, due - QDateTime::currentMSecsSinceEpoch(), kSettleLimitMs);
    QTimer::singleShot(int(wait), this, [this] { settleDue(); });
}

void ScanManagerWorker::settleDue()
{
    m_settlingArmedFor = -1;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<Settling> due;
    qint64 next = -1;
    for (auto it = m_settling.begin(); it != m_settling.end();) {
        // A clock set back leaves none waiting past its own limit.
        if (it->due <= now || it->due - now > kSettleLimitMs) {
            due.push_back(std::move(*it));
            it = m_settling.erase(it);
        } else {
            next = next < 0 ? it->due : qMin(next, it->due);
            ++it;
        }
    }
    for (const Settling &settling : due)
        settleUploaded(settling);
    if (next >= 0)
        armSettling(next);
}

void ScanManagerWorker::settleUploaded(const Settling &settling)
{
    if (!m_database)
        return;
    Scan::Database &db = *m_database;
    const auto row = db.file(settling.fileId);
    // Handed over again meanwhile, or removed: nothing is left to settle.
    if (!row || row->id == -1 || row->state != ScanManagerMessage::Persisted || row->modified != 0
        || row->created != 0)
        return;
    OpenFileFacts disk;
    if (!file_facts_below(settling.root, settling.local, &disk))
        return;
    if (!settling.readAtOnce && disk.size == settling.size
        && disk.modifiedMs == settling.modifiedMs) {
        db.updateFileTimes(settling.fileId, settling.size, settling.created, settling.modified);
        return;
    }
    const QString folder = db.folderPath(row->parent);
    MLOG_DEBUG(scanManagerWorkerHandoffLog,
               QStringLiteral("May have changed during its upload: %1").arg(row->path));
    if (!folder.isEmpty())
        startFolderScan(row->mountpoint, folder);
}
