#pragma once

#include "backup/mountpoint/mexcluder.h"
#include "backup/mountpoint/mscheduler.h"
#include "foundation/error.h"
#include "gui/models/keyedrows.h"
#include "managers/messages/mountpoint.h"

#include <QList>
#include <QStringList>

// The backup folders with their state, as the backup-folder manager reports
// them; turns the user's requests on them into signals for that manager.
// Lives on the GUI thread, owned by the application object; the manager's
// results arrive as queued slot calls. So far it keeps the folders, the
// account's lock cause and the pause state, and tells the tray whether all
// folders are idle; the columns, exclusions and schedules come with the
// views that show them.
class MountpointModel : public KeyedRows<Mountpoint, QString>
{
    Q_OBJECT

public:
    explicit MountpointModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The account's lock cause that the folders show; type 0 clears it.
    void setLockError(const Error &lock);
    Error lockError() const { return m_lockError; }
    bool isPaused() const { return m_paused; }

public slots:
    // The program was paused (true) or resumed.
    void pause_toggled(bool paused);

    // The backup-folder manager's reports.
    void list(QList<Mountpoint> mountpoints);
    void added(Mountpoint mountpoint, Error error);
    void updated(Mountpoint mountpoint);
    void deleted(Mountpoint mountpoint, Error error);
    void error(Mountpoint mountpoint, Error error);
    void excludeList(MExcluder::MExcludes excludes, Error error);
    void addExclude(int id, QStringList patterns, bool saved);
    void removeExclude(int id, QStringList patterns, bool saved);
    void gotschedules(QList<MScheduler::MSchedulerPeriod> schedules, Error error);

signals:
    // Requests to the backup-folder manager.
    void add(QString name, QString path);
    void del(Mountpoint mountpoint);
    void scan(Mountpoint mountpoint);
    void excludesAdded(int id, QStringList patterns, bool save);
    void excludesRemoved(int id, QStringList patterns);
    void suspend(Mountpoint mountpoint);
    void set_schedules(QList<MScheduler::MSchedulerPeriod> schedules);
    void listSchedules(int id);
    // Whether every folder is idle (suspended, absent or done); after
    // every change of the folders.
    void idle(bool mountpoints_idle);

private:
    int rowOf(const Mountpoint &mountpoint) const;
    void checkIdle();

    Error m_lockError;
    bool m_paused = false;
};
