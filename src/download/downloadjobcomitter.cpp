// The job committer: rows of one restore job into its file database, on the
// committer's own thread.
#include "download/downloadjobcomitter.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/fileops.h"

#include <QDebug>
#include <QSqlQuery>

#include <utility>

namespace {

const Log::LoggerRef downloadJobComitterLog("DJC");

// A commit costs about as much as a few hundred rows:
// rows pending since the first add wait this long, or until there are this
// many, so that a long change log goes in with hundreds of commits rather
// than one a batch.
constexpr int CommitDelayMs = 20;
constexpr int CommitRows = 2000;

} // namespace

DownloadJobComitter::DownloadJobComitter(DownloadJobCommitContext *context)
    : m_context(context)
    , m_commitTimer(this)
{
    m_commitTimer.setSingleShot(true);
    m_commitTimer.setInterval(CommitDelayMs);
    connect(&m_commitTimer, &QTimer::timeout, this, &DownloadJobComitter::commitQueued);
}

DownloadJobComitter::~DownloadJobComitter()
{
    if (m_context)
        closeDatabase(true);
}

void DownloadJobComitter::add(QList<DownloadJobDatabase::File> files)
{
    DownloadJobRows rows;
    for (const DownloadJobDatabase::File &file : qAsConst(files))
        rows.append(file);
    files.clear();
    addRows(std::move(rows));
}

void DownloadJobComitter::addRows(DownloadJobRows rows)
{
    if (!m_context)
        return;
    DownloadJobRows &pending = m_context->pending;
    pending.append(std::move(rows));
    ++m_unanswered;
    if (m_commitQueued)
        return;
    if (pending.size() < CommitRows) {
        if (!m_commitTimer.isActive())
            m_commitTimer.start();
        return;
    }
    // Behind the adds already queued: they join this commit.
    m_commitQueued = true;
    QMetaObject::invokeMethod(this, &DownloadJobComitter::commitQueued, Qt::QueuedConnection);
}

void DownloadJobComitter::commitQueued()
{
    m_commitQueued = false;
    m_commitTimer.stop();
    if (!m_context || m_unanswered == 0)
        return;
    const int adds = std::exchange(m_unanswered, 0);
    const Outcome outcome = commit();
    if (outcome.error.type() != Error::NoError) {
        MLOG_ERROR(downloadJobComitterLog,
                   QStringLiteral("Unable to commit job %1").arg(outcome.error.toString()));
        emit failure(outcome.error);
    }
    emit committed(outcome.stored, outcome.dropped, adds);
}

void DownloadJobComitter::stop(bool keep)
{
    if (!m_context)
        return;
    const DownloadJobDescription &job = m_context->job;
    if (keep)
        MLOG_TRACE(downloadJobComitterLog,
                   QStringLiteral("Commit completed to %1").arg(job.databasepath));
    else
        MLOG_TRACE(downloadJobComitterLog, QStringLiteral("Cancelled commit. Cleaning up"));
    m_commitTimer.stop();
    // Reported: rows missing from a kept job file would later count as
    // restored.
    const int adds = std::exchange(m_unanswered, 0);
    const Outcome outcome = commit();
    if (keep && outcome.error.type() != Error::NoError) {
        MLOG_ERROR(downloadJobComitterLog,
                   QStringLiteral("Unable to commit job %1").arg(outcome.error.toString()));
        emit failure(outcome.error);
    }
    if (adds > 0)
        emit committed(outcome.stored, outcome.dropped, adds);
    // The connection goes with the file's last use here: the job worker
    // opens the kept file under the same name on its own thread, and a
    // connection left registered would be replaced under this thread.
    closeDatabase(keep);
    if (!keep && !remove_path(job.databasepath, true))
        qDebug() << "Failed to remove db after clear";
    m_context.reset();
    emit finished();
}

DownloadJobComitter::Outcome DownloadJobComitter::commit()
{
    Outcome outcome;
    DownloadJobRows &pending = m_context->pending;
    if (pending.isEmpty())
        return outcome;
    DownloadJobDatabase &database = m_context->database;
    if (!database.isOpen()) {
        outcome.error = openDatabase();
        if (outcome.error.type() != Error::NoError)
            return outcome;
    }
    const DownloadJobDatabase::InsertResult inserted = database.insert(&pending);
    outcome.stored = inserted.count;
    if (!inserted.duplicates.isEmpty()) {
        // A file that two selected folders both hold is in the job once.
        DownloadJobRows left;
        for (int row = 0; row < pending.size(); ++row) {
            if (inserted.duplicates.contains(pending.text(row, DownloadJobRows::Uri)))
                outcome.dropped += Count(1, pending.bytes(row));
            else
                left.append(pending, row);
        }
        pending = std::move(left);
    }
    if (inserted.error.type() != Error::NoError) {
        qDebug() << "Error committing files" << inserted.error.toString();
        outcome.error = inserted.error;
    } else if (!pending.isEmpty()) {
        // Refused for another reason than a repeat: tried again next time,
        // but not taken for stored.
        outcome.error = Error(Error::DatabaseError,
                              QStringLiteral("%1 rows were not stored").arg(pending.size()));
    }
    return outcome;
}

Error DownloadJobComitter::openDatabase()
{
    DownloadJobDatabase &database = m_context->database;
    const DownloadJobDescription &job = m_context->job;
    const QString folder = job.databasepath.left(job.databasepath.lastIndexOf(QLatin1Char('/')));
    if (!path_exists(folder) && !make_path(folder))
        return Error(Error::DoesNotExist, QStringLiteral("The database folder did not exist"));
    database.setNames(job.name, job.databasepath);
    const Error opened = database.open();
    if (opened.type() != Error::NoError) {
        qDebug() << "error opening database" << opened.toString();
        return opened;
    }
    // While the rows go in: a rollback journal and no syncs. Each commit
    // writes its new pages once (a write-ahead log writes them twice and
    // reads them back for its checkpoints), and a program killed in the
    // middle leaves a journal that the next open rolls back, so the file
    // holds whole batches. What only a crash of the system could lose is no
    // job yet: the file becomes the job's once stop keeps it, and then it is
    // synced (closeDatabase).
    QSqlQuery pragma(database.database());
    if (!pragma.exec(QStringLiteral("PRAGMA journal_mode=DELETE"))
        || !pragma.exec(QStringLiteral("PRAGMA synchronous=OFF")))
        MLOG_WARN(downloadJobComitterLog,
                  QStringLiteral("The rows of %1 are stored with the file's own journal")
                      .arg(job.databasepath));
    return Error();
}

void DownloadJobComitter::closeDatabase(bool keepFile)
{
    DownloadJobDatabase &database = m_context->database;
    const QString &path = m_context->job.databasepath;
    const bool wasOpen = database.isOpen();
    if (wasOpen && keepFile) {
        // The job worker's updates go through a write-ahead log, as ever.
        QSqlQuery pragma(database.database());
        if (!pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
            MLOG_WARN(downloadJobComitterLog,
                      QStringLiteral("No write-ahead log for %1").arg(path));
    }
    database.close();
    if (!wasOpen || !keepFile)
        return;
    Platform::OsResult synced = Platform::syncPath(path);
    if (synced.ok())
        synced = Platform::syncPath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    if (!synced.ok())
        MLOG_WARN(downloadJobComitterLog,
                  QStringLiteral("Job file %1 not synced: %2").arg(path, synced.text()));
}
