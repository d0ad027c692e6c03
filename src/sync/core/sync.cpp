/*
 * Passes requests to the wrapper on the sync thread as queued calls and keeps the callbacks of
 * start, stop and query until the matching signal comes back. The flags for running, starting,
 * stopping and moving decide whether a request is sent, joined to a pending one or refused. A
 * folder move instead works on a copy of the state record in its own thread, and its finished
 * handler takes the result over. A record must have been loaded before move or query can do their
 * work.
 */
#include "sync/core/sync.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/crashhandler.h"
#include "sync/core/blockitem.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/local/moveoperation.h"
#include "sync/core/syncthreadwrapper.h"

#include <QThread>

namespace MSync {

namespace {

const Log::LoggerRef syncLog("SYNC");

// The front's folder move: the state record's folder and database into
// newFolder.
Error moveFolder(const syncdata &current, const QString &newFolder, syncdata *moved)
{
    moveoperation move(current.databasepath, current.local, newFolder);
    const moveoperation::result done = move.run();
    if (done.error.type() != Error::NoError)
        return done.error;
    // Sync starts from the state file the move left at the new root: none
    // there, and there is nothing to start from.
    syncdata readBack;
    if (!readBack.load(syncStateFilePath(done.root)))
        return Error(Error::InvalidState,
                     QStringLiteral("No syncdata in destionation folder after sucessfull move"));
    *moved = readBack;
    // lastConfirmed comes from the record in memory, not from the state file just read.
    moved->lastConfirmed = current.lastConfirmed;
    // Leftovers in the old folder still count as success: the type is NoError and the text alone
    // tells of them, so move() adopts the new record.
    if (!done.notRemoved.isEmpty())
        return Error(Error::NoError,
                     QStringLiteral("The old sync folder %1 could not be removed completely (%2).")
                         .arg(current.local, done.notRemoved));
    return Error();
}

} // namespace

Sync::Sync(const QString &fileApiBase,
           const QString &downloadBase,
           const QString &portalHost,
           QObject *parent)
    : QObject(parent)
    , m_fileApiBase(fileApiBase)
    , m_downloadBase(downloadBase)
    , m_portalHost(portalHost)
    , m_moveWork(moveFolder)
{
    // Every type a queued call or signal between the threads carries is
    // known before the first one.
    shellext::net::registerPathStateMetaType();
    SyncManagerMessage::registerMetaTypes();
    syncdata::registerMetaType();
    qRegisterMetaType<Error>("Error");
    qRegisterMetaType<std::shared_ptr<MSync::syncdata>>("std::shared_ptr<MSync::syncdata>");
    qRegisterMetaType<std::vector<QPair<QString, QString>>>("missing_files_vector");
    qRegisterMetaType<std::vector<QPair<QString, QString>>>("std::vector<QPair<QString,QString>>");
    qRegisterMetaType<std::shared_ptr<MSync::BlockState>>("std::shared_ptr<MSync::BlockState>");
    startThread();
}

void Sync::startThread()
{
    // Created without a parent, so that a thread still running when the destructor gives up is not
    // deleted along with this object.
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("sync"));
    m_wrapper = new sync_thread_wrapper(m_fileApiBase, m_downloadBase, m_portalHost);
    connect(m_wrapper, &sync_thread_wrapper::started, this, &Sync::started);
    connect(m_wrapper, &sync_thread_wrapper::stopped, this, &Sync::stopped);
    connect(m_wrapper, &sync_thread_wrapper::query_response, this, &Sync::query_response);
    connect(m_wrapper, &sync_thread_wrapper::working, this, &Sync::working);
    connect(m_wrapper, &sync_thread_wrapper::errors, this, &Sync::errors);
    connect(m_wrapper, &sync_thread_wrapper::download_please, this, &Sync::download_please);
    connect(m_wrapper, &sync_thread_wrapper::openUrl, this, &Sync::openUrl);
    connect(m_wrapper, &sync_thread_wrapper::removal_question, this, &Sync::removalQuestion);
    connect(m_wrapper, &sync_thread_wrapper::removal_withdrawn, this, &Sync::removalWithdrawn);
    connect(m_wrapper, &sync_thread_wrapper::folder_away, this, &Sync::folderAway);
    connect(m_wrapper, &sync_thread_wrapper::folder_back, this, &Sync::folderBack);
    connect(m_wrapper, &sync_thread_wrapper::away_folders_unknown, this, &Sync::awayFoldersUnknown);
    connect(m_wrapper, &sync_thread_wrapper::away_folders_known, this, &Sync::awayFoldersKnown);
    connect(this, &Sync::startShare, m_wrapper, &sync_thread_wrapper::startShare);
    // The wrapper, with the engine it holds, ends on its own thread.
    connect(m_thread, &QThread::finished, m_wrapper, &QObject::deleteLater);
    m_thread->start(QThread::InheritPriority);
    m_wrapper->moveToThread(m_thread);
    // The block index's timers and requests belong to the engine's thread.
    // An instance left by an earlier front object whose thread has gone is
    // taken back first.
    BlockIndex *index = BlockIndex::instance();
    // Qt lets a thread give away just the objects that live on it, but an object whose thread is
    // gone can be pulled to the current one. Hence the two steps, first pull, then push to
    // m_thread; an index on another live thread stays there.
    if (!index->thread())
        index->moveToThread(QThread::currentThread());
    if (index->thread() == QThread::currentThread())
        index->moveToThread(m_thread);
}

