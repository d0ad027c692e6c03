#pragma once

#include "download/downloadjobrows.h"
#include "foundation/count.h"
#include "foundation/dao/databasetemplate.h"
#include "foundation/error.h"
#include "managers/messages/downloadjobfile.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

// The file database of one restore job: the job's files in a SQLite file of
// its own (the description's databasepath), one row a file, with its status
// Queued → Sent → Completed or Failed. The job committer fills it, the job
// worker hands its Queued rows out in batches, records each outcome, resets
// unfinished rows when it starts again and removes the file when the job ends.
//
// Used by one thread at a time (the committer's, later the worker's); the
// connection name is the job's unique name, so jobs never share one. Log tag
// "DLJDB".
class DownloadJobDatabase : public MDao::DatabaseTemplate
{
public:
    using File = DownloadJobFile;
    using FileStatus = DownloadJobFile::Status;

    struct InsertResult
    {
        Error error;
        Count count; // the rows inserted and their bytes
        // The uris of the refused rows that the job holds already: repeats,
        // not failures (those rows stay in the list like every refused one).
        QSet<QString> duplicates;
    };

    struct SelectResult
    {
        Error error;
        Count count; // the rows returned and their bytes
        QSet<int> ids;
        QList<File> files;
    };

    struct UpdateResult
    {
        Error error;
        int rows = 0;     // rows affected, over all statements
        int failures = 0; // statements that failed
    };

    struct CountResult
    {
        Error error;
        Count count;
    };

    // The names are set later with setNames (the committer's way).
    DownloadJobDatabase() = default;
    DownloadJobDatabase(const QString &connectionName, const QString &filePath);
    ~DownloadJobDatabase() override;

    // The schema step of open(): the table "files" (with its column "handed"
    // added to an older file) and its two indexes, each when missing.
    Error createTables();

    // Inserts the files in one transaction with status as given and no
    // attempts, taking each stored one out of the list; a refused row (a uri
    // already in the job) stays in the list. When the commit fails nothing of
    // the call is stored: the list holds every row it held, the count is zero
    // and the error DatabaseError.
    InsertResult insert(QList<File> *files);
    // The same for packed rows (the committer's way).
    InsertResult insert(DownloadJobRows *rows);
    // Up to max Queued rows, each with jobid set to jobId. A query that fails
    // is DatabaseError, never an empty batch.
    SelectResult select(int max, int jobId);
    // The rows not Completed, with their bytes.
    CountResult recount();
    // The rows Completed, with their bytes.
    CountResult countCompleted();
    // Every row not Completed back to Queued.
    UpdateResult resetStatuses();
    // The status and each file's localpath, in one transaction (Sent also
    // records that the file was handed out, for good); a commit
    // that fails is rolled back and reported as DatabaseError.
    UpdateResult setStatusAndLocalPath(const QList<File> *files, int status);
    UpdateResult setStatusAndAttempts(int id, int attempts, int status);
    // The file's own status and localpath.
    Error setStatus(const File &file);

    // Deletes the database file; AlreadyStarted while open, CannotCreate when
    // the file stays.
    Error removeFile();

protected:
    Error initialize() override { return createTables(); }

private:
    // The insert of both forms: refused holds the rows left behind, unless
    // the result is an error (then every row is).
    InsertResult insertRows(const DownloadJobRows &rows, QVector<int> *refused);
};
