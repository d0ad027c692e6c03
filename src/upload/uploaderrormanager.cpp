/*
 * Turns upload results and scanner findings into a table of failed uploads grouped by backup
 * folder, and turns that table into rescan requests and published counts. Results and findings end
 * in record or resolve, which must keep the file-to-folder map, the folder's errors and its path
 * index in step, since each is looked up alone elsewhere. Both start the push timer, and record
 * the check timer too; each timer is stopped again by its own slot once it has nothing left to do.
 * All times are compared with each other, so they have to come from the same clock.
 */
#include "upload/uploaderrormanager.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/timeutils.h"
#include "managers/message.h"
#include "managers/messages/exceptionmanagermessage.h"
#include "managers/messages/mountpointmessage.h"
#include "managers/messages/scanmanagermessage.h"
#include "managers/messages/uploaderrormanagermessage.h"
#include "upload/mupl.h"
#include "upload/uploadstub.h"

#include <QList>
#include <QSet>

namespace {

const Log::LoggerRef uploadErrorManagerLog("UEM");

// Forces no type, which leaves the choice in a pass to isDue alone.
const UploadErrorManager::force_retry_func never = [](int) {
    return false;
};
// Takes errors whatever their age, including CapacityError, which isDue refuses at any age.
// Entries under a write lock or already resolving are still passed over by retryPass.
const UploadErrorManager::force_retry_func always = [](int) {
    return true;
};

} // namespace

qint64 UploadErrorManager::monotonicMsecs()
{
    return monotonic_msecs();
}

UploadErrorManager::UploadErrorManager(QObject *parent)
    : AbstractManager(new UploadErrorManagerWorker, parent)
    , m_clock(monotonicMsecs)
    , m_pushTimer(this)
    , m_checkTimer(this)
{
    // The names are spelled as in the signal and slot signatures, because a queued connection
    // finds its argument types by that text.
    qRegisterMetaType<UploadError>("UploadErrorManager::UploadError");
    qRegisterMetaType<force_retry_func>("UploadErrorManager::force_retry_func");
    Error::registerMetaType();
    // Counting from construction makes the first push wait out PushSpacingMsecs as well.
    m_pushClock = now();
    m_pushTimer.setInterval(PushInterval);
    m_checkTimer.setInterval(CheckInterval);
    connect(&m_pushTimer, &QTimer::timeout, this, &UploadErrorManager::push_errors);
    connect(&m_checkTimer, &QTimer::timeout, this, &UploadErrorManager::check_errors);
    // record drops failures of these types: a file that is gone or an upload that was called off
    // leaves nothing to retry. Only the keys are looked at.
    m_ignoredTypes.insert(Error::DoesNotExist, Error::DoesNotExist);
    m_ignoredTypes.insert(Error::Cancelled, Error::Cancelled);
}

UploadErrorManager::~UploadErrorManager() = default;

// A second call runs the base start again but keeps the one stub, so a result is not connected,
// and counted, twice.
void UploadErrorManager::start()
{
    AbstractManager::start();
    if (m_stub)
        return;
    m_stub = mupl::make_stub();
    m_stub->forward_all = true;
    connect(m_stub.get(), &mupl::uploadstub::finished, this, &UploadErrorManager::upload_finished);
}

// Times already stored in m_lastSeen and the folders are not converted, and differences between
// two clocks mean nothing; that is why the call belongs before the first error.
void UploadErrorManager::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(monotonicMsecs);
    m_pushClock = now();
}

qint64 UploadErrorManager::now() const
{
    return m_clock();
}

// Starting a running QTimer begins its interval anew, so failures arriving faster than the
// interval would put off the timeout again and again. Leaving an active timer alone avoids that.
void UploadErrorManager::startIfStopped(QTimer &timer)
{
    if (!timer.isActive())
        timer.start();
}

bool UploadErrorManager::hasErrors() const
{
    return !m_fileFolders.isEmpty();
}

