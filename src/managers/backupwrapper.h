#pragma once

#include "foundation/error.h"

#include <QObject>
#include <QString>

#include <functional>

class BackupManager;

// The GUI thread's handle on BackupManager: starts and stops it and passes
// requests between it and the application object. Held by the application
// object under shared ownership; completions run on the GUI thread. So far
// start and stop only keep its running and stopping marks and complete in a
// later event; driving BackupManager comes with the backup work.
class backupwrapper : public QObject
{
    Q_OBJECT

public:
    explicit backupwrapper(BackupManager *manager, QObject *parent = nullptr);

    // True while backup runs (from its start request on) and no stop is
    // pending.
    virtual bool is_running() const { return m_running && !m_stopping; }
    // True from a stop request until the stop completes.
    virtual bool is_stopping() const { return m_stopping; }
    // Starts backup; done runs once it has started (at once with type 13
    // when it runs already).
    virtual void start(std::function<void(Error)> done);
    // Stops backup; done runs once it has stopped (at once with type 20 when
    // it does not run).
    virtual void stop(std::function<void(Error)> done);
    // Tells the backup side where the sync folder is; empty clears it.
    virtual void set_sync_root(const QString &folder);

private:
    BackupManager *m_manager;
    bool m_running = false;
    bool m_stopping = false;
};
