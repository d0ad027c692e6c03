#include "backup/mountpoint/mountpointdatabase.h"

#include "foundation/dao/schema.h"
#include "foundation/environment.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

const Log::LoggerRef logger("MPBB");

const QString kMountpoints = QStringLiteral("mountpoints");
const QString kExcludes = QStringLiteral("excludes");
const QString kExcludesCopy = QStringLiteral("excludes_copy");
const QString kSchedule = QStringLiteral("backup_schedule");
const QString kScheduleCopy = QStringLiteral("backup_schedule_copy");

const QString kCreateMountpoints = QStringLiteral(
    "CREATE TABLE mountpoints(mwc_id INTEGER PRIMARY KEY ASC "
    "AUTOINCREMENT,mwc_name,mwc_path,mwc_device,mwc_description,mwc_status,mwc_location,mwc_"
    "type,mwc_ip,mwc_suspended )");
const QString kCreateExcludes = QStringLiteral(
    "CREATE TABLE excludes(id INTEGER PRIMARY KEY, mountpoint INTEGER, pattern VARCHAR(1024))");
const QString kCreateExcludesCopy =
    QStringLiteral("CREATE TABLE excludes_copy(id INTEGER PRIMARY KEY, mountpoint INTEGER, pattern "
                   "VARCHAR(1024))");
const QString kCreateSchedule = QStringLiteral(
    "CREATE TABLE backup_schedule(id INTEGER PRIMARY KEY, mountpoint INTEGER, start_day TEXT, "
    "start_hour INTEGER, start_minute INTEGER, end_day TEXT, end_hour INTEGER, end_minute "
    "INTEGER)");
const QString kCreateScheduleCopy = QStringLiteral(
    "CREATE TABLE backup_schedule_copy(id INTEGER PRIMARY KEY, mountpoint INTEGER, start_day "
    "TEXT, start_hour INTEGER,start_minute INTEGER, end_day TEXT, end_hour INTEGER, end_minute "
    "INTEGER)");

const QStringList kExcludeColumns = {QStringLiteral("mountpoint"), QStringLiteral("pattern")};
const QStringList kScheduleColumns = {
    QStringLiteral("mountpoint"),
    QStringLiteral("start_day"),
    QStringLiteral("start_hour"),
    QStringLiteral("start_minute"),
    QStringLiteral("end_day"),
    QStringLiteral("end_hour"),
    QStringLiteral("end_minute"),
};

// Passes of the loader at most: each repair reads the rows again, and a
// repair that keeps reporting a change must not reload for ever.
constexpr int kMaxLoadPasses = 8;

Error sqlError(const QSqlQuery &query)
{
    return Error(query.lastError().text());
}

// "X:", "X:\..." or "X:/...": the drive-letter form an older client's data
// can hold. Only such paths get the drive-root repairs; on Linux ":" and "\"
// are ordinary name characters.
bool isDriveLetterPath(const QString &path)
{
    static const QRegularExpression driveForm(QStringLiteral("^[A-Za-z]:($|[\\\\/])"));
    return driveForm.match(path).hasMatch();
}

// The system entries of every drive root, built once per process.
const QStringList &driveEntries()
{
    static const QStringList entries = [] {
        static const char *const names[] = {"$Recycle.Bin",
                                            "$RECYCLE.BIN",
                                            "System Volume Information",
                                            "pagefile.sys"};
        QStringList list;
        for (const QFileInfo &drive : QDir::drives()) {
            for (const char *name : names) {
                QString entry = drive.absolutePath() + QLatin1Char('/') + QLatin1String(name);
                entry.replace(QStringLiteral("//"), QStringLiteral("/"));
                list.append(entry);
            }
        }
        MLOG_TRACE(logger,
                   QStringLiteral("Added %1 recycle bins to hard-exclude list").arg(list.size()));
        return list;
    }();
    return entries;
}

// "INSERT INTO table(a, b) VALUES (:a, :b)".
QString insertStatement(const QString &table, const QStringList &columns)
{
    QStringList placeholders;
    for (const QString &column : columns)
        placeholders.append(QLatin1Char(':') + column);
    return QStringLiteral("INSERT INTO %1(%2) VALUES (%3)")
        .arg(table, columns.join(QStringLiteral(", ")), placeholders.join(QStringLiteral(", ")));
}

// Ends the save's transaction: commits on success, rolls back otherwise so
// that the previous rows stay as they were.
Error finishSave(QSqlDatabase &db, const Error &result)
{
    if (result.type() == Error::NoError) {
        if (db.commit())
            return result;
        const Error failed(db.lastError().text());
        db.rollback();
        return failed;
    }
    db.rollback();
    return result;
}

} // namespace