Sync::~Sync()
{
    if (m_thread) {
        // quit() ends the event loop once the current handler returns. The wrapper's deferred
        // delete runs before the thread ends, so a successful wait means that the wrapper is gone
        // too.
        m_thread->quit();
        if (m_thread->wait(ThreadEndMs))
            delete m_thread;
        else
            MLOG_ERROR(syncLog, QStringLiteral("Sync thread did not end; leaving it running"));
    }
    if (!m_moveThread)
        return;
    if (m_moveThread->wait(m_moveEndMs)) {
        delete m_moveThread;
        return;
    }
    // Deleting a running thread would end the process; the thread no longer
    // reaches this object (its completion goes through a connection that
    // ends with it), so it is left to end alone.
    MLOG_ERROR(syncLog,
               QStringLiteral("Thread %1 did not end; leaving it running")
                   .arg(m_moveThread->objectName()));
}

// m_thread is kept even when the wait runs out after 100 ms; the destructor then quits it again
// and waits up to 30000 ms before it decides whether to delete it.
void Sync::quitThread()
{
    if (!m_thread)
        return;
    m_thread->quit();
    m_thread->wait(QuitWaitMs);
}

bool Sync::loadSyncData(const QString &folder)
{
    syncdata data;
    if (!data.load(syncStateFilePath(folder)) || data.databasepath.isEmpty())
        return false;
    m_data = data;
    return true;
}

void Sync::start(Done done)
{
    if (m_running) {
        if (done)
            done(Error());
        return;
    }
    if (m_moving) {
        if (done)
            done(Error(Error::InvalidState, QStringLiteral("sync is moving. cannot start yet")));
        return;
    }
    m_startCallbacks.append(std::move(done));
    if (m_starting)
        return;
    m_starting = true;
    // The engine shares the record for the run (it writes its last
    // confirmed notification there); every start begins from the record
    // last read.
    std::shared_ptr<syncdata> data = m_data ? std::make_shared<syncdata>(*m_data) : nullptr;
    // The wrapper is also the context object, so the call runs on the sync thread and is dropped
    // if the wrapper is deleted first. The captures are copies because this function may have
    // returned by then.
    QMetaObject::invokeMethod(
        m_wrapper,
        [wrapper = m_wrapper, data] { wrapper->start(data); },
        Qt::QueuedConnection);
}

// The flags are set and the list is emptied before the callbacks run, because a callback may
// itself call start or stop. After start(a), start(b) and stop(c) the order is a, b and then the
// stop, which now finds m_running set or, after a failed start, just reports success.
void Sync::started(Error error)
{
    MLOG_TRACE(syncLog, QStringLiteral("Starte sync? %1").arg(error.toString()));
    m_starting = false;
    m_running = error.type() == Error::NoError;
    const QList<Done> callbacks = std::move(m_startCallbacks);
    m_startCallbacks.clear();
    for (const Done &done : callbacks) {
        if (done)
            done(error);
    }
}

void Sync::stop(Done done)
{
    if (m_starting) {
        m_startCallbacks.append([this, done = std::move(done)](Error) { stop(done); });
        return;
    }
    if (!m_running) {
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done)] {
                if (done)
                    done(Error());
            },
            Qt::QueuedConnection);
        return;
    }
    m_stopCallbacks.append(std::move(done));
    if (m_stopping)
        return;
    m_stopping = true;
    emit abort_sync_downloads();
    QMetaObject::invokeMethod(
        m_wrapper,
        [wrapper = m_wrapper] { wrapper->stop(); },
        Qt::QueuedConnection);
}

void Sync::stopped(Error error)
{
    if (error.type() != Error::NoError)
        MLOG_TRACE(syncLog, QStringLiteral("not stopppepd?! => %1").arg(error.toString()));
    // Both flags fall whatever the error, and before the callbacks run, so a stop callback can
    // start sync or move the folder straight away.
    m_stopping = false;
    m_running = false;
    const QList<Done> callbacks = std::move(m_stopCallbacks);
    m_stopCallbacks.clear();
    for (const Done &done : callbacks) {
        if (done)
            done(error);
    }
    // The engine answers no query after its stop: each still pending ends
    // here, once.
    const QStringList pending = m_queries.keys();
    // Walks a copy of the keys, since answerQueries removes each entry from m_queries. A query
    // made from one of these callbacks is refused, because m_running is already false, and so adds
    // no new entry.
    for (const QString &path : pending)
        answerQueries(path, Error(Error::NotOpen, QString()), shellext::net::Working);
}

