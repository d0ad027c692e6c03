#pragma once

#include "foundation/error.h"
#include "lib/shell-ext/shell-ext-net/pathstate.h"
#include "managers/messages/syncmanagermessage.h"

#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <vector>

class BackupManager;

// The GUI thread's handle on BackupManager, which lives on the backup
// thread: turns start and stop into queued calls whose answers come back to
// a callback, keeps the running and stopping flags the GUI asks about and
// forwards requests and notices both ways. No call blocks. Lives on the GUI
// thread; the flags are touched only there.
class backupwrapper : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(Error)>;

    // The manager is not owned and must outlive this object.
    explicit backupwrapper(BackupManager *manager, QObject *parent = nullptr);

    // Refused at once with 13 "Backup was already started" while starting or
    // running; otherwise the callback gets the manager's answer, once.
    virtual void start(Callback callback);
    // Refused at once with 20 while idle; otherwise the callback gets the
    // manager's answer, once.
    virtual void stop(Callback callback);
    // True while backup runs and no stop is pending.
    virtual bool is_running() const { return m_running && !m_stopping; }
    // True from a stop request until its answer.
    virtual bool is_stopping() const { return m_stopping; }

    virtual void retry_errors();
    virtual void set_sync_root(const QString &path);
    // The sync engine's answer to a sync_path_query.
    virtual void sync_path_query_response(const QString &path, shellext::net::PathState state);

public slots:
    void download_please(SyncManagerMessage::SyncFile file);

signals:
    void share_file_path(QString path);
    void abort_sync_downloads();
    void please_reupload(std::vector<QPair<QString, QString>> files);
    void sync_path_query(QString path);
    void download_completed(SyncManagerMessage::SyncFile file, Error error);
    // The backup stopped while running without a stop asked for here,
    // because its managers found the network down. Nothing starts them
    // again on their own.
    void stopped_for_network();

private slots:
    void started(Error err);
    void stopped(Error err);

private:
    BackupManager *m_manager;
    Callback m_onStarted = [](Error) {
    };
    Callback m_onStopped = [](Error) {
    };
    bool m_stopping = false;
    bool m_running = false;
    // The manager began a stop for a network failure; cleared by the next
    // stopped.
    bool m_networkStop = false;
};
