#pragma once

#include "foundation/error.h"
#include "foundation/uuid.h"
#include "lib/shell-ext/shell-ext-net/pathstate.h"
#include "managers/messages/syncmanagermessage.h"
#include "sync/core/filters/remotedeletes.h"
#include "sync/core/filters/timedrecords.h"
#include "sync/core/records/sharedfolder.h"
#include "sync/core/records/syncnotice.h"
#include "sync/core/removalanswer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

struct Event;
namespace Platform {
class MountTable;
}
namespace transforms {
template<typename T>
class interceptor;
}
namespace MNote {
class mnote;
class MNotification;
class subscription;
} // namespace MNote

namespace MSync {

struct BlockState;
class EventFactory;
class LinkedNamesSearch;
class FileSystemEvents;
class MPathRules;
class ShareRegistry;
class SharedFolderManager;
class SyncQueue;
class msynccontext;
struct EventOutcome;
struct syncdata;

// The controller of the sync engine: one per run of the engine, made by the
// sync thread's wrapper and dropped after its stop, on the sync thread.
// Reachable by the events through the run's context. A start checks the
// state record, watches the sync folder, listens to the push channel, opens
// the database and fills the run's context, then makes the shared-folder
// manager, the event queue and the block index; nothing is queued until the
// push channel confirms the subscription. The queue, the events, the
// file-system adapter and the shared-folder manager come from the installed
// EventFactory, so this library never links the events. Log tag "MSMW".
class MSyncManager : public QObject
{
    Q_OBJECT

public:
    // The pause before a failed confirmation is tried again.
    static constexpr int ConfirmRestartMs = 10000;
    // The quiet time after a success before the notices are shown.
    static constexpr int NoticeDelayMs = 2000;
    // Local events a second, averaged over the last six seconds, above
    // which a local confirmation is queued.
    static constexpr double SupportedEventSpeed = 150.0;
    // The texts of the share command's dialogs.
    static const char *const NoSuchPathError;

    // The seconds clock of the local event-speed meter (UTC seconds since
    // 1970 by default); tests pass their own. Sync thread.
    using SecondsClock = std::function<qint64()>;
    static void setSecondsClock(SecondsClock clock);
    // How long around a download's landing a save of the file counts as
    // made without seeing the downloaded version: the file was saved here
    // at most `before` ms before the landing and is saved again at most
    // `after` ms after it. An editor that saves as it goes saves about
    // every second while its user types; one whose last save was longer
    // before the landing held no unsaved text then, and a save after the
    // landing is an edit of what the user now has. Tests pass their own.
    struct ConcurrentSaveWindow
    {
        qint64 before = 1500;
        qint64 after = 5000;
    };
    void setConcurrentSaveWindow(ConcurrentSaveWindow window) { m_concurrentSave = window; }
    // The mount table the next start reads and watches (tests hand in one
    // of their own); the system's by default. It lives on the sync thread.
    void setMountTable(std::shared_ptr<Platform::MountTable> table)
    {
        m_mountTableSource = std::move(table);
    }

    // fileApiBase goes into the run's context; portalHost is the base of
    // the web pages the share commands open.
    MSyncManager(const QString &fileApiBase,
                 const QString &downloadBase,
                 const QString &portalHost,
                 QObject *parent = nullptr);
    explicit MSyncManager(QObject *parent = nullptr);
    ~MSyncManager() override;

    // Starts the run on the state record (shared with the front object; the
    // run writes its last confirmed notification into it). A failure undoes
    // whatever the start had made, in reverse order.
    Error start(std::shared_ptr<syncdata> data);
    // Stops the run. completion runs once: within the call when no event
    // runs, else when the running event has returned. Refused (13, the
    // completion never called) when not started or already stopping.
    Error stop(std::function<void()> completion);
    // The overlay state of a path while the run has a queue; 0 otherwise.
    shellext::net::PathState pathState(const QString &path) const;
    // Saves the state file and ends the run's context and block index.
    Error saveStateOnClose();

