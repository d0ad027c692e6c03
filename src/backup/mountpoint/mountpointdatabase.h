#pragma once

#include "backup/mountpoint/mexcluder.h"
#include "backup/mountpoint/mscheduler.h"
#include "foundation/error.h"
#include "managers/messages/mountpoint.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

// The backup folders with their exclude patterns and weekly schedule periods,
// kept in one SQLite file ("mm.db" in the application's database folder).
// Tables: "mountpoints" (created on open), "excludes", "backup_schedule" and
// "root_mounts" (created by their first save), and the copies
// "excludes_copy" and "backup_schedule_copy" of the rows a save replaced.
//
// An instance is used on one thread (Qt's rule for SQL connections); the
// backup-folder manager owns the main one (connection "MPDB"), set-up and
// migration code open short-lived ones under other connection names.
class MountpointDatabase
{
public:
    // Registers the connection; nothing is opened.
    MountpointDatabase(const QString &path, const QString &connectionName);
    explicit MountpointDatabase(const QString &path);
    // Releases the handle only; the connection stays registered until close().
    ~MountpointDatabase();
    MountpointDatabase(const MountpointDatabase &) = delete;
    MountpointDatabase &operator=(const MountpointDatabase &) = delete;

    // Opens the file and makes sure of "mountpoints"; NoError when already open.
    Error open();
    bool isOpen() const;
    // Closes and removes the connection.
    Error close();

    // Every stored folder, stale statuses of an interrupted run normalised
    // (not stored back) and drive-letter names and paths repaired in the file.
    QList<Mountpoint> loadMountpoints(Error *error = nullptr);
    // The stored excludes, duplicates removed from the file, plus the system
    // entries under -1 (never stored).
    MExcluder::MExcludes loadExcludes(Error *error = nullptr);
    MScheduler::MSchedulerPeriods loadSchedules(Error *error = nullptr);

    // Each replaces its whole table in one transaction, keeping the previous
    // rows in the "_copy" table; on failure nothing changes. System entries
    // are left out of the excludes.
    Error saveExcludes(const MExcluder::MExcludes &excludes);
    Error saveSchedules(const MScheduler::MSchedulerPeriods &schedules);

    // Stores a new folder (as not suspended) and gives it its id.
    Error insert(Mountpoint &mountpoint);
    // DoesNotExist "No such mountpoint existed" unless exactly one row changed.
    Error update(const Mountpoint &mountpoint);
    Error remove(const Mountpoint &mountpoint);

    // The mount point that held each folder's root when it was last there,
    // by root path: a root whose mount is gone counts as missing after a
    // restart too, though its empty mount point stays.
    QHash<QString, QString> loadRootMounts(Error *error = nullptr);
    Error saveRootMount(const QString &root, const QString &mountPoint);
    Error removeRootMount(const QString &root);

    // Exact, case-sensitive path look-ups.
    bool contains(const QString &path);
    // The invalid record when no folder has the path.
    Mountpoint mountpointByPath(const QString &path);

    const QString &path() const { return m_path; }
    const QString &connectionName() const { return m_connectionName; }

    // The entries loadExcludes adds under -1 for this file.
    QStringList systemExcludes() const;

    // Test seam: called before each row a save inserts, numbered from 1 per
    // save; returning false fails that insert as a failing statement would.
    void setInsertHook(std::function<bool(int)> hook) { m_insertHook = std::move(hook); }

private:
    Error createTables();
    // systemExcludes, logging what it finds when announce is set.
    QStringList systemEntries(bool announce) const;
    // One pass of loadMountpoints; *repaired tells whether rows were changed.
    QList<Mountpoint> loadPass(Error *error, bool *repaired);
    // Begins a save's transaction and moves the table's rows into
    // copyTable (made afresh), dropping the table; rolls back on failure.
    Error beginSave(const QString &table,
                    const QString &copyTable,
                    const QString &createCopy,
                    const QStringList &columns);
    Error backUpTable(const QString &table,
                      const QString &copyTable,
                      const QString &createCopy,
                      const QStringList &columns);
    // Executes one insert of a save, unless the test hook refuses it.
    Error insertRow(QSqlQuery &query);

    QString m_path;
    QString m_connectionName;
    QSqlDatabase m_db;
    std::function<bool(int)> m_insertHook;
    int m_insertNumber = 0;
};
