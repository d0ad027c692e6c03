/*
 * Loads and saves the exclude patterns and the weekly schedule periods, each as a set that is
 * replaced whole. A save starts in beginSave(), which opens a transaction and has backUpTable()
 * copy the current rows to the "_copy" table and drop the original; the save then creates the
 * table afresh, inserts through insertRow() and ends in finishSave(), which commits or rolls back.
 * A load reads the table if it exists, and the excludes also get system entries worked out from
 * the database path, the environment and the drives. The database must be open for loads and
 * saves.
 */
#include "backup/mountpoint/mountpointdatabase.h"
#include "backup/mountpoint/mountpointdatabase_p.h"
#include "foundation/dao/schema.h"
#include "foundation/environment.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSet>

using MountpointDb::mountpointDatabaseLog;
using MountpointDb::sqlError;

namespace {

const QString kExcludes = QStringLiteral("excludes");
const QString kExcludesCopy = QStringLiteral("excludes_copy");
const QString kScheduleTable = QStringLiteral("backup_schedule");
const QString kScheduleCopy = QStringLiteral("backup_schedule_copy");

// No IF NOT EXISTS: this works in a save because backUpTable() has dropped the table before.
// Nothing in the table forbids duplicates, so saveExcludes() has to remove them.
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

// These names build the select, the insert and the placeholders alike. The id is left out, so
// SQLite numbers the rows anew at each save.
const QStringList kExcludeColumns = {QStringLiteral("mountpoint"), QStringLiteral("pattern")};
// A new column has to be added here, in both create statements, in the binds of saveSchedules()
// and in the select of loadSchedules(), whose values are read by position.
const QStringList kScheduleColumns = {
    QStringLiteral("mountpoint"),
    QStringLiteral("start_day"),
    QStringLiteral("start_hour"),
    QStringLiteral("start_minute"),
    QStringLiteral("end_day"),
    QStringLiteral("end_hour"),
    QStringLiteral("end_minute"),
};

// The system entries of every drive root, built once per process.
const QStringList &driveEntries()
{
    // The lambda runs at the first call and its result is kept, so a drive that appears later is
    // not covered until the process starts again.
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
        MLOG_TRACE(mountpointDatabaseLog,
                   QStringLiteral("Added %1 recycle bins to hard-exclude list").arg(list.size()));
        return list;
    }();
    return entries;
}

// "INSERT INTO table(a, b) VALUES (:a, :b)".
QString insertStatement(const QString &table, const QStringList &columns)
{
    // Each placeholder is the column name after a colon, the form the callers bind by. Table and
    // column names go into the SQL unquoted, so they must be constants such as the ones above, not
    // outside text.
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
        // The text is taken before the rollback, which may set a last error of its own.
        const Error failed(db.lastError().text());
        db.rollback();
        return failed;
    }
    // The caller gets the error that stopped the save, whatever the rollback itself reports.
    db.rollback();
    return result;
}

} // namespace

QStringList MountpointDatabase::systemExcludes() const
{
    // The quiet form: a save compares against the entries without logging them again.
    return systemEntries(false);
}

