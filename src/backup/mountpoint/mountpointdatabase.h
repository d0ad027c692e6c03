#pragma once

#include "foundation/error.h"

#include <QMultiHash>
#include <QSqlDatabase>
#include <QString>

class Mountpoint;

// The backup-folder database ("mm.db"): the backup folders in `mountpoints`,
// their exclude patterns in `excludes` (folder id -1: every folder). Opened,
// used and closed on one thread, under its own connection name; the owner
// calls close() before destroying it.
//
// So far the least form the first-run backup set-up needs: open with the
// `mountpoints` table, saving the excludes, inserting and updating folders.
// Loading and the schedules come with the backup-folder work.
class MountpointDatabase
{
public:
    explicit MountpointDatabase(const QString &path,
                                const QString &connectionName = QStringLiteral("MPDB"));

    MountpointDatabase(const MountpointDatabase &) = delete;
    MountpointDatabase &operator=(const MountpointDatabase &) = delete;

    // Opens or creates the file and its `mountpoints` table (in one
    // transaction). NoError when already open.
    Error open();
    bool isOpen() const;
    // Closes and removes the connection.
    Error close();

    // Replaces the whole `excludes` table with these patterns, in one
    // transaction: on failure the previous rows stay.
    Error saveExcludes(const QMultiHash<int, QString> &excludes);
    // Inserts the folder and stores its new row id in it.
    Error insert(Mountpoint &mountpoint);
    // Writes the folder back by id; an unknown id is DoesNotExist (9).
    Error update(const Mountpoint &mountpoint);

    const QString &path() const { return m_path; }
    const QString &connectionName() const { return m_connectionName; }

private:
    Error createTables();

    QString m_path;
    QString m_connectionName;
    QSqlDatabase m_db;
};
