#pragma once

#include "foundation/error.h"
#include "managers/messages/syncmanagermessage.h"
#include "mftp/filemetadata.h"
#include "sync/core/records/uploadoffer.h"
#include "sync/events/mabstractevent.h"
#include "upload/uploaddata.h"

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QStringList>

#include <memory>
#include <vector>

namespace mupl {
class uploadstub;
}
namespace Mftp {
class cancellable;
}

namespace MSync {

class MSyncFile;

// Uploads a batch of local files of the sync folder (type 4) through the
// upload engine, and records each outcome: a row in the sync database for a
// file uploaded, a block of the block index for one that failed, a deleted
// row for one that vanished. While it waits in the queue the sync manager
// offers it more files (addFile); once it runs, offered files start at once.
// In retry mode (made by the block index's tick through the event factory)
// outcomes go back to the block index instead of adding blocks where the
// block stays as it was. It never retries anything itself.
//
// Only outcomes of the uploads this event started count, each once; after
// an abort none reaches it. Completes exactly once, when every queued file
// is settled. Sync thread only; the process-wide upload stub it shares with
// every upload event is made on that thread. Log tag "MULE".
class MUploadEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    // A file as it was when the batch accepted it.
    struct QueuedFile
    {
        QFileInfo info;
        qint64 size = 0;     // bytes
        qint64 modified = 0; // seconds since 1970
        // The file's size or modification second differs from the snapshot
        // now (a file gone counts as changed).
        bool isChanged() const;
    };

    // A batch offered the path at once; forceUpload uploads a file the
    // database holds unchanged as well.
    MUploadEvent(const QString &path, bool forceUpload, QObject *parent = nullptr);
    // A batch offered the path at once, as the offer says.
    MUploadEvent(const QString &path, UploadOffer offer, QObject *parent = nullptr);
    // An empty batch; with blockRetry the outcomes go to the block index.
    explicit MUploadEvent(bool blockRetry, QObject *parent = nullptr);
    ~MUploadEvent() override;

    bool start() override;
    // Aborts every upload started and stops listening; always true.
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return UploadEventType; }
    bool isLocal() const override { return true; }
    // True when the queued file at exactly this path changed on disk since
    // it was accepted.
    bool covers(const QString &path) const override;
    MUuid notificationUuid() const override { return MUuid(); }
    bool succeeded() const override { return m_failedCount == 0; }

    // Offers a file: false when it is queued already, refused (a folder, a
    // link, nothing to upload) or the event has completed. After the start
    // it is uploaded at once. A file that arrived at its name goes up
    // whatever its row says (its bytes are compared by the upload).
    bool addFile(const QString &path, UploadOffer offer = UploadOffer::Changed);
    bool hasFile(const QString &path) const { return m_queued.contains(path); }
    // The queued file was deleted locally: its running upload is left alone
    // and its outcome settles it (the outcome rules remove its row). True.
    bool removeFile(const QString &path);
    // Takes the file out of the batch: its pending record, its working mark
    // and its running upload (aborted) go; false when it is not queued.
    bool cancelFile(const QString &path);
    // The queued file is no longer at path (its folder was renamed): it is
    // cancelled as by cancelFile, and a row of it never uploaded goes, as it
    // names nothing at the service. False when it is not queued.
    bool dropMovedFile(const QString &path);
    // The queued files below a local folder ("/" boundary, letter case
    // counts).
    QStringList pathsUnder(const QString &folder) const;
    int queuedFileCount() const { return m_queuedCount; }
    // True when a queued file is the remote path's local form or lies below
    // it ("/" boundary, letter case counts).
    bool holdsPathUnder(const QString &remotePath) const;
    // Always empty: failures become blocks.
    QList<SyncManagerMessage::SyncFile> failedFiles() const { return {}; }

    bool isForced() const { return m_forceUpload; }
    bool isBlockRetry() const { return m_blockRetry; }
    int uploadSerial() const { return m_uploadSerial; }
    // The records prepared and not yet started, then those uploading.
    QList<SyncManagerMessage::SyncFile> records() const;

    // A record for the log: paths, checksum, size, revision, times, state, id.
    static QString describeRecord(const SyncManagerMessage::SyncFile &file);
    // The upload stub the sync events of this thread share, made at first
    // use (and again when the one at hand cannot deliver).
    static std::shared_ptr<mupl::uploadstub> sharedStub();

signals:
    // Declared for the class's users; never emitted.
    void cancel_uploads();
    void stopUploading(SyncManagerMessage::SyncFile sf);
    void startUploading(SyncManagerMessage::SyncFile sf);
    void startUploading(QList<SyncManagerMessage::SyncFile> sf);

public slots:
    // The sync folder's volume went away: the event completes at once.
    void mountpoint_unavailiable();
    // Nothing is connected to these two; they apply the rules to a record
    // and to changed metadata of a queued file.
    void uploadMetadataChanged(Mftp::FileMetaData fm);
    void completedUpload(SyncManagerMessage::SyncFile sf, Error err);
    // The stub's outcome of one upload.
    void finished(std::shared_ptr<mupl::uploadrequest> req, Error err);
    // Completes the event once every queued file is settled.
    void finishedUploading();

