#pragma once

#include "backup/mountpoint/mexcluder.h"
#include "backup/mountpoint/mscheduler.h"
#include "foundation/error.h"
#include "managers/messages/mountpoint.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

// The backup folders with their state, as the backup-folder manager reports
// them: one row per backup folder (the sync folder gets none) in 26 columns
// of names, states and counters, and one placeholder row when there is no
// folder (the view paints its "drop folders here" hint there). Turns the
// user's requests (add, remove, scan, suspend, schedules, exclusions) into
// signals for the manager; keeps the exclude paths of all folders for the
// exclusions editor, the weekly schedule in force, the account's lock cause
// and the verdict whether all folders are idle.
//
// Lives on the GUI thread, created once without parent and kept by the
// application object; the manager's results arrive as queued slot calls.
// The model owns its row records; mountpointAt hands out borrowed pointers.
class MountpointModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum { ColumnCount = 26, PercentColumn = 24, NextScheduleColumn = 25 };

    explicit MountpointModel(QObject *parent = nullptr);
    ~MountpointModel() override;

    QModelIndex index(int row,
                      int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section,
                        Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The row's folder for an index of a folder row, else null; owned by
    // the model and valid until that row goes.
    Mountpoint *mountpointAt(const QModelIndex &index) const;
    // Copies of all folders, in row order.
    QList<Mountpoint> mountpoints() const;
    // The paths of all folders, in row order.
    QStringList folderList() const;
    // Requests for the folder of a row; nothing for any other index.
    void deleteAt(const QModelIndex &index);
    void scanAt(const QModelIndex &index);
    // Error::DoesNotExist for an index without a folder.
    Error suspendAt(const QModelIndex &index);

    // The weekly periods of backup (empty: continuous backup).
    void setSchedules(const QList<MScheduler::MSchedulerPeriod> &periods);
    bool clearSchedules();
    // The weekly periods as last set or confirmed.
    QList<MScheduler::MSchedulerPeriod> scheduleList() const { return m_schedules; }

    // The account's lock cause that the folders show.
    void setLockError(const Error &lock);
    Error lockError() const { return m_lockError; }
    bool isPaused() const { return m_paused; }

    // The exclude paths by folder id; -1 holds the exclusions editor's.
    MExcluder::MExcludes excludeMap() const { return m_excludes; }

    // The text column 3 shows for a folder.
    static QString statusText(const Mountpoint &mountpoint);

public slots:
    // A folder path dropped on the list or chosen by the user: add it.
    void drop(QString path);
    // The program was paused (true) or resumed: every row is repainted.
    void pause_toggled(bool paused);
    // The exclusions editor's committed changes, passed on under id -1.
    void updateExcludes(MExcluder::MExcludes added, MExcluder::MExcludes removed);

    // The backup-folder manager's reports.
    void list(QList<Mountpoint> mpl);
    void added(Mountpoint mp, Error err);
    void updated(Mountpoint mp);
    void deleted(Mountpoint mp, Error err);
    void error(Mountpoint mp, Error err);
    void excludeList(MExcluder::MExcludes exclude_list, Error error);
    void addExclude(int mountpointId, QStringList paths, bool immediate);
    void removeExclude(int mountpointId, QStringList paths, bool immediate);
    void gotschedules(QList<MScheduler::MSchedulerPeriod> intervals, Error error);

signals:
    // Requests to the backup-folder manager; an empty name lets it choose.
    void add(QString path, QString name);
    void del(Mountpoint mp);
    void scan(Mountpoint mp);
    void excludesAdded(int mountpointId, QStringList paths, bool immediate);
    void excludesRemoved(int mountpointId, QStringList paths);
    // Toggles suspend and resume.
    void suspend(Mountpoint mp);
    void set_schedules(QList<MScheduler::MSchedulerPeriod> schedule);
    void listSchedules(int id);
    // The weekly schedule in force, after the manager's answer.
    void schedules(QList<MScheduler::MSchedulerPeriod> intervals, Error error);
    // A folder could not be added, or failed while it was being created.
    void add_error(Error err);
    // Whether every folder is idle (suspended, absent or done); after
    // every change of the folders.
    void idle(bool mountpoints_idle);

private:
    // The first row whose path is the folder's (case-sensitive); -1 none.
    int rowOf(const Mountpoint &mp) const;
    int rowWithId(int id) const;
    // Runs change on the row list inside one layout change, moving the
    // views' persistent indexes with their folders.
    void changeRows(const std::function<void()> &change);
    void removeRow(int row);
    void refreshTick();
    void checkIdle();
    // Merges mp into the stored row; the changed columns, first > last when
    // nothing changed.
    QPair<int, int> merge(Mountpoint &stored, const Mountpoint &mp);
    QVariant displayValue(const Mountpoint &mp, int column) const;

    QTimer m_refresh; // the once-a-second repaint of scheduled rows
    bool m_paused = false;
    Error m_lockError;
    QList<MScheduler::MSchedulerPeriod> m_schedules;
    QList<MScheduler::MSchedulerPeriod> m_previousSchedules;
    QSet<int> m_ids; // the ids of the folders that have a row
    std::vector<std::unique_ptr<Mountpoint>> m_rows;
    QHash<QString, int> m_rowOfPath; // the first row of each path
    MExcluder::MExcludes m_excludes;
};
