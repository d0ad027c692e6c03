// The restore job worker's work step: the job list, the commands, the
// download outcomes and the end of jobs. All of it runs on the worker's
// thread under the data mutex.
#include "download/jobmanagerworker.h"
#include "download/restoreplacement.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/descriptor.h"
#include "foundation/platform/privatedir.h"
#include "mftp/download/downloadtask.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

namespace {

const Log::LoggerRef jobManagerWorkerStepLog("JMW");

} // namespace

// One pass over the queues that other code fills. Order matters: aborts are recorded before
// results are read, so an outcome of a job aborted in this pass is dropped, and completeJobs comes
// last to end the jobs that both steps listed. The mutex is held to the end, so slots connected
// directly to the signals emitted here run with it locked.
void JobmanagerWorker::workStep()
{
    QMutexLocker locker(&dataMutex());
    // When the job list cannot be opened, the pass ends before any queue is touched, so commands,
    // new jobs and results stay queued for a later pass.
    if (!openJobList())
        return;
    processActivation();
    processAborts();
    addNewJobs();
    processResults();
    // Being inactive stops only loading and handing out. New jobs are still stored and late
    // outcomes still recorded.
    if (m_active) {
        loadPendingJobs();
        feedDownloads();
    }
    completeJobs();
}

bool JobmanagerWorker::openJobList()
{
    if (m_jobList)
        return true;
    const QString jobs = m_directory + QStringLiteral("/jobs");
    if (!QFileInfo(jobs).isDir() && !PrivateDir::ensureOwn(jobs))
        MLOG_WARN(jobManagerWorkerStepLog, QStringLiteral("unable to prepare appdir"));
    auto jobList = std::make_unique<JobDatabase>(QStringLiteral("JobDatabase"), m_jobListPath);
    const Error opened = jobList->open();
    if (opened.type() != Error::NoError) {
        MLOG_WARN(jobManagerWorkerStepLog,
                  QStringLiteral("unable to open database %1").arg(opened.toString()));
        emit failure(opened);
        return false;
    }
    // Set only after a successful open: a failure leaves the member null, so the next pass tries
    // again, and the later steps can use it without a null check.
    m_jobList = std::move(jobList);
    return true;
}

void JobmanagerWorker::processActivation()
{
    while (!m_activationCommands.isEmpty()) {
        const bool value = m_activationCommands.takeFirst();
        if (value == m_active)
            break;
        if (value) {
            resetJobs();
        } else if (!m_activeJobs.isEmpty()) {
            MLOG_TRACE(jobManagerWorkerStepLog,
                       QStringLiteral("Clearing %1 jobs").arg(m_activeJobs.size()));
            dropActiveJobs();
        }
        // The flag changes after the jobs were reset or dropped and before the signal, so a
        // directly connected slot sees the new state.
        m_active = value;
        emit activated(value);
    }
}

void JobmanagerWorker::processAborts()
{
    while (!m_abortCommands.isEmpty()) {
        const int id = m_abortCommands.takeFirst();
        // The id stays in this set after the loop, because an outcome of a download already under
        // way can arrive in a later pass and processResult must still recognise it.
        m_abortedJobIds.insert(id);
        if (m_activeJobs.contains(id)) {
            // Only listed here; completeJobs ends the job at the close of the same pass.
            m_completedJobIds.append(id);
        } else {
            // Not loaded: it would run again at the next start. Its row and
            // its file go now.
            const JobDatabase::Job row = m_jobList->select(id);
            if (row.id >= 1)
                removeJobFiles(row);
        }
        m_pendingJobIds.removeAll(id);
        m_retryingFiles.remove(id);
        m_failedFiles.remove(id);
    }
}

void JobmanagerWorker::addNewJobs()
{
    while (!m_newJobs.isEmpty()) {
        JobDatabase::Job job(m_newJobs.takeFirst());
        const Error added = m_jobList->insert(job);
        if (added.type() != Error::NoError) {
            MLOG_WARN(jobManagerWorkerStepLog,
                      QStringLiteral("Error adding job to database %1").arg(added.toString()));
            emit failure(added);
        } else if (job.id < 1) {
            MLOG_WARN(jobManagerWorkerStepLog,
                      QStringLiteral("Invalid id for job after add %1").arg(job.id));
        } else {
            // The id is read after the insert, so it is the one the database gave the row. A job
            // that failed to insert has already left the queue and is not tried again.
            m_pendingJobIds.append(job.id);
        }
    }
}

void JobmanagerWorker::processResults()
{
    while (!m_results.isEmpty())
        processResult(m_results.takeFirst());
}

