/*
 * Keeps restore jobs as rows of an SQLite table and turns rows back into job objects. The table is
 * prepared first; an insert then gives a job its id, and the later reads, the folder identity
 * update and the delete find the row by that id. Between calls the code holds no rows in memory:
 * each row operation asks for the connection again and stops early if it is not usable. Failures
 * come back as an Error, except in the single-row lookup, which answers with a default job.
 */
#include "download/jobdatabase.h"

#include "download/sqlhelpers.h"
#include "foundation/dao/schema.h"
#include "foundation/log/logger.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

const Log::LoggerRef jobDatabaseLog("DLJDB");

// readJob takes these columns by position, so a change here needs the same change there. The order
// differs from the table's own: path is column 2 here, ahead of uri and name.
const QString kSelect =
    QStringLiteral("SELECT id, status, path, uri, name, databasepath, files, bytes, folderid "
                   "FROM jobs");

// One row of kSelect, its columns in that order.
JobDatabase::Job readJob(const QSqlQuery &query)
{
    // The query must already stand on a row. A NULL folderid, as in a job whose folder was not
    // opened yet, converts to an empty string.
    JobDatabase::Job job;
    job.id = query.value(0).toInt();
    job.status = query.value(1).toInt();
    job.path = query.value(2).toString();
    job.uri = query.value(3).toString();
    job.name = query.value(4).toString();
    job.databasepath = query.value(5).toString();
    job.files = query.value(6).toInt();
    job.bytes = query.value(7).toLongLong();
    job.folderIdentity = query.value(8).toString();
    return job;
}

} // namespace

JobDatabase::Job::Job(const DownloadJobDescription &description)
    : uri(description.uri)
    , name(description.name)
    , path(description.path)
    , databasepath(description.databasepath)
    , reserved(description.reserved)
    , longestPath(description.longestPath)
    , files(description.files)
    , bytes(description.bytes)
{}

// A description has no place for id, status or folderIdentity, so a caller that still needs them
// must keep the Job itself.
DownloadJobDescription JobDatabase::Job::description() const
{
    DownloadJobDescription description;
    description.uri = uri;
    description.name = name;
    description.path = path;
    description.databasepath = databasepath;
    description.reserved = reserved;
    description.longestPath = longestPath;
    description.files = files;
    description.bytes = bytes;
    return description;
}

JobDatabase::JobDatabase(const QString &connectionName, const QString &filePath)
    : MDao::DatabaseTemplate(connectionName, filePath)
{}

JobDatabase::~JobDatabase() = default;

Error JobDatabase::createTables()
{
    // With autoincrement SQLite does not hand out the id of a deleted row again, so an old id held
    // elsewhere cannot come to mean a newer job.
    const Error created = DownloadSql::createTable(
        QStringLiteral("jobs"),
        QStringLiteral("CREATE TABLE jobs (id integer primary key autoincrement, status integer, "
                       "uri, name, path, databasepath, files integer, bytes integer, folderid )"),
        database());
    if (created.type() != Error::NoError)
        return created;
    // A list of an older version gets the column of the folder's identity.
    const QSqlError added =
        MDao::add_column_if_missing(QStringLiteral("jobs"), QStringLiteral("folderid"), database());
    // A QSqlError is valid when it holds an error; an invalid one means the step succeeded.
    if (added.isValid())
        return Error(Error::UnkownError,
                     QStringLiteral("Unable to add the folderid column : %1").arg(added.text()));
    return Error();
}

// An id without a row is not reported: the UPDATE then changes nothing and still succeeds.
Error JobDatabase::setFolderIdentity(int id, const QString &identity)
{
    QSqlDatabase db = database();
    if (!DownloadSql::isUsable(db))
        return Error(Error::NotOpen, QString());
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE jobs SET folderid = :folderid WHERE id = :id"));
    query.bindValue(QStringLiteral(":folderid"), identity);
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec()) {
        const QString text = query.lastError().text();
        MLOG_WARN(jobDatabaseLog, QStringLiteral("Error updating jobs %1").arg(text));
        return Error(Error::DatabaseError, text);
    }
    return Error();
}

Error JobDatabase::insert(Job &job)
{
    QSqlDatabase db = database();
    if (!DownloadSql::isUsable(db))
        return Error(Error::NotOpen, QString());
    QSqlQuery query(db);
    // folderid is left out, so it starts as NULL whatever job.folderIdentity holds;
    // setFolderIdentity fills it later.
    query.prepare(QStringLiteral(
        "INSERT INTO jobs ( status, uri, name, path, databasepath, files, bytes )VALUES(:status, "
        ":uri, :name, :path, :databasepath, :files, :bytes )"));
    query.bindValue(QStringLiteral(":status"), job.status);
    query.bindValue(QStringLiteral(":uri"), job.uri);
    query.bindValue(QStringLiteral(":name"), job.name);
    query.bindValue(QStringLiteral(":path"), job.path);
    query.bindValue(QStringLiteral(":databasepath"), job.databasepath);
    query.bindValue(QStringLiteral(":files"), job.files);
    query.bindValue(QStringLiteral(":bytes"), job.bytes);
    if (!query.exec()) {
        const QString text = query.lastError().text();
        MLOG_WARN(jobDatabaseLog, text);
        return Error(Error::DatabaseError,
                     QStringLiteral("unable to insert into jobs %1").arg(text));
    }
    // Reached only after a successful insert, so a refused job keeps the id it came with. Any
    // earlier id is overwritten: inserting the same Job twice makes two rows and leaves the
    // second's id. The first row of a new table gets 1, which keeps 0 free for "no such job".
    job.id = query.lastInsertId().toInt();
    return Error();
}

JobDatabase::SelectResult JobDatabase::selectAll()
{
    SelectResult result;
    QSqlDatabase db = database();
    if (!DownloadSql::isUsable(db)) {
        result.error = Error(Error::NotOpen, QString());
        return result;
    }
    QSqlQuery query(db);
    if (!query.exec(kSelect)) {
        // The caller resumes the jobs it reads: a list that failed to load
        // must not pass for a list without jobs.
        const QString text = query.lastError().text();
        MLOG_TRACE(jobDatabaseLog, QStringLiteral("Error querying %1").arg(text));
        result.error = Error(Error::DatabaseError, text);
        return result;
    }
    // The query starts before the first row, so an empty table leaves the list empty with no error
    // set.
    while (query.next())
        result.jobs.append(readJob(query));
    return result;
}

JobDatabase::Job JobDatabase::select(int id)
{
    QSqlDatabase db = database();
    if (!DownloadSql::isUsable(db))
        return Job();
    QSqlQuery query(db);
    // Extending kSelect keeps the column positions that readJob relies on.
    query.prepare(kSelect + QStringLiteral(" WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    // The id is the primary key, so one step reaches the only possible match.
    if (!query.exec() || !query.next())
        return Job();
    return readJob(query);
}

Error JobDatabase::remove(int id)
{
    QSqlDatabase db = database();
    if (!DownloadSql::isUsable(db))
        return Error(Error::NotOpen, QString());
    QSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM jobs WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec()) {
        const QString text = query.lastError().text();
        MLOG_WARN(jobDatabaseLog, QStringLiteral("Error deleting from jobs %1").arg(text));
        return Error(Error::DatabaseError, text);
    }
    return Error();
}
