#pragma once

#include "foundation/error.h"
#include "managers/messages/syncmanagermessage.h"
#include "sync/core/records/msyncfile.h"
#include "sync/events/downloadplan.h"
#include "sync/events/mabstractevent.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>

struct stat;

namespace MNote {
class MNotification;
}
namespace Mftp {
struct Revision;
}

namespace MSync {

class DownloadPlacement;
struct FileStamp;
class MCopyEvent;

// Brings a batch of remote files into the sync folder (type 3). A file that
// needs no transfer is settled at once: already right, only its time
// differs, empty, or the same bytes (MD5) already synced elsewhere in the
// folder (then copied locally). Everything else is asked of the download
// manager through the sync manager's download_please, written under the
// local path followed by ".mivraclouddownload", and put in place when the
// answer comes (completed_download): the old version to the trash, the
// temporary file renamed (never over a file), the row Updated. Failures
// become blocks of the block index, or answers to it in retry mode.
//
// A file is requested only while the volume's free space exceeds the bytes
// requested so far plus its size plus 10 MiB. Nothing replaces a change not
// on the service: a local file that is not what its row recorded (or has no
// row), or that changed between the request and the answer, stays as the
// user left it; the downloaded bytes take its next conflict name (unless
// they are the file's very bytes), and both are asked to be uploaded (the
// sync manager's upload_please). No shortcut (time only, already good,
// local copy) is taken over such a file. Every echo mark the event sets is
// expired once it settled the file.
//
// The wait for an answer has a limit on silence, not on time: a file the
// download manager has not answered for answerLimit() is asked for again.
// The manager answers a request it still holds with AlreadyStarted (the
// file goes on waiting, however long its download takes) and runs one it
// lost; a file whose second request stays unanswered as long is given up
// as failed (Error::Timeout), so it becomes a block the block index
// retries, and the batch goes on. An answer after that finds the file
// settled, or the event gone, and changes nothing.
//
// Up to FilesPerTurn files are handled per turn of the event loop
// (startDownloading queues itself), so no nested loop runs while the event
// may be deleted; the rows of a turn, and those of the answers that arrive
// together, are written in one transaction (MSyncDatabase::batchThisTurn).
// Sync thread only. Log tag "MDLE".
class MDownloadEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    // Reads the free bytes of the volume holding a path; -1 when unknown.
    using FreeSpaceReader = std::function<qint64(const QString &path)>;

    // An empty batch.
    explicit MDownloadEvent(QObject *parent = nullptr);
    explicit MDownloadEvent(const SyncManagerMessage::SyncFile &file, QObject *parent = nullptr);
    explicit MDownloadEvent(const MNote::MNotification &notification, QObject *parent = nullptr);
    // An empty batch; with blockRetry the outcomes go to the block index.
    explicit MDownloadEvent(bool blockRetry, QObject *parent = nullptr);
    ~MDownloadEvent() override;

    // A version the service listed, to be downloaded to the local path.
    static SyncManagerMessage::SyncFile fileOf(const Mftp::Revision &version,
                                               const QString &localPath,
                                               const QString &remotePath);

    bool start() override;
    // Stops the batch: answers no longer reach it. Always true.
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return DownloadEventType; }
    bool isLocal() const override { return false; }
    bool covers(const QString &path) const override;
    bool coversUnder(const QString &folder) const override;
    // The local paths of the batch's files below the folder.
    QStringList pathsUnder(const QString &folder) const;
    MUuid notificationUuid() const override { return m_uuid; }
    bool succeeded() const override { return m_downloadOk && m_failedCount == 0; }

    // False when the local path is in the batch already or is empty.
    bool addFile(SyncManagerMessage::SyncFile file);
    // The file a notification describes; false (WARN) when refused,
    // also when its path has no local form.
    bool addRemoteFile(const MNote::MNotification &notification);
    // Takes the first file whose local path equals the path in any letter
    // case out of the batch.
    bool removeFile(const QString &path);
    int fileCount() const { return m_totalCount; }
    // Gives up the outcome of the files below the folder; true when it
    // marked one (a download concerns the folder).
    bool cancelUnder(const QString &folder);
    void setNotificationUuid(const MUuid &uuid) { m_uuid = uuid; }
    bool isBlockRetry() const { return m_blockRetry; }

    // Replaces the free-space reading (tests); null restores the volume's.
    static void setFreeSpaceReader(FreeSpaceReader reader);
    // How long a requested file may go without an answer before it is asked
    // for again, and as long again before it is given up.
    static int answerLimit();
    // Replaces the limit (tests); 0 restores DefaultAnswerLimit.
    static void setAnswerLimit(int msecs);

    static constexpr qint64 SpareBytes = 10485760;
    static constexpr int FilesPerTurn = 100;
    static constexpr int DefaultAnswerLimit = 10 * 60 * 1000;

