/*
 * Keeps the backup folders, and the mount point of each root, as rows of one SQLite database.
 * open() prepares the file, opens the connection and has createTables() bring the schema up to
 * date; the methods below it run their statements on the shared handle m_db, so open() has to come
 * first. Rows become Mountpoint records through their QSqlRecord, and insert() and update() write
 * them back through bindFolder(). loadMountpoints() also repairs drive-letter rows in the file and
 * reads the table again until a pass changes nothing or the pass limit is reached.
 */
#include "backup/mountpoint/mountpointdatabase.h"

#include "backup/mountpoint/mountpointdatabase_p.h"
#include "foundation/dao/schema.h"
#include "foundation/filesystem.h"
#include "foundation/platform/privatedir.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlRecord>

using MountpointDb::mountpointDatabaseLog;
using MountpointDb::sqlError;

namespace {

const QString kMountpoints = QStringLiteral("mountpoints");
const QString kSchedule = QStringLiteral("backup_schedule");

// Apart from the id the columns have no declared type, so SQLite keeps each value in the form it
// was bound in. AUTOINCREMENT keeps the id of a deleted folder from being given to a new one.
const QString kCreateMountpoints = QStringLiteral(
    "CREATE TABLE mountpoints(mwc_id INTEGER PRIMARY KEY ASC "
    "AUTOINCREMENT,mwc_name,mwc_path,mwc_device,mwc_description,mwc_status,mwc_location,mwc_"
    "type,mwc_ip,mwc_suspended )");

const QString kRootMounts = QStringLiteral("root_mounts");
// The primary key allows one row per root, which the INSERT OR REPLACE of saveRootMount() relies
// on. IF NOT EXISTS lets that method run this before each save.
const QString kCreateRootMounts = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS root_mounts(root TEXT PRIMARY KEY, mount_point TEXT)");

// Passes of the loader at most: each repair reads the rows again, and a
// repair that keeps reporting a change must not reload for ever.
constexpr int kMaxLoadPasses = 8;

// "X:", "X:\..." or "X:/...": the drive-letter form an older client's data
// can hold. Only such paths get the drive-root repairs; on Linux ":" and "\"
// are ordinary name characters.
bool isDriveLetterPath(const QString &path)
{
    // Static, so the pattern is compiled once. "D:", "D:\data" and "D:/data" match; "D:data" and
    // "/mnt/d:" do not.
    static const QRegularExpression driveForm(QStringLiteral("^[A-Za-z]:($|[\\\\/])"));
    return driveForm.match(path).hasMatch();
}

// The values insert and update both write.
void bindFolder(QSqlQuery &query, const Mountpoint &mountpoint)
{
    // Both statements must contain each placeholder bound here. The callers bind :type, :suspended
    // and :id themselves, because insert and update treat those differently.
    query.bindValue(QStringLiteral(":name"), mountpoint.name);
    query.bindValue(QStringLiteral(":path"), mountpoint.path);
    query.bindValue(QStringLiteral(":device"), mountpoint.device);
    query.bindValue(QStringLiteral(":desc"), mountpoint.description);
    // Status and location go through their name functions instead of being stored as enum numbers,
    // so the enums can be reordered without changing the meaning of stored rows.
    query.bindValue(QStringLiteral(":status"), Mountpoint::statusName(mountpoint.status));
    query.bindValue(QStringLiteral(":location"), drive_kind_name(mountpoint.location));
    query.bindValue(QStringLiteral(":ip"), mountpoint.ip.toString());
}

// Runs an update or delete of one folder by id.
Error changedOneRow(QSqlQuery &query)
{
    if (!query.exec())
        return sqlError(query);
    // SQLite counts the rows the WHERE clause matched, even if the new values equal the old ones,
    // so saving an unchanged folder still gives 1. The id is the primary key, so any other count
    // means that no row has it.
    if (query.numRowsAffected() != 1)
        return Error(Error::DoesNotExist, QStringLiteral("No such mountpoint existed"));
    return Error();
}

// The rows of the folder with exactly that path; false (and a warning) when
// the statement fails.
bool selectByPath(QSqlQuery &query, const QString &folderPath)
{
    // SQLite compares text byte by byte here, so "/data/A" and "/data/a" are different folders,
    // and so are "/data/a" and "/data/a/". On success the query stands before its first row: the
    // caller has to call next().
    query.prepare(QStringLiteral("SELECT * FROM mountpoints WHERE mwc_path = :path"));
    query.bindValue(QStringLiteral(":path"), folderPath);
    if (query.exec())
        return true;
    MLOG_WARN(mountpointDatabaseLog,
              QStringLiteral("error : contains() %1").arg(query.lastError().text()));
    return false;
}

} // namespace

