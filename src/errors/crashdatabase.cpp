/*
 * Stores report files in a SQLite table, keyed by path and detection time. The open connection is
 * not a member: methods fetch it by name from Qt's registry, so open has to succeed before rows
 * can be read or written. insert adds a row, contains looks for it and update records the outcome
 * of an upload, while list turns the rows back into ReportFile values. Failed row statements are
 * written to the debug output and returned as an Error or false.
 */
#include "errors/crashdatabase.h"

#include "foundation/dao/schema.h"
#include "foundation/platform/privatedir.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace Crashreporter {

namespace {

const QString kConnection = QStringLiteral("cdb");

// The false argument stops Qt from opening a closed connection on its own, which would bypass the
// setup in open.
QSqlDatabase connection()
{
    // An invalid handle when the connection is not open: its statements fail.
    QSqlDatabase db = QSqlDatabase::database(kConnection, false);
    return db.isOpen() ? db : QSqlDatabase();
}

// Prepares and runs one schema statement; the driver's text on failure.
bool run(const QSqlDatabase &db, const QString &statement, QString *errorText)
{
    QSqlQuery query(db);
    if (query.prepare(statement) && query.exec())
        return true;
    *errorText = query.lastError().text();
    return false;
}

// A column absent from the result leaves the field at its default.
template<typename T>
void read(const QSqlQuery &query, const char *column, T *field)
{
    const int index = query.record().indexOf(QLatin1String(column));
    if (index >= 0)
        *field = query.value(index).value<T>();
}

} // namespace

CrashDatabase::CrashDatabase(const QString &dataDirectory)
    : m_path(dataDirectory + QStringLiteral("/c.db"))
{}

Error CrashDatabase::open()
{
    // Frees the connection name first, so open can be called again on the same object.
    close();
    // c.db holds the user's paths: readable by the user alone.
    PrivateDir::ensureFile(m_path);
    {
        // This handle lives only in the inner block. If opening fails, the name stays registered
        // until the next close, which open itself calls first.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
        db.setDatabaseName(m_path);
        if (!db.open())
            return Error(Error::DatabaseError,
                         QStringLiteral("Unable to open database %1").arg(m_path));
    }
    const QSqlDatabase db = connection();
    if (MDao::table_exists(QStringLiteral("c"), db))
        return Error();
    QString errorText;
    // Each statement runs on its own because Qt's SQLite driver executes one statement per query.
    // The id column is filled by SQLite and is not read back into a ReportFile.
    if (!run(db,
             QStringLiteral("CREATE TABLE c (id INTEGER PRIMARY KEY ASC AUTOINCREMENT,type "
                            "integer, time integer, size integer, attempts integer, checksum "
                            "string, path string, known )"),
             &errorText)) {
        return Error(Error::UnkownError,
                     QStringLiteral("Unable to create table : %1").arg(errorText));
    }
    // The unique index makes insert fail for a duplicate and limits update to one row. The same
    // path may appear again with another time.
    if (!run(db,
             QStringLiteral("CREATE UNIQUE INDEX unique_file_path_time on c (path,time)"),
             &errorText)
        || !run(db, QStringLiteral("CREATE INDEX file_path_idx on c (path)"), &errorText)) {
        return Error(Error::UnkownError,
                     QStringLiteral("Unable to create index : %1").arg(errorText));
    }
    return Error();
}

QPair<QList<ReportFile>, Error> CrashDatabase::list() const
{
    QList<ReportFile> files;
    QSqlQuery query(connection());
    // Columns are later found by name, so their order in the table does not matter.
    if (!query.prepare(QStringLiteral("SELECT * FROM c")) || !query.exec()) {
        const QString text = query.lastError().text();
        qDebug() << "qerror" << text;
        return {files, Error(Error::DatabaseError, QStringLiteral("Error h %1").arg(text))};
    }
    while (query.next()) {
        ReportFile file;
        // Set here because no column holds it; a default ReportFile is not valid.
        file.valid = true;
        read(query, "time", &file.time);
        read(query, "attempts", &file.attempts);
        read(query, "path", &file.path);
        read(query, "known", &file.known);
        read(query, "size", &file.size);
        read(query, "type", &file.kind);
        files.append(file);
    }
    return {files, Error()};
}