QStringList MountpointDatabase::systemEntries(bool announce) const
{
    QStringList entries;
    // The organisation folder: <base>/<organisation>/<application>/db/mm.db.
    QStringList sections = m_path.split(QLatin1Char('/'));
    // Cuts the last three sections: "/home/u/share/Org/App/db/mm.db" leaves "/home/u/share/Org".
    // The path has to use forward slashes, as it is split on them.
    if (sections.size() > 3) {
        sections.erase(sections.end() - 3, sections.end());
        const QString organisation = sections.join(QLatin1Char('/'));
        // A short path can leave nothing: "/a/b/mm.db" splits into an empty section, "a", "b" and
        // "mm.db", and only the empty one remains. An empty entry is not added.
        if (!organisation.isEmpty())
            entries.append(organisation);
    }
    QString windir = get_env(QStringLiteral("WINDIR"));
    if (windir.isEmpty()) {
        // The normal case on Linux, which has no Windows folder to keep out.
        if (announce)
            MLOG_TRACE(mountpointDatabaseLog,
                       QStringLiteral("WINDIR is empty: no Windows folder to exclude"));
    } else {
        windir.replace(QLatin1Char('\\'), QLatin1Char('/'));
        entries.append(windir);
        if (announce)
            MLOG_TRACE(mountpointDatabaseLog, QStringLiteral("Added WINDIR %1").arg(windir));
        // Adds the folder in its other spelling too: "C:/Windows" also gives "C:/windows", and the
        // reverse. A value with neither spelling, such as "C:/WINNT", comes out twice, and
        // loadExcludes() keeps one of them.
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
    // Before the first save there is no table; the result is then the system entries alone,
    // without an error.
    if (MDao::table_exists(kExcludes, m_db)) {
        QSqlQuery query(m_db);
        // A failed read returns an empty set without even the system entries, so a caller has to
        // look at the error before using the result.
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
        // The ids were collected first so that no row is deleted while the select is still walking
        // the table. A failed delete is only logged: the returned set already lacks the duplicate.
        for (qint64 id : qAsConst(duplicates)) {
            QSqlQuery remove(m_db);
            remove.prepare(QStringLiteral("DELETE FROM excludes WHERE id = :id"));
            remove.bindValue(QStringLiteral(":id"), id);
            if (!remove.exec()) {
                MLOG_WARN(mountpointDatabaseLog,
                          QStringLiteral("Unable to delete duplicate exclude : %1")
                              .arg(remove.lastError().text()));
            }
        }
    }
    for (const QString &entry : systemEntries(true)) {
        // Skips an entry that is already there, be it from a stored row under -1 or from a system
        // entry listed twice.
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
    // No table means that no schedule was ever saved, which is not an error.
    if (!MDao::table_exists(kScheduleTable, m_db))
        return schedules;
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT mountpoint, start_day, start_hour, start_minute, "
                                   "end_day, end_hour, end_minute FROM backup_schedule"))) {
        if (error)
            *error = sqlError(query);
        return {};
    }
    while (query.next()) {
        MScheduler::MSchedulerPeriod period;
        // The positions follow the select list above, not the column order of the table, so the
        // two must change together.
        period.mountpoint = query.value(0).toInt();
        period.startDay = dayFromName(query.value(1).toString());
        period.startHour = query.value(2).toInt();
        period.startMinute = query.value(3).toInt();
        period.endDay = dayFromName(query.value(4).toString());
        period.endHour = query.value(5).toInt();
        period.endMinute = query.value(6).toInt();
        // Filed under the period's own folder id, so key and field agree.
        schedules.insert(period.mountpoint, period);
    }
    return schedules;
}

Error MountpointDatabase::insertRow(QSqlQuery &query)
{
    // Counted before the hook is asked, so the first row is number 1. Copied rows count too: with
    // three stored rows and two new ones, the copy takes 1 to 3 and the new rows 4 and 5.
    ++m_insertNumber;
    if (m_insertHook && !m_insertHook(m_insertNumber))
        return Error(QStringLiteral("Insert refused"));
    return query.exec() ? Error() : sqlError(query);
}

Error MountpointDatabase::beginSave(const QString &table,
                                    const QString &copyTable,
                                    const QString &createCopy,
                                    const QStringList &columns)
{
    // On success the transaction stays open and the caller must end it through finishSave(). On an
    // error it has been rolled back, or never began, and the caller just returns.
    if (!m_db.transaction())
        return Error(
            QStringLiteral("Unable to begin a transaction : %1").arg(m_db.lastError().text()));
    m_insertNumber = 0;
    const Error result = backUpTable(table, copyTable, createCopy, columns);
    if (result.type() != Error::NoError)
        m_db.rollback();
    return result;
}

Error MountpointDatabase::backUpTable(const QString &table,
                                      const QString &copyTable,
                                      const QString &createCopy,
                                      const QStringList &names)
{
    QSqlQuery query(m_db);
    // The copy holds one generation, so the older one goes first. SQLite's transactions cover
    // dropped and created tables as well, so a rollback brings back both the old copy and the
    // original.
    if (MDao::table_exists(copyTable, m_db)
        && !query.exec(QStringLiteral("DROP TABLE %1").arg(copyTable))) {
        MLOG_WARN(mountpointDatabaseLog,
                  QStringLiteral("Problem creating copy : %1").arg(query.lastError().text()));
        return sqlError(query);
    }
    // At the first save there is nothing to copy or drop, and the caller goes straight on to
    // create the table.
    if (!MDao::table_exists(table, m_db))
        return Error();
    if (!query.exec(createCopy)) {
        MLOG_WARN(mountpointDatabaseLog,
                  QStringLiteral("Problem creating copy : %1").arg(query.lastError().text()));
        return Error(QStringLiteral("Unable to create a backup of table : %1")
                         .arg(query.lastError().text()));
    }
    if (!query.exec(
            QStringLiteral("SELECT %1 FROM %2").arg(names.join(QStringLiteral(", ")), table))) {
        MLOG_WARN(mountpointDatabaseLog,
                  QStringLiteral("Problem copying data : %1").arg(query.lastError().text()));
        return sqlError(query);
    }
    // A second query, because the first is still stepping through the source rows. It is prepared
    // once and bound anew for each row.
    QSqlQuery copy(m_db);
    copy.prepare(insertStatement(copyTable, names));
    while (query.next()) {
        // value(i) belongs to names.at(i) because the select listed the columns in that same
        // order.
        for (int i = 0; i < names.size(); ++i)
            copy.bindValue(QLatin1Char(':') + names.at(i), query.value(i));
        const Error failed = insertRow(copy);
        if (failed.type() != Error::NoError) {
            MLOG_WARN(mountpointDatabaseLog,
                      QStringLiteral("Problem writing copied data : %1").arg(failed.message()));
            return failed;
        }
    }
    // SQLite refuses to drop a table that a statement is still reading. The loop above has run the
    // select to its end, so the drop can go through.
    QSqlQuery drop(m_db);
    if (!drop.exec(QStringLiteral("DROP TABLE %1").arg(table))) {
        MLOG_WARN(mountpointDatabaseLog,
                  QStringLiteral("Problem dropping copy table : %1").arg(drop.lastError().text()));
        return sqlError(drop);
    }
    return Error();
}

