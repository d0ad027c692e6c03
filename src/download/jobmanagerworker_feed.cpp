// The restore job worker's loading and feeding: jobs reset and loaded with
// their counts, batches handed to the download manager, zero-byte files
// written in place, failed files handed out again. On the worker's thread,
// under the data mutex.
#include "download/jobmanagerworker.h"
#include "download/restoreplacement.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/beneath.h"
#include "foundation/platform/beneathwrite.h"
#include "foundation/platform/descriptor.h"
#include "foundation/platform/fileops.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>

namespace {

const Log::LoggerRef jobManagerWorkerFeedLog("JMW");

// A job's file database is only ever opened where it exists: an open
// would make an empty one, which every count would call done.
bool jobFileExists(const QString &path)
{
    return QFileInfo(path).isFile();
}

} // namespace

// Prepares every job in the list for loading: its file statuses are reset in the database and its
// id is queued in m_pendingJobIds. The jobs themselves are created later, by loadPendingJobs.
void JobmanagerWorker::resetJobs()
{
    const JobDatabase::SelectResult all = m_jobList->selectAll();
    if (all.error.type() != Error::NoError) {
        MLOG_WARN(jobManagerWorkerFeedLog,
                  QStringLiteral("unable to reset database %1").arg(all.error.toString()));
        // Without the list no job can be queued, so this error is signalled as well as logged.
        // Trouble with a single job below only leaves that job out.
        emit failure(all.error);
        return;
    }
    for (const JobDatabase::Job &row : all.jobs) {
        if (jobFileExists(row.databasepath)) {
            DownloadJobDatabase database(row.name, row.databasepath);
            if (database.open().type() != Error::NoError) {
                MLOG_WARN(jobManagerWorkerFeedLog,
                          QStringLiteral("Unable to open database %1").arg(row.databasepath));
                // The job is not queued for loading, but its row and file stay on disk, so a later
                // reset can try it again.
                continue;
            }
            const DownloadJobDatabase::UpdateResult reset = database.resetStatuses();
            // This object serves the reset only; loadJob opens the file again through a database
            // object that lives as long as the loaded job.
            database.close();
            if (reset.error.type() != Error::NoError) {
                MLOG_WARN(jobManagerWorkerFeedLog,
                          QStringLiteral("Unable to update database %1").arg(row.databasepath));
                continue;
            }
            MLOG_TRACE(jobManagerWorkerFeedLog,
                       QStringLiteral("Reset %1 files for queue %2 @ %3")
                           .arg(reset.rows)
                           .arg(row.id)
                           .arg(row.databasepath));
        }
        // A job whose file is gone is loaded too: the load ends it.
        m_pendingJobIds.append(row.id);
        // Marks the job for counting from its database. A job loaded without this mark starts with
        // all its counts at zero.
        m_recountJobIds.insert(row.id);
    }
}

// Each id leaves the list before its row is looked at, so a job that is skipped or fails to load
// is not tried again by this loop.
void JobmanagerWorker::loadPendingJobs()
{
    while (!m_pendingJobIds.isEmpty()) {
        const JobDatabase::Job row = m_jobList->select(m_pendingJobIds.takeFirst());
        if (m_abortedJobIds.contains(row.id))
            continue;
        if (row.id < 1) {
            MLOG_ERROR(jobManagerWorkerFeedLog,
                       QStringLiteral("Invalid job returned from database %1").arg(row.id));
            continue;
        }
        loadJob(row);
    }
}

