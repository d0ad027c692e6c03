// Reading the waiting requests and writing their states and deletes.
#include "download/downloaddatabase.h"

#include "download/sqlhelpers.h"
#include "foundation/log/logger.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

const Log::LoggerRef downloadDatabaseRowsLog("DLDB");

} // namespace

// Rows stay waiting in the file until flushUpdates has written their new state, so a second call
// before that returns the same rows again. The statement sets no order. space has to be above
// zero: a limit of 0 finds no row, which would be taken to mean that nothing waits.
DownloadDatabase::QueryResult DownloadDatabase::nextWaiting(int space)
{
    if (m_waiting == 0)
        return {};
    QueryResult result = selectWaiting(
        QStringLiteral("SELECT id, callerid, localpath, remotepath, checksum, created, revision, "
                       "modified, size, queue, attempts, flags, root, rootid FROM requests "
                       "WHERE state = :state LIMIT :space"),
        {{QStringLiteral(":space"), space}});
    // A failed query has no records either; clearing the hint then would stop later calls from
    // looking while rows still wait.
    if (result.error.type() == Error::NoError && result.records.isEmpty())
        m_waiting = 0;
    return result;
}

// Neither reads nor changes the hint: an empty result says only that this queue has nothing
// waiting, while others may.
DownloadDatabase::QueryResult DownloadDatabase::waitingOfQueue(int queue)
{
    return selectWaiting(
        QStringLiteral("SELECT id, callerid, localpath, remotepath, checksum, created, revision, "
                       "modified, size, queue, attempts, flags, root, rootid FROM requests "
                       "WHERE state = :state AND queue = :queue"),
        {{QStringLiteral(":queue"), queue}});
}

// The columns are read by position, so both statements must list them in the same order, with
// created, revision and modified at 5, 6 and 7. Each statement must also contain :state, which is
// bound here.
DownloadDatabase::QueryResult DownloadDatabase::selectWaiting(const QString &statement,
                                                              const QHash<QString, int> &values)
{
    QueryResult result;
    QSqlDatabase db = database();
    if (!DownloadSql::isUsable(db)) {
        MLOG_WARN(downloadDatabaseRowsLog, db.lastError().text());
        result.error = Error(Error::InvalidState, QStringLiteral("Invalid database connection"));
        return result;
    }
    QSqlQuery query(db);
    query.prepare(statement);
    query.bindValue(QStringLiteral(":state"), int(Waiting));
    // The hash has no fixed order, which does no harm because the values are bound by name.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        query.bindValue(it.key(), it.value());
    if (!query.exec()) {
        result.error = Error(Error::InvalidState,
                             QStringLiteral("Unable to query %1").arg(query.lastError().text()));
        return result;
    }
    while (query.next()) {
        // A new object for each row, not the one once given to add; it is also the first to carry
        // the row's id.
        auto record = std::make_shared<DownloadRecord>();
        record->id = query.value(0).toInt();
        record->callerid = query.value(1).toInt();
        record->localpath = query.value(2).toString();
        record->remotepath = query.value(3).toString();
        record->checksum = query.value(4).toString();
        record->created = query.value(5).toLongLong();
        record->revision = query.value(6).toInt();
        record->modified = query.value(7).toLongLong();
        record->size = query.value(8).toLongLong();
        record->queue = query.value(9).toInt();
        record->attempts = query.value(10).toInt();
        record->flags = query.value(11).toInt();
        record->root = query.value(12).toString();
        record->rootIdentity = query.value(13).toString();
        // Taken into memory; the row says so once flushUpdates writes it.
        record->state = Started;
        result.records.append(record);
    }
    return result;
}

// The list shares the record instead of copying its state, so a change made before the flush is
// what gets written. Only the state is saved; a new attempts count, for example, stays in memory.
void DownloadDatabase::queueUpdate(const RecordPtr &record)
{
    m_pendingUpdates.append(record);
}

