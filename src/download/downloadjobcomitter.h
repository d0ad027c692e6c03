#pragma once

#include "download/downloadjobdatabase.h"
#include "foundation/count.h"
#include "foundation/error.h"
#include "managers/messages/downloadjobdescription.h"

#include <QList>
#include <QObject>

#include <memory>

// What the committer of one restore job works with: the job as it was when
// loading started, its file database (closed until the first commit with
// rows) and the rows received and not yet stored.
struct DownloadJobCommitContext
{
    explicit DownloadJobCommitContext(const DownloadJobDescription &description)
        : job(description)
    {}

    DownloadJobDescription job;
    DownloadJobDatabase database;
    QList<DownloadJobDatabase::File> pending;
};

// Writes the rows of one restore job into the job's own SQLite file, so that
// the changelog parser never waits for the disk. The parser makes it, moves
// it to a thread of its own and feeds it only through queued calls of add
// and stop; every database call runs on that thread. It owns the context
// from construction; stop closes the database and deletes the context.
// Log tag "DJC".
class DownloadJobComitter : public QObject
{
    Q_OBJECT

public:
    explicit DownloadJobComitter(DownloadJobCommitContext *context);
    // A committer never stopped closes its database, keeping the file.
    ~DownloadJobComitter() override;

public slots:
    // Takes the rows and stores everything pending. A failure is logged and
    // reported with failure (the rows stay pending for the next call); then
    // committed tells what this call stored and dropped.
    void add(QList<DownloadJobDatabase::File> files);
    // Stores what is pending once more, closes the database and, unless
    // keep, removes the job file; a failure of that last commit is reported
    // with failure. Then finished. Calls after it do nothing.
    void stop(bool keep);

signals:
    void failure(Error err);
    // After every add: the rows it stored, and the rows it dropped as
    // repeats of a uri the job already holds (overlapping folders).
    void committed(Count stored, Count dropped);
    void finished();

private:
    struct Outcome
    {
        Error error;
        Count stored;
        Count dropped;
    };

    Outcome commit();

    std::unique_ptr<DownloadJobCommitContext> m_context;
};