Error MountpointDatabase::saveExcludes(const MExcluder::MExcludes &excludes)
{
    Error result = beginSave(kExcludes, kExcludesCopy, kCreateExcludesCopy, kExcludeColumns);
    if (result.type() != Error::NoError)
        return result;

    QSqlQuery query(m_db);
    // The old table is already dropped at this point, so from here on each failure must leave
    // through finishSave() to get it back.
    if (!query.exec(kCreateExcludes)) {
        MLOG_WARN(mountpointDatabaseLog,
                  QStringLiteral("Could not create new table : %1").arg(query.lastError().text()));
        return finishSave(m_db,
                          Error(QStringLiteral("Unable to create table : %1")
                                    .arg(query.lastError().text())));
    }

    // The system entries are added by every load; storing them would keep
    // a moved application folder excluded for good.
    const QStringList system = systemExcludes();
    // The sets merge repeats within a folder: "*.tmp" given twice under folder 4 becomes one row,
    // while the same pattern under folder 5 keeps a row of its own.
    QMap<int, QSet<QString>> byFolder;
    for (auto it = excludes.cbegin(); it != excludes.cend(); ++it) {
        // Only entries under -1 are compared; a pattern under a folder's id is stored even if it
        // equals a system entry.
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
            result = insertRow(query);
            if (result.type() != Error::NoError) {
                MLOG_WARN(mountpointDatabaseLog,
                          QStringLiteral("Could not write : %1").arg(result.message()));
                // One refused row undoes the whole save, including the rows already written.
                return finishSave(m_db, result);
            }
            ++written;
        }
    }
    result = finishSave(m_db, Error());
    // The count is logged only once the commit has succeeded.
    if (result.type() == Error::NoError)
        MLOG_TRACE(mountpointDatabaseLog, QStringLiteral("Saved %1 excludes").arg(written));
    return result;
}

Error MountpointDatabase::saveSchedules(const MScheduler::MSchedulerPeriods &schedules)
{
    Error result = beginSave(kScheduleTable, kScheduleCopy, kCreateScheduleCopy, kScheduleColumns);
    if (result.type() != Error::NoError)
        return result;

    QSqlQuery query(m_db);
    // As with the excludes, the previous table is gone by now, and finishSave() restores it on
    // failure.
    if (!query.exec(kCreateSchedule)) {
        return finishSave(m_db,
                          Error(QStringLiteral("Unable to create table : %1")
                                    .arg(query.lastError().text())));
    }
    // The loop must bind all seven placeholders for each period, since a bound value stays in the
    // query until it is replaced.
    query.prepare(insertStatement(kScheduleTable, kScheduleColumns));
    // Goes through the values alone: the folder id stored is the one in the period, not the key it
    // is filed under.
    for (const MScheduler::MSchedulerPeriod &period : schedules) {
        // weekdayName gives a null text, stored as NULL, for a day outside 1..7.
        query.bindValue(QStringLiteral(":mountpoint"), period.mountpoint);
        query.bindValue(QStringLiteral(":start_day"), weekdayName(period.startDay));
        query.bindValue(QStringLiteral(":start_hour"), period.startHour);
        query.bindValue(QStringLiteral(":start_minute"), period.startMinute);
        query.bindValue(QStringLiteral(":end_day"), weekdayName(period.endDay));
        query.bindValue(QStringLiteral(":end_hour"), period.endHour);
        query.bindValue(QStringLiteral(":end_minute"), period.endMinute);
        result = insertRow(query);
        if (result.type() != Error::NoError)
            return finishSave(m_db, result);
    }
    // An empty set is valid too: it commits an empty table, with the previous rows kept in the
    // copy.
    return finishSave(m_db, Error());
}