MountpointDatabase::MountpointDatabase(const QString &filePath, const QString &connection)
    : path(filePath)
    , connectionName(connection)
{
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
}

MountpointDatabase::MountpointDatabase(const QString &filePath)
    : MountpointDatabase(filePath, QStringLiteral("MPDB"))
{}

MountpointDatabase::~MountpointDatabase() = default;

Error MountpointDatabase::open()
{
    if (db.isOpen())
        return Error();
    db = QSqlDatabase::database(connectionName, false);
    if (!db.isValid())
        return Error(QStringLiteral("Invalid database"));
    if (!db.driver()->hasFeature(QSqlDriver::Transactions))
        return Error(QStringLiteral("Database driver does not support transactions"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    db.setDatabaseName(path);
    if (!db.open()) {
        const Error failed(QStringLiteral("Unable to open database %1 - %2")
                               .arg(path, db.lastError().driverText()));
        db = QSqlDatabase();
        return failed;
    }
    if (db.transaction()) {
        const Error failed = createTables();
        if (failed.type() != Error::NoError) {
            db.rollback();
            db.close();
            db = QSqlDatabase();
            return failed;
        }
        db.commit();
    }
    QSqlQuery pragma(db);
    if (!pragma.exec(QStringLiteral("PRAGMA synchronous=OFF")))
        return Error(QStringLiteral("Unable to set sqlite synchronous too OFF"));
    return Error();
}

bool MountpointDatabase::isOpen() const
{
    return db.isOpen();
}

Error MountpointDatabase::close()
{
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
    return Error();
}

Error MountpointDatabase::createTables()
{
    QSqlQuery query(db);
    if (!MDao::table_exists(kMountpoints, db) && !query.exec(kCreateMountpoints))
        return Error(QStringLiteral("Unable to create table : %1").arg(query.lastError().text()));
    const QSqlError column =
        MDao::add_column_if_missing(kMountpoints, QStringLiteral("mwc_suspended"), db);
    if (column.type() != QSqlError::NoError) {
        return Error(Error::DatabaseError,
                     QStringLiteral("Unable to add suspended table to : %1").arg(column.text()));
    }
    if (MDao::table_exists(kSchedule, db)) {
        if (query.exec(QStringLiteral(
                "UPDATE backup_schedule SET end_day='Sunday' WHERE end_day is null"))) {
            MLOG_TRACE(logger,
                       QStringLiteral("Patched borked schedules : %1")
                           .arg(query.numRowsAffected()));
        } else {
            MLOG_WARN(logger,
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
    bool repaired = true;
    for (int pass = 0; repaired && pass < kMaxLoadPasses; ++pass)
        folders = loadPass(error, &repaired);
    if (repaired)
        MLOG_WARN(logger,
                  QStringLiteral("Mountpoints still need repairs after %1 passes")
                      .arg(kMaxLoadPasses));
    return folders;
}

QList<Mountpoint> MountpointDatabase::loadPass(Error *error, bool *repaired)
{
    *repaired = false;
    QSqlQuery query(db);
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
        if (!isDriveLetterPath(folder.path) || !folder.path.endsWith(QLatin1Char(':'))
            || !folder.name.endsWith(QLatin1Char(':')))
            continue;
        QSqlQuery patch(db);
        patch.prepare(QStringLiteral(
            "UPDATE mountpoints set mwc_name = :name, mwc_path = :path WHERE mwc_id = :id"));
        patch.bindValue(QStringLiteral(":name"), folder.name.left(folder.name.size() - 1));
        patch.bindValue(QStringLiteral(":path"), folder.path);
        patch.bindValue(QStringLiteral(":id"), folder.id);
        if (patch.exec()) {
            MLOG_TRACE(logger, QStringLiteral("Patched : %1").arg(folder.path));
            if (patch.numRowsAffected() > 0)
                *repaired = true;
        } else {
            MLOG_WARN(logger,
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
        const QString fixed = QString(folder.path).replace(QLatin1Char('\\'), QLatin1Char('/'));
        QSqlQuery patch(db);
        patch.prepare(QStringLiteral("UPDATE mountpoints set mwc_path = :path WHERE mwc_id = :id"));
        patch.bindValue(QStringLiteral(":path"), fixed);
        patch.bindValue(QStringLiteral(":id"), folder.id);
        if (patch.exec()) {
            MLOG_TRACE(logger, QStringLiteral("Patched %1").arg(fixed));
            if (patch.numRowsAffected() > 0)
                *repaired = true;
        } else {
            MLOG_WARN(logger,
                      QStringLiteral("Unable to patch mountpoint for invalid path : %1")
                          .arg(patch.lastError().text()));
        }
    }
    return folders;
}

QStringList MountpointDatabase::systemExcludes() const
{
    return systemEntries(false);
}

QStringList MountpointDatabase::systemEntries(bool announce) const
{
    QStringList entries;
    // The organisation folder: <base>/<organisation>/<application>/db/mm.db.
    QStringList sections = path.split(QLatin1Char('/'));
    if (sections.size() > 3) {
        sections.erase(sections.end() - 3, sections.end());
        const QString organisation = sections.join(QLatin1Char('/'));
        if (!organisation.isEmpty())
            entries.append(organisation);
    }
    QString windir = get_env(QStringLiteral("WINDIR"));
    if (windir.isEmpty()) {
        if (announce)
            MLOG_WARN(logger, QStringLiteral("WINDIR is empty :S"));
    } else {
        windir.replace(QLatin1Char('\\'), QLatin1Char('/'));
        entries.append(windir);
        if (announce)
            MLOG_TRACE(logger, QStringLiteral("Added WINDIR %1").arg(windir));
        QString other = windir;
        if (other.contains(QLatin1String("Windows")))
            other.replace(QStringLiteral("Windows"), QStringLiteral("windows"));
        else
            other.replace(QStringLiteral("windows"), QStringLiteral("Windows"));
        entries.append(other);
    }
    entries.append(driveEntries());
    return entries;
}

MExcluder::MExcludes MountpointDatabase::loadExcludes(Error *error)
{
    MExcluder::MExcludes excludes;
    if (error)
        error->clear();
    if (MDao::table_exists(kExcludes, db)) {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT id, mountpoint, pattern FROM excludes"))) {
            if (error)
                *error = sqlError(query);
            return {};
        }
        QSet<QString> seen;
        QList<qint64> duplicates;
        while (query.next()) {
            const QString pattern = query.value(2).toString();
            if (seen.contains(pattern)) {
                duplicates.append(query.value(0).toLongLong());
                continue;
            }
            seen.insert(pattern);
            excludes.insert(query.value(1).toInt(), pattern);
        }
        for (qint64 id : qAsConst(duplicates)) {
            QSqlQuery remove(db);
            remove.prepare(QStringLiteral("DELETE FROM excludes WHERE id = :id"));
            remove.bindValue(QStringLiteral(":id"), id);
            if (!remove.exec()) {
                MLOG_WARN(logger,
                          QStringLiteral("Unable to delete duplicate exclude : %1")
                              .arg(remove.lastError().text()));
            }
        }
    }
    for (const QString &entry : systemEntries(true)) {
        if (!excludes.contains(-1, entry))
            excludes.insert(-1, entry);
    }
    return excludes;
}

MScheduler::MSchedulerPeriods MountpointDatabase::loadSchedules(Error *error)
{
    MScheduler::MSchedulerPeriods schedules;
    if (error)
        error->clear();
    if (!MDao::table_exists(kSchedule, db))
        return schedules;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT mountpoint, start_day, start_hour, start_minute, "
                                   "end_day, end_hour, end_minute FROM backup_schedule"))) {
        if (error)
            *error = sqlError(query);
        return {};
    }
    while (query.next()) {
        MScheduler::MSchedulerPeriod period;
        period.mountpoint = query.value(0).toInt();
        period.startDay = dayFromName(query.value(1).toString());
        period.startHour = query.value(2).toInt();
        period.startMinute = query.value(3).toInt();
        period.endDay = dayFromName(query.value(4).toString());
        period.endHour = query.value(5).toInt();
        period.endMinute = query.value(6).toInt();
        schedules.insert(period.mountpoint, period);
    }
    return schedules;
}

bool MountpointDatabase::insertAllowed()
{
    ++m_insertNumber;
    return !m_insertHook || m_insertHook(m_insertNumber);
}

Error MountpointDatabase::backUpTable(const QString &table,
                                      const QString &copyTable,
                                      const QString &createCopy,
                                      const QString &columns)
{
    QSqlQuery query(db);
    if (MDao::table_exists(copyTable, db)
        && !query.exec(QStringLiteral("DROP TABLE %1").arg(copyTable))) {
        MLOG_WARN(logger,
                  QStringLiteral("Problem creating copy : %1").arg(query.lastError().text()));
        return sqlError(query);
    }
    if (!MDao::table_exists(table, db))
        return Error();
    if (!query.exec(createCopy)) {
        MLOG_WARN(logger,
                  QStringLiteral("Problem creating copy : %1").arg(query.lastError().text()));
        return Error(QStringLiteral("Unable to create a backup of table : %1")
                         .arg(query.lastError().text()));
    }
    if (!query.exec(QStringLiteral("SELECT %1 FROM %2").arg(columns, table))) {
        MLOG_WARN(logger,
                  QStringLiteral("Problem copying data : %1").arg(query.lastError().text()));
        return sqlError(query);
    }
    const QStringList names = columns.split(QStringLiteral(", "));
    QSqlQuery copy(db);
    copy.prepare(insertStatement(copyTable, names));
    while (query.next()) {
        for (int i = 0; i < names.size(); ++i)
            copy.bindValue(QLatin1Char(':') + names.at(i), query.value(i));
        if (!insertAllowed() || !copy.exec()) {
            const Error failed = copy.lastError().isValid()
                                     ? sqlError(copy)
                                     : Error(QStringLiteral("Insert refused"));
            MLOG_WARN(logger,
                      QStringLiteral("Problem writing copied data : %1").arg(failed.message()));
            return failed;
        }
    }
    QSqlQuery drop(db);
    if (!drop.exec(QStringLiteral("DROP TABLE %1").arg(table))) {
        MLOG_WARN(logger,
                  QStringLiteral("Problem dropping copy table : %1").arg(drop.lastError().text()));
        return sqlError(drop);
    }
    return Error();
}

Error MountpointDatabase::saveExcludes(const MExcluder::MExcludes &excludes)
{
    if (!db.transaction())
        return Error(
            QStringLiteral("Unable to begin a transaction : %1").arg(db.lastError().text()));
    m_insertNumber = 0;
    Error result = backUpTable(kExcludes,
                               kExcludesCopy,
                               kCreateExcludesCopy,
                               kExcludeColumns.join(QStringLiteral(", ")));
    if (result.type() != Error::NoError)
        return finishSave(db, result);

    QSqlQuery query(db);
    if (!query.exec(kCreateExcludes)) {
        MLOG_WARN(logger,
                  QStringLiteral("Could not create new table : %1").arg(query.lastError().text()));
        return finishSave(db,
                          Error(QStringLiteral("Unable to create table : %1")
                                    .arg(query.lastError().text())));
    }

    // The system entries are added by every load; storing them would keep
    // a moved application folder excluded for good.
    const QStringList system = systemExcludes();
    QMap<int, QSet<QString>> byFolder;
    for (auto it = excludes.cbegin(); it != excludes.cend(); ++it) {
        if (it.key() == -1 && system.contains(it.value()))
            continue;
        byFolder[it.key()].insert(it.value());
    }
    int written = 0;
    query.prepare(insertStatement(kExcludes, kExcludeColumns));
    for (auto folder = byFolder.cbegin(); folder != byFolder.cend(); ++folder) {
        for (const QString &pattern : folder.value()) {
            query.bindValue(QStringLiteral(":mountpoint"), folder.key());
            query.bindValue(QStringLiteral(":pattern"), pattern);
            if (!insertAllowed() || !query.exec()) {
                result = query.lastError().isValid() ? sqlError(query)
                                                     : Error(QStringLiteral("Insert refused"));
                MLOG_WARN(logger, QStringLiteral("Could not write : %1").arg(result.message()));
                return finishSave(db, result);
            }
            ++written;
        }
    }
    result = finishSave(db, Error());
    if (result.type() == Error::NoError)
        MLOG_TRACE(logger, QStringLiteral("Saved %1 excludes").arg(written));
    return result;
}

Error MountpointDatabase::saveSchedules(const MScheduler::MSchedulerPeriods &schedules)
{
    if (!db.transaction())
        return Error(
            QStringLiteral("Unable to begin a transaction : %1").arg(db.lastError().text()));
    m_insertNumber = 0;
    Error result = backUpTable(kSchedule,
                               kScheduleCopy,
                               kCreateScheduleCopy,
                               kScheduleColumns.join(QStringLiteral(", ")));
    if (result.type() != Error::NoError)
        return finishSave(db, result);

    QSqlQuery query(db);
    if (!query.exec(kCreateSchedule)) {
        return finishSave(db,
                          Error(QStringLiteral("Unable to create table : %1")
                                    .arg(query.lastError().text())));
    }
    query.prepare(insertStatement(kSchedule, kScheduleColumns));
    for (const MScheduler::MSchedulerPeriod &period : schedules) {
        // weekdayName gives a null text, stored as NULL, for a day outside 1..7.
        query.bindValue(QStringLiteral(":mountpoint"), period.mountpoint);
        query.bindValue(QStringLiteral(":start_day"), weekdayName(period.startDay));
        query.bindValue(QStringLiteral(":start_hour"), period.startHour);
        query.bindValue(QStringLiteral(":start_minute"), period.startMinute);
        query.bindValue(QStringLiteral(":end_day"), weekdayName(period.endDay));
        query.bindValue(QStringLiteral(":end_hour"), period.endHour);
        query.bindValue(QStringLiteral(":end_minute"), period.endMinute);
        if (!insertAllowed() || !query.exec()) {
            return finishSave(db,
                              query.lastError().isValid()
                                  ? sqlError(query)
                                  : Error(QStringLiteral("Insert refused")));
        }
    }
    return finishSave(db, Error());
}

Error MountpointDatabase::insert(Mountpoint &mountpoint)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "INSERT INTO mountpoints(mwc_name,mwc_path,mwc_device,mwc_description, mwc_status, "
        "mwc_location, mwc_type, mwc_ip, mwc_suspended ) values (:name,:path,:device,:desc,"
        ":status, :location, :type, :ip, :suspended )"));
    query.bindValue(QStringLiteral(":name"), mountpoint.name);
    query.bindValue(QStringLiteral(":path"), mountpoint.path);
    query.bindValue(QStringLiteral(":device"), mountpoint.device);
    query.bindValue(QStringLiteral(":desc"), mountpoint.description);
    query.bindValue(QStringLiteral(":status"), Mountpoint::statusName(mountpoint.status));
    query.bindValue(QStringLiteral(":location"), drive_kind_name(mountpoint.location));
    query.bindValue(QStringLiteral(":type"), mountpoint.type);
    query.bindValue(QStringLiteral(":ip"), mountpoint.ip.toString());
    // A folder is stored as running when it is added.
    query.bindValue(QStringLiteral(":suspended"), QStringLiteral(""));
    if (!query.exec())
        return sqlError(query);
    mountpoint.id = query.lastInsertId().toInt();
    mountpoint.counts.mountpointId = mountpoint.id;
    return Error();
}