    bool isStarted() const { return m_context != nullptr; }
    bool isStopping() const { return m_stopping; }
    bool isAuthFailed() const { return m_authFailed; }
    bool hadChangesWhileQuiet() const { return m_changesWhileQuiet; }
    bool hadChangeDuringConfirm() const { return m_changeDuringConfirm; }
    const MUuid &lastRemoteUuid() const { return m_lastRemoteUuid; }
    int failedConfirms() const { return m_failedConfirms; }
    bool isConfirmTimerRunning() const { return m_confirmTimer != -1; }
    bool isListening() const { return m_listener != nullptr; }
    const std::shared_ptr<msynccontext> &context() const { return m_context; }
    const std::shared_ptr<SyncQueue> &queue() const { return m_queue; }
    const QList<SyncNotice> &notices() const { return m_notices; }
    // A full confirmation found that it would remove these of the total
    // synchronised files (here, or at the service; sorted, as
    // RemovalAnswer names them) and stopped before touching anything: the
    // user is asked (removal_question) and no confirmation restarts on its
    // own until the answer, which covers those files. A later hold of the
    // same side, files and total is the same question; another one replaces
    // it. Sync thread.
    void askAboutRemoval(RemovalSide side, const QStringList &files, qint64 total);
    // The file at path holds the bytes its row records (read and compared
    // through one descriptor; a link is not followed). False when there is
    // no row or the file does not read. The ignore list asks it where a
    // file's stamp cannot tell a save from a download's write.
    static bool holdsRecordedBytes(const msynccontext &context, const QString &path);
    // A full confirmation's plan runs with no hold: the question waiting,
    // if any, was about a plan that is gone, and is taken back.
    void removalPlanGone();
    // A synced file or folder at path was moved away, and the service moved
    // it: the other spellings of its name in its folder (the same name in
    // another letter case or Unicode form), kept on this computer only while
    // it held the item, go through the intake as new (on a later turn of the
    // event loop). Not after a delete: the service keeps a deleted item's
    // spelling, and an upload of the twin would take it. Sync thread.
    void takeFreedTwins(const QString &path);
    // The service's path of an item now, when the remote intake took in a
    // move of it or of a folder above it in the last minutes (each such move
    // in turn, as they came); empty when none moved it. A download that
    // finds nothing at the path it asked for follows such a move.
    QString followRemoteMoves(const QString &remotePath) const;
    bool isWaitingForRemovalAnswer() const { return m_removalQuestion != 0; }
    // The question waiting (removal_question's number); 0 for none.
    quint64 removalQuestion() const { return m_removalQuestion; }
    // A confirmation's count of the synchronised files below each recorded
    // mount folder that is away (all of them, none when none is away): the
    // folders newly away, or away with another count, are told
    // (folder_away), the ones no longer away too (folder_back); one with
    // no file below it is not away for the user.
    void reportAwayFolders(const QHash<QString, qint64> &reported);
    const QHash<QString, qint64> &awayFolders() const { return m_awayFolders; }
    // A large burst of work ended (an upload of many files): once the queue
    // is next idle, the database's page cache, the blocks the engine's
    // threads keep and the free pages of the heap go back
    // (release_freed_memory_everywhere), once. Not earlier: the events that
    // follow a burst (the confirmation it asks for) allocate among its
    // freed pages again. Sync thread.
    void releaseMemoryWhenIdle() { m_releaseWhenIdle = true; }
    bool releasesMemoryWhenIdle() const { return m_releaseWhenIdle; }
    // How many times the idle queue handed memory back (for tests).
    int memoryReleases() const { return m_memoryReleases; }

signals:
    void sync_working(bool working);
    void openUrl(QUrl url);
    void errors(std::shared_ptr<MSync::BlockState> state);
    // The sync folder's volume went away: running uploads are given up.
    void mountpoint_unavailiable();
    void SharesUpdated(MSync::SharedFolderSet sharedFolderSet);
    // A download event asks for one file, to be written under the record's
    // local path (the target followed by ".mivraclouddownload"); the front
    // relays it to the download manager.
    void download_please(SyncManagerMessage::SyncFile file);
    // Every queued sync download is to be dropped.
    void abort_sync_downloads();
    // The download manager's answer for one requested file, relayed back.
    void download_completed(SyncManagerMessage::SyncFile file, Error error);
    // An event kept a local change in place of the service's version (or
    // beside it): the file is to be uploaded. The manager queues the upload.
    void upload_please(QString localPath);
    // The share command could not share a folder: a dialog for the user.
    void sync_error(QString title, QString message);
    // The user is to say whether removing of the total synchronised files
    // are removed, or kept (removal_answer): the files the service no
    // longer lists (atService false: removed from this computer, or
    // uploaded again), or the files missing on this computer (atService:
    // deleted at the service, or downloaded again). Each question has its
    // own number, never used again in the process: an answer names it.
    void removal_question(quint64 question, bool atService, qint64 removing, qint64 total);
    // The question is taken back unanswered: its plan is gone (a later
    // confirmation ran without a hold, or sync stops).
    void removal_withdrawn(quint64 question);
    // A recorded mount folder below the sync folder is away: the files
    // synchronised below it are kept at the service until it is back or
    // the user says it is gone (away_folder_gone). folder_back: it is no
    // longer away (back, or said gone).
    void folder_away(QString folder, qint64 files);
    void folder_back(QString folder);
    // Sync stops: the folders reported away are not known to be away any
    // more (nor back) until the next run reports them.
    void away_folders_unknown();
    // The run's first report of away folders: exactly these are away, any
    // other one told of before (in an earlier run) is back.
    void away_folders_known(QStringList folders);

public slots:
    // The user's word on the question of that number and side: remove the
    // files, or keep them (uploaded or downloaded again). A full
    // confirmation runs with it; for any other question than the one
    // waiting it is dropped.
    void removal_answer(quint64 question, bool atService, bool remove);
    // The user's word that an away mount folder is gone for good: it is
    // an ordinary folder again, and a full confirmation runs that deletes
    // its files at the service. Dropped for a folder not away.
    void away_folder_gone(QString folder);
    // Shows the collected notices once the engine is quiet.
    void handleBlocksOnTimeout();
    void setWorking(bool working);
    // Queues a full confirmation of the last confirmed notification.
    void shouldConfirm(std::shared_ptr<MNote::subscription> sub);
    void retry_blocks_requested();
    // The push channel confirmed the subscription: decides the catch-up.
    void subscribed_ok(std::shared_ptr<MNote::subscription> sub);
    // Uploads again the files the download manager names (second texts).
    void reupload_please(std::vector<QPair<QString, QString>> files);
    // Queues the upload of one local file (upload_please's receiver).
    void uploadKeptChange(const QString &localPath);
    // One change in the local sync folder, as the file-system adapter or the
    // engine itself (a folder to look at again) reports it: passed through
    // the name transforms, then the intake below.
    virtual void local_filesystem_event(std::shared_ptr<Event> event);
    // The local intake: the speed guard, the blocks, the shares and the
    // ignore rules, then an event queued or folded into an upload.
    void local_filesystem_event_wrapped(std::shared_ptr<Event> event);
    // One notification of the sync area (kind PATH) and one of the shares
    // (kind META).
    virtual void add_remote_event(MNote::MNotification &note);
    virtual void add_meta_event(MNote::MNotification &note);
    // The share command: shares the local folder on the service and opens
    // its page, or explains why not (sync_error).
    void SharePathsRequest(QString localpath);
    void GotViewShareCommand(MSync::SharedFolder folder);
    void GotShareCommand(QStringList paths);
    void GotViewOnlineCommand(QStringList paths);
    // The block index's retry events (made by the factory), handed over:
    // queued when nothing runs, else dropped with the retry clock reset.
    void TryBlockedUpload(QObject *event);
    void TryBlockedDownload(QObject *event);
    void filesystemDisappeared(QString path);
    void filesystemReappeared(QString path);
    // The mount table changed (and once at the start): a mount the table
    // lists below the sync folder is recorded as a mount folder at once,
    // the recorded ones whose drive is not there are reported away with
    // their synchronised files (reportAwayFolders), and a drive mounted or
    // back below the sync folder is compared (a local confirmation).
    void checkMounts();
    // The queue's finished event, owned from here on.
    void eventCompleted(QObject *event);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    Error checkRecord(const syncdata &data);
    Error watchFileSystem(const syncdata &data);
    void listen();
    Error openRun(std::shared_ptr<syncdata> data);
    // Ends what a start made, newest first; the state file is not written.
    void undoStart();
    void stopWatching();
    void dumpLiveEvents() const;
    void finishStop();
    void addEvent(QObject *event);
    void startConfirmTimer();
    // Whether a retry event handed back by the block index can be queued
    // now; if not it is deleted and the retry clock reset.
    bool takeBlockedRetry(QObject *event, const QString &delaying);
    // The follow-up of a finished event that failed, and of one that
    // succeeded.
    void handleFailure(const EventOutcome &outcome);
    void handleSuccess(const EventOutcome &outcome);
    // The queue is idle: what releaseMemoryWhenIdle asked for.
    void releaseIdleMemory();
    MUuid &lastConfirmed() const;
    // Takes back the removal question waiting, if any (logged with why).
    void withdrawRemovalQuestion(const QString &why);

