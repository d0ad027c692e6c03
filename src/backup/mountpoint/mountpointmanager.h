#pragma once

#include "backup/mountpoint/mexcluder.h"
#include "backup/mountpoint/mscheduler.h"
#include "foundation/count.h"
#include "foundation/error.h"
#include "managers/abstractmanager.h"
#include "managers/messages/mountpoint.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class MountpointWorker;

// The mountpoint manager: keeps the backup folders, their excludes and
// schedules, tells the backup-folder list of the window about them and runs
// their backups through the other managers. A bus member (message type 1) on
// the backup thread; BackupManager's ordered stop goes through stopManagers.
// So far it holds what it was given and answers stopManagers at once; the
// folders themselves come with the backup-folder manager.
class MountpointManager : public AbstractManager
{
    Q_OBJECT

public:
    // Takes ownership of the worker.
    MountpointManager(const QString &databasePath,
                      const QString &deviceName,
                      const QString &userName,
                      MountpointWorker *worker,
                      QObject *parent = nullptr);

    QString databasePath() const { return m_databasePath; }
    QString deviceName() const { return m_deviceName; }
    QString userName() const { return m_userName; }

public slots:
    // Renames the device part of every backup folder.
    void setDeviceName(QString deviceName);
    // Stops its own work, possibly once its folders have reported, then
    // emits stoppedManagers. shuttingDown: the program is ending.
    void stopManagers(bool shuttingDown);
    void setSchedules(QList<MScheduler::MSchedulerPeriod> schedules);
    void listSchedules(int mountpointId);
    void add(QString name, QString path);
    void del(Mountpoint mountpoint);
    void scan(Mountpoint mountpoint);
    void suspend(Mountpoint mountpoint);
    void addExcludes(int mountpointId, QStringList patterns, bool save);
    void removeExcludes(int mountpointId, QStringList patterns);

signals:
    void stoppedManagers();
    void backup_finished(QString name, Count count);
    // (name, path, device, answer(name, path)): asks the user for another
    // name for a folder whose name is taken.
    void new_name_please(QString name,
                         QString path,
                         QString device,
                         std::function<void(QString, QString)> answer);
    void excludes(MExcluder::MExcludes excludes, Error error);
    void added(Mountpoint mountpoint, Error error);
    void list(QList<Mountpoint> mountpoints);
    void deleted(Mountpoint mountpoint, Error error);
    void error(Mountpoint mountpoint, Error error);
    void updated(Mountpoint mountpoint);
    void addedExcludes(int mountpointId, QStringList patterns, bool save);
    void removedExcludes(int mountpointId, QStringList patterns, bool save);
    void schedules(QList<MScheduler::MSchedulerPeriod> schedules, Error error);

protected:
    void processInbox() override;

private:
    QString m_databasePath;
    QString m_deviceName;
    QString m_userName;
    QList<MScheduler::MSchedulerPeriod> m_schedules;
};
