#pragma once

#include <QObject>

class BackupManager;

// The GUI thread's handle on BackupManager: starts and stops it and passes
// requests between it and the application object. Held by the application
// object under shared ownership. So far it only holds the manager; start and
// stop come with the backup work.
class backupwrapper : public QObject
{
    Q_OBJECT

public:
    explicit backupwrapper(BackupManager *manager, QObject *parent = nullptr);

    // True while backup runs and no stop is pending.
    bool is_running() const { return false; }

private:
    BackupManager *m_manager;
};
