// The job file database's schema, its inserts and reads, and the removal of
// its file.
#include "download/downloadjobdatabase.h"

#include "download/sqlhelpers.h"
#include "foundation/dao/schema.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

namespace {

const Log::LoggerRef downloadJobDatabaseLog("DLJDB");

// SQLite's refusal of a second row with a uri the unique index holds
// (SQLITE_CONSTRAINT, or its extended form SQLITE_CONSTRAINT_UNIQUE); the
// table has no other constraint an insert can break.
bool isUniqueViolation(int code)
{
    return code == SQLITE_CONSTRAINT || code == SQLITE_CONSTRAINT_UNIQUE;
}

// Rows a grouped insert takes, and the values each binds.
constexpr int RowsPerInsert = 50;
constexpr int ColumnsPerRow = 10;

// The insert of `rows` rows (no attempts yet), prepared; null when SQLite
// refused it.
sqlite3_stmt *prepareInsert(sqlite3 *handle, int rows)
{
    QByteArray text("INSERT INTO files ( filename, uri, localpath, relativeuri, checksum, status, "
                    "bytes, modified, created, revision, attempts )VALUES");
    for (int i = 0; i < rows; ++i)
        text +=
            i == 0 ? "( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0 )" : ",( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0 )";
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v3(handle,
                           text.constData(),
                           text.size(),
                           SQLITE_PREPARE_PERSISTENT,
                           &statement,
                           nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

} // namespace

DownloadJobDatabase::DownloadJobDatabase(const QString &connectionName, const QString &filePath)
    : MDao::DatabaseTemplate(connectionName, filePath)
{}

DownloadJobDatabase::~DownloadJobDatabase() = default;

Error DownloadJobDatabase::createTables()
{
    QSqlDatabase db = database();
    const Error table = DownloadSql::createTable(
        QStringLiteral("files"),
        QStringLiteral("CREATE TABLE files (id integer primary key autoincrement, filename, uri, "
                       "localpath, relativeuri, checksum, status integer, bytes integer, modified "
                       "integer, created integer, revision integer, error, attempts integer, "
                       "handed integer )"),
        db);
    if (table.type() != Error::NoError)
        return table;
    // Files of jobs made before the record of hand-outs existed get it.
    const QSqlError handed =
        MDao::add_column_if_missing(QStringLiteral("files"), QStringLiteral("handed"), db);
    if (handed.isValid())
        return Error(Error::UnkownError,
                     QStringLiteral("Could not add the hand-out record : %1").arg(handed.text()));
    if (!MDao::create_index_if_missing(QStringLiteral("statusindex"),
                                       QStringLiteral("CREATE INDEX statusindex ON files (status)"),
                                       db)
        || !MDao::create_index_if_missing(QStringLiteral("uniqueuriindex"),
                                          QStringLiteral(
                                              "CREATE UNIQUE INDEX uniqueuriindex ON files (uri)"),
                                          db))
        return Error(Error::UnkownError, QStringLiteral("Could not create index for database"));
    return Error();
}

DownloadJobDatabase::InsertResult DownloadJobDatabase::insert(QList<File> *files)
{
    DownloadJobRows rows;
    for (const File &file : qAsConst(*files))
        rows.append(file);
    QVector<int> refused;
    InsertResult result = insertRows(rows, &refused);
    if (result.error.type() == Error::NoError) {
        QList<File> left;
        for (const int row : qAsConst(refused))
            left.append(files->at(row));
        *files = left;
    }
    return result;
}

DownloadJobDatabase::InsertResult DownloadJobDatabase::insert(DownloadJobRows *rows)
{
    QVector<int> refused;
    InsertResult result = insertRows(*rows, &refused);
    if (result.error.type() == Error::NoError) {
        DownloadJobRows left;
        for (const int row : qAsConst(refused))
            left.append(*rows, row);
        *rows = std::move(left);
    }
    return result;
}

DownloadJobDatabase::InsertResult DownloadJobDatabase::insertRows(const DownloadJobRows &rows,
                                                                  QVector<int> *refused)
{
    InsertResult result;
    QSqlDatabase db = database();
    if (!DownloadSql::isUsable(db)) {
        result.error = Error(Error::NotOpen, QString());
        return result;
    }
    if (rows.isEmpty())
        return result;

    sqlite3 *handle = DownloadSql::handle(db);
    if (!handle) {
        result.error = Error(Error::NotOpen, QString());
        return result;
    }

    const int count = rows.size();
    const bool transaction = db.transaction();
    // The rows go in RowsPerInsert at a time, their values bound by position
    // straight into SQLite: a job holds up to millions of rows. A group that
    // fails leaves nothing behind (the statement is undone on its own) and
    // its rows go in one by one, so that each refusal is the row's own.
    // Every step binds all of a statement's values: a reset alone readies it.
    sqlite3_stmt *single = prepareInsert(handle, 1);
    sqlite3_stmt *group = count >= RowsPerInsert ? prepareInsert(handle, RowsPerInsert) : nullptr;
    const auto finalize = [&] {
        sqlite3_finalize(single);
        sqlite3_finalize(group);
    };
    // A failure that took the transaction, and every row of the call
    // inserted so far, with it: nothing of the call is stored.
    const auto failWhole = [&](const QString &text) {
        finalize();
        refused->clear();
        return InsertResult{Error(Error::DatabaseError, text), Count(), {}};
    };
    if (!single || (count >= RowsPerInsert && !group)) {
        const QString text = QString::fromUtf8(sqlite3_errmsg(handle));
        MLOG_WARN(downloadJobDatabaseLog, text);
        if (transaction)
            db.rollback();
        return failWhole(text);
    }
    int next = 0;
    while (next < count) {
        if (group && count - next >= RowsPerInsert) {
            int code = SQLITE_OK;
            for (int i = 0; i < RowsPerInsert && code == SQLITE_OK; ++i)
                code = rows.bind(group, i * ColumnsPerRow, next + i);
            const bool stored = code == SQLITE_OK && sqlite3_step(group) == SQLITE_DONE;
            sqlite3_reset(group);
            if (stored) {
                for (int i = 0; i < RowsPerInsert; ++i)
                    result.count += Count(1, rows.bytes(next + i));
                next += RowsPerInsert;
                continue;
            }
            if (transaction && !DownloadSql::inTransaction(db)) {
                const QString text = QString::fromUtf8(sqlite3_errmsg(handle));
                MLOG_WARN(downloadJobDatabaseLog, text);
                return failWhole(text);
            }
        }
        // One row at a time: the rest of the call, or a group that failed.
        const int end = group && count - next >= RowsPerInsert ? next + RowsPerInsert : count;
        for (; next < end; ++next) {
            int code = rows.bind(single, 0, next);
            if (code == SQLITE_OK)
                code = sqlite3_step(single) == SQLITE_DONE ? SQLITE_OK
                                                           : sqlite3_extended_errcode(handle);
            // As Qt's driver words it: SQLite's text, then the step that failed.
            const QString text = code == SQLITE_OK ? QString()
                                                   : QString::fromUtf8(sqlite3_errmsg(handle))
                                                         + QStringLiteral(" Unable to fetch row");
            sqlite3_reset(single);
            if (code == SQLITE_OK) {
                result.count += Count(1, rows.bytes(next));
                continue;
            }
            MLOG_WARN(downloadJobDatabaseLog, text);
            if (transaction && !DownloadSql::inTransaction(db))
                return failWhole(text);
            refused->append(next);
            if (isUniqueViolation(code))
                result.duplicates.insert(rows.text(next, DownloadJobRows::Uri));
        }
    }
    finalize();
    if (transaction && !db.commit()) {
        const QString text = db.lastError().text();
        db.rollback();
        MLOG_TRACE(downloadJobDatabaseLog, QStringLiteral("Error committing queue %1").arg(text));
        refused->clear();
        return {Error(Error::DatabaseError, text), Count(), {}};
    }
    return result;
}

DownloadJobDatabase::SelectResult DownloadJobDatabase::select(int max, int jobId)
{
    SelectResult result;
    QSqlDatabase db = database();
    if (!DownloadSql::isUsable(db)) {
        result.error = Error(Error::NotOpen, QString());
        return result;
    }
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "SELECT id, filename, uri, relativeuri, localpath, checksum, status, bytes, modified, "
        "created, revision, attempts, handed FROM files WHERE status = :status LIMIT :max"));
    query.bindValue(QStringLiteral(":status"), int(File::Queued));
    query.bindValue(QStringLiteral(":max"), max);
    if (!query.exec()) {
        // Reported, so that a job is not taken for one with nothing left.
        result.error = Error(Error::DatabaseError, query.lastError().text());
        MLOG_WARN(downloadJobDatabaseLog, result.error.message());
        return result;
    }
    while (query.next()) {
        File file;
        file.id = query.value(0).toInt();
        file.jobid = jobId;
        file.filename = query.value(1).toString();
        file.uri = query.value(2).toString();
        file.relativeuri = query.value(3).toString();
        file.localpath = query.value(4).toString();
        file.checksum = query.value(5).toString();
        file.status = query.value(6).toInt();
        file.bytes = query.value(7).toLongLong();
        file.modified = query.value(8).toLongLong();
        file.created = query.value(9).toLongLong();
        file.revision = query.value(10).toInt();
        file.attempts = query.value(11).toInt();
        file.handedOut = query.value(12).toInt() != 0;
        file.lastAttempt = false;
        result.count += Count(1, file.bytes);
        result.ids.insert(file.id);
        result.files.append(file);
    }
    return result;
}

Error DownloadJobDatabase::removeFile()
{
    if (isOpen())
        return Error(Error::AlreadyStarted, QString());
    if (!remove_path(filePath(), true)) {
        const QString text = QStringLiteral("unable to remove database file %1").arg(filePath());
        MLOG_WARN(downloadJobDatabaseLog, text);
        return Error(Error::CannotCreate, text);
    }
    return Error();
}