bool CrashDatabase::contains(const ReportFile &file) const
{
    QSqlQuery query(connection());
    if (!query.prepare(QStringLiteral("SELECT * FROM c WHERE path = :path and time = :time"))) {
        qDebug() << "Failed to contains" << query.lastError().text();
        return false;
    }
    query.bindValue(QStringLiteral(":path"), file.path);
    query.bindValue(QStringLiteral(":time"), file.time);
    if (!query.exec()) {
        qDebug() << "Failed to contains" << query.lastError().text();
        return false;
    }
    // One row is enough to answer, so no values are read; an empty result gives false, just as a
    // failed statement does.
    return query.next();
}

Error CrashDatabase::insert(const ReportFile &file)
{
    QSqlQuery query(connection());
    // The checksum is left out, so it stays null in a new row until update stores one.
    const bool prepared = query.prepare(
        QStringLiteral("INSERT INTO c (type, time, path, known, attempts, size) values (:type, "
                       ":time, :path, :known, :attempts, :size)"));
    if (prepared) {
        query.bindValue(QStringLiteral(":type"), file.kind);
        query.bindValue(QStringLiteral(":time"), file.time);
        query.bindValue(QStringLiteral(":path"), file.path);
        query.bindValue(QStringLiteral(":known"), file.known);
        query.bindValue(QStringLiteral(":attempts"), file.attempts);
        query.bindValue(QStringLiteral(":size"), file.size);
    }
    // Covers both failures: exec is not tried after a failed prepare, and lastError then still
    // holds the prepare error.
    if (!prepared || !query.exec()) {
        const QString text = query.lastError().text();
        qDebug() << "add fail" << text;
        return Error(Error::DatabaseError, QStringLiteral("Error adding %1").arg(text));
    }
    return Error();
}

Error CrashDatabase::update(const ReportFile &file)
{
    QSqlQuery query(connection());
    // All three columns are overwritten from file. An entry that came from list carries no
    // checksum, so the caller has to set one or the stored value is lost.
    const bool prepared = query.prepare(
        QStringLiteral("UPDATE c SET known = :known, attempts = :attempts, checksum = :checksum "
                       "WHERE path = :path AND time = :time "));
    if (prepared) {
        query.bindValue(QStringLiteral(":known"), file.known);
        query.bindValue(QStringLiteral(":attempts"), file.attempts);
        query.bindValue(QStringLiteral(":path"), file.path);
        query.bindValue(QStringLiteral(":checksum"), file.checksum);
        query.bindValue(QStringLiteral(":time"), file.time);
    }
    if (!prepared || !query.exec()) {
        const QString text = query.lastError().text();
        qDebug() << "e" << text;
        return Error(Error::DatabaseError, QStringLiteral("Error update %1").arg(text));
    }
    // SQLite counts a matched row even when its values stay the same, so repeating an update still
    // gives 1. A count of 0 means no row has this path and time.
    if (query.numRowsAffected() != 1) {
        return Error(Error::DatabaseError,
                     QStringLiteral("No rows updated %1 %2 %3")
                         .arg(file.path, QString::number(file.time), QString::number(file.size)));
    }
    return Error();
}

void CrashDatabase::close()
{
    // Makes closing harmless when nothing was opened or it was closed before.
    if (!QSqlDatabase::contains(kConnection))
        return;
    {
        // The handle must be gone before removeDatabase runs, or Qt warns that the connection is
        // still in use; the inner block ends its life in time.
        QSqlDatabase db = QSqlDatabase::database(kConnection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(kConnection);
}

} // namespace Crashreporter
