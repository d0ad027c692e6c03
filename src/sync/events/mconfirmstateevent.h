#pragma once

#include "foundation/error.h"
#include "managers/messages/syncmanagermessage.h"
#include "sync/core/removalanswer.h"
#include "sync/events/confirmpictures.h"
#include "sync/events/confirmplanner.h"
#include "sync/events/mabstractevent.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <deque>
#include <memory>

namespace Mftp {
class ModeListStreamReader;
struct ModeListResult;
class SharedFolderInfo;
using SharedFolderList = QList<SharedFolderInfo>;
} // namespace Mftp

namespace MSync {

class MountFolders;
class MPathBlackList;

// The full reconciliation of the sync folder with the service (type 12).
// It asks the service for the user's shared folders and hands them to the
// shared-folder manager, reads the streamed listing of the sync area, the
// sync database's picture of the last synchronised state and a walk of the
// local folder; its planner turns the differences of the three pictures
// into follow-up events, which it then runs one at a time inside itself
// (they never enter the queue) before it completes. The queue sees one
// running event until then.
//
// A listing or read that failed is never taken for an empty one: the event
// fails and plans nothing. An aborted confirmation is no success. The event
// owns its pictures, its planner and every follow-up it made, run or not;
// replies, stream chunks and timers are bound to its life. Sync thread
// only. Log tag "MCONF".
class MConfirmStateEvent : public MAbstractEvent
{
    Q_OBJECT

public:
    explicit MConfirmStateEvent(const MUuid &uuid, QObject *parent = nullptr);
    // A confirmation that the user's word on a held removal (or on mount
    // folders that are away) started: it runs with that answer.
    MConfirmStateEvent(const MUuid &uuid, RemovalAnswer answer, QObject *parent = nullptr);
    ~MConfirmStateEvent() override;

    bool start() override;
    // Cancels the requests and drops the follow-ups still waiting. With
    // none running: true (stopped, no completion follows). With one
    // running, it is asked to stop: when it has stopped it goes and the
    // answer is true; otherwise false, and the event completes when the
    // follow-up reports back.
    bool abortEvent() override;
    QString text() const override;
    int type() const override { return ConfirmStateEventType; }
    bool isLocal() const override { return false; }
    bool covers(const QString &) const override { return true; }
    MUuid notificationUuid() const override { return m_uuid; }
    // No failure counted and not aborted.
    bool succeeded() const override { return m_failed == 0 && !isAborted(); }

    // The queue's questions while the confirmation runs: whether one of its
    // delete-path follow-ups holds the remote path, and whether its upload
    // follow-up covers the local path.
    bool holdsDeletePath(const QString &remotePath) const;
    bool uploadCovers(const QString &path) const;
    // The upload follow-up; null when there is none.
    const MUploadEvent *uploadFollowUp() const { return m_followUps.uploadEvent; }