Error MountpointDatabase::update(const Mountpoint &mountpoint)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "UPDATE mountpoints set mwc_name = :name, mwc_path = :path, mwc_device = :device, "
        "mwc_description = :desc, mwc_status = :status, mwc_location = :location, mwc_ip = :ip, "
        "mwc_suspended = :suspended WHERE mwc_id = :id"));
    query.bindValue(QStringLiteral(":name"), mountpoint.name);
    query.bindValue(QStringLiteral(":path"), mountpoint.path);
    query.bindValue(QStringLiteral(":device"), mountpoint.device);
    query.bindValue(QStringLiteral(":desc"), mountpoint.description);
    query.bindValue(QStringLiteral(":status"), Mountpoint::statusName(mountpoint.status));
    query.bindValue(QStringLiteral(":location"), drive_kind_name(mountpoint.location));
    query.bindValue(QStringLiteral(":ip"), mountpoint.ip.toString());
    query.bindValue(QStringLiteral(":suspended"),
                    mountpoint.suspended ? QStringLiteral("suspended") : QStringLiteral(""));
    query.bindValue(QStringLiteral(":id"), mountpoint.id);
    if (!query.exec())
        return sqlError(query);
    if (query.numRowsAffected() != 1)
        return Error(Error::DoesNotExist, QStringLiteral("No such mountpoint existed"));
    return Error();
}

Error MountpointDatabase::remove(const Mountpoint &mountpoint)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM mountpoints WHERE mwc_id = :id"));
    query.bindValue(QStringLiteral(":id"), mountpoint.id);
    if (!query.exec())
        return sqlError(query);
    if (query.numRowsAffected() != 1)
        return Error(Error::DoesNotExist, QStringLiteral("No such mountpoint existed"));
    return Error();
}

bool MountpointDatabase::contains(const QString &folderPath)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT * FROM mountpoints WHERE mwc_path = :path"));
    query.bindValue(QStringLiteral(":path"), folderPath);
    if (!query.exec()) {
        MLOG_WARN(logger, QStringLiteral("error : contains() %1").arg(query.lastError().text()));
        return false;
    }
    return query.next();
}

Mountpoint MountpointDatabase::mountpointByPath(const QString &folderPath)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT * FROM mountpoints WHERE mwc_path = :path"));
    query.bindValue(QStringLiteral(":path"), folderPath);
    if (!query.exec()) {
        MLOG_WARN(logger, QStringLiteral("error : contains() %1").arg(query.lastError().text()));
        return Mountpoint();
    }
    if (!query.next())
        return Mountpoint();
    return Mountpoint(query.record());
}