// Sorts one engine result into record or resolve. The request's tag serves as the backup folder
// id, and its meta must carry both row ids, or the result is only logged. A success is resolved by
// file id alone, whatever folder the error was kept under.
void UploadErrorManager::upload_finished(std::shared_ptr<mupl::uploadrequest> req, Error err)
{
    if (!req || !req->data || req->data->tag == -1)
        return;
    const mupl::uploaddata &data = *req->data;
    if (err.type() != Error::NoError)
        MLOG_WARN(uploadErrorManagerLog,
                  QStringLiteral("Detected upload error: %1 => %2")
                      .arg(data.local, err.toString()));
    const auto id = data.meta.constFind(QStringLiteral("id"));
    const auto parent = data.meta.constFind(QStringLiteral("parent"));
    if (id == data.meta.constEnd() || parent == data.meta.constEnd())
        return;
    if (err.type() != Error::NoError)
        record(id->toInt(), parent->toInt(), err, data.local, data.tag);
    else
        resolve(id->toInt());
}

// Adds an entry on the first failure of an id and raises its attempts on later ones. A new entry
// goes into m_fileFolders, the folder's errors and byPath together, because resolve needs all
// three to take it out again.
void UploadErrorManager::record(int id,
                                int parent,
                                const Error &error,
                                const QString &path,
                                int folderId)
{
    if (m_ignoredTypes.contains(error.type()))
        return;
    // A file moved to another backup folder keeps one error, in its new folder.
    const auto previous = m_fileFolders.constFind(id);
    // Resolving first emits clearedError and removes the old entry, so the failure below counts as
    // a first one, with attempts back at 1.
    if (previous != m_fileFolders.constEnd() && previous.value() != folderId)
        resolve(id);
    const qint64 moment = now();
    auto folder = m_folders.find(folderId);
    if (folder == m_folders.end()) {
        folder = m_folders.insert(folderId, Folder());
        folder->id = folderId;
        // A new folder counts as just rescanned, so check_errors leaves it alone for its first
        // FolderRetryMsecs.
        folder->since = moment;
    }
    m_fileFolders.insert(id, folderId);
    // The time is kept under the type of this failure, while an existing entry keeps its first
    // error. A file that failed with one type and then with another is still judged by the first
    // type's time.
    m_lastSeen.insert(error.type(), moment);

    auto kept = folder->errors.find(id);
    if (kept == folder->errors.end()) {
        UploadError added;
        added.error = error;
        added.id = id;
        added.parent = parent;
        added.folderId = folderId;
        added.path = path;
        added.attempts = 1;
        added.state = UploadError::Detected;
        added.since = moment;
        folder->errors.insert(id, added);
        folder->byPath.insert(path, id);
        MLOG_TRACE(uploadErrorManagerLog,
                   QStringLiteral("Upload error detected mp:%1 id:%2 err:%3 path:%4")
                       .arg(folderId)
                       .arg(id)
                       .arg(error.toString(), path));
        emit addedError(added);
    } else {
        // Path and parent stay as first recorded, so the byPath key still equals kept->path, by
        // which resolve removes it.
        kept->attempts += 1;
        kept->state = UploadError::Redetected;
        kept->since = moment;
        MLOG_TRACE(uploadErrorManagerLog,
                   QStringLiteral("Upload error redetected attempts:%1 mp:%2 err:%3")
                       .arg(kept->attempts)
                       .arg(folderId)
                       .arg(kept->error.toString()));
        const UploadError updated = *kept;
        emit updatedError(updated);
    }
    startIfStopped(m_checkTimer);
    startIfStopped(m_pushTimer);
}

// Takes an entry out of all three tables and tells the model. An unknown id does nothing, so
// callers pass any id without checking whether it ever failed.
void UploadErrorManager::resolve(int id)
{
    const auto owner = m_fileFolders.find(id);
    if (owner == m_fileFolders.end())
        return;
    const auto folder = m_folders.find(owner.value());
    m_fileFolders.erase(owner);
    if (folder == m_folders.end())
        return;
    const auto kept = folder->errors.find(id);
    if (kept == folder->errors.end())
        return;
    MLOG_TRACE(uploadErrorManagerLog,
               QStringLiteral("Upload error resolved: (%2) %1")
                   .arg(kept->path)
                   .arg(kept->attempts));
    // Removes this id only, as several ids may share a path. It has to come before the erase
    // below, which destroys kept->path.
    folder->byPath.remove(kept->path, id);
    // The folder itself stays even when this was its last error, so its rescan time still spaces
    // the next retry.
    folder->errors.erase(kept);
    emit clearedError(id);
    startIfStopped(m_pushTimer);
}

