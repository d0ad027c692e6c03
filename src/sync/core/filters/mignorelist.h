#pragma once

#include "foundation/uuid.h"
#include "sync/core/filters/busypath.h"
#include "sync/core/filters/filestamp.h"
#include "sync/core/filters/timedrecords.h"

#include <QByteArray>
#include <QCache>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>
#include <limits>
#include <memory_resource>
#include <string>

namespace MSync {

class msynccontext;

// The changes the engine is about to make itself, on disk or on the server,
// so that the file-system event or push notification echoing each of them is
// swallowed once instead of being synchronised back. The engine marks a path
// (addBusyPath) or a move (addBusyPaths) before it acts; the intakes ask
// checkShouldIgnoreAndRelease(Rename) with the busy type their echo carries,
// and a hit consumes the mark. When the engine's operation on a path has
// ended it says so (expireBusyPath, expireBusyPaths): a mark that no echo
// consumed within the expiry interval after that goes, so that it cannot
// swallow the user's own change of the path much later.
//
// Lives on the sync thread with the engine; owned by the sync context (or
// the set-up's short-lived one). No locks.
class MIgnoreList : public QObject
{
    Q_OBJECT

public:
    // How long a mark outlives the end of the operation that made it.
    static constexpr int ExpiryMs = 60000;

    explicit MIgnoreList(QObject *parent = nullptr);

