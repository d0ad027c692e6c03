// The job file database's counts and status updates.
#include "download/downloadjobdatabase.h"

#include "download/sqlhelpers.h"
#include "foundation/log/logger.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

const Log::LoggerRef downloadJobDatabaseUpdatesLog("DLJDB");

// count(1) and sum(bytes) of the rows the statement picks by :status.
DownloadJobDatabase::CountResult countByStatus(const QSqlDatabase &db,
                                               const QString &statement,
                                               int status)
{
    DownloadJobDatabase::CountResult result;
    if (!DownloadSql::isUsable(db)) {
        result.error = Error(Error::NotOpen, QString());
        return result;
    }
    QSqlQuery query(db);
    query.prepare(statement);
    query.bindValue(QStringLiteral(":status"), status);
    // An aggregate without GROUP BY yields one row even when the WHERE matches nothing, so a
    // missing row here means a failed query, not a count of zero.
    if (!query.exec() || !query.next()) {
        result.error = Error(Error::DatabaseError, query.lastError().text());
        return result;
    }
    // sum() of no rows is NULL, which reads as 0.
    result.count = Count(query.value(0).toInt(), query.value(1).toLongLong());
    return result;
}

// Runs one UPDATE with its values bound; a failure is one failed statement.
DownloadJobDatabase::UpdateResult runUpdate(QSqlQuery &query)
{
    DownloadJobDatabase::UpdateResult result;
    if (!query.exec()) {
        result.failures = 1;
        result.error = Error(Error::DatabaseError, query.lastError().text());
        return result;
    }
    // An UPDATE whose WHERE matches no row still succeeds, with 0 rows and no failure. SQLite
    // counts matched rows, so one that already held the new values counts too.
    result.rows = query.numRowsAffected();
    return result;
}

} // namespace

// Takes every status but Completed, so Failed rows count as well as Queued and Sent ones: with a
// Queued row of 10 bytes, a Failed one of 5 and a Completed one of 7, the result is 2 rows and 15
// bytes.
DownloadJobDatabase::CountResult DownloadJobDatabase::recount()
{
    CountResult result =
        countByStatus(database(),
                      QStringLiteral(
                          "SELECT count(1), sum(bytes) FROM files WHERE status != :status"),
                      File::Completed);
    if (result.error.type() == Error::NoError)
        qDebug().noquote() << "Recounted" << result.count.toString();
    return result;
}

DownloadJobDatabase::CountResult DownloadJobDatabase::countCompleted()
{
    return countByStatus(database(),
                         QStringLiteral(
                             "SELECT count(1), sum(bytes) FROM files WHERE status = :status"),
                         File::Completed);
}

// Changes status alone: attempts, localpath and handed keep their values, so a row put back to
// Queued still shows that it was handed out. Rows already Queued match too and are part of the
// returned number.
DownloadJobDatabase::UpdateResult DownloadJobDatabase::resetStatuses()
{
    QSqlDatabase db = database();
    // No statement ran, so failures stays 0 and only the error tells of it.
    if (!DownloadSql::isUsable(db))
        return {Error(Error::NotOpen, QString()), 0, 0};
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE files SET status = :status WHERE status != :notstatus"));
    query.bindValue(QStringLiteral(":status"), int(File::Queued));
    query.bindValue(QStringLiteral(":notstatus"), int(File::Completed));
    qDebug().noquote() << "EXECUTE" << query.lastQuery() << int(File::Queued)
                       << int(File::Completed);
    return runUpdate(query);
}

// A statement that fails on its own does not stop the loop, and the others are still committed:
// with five files of which the third fails, rows is 4, failures is 1 and error holds that failure.
// With several failures, error is the last one's.
DownloadJobDatabase::UpdateResult DownloadJobDatabase::setStatusAndLocalPath(
    const QList<File> *files,
    int status)
{
    UpdateResult result;
    QSqlDatabase db = database();
    if (!DownloadSql::isUsable(db)) {
        result.error = Error(Error::NotOpen, QString());
        return result;
    }
    // If no transaction could be started, each update commits by itself, and the checks for a lost
    // transaction and the final commit are skipped.
    const bool transaction = db.transaction();
    QSqlQuery query(db);
    // Prepared once and bound anew for each file. The insert leaves handed NULL, and SQLite's
    // max() of a NULL is NULL, hence the coalesce. Sent gives max(0, 1) = 1; a later Completed
    // gives max(1, 0) = 1, so the mark is never cleared here.
    query.prepare(QStringLiteral("UPDATE files SET status = :status, localpath = :localpath, "
                                 "handed = max(coalesce(handed, 0), :handed) WHERE id = :id"));
    for (const File &file : *files) {
        query.bindValue(QStringLiteral(":status"), status);
        query.bindValue(QStringLiteral(":handed"), status == File::Sent ? 1 : 0);
        query.bindValue(QStringLiteral(":localpath"), file.localpath);
        query.bindValue(QStringLiteral(":id"), file.id);
        const UpdateResult one = runUpdate(query);
        result.rows += one.rows;
        if (one.failures == 0)
            continue;
        result.failures += one.failures;
        result.error = one.error;
        if (transaction && !DownloadSql::inTransaction(db)) {
            // The failure rolled the batch back: none of it is stored, and
            // the rest is not tried on its own.
            result.rows = 0;
            return result;
        }
    }
    if (transaction && !db.commit()) {
        // Rolled back: the caller must not take the batch for recorded.
        result.error = Error(Error::DatabaseError, db.lastError().text());
        // Follows the reading of lastError, which a failing rollback could overwrite.
        db.rollback();
        MLOG_WARN(downloadJobDatabaseUpdatesLog,
                  QStringLiteral("Error committing status %1").arg(result.error.message()));
        // failures counts statements only, so after a failed commit it can be 0 while error is
        // set.
        result.rows = 0;
    }
    return result;
}

// attempts is stored as given, not added to the old value. Unlike setStatusAndLocalPath, this
// leaves handed alone, even for Sent.
DownloadJobDatabase::UpdateResult DownloadJobDatabase::setStatusAndAttempts(int id,
                                                                            int attempts,
                                                                            int status)
{
    QSqlDatabase db = database();
    if (!DownloadSql::isUsable(db))
        return {Error(Error::NotOpen, QString()), 0, 0};
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("UPDATE files SET status = :status, attempts = :attempts WHERE id = :id"));
    query.bindValue(QStringLiteral(":status"), status);
    query.bindValue(QStringLiteral(":attempts"), attempts);
    query.bindValue(QStringLiteral(":id"), id);
    return runUpdate(query);
}

Error DownloadJobDatabase::setStatus(const File &file)
{
    QSqlDatabase db = database();
    if (!DownloadSql::isUsable(db))
        return Error(Error::NotOpen, QString());
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("UPDATE files SET status = :status, localpath = :localpath WHERE id = :id"));
    query.bindValue(QStringLiteral(":status"), file.status);
    query.bindValue(QStringLiteral(":localpath"), file.localpath);
    query.bindValue(QStringLiteral(":id"), file.id);
    // The row count is dropped here: an id that matches no row comes back as no error.
    return runUpdate(query).error;
}