MountpointDatabase::MountpointDatabase(const QString &filePath, const QString &connection)
    : m_path(filePath)
    , m_connectionName(connection)
{
    // Qt replaces a connection already registered under the same name, so instances alive at the
    // same time need different names.
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
}

MountpointDatabase::MountpointDatabase(const QString &filePath)
    : MountpointDatabase(filePath, QStringLiteral("MPDB"))
{}

MountpointDatabase::~MountpointDatabase() = default;

Error MountpointDatabase::open()
{
    // A repeated call returns before the tables are checked again.
    if (m_db.isOpen())
        return Error();
    // The false keeps Qt from opening the connection right here, before the folder and file are
    // prepared and the file name is set.
    m_db = QSqlDatabase::database(m_connectionName, false);
    if (!m_db.isValid())
        return Error(QStringLiteral("Invalid database"));
    if (!m_db.driver()->hasFeature(QSqlDriver::Transactions))
        return Error(QStringLiteral("Database driver does not support transactions"));
    // The folders of the user's backup and their schedules: the folder 0700
    // and the file 0600 before SQLite opens it (its journals take the file's
    // mode), whatever the umask.
    const QString folder = QFileInfo(m_path).absolutePath();
    // Only a missing folder is handed to ensureOwn(); one that already exists is used as it is.
    if (!QDir(folder).exists() && !PrivateDir::ensureOwn(folder))
        return Error(QStringLiteral("Unable to create the folder of %1").arg(m_path));
    if (!PrivateDir::ensureFile(m_path))
        return Error(QStringLiteral("Unable to create %1 for this user only").arg(m_path));
    m_db.setDatabaseName(m_path);
    if (!m_db.open()) {
        // The error is built before the handle is reset, because its text comes from that handle.
        const Error failed(QStringLiteral("Unable to open database %1 - %2")
                               .arg(m_path, m_db.lastError().driverText()));
        m_db = QSqlDatabase();
        return failed;
    }
    // Table creation and the added column share one transaction, so a failure part-way leaves the
    // schema as it was.
    if (m_db.transaction()) {
        const Error failed = createTables();
        if (failed.type() != Error::NoError) {
            // The rollback needs the connection still open, so it comes before close(). The
            // connection name stays registered, so open() can be tried again.
            m_db.rollback();
            m_db.close();
            m_db = QSqlDatabase();
            return failed;
        }
        m_db.commit();
    }
    QSqlQuery pragma(m_db);
    // Writes are handed to the system without waiting for the disk, which is faster but less
    // durable on a power loss. SQLite does not change this setting inside a transaction, so it has
    // to follow the commit.
    if (!pragma.exec(QStringLiteral("PRAGMA synchronous=OFF")))
        return Error(QStringLiteral("Unable to set sqlite synchronous too OFF"));
    return Error();
}

bool MountpointDatabase::isOpen() const
{
    return m_db.isOpen();
}

Error MountpointDatabase::close()
{
    // The member must let go of the connection before removeDatabase(), since Qt warns and breaks
    // handles and queries still using a removed connection. Afterwards the name is unknown to Qt,
    // so open() on this instance returns "Invalid database"; a new instance is needed.
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    return Error();
}

Error MountpointDatabase::createTables()
{
    QSqlQuery query(m_db);
    // The create statement has no IF NOT EXISTS and would fail on an existing table, hence the
    // check first.
    if (!MDao::table_exists(kMountpoints, m_db) && !query.exec(kCreateMountpoints))
        return Error(QStringLiteral("Unable to create table : %1").arg(query.lastError().text()));
    // Meant for a table that was there before and lacks the column; the create statement above
    // already includes it.
    const QSqlError column =
        MDao::add_column_if_missing(kMountpoints, QStringLiteral("mwc_suspended"), m_db);
    if (column.type() != QSqlError::NoError) {
        return Error(Error::DatabaseError,
                     QStringLiteral("Unable to add suspended table to : %1").arg(column.text()));
    }
    if (MDao::table_exists(kSchedule, m_db)) {
        // saveSchedules() stores NULL for an end day outside the week, so such rows can appear
        // again and are looked for on each open. A failure is logged and does not keep the
        // database from opening.
        if (query.exec(QStringLiteral(
                "UPDATE backup_schedule SET end_day='Sunday' WHERE end_day is null"))) {
            MLOG_TRACE(mountpointDatabaseLog,
                       QStringLiteral("Patched borked schedules : %1")
                           .arg(query.numRowsAffected()));
        } else {
            MLOG_WARN(mountpointDatabaseLog,
                      QStringLiteral("Unable to patch borked backup schedules : %1")
                          .arg(query.lastError().text()));
        }
    }
    return Error();
}