// Builds the job in memory from its row and ends in one of three ways: the job is active and
// announced, it is ended because its file is gone, or it is left unloaded with its data kept on
// disk because the file could not be read.
void JobmanagerWorker::loadJob(const JobDatabase::Job &row)
{
    auto job = std::make_shared<ActiveJob>();
    job->id = row.id;
    job->description = row.description();
    job->total = Count(row.files, row.bytes);
    job->database = std::make_shared<DownloadJobDatabase>(row.name, row.databasepath);
    job->folderIdentity = row.folderIdentity;
    // The older load stays in m_activeJobs for now. Each way out below must replace or remove it,
    // or a job with a closed database would go on being fed.
    if (const ActiveJobPtr loaded = m_activeJobs.value(row.id))
        loaded->database->close(); // loaded again: the new load replaces it

    if (!jobFileExists(row.databasepath)) {
        // Nothing tells which files were restored: none counts as done.
        MLOG_WARN(jobManagerWorkerFeedLog,
                  QStringLiteral("Queue database missing, ending the job : %1 : %2")
                      .arg(row.name, row.databasepath));
        // With everything queued and everything in error, completed stays at zero, so
        // completed_job reports the whole job as failed.
        job->queued = job->total;
        job->errors = job->total;
        m_activeJobs.insert(row.id, job);
        endJob(job);
        return;
    }
    const Error opened = job->database->open();
    if (opened.type() != Error::NoError) {
        // Kept for the next start: the file may be readable then.
        MLOG_WARN(jobManagerWorkerFeedLog,
                  QStringLiteral("Unable to open database for queue. Keeping it : %1 : %2 : %3")
                      .arg(opened.toString(), row.name, row.databasepath));
        m_activeJobs.remove(row.id);
        return;
    }
    if (m_recountJobIds.contains(row.id)) {
        MLOG_TRACE(jobManagerWorkerFeedLog,
                   QStringLiteral("Job needs recount %1").arg(job->toString()));
        // Work from earlier runs is taken from the file's own records. With 4 of 10 files
        // completed there, the job starts at 4 queued and 4 completed, leaving 6 to hand out, and
        // errors begin at zero again.
        const DownloadJobDatabase::CountResult done = job->database->countCompleted();
        if (done.error.type() != Error::NoError) {
            MLOG_WARN(jobManagerWorkerFeedLog,
                      QStringLiteral("Unable to recount %1").arg(done.error.toString()));
            job->database->close();
            m_activeJobs.remove(row.id);
            return;
        }
        job->queued = done.count;
        job->completed = done.count;
        job->assumedOk = done.count;
    }
    // The job is only noted as completed here and is still inserted and announced below. A job of
    // zero files and bytes qualifies at once, as both counts are zero.
    if (job->completed == job->total)
        m_completedJobIds.append(row.id);
    m_activeJobs.insert(row.id, job);
    MLOG_TRACE(jobManagerWorkerFeedLog,
               QStringLiteral("Added to active queue startedat: %1  total: %2")
                   .arg(job->assumedOk.toString(), job->total.toString()));
    emit startedQueue(row.id, job->description, {job->assumedOk, job->total});
}

// New files come first: failed ones are looked at only when the whole job has been queued. Jobs
// with higher ids wait for as long as the lowest one is loaded, even while it merely waits for a
// retry.
void JobmanagerWorker::feedDownloads()
{
    // One job a step: the lowest id, until it leaves.
    if (m_activeJobs.isEmpty())
        return;
    const ActiveJobPtr job = m_activeJobs.first();
    if (!job || m_abortedJobIds.contains(job->id))
        return;
    // Files decide and bytes break the tie. With 10 files in total, 9 queued means more to feed;
    // at 10 queued the bytes must also have reached the total.
    const bool allQueued =
        job->queued.files > job->total.files
        || (job->queued.files == job->total.files && job->queued.bytes >= job->total.bytes);
    if (!allQueued)
        feedJob(*job);
    else if (m_failedFiles.contains(job->id))
        readdFailedFiles(*job);
}