    // The local intake: the stages a change passes in order
    // (local_filesystem_event_wrapped), each handling it or letting it go on.
    enum class Intake { Handled, GoOn };
    Intake dropBlocked(const std::shared_ptr<Event> &event);
    Intake holdWhileQuiet(const std::shared_ptr<Event> &event);
    Intake takeShareChange(const std::shared_ptr<Event> &event);
    Intake dropIgnored(const std::shared_ptr<Event> &event);
    Intake dropCoveredFolderMove(const std::shared_ptr<Event> &event);
    Intake takeBackDeletedUpload(const std::shared_ptr<Event> &event);
    Intake dropLandedWrite(const std::shared_ptr<Event> &event);
    Intake sendLocalChange(const std::shared_ptr<Event> &event);
    // Notes a file's change as taken in, and answers the changes a move
    // overtook (moved before they were taken in) as updates at the new path.
    void followEarlierMove(Event &event);
    void noteLocalChange(const Event &event);
    QVector<std::shared_ptr<Event>> takeChangesOvertakenBy(const Event &event);
    // Drops the changes and moves taken in longer ago than a move still
    // carries them, and waits for the next to go.
    void dropPastChanges();
    void schedulePastChanges();
    QObject *makeLocalEvent(const std::shared_ptr<Event> &event);
    bool shouldIgnoreLocalEvent(const std::shared_ptr<Event> &event, QString &reason);
    // The path lies at or below a recorded mount folder whose drive is
    // unmounted; also when the record cannot be read (nothing is known).
    bool isBelowAwayMount(const QString &path) const;
    // Makes, watches and installs the run's mount table (openRun).
    void watchMounts();
    // Keeps a change that a local move covers; sends back through the intake
    // those no move covers any more.
    void holdForMove(const std::shared_ptr<Event> &event);
    void releaseHeldByMove();
    bool checkShares(const std::shared_ptr<Event> &event);
    bool checkOwnDotfile(const std::shared_ptr<Event> &event, const SharedFolder &recorded);
    // Records the event in the speed meter; queues a local confirm when
    // local events come too fast.
    void checkEventSpeed();
    // Keeps names that are not valid UTF-8 out, reported once; handled when
    // nothing of the event is left.
    Intake takeTextNames(const std::shared_ptr<Event> &event);
    // Hands the event's upload to the running or a waiting upload; true
    // when the event is dealt with.
    bool foldIntoUpload(const std::shared_ptr<Event> &event);
    // A save over the service's version a download put in place moments
    // ago (in place or by rename): queues the conflicted-file event that
    // keeps both; true when it did.
    bool keepsDownloadedVersion(const std::shared_ptr<Event> &event);
    // The file the event saves: its path for a file added or updated, the
    // new name for a file renamed there from a name never synchronised (a
    // save by rename); empty for anything else.
    QString savedPath(const Event &event) const;
    // A file saved where a synced folder was: holds the file's change until
    // the folder's delete is done; true when it did.
    bool waitsForFolderDelete(const std::shared_ptr<Event> &event);
    void releaseHeldByDelete();
    void queueLocalEvent(const std::shared_ptr<Event> &event);
    // A file written through one of its names (hard links) changed under
    // its other names in the sync folder too, which the watcher does not
    // report: each is taken in as updated (feedLinkedNames), at once when
    // the last walk of the tree tells them, else once a walk off this
    // thread has found them.
    void takeLinkedNames(const Event &event);
    void feedLinkedNames(const QStringList &others);
    void resetToFullConfirm();