// Records one outcome: checks that it is expected, puts a good download at its target, then counts
// it, gives it up or queues it for another try. A placement error takes the same path as a
// download error.
void JobmanagerWorker::processResult(const FileResult &result)
{
    const DownloadJobDatabase::File &file = result.file;
    int attempts = file.attempts + 1;
    if (m_abortedJobIds.contains(file.jobid) || !m_activeJobs.contains(file.jobid))
        return;
    ActiveJob &job = *m_activeJobs.value(file.jobid);
    // Only a file handed out has an outcome to record: a second outcome of
    // one file would count it twice and the job would never end.
    auto targets = m_targets.find(file.jobid);
    if (targets == m_targets.end() || !targets->contains(file.id)) {
        MLOG_WARN(jobManagerWorkerStepLog,
                  QStringLiteral("Outcome of a file not handed out [%1] %2")
                      .arg(file.id)
                      .arg(file.localpath));
        return;
    }
    // Taking the entry out is what makes a second outcome of this file fail the check above. From
    // here on, target is the final path, while file.localpath is where the download was written.
    const QString target = targets->take(file.id);
    bool retry = false;
    auto retrying = m_retryingFiles.find(file.jobid);
    if (retrying != m_retryingFiles.end() && retrying->contains(file.id)) {
        retry = true;
        // For a retry the count continues from the waiting entry: one stored with 1 attempt makes
        // this outcome attempt 2.
        attempts = retrying->value(file.id)->file.attempts + 1;
        retrying->remove(file.id);
    }
    Error error = result.error;
    if (error.type() == Error::NoError)
        error = putInPlace(job, file, target);

    if (error.type() != Error::NoError) {
        if (job.database->setStatusAndAttempts(file.id, attempts, DownloadJobFile::Failed)
                .error.type()
            != Error::NoError)
            MLOG_WARN(jobManagerWorkerStepLog,
                      QStringLiteral("Unable to update after error [%1] %2 : %3")
                          .arg(file.id)
                          .arg(file.localpath, error.toString()));
        const QString line = QStringLiteral("[%1] attempt: %2  path: %3  error: %4")
                                 .arg(file.id)
                                 .arg(attempts)
                                 .arg(file.localpath, error.toString());
        // An authentication error is reported but adds nothing to the job's counts and queues no
        // retry here.
        if (error.type() == Error::AuthenticationError) {
            emit failure(error);
        } else if (error.type() == Error::PermissionDenied
                   || error.type() == Error::NoSpaceOnDevice) {
            // An entry in the way that the job may not touch, a folder it
            // may not write, a read-only or full volume: another try would
            // meet the same, and the job's other files go on.
            job.failed(file.bytes, error.toString());
            MLOG_WARN(jobManagerWorkerStepLog,
                      QStringLiteral("Download refused - giving up ") + line);
        } else if (retry && attempts >= MaxAttempts) {
            job.failed(file.bytes, error.toString());
            MLOG_WARN(jobManagerWorkerStepLog,
                      QStringLiteral("Download error - giving up ") + line);
        } else {
            MLOG_WARN(jobManagerWorkerStepLog, QStringLiteral("Download error ") + line);
            auto failed = std::make_shared<JobError>();
            failed->time = m_clock();
            failed->error = error;
            failed->file = file;
            failed->file.localpath = target; // handed out again to its temporary name
            failed->file.attempts = attempts;
            failed->file.handedOut = true; // its part, if any, is the job's own
            failed->file.root = job.description.path;
            // A file waiting here is not yet in the job's counts, which keeps checkCompleted from
            // ending the job before its retry.
            m_failedFiles[file.jobid].append(failed);
        }
    } else {
        if (job.database->setStatusAndAttempts(file.id, attempts, DownloadJobFile::Completed)
                .error.type()
            != Error::NoError)
            MLOG_WARN(jobManagerWorkerStepLog,
                      QStringLiteral("Unable to update after succcess [%1] %2 : %3")
                          .arg(file.id)
                          .arg(file.localpath, error.toString()));
        job.completed += Count(1, file.bytes);
    }
    checkCompleted(job);
    emit updated_queue(job.id, {job.completed, job.total});
}

Error JobmanagerWorker::putInPlace(const ActiveJob &job,
                                   const DownloadJobDatabase::File &file,
                                   const QString &target)
{
    // The download went to the temporary name (or a short hidden one when
    // that name was too long) in the target's folder; verified, only now is
    // it put at the target, from a descriptor of the job's folder and never
    // over what the user has there.
    if (target.isEmpty() || !is_path_inside(job.description.path, target))
        return Error(Error::CannotCreate, QStringLiteral("No target for %1").arg(file.localpath));
    const int slash = target.lastIndexOf(QLatin1Char('/'));
    // Both paths must share one folder. For target "/r/a/b.txt" the last slash is at 4 and the
    // prefix is "/r/a/": "/r/a/.x" passes, "/r/a/c/.x" has its last slash at 6, and "/r/b/.x" has
    // the right index but the wrong prefix.
    if (file.localpath.lastIndexOf(QLatin1Char('/')) != slash
        || !file.localpath.startsWith(target.left(slash + 1)))
        return Error(Error::CannotCreate,
                     QStringLiteral("The download of %1 is not beside it: %2")
                         .arg(target, file.localpath));
    QByteArray name;
    Error error;
    const Platform::Descriptor folder(RestorePlacement::openFolderOf(job.description.path,
                                                                     job.folderIdentity,
                                                                     target,
                                                                     false,
                                                                     &name,
                                                                     &error));
    if (folder.get() < 0)
        return error;
    QByteArray placedAs;
    return RestorePlacement::place(folder.get(),
                                   QFile::encodeName(file.localpath.mid(slash + 1)),
                                   name,
                                   target,
                                   &placedAs);
}

void JobmanagerWorker::checkCompleted(const ActiveJob &job)
{
    // Until queued reaches total, more files are to come and matching counts prove nothing. After
    // that, 10 files end the job as 10 completed or as 9 completed and 1 error. The last test
    // keeps an id from being listed again by a later outcome.
    if (job.queued == job.total
        && (job.completed == job.total || job.completed + job.errors == job.total)
        && !m_completedJobIds.contains(job.id))
        m_completedJobIds.append(job.id);
}

void JobmanagerWorker::completeJobs()
{
    while (!m_completedJobIds.isEmpty()) {
        const ActiveJobPtr job = m_activeJobs.value(m_completedJobIds.takeFirst());
        // An id no longer in m_activeJobs gives a null pointer and is skipped. This matters
        // because processAborts appends without looking for repeats.
        if (job)
            endJob(job);
    }
}