// Sorts one selection of files into those refused, those finished on the spot and those to
// download, then sends the last group as a batch. The whole selection counts as queued, whichever
// group a file fell into.
void JobmanagerWorker::feedJob(ActiveJob &job)
{
    const DownloadJobDatabase::SelectResult selected = job.database->select(FeedSize, job.id);
    if (selected.error.type() != Error::NoError) {
        MLOG_WARN(jobManagerWorkerFeedLog,
                  QStringLiteral("Error selecting files %1").arg(selected.error.toString()));
        // Nothing was counted as queued, so a later step makes the same selection again.
        return;
    }
    QList<DownloadJobDatabase::File> batch;
    for (DownloadJobDatabase::File file : selected.files) {
        const QString target = targetOf(job.description, file);
        if (target.isEmpty()) {
            failRefusedFile(job, file, QStringLiteral("it lies outside the job's folder"));
            continue;
        }
        file.localpath = target;
        if (!openJobFolder(job)) {
            failRefusedFile(job, file, job.folderError.message());
            continue;
        }
        // The folder's path and identity travel with the file, so that the download can check it
        // still writes below the folder the job opened.
        file.root = job.description.path;
        file.rootIdentity = job.folderIdentity;
        if (file.bytes == 0) {
            // Three outcomes: a file made in place is finished, a refusal or a full device fails
            // it for good, and with another error it stays in the batch and is handed to the
            // download manager like a file with content.
            const Error empty = completeEmptyFile(job, file);
            if (empty.type() == Error::NoError)
                continue;
            if (empty.type() == Error::PermissionDenied || empty.type() == Error::NoSpaceOnDevice) {
                failRefusedFile(job, file, empty.message());
                continue;
            }
        }
        batch.append(file);
    }
    // The rows keep their targets; the downloads go to the temporary names.
    const DownloadJobDatabase::UpdateResult sent =
        job.database->setStatusAndLocalPath(&batch, DownloadJobFile::Sent);
    // A failed update is only logged; the batch still goes out and is counted.
    if (sent.error.type() != Error::NoError)
        MLOG_WARN(jobManagerWorkerFeedLog,
                  QStringLiteral("Error updating state err: %1 count: %2")
                      .arg(sent.error.toString())
                      .arg(sent.failures));
    // The result will come back with the temporary path, so the final one is remembered by file id
    // before it is overwritten in the batch.
    QHash<int, QString> &targets = m_targets[job.id];
    for (DownloadJobDatabase::File &file : batch) {
        targets.insert(file.id, file.localpath);
        file.localpath = temporaryPath(file.localpath);
    }
    MLOG_TRACE(jobManagerWorkerFeedLog,
               QStringLiteral("pushed %1 (%2)").arg(job.toString(), selected.count.toString()));
    // Adds the selection and not the batch: of 10 selected files with 2 empty and 1 refused, 7 are
    // sent but queued grows by 10. Neither completeEmptyFile nor failRefusedFile may therefore add
    // to it.
    job.queued += selected.count;
    emit download(batch);
    // A batch of zero-byte or refused files only may have ended the job.
    checkCompleted(job);
}

// Only the first call opens anything. Later calls answer from folderError, so all files of the job
// share one verdict while it stays loaded.
bool JobmanagerWorker::openJobFolder(ActiveJob &job)
{
    if (!job.folderOpened) {
        // Set before the attempt, so that a refusal is remembered too and not tried again for the
        // next file.
        job.folderOpened = true;
        // A job loaded again keeps to the folder it first opened, whatever
        // was put at its path while the program was not running.
        const bool known = !job.folderIdentity.isEmpty();
        const Platform::Descriptor folder(
            known ? Platform::openTargetRoot(job.description.path, job.folderIdentity)
                  : Platform::openOrMakeTargetRoot(job.description.path));
        // errno must still be the one left by the failed open, so no other call that could change
        // it belongs in between.
        if (folder.get() < 0)
            job.folderError = Platform::targetRootError(job.description.path, errno);
        else if (!known)
            job.folderIdentity = Platform::folderIdentity(folder.get());
        // An open folder without a readable identity is refused as well: files could not be
        // checked against it, and an empty identity in the row would read as "never opened" at the
        // next load.
        if (folder.get() >= 0 && job.folderIdentity.isEmpty())
            job.folderError =
                Error(Error::CannotCreate,
                      QStringLiteral("Unable to read what %1 is").arg(job.description.path));
        else if (folder.get() >= 0 && !known)
            m_jobList->setFolderIdentity(job.id, job.folderIdentity);
        if (job.folderError.type() != Error::NoError)
            MLOG_WARN(jobManagerWorkerFeedLog,
                      QStringLiteral("The job's folder is refused : %1")
                          .arg(job.folderError.message()));
    }
    return job.folderError.type() == Error::NoError;
}