// An error type is due once more than DueAfterMsecs has passed since it was last seen on any file.
// Last seen at 1000, it is not due at 601000 but is at 601001.
bool UploadErrorManager::isDue(int type, qint64 moment) const
{
    // Time alone does not bring these back; they are retried only when the pass's function forces
    // the type.
    if (type == Error::CapacityError)
        return false;
    const auto seen = m_lastSeen.constFind(type);
    if (seen == m_lastSeen.constEnd())
        return true;
    return seen.value() + DueAfterMsecs < moment;
}

void UploadErrorManager::check_errors()
{
    if (!hasErrors()) {
        m_checkTimer.stop();
        return;
    }
    // m_lastSeen keeps types whose errors have all been resolved, so a due type here only shows
    // that a pass may be worthwhile. retryPass judges each entry by itself.
    const qint64 moment = now();
    bool anyDue = false;
    for (auto seen = m_lastSeen.constBegin(); seen != m_lastSeen.constEnd() && !anyDue; ++seen)
        anyDue = isDue(seen.key(), moment);
    if (!anyDue)
        return;
    for (Folder &folder : m_folders) {
        if (!folder.errors.isEmpty() && moment - folder.since > FolderRetryMsecs)
            retryPass(folder, never);
    }
    startIfStopped(m_pushTimer);
}

// Collects the parent folders of the errors to be retried and asks for their rescan in one
// message. Nothing is uploaded from here: the scan finds the files again, and its findings set the
// entries to Resolving.
void UploadErrorManager::retryPass(Folder &folder, const force_retry_func &retry)
{
    const qint64 moment = now();
    // While a write lock stands, errors that are write locks themselves are held back even from a
    // forced pass; errors of other types still go through.
    const bool locked = m_lockError.isWriteLocked();
    QSet<int> parents;
    for (UploadError &error : folder.errors) {
        const int type = error.error.type();
        if (locked && error.error.isWriteLocked())
            continue;
        if (!(retry && retry(type)) && !isDue(type, moment))
            continue;
        // An upload is already on its way for this file. Its next failure sets Redetected, which
        // makes the entry eligible again.
        if (error.state == UploadError::Resolving) {
            MLOG_TRACE(uploadErrorManagerLog,
                       QStringLiteral("File %1 is already resolving").arg(error.path));
            continue;
        }
        error.since = moment;
        // A set, so files sharing a folder ask for it once: two files under parent 5 and one under
        // 7 give 5 and 7.
        parents.insert(error.parent);
    }
    if (!parents.isEmpty()) {
        // Moved only when a rescan is really requested, so a pass that found nothing does not
        // delay the next one.
        folder.since = moment;
        UploadErrorManagerMessage::RescanMap rescan;
        rescan.insert(folder.id, parents);
        publish(std::make_unique<Message>(Message::UploadError,
                                          std::make_unique<UploadErrorManagerMessage>(rescan)));
    }
    if (!hasErrors())
        m_checkTimer.stop();
}

void UploadErrorManager::retryAll(const force_retry_func &retry)
{
    // A publication may deliver to a subscriber on this thread that calls
    // back in; the ids are taken first so that the walk never meets a
    // changed table.
    const QList<int> ids = m_folders.keys();
    for (const int id : ids) {
        const auto folder = m_folders.find(id);
        if (folder != m_folders.end())
            retryPass(*folder, retry);
    }
}

void UploadErrorManager::push_errors()
{
    const qint64 moment = now();
    // The timer is left running, so the push is tried again at the next tick. After a push at
    // 10000, ticks at 10400 and 10900 return here and the one at 11400 publishes.
    if (moment - m_pushClock < PushSpacingMsecs)
        return;
    // The map holds the whole state, not the change: a folder missing from it has no errors, and
    // an empty map means there are none at all.
    UploadErrorManagerMessage::CountMap counts;
    for (const Folder &folder : qAsConst(m_folders)) {
        if (!folder.errors.isEmpty())
            counts.insert(folder.id, folder.errors.size());
    }
    // Stopped before publishing, so a change made by a subscriber during the publication can start
    // it again and gets its own push.
    m_pushTimer.stop();
    m_pushClock = moment;
    publish(std::make_unique<Message>(Message::UploadError,
                                      std::make_unique<UploadErrorManagerMessage>(counts)));
}