    // Consumes the mark (path, type) when present: true, and a not-null uuid
    // newer than newestUuid() becomes it. False, changing nothing, otherwise;
    // also for a mark of a write (addBusyWrite) while the file at the path
    // is not the one written: that event is a later change of the user's.
    bool checkShouldIgnoreAndRelease(const QString &path, const MUuid &uuid, int type);
    // The push notification of new bytes at path (md5, possibly empty, as
    // it names them): true, consuming one of them, when it echoes an upload
    // of the engine (the path marked BusyRemoteUpload and md5 one of the
    // checksums its uploads of the path sent, or no md5 to tell). An echo
    // that comes after its mark expired (a replay once the push channel is
    // back) is still known by its md5, from a bounded record of what the
    // engine sent per path that no time empties: bytes this computer sent
    // are never another device's. Taking an echo forgets the checksums sent
    // before it, whose echoes are past. False, changing nothing, for any
    // other bytes: another device's.
    // Once the uploads of the path have ended, that holds only while the
    // path is still the file they sent: holdsSent (when given) answers it
    // for the path (or its linked twin). A file deleted or moved away since,
    // here or elsewhere, is no longer there to echo: its record and mark
    // are forgotten, and the same bytes coming back are another device's.
    bool checkUploadEcho(const QString &path,
                         const QString &md5,
                         const MUuid &uuid,
                         const std::function<bool(const QString &)> &holdsSent = {});
    // Another device's version of path, newer than what this computer sent,
    // is taken in: the checksums sent are past, and the same bytes from now
    // on are another device's (a version restored there).
    void forgetSentVersions(const QString &path);
    // Another device stored at path the very bytes the engine holds, after
    // a delete of it the engine has yet to carry out: that delete keeps the
    // file as it keeps an upload of the engine stored after it
    // (uploadStoredAfter, uploadsStoredBelowAfter).
    void noteStoredAgain(const QString &path, const MUuid &uuid);
    // An upload of the engine at path has started and its echo has not
    // come (nor has its mark expired).
    bool awaitsUploadEcho(const QString &path) const;
    // The engine made the folder at path and the echo of its making has not
    // come (nor has its mark expired). Consumes nothing.
    bool awaitsFolderEcho(const QString &path) const;
    // The paths below folder (at a "/" boundary) that awaitsUploadEcho
    // holds: one pass over the marks, however many files the folder has.
    QStringList uploadEchoesAwaitedBelow(const QString &folder) const;
    // The same, and the paths below folder whose upload echo came within
    // the expiry interval with a uuid newer than change's: uploads the
    // service stored after that change, though the event made from it runs
    // only now (it waited in the queue while the upload ended). A null
    // change uuid orders nothing: the awaited ones alone.
    QStringList uploadsStoredBelowAfter(const QString &folder, const MUuid &change) const;
    // The same for the path itself: its upload awaits its echo, or the echo
    // came newer than change.
    bool uploadStoredAfter(const QString &path, const MUuid &change) const;
    // The push channel came back after a gap that ends at through (the
    // service's newest event then): the echoes of the uploads that ended
    // before are in the gap, never to come. Each such upload the service
    // said it stored (noteUploadStored) counts as stored with through's
    // uuid, as if its echo had come with it: an older delete still keeps
    // the file, a newer one is carried out. One that failed or was given
    // up stored nothing as far as the engine knows: it waits no longer and
    // keeps no file. An upload under way waits for its echo as before.
    void settleEndedUploads(const MUuid &through);
    // The service answered that an upload marked at path (BusyRemoteUpload)
    // stored its bytes. Nothing when the path is not marked.
    void noteUploadStored(const QString &path);
    // The version (its notification's uuid) the path held here before the
    // upload whose echo checkUploadEcho has just taken; null when unknown.
    void noteVersionBeforeEcho(const QString &path, const MUuid &before);
    // That version, while the echo's record lasts (the expiry interval);
    // null otherwise.
    MUuid versionBeforeEcho(const QString &path) const;
    // The echo checkUploadEcho has just taken named the version the upload
    // made: its bytes (md5), the service's revision and the echo's uuid.
    void noteEchoedVersion(const QString &path,
                           const QString &md5,
                           int revision,
                           const MUuid &uuid);
    // That version, while the echo's record lasts, when it names these
    // bytes: an upload that records its end after its echo came (a loaded
    // machine) takes the service's revision from it instead of guessing.
    // False, leaving the outputs, otherwise.
    bool echoedVersion(const QString &path, const QString &md5, int *revision, MUuid *uuid) const;
    // The engine sent the move (oldpath, newpath) and its echo has not come
    // (nor has its mark expired).
    bool awaitsMoveEcho(const QString &oldpath, const QString &newpath) const;
    // The same for the busy move (oldpath, newpath).
    bool checkShouldIgnoreAndReleaseRename(const QString &oldpath,
                                           const QString &newpath,
                                           const MUuid &uuid);
    // The operation that marked (path, bt) has ended: the mark goes after the
    // expiry interval unless an echo consumes it first or the path is marked
    // again meanwhile. Nothing when the path is not marked.
    void expireBusyPath(const QString &path, MSync::BusyType bt);
    // The same for a busy move.
    void expireBusyPaths(const QString &oldpath, const QString &newpath);
    // Called by the intake before it queues an event made from a change.
    // Marks whose operation has ended keep their expiry: dropping them from
    // the expiry queues would let them swallow a later change of the user.
    void resetExpiry();

    // The uuid of the newest remote change that consumed a mark; null at first.
    MUuid newestUuid() const { return m_newestUuid; }
    // The user saved the file at path here (the local intake took the
    // change in as one to send).
    void noteLocalSave(const QString &path);
    // Whether a save of path now can have been made without seeing the
    // version a download put in place (the write addBusyWrite marks): the
    // download landed less than afterMs ago, and this computer had saved
    // the file in the beforeMs before it landed (an editor that saves as it
    // goes, still holding its own text). A save after a landing with no save
    // here shortly before it is an edit of the downloaded version. Answered
    // once per landing.
    bool takeLandedOverLocalSave(const QString &path, qint64 beforeMs, qint64 afterMs);
    // An upload read the file at path (a local path) as bytes of this MD5:
    // what the user's last save there holds, when that save is noted.
    void noteSavedBytes(const QString &path, const QString &md5);
    // Whether the user's last save of path held the bytes of this MD5, as
    // an upload read them (noteSavedBytes) after it. A landing of those
    // bytes (that save's upload put back by another device) brought back
    // what the user's editor holds.
    bool lastSaveHeld(const QString &path, const QString &md5) const;
    // The file at path is still the one a download last wrote there (the
    // stamp addBusyWrite marked): an event of it is another report of that
    // write (the watcher can report one write twice), not a save. False
    // once the expiry interval has passed since the write.
    bool holdsLandedFile(const QString &path) const;
    // Tells whether the file at path holds the bytes the last download of it
    // put there, where its stamp cannot tell (FileStamp::isCoarse): the
    // engine reads the file and compares it with its record. Without one,
    // such a file is taken for a rewrite of the user's: sent once more
    // rather than a save dropped.
    void setLandedBytesCheck(std::function<bool(const QString &path)> check);

