#pragma once

#include "download/downloadjobdatabase.h"
#include "download/downloadjobrows.h"
#include "foundation/count.h"
#include "foundation/error.h"
#include "managers/messages/downloadjobdescription.h"

#include <QList>
#include <QObject>
#include <QTimer>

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
    DownloadJobRows pending;
};

// Writes the rows of one restore job into the job's own SQLite file, so that
// the changelog parser never waits for the disk. The parser makes it, moves
// it to a thread of its own and feeds it only through queued calls of add
// and stop; every database call runs on that thread. It owns the context
// from construction; stop closes the database and deletes the context.
// Rows are stored in few transactions: an add only takes the rows; the
// commit follows 20 ms after the first add not yet stored, or once 2000 rows
// are pending, behind the calls already waiting, so that a run of batches
// costs one commit, not one each.
// Log tag "DJC".
class DownloadJobComitter : public QObject
{
    Q_OBJECT

public:
    explicit DownloadJobComitter(DownloadJobCommitContext *context);
    // A committer never stopped closes its database, keeping the file.
    ~DownloadJobComitter() override;

public slots:
    // Takes the rows (the list is left empty); everything pending is stored
    // shortly after, with the adds queued meanwhile. A failure is logged and
    // reported with failure (the rows stay pending for the next commit);
    // then committed tells what that commit stored and dropped and how many
    // adds it answers. Every add is answered, by a commit or by stop.
    void add(QList<DownloadJobDatabase::File> files);
    // The same for packed rows, taken over (the parser's way).
    void addRows(DownloadJobRows rows);
    // Stores what is pending once more (answering the adds not answered
    // yet with committed), closes the database and, unless keep, removes the
    // job file; a failure of that last commit is reported with failure. Then
    // finished. Calls after it do nothing.
    void stop(bool keep);

signals:
    void failure(Error err);
    // After every commit of adds: the rows it stored, the rows it dropped as
    // repeats of a uri the job already holds (overlapping folders), and the
    // number of adds whose rows it took.
    void committed(Count stored, Count dropped, int adds);
    void finished();

private:
    struct Outcome
    {
        Error error;
        Count stored;
        Count dropped;
    };

    // The commit of everything pending, queued or timed by add.
    void commitQueued();
    Outcome commit();
    // Opens the job file for the rows; the error that kept it closed.
    Error openDatabase();
    // Closes the job file and removes its connection; a file kept is left
    // synced to the disk and in WAL mode, as the job worker opens it.
    void closeDatabase(bool keepFile);

    std::unique_ptr<DownloadJobCommitContext> m_context;
    int m_unanswered = 0; // adds taken whose rows no commit has answered
    bool m_commitQueued = false;
    QTimer m_commitTimer;
};
