#pragma once

#include "foundation/dao/databasetemplate.h"
#include "foundation/error.h"
#include "managers/messages/downloadjobdescription.h"

#include <QList>
#include <QString>

// The restore job list "jobs.db": one row a job, whose id names the job
// everywhere else. Rows are inserted when a job arrives, given the identity
// of the job's folder once it is opened, read when the job is loaded and
// deleted when it ends.
//
// Used only on the restore job worker's thread, which owns it (connection
// name "JobDatabase"). Log tag "DLJDB".
class JobDatabase : public MDao::DatabaseTemplate
{
public:
    // One row of the table "jobs". The description's two integers
    // (reserved, longestPath) are not stored: a row read back has both 0.
    struct Job
    {
        Job() = default;
        // The description's strings and numbers, status 0, no id yet.
        explicit Job(const DownloadJobDescription &description);
        // The row as a description again.
        DownloadJobDescription description() const;

        int id = 0; // assigned by the insert; below 1 means no such job
        QString uri;
        QString name;
        QString path;
        QString databasepath;
        int reserved = 0;
        int longestPath = 0;
        int files = 0;
        qint64 bytes = 0;
        int status = 0; // always 0
        // The job's folder as it was first opened (Platform::folderIdentity);
        // empty until then. A later load holds the folder to it.
        QString folderIdentity;
    };

    struct SelectResult
    {
        Error error;
        QList<Job> jobs;
    };

    JobDatabase(const QString &connectionName, const QString &filePath);
    ~JobDatabase() override;

    // The schema step of open(): the table "jobs" when missing.
    Error createTables();

    // Stores the row and sets its id. DatabaseError "unable to insert into
    // jobs %1" when refused; NotOpen on a closed database.
    Error insert(Job &job);
    // Every row, in the order SQLite returns them. A query that fails is
    // DatabaseError with its text, never an empty list that looks fine.
    SelectResult selectAll();
    // The row of that id; a row with id 0 and nothing else when it is
    // missing, the query fails or the database is closed.
    Job select(int id);
    // Records the identity of the job's folder in the row of that id.
    Error setFolderIdentity(int id, const QString &identity);
    // Deletes the row; a missing id is no error.
    Error remove(int id);

protected:
    Error initialize() override { return createTables(); }
};