    // The remote intake.
    bool isNonSyncEvent(const MNote::MNotification &note) const;
    bool shouldIgnoreRemoteEvent(const MNote::MNotification &note, MUuid &uuid);
    bool selectiveMatch(const MNote::MNotification &note);
    // Another device's new bytes for a file whose local version the
    // service has not got, or gets after them: a conflict, not a download.
    bool keepsLocalVersion(const MNote::MNotification &note) const;
    // A content change below a folder the user moved here, whose move
    // reaches the service after it and carries it along: the change at its
    // new place; null when the path lies under no such folder.
    QObject *followLocalMove(const MNote::MNotification &note);
    // A local move of a file or folder sent (or to send): its new remote
    // path, when the local intake took it and the time of its echo's uuid
    // (-1 until then).
    struct LocalMove
    {
        QString to;
        qint64 takenAt = 0;
        qint64 echoedAt = -1;
        bool folder = true;
    };
    // Records a local move as the local intake takes it in.
    void noteLocalMove(const QString &from, const QString &to, bool folder);
    // Drops the moves taken in too long ago (at most once a second).
    void dropOldLocalMoves();
    // The move the change (path, notification uuid) follows, and its old
    // path in *from; null if none.
    const LocalMove *followedMove(const QString &remotePath,
                                  const MUuid &uuid,
                                  QString *from = nullptr) const;
    bool movePending(const QString &from, const LocalMove &move) const;
    // The notification for a path whose folder went from disk before the
    // local intake told the engine: taken in again once that has arrived;
    // after a few tries without a move to follow, only its uuid is recorded.
    bool deferBelowVanishedFolder(const MNote::MNotification &note);
    // The file whose content a notification changes: a copy's target,
    // never its source, which stays as it was.
    static QString changedPath(const MNote::MNotification &note);
    // A notification of a version the database holds already, or of an
    // older one.
    bool isPastVersion(const MNote::MNotification &note) const;
    // A newer version whose bytes the file here holds already, as the row
    // recorded them and unchanged since (the service stored them again: a
    // file put back after a folder's delete, a version restored): nothing
    // to fetch; the row learns its revision and uuid. Only while no event
    // still to run may change the file.
    bool holdsNoticedBytes(const MNote::MNotification &note);
    // The row of the path the notification names learns its revision and
    // uuid while it holds the notification's bytes (the own upload's echo,
    // or the same bytes stored again); the row's uuid before is returned.
    MUuid learnRevision(const MNote::MNotification &note);
    // Other bytes the service stored before this computer's own upload of
    // the path landed over them (its echo still awaited, or newer than the
    // notification), and not taken in here before: another device's edit
    // that only a conflict copy keeps.
    bool isReplacedByOwnUpload(const MNote::MNotification &note) const;
    void attachShareOrigin(MNote::MNotification &note, ShareRegistry *shares) const;
    bool checkRemoteTransform(const MNote::MNotification &note);
    // The event that carries the notification out locally; null when there
    // is none (logged).
    QObject *makeRemoteEvent(const MNote::MNotification &note);
    QObject *makeRemoteMove(const MNote::MNotification &note);
    void carryUuid(const MUuid &uuid);
    // A server path lies in the sync area: the remote root itself or a
    // path below it without empty, "." or ".." sections.
    bool isInSyncArea(const QString &remotePath) const;
    QString remoteRoot() const;

