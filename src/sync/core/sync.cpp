#include "sync/core/sync.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/crashhandler.h"
#include "sync/core/local/moveoperation.h"

#include <QThread>

namespace MSync {

namespace {

const Log::LoggerRef logger("SYNC");

// The front's folder move: the state record's folder and database into
// newFolder.
Error moveFolder(const syncdata &current, const QString &newFolder, syncdata *moved)
{
    moveoperation move(current.databasepath, current.local, newFolder);
    const moveoperation::result done = move.run();
    if (done.error.type() != Error::NoError)
        return done.error;
    *moved = current;
    moved->local = done.root;
    moved->databasepath = done.databasePath;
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
    shellext::net::registerPathStateMetaType();
    SyncManagerMessage::registerMetaTypes();
    syncdata::registerMetaType();
}

Sync::~Sync()
{
    if (!m_moveThread)
        return;
    if (m_moveThread->wait(m_moveEndMs)) {
        delete m_moveThread;
        return;
    }
    // Deleting a running thread would end the process; the thread no longer
    // reaches this object (its completion goes through a connection that
    // ends with it), so it is left to end alone.
    MLOG_ERROR(logger,
               QStringLiteral("Thread %1 did not end; leaving it running")
                   .arg(m_moveThread->objectName()));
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
    m_running = true;
    QMetaObject::invokeMethod(
        this,
        [done = std::move(done)] {
            if (done)
                done(Error());
        },
        Qt::QueuedConnection);
}

void Sync::stop(Done done)
{
    // Nothing runs yet: the stop is complete, reported like any later end.
    QMetaObject::invokeMethod(
        this,
        [this, done = std::move(done)] {
            m_running = false;
            if (done)
                done(Error());
        },
        Qt::QueuedConnection);
}

void Sync::move(const QString &newFolder, MoveDone done)
{
    const auto refuse = [this, &done](const QString &text) {
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done), text] { done(Error(Error::InvalidState, text), syncdata()); },
            Qt::QueuedConnection);
    };
    if (!m_data)
        return refuse(QStringLiteral("sync is not set up"));
    if (m_running)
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
    m_moveThread = QThread::create([work = m_moveWork, current = *m_data, newFolder, result] {
        install_thread_crash_stack();
        result->moved = current;
        result->error = work(current, newFolder, &result->moved);
    });
    connect(m_moveThread, &QThread::finished, this, [this, result, done = std::move(done)] {
        m_moving = false;
        if (result->error.type() == Error::NoError)
            m_data = result->moved;
        done(result->error, result->moved);
    });
    m_moveThread->setObjectName(QStringLiteral("sync-move"));
    m_moveThread->start();
}

void Sync::query(const QString &path, QueryDone done)
{
    Error error;
    shellext::net::PathState state = shellext::net::Updated;
    if (!m_running || !m_data)
        error = Error(Error::InvalidState, QStringLiteral("sync is not running"));
    else if (path != m_data->local && !is_path_inside(m_data->local, path))
        error = Error(Error::DoesNotExist, QStringLiteral("not in the sync folder"));
    QMetaObject::invokeMethod(
        this,
        [done = std::move(done), error, path, state] { done(error, path, state); },
        Qt::QueuedConnection);
}

void Sync::download_complete(SyncManagerMessage::SyncFile file, Error error)
{
    Q_UNUSED(file)
    Q_UNUSED(error)
}

void Sync::reupload_please(std::vector<QPair<QString, QString>> files)
{
    Q_UNUSED(files)
}

} // namespace MSync