QList<Mountpoint> MountpointDatabase::loadMountpoints(Error *error)
{
    // A repaired row is read again; a pass that still repairs after the
    // limit gives what it read.
    QList<Mountpoint> folders;
    // Starts as true so that the first pass runs. A folder named "D:" with the path "D:" takes two
    // passes: the first stores the name "D", the second reads it and finds nothing to repair. A
    // failed read leaves the flag false, which ends the loop with an empty list.
    bool repaired = true;
    for (int pass = 0; repaired && pass < kMaxLoadPasses; ++pass)
        folders = loadPass(error, &repaired);
    if (repaired)
        MLOG_WARN(mountpointDatabaseLog,
                  QStringLiteral("Mountpoints still need repairs after %1 passes")
                      .arg(kMaxLoadPasses));
    return folders;
}

QList<Mountpoint> MountpointDatabase::loadPass(Error *error, bool *repaired)
{
    *repaired = false;
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT * FROM mountpoints"))) {
        if (error)
            *error = sqlError(query);
        return {};
    }
    if (error)
        error->clear();

    QList<Mountpoint> folders;
    while (query.next()) {
        Mountpoint folder(query.record());
        // A status of a run that ended part-way starts that step again.
        switch (folder.status) {
        // Only the record in memory changes; the file keeps the old status until an update()
        // writes the folder. A failed add is treated like an interrupted one.
        case Mountpoint::AddingRemotely:
        case Mountpoint::AddError:
            folder.status = Mountpoint::Added;
            break;
        case Mountpoint::QueuedForScan:
        case Mountpoint::Scanning:
        case Mountpoint::Uploading:
            folder.status = Mountpoint::Ready;
            break;
        case Mountpoint::Deleting:
            folder.status = Mountpoint::DeleteQueue;
            break;
        default:
            break;
        }
        folders.append(folder);
    }

    // A drive root stored under a name with the drive's colon ("D:").
    for (const Mountpoint &folder : qAsConst(folders)) {
        // Path and name must both end in a colon, so "D:/" is left alone. One colon is cut per
        // pass: a name "Disk::" becomes "Disk:" and, on the next pass, "Disk".
        if (!isDriveLetterPath(folder.path) || !folder.path.endsWith(QLatin1Char(':'))
            || !folder.name.endsWith(QLatin1Char(':')))
            continue;
        QSqlQuery patch(m_db);
        patch.prepare(QStringLiteral(
            "UPDATE mountpoints set mwc_name = :name, mwc_path = :path WHERE mwc_id = :id"));
        patch.bindValue(QStringLiteral(":name"), folder.name.left(folder.name.size() - 1));
        patch.bindValue(QStringLiteral(":path"), folder.path);
        patch.bindValue(QStringLiteral(":id"), folder.id);
        if (patch.exec()) {
            MLOG_TRACE(mountpointDatabaseLog, QStringLiteral("Patched : %1").arg(folder.path));
            // Only a row that really changed asks for another pass. A patch that failed is logged
            // and does not, so it cannot keep the loader going by itself.
            if (patch.numRowsAffected() > 0)
                *repaired = true;
        } else {
            MLOG_WARN(mountpointDatabaseLog,
                      QStringLiteral("Unable to patch mountpoint for invalid name : %1")
                          .arg(patch.lastError().text()));
        }
    }
    if (*repaired)
        return folders; // read again before the paths are looked at

    // A drive-letter path written with backslashes.
    for (const Mountpoint &folder : qAsConst(folders)) {
        if (!isDriveLetterPath(folder.path) || !folder.path.contains(QLatin1Char('\\')))
            continue;
        // Works on a copy, as the list is const here: "D:\Docs\Work" is stored as "D:/Docs/Work",
        // while the returned record still has the backslashes. The next pass delivers the repaired
        // path.
        const QString fixed = QString(folder.path).replace(QLatin1Char('\\'), QLatin1Char('/'));
        QSqlQuery patch(m_db);
        patch.prepare(QStringLiteral("UPDATE mountpoints set mwc_path = :path WHERE mwc_id = :id"));
        patch.bindValue(QStringLiteral(":path"), fixed);
        patch.bindValue(QStringLiteral(":id"), folder.id);
        if (patch.exec()) {
            MLOG_TRACE(mountpointDatabaseLog, QStringLiteral("Patched %1").arg(fixed));
            if (patch.numRowsAffected() > 0)
                *repaired = true;
        } else {
            MLOG_WARN(mountpointDatabaseLog,
                      QStringLiteral("Unable to patch mountpoint for invalid path : %1")
                          .arg(patch.lastError().text()));
        }
    }
    return folders;
}

