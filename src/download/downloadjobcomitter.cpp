// The job committer: rows of one restore job into its file database, on the
// committer's own thread.
#include "download/downloadjobcomitter.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"

#include <QDebug>
#include <QSqlQuery>

#include <utility>

namespace {

const Log::LoggerRef logger("DJC");

// A commit of the write-ahead log costs about as much as a few hundred rows:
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
        m_context->database.close();
}

void DownloadJobComitter::add(QList<DownloadJobDatabase::File> files)
{
    if (!m_context)
        return;
    QList<DownloadJobDatabase::File> &pending = m_context->pending;
    if (pending.isEmpty()) {
        pending = std::move(files);
    } else {
        // Moved, not copied: the parser's texts are not touched again here.
        pending.reserve(pending.size() + files.size());
        for (DownloadJobDatabase::File &file : files)
            pending.append(std::move(file));
    }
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
        MLOG_ERROR(logger, QStringLiteral("Unable to commit job %1").arg(outcome.error.toString()));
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
        MLOG_TRACE(logger, QStringLiteral("Commit completed to %1").arg(job.databasepath));
    else
        MLOG_TRACE(logger, QStringLiteral("Cancelled commit. Cleaning up"));
    m_commitTimer.stop();
    // Reported: rows missing from a kept job file would later count as
    // restored.
    const int adds = std::exchange(m_unanswered, 0);
    const Outcome outcome = commit();
    if (keep && outcome.error.type() != Error::NoError) {
        MLOG_ERROR(logger, QStringLiteral("Unable to commit job %1").arg(outcome.error.toString()));
        emit failure(outcome.error);
    }
    if (adds > 0)
        emit committed(outcome.stored, outcome.dropped, adds);
    m_context->database.close(keep);
    if (!keep && !remove_path(job.databasepath, true))
        qDebug() << "Failed to remove db after clear";
    m_context.reset();
    emit finished();
}

DownloadJobComitter::Outcome DownloadJobComitter::commit()
{
    Outcome outcome;
    QList<DownloadJobDatabase::File> &pending = m_context->pending;
    if (pending.isEmpty())
        return outcome;
    DownloadJobDatabase &database = m_context->database;
    const DownloadJobDescription &job = m_context->job;
    if (!database.isOpen()) {
        const QString folder =
            job.databasepath.left(job.databasepath.lastIndexOf(QLatin1Char('/')));
        if (!path_exists(folder) && !make_path(folder)) {
            outcome.error =
                Error(Error::DoesNotExist, QStringLiteral("The database folder did not exist"));
            return outcome;
        }
        database.setNames(job.name, job.databasepath);
        const Error opened = database.open();
        if (opened.type() != Error::NoError) {
            qDebug() << "error opening database" << opened.toString();
            outcome.error = opened;
            return outcome;
        }
        // A commit a batch: with a write-ahead log each one costs no sync of
        // the disk, and a job file cut off by a crash still opens with whole
        // batches. Without it the rollback journal serves as before.
        QSqlQuery pragma(database.database());
        if (!pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"))
            || !pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
            MLOG_WARN(logger, QStringLiteral("No write-ahead log for %1").arg(job.databasepath));
    }
    const DownloadJobDatabase::InsertResult inserted = database.insert(&pending);
    outcome.stored = inserted.count;
    if (!inserted.duplicates.isEmpty()) {
        // A file that two selected folders both hold is in the job once.
        for (auto it = pending.begin(); it != pending.end();) {
            if (inserted.duplicates.contains(it->uri)) {
                outcome.dropped += Count(1, it->bytes);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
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
