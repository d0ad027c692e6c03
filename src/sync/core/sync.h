#pragma once

#include "foundation/error.h"
#include "lib/shell-ext/shell-ext-net/pathstate.h"
#include "managers/messages/syncmanagermessage.h"
#include "sync/core/blockitem.h"
#include "sync/core/blocks/block.h"
#include "sync/core/syncsetup.h"
#include "sync/core/transforms/transform.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace MSync {

class BlockIndex;
class sync_thread_wrapper;

// The sync engine's front object on the GUI thread: starts, stops and moves
// the two-way sync of the sync folder. The engine runs on the sync thread
// this object owns (started with it), behind a sync_thread_wrapper that
// receives every request as a queued call and answers with signals, which
// this object turns into calls of its callers' callbacks, each exactly once
// and in the order of the requests. The sync folder is moved with its
// database on a thread of its own. Owned by the application object. Log tag
// "SYNC".
class Sync : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(Error)>;
    using MoveDone = std::function<void(Error, syncdata)>;
    using QueryDone = std::function<void(Error, QString, shellext::net::PathState)>;
    // Moves the folder of a state record, on the move thread (by default a
    // moveoperation).
    using MoveWork = std::function<Error(const syncdata &, const QString &, syncdata *)>;

    // How long the destructor waits for a folder move still running.
    static constexpr int MoveEndMs = 10000;
    // How long quitThread waits for the sync thread (application shut-down),
    // and how long the destructor does.
    static constexpr int QuitWaitMs = 100;
    static constexpr int ThreadEndMs = 30000;

    // fileApiBase and downloadBase: base addresses of the file-system API;
    // portalHost: the web portal's host.
    Sync(const QString &fileApiBase,
         const QString &downloadBase,
         const QString &portalHost,
         QObject *parent = nullptr);
    // Waits at most MoveEndMs for a folder move still running and
    // ThreadEndMs for the sync thread; a thread that runs on is logged and
    // left to end alone (never destroyed while it runs; a move's completion
    // is dropped). Cut off by the process's end, a move leaves the folder and
    // its state file where they were.
    ~Sync() override;

    // True while sync runs or is starting.
    virtual bool isRunning() const { return m_running || m_starting; }
    bool isStarting() const { return m_starting; }
    bool isStopping() const { return m_stopping; }
    // True from a move request until its completion has run.
    bool isMoving() const { return m_moving; }
    // Reads the folder's state file into this object; false when it is
    // missing or incomplete (the object keeps what it had).
    virtual bool loadSyncData(const QString &folder);
    // The state record last loaded or moved to; nullopt before.
    std::optional<syncdata> syncData() const { return m_data; }
    // Starts sync; done runs once, on this object's thread, with the
    // engine's answer (at once when it runs; with type 20 "sync is moving.
    // cannot start yet" while the folder is being moved). Starts while one
    // is under way share its answer, in call order.
    virtual void start(Done done);
    // Stops sync; done runs once, later, on this object's thread: after the
    // engine has stopped (a stop during a start waits for the start first),
    // or with success when sync is not running.
    virtual void stop(Done done);
    // Quits the sync thread, waiting at most QuitWaitMs (sync is stopped
    // before).
    void quitThread();
    // The sync thread.
    QThread *syncThread() const { return m_thread; }
    // Moves the sync folder (the one of the loaded state record) with its
    // database into newFolder, which is made when missing (moveoperation).
    // Refused while sync runs or another move runs (type 20). done runs
    // once, later, on this object's thread, with the new state record (new
    // local root and the database now in use), which is also the moved
    // folder's state file; on failure the folder, its database and its state
    // file are where they were.
    virtual void move(const QString &newFolder, MoveDone done);
    // The sync state of a path, answered once, later, on this object's
    // thread: 29 with state 2 while sync is not running (also for queries
    // still pending when it stops), 9 for a path outside the sync folder. A
    // query for a path already pending gets the same answer.
    virtual void query(const QString &path, QueryDone done);
    // The thread of the last folder move (ended or running); null before.
    QThread *moveThread() const { return m_moveThread; }
    // Replaces how a folder is moved and how long the destructor waits for a
    // move (tests hold a move in progress).
    void setMoveWork(MoveWork work) { m_moveWork = std::move(work); }
    void setMoveEndWait(int ms) { m_moveEndMs = ms; }
    // Retries the blocked operations (after the account got more space).
    virtual void retryErrors();
    // Shows the transform index and the block index in the synchronisation
    // errors' model (the application's transformmodel; not owned, it
    // outlives this object), reached by slot names so that the engine links
    // no windows: the model attaches the transform index itself ("attach"),
    // and every block the block index adds or removes reaches it once as a
    // queued "added_block" or "removed_block". A block index made anew for a
    // later run is followed from that run's start on. Called once.
    void attachIndexes(QObject *model);
    QObject *attachedModel() const { return m_transformModel; }