// Returns NoError once the file is at its target; otherwise the caller decides by the error type
// whether to refuse it or download it. The job's queued count is left to feedJob.
Error JobmanagerWorker::completeEmptyFile(ActiveJob &job, DownloadJobDatabase::File &file)
{
    // Made under a fresh hidden name in the target's folder (opened below
    // the job's folder, no link followed) and put in place like a download:
    // never over a file the user has there, and the user's alone as a
    // downloaded file is.
    QByteArray name;
    Error error;
    const Platform::Descriptor folder(RestorePlacement::openFolderOf(job.description.path,
                                                                     job.folderIdentity,
                                                                     file.localpath,
                                                                     true,
                                                                     &name,
                                                                     &error));
    bool done = folder.get() >= 0;
    if (done) {
        // openat works relative to the open folder, so only the last part of the sibling's path is
        // used for making, placing and removing the file.
        const QString temporary = Platform::temporarySibling(file.localpath);
        const QByteArray part = QFile::encodeName(temporary.mid(temporary.lastIndexOf('/') + 1));
        // O_EXCL makes this fail if the name already exists, so an existing entry is never opened
        // or emptied, and mode 0600 gives access to the owner alone.
        Platform::Descriptor empty(::openat(folder.get(),
                                            part.constData(),
                                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                            0600));
        done = empty.get() >= 0;
        if (!done) {
            // Saved first, because building the message may run calls that overwrite errno.
            const int failed = errno;
            error = Platform::writeError(temporary.left(temporary.lastIndexOf('/')),
                                         failed,
                                         QStringLiteral("Unable to make %1 : %2")
                                             .arg(temporary, Platform::errorText(failed)));
        } else {
            // The date is set while the descriptor is open and before the file gets its real name,
            // so it does not appear there with the wrong date. A failure here does not fail the
            // file.
            if (!Platform::setModifiedTime(empty.get(), file.modified).ok())
                MLOG_WARN(jobManagerWorkerFeedLog,
                          QStringLiteral("Unable to set modified date for zero byte file %1")
                              .arg(file.localpath));
            empty.close();
            QByteArray placedAs;
            // If placing fails, the hidden file is unlinked below, so no stray entry stays in the
            // user's folder.
            error = RestorePlacement::place(folder.get(), part, name, file.localpath, &placedAs);
            done = error.type() == Error::NoError;
            if (!done)
                ::unlinkat(folder.get(), part.constData(), 0);
        }
    }
    if (done) {
        // One file of zero bytes. It counts in assumedOk as well because no download will report
        // it, and the progress signal below is built from that count.
        job.completed += Count(1, 0);
        job.assumedOk += Count(1, 0);
        file.status = DownloadJobFile::Completed;
        const Error stored = job.database->setStatus(file);
        if (stored.type() != Error::NoError)
            MLOG_WARN(jobManagerWorkerFeedLog,
                      QStringLiteral("Unable to update database after zero byte fiel %1")
                          .arg(stored.toString()));
        else
            MLOG_TRACE(jobManagerWorkerFeedLog,
                       QStringLiteral("Zero byte complete %1").arg(file.localpath));
    }
    MLOG_TRACE(jobManagerWorkerFeedLog,
               QStringLiteral("Updating queue stats. Assumedok: %1  total: %2")
                   .arg(job.assumedOk.toString(), job.total.toString()));
    // Sent after a failure too, with the counts unchanged.
    emit startedQueue(job.id, job.description, {job.assumedOk, job.total});
    return error;
}