void UploadErrorManager::queue_error_push()
{
    startIfStopped(m_pushTimer);
}

void UploadErrorManager::retryRequested(int mountpointId)
{
    MLOG_TRACE(uploadErrorManagerLog,
               QStringLiteral("Retry requested of errors for mountpoint: %1").arg(mountpointId));
    if (mountpointId == -1) {
        retryAll(always);
        return;
    }
    // A folder enters the table with its first recorded error, so a request for one that has had
    // none ends here.
    const auto folder = m_folders.find(mountpointId);
    if (folder == m_folders.end()) {
        MLOG_WARN(uploadErrorManagerLog,
                  QStringLiteral("Invalid retryRequested %1").arg(mountpointId));
        return;
    }
    retryPass(*folder, always);
}

void UploadErrorManager::retry_requested(UploadErrorManager::force_retry_func retry)
{
    // An empty function turns into a pass that takes due errors only.
    retryAll(retry ? retry : never);
}

void UploadErrorManager::processInbox()
{
    while (const Message *message = take()) {
        switch (message->type()) {
        case Message::MountpointMessage:
            handleMountpointMessage(*message);
            break;
        case Message::ScanManager:
            handleScanManagerMessage(*message);
            break;
        case Message::ExceptionManager:
            handleExceptionManagerMessage(*message);
            break;
        default:
            break;
        }
    }
}

void UploadErrorManager::handleMountpointMessage(const Message &message)
{
    const auto *content = message.contentAs<MountpointMessage>();
    if (!content || content->action != MountpointMessage::StopMountpoint)
        return;
    const int folderId = content->mountpointId;
    if (m_folders.remove(folderId) > 0)
        MLOG_TRACE(uploadErrorManagerLog,
                   QStringLiteral("deleting mountpoint from error keeping %1").arg(folderId));
    // The signals wait until the walk is over, so a slot that calls back in cannot disturb the
    // iterator. resolve would not serve here: with the folder's entry already gone it returns
    // before emitting.
    QList<int> cleared;
    for (auto it = m_fileFolders.begin(); it != m_fileFolders.end();) {
        if (it.value() == folderId) {
            cleared.append(it.key());
            it = m_fileFolders.erase(it);
        } else {
            ++it;
        }
    }
    for (const int id : qAsConst(cleared))
        emit clearedError(id);
    // The backup-folder manager's count of the folder goes with it.
    if (!cleared.isEmpty())
        startIfStopped(m_pushTimer);
}