private:
    // What a successful upload tells the file's row.
    struct Uploaded
    {
        QString checksum;
        qint64 created = 0;
        qint64 size = 0;
        qint32 revision = 0;
    };

    MUploadEvent(bool forceUpload, bool blockRetry, QObject *parent);

    // A row made for an upload that never reached the service: it names
    // nothing there.
    static bool neverUploaded(const MSyncFile &row);

    // force: a row that looks unchanged does not keep the file back.
    bool acceptFile(const QString &path, bool force);
    // The record to upload, appended to the pending ones; false when there
    // is nothing to upload.
    bool prepareRecord(const QString &path, const QueuedFile &queued, bool force);
    // No row at path: where another spelling of the same service path (the
    // other Unicode form of the name) holds the item's row, that row becomes
    // path's when the other spelling is gone from the disk (into *row), and
    // path is kept out as its twin (false) while it is there. True and *row
    // as it was when no other row names the item.
    bool takeOverOtherSpelling(const QString &path, MSyncFile *row);
    void appendRecord(const QString &path, const QueuedFile &queued);
    // Hands every pending record to the stub in one go; a file the service
    // has never had from here is first looked up there (checkName).
    void startPending();
    // The service compares names without letter case: a file it holds
    // under another spelling of this name (another device's, not here yet)
    // would take the upload as its new version. Looks the names up first
    // (muploadevent_names.cpp); each record then uploads, or stays here
    // (keepOutAtService). At least FolderListingMin records of one folder
    // that holds no folders here, and not many more files than those, are
    // looked up in one listing of the folder (listNames), the others one by
    // one (checkName).
    void checkNames(const QList<SyncManagerMessage::SyncFile> &records);
    void checkName(const SyncManagerMessage::SyncFile &record);
    void listNames(const QString &folder, const QList<SyncManagerMessage::SyncFile> &records);
    // The service's answer for the record of path under look-up: the name
    // of the file it holds there in another spelling, or of a deleted one.
    void nameAnswered(const QString &path, const QString &stored, const QString &deleted);
    // startPending once control is back in the event loop: the files whose
    // names were answered meanwhile go to the engine in one hand-off.
    void startPendingLater();
    void keepOutAtService(const QString &path, const QString &storedName);
    QString remotePathOf(const QString &localPath) const;
    // The remote paths whose push notification echoes the upload of path:
    // its own, and the spelling of a deleted file the upload revives.
    QStringList echoPathsOf(const QString &localPath) const;
    // The upload of path revived a deleted file the service spells in
    // another letter case: a case-only rename gives it the name here. The
    // event completes once the answer has come.
    void renameRevived(const QString &path);
    // The upload `id` of path failed: the service made no version of it, so
    // its echo is no longer awaited.
    void awaitNoEcho(mupl::upload_id_t id, const QString &path);

    // Counts the outcome; false when the path is not queued.
    bool settleFile(const QString &path, bool ok);
    // The upload of path has ended (or was aborted): its mark against the
    // echo goes once the ignore list's expiry interval has passed, so an
    // upload that gets no echo cannot hold a mark for ever. stored: the
    // service answered that it stored the bytes.
    void endUploadMark(const QString &path, bool stored = false);
    void applyOutcome(const QString &path, const Error &err, const Uploaded &uploaded);
    void storeUploaded(const QString &path, const Uploaded &uploaded, const char *missingRow);
    void blockFailed(const QString &path, int blockType);
    bool isSettled() const { return m_doneCount + m_failedCount == m_queuedCount; }
    // A batch of at least this many files hands its freed heap back when done.
    static constexpr int LargeBatch = 256;
    // The least number of new files of one folder looked up with a listing
    // of the folder, and how many of the folder's files a look-up may bring.
    static constexpr int FolderListingMin = 8;
    static constexpr int FolderListingPerFile = 8;

    const bool m_forceUpload;
    const bool m_blockRetry;
    const int m_uploadSerial;
    std::shared_ptr<mupl::uploadstub> m_uploadStub;
    std::shared_ptr<mupl::root> m_root;

    QHash<QString, QueuedFile> m_queued;
    QList<SyncManagerMessage::SyncFile> m_pending;
    // Local path -> record, from the start of its upload to its outcome.
    QHash<QString, SyncManagerMessage::SyncFile> m_uploading;
    // Files the service never had from here: their names are
    // looked up before the upload. Local path -> record while it runs.
    QSet<QString> m_unsent;
    QHash<QString, SyncManagerMessage::SyncFile> m_checking;
    // The name look-ups still waiting for their answer, by local path, and
    // the folder listings, by a number of their own.
    QHash<QString, std::shared_ptr<Mftp::cancellable>> m_nameChecks;
    QHash<int, std::shared_ptr<Mftp::cancellable>> m_folderChecks;
    int m_lastFolderCheck = 0;
    // The service compares names without letter case and brings a deleted
    // file back under its first spelling when the name is written again:
    // local path -> the remote path the upload lands at when that spelling
    // is not the one here.
    QHash<QString, QString> m_revived;
    // The case-only renames of revived files still waiting for their
    // answer, by local path.
    QHash<QString, std::shared_ptr<Mftp::cancellable>> m_caseRenames;
    QHash<qint32, QString> m_idToPath;
    std::vector<mupl::upload_id_t> m_startedUploadIds;
    // Upload id -> local path, for the uploads whose outcome has not come.
    QHash<mupl::upload_id_t, QString> m_uploadPaths;
    // Upload id -> the checksum its echo is awaited by, from its checksum
    // until its outcome or its cancel.
    QHash<mupl::upload_id_t, QString> m_echoChecksums;
    QMetaObject::Connection m_finishedConnection;

    int m_queuedCount = 0;
    qint64 m_queuedBytes = 0;
    int m_doneCount = 0;
    qint64 m_doneBytes = 0;
    int m_failedCount = 0;
    qint64 m_failedBytes = 0;
    // Set once eventCompleted is on its way.
    bool m_completing = false;
    // Set while a startPendingLater call waits in the event loop.
    bool m_startQueued = false;
};

} // namespace MSync