void DownloadDatabase::flushUpdates()
{
    if (m_pendingUpdates.isEmpty())
        return;
    QSqlDatabase db = database();
    if (!DownloadSql::isUsable(db))
        return; // the updates wait for the next call
    // One commit for the whole batch. If no transaction starts, each update commits by itself.
    const bool inTransaction = db.transaction();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE requests SET state=:state WHERE id=:id"));
    while (!m_pendingUpdates.isEmpty()) {
        // Taken off the list before it is written, so an update that fails is logged and not tried
        // again.
        const RecordPtr record = m_pendingUpdates.takeFirst();
        query.bindValue(QStringLiteral(":state"), record->state);
        query.bindValue(QStringLiteral(":id"), record->id);
        if (!query.exec())
            MLOG_WARN(downloadDatabaseRowsLog,
                      QStringLiteral("Unable to update %1").arg(query.lastError().text()));
        // No row is affected when the request was deleted before its update was flushed, so this
        // is only a debug message.
        if (query.numRowsAffected() != 1)
            MLOG_DEBUG(downloadDatabaseRowsLog,
                       QStringLiteral("No request affected by update of id %1 to state %2")
                           .arg(record->id)
                           .arg(record->state));
        // Lowered here and not when the rows are read: with 5 waiting, taking 2 leaves the hint at
        // 5 until their updates are flushed, then it is 3. It drops once for each queued entry,
        // even if no row was affected.
        if (record->state != Waiting)
            --m_waiting;
    }
    if (inTransaction && !db.commit())
        MLOG_WARN(downloadDatabaseRowsLog,
                  QStringLiteral("Unable to commit update %1").arg(db.lastError().text()));
}

// Needs only the row id, and leaves an update queued for the same row in place.
void DownloadDatabase::queueDelete(qint32 id)
{
    m_pendingDeletes.append(id);
}

void DownloadDatabase::flushDeletes()
{
    if (m_pendingDeletes.isEmpty())
        return;
    QSqlDatabase db = database();
    if (!DownloadSql::isUsable(db))
        return; // the deletes wait for the next call
    const bool inTransaction = db.transaction();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM requests WHERE id=:id"));
    while (!m_pendingDeletes.isEmpty()) {
        // The id leaves the list even if its delete fails. Unlike remove, a row that is already
        // gone passes without a message, and the hint is not changed.
        query.bindValue(QStringLiteral(":id"), m_pendingDeletes.takeFirst());
        if (!query.exec())
            MLOG_WARN(downloadDatabaseRowsLog,
                      QStringLiteral("Unable to delete %1").arg(query.lastError().text()));
    }
    if (inTransaction && !db.commit())
        MLOG_WARN(downloadDatabaseRowsLog,
                  QStringLiteral("Unable to commit delete %1").arg(db.lastError().text()));
}

// Runs outside the queued batches. A missing row still counts as success, and the hint stays as it
// was even if the row was waiting.
Error DownloadDatabase::remove(qint32 id)
{
    QSqlDatabase db = database();
    if (!DownloadSql::isUsable(db))
        return Error(Error::InvalidState, QStringLiteral("Invalid database"));
    QSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM requests WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec())
        return Error(Error::InvalidState,
                     QStringLiteral("Unable to delete %1").arg(query.lastError().text()));
    if (query.numRowsAffected() != 1)
        MLOG_WARN(downloadDatabaseRowsLog,
                  QStringLiteral("Invalid number of rows removed. expected: 1 actual: %1")
                      .arg(query.numRowsAffected()));
    return Error();
}

// Goes by the state in the file: a record taken into memory whose update is not yet flushed still
// counts as waiting. Keeping Waiting therefore spares it, while keeping Started deletes it.
// Records in memory and the hint are not touched; a hint left too high is corrected by
// nextWaiting.
Error DownloadDatabase::clearAllBut(qint32 state)
{
    QSqlDatabase db = database();
    if (!DownloadSql::isUsable(db))
        return Error(Error::InvalidState, QStringLiteral("Invalid database"));
    QSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM requests WHERE state != :state"));
    query.bindValue(QStringLiteral(":state"), state);
    if (!query.exec())
        return Error(Error::InvalidState,
                     QStringLiteral("Unable to delete %1").arg(query.lastError().text()));
    return Error();
}
