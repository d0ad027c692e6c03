/*
 * Opens the SQLite file of the waiting requests, brings its schema up to date and stores new
 * requests in it. Opening makes the folder, connects through the base class and then sets the
 * journal; the schema step leaves an empty table and a waiting hint of zero. Storing checks each
 * local path against the table, inserts the row as waiting, and raises the hint only once the
 * commit has succeeded. The hint is shared with the reading side, which runs no query for its next
 * window while the hint is zero.
 */
#include "download/downloaddatabase.h"

#include "download/sqlhelpers.h"
#include "foundation/dao/schema.h"
#include "foundation/log/logger.h"
#include "foundation/platform/privatedir.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

const Log::LoggerRef downloadDatabaseLog("DLDB");

const QString kConnection = QStringLiteral("downloaddb");

} // namespace

DownloadDatabase::DownloadDatabase(const QString &directory)
    : MDao::DatabaseTemplate(kConnection, directory + QStringLiteral("/dl.db"))
{}

DownloadDatabase::~DownloadDatabase()
{
    // Updates and deletes still queued are not written here. Nothing is lost by that, because the
    // next open empties the table anyway.
    close();
}

Error DownloadDatabase::open()
{
    if (isOpen())
        return Error(Error::AlreadyStarted, QString());
    // The path ends in "/dl.db", so cutting at the last slash gives back the directory:
    // "/data/app/dl.db" becomes "/data/app".
    const QString folder = filePath().left(filePath().lastIndexOf(QLatin1Char('/')));
    // A folder that exists is taken as it is; ensureOwn runs only for a missing one.
    if (!QFileInfo(folder).isDir() && !PrivateDir::ensureOwn(folder))
        return Error(Error::DoesNotExist, QStringLiteral("The database folder did not exist"));
    const Error opened = MDao::DatabaseTemplate::open();
    if (opened.type() != Error::NoError)
        return opened;
    // The worker commits its updates and deletes once a step, many times a
    // second when small files come in: with a write-ahead log a commit costs
    // no sync of the disk. The table is emptied at every open, so nothing
    // here needs to outlive a crash; a file cut off by one still opens.
    QSqlQuery pragma(database());
    // SQLite keeps the journal mode in the file but the synchronous setting only for the
    // connection, so both are set at every open. A failure costs speed, not function: it is logged
    // and the open still succeeds.
    if (!pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"))
        || !pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        MLOG_WARN(downloadDatabaseLog, QStringLiteral("No write-ahead log for %1").arg(filePath()));
    return opened;
}

Error DownloadDatabase::initialize()
{
    QSqlDatabase db = database();
    bool queryFailed = false;
    // False means either that the table is missing or that the query failed, so queryFailed is
    // looked at before a table is created.
    if (!MDao::table_exists(QStringLiteral("requests"), db, &queryFailed)) {
        if (queryFailed)
            return Error(Error::UnkownError,
                         QStringLiteral(
                             "Could not query database for metadata during initialization"));
        QSqlQuery create(db);
        // With autoincrement SQLite does not give the id of a deleted row to a later one, so a
        // delete still queued for an old id cannot hit a new request. The columns without a type
        // keep text as it is bound.
        if (!create.exec(QStringLiteral(
                "CREATE TABLE requests (id integer primary key autoincrement, callerid integer, "
                "localpath, remotepath, created integer, modified integer, revision integer, "
                "size integer, checksum varchar(32), queue integer, state integer, attempts "
                "integer, flags integer, root, rootid )")))
            return Error(Error::UnkownError,
                         QStringLiteral("Unable to create requests table : %1")
                             .arg(create.lastError().text()));
    }
    // A file of an older version gets the column of the folder a restore
    // keeps to, and of that folder's identity.
    for (const QString &column : {QStringLiteral("root"), QStringLiteral("rootid")}) {
        // A valid QSqlError means that something went wrong; an invalid one is success, also when
        // the column was there already.
        const QSqlError added = MDao::add_column_if_missing(QStringLiteral("requests"), column, db);
        if (added.isValid())
            return Error(Error::UnkownError,
                         QStringLiteral("Unable to add the %1 column : %2")
                             .arg(column, added.text()));
    }
    // The state index serves the search for waiting rows, the path index the duplicate check that
    // add makes for each record.
    if (!MDao::create_index_if_missing(QStringLiteral("stateindex"),
                                       QStringLiteral(
                                           "CREATE INDEX stateindex ON requests (state)"),
                                       db)
        || !MDao::create_index_if_missing(
            QStringLiteral("localpathindex"),
            QStringLiteral("CREATE INDEX localpathindex ON requests (localpath)"),
            db))
        return Error(Error::UnkownError, QStringLiteral("Could not create index for database"));

    // Requests never outlive the worker: whatever an earlier run left goes.
    QSqlQuery clear(db);
    if (!clear.exec(QStringLiteral("DELETE FROM requests")))
        return Error(Error::UnkownError,
                     QStringLiteral("Unable to clear previous requests on startup %1")
                         .arg(clear.lastError().text()));
    // The same object can be opened again after a close, so the hint has to follow the emptied
    // table.
    m_waiting = 0;
    MLOG_TRACE(downloadDatabaseLog, QStringLiteral("Initialized %1").arg(filePath()));
    return Error();
}

// The list is empty on every return, whatever became of the records. A refused record does not set
// the result's own error: that stays clear unless the connection or the final commit failed, so
// callers have to read unstored as well. The records' ids stay unset; a row's id is first seen
// when the row is read back.
DownloadDatabase::AddResult DownloadDatabase::add(QList<RecordPtr> &records)
{
    AddResult result;
    QSqlDatabase db = database();
    if (!db.isValid() || !db.isOpen()) {
        MLOG_WARN(downloadDatabaseLog,
                  QStringLiteral("Unable to add record %1").arg(db.lastError().text()));
        result.error = Error(Error::InvalidState, QStringLiteral("Invalid database connection"));
        for (const RecordPtr &record : qAsConst(records))
            result.unstored.append({record, result.error});
        records.clear();
        return result;
    }

    // The loop empties records, and a failed commit still has to name every one of them.
    const QList<RecordPtr> call = records;
    // False for an empty list or when no transaction could be started; each insert then commits by
    // itself.
    bool transaction = !records.isEmpty() && db.transaction();
    QSqlQuery exists(db);
    exists.prepare(QStringLiteral("SELECT count(1) from requests WHERE localpath = :path"));
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral(
        "INSERT INTO requests( callerid, localpath, remotepath, checksum, created, modified, "
        "revision, size, queue, state, attempts, flags, root, rootid )VALUES ( :callerid, "
        ":localpath, :remotepath, :checksum, :created, :modified, :revision, :size, :queue, "
        ":state, :attempts, :flags, :root, :rootid )"));
    QList<RecordPtr> stored;
    while (!records.isEmpty()) {
        const RecordPtr record = records.takeFirst();
        // The same connection sees its own uncommitted rows, so repeats within one call are found
        // too. For the paths a, b, a the third count is 1: two rows are stored and the last record
        // is refused.
        exists.bindValue(QStringLiteral(":path"), record->localpath);
        if (!exists.exec()) {
            MLOG_WARN(downloadDatabaseLog,
                      QStringLiteral("Unable to query for exists %1")
                          .arg(exists.lastError().text()));
        } else if (exists.next() && exists.value(0).toInt() > 0) {
            const QString text =
                QStringLiteral("Duplicate request ignored for %1").arg(record->localpath);
            MLOG_WARN(downloadDatabaseLog, text);
            result.unstored.append({record, Error(Error::AlreadyStarted, text)});
            exists.finish();
            continue;
        }
        // Ends the read before the insert, so that no open SELECT lingers into the commit and the
        // statement can be bound again. A failed check also gets here, and the insert is tried all
        // the same.
        exists.finish();

        insert.bindValue(QStringLiteral(":callerid"), record->callerid);
        insert.bindValue(QStringLiteral(":localpath"), record->localpath);
        insert.bindValue(QStringLiteral(":remotepath"), record->remotepath);
        insert.bindValue(QStringLiteral(":checksum"), record->checksum);
        insert.bindValue(QStringLiteral(":created"), record->created);
        insert.bindValue(QStringLiteral(":modified"), record->modified);
        insert.bindValue(QStringLiteral(":revision"), record->revision);
        insert.bindValue(QStringLiteral(":size"), record->size);
        insert.bindValue(QStringLiteral(":queue"), record->queue);
        // Every new row waits, whatever state the record in memory carries.
        insert.bindValue(QStringLiteral(":state"), int(Waiting));
        insert.bindValue(QStringLiteral(":attempts"), record->attempts);
        insert.bindValue(QStringLiteral(":flags"), record->flags);
        insert.bindValue(QStringLiteral(":root"), record->root);
        insert.bindValue(QStringLiteral(":rootid"), record->rootIdentity);
        if (!insert.exec()) {
            const QString text = insert.lastError().text();
            MLOG_WARN(downloadDatabaseLog, QStringLiteral("Unable to persist queue %1").arg(text));
            result.unstored.append({record, Error(Error::DatabaseError, text)});
            // Some SQLite errors, such as a full disk, may undo the whole transaction and not just
            // the one insert. Say a was inserted and b fails this way: b and then a are reported
            // unstored, and c goes into the new transaction.
            if (transaction && !DownloadSql::inTransaction(db)) {
                // The failure rolled back what this call had inserted: those
                // records are not stored either. The rest go on in a new
                // transaction.
                for (const RecordPtr &lost : qAsConst(stored))
                    result.unstored.append({lost, Error(Error::DatabaseError, text)});
                stored.clear();
                transaction = db.transaction();
            }
            continue;
        }
        stored.append(record);
    }

    if (transaction && !db.commit()) {
        // Rolled back: not one row of the call is in the file, so none may be
        // counted or waited for; the requester hears of every record.
        const QString text = db.lastError().text();
        MLOG_WARN(downloadDatabaseLog, QStringLiteral("Unable to commit add %1").arg(text));
        // A failed commit can leave the transaction open, which would block the next one. The
        // error text is read before this, as a rollback may replace it.
        db.rollback();
        // A fresh result, since the old one may already list refused records, and each would then
        // be reported twice.
        AddResult failed;
        failed.error = Error(Error::DatabaseError, text);
        for (const RecordPtr &record : call)
            failed.unstored.append({record, failed.error});
        return failed;
    }

    // Counted only after the commit, so that the totals and the hint speak of rows that are really
    // in the file.
    for (const RecordPtr &record : qAsConst(stored)) {
        const Count one(1, record->size);
        result.queues[record->queue] += one;
        result.total += one;
    }
    m_waiting += stored.size();
    return result;
}