    // META notifications and the share command.
    void shareUnshared(const MNote::MNotification &note);
    void shareInitiated(const MNote::MNotification &note);
    void shareUserLeft(const MNote::MNotification &note);
    void shareInviteAccepted(const MNote::MNotification &note);
    void shareUserRemoved(const MNote::MNotification &note);
    void loseShare(const MNote::MNotification &note, const SharedFolder &share, bool noticeFirst);
    void postShareNotice(int kind, const QString &folder, const QString &displayName) const;
    void shareRequestFinished(const QString &localPath,
                              const QString &remotePath,
                              const QString &shareId,
                              const Error &error);
    void openSharePage(const QString &page, const QString &shareId);
    QString userName() const;
    // The shared folder a META notification names, as the registry holds it.
    QString sharePath(const MNote::MNotification &note) const;

    // The run's shared-folder manager as the core sees it; null without a run.
    ShareRegistry *shares() const;

    std::function<void()> m_stopAction;
    int m_confirmTimer = -1;
    bool m_stopping = false;
    QString m_fileApiBase;
    QString m_downloadBase;
    QString m_portalHost;
    QList<SyncNotice> m_notices;
    std::shared_ptr<EventFactory> m_factory;
    std::shared_ptr<msynccontext> m_context;
    std::shared_ptr<MNote::mnote> m_listener;
    std::shared_ptr<SyncQueue> m_queue;
    RemoteDeletes m_remoteDeletes;
    std::shared_ptr<FileSystemEvents> m_fileSystem;
    bool m_blockIndexStarted = false;
    int m_failedConfirms = 0;
    bool m_authFailed = false;
    // takeLinkedNames is feeding the intake: the names it feeds are not
    // looked through again.
    bool m_takingLinkedNames = false;
    LinkedNamesSearch *m_linkedNames = nullptr; // a child, made at first use
    // Set by the local intake when a change came while a confirmation waited.
    bool m_changeDuringConfirm = false;
    // The mass removal waiting for the user's word (0 for none): its
    // number, side, files and total.
    quint64 m_removalQuestion = 0;
    RemovalSide m_removalSide = RemovalSide::Here;
    QStringList m_removalFiles;
    qint64 m_removalTotal = 0;
    // The recorded mount folders away, with their synchronised files.
    QHash<QString, qint64> m_awayFolders;
    // The run has reported its away folders once (away_folders_known).
    bool m_awayKnown = false;
    // The mount table the next start watches (setMountTable); null: the
    // system's.
    std::shared_ptr<Platform::MountTable> m_mountTableSource;
    // The mount points below the sync folder the table listed at the last
    // check, and whether the run checked once.
    QSet<QString> m_mounted;
    bool m_mountsChecked = false;
    // Set by the local intake when a change came while quiet after an
    // authentication failure.
    bool m_changesWhileQuiet = false;
    // Gates the intakes' detailed trace lines; nothing sets it.
    bool m_verbose = false;
    // Changes written at a path that a waiting or running local move goes
    // to, by path: the move does not carry them, so they go through the
    // intake again once no move covers the path.
    QHash<QString, std::shared_ptr<Event>> m_heldByMove;
    // Files saved where a synced folder was, by path: they go through the
    // intake again once the folder cache no longer holds the folder. The
    // set names those whose folder delete this intake queued itself.
    QHash<QString, std::shared_ptr<Event>> m_heldByDelete;
    QSet<QString> m_folderDeletesSent;
    // The files whose change the local intake took in lately, by path, on
    // m_intakeClock: a move that overtook one carries it along.
    TimedRecords<QString> m_recentChanges;
    // The moves it took in lately, by old path: the new path, and the
    // watcher's number of the move (Event::serial).
    struct RecentMove
    {
        QString to;
        quint64 serial = 0;
    };
    TimedRecords<RecentMove> m_recentMoves;
    // Fires once the oldest of those two is past (dropPastChanges); counts
    // what went since the heap was last handed back.
    QTimer m_recentExpiry;
    int m_recentDropped = 0;
    // releaseMemoryWhenIdle
    bool m_releaseWhenIdle = false;
    int m_memoryReleases = 0;
    QElapsedTimer m_intakeClock;
    ConcurrentSaveWindow m_concurrentSave;
    // The uuid of the last notification taken in (PATH or META).
    MUuid m_lastRemoteUuid;
    // Local moves of folders and of files by old remote path. A change made
    // on the service before the echo (below the folder, or at the file)
    // follows. Files are looked up by their path, so that a burst of renames
    // costs a look-up per notification, not a pass over them; at most
    // MostFileMoves of them are kept.
    QHash<QString, LocalMove> m_localMoves;
    QHash<QString, LocalMove> m_localFileMoves;
    qint64 m_localMovesDroppedAt = 0;
    // The moves within the sync area the remote intake took in, oldest
    // first, for FollowedMoveMs and at most MostFileMoves of them.
    struct RemoteMove
    {
        QString from;
        QString to;
        qint64 takenAt = 0;
    };
    QList<RemoteMove> m_remoteMoves;
    // The notifications taken in once more later: uuid -> times so far.
    QHash<MUuid, int> m_deferredNotes;
    std::shared_ptr<transforms::interceptor<std::shared_ptr<Event>>> m_interceptor;
    std::shared_ptr<MPathRules> m_pathRules;
    // The share requests under way, deleted with this manager.
    QObject *m_shareRequests = nullptr;
};

} // namespace MSync
