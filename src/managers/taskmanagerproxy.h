#pragma once

#include "managers/abstractmanager.h"
#include "managers/abstractmanagerworker.h"

#include <QString>

// The worker of the task manager proxy: it has no work of its own.
class TaskManagerProxyWorker : public AbstractManagerWorker
{
    Q_OBJECT

protected:
    void workStep() override {}
    bool gracefulStopDone() override { return true; }
};

// A small backup manager on the backup thread that turns the file manager's
// "view" and "share" context-menu commands (shell-manager messages) into
// signals for the application, and announces on the bus, as type-6
// messages, which backup folders start and stop. BackupManager creates it
// and relays its two signals.
class TaskManagerProxy : public AbstractManager
{
    Q_OBJECT

public:
    explicit TaskManagerProxy(QObject *parent = nullptr);

signals:
    // The user asked to see the item at `path` on the service's web pages.
    void RequestOpenViewOnline(QString path);
    // The user asked to share the folder at `path`.
    void RequestShareFolder(QString path);

protected:
    void processInbox() override;

private:
    void announce(int mountpointId, int action);
};