    // Replaces the planner (tests); before the start.
    void setPlanner(std::unique_ptr<ConfirmPlanner> planner);
    // The last server error of the share list or the listing.
    Error error() const override { return m_error; }
    // The pictures while the listing is read and compared; empty once the
    // plan is made.
    const ConfirmPictures &pictures() const { return m_pictures; }
    qint64 total() const { return m_total; }
    qint64 completedCount() const { return m_completed; }
    qint64 failedCount() const { return m_failed; }

public slots:
    void sharegetresult(std::shared_ptr<Mftp::SharedFolderList> list, Error err);
    void startLoadingRemoteData();
    // One listed file; complete ones join the remote picture, incomplete
    // or corrupt ones mark a known row for upload again.
    void addFile(SyncManagerMessage::SyncFile sf);
    // Sets localPath to the checked local form of a listed file; false when
    // the entry is not to be held (no local form, transformed, refused, no
    // size).
    bool acceptListedFile(const QString &remotePath, qint64 size, QString &localPath);
    void gotFolder(QString remotePath);
    // The end of the listing; only the first call counts.
    void fileListingCompleted(bool success);
    // A complete (not streamed) listing fed to the same intake.
    void modelistresult(std::shared_ptr<Mftp::ModeListResult> result, Error err);
    // The database's and the disk's pictures; false when the read failed.
    bool loadDatabaseData();
    bool loadFilesystemData();
    // Records the mount folders the walk listed, and those a drive away
    // left unrecorded (unrecordedAwayMounts); the recorded ones it did not
    // list, whose rows are kept as they are (folders to treat as unknown).
    // The ones away with synchronised files below them are told to the
    // manager, with the number of those files.
    QStringList keepMountFolders(const MountFolders &folders,
                                 const QStringList &listed,
                                 const QStringList &unlisted);
    // The folders no record names that the walk found empty, with
    // synchronised files below them, and that show the mount point of a
    // drive that is away (MountFolders::isEmptyMountPointSince): unchanged
    // since the engine's last stop, which knew those files.
    QStringList unrecordedAwayMounts(const MountFolders &folders, const QStringList &unlisted);
    // Compares the pictures and plans the follow-ups (the planner).
    void processData();
    void startProcessingEvents();
    void processEvent();
    // A follow-up reported its end.
    void internalEventCompleted(MSync::MAbstractEvent *sender);
    void finishEvent();

private:
    // One chunk of the streamed listing; false gives the stream up.
    bool listingChunk(const QByteArray &data, bool last, const Error &err);
    // Turns the entries read so far into sync records (the reader lets
    // go of them, so a long listing is held once).
    void takeListedFiles();
    // Whether the path needs a file-name transform (handed on if so).
    bool check_for_transform(const QString &path, bool isFolder);
    bool acceptsListed(const QString &remotePath, const QString &localPath);
    // Completes the listing: the pictures, the plan and its run.
    void reconcile();
    // The summary of the plan in the log; the local deletes reduced.
    void logPlan();
    // The first step of the plan on the user's "keep" of a held removal:
    // the kept files leave the database's picture (keepFiles) and their
    // rows go, before the planner runs, since the transfers it makes read
    // the rows (a file with its row is no new file to upload).
    void keepAnsweredFiles();
    // A plan that would remove most of the synchronised files, here or at
    // the service, is dropped unrun and the user asked (through the
    // manager), unless the user's answer this confirmation runs with says
    // remove; the event then ends as failed. True when so.
    bool holdsMassRemoval();
    bool hasFollowUps() const;
    QList<MAbstractEvent *> collectFollowUps() const;
    // Takes the follow-up out of every table (it is not deleted).
    void forget(MAbstractEvent *followUp);
    // A folder the service moved was moved here: the planned uploads below
    // its old path follow it to the new one.
    void uploadsFollowMove(const QString &oldPath, const QString &newPath);
    // Emits eventCompleted, once.
    void complete();
    // Drops the pictures once nothing reads them any more (the plan is
    // made, or the event ends) and hands the freed heap and the database's
    // unused cached pages back to the system: they are the bulk of a
    // confirmation's memory, and follow-ups may run for hours. The pages
    // are handed back also when only the files table was read through (a
    // confirmation that found everything up to date).
    void releasePictures();
    // Frees the pictures, on a thread of their own when they hold anything
    // (free_on_passing_thread), without handing pages back.
    void freePictures();

    MUuid m_uuid;
    RemovalAnswer m_answer;
    Error m_error;
    std::unique_ptr<ConfirmPlanner> m_planner;
    std::unique_ptr<Mftp::ModeListStreamReader> m_listingParser;
    // The last feed found the document complete.
    bool m_listingComplete = false;
    // The complete files read so far, as remote states without their local
    // paths (80 bytes each and their texts as UTF-8, where a sync record
    // takes 120 and its texts as UTF-16); a deque, which becomes the remote
    // picture's items once the listing is complete (no second copy of a
    // long listing, no doubling reserve).
    std::deque<RemoteFileState> m_listed;
    QString m_username;
    bool m_listingReturned = false;
    bool m_completedOnce = false;
    // The files table was read through (the clearing of dangling uploads
    // scans it): its pages fill the database's cache.
    bool m_readFilesTable = false;
    // freePictures freed pictures that held files.
    bool m_freedPictures = false;
    std::shared_ptr<MPathBlackList> m_blackList;

    ConfirmPictures m_pictures;
    ConfirmFollowUps m_followUps;
    QList<MAbstractEvent *> m_runList;
    MAbstractEvent *m_current = nullptr;
    qint64 m_total = 0;
    qint64 m_completed = 0;
    qint64 m_failed = 0;
};

} // namespace MSync