    // Marks held, paths and moves together (for tests and log lines).
    int size() const { return m_paths.size() + m_moves.size(); }
    // Replaces the expiry interval (tests shorten it).
    void setExpiryInterval(int ms) { m_expiryMs = ms; }
    // Replaces the monotonic milliseconds clock (tests move time on); null
    // restores the list's own.
    void setClock(std::function<qint64()> clock);
    // How many paths the record of sent checksums keeps, the least recently
    // sent going first, and how many checksums a path.
    static constexpr int SentPathsKept = 4096;
    static constexpr int SentVersionsKept = 4;

public slots:
    // Marks the path busy with the type; a mark already present stays one
    // mark, and a pending expiry of it is cancelled (a new operation runs).
    void addBusyPath(QString path, MSync::BusyType bt);
    // Marks a local write busy (BusyLocalWrite), as addBusyPath does, for
    // the file of this stamp only, and notes it as a download's landing.
    // With newBytes false the download found the service's bytes already
    // in the file and only set its time: what the user's editor holds is
    // that version, so a save after it is no edit made without seeing it
    // (takeLandedOverLocalSave); a landing of new bytes noted before it
    // keeps its time and answers as it would have.
    void addBusyWrite(const QString &path, const MSync::FileStamp &written, bool newBytes = true);
    // The engine's upload of path (marked BusyRemoteUpload) sends bytes of
    // this MD5, known before anything reaches the service: its echo will
    // carry it. Nothing when the path is not marked.
    void addUploadVersion(const QString &path, const QString &md5);
    // The upload of path with this MD5 made no new version on the service
    // (it held those bytes): no echo of it will come.
    void dropUploadVersion(const QString &path, const QString &md5);
    // The upload of path with this MD5 failed: the mark no longer waits for
    // its echo, so that a delete or a version of another device that comes
    // later is not taken for one made before it. The checksum stays among
    // those sent: a failure after the service stored the bytes (an answer
    // lost) still has its echo known as this computer's.
    void failedUploadVersion(const QString &path, const QString &md5);
    // The upload marked at path may come back under twin instead, the same
    // file in another letter case (the service revives a deleted file under
    // its old spelling): an echo taken under either name ends the awaiting
    // of both, and is noted under both. Both must be marked BusyRemoteUpload;
    // marking either again undoes the link once no upload of it awaits an
    // echo.
    void linkUploadTwin(const QString &path, const QString &twin);
    // Marks the move (oldpath, newpath) busy, as addBusyPath does.
    void addBusyPaths(QString oldpath, QString newpath);
    // Removes the marks and records whose expiry has come and waits for
    // the next one.
    void timeoutSlot();

private:
    struct Mark
    {
        BusyPath busy;
        // A write's mark (addBusyWrite) answers for the file it wrote only.
        bool isWrite = false;
        FileStamp written;
        // Upload marks: lower-case MD5 -> echoes of it still to come.
        QHash<QString, int> versions;
        // The other spelling the upload's echo may name (linkUploadTwin).
        QString twin;
        // A move's old path.
        QString movedFrom;
        // An upload of the mark's was answered as stored (noteUploadStored).
        bool stored = false;
    };
    using Marks = QHash<QByteArray, Mark>;
    struct Landing
    {
        FileStamp file;
        bool newBytes = true;
    };
    struct EchoTaken
    {
        qint64 uuidMsecs = 0;
        // In the records' pool (TimedRecords::resource): a burst's thousands
        // of paths would otherwise lie among everything else it freed.
        std::pmr::u16string path;
        MUuid before; // noteVersionBeforeEcho
        // noteEchoedVersion: the version the echo named; revision 0: none.
        MUuid echo;
        int revision = 0;
        std::array<char, 16> md5{};
    };