void JobmanagerWorker::failRefusedFile(ActiveJob &job,
                                       DownloadJobDatabase::File &file,
                                       const QString &why)
{
    // Never handed out, never retried: counted as failed at once.
    MLOG_WARN(jobManagerWorkerFeedLog,
              QStringLiteral("Refused [%1]: %2 in the job's folder %3 : %4")
                  .arg(file.id)
                  .arg(file.localpath.isEmpty() ? file.relativeuri : file.localpath,
                       job.description.path,
                       why));
    // The attempt is recorded together with the Failed status. If that write fails, the file is
    // still counted below, so the job can reach its total and end.
    if (job.database->setStatusAndAttempts(file.id, file.attempts + 1, DownloadJobFile::Failed)
            .error.type()
        != Error::NoError)
        MLOG_WARN(jobManagerWorkerFeedLog,
                  QStringLiteral("Unable to update after error [%1]").arg(file.id));
    job.failed(file.bytes, why);
}

// Hands out again the failed files whose delay has passed and leaves the others in the list for a
// later step.
void JobmanagerWorker::readdFailedFiles(ActiveJob &job)
{
    // With 10 files in total, 7 completed, 1 in error and 2 waiting here, the sum is 10 and the
    // retry goes ahead; with one file still downloading it is 9 and the method returns.
    QList<JobErrorPtr> &failed = m_failedFiles[job.id];
    // Only once nothing else of the job is out: the given-up files count as
    // done here, so the other failed files are still tried.
    if (failed.size() + job.completed.files + job.errors.files != job.total.files)
        return;
    // Read once, so that every entry is judged against the same moment.
    const qint64 now = m_clock();
    // Progress is shown as if everything but the retried files were done: with 10 files and 2
    // going out again, the signal reports 8 of 10.
    Count running = job.total;
    QList<DownloadJobDatabase::File> batch;
    for (auto it = failed.begin(); it != failed.end();) {
        // A copy of the shared pointer, which keeps the entry valid after it is erased from the
        // list.
        const JobErrorPtr entry = *it;
        // The comparison includes the limit: a failure recorded at second 1000 still waits at 1030
        // and goes out from 1031 on.
        if (entry->time + RetryDelaySecs >= now) {
            ++it;
            continue;
        }
        MLOG_WARN(jobManagerWorkerFeedLog,
                  QStringLiteral("Adding back [%1] attempt: %2  path: %3  error: %4")
                      .arg(entry->file.id)
                      .arg(entry->file.attempts)
                      .arg(entry->file.localpath, entry->error.toString()));
        // The same entry moves to the retrying files, so its attempt count stays available while
        // the download runs.
        m_retryingFiles[job.id].insert(entry->file.id, entry);
        // MaxAttempts - 1 is 4, so a file with four attempts behind it leaves for its fifth and
        // last. The flag must be set before the copy below, or the download would not carry it.
        if (entry->file.attempts >= MaxAttempts - 1)
            entry->file.lastAttempt = true;
        running = running - Count(1, entry->file.bytes);
        // Only the copy gets the temporary path; the entry keeps the final one, which a further
        // retry needs again.
        DownloadJobDatabase::File file = entry->file;
        m_targets[job.id].insert(file.id, file.localpath);
        file.localpath = temporaryPath(file.localpath);
        file.root = job.description.path;
        file.rootIdentity = job.folderIdentity;
        batch.append(file);
        it = failed.erase(it);
    }
    // feedDownloads checks only whether the job has an entry, so an empty list must go. The
    // reference "failed" is dead after the removal and must not be used below.
    if (failed.isEmpty())
        m_failedFiles.remove(job.id);
    // When no file was due, neither progress nor a batch is sent.
    if (batch.isEmpty())
        return;
    emit startedQueue(job.id, job.description, {running, job.total});
    emit download(batch);
}