void Sync::move(const QString &newFolder, MoveDone done)
{
    // Moves done out of the parameter, so it can be used once per call; each use below returns at
    // once. The queued call keeps done from running inside move().
    const auto refuse = [this, &done](const QString &text) {
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done), text] { done(Error(Error::InvalidState, text), syncdata()); },
            Qt::QueuedConnection);
    };
    if (!m_data)
        return refuse(QStringLiteral("sync is not set up"));
    if (m_running || m_starting || m_stopping)
        return refuse(QStringLiteral("sync is running. cannot move"));
    if (m_moving)
        return refuse(QStringLiteral("sync is moving already"));
    m_moving = true;
    // The last move has reported through its thread's finished signal: the
    // thread is at its very end.
    if (m_moveThread) {
        m_moveThread->wait();
        delete m_moveThread;
    }
    // The thread owns the result until it ends; its finished signal hands it
    // over on this object's thread, and never once this object is gone.
    struct Result
    {
        Error error;
        syncdata moved;
    };
    const auto result = std::make_shared<Result>();
    // The thread works on copies of the record, the path and the work function, so it touches no
    // member of this object and may outlive it.
    m_moveThread = QThread::create([work = m_moveWork, current = *m_data, newFolder, result] {
        install_thread_crash_stack();
        result->moved = current;
        result->error = work(current, newFolder, &result->moved);
    });
    connect(m_moveThread, &QThread::finished, this, [this, result, done = std::move(done)] {
        // Cleared before done runs, so that done can start sync or ask for the next move. On
        // success m_data already holds the new record by then.
        m_moving = false;
        if (result->error.type() == Error::NoError)
            m_data = result->moved;
        done(result->error, result->moved);
    });
    m_moveThread->setObjectName(QStringLiteral("sync-move"));
    // Started last, with the finished handler connected and the name set: a short move could
    // otherwise end unheard, and Qt takes the thread's name at the start.
    m_moveThread->start();
}

void Sync::query(const QString &path, QueryDone done)
{
    Error refusal;
    if (!m_running || !m_data)
        refusal = Error(Error::NotOpen, QString());
    else if (path != m_data->local && !is_path_inside(m_data->local, path))
        refusal = Error(Error::DoesNotExist, QStringLiteral("not in the sync folder"));
    if (refusal.type() != Error::NoError) {
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done), refusal, path] {
                done(refusal, path, shellext::net::Working);
            },
            Qt::QueuedConnection);
        return;
    }
    QList<QueryDone> &waiting = m_queries[path];
    waiting.append(std::move(done));
    // Two queries for /s/a in a row make a list of 2, so the second sends nothing and both are
    // served by the one response.
    if (waiting.size() > 1)
        return;
    QMetaObject::invokeMethod(
        m_wrapper,
        [wrapper = m_wrapper, path] { wrapper->query(path); },
        Qt::QueuedConnection);
}

void Sync::query_response(QString path, shellext::net::PathState state)
{
    // A path without waiting callbacks, already answered or not asked for here, is just logged.
    // The match is by exact string, so the response has to spell the path as the query did.
    if (!m_queries.contains(path)) {
        MLOG_TRACE(syncLog, QStringLiteral("404 for %1").arg(path));
        return;
    }
    answerQueries(path, Error(), state);
}

void Sync::answerQueries(const QString &path, const Error &error, shellext::net::PathState state)
{
    // take() removes the entry first: a callback that asks for the same path again starts a new
    // list and sends a new request instead of joining the one being answered.
    const QList<QueryDone> callbacks = m_queries.take(path);
    for (const QueryDone &done : callbacks) {
        if (done)
            done(error, path, state);
    }
}

void Sync::retryErrors()
{
    QMetaObject::invokeMethod(
        m_wrapper,
        [wrapper = m_wrapper] { wrapper->retry_errors(); },
        Qt::QueuedConnection);
}

void Sync::answerRemoval(quint64 question, bool atService, bool remove)
{
    QMetaObject::invokeMethod(
        m_wrapper,
        [wrapper = m_wrapper, question, atService, remove] {
            wrapper->removal_answer(question, atService, remove);
        },
        Qt::QueuedConnection);
}

void Sync::forgetAwayFolder(const QString &folder)
{
    QMetaObject::invokeMethod(
        m_wrapper,
        [wrapper = m_wrapper, folder] { wrapper->away_folder_gone(folder); },
        Qt::QueuedConnection);
}

void Sync::download_complete(SyncManagerMessage::SyncFile file, Error error)
{
    QMetaObject::invokeMethod(
        m_wrapper,
        [wrapper = m_wrapper, file, error] { wrapper->download_complete(file, error); },
        Qt::QueuedConnection);
}

void Sync::reupload_please(std::vector<QPair<QString, QString>> files)
{
    // Emits the wrapper's own signal on the wrapper's thread, so receivers living there with the
    // default connection type are called directly.
    QMetaObject::invokeMethod(
        m_wrapper,
        [wrapper = m_wrapper, files] { emit wrapper->reupload_please(files); },
        Qt::QueuedConnection);
}

} // namespace MSync
