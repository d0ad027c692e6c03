#pragma once

#include "mftp/mnote/changeorigin.h"
#include "mftp/mnote/mnotification.h"
#include "sync/events/mabstractevent.h"

#include <QPointer>
#include <QString>

#include <vector>

namespace Mftp {
struct File;
struct ModeListResult;
} // namespace Mftp

namespace MSync {

// Carries out on disk a move that happened on the service (type 11): a file
// renamed with its database row, a folder renamed within its parent or moved
// file by file (FolderMover), then the folder cache and the shared folders
// below it follow. Renames never replace what is at the target. A folder move
// that leaves files behind trashes only the leftovers whose content the
// service holds at the new path (rows synced, size and time unchanged) and
// the folders left empty; local edits stay at the old path. Sync thread only.
// Log tag "MMVER".
class MMoveEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    // From a push notification: its from- and to-paths, its change origin.
    explicit MMoveEvent(const MNote::MNotification &notification, QObject *parent = nullptr);
    // From two paths on the service.
    MMoveEvent(const QString &oldRemotePath,
               const QString &newRemotePath,
               QObject *parent = nullptr);

    bool start() override;
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return MoveEventType; }
    bool isLocal() const override { return false; }
    MUuid notificationUuid() const override;
    bool succeeded() const override { return m_succeeded; }

    // a below the old remote path and b below the new one.
    bool isBelowPair(const QString &a, const QString &b) const;
    // The old remote path below a and the new one below b.
    bool isAbovePair(const QString &a, const QString &b) const;
    QString oldLocalPath() const { return m_oldLocal; }
    QString newLocalPath() const { return m_newLocal; }

public slots:
    // Computes the paths not known yet.
    void prepare();
    void startMoving();
    void finishEvent();

private:
    // This computer's upload of a file at (or below) the old path that the
    // service stored after the move, at the old path: the file's paths
    // before and after the move, here and at the service, and the bytes its
    // row holds. It follows the move unless the service's version at the
    // new path changed since the move.
    struct Late
    {
        QString oldLocal;
        QString movedLocal;
        QString oldRemote;
        QString newRemote;
        QString md5;
        bool follows = false;
        QString sent; // the bytes that went up at the new path
    };
    std::vector<Late> lateUploads() const;
    // Asks the service for each late upload's new path in turn, then
    // carries the move out. Nothing there, or the version the move carried
    // there: the upload follows. Another version since, or no answer: it
    // stays at the old path, as the service holds it (both kept).
    void judgeLate(size_t index);
    void judged(size_t index, const Mftp::File &remote, const Error &error);
    bool hasFollowers() const;
    void carryOut();
    // The late uploads that follow go up at their new paths (the whole
    // event's, with the moved file's bytes); then their copies at the old
    // path go at the service.
    void uploadFollowers();
    void takeAwayOldCopies();
    void oldFolderListed(const Mftp::ModeListResult *listing, const Error &error);
    // A copy at the old path is this computer's late upload, untouched since:
    // the bytes its row held, the bytes sent at the new path, or the only
    // version stored there since the move made the path free.
    bool isOwnOldCopy(const Late &late, const Mftp::File &file) const;
    // The late upload that follows whose old remote path this is; null
    // when none.
    const Late *followerAt(const QString &remotePath) const;
    void deleteNextOldCopy();
    // The mark against the echo of the delete under way goes with it.
    void releaseDeleteMark();
    // From the moment the files move here until a minute after the event,
    // the old paths of the uploads that follow are on their way out by the
    // engine: the echo of a late upload that comes only once its row has
    // moved is this computer's own, not another device's bytes to fetch
    // (which would make the old folder anew here).
    void holdOldCopiesEchoes();
    void releaseOldCopiesEchoes();
    // The blocks of uploads and downloads at or below the old path follow
    // the move, so that their retries find the file.
    void moveBlocks();

    // True, with a WARN line, when the move must not be carried out here:
    // its old or new path runs through a link in the sync folder, or its
    // old path is a folder the database does not know. Nothing is touched.
    bool isRefused() const;
    // This computer's upload of the file at the old path reached the
    // service after the move (or awaits its echo): the service holds those
    // bytes at the old path again, and the version it moved at the new one.
    bool uploadedAfterMove() const;
    // The file stays at the old path as uploaded; the service's version at
    // the new path is downloaded there. Nothing is moved or lost, and no
    // conflict copy is made: the two names are two files at the service.
    void keepUploadAndFetchMoved();
    // The same below a folder: the files whose upload the service stored
    // after the move (local paths at the old place, as the disk spells them
    // before the move; their echo came after the move's, or has not come
    // yet). The service made the folder anew at
    // the old path for them.
    QStringList uploadedBelowAfterMove() const;
    // After the folder moved here: each of those files goes back to its old
    // path, as the service holds it, and the version the move took along is
    // fetched to the new path.
    void keepUploadsBelow(const QStringList &late);
    bool moveBack(const QString &movedLocal, const QString &oldLocal);
    // Downloads the service's current version of each pending fetch in
    // turn, then ends the event. Nothing there: its own notification tells
    // what became of it.
    void fetchNext();
    struct Fetch
    {
        QString local;
        QString remote;
    };
    void fetched(const Fetch &fetch, const Mftp::File &remote, const Error &error);
    // The file's new name is taken here by a file of the user's that the
    // service does not hold from here: one kept on this computer only (the
    // second of a letter-case pair whose first name the move takes), or one
    // not taken in yet. The rename, which never replaces a file, would fail
    // there again at every confirmation, and the trees stay apart.
    bool userFileInTheWay() const;
    // The user's file wins, as against a download: the moved file goes
    // beside it under a conflict name, both are uploaded (the user's as the
    // name's new version), and the event ends with their upload.
    void putMovedBeside();
    void moveFile();
    void moveFolder();
    bool runFolderMover();
    void moveShares();

    bool m_succeeded = false;
    bool m_prepared = false;
    bool m_finished = false;
    QString m_oldLocal;
    QString m_oldRemote;
    QString m_newLocal;
    QString m_newRemote;
    MNote::MNotification m_notification;
    ChangeOrigin m_origin;
    QPointer<MAbstractEvent> m_download;
    QPointer<MAbstractEvent> m_upload;
    std::vector<Fetch> m_fetches;
    // A file's move: the fetch's outcome is the event's.
    bool m_fetchDecides = false;
    bool m_folder = false;
    std::vector<Late> m_late;
    // Remote paths to delete at the service (folder or file), in turn, and
    // the one whose delete is under way.
    std::vector<std::pair<QString, bool>> m_oldCopies;
    QString m_deleting;
    QStringList m_heldEchoes;
};

} // namespace MSync