void UploadErrorManager::handleScanManagerMessage(const Message &message)
{
    const auto *content = message.contentAs<ScanManagerMessage>();
    if (!content)
        return;
    if (content->kind() == ScanManagerMessage::IgnoredRequest) {
        MLOG_TRACE(uploadErrorManagerLog,
                   QStringLiteral(
                       "ScanManager ignored scanning request for mountpoint %1, folder %2")
                       .arg(content->mountpointId())
                       .arg(content->folderId()));
        return;
    }
    if (content->kind() != ScanManagerMessage::Found)
        return;
    const ScanMessageFindingList findings = content->findings();
    if (!findings)
        return;
    using Finding = ScanManagerMessage::ScanFinding;
    for (const std::shared_ptr<Finding> &finding : qAsConst(*findings)) {
        if (!finding)
            continue;
        const bool isFolder = finding->kind == Finding::Folder;
        if (finding->action == ScanManagerMessage::PersistedError) {
            // Not taken up by the scan: shown like a failed upload until the
            // scan takes the path up or it goes.
            int &id = m_unrecordedIds[finding->path];
            // A path met for the first time reads 0 and gets the next number downwards: -1, then
            // -2. The same path reported again keeps its id, so record raises its attempts instead
            // of adding an entry.
            if (id == 0)
                id = --m_lastUnrecordedId;
            record(id,
                   finding->parent,
                   Error(Error::ErrorType(finding->errorType),
                         finding->note ? *finding->note : QString()),
                   finding->path,
                   finding->mountpoint);
            continue;
        }
        // take gives 0 for a path without such an entry. Any other finding for the path shows that
        // the scan has dealt with it, so the entry ends before the finding itself is handled.
        if (const int unrecorded = m_unrecordedIds.take(finding->path))
            resolve(unrecorded);
        switch (finding->action) {
        case ScanManagerMessage::Added:
        case ScanManagerMessage::Updated: {
            if (isFolder)
                break;
            const auto owner = m_fileFolders.constFind(finding->id);
            if (owner == m_fileFolders.constEnd())
                break;
            const auto folder = m_folders.find(owner.value());
            if (folder == m_folders.end()) {
                MLOG_WARN(uploadErrorManagerLog,
                          QStringLiteral(
                              "Missing mountpoint for error trace. file:%1 mountpoint:%2")
                              .arg(finding->id)
                              .arg(owner.value()));
                break;
            }
            const auto kept = folder->errors.find(finding->id);
            if (kept == folder->errors.end())
                break;
            // Keeps retryPass from asking for the file again until the upload's result arrives: a
            // success removes the entry, a recorded failure turns it into Redetected.
            kept->state = UploadError::Resolving;
            MLOG_TRACE(uploadErrorManagerLog,
                       QStringLiteral("Upload error attempting now: (%2 - %3==%4) %1")
                           .arg(kept->path)
                           .arg(kept->attempts)
                           .arg(kept->id)
                           .arg(finding->id));
            const UploadError updated = *kept;
            emit updatedError(updated);
            break;
        }
        case ScanManagerMessage::PersistedError:
            // A folder the scans could not read, whole or in part: one entry
            // keyed by its negated row id (file ids are positive), retried
            // by scanning the folder again.
            if (isFolder && finding->id > 0)
                record(-finding->id,
                       finding->parent,
                       Error(Error::NotOpen, finding->note ? *finding->note : QString()),
                       finding->path,
                       finding->mountpoint);
            break;
        case ScanManagerMessage::Persisted:
            if (isFolder && finding->id > 0)
                resolve(-finding->id);
            break;
        case ScanManagerMessage::Removed: {
            if (!isFolder) {
                resolve(finding->id);
                break;
            }
            resolve(-finding->id);
            const auto folder = m_folders.constFind(finding->mountpoint);
            if (folder == m_folders.constEnd())
                break;
            // Only what lies below the removed folder: /x/ab/f is not in /x/a.
            // Paths below it sort right after its path with a "/".
            const QString below = finding->path.endsWith(QLatin1Char('/'))
                                      ? finding->path
                                      : finding->path + QLatin1Char('/');
            // The ids are gathered first because resolve removes from byPath, which this loop
            // walks. With /x/a removed the walk starts at /x/a/, so /x/a.txt, sorting before it,
            // is not met, and /x/ab/f ends the walk.
            QList<int> inside;
            for (auto it = folder->byPath.lowerBound(below);
                 it != folder->byPath.constEnd() && it.key().startsWith(below);
                 ++it) {
                if (is_path_inside(finding->path, it.key()))
                    inside.append(it.value());
            }
            for (const int id : qAsConst(inside))
                resolve(id);
            break;
        }
        default:
            break;
        }
    }
}

void UploadErrorManager::handleExceptionManagerMessage(const Message &message)
{
    const auto *content = message.contentAs<ExceptionManagerMessage>();
    if (!content)
        return;
    if (content->action != ExceptionManagerMessage::Locked
        && content->action != ExceptionManagerMessage::LockChanged)
        return;
    // Stored before any pass, since retryPass reads it to decide which errors to hold back.
    m_lockError = content->error;
    if (m_lockError.type() != Error::NoError)
        return;
    MLOG_TRACE(uploadErrorManagerLog, QStringLiteral("Pushing retry of all errors"));
    // The lock is lifted, so write-lock errors are eligible again, though still only those that
    // are due. The folders' rescan spacing is not checked on this way in.
    retryAll(never);
}
