#include "managers/backupwrapper.h"

#include "managers/backupmanager.h"

#include <QMetaObject>

#include <utility>

backupwrapper::backupwrapper(BackupManager *manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{
    // A stand-in for tests may have no manager behind it.
    if (!m_manager)
        return;
    // The manager lives on another thread: its answers arrive queued, so the
    // callbacks run here, on the GUI thread.
    connect(m_manager, &BackupManager::stopped, this, &backupwrapper::stopped);
    connect(m_manager, &BackupManager::started, this, &backupwrapper::started);
    connect(m_manager, &BackupManager::stoppingForNetwork, this, [this] { m_networkStop = true; });
    connect(m_manager, &BackupManager::sync_path_query, this, &backupwrapper::sync_path_query);
    connect(m_manager, &BackupManager::please_reupload, this, &backupwrapper::please_reupload);
    connect(m_manager, &BackupManager::share_file_path, this, &backupwrapper::share_file_path);
    connect(m_manager,
            &BackupManager::download_completed,
            this,
            &backupwrapper::download_completed);
    connect(this,
            &backupwrapper::abort_sync_downloads,
            m_manager,
            &BackupManager::abort_sync_downloads);
}

void backupwrapper::start(Callback callback)
{
    if (m_running) {
        callback(Error(Error::AlreadyStarted, QStringLiteral("Backup was already started")));
        return;
    }
    m_onStarted = std::move(callback);
    m_running = true;
    QMetaObject::invokeMethod(m_manager, "start", Qt::QueuedConnection);
}

void backupwrapper::started(Error err)
{
    m_running = err.type() == Error::NoError;
    // Dropped before the call, so that a callback that starts again stores
    // its own callback, and a late second answer calls nothing.
    Callback callback = std::exchange(m_onStarted, [](Error) {});
    callback(err);
}

void backupwrapper::stop(Callback callback)
{
    if (!m_running) {
        callback(Error(Error::InvalidState, QString()));
        return;
    }
    m_stopping = true;
    m_onStopped = std::move(callback);
    QMetaObject::invokeMethod(m_manager, "stop", Qt::QueuedConnection);
}

void backupwrapper::stopped(Error err)
{
    const bool forNetwork = std::exchange(m_networkStop, false) && !m_stopping && m_running
                            && err.type() == Error::NoError;
    m_stopping = false;
    // A stop that found nothing running (a start that failed before it)
    // leaves the backup stopped as much as one that succeeded.
    m_running = err.type() != Error::NoError && err.type() != Error::InvalidState;
    Callback callback = std::exchange(m_onStopped, [](Error) {});
    callback(err);
    if (forNetwork)
        emit stopped_for_network();
}

void backupwrapper::retry_errors()
{
    QMetaObject::invokeMethod(m_manager, "retry_errors", Qt::QueuedConnection);
}

void backupwrapper::set_sync_root(const QString &path)
{
    QMetaObject::invokeMethod(m_manager,
                              "set_sync_root",
                              Qt::QueuedConnection,
                              Q_ARG(QString, path));
}

void backupwrapper::sync_path_query_response(const QString &path, shellext::net::PathState state)
{
    QMetaObject::invokeMethod(m_manager,
                              "sync_path_query_response",
                              Qt::QueuedConnection,
                              Q_ARG(QString, path),
                              Q_ARG(shellext::net::PathState, state));
}

void backupwrapper::download_please(SyncManagerMessage::SyncFile file)
{
    QMetaObject::invokeMethod(m_manager,
                              "download_please",
                              Qt::QueuedConnection,
                              Q_ARG(SyncManagerMessage::SyncFile, file));
}