signals:
    void working(bool on);
    void download_please(SyncManagerMessage::SyncFile file);
    void openUrl(QUrl url);
    void abort_sync_downloads();
    void errors(std::shared_ptr<MSync::BlockState> state);
    void startShare(QString path);
    // A full confirmation would remove removing of the total synchronised
    // files: from this computer because the service no longer lists them
    // (atService false), or at the service because they are missing on
    // this computer (atService); it has touched nothing and waits for
    // answerRemoval naming the question. A later question replaces it.
    void removalQuestion(quint64 question, bool atService, qint64 removing, qint64 total);
    // The question is taken back unanswered: its plan is gone (sync
    // stopped, or a later confirmation ran without a hold).
    void removalWithdrawn(quint64 question);
    // A recorded mount folder below the sync folder is away, files
    // synchronised below it (kept at the service); until it is back
    // (folderBack) or the user says it is gone (forgetAwayFolder).
    void folderAway(QString folder, qint64 files);
    void folderBack(QString folder);
    // Sync stopped: the folders reported away are unknown until the next
    // run reports them.
    void awayFoldersUnknown();
    // A run's first report of the away folders: exactly these are away
    // (the ones a later folderAway names); any other is back.
    void awayFoldersKnown(QStringList folders);

public slots:
    void download_complete(SyncManagerMessage::SyncFile file, Error error);
    void reupload_please(std::vector<QPair<QString, QString>> files);
    // The user's word on removalQuestion of that number and side: true
    // removes the files, false keeps them (uploads or downloads them
    // again). Dropped unless that question still waits.
    void answerRemoval(quint64 question, bool atService, bool remove);
    // The user's word that an away mount folder is gone for good: the
    // files synchronised below it are deleted at the service.
    void forgetAwayFolder(const QString &folder);

private slots:
    void query_response(QString path, shellext::net::PathState state);
    void started(Error error);
    void stopped(Error error);

private:
    void startThread();
    // Connects the block index of the process to the block handlers, once
    // for each instance (sync_attach.cpp).
    void followBlockIndex();
    void blockAdded(const MSync::Block &block);
    void blockRemoved(const MSync::Block &block);
    // Answers every pending query of the path once.
    void answerQueries(const QString &path, const Error &error, shellext::net::PathState state);

    QString m_fileApiBase;
    QString m_downloadBase;
    QString m_portalHost;
    bool m_running = false;
    bool m_starting = false;
    bool m_stopping = false;
    bool m_moving = false;
    QThread *m_thread = nullptr;
    sync_thread_wrapper *m_wrapper = nullptr; // lives on m_thread
    QList<Done> m_startCallbacks;
    QList<Done> m_stopCallbacks;
    QHash<QString, QList<QueryDone>> m_queries;
    std::optional<syncdata> m_data;
    QPointer<QObject> m_transformModel;
    // The block index whose blocks reach the model, and the blocks reported
    // to the model by id with what it was told.
    QPointer<BlockIndex> m_blockIndex;
    QHash<qint64, transforms::blockerror_ptr> m_reportedBlocks;
    QThread *m_moveThread = nullptr;
    MoveWork m_moveWork;
    int m_moveEndMs = MoveEndMs;
};

} // namespace MSync
