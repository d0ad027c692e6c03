/*
 * Queues commands for the job worker and handles how jobs leave it, whether unloaded or ended. The
 * public commands only append to lists under the data mutex, so a caller returns at once and the
 * effect comes with a later work step. Unloading closes the databases and forgets the jobs in
 * memory but leaves everything on disk for another load, while ending a job deletes its file
 * database and its row in the job list. The private helpers take no lock themselves: their caller
 * must already hold the data mutex.
 */
#include "download/jobmanagerworker.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "managers/messages/jobmanagermessage.h"
#include "mftp/download/downloadtask.h"

#include <QDateTime>
#include <QMutexLocker>

namespace {

const Log::LoggerRef jobManagerWorkerLog("JMW");

// One pass is not enough for longer runs: "///" becomes "//" after the first replace and "/" only
// after the second, hence the loop.
QString withoutDoubleSlashes(QString path)
{
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    return path;
}

} // namespace

// Shows what is still unfinished once all is queued, and what is still unqueued before that. With
// 10 files in total, all queued, 6 completed and 1 in error, the remaining count is 3 files.
QString JobmanagerWorker::ActiveJob::toString() const
{
    const bool allQueued = queued == total;
    QString text =
        allQueued ? QStringLiteral("job: %1  remaining: %2  completed: %3  total: %4")
                        .arg(id)
                        .arg((total - (completed + errors)).toString(),
                             completed.toString(),
                             total.toString())
                  : QStringLiteral("job: %1  notqueued: %2  completed: %3  total: %4")
                        .arg(id)
                        .arg((total - queued).toString(), completed.toString(), total.toString());
    if (errors.files >= 1)
        text += QStringLiteral("  errors: %1").arg(errors.toString());
    return text;
}

// The list's path is cleaned again after joining, since a directory of "/data/" gives
// "/data//jobs.db". It is built from m_directory, which must therefore stay declared before
// m_jobListPath.
JobmanagerWorker::JobmanagerWorker(const QString &databaseDir)
    : m_directory(withoutDoubleSlashes(databaseDir))
    , m_jobListPath(withoutDoubleSlashes(m_directory + QStringLiteral("/jobs.db")))
    , m_clock([] { return QDateTime::currentSecsSinceEpoch(); })
{
    JobmanagerMessage::registerMetaTypes();
    Count::registerMetaTypes();
    qRegisterMetaType<Error>("Error");
}

JobmanagerWorker::~JobmanagerWorker() = default;

void JobmanagerWorker::setClock(Clock clock)
{
    QMutexLocker locker(&dataMutex());
    m_clock = std::move(clock);
}

void JobmanagerWorker::addJob(const DownloadJobDescription &job)
{
    QMutexLocker locker(&dataMutex());
    m_newJobs.append(job);
}

void JobmanagerWorker::abortJob(int id)
{
    QMutexLocker locker(&dataMutex());
    m_abortCommands.append(id);
}

// Activations and deactivations share one list, so their order is kept: a stop followed by a start
// is still seen in that sequence.
void JobmanagerWorker::activate()
{
    QMutexLocker locker(&dataMutex());
    m_activationCommands.append(true);
}

void JobmanagerWorker::deactivate()
{
    QMutexLocker locker(&dataMutex());
    m_activationCommands.append(false);
}

void JobmanagerWorker::addResult(const DownloadJobDatabase::File &file, const Error &error)
{
    QMutexLocker locker(&dataMutex());
    m_results.append({error, file});
}

QString JobmanagerWorker::temporaryPath(const QString &target)
{
    return target + Mftp::DownloadTask::temporarySuffix();
}

// The stop counts as done when no job is loaded, which beginGracefulStop brings about by dropping
// them all.
bool JobmanagerWorker::gracefulStopDone()
{
    QMutexLocker locker(&dataMutex());
    return m_activeJobs.isEmpty();
}

void JobmanagerWorker::beginGracefulStop()
{
    // Loaded jobs would hold the stop off for ever: they are dropped as a
    // deactivation drops them, and resume at the next start.
    QMutexLocker locker(&dataMutex());
    dropActiveJobs();
}

// The job databases are closed before the list is. The null check covers a worker whose job list
// was never opened, and a second call.
void JobmanagerWorker::cleanup()
{
    QMutexLocker locker(&dataMutex());
    dropActiveJobs();
    if (m_jobList)
        m_jobList->close();
    m_jobList.reset();
}

void JobmanagerWorker::dropActiveJobs()
{
    for (const ActiveJobPtr &job : qAsConst(m_activeJobs))
        job->database->close();
    m_activeJobs.clear();
    m_targets.clear();
}

// Gives the full final path, or an empty string when the file must be refused. With the folder
// "/r" and no local path, the relative "a/b.txt" becomes "/r/a/b.txt".
QString JobmanagerWorker::targetOf(const DownloadJobDescription &job,
                                   const DownloadJobDatabase::File &file)
{
    const QString target =
        file.localpath.isEmpty() ? job.path + QLatin1Char('/') + file.relativeuri : file.localpath;
    if (!is_path_inside(job.path, target))
        return QString();
    // Every name below the folder is a plain name: no empty one, no "." and
    // no "..", so the path cannot leave the folder however it is read.
    const QString below =
        target.mid(job.path.endsWith(QLatin1Char('/')) ? job.path.size() : job.path.size() + 1);
    // Empty parts are kept by the split on purpose: "/r/a//b" below "/r" gives "a", "" and "b",
    // and the empty name refuses it. A target equal to the folder itself leaves one empty name and
    // is refused likewise.
    const QStringList names = below.split(QLatin1Char('/'));
    for (const QString &name : names) {
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            return QString();
    }
    return target;
}

// The caller must pass a pointer it holds itself, not a reference to the entry in m_activeJobs:
// the job is still read after that entry is removed.
void JobmanagerWorker::endJob(const ActiveJobPtr &job)
{
    MLOG_INFO(jobManagerWorkerLog, QStringLiteral("Completed job %1").arg(job->toString()));
    job->database->close();
    // The file goes before the row. If it cannot be removed, the row stays and the job is found
    // again by a later reset; if only the row remains, the next load finds the file missing and
    // ends the job.
    const Error removed = job->database->removeFile();
    if (removed.type() != Error::NoError) {
        MLOG_WARN(jobManagerWorkerLog,
                  QStringLiteral("unable to remove %1").arg(removed.toString()));
    } else if (m_jobList->remove(job->id).type() != Error::NoError) {
        MLOG_WARN(jobManagerWorkerLog,
                  QStringLiteral("unable to clear job after update %1").arg(job->toString()));
    }
    m_activeJobs.remove(job->id);
    m_targets.remove(job->id);
    m_failedFiles.remove(job->id);
    m_retryingFiles.remove(job->id);
    emit completed_job(job->id, job->completed, job->errors, job->description);
}

// For a job known only by its row: no loaded job is touched and no signal is emitted. Unlike in
// endJob, the row is removed even when the file could not be.
void JobmanagerWorker::removeJobFiles(const JobDatabase::Job &row)
{
    DownloadJobDatabase database(row.name, row.databasepath);
    const Error removed = database.removeFile();
    if (removed.type() != Error::NoError)
        MLOG_WARN(jobManagerWorkerLog,
                  QStringLiteral("unable to remove %1").arg(removed.toString()));
    if (m_jobList->remove(row.id).type() != Error::NoError)
        MLOG_WARN(jobManagerWorkerLog, QStringLiteral("unable to clear job %1").arg(row.id));
}