Error MountpointDatabase::insert(Mountpoint &mountpoint)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral(
        "INSERT INTO mountpoints(mwc_name,mwc_path,mwc_device,mwc_description, mwc_status, "
        "mwc_location, mwc_type, mwc_ip, mwc_suspended ) values (:name,:path,:device,:desc,"
        ":status, :location, :type, :ip, :suspended )"));
    bindFolder(query, mountpoint);
    // The type is written here and not in update(), so a later change of it in the record does not
    // reach the file.
    query.bindValue(QStringLiteral(":type"), mountpoint.type);
    // A folder is stored as running when it is added.
    query.bindValue(QStringLiteral(":suspended"), QStringLiteral(""));
    if (!query.exec())
        return sqlError(query);
    // SQLite's last insert id is the new mwc_id, as an INTEGER PRIMARY KEY is the row id itself.
    // The counts carry the same id and must be set along with it; on a failed insert both stay as
    // they were.
    mountpoint.id = query.lastInsertId().toInt();
    mountpoint.counts.mountpointId = mountpoint.id;
    return Error();
}

Error MountpointDatabase::update(const Mountpoint &mountpoint)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral(
        "UPDATE mountpoints set mwc_name = :name, mwc_path = :path, mwc_device = :device, "
        "mwc_description = :desc, mwc_status = :status, mwc_location = :location, mwc_ip = :ip, "
        "mwc_suspended = :suspended WHERE mwc_id = :id"));
    bindFolder(query, mountpoint);
    query.bindValue(QStringLiteral(":suspended"),
                    mountpoint.suspended ? QStringLiteral("suspended") : QStringLiteral(""));
    query.bindValue(QStringLiteral(":id"), mountpoint.id);
    return changedOneRow(query);
}

Error MountpointDatabase::remove(const Mountpoint &mountpoint)
{
    QSqlQuery query(m_db);
    // Deletes the folder's own row and nothing else; its root mount has its own call,
    // removeRootMount().
    query.prepare(QStringLiteral("DELETE FROM mountpoints WHERE mwc_id = :id"));
    query.bindValue(QStringLiteral(":id"), mountpoint.id);
    return changedOneRow(query);
}

QHash<QString, QString> MountpointDatabase::loadRootMounts(Error *error)
{
    QHash<QString, QString> mounts;
    bool lookupFailed = false;
    // A missing table is a normal empty result, but a failed look-up is not: in that case the
    // select below still runs, so that its error can reach the caller.
    if (!MDao::table_exists(kRootMounts, m_db, &lookupFailed) && !lookupFailed) {
        if (error)
            error->clear();
        return mounts; // none learnt yet
    }
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT root, mount_point FROM root_mounts"))) {
        if (error)
            *error = sqlError(query);
        return mounts;
    }
    if (error)
        error->clear();
    while (query.next())
        mounts.insert(query.value(0).toString(), query.value(1).toString());
    return mounts;
}

Error MountpointDatabase::saveRootMount(const QString &root, const QString &mountPoint)
{
    QSqlQuery query(m_db);
    if (!query.exec(kCreateRootMounts))
        return sqlError(query);
    // Saving a root again replaces its row: "/mnt/usb/photos" saved with "/mnt/usb" and later with
    // "/" leaves one row, holding "/".
    query.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO root_mounts(root, mount_point) VALUES (:root, :mount)"));
    query.bindValue(QStringLiteral(":root"), root);
    query.bindValue(QStringLiteral(":mount"), mountPoint);
    return query.exec() ? Error() : sqlError(query);
}

Error MountpointDatabase::removeRootMount(const QString &root)
{
    // Without the table there is nothing to forget, which counts as success. So does a root that
    // has no row, unlike remove() for a folder.
    if (!MDao::table_exists(kRootMounts, m_db))
        return Error();
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("DELETE FROM root_mounts WHERE root = :root"));
    query.bindValue(QStringLiteral(":root"), root);
    return query.exec() ? Error() : sqlError(query);
}

bool MountpointDatabase::contains(const QString &folderPath)
{
    QSqlQuery query(m_db);
    // next() is reached only after a successful select. False therefore means either no such
    // folder or a failed statement, and just the log tells them apart.
    return selectByPath(query, folderPath) && query.next();
}

Mountpoint MountpointDatabase::mountpointByPath(const QString &folderPath)
{
    QSqlQuery query(m_db);
    // The path column is not unique, so the first row read wins. The status comes as stored,
    // without the changes loadMountpoints() makes.
    if (!selectByPath(query, folderPath) || !query.next())
        return Mountpoint();
    return Mountpoint(query.record());
}
