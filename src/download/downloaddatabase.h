#pragma once

#include "foundation/count.h"
#include "foundation/dao/databasetemplate.h"
#include "foundation/error.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

// The download requests that the download worker accepted and has not
// finished, in the SQLite file "dl.db" of the folder it is given. The worker
// holds a window of them in memory and the rest wait here (state 1) until it
// has room; a request taken into memory is marked started (state 2). The
// table is emptied at every open, so no request outlives the worker.
//
// Used only on the download worker's thread, under its mutex. The connection
// name "downloaddb" is fixed: only one DownloadDatabase may be open at a time
// in the process. Log tag "DLDB".
class DownloadDatabase : public MDao::DatabaseTemplate
{
public:
    enum State {
        Waiting = 1,
        Started = 2,
    };

    // One request row.
    struct DownloadRecord
    {
        qint32 callerid = -1; // the requester's own id of the file
        qint32 id = -1;       // the row id, assigned by SQLite
        qint32 revision = -1;
        qint32 queue = -1; // -1 for the sync engine, else the restore job's id
        qint32 state = Waiting;
        qint64 size = -1;
        QString checksum; // the expected MD5
        QString localpath;
        QString remotepath;
        // Seconds since 1970 UTC, in 64 bits: files after 2038 and before 1970
        // keep their dates.
        qint64 modified = 0;
        qint64 created = 0;
        qint32 attempts = 0;
        qint32 flags = 0; // handed to the download task (4: keep the file on failure, 8: resume)
        QString root;     // the folder a download never leaves
        // A restore's: the identity its folder had when the job started.
        QString rootIdentity;
    };
    using RecordPtr = std::shared_ptr<DownloadRecord>;

    // A record that add did not store, with the reason: AlreadyStarted for a
    // local path already requested, DatabaseError for a refused insert or
    // commit, InvalidState for a closed database.
    struct Unstored
    {
        RecordPtr record;
        Error error;
    };

    struct AddResult
    {
        Error error;
        QHash<qint32, Count> queues; // the stored rows of each queue
        Count total;                 // all stored rows
        QList<Unstored> unstored;
    };

    struct QueryResult
    {
        Error error;
        QList<RecordPtr> records;
    };

    // The file is directory + "/dl.db".
    explicit DownloadDatabase(const QString &directory);
    ~DownloadDatabase() override;

    // Opens the file (creating its folder when missing), creates what the
    // schema lacks and empties the table. 13 (AlreadyStarted) when open; 9
    // (DoesNotExist) "The database folder did not exist" when the folder
    // cannot be made; 20 (InvalidState) when SQLite cannot open the file.
    Error open();
    void close() { MDao::DatabaseTemplate::close(false); }

    // Stores the records, taken from the front of the list, in one
    // transaction. A record whose local path is already in the table (or
    // earlier in the list) is refused; only the stored rows are counted and
    // raise the waiting hint. When the commit fails, nothing of the call is
    // stored: every record comes back unstored and the error is DatabaseError.
    AddResult add(QList<RecordPtr> &records);
    // Up to space waiting rows, marked started in memory only (queueUpdate
    // and flushUpdates write that). Runs no query while the hint says that
    // nothing waits.
    QueryResult nextWaiting(int space);
    // Every waiting row of the queue, marked started in memory only.
    QueryResult waitingOfQueue(int queue);

    // The record's state is written by the next flushUpdates.
    void queueUpdate(const RecordPtr &record);
    void flushUpdates();
    // The row is deleted by the next flushDeletes.
    void queueDelete(qint32 id);
    void flushDeletes();
    // Deletes one row now; a missing row is only logged.
    Error remove(qint32 id);
    // Deletes every row whose state differs from state.
    Error clearAllBut(qint32 state);

    // The number of rows believed to wait: a hint that may be too high, set
    // right by the first nextWaiting that finds none.
    int waitingHint() const { return m_waiting; }

protected:
    Error initialize() override;

private:
    QueryResult selectWaiting(const QString &statement, const QHash<QString, int> &values);

    int m_waiting = 0;
    QList<qint32> m_pendingDeletes;
    QList<RecordPtr> m_pendingUpdates;
};