    bool release(Marks &marks, const QByteArray &key, const MUuid &uuid);
    // The file at path is the one stamped written (and, where the stamp
    // cannot tell, holds the bytes landed there).
    bool isWrittenFile(const QString &path, const FileStamp &written) const;
    // The engine's own delete or move of path, or of a folder above it, is
    // under way or awaits its echo: the echo of an upload made before it
    // comes first, though the row has left the path already.
    bool leavingByEngine(const QString &path) const;
    void noteUuid(const MUuid &uuid);
    void expire(const Marks &marks, TimedRecords<> &ended, const QByteArray &key);
    // Ended marks and records past the expiry interval go, the timer
    // waits for the next one due.
    void scheduleNext();
    // Drops the landings, echoes taken and saves past the expiry interval.
    void dropExpiredRecords();
    int recordsHeld() const;
    qint64 now() const;
    void noteEchoTaken(const QByteArray &key, const QString &path, const MUuid &uuid);
    // The record of checksums the engine's uploads sent, by path key.
    void noteSent(const QByteArray &key, const QString &md5);
    // md5 was sent for the path: true, forgetting it and those sent before.
    bool takeSent(const QByteArray &key, const QString &md5);
    // Forgets md5 alone: no echo of it will come.
    void forgetSent(const QByteArray &key, const QString &md5);
    // One upload of md5 at path fewer awaits its echo: true when it was
    // the last of those bytes.
    bool lessUploadVersion(const QString &path, const QString &md5);
    // The echo of md5 taken under path, whose upload mark is linked to
    // twin's: taken for twin too, when its mark is still linked back.
    void takeTwinEcho(const QString &path,
                      const QString &twin,
                      const QString &md5,
                      const MUuid &uuid);

    MUuid m_newestUuid;
    Marks m_paths;
    Marks m_moves;
    QTimer m_expiryTimer;
    // The marks whose operation has ended go the expiry interval after.
    TimedRecords<> m_endedPaths;
    TimedRecords<> m_endedMoves;
    QElapsedTimer m_elapsed;
    std::function<qint64()> m_clock;
    std::function<bool(const QString &)> m_landedBytes;
    int m_expiryMs = ExpiryMs;
    // Each download's last write of a path, with the file it wrote; kept
    // for the expiry interval.
    TimedRecords<Landing> m_landings;
    // The upload echoes taken, by path; kept for the expiry interval.
    TimedRecords<EchoTaken> m_echoesTaken;
    // The user's last save of each path, with the MD5 of its bytes once an
    // upload has read them (raw, all zero before); kept for the expiry
    // interval.
    struct SavedBytes
    {
        std::array<char, 16> md5{};
        bool known = false;
    };
    TimedRecords<SavedBytes> m_localSaves;
    // How many of those three records went since the heap was last handed
    // back; a burst's worth (ManyRecords) gone is handed back once they
    // are empty.
    int m_droppedRecords = 0;
    static constexpr int ManyRecords = 256;
    static constexpr int RecordsLateMs = 1000;
    // When the expiry timer last fired (the list's clock): the next comes
    // no sooner than RecordsLateMs after it.
    qint64 m_lastTimeoutMs = std::numeric_limits<qint64>::min() / 2;
    // The checksums the engine's uploads sent, newest last, by path key;
    // bounded, never emptied by time.
    QCache<QByteArray, QStringList> m_sent{SentPathsKept};
};

// Renames from to to, both in the sync folder, as the engine's own move:
// from the folders of both opened below the sync root, never through a
// link on the way and never over an existing name
// (Platform::renameBeneath); marked in the context's ignore list, so that
// the watcher's report of it is taken for the engine's, and the mark
// expiring with the rename, so that a report that never comes does not
// swallow a later move of the user's. False, with a WARN line giving the
// reason, when the rename failed or was refused.
bool renameAsEngine(const msynccontext &context, const QString &from, const QString &to);

} // namespace MSync