signals:
    void download_please(SyncManagerMessage::SyncFile file);
    // Declared for the class's users; never emitted.
    void start_download(QList<SyncManagerMessage::SyncFile> files);

public slots:
    // The volume went away: the batch ends at once.
    void mountpoint_unavailiable();
    // Handles the next file of the batch, then queues itself again.
    void startDownloading();
    // Completes the event once every file is settled.
    void finishDownloading();
    void finisheCopying();
    void downloadEventCompleted();
    void completed_download(SyncManagerMessage::SyncFile sf, Error err);
    void completed_modify_update(SyncManagerMessage::SyncFile sf, MSync::MSyncFile row);

private:
    // The local file as it was when its download was asked for.
    struct LocalState
    {
        bool exists = false;
        qint64 size = 0;
        qint64 modified = 0;
        bool operator==(const LocalState &other) const
        {
            return exists == other.exists && size == other.size && modified == other.modified;
        }
    };
    // What is at the path, looked at without following a link at its name.
    static LocalState localState(const QString &path);
    static LocalState localStateOf(bool exists, const struct stat &status);

    // startDownloading's work on one file: the facts gathered, the plan
    // made of them (downloadplan.h), and the plan carried out.
    // A recorded folder there found as recorded leaves its identity in
    // checked, when given.
    DownloadFacts factsOf(const SyncManagerMessage::SyncFile &file,
                          const MSyncFile &row,
                          LocalVersionCheck::FolderIdentity *checked = nullptr) const;
    void handleFile(SyncManagerMessage::SyncFile file);
    // The recorded folder at the path goes from the cache, and from disk
    // (to the trash, CheckedTrash) when the folder checked is what stands
    // there.
    void clearFolder(const QString &path, const LocalVersionCheck::FolderIdentity &checked);
    // The empty version made at the path with its row; false when the file
    // cannot be made.
    bool makeEmpty(SyncManagerMessage::SyncFile file);
    // Nothing at the path: a copy of a synced file of those bytes, or a
    // download.
    void fetch(SyncManagerMessage::SyncFile file);
    // The file at a row of a transfer that never finished.
    void handleUnfinished(const SyncManagerMessage::SyncFile &file);
    // With keepLocal, a file found at the path when the answer comes is
    // kept whatever it was at the request.
    void requestDownload(SyncManagerMessage::SyncFile file, bool keepLocal = false);
    // A file without a row of the service's version: the row is written
    // (Downloading), then the download asked, anything at the path kept.
    void requestNew(SyncManagerMessage::SyncFile file);
    void startCopy(SyncManagerMessage::SyncFile file, const QString &source);
    // The synced file a local copy of the file's bytes is made from: the
    // file a copy at the service copied, else another of those bytes; only
    // one still as its row records. Invalid when there is none.
    MSyncFile copySource(const SyncManagerMessage::SyncFile &file) const;
    bool fits(qint64 size) const;
    // Inserts the row; a row holding its remote path is overwritten instead.
    bool storeRow(MSyncFile &row);
    MSyncFile rowFor(const SyncManagerMessage::SyncFile &file, int state) const;

    // completed_download's parts.
    // The requested file an answer under the download task's short hidden
    // name stands for (an over-long name), by the row's id or else by the
    // name; empty for any other answer.
    QString requestedForShortName(const QString &answered, qint32 id) const;
    // Where the download of the file was written: its temporary name, or
    // the short hidden one the answer named.
    QString writtenPath(const QString &localPath) const;
    // The old version (when temporary) to the trash and the download at
    // its name, from the folder place opened; then keepSetAside.
    Error putInPlace(DownloadPlacement &place, const QString &localPath, bool temporary);
    // What becomes of a downloaded file whose path holds something else
    // than at the request (or anything, when the request kept it).
    enum class Answer {
        Replace,   // the download replaces the file
        SameBytes, // the file holds the downloaded bytes already
        KeptBoth,  // the file stays, the download under the conflict name
        GoneHere,  // the file was moved or deleted here meanwhile: nothing goes back
        Refused,   // a link or a file is in the way of its folder: nothing is done
    };
    Answer keepLocalEdit(DownloadPlacement &place, const QString &localPath);
    // The download under the next free conflict name beside the file, asked
    // to be uploaded; that name.
    QString keepBeside(DownloadPlacement &place, const QString &localPath);
    // The old version set aside changed after the check (a save went into
    // it): it comes back under a conflict name and is asked to be uploaded.
    void keepSetAside(DownloadPlacement &place, const QString &localPath);
    void adoptSameBytes(DownloadPlacement &place, const QString &localPath, qint64 modified);
    // Marks the file just put at the path (its stamp) as the engine's
    // write; newBytes false when it only set the time of the bytes the file
    // held.
    void markWritten(const QString &localPath, const FileStamp &stamp, bool newBytes = true);
    void recordDownloaded(SyncManagerMessage::SyncFile &file, MSyncFile &row);
    void recordFailure(SyncManagerMessage::SyncFile &file,
                       MSyncFile &row,
                       const Error &err,
                       bool byBlockIndex);
    // After keepLocalEdit: the row records the service's version and a
    // local file not uploaded yet.
    void recordLocalEdit(const SyncManagerMessage::SyncFile &file, MSyncFile row);
    void count(const QString &path, qint64 size, bool ok);

    // The silence watch: asks again for, or gives up, the files whose
    // request went unanswered for the limit.
    void awaitAnswer(const SyncManagerMessage::SyncFile &request, const QString &localPath);
    // True when the answer is the manager's word that it still holds a file
    // asked for again; the file then waits on.
    bool stillHeld(const QString &localPath, const Error &err);
    void checkAnswers();
    void stopAnswerWatch();

    // A file of another device's edit (a notification's) that was synced
    // here and is gone from its path, its folder still there: the user moved
    // or deleted it moments ago and the intake has not taken that in yet.
    // Nothing is put back: the move downloads the version at its new path,
    // the delete downloads it again (both compare it with the row). The file
    // is settled; true when it was.
    bool settleMovedAway(const SyncManagerMessage::SyncFile &file, const MSyncFile &row);
    // The file was not at the service's path asked for: moved there since
    // its change came (the move, taken in, waits to be carried out here).
    // It is asked for again at the path the move gave it, and written where
    // it is here now, for the move to carry along. True when it was.
    bool followMove(const SyncManagerMessage::SyncFile &answered, const Error &err);

    QHash<QString, SyncManagerMessage::SyncFile> m_downloadFiles;
    // The files added from notifications of the service's changes.
    QSet<QString> m_noticed;
    // Local path -> the local path of the file a copy at the service copied.
    QHash<QString, QString> m_copySources;
    QSet<MCopyEvent *> m_copies;
    QSet<QString> m_cancelledPaths;
    QSet<QString> m_settled;
    QHash<QString, LocalState> m_requested;
    // A requested file without an answer yet: the request as sent, since
    // when it is silent, and whether it was asked for again.
    struct Awaited
    {
        SyncManagerMessage::SyncFile request;
        qint64 since = 0;
        bool askedAgain = false;
    };
    QHash<QString, Awaited> m_awaited;
    QTimer *m_answerWatch = nullptr;
    QElapsedTimer m_clock;
    // Local path -> the short hidden file its download was written to,
    // while its answer is settled.
    QHash<QString, QString> m_writtenPaths;
    // Local path -> the service's path its download last followed a move to.
    QHash<QString, QString> m_followedMoves;
    // The files startDownloading has yet to handle.
    QStringList m_toHandle;
    qint64 m_freeSpace = -1;
    qint64 m_requestedBytes = 0;

    int m_totalCount = 0;
    qint64 m_totalBytes = 0;
    int m_doneCount = 0;
    qint64 m_doneBytes = 0;
    int m_failedCount = 0;
    qint64 m_failedBytes = 0;
    bool m_downloadOk = true;
    const bool m_blockRetry;
    bool m_completing = false;
    MUuid m_uuid;
};

} // namespace MSync
