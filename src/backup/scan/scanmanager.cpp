/*
 * Carries traffic both ways between the scan worker and the message system. Signals from the
 * worker arrive in slots connected by the constructor, and nearly all of these wrap their values
 * in a ScanManagerMessage that leaves through publishMessage. In the other direction, processInbox
 * empties the inbox and turns requests into calls on the worker, with separate handlers for
 * mountpoint and network messages. Folders that are not scanned are answered here without the
 * worker, which relies on the id remembered at their start. The worker may be null, in which case
 * nothing is connected and requests to it are dropped.
 */
#include "backup/scan/scanmanager.h"

#include "foundation/log/logger.h"
#include "managers/message.h"
#include "managers/messages/exceptionmanagermessage.h"
#include "managers/messages/mountpointmessage.h"
#include "managers/messages/networkmanagermessage.h"
#include "managers/messages/shellmanagermessage.h"
#include "managers/messages/taskmanagermessage.h"
#include "managers/messages/uploaderrormanagermessage.h"

#include <QMetaType>

#include <memory>

namespace {

const Log::LoggerRef scanManagerLog("SM");

// Values outside the enumerations are not passed on.
Scan::ScanType knownScanType(Scan::ScanType type)
{
    // Receivers get one of these three types or 0. A new scan type has to be listed here too, or
    // it will be published as 0.
    switch (type) {
    case Scan::Full:
    case Scan::Discovered:
    case Scan::Partial:
        return type;
    }
    return Scan::ScanType(0);
}

} // namespace

ScanManager::ScanManager(ScanManagerWorker *worker, QObject *parent)
    : AbstractManager(worker, parent)
{
    // A queued signal needs argument types that Qt's meta-type system knows, so these are
    // registered before any connection is made. This matters when the worker lives in another
    // thread.
    qRegisterMetaType<ScanManagerWorker::ScanResults>("ScanManagerWorker::ScanResults");
    qRegisterMetaType<Scan::ScanProgress>("Scan::ScanProgress");
    qRegisterMetaType<Scan::ScanType>("Scan::ScanType");
    qRegisterMetaType<ScanCounts::Counts>("ScanCounts::Counts");
    qRegisterMetaType<QList<int>>("QList<int>");
    qRegisterMetaType<ScanManagerMessage::ScanMountpointStatusReasons>(
        "ScanManagerMessage::ScanMountpointStatusReasons");
    qRegisterMetaType<ScanMessageFindingList>("ScanMessageFindingList");
    if (!worker)
        return;
    // progress, excludeAdded and excludeRemoved stay unpublished.
    using W = ScanManagerWorker;
    connect(worker, &W::done, this, &ScanManager::done);
    connect(worker, &W::found, this, &ScanManager::found);
    connect(worker, &W::scanning, this, &ScanManager::scanning);
    connect(worker, &W::available, this, &ScanManager::available);
    connect(worker, &W::unavailable, this, &ScanManager::unavailable);
    connect(worker, &W::mountpointCreated, this, &ScanManager::mountpointCreated);
    connect(worker, &W::mountpointDeleted, this, &ScanManager::mountpointDeleted);
    connect(worker, &W::cancelActions, this, &ScanManager::cancelActions);
    connect(worker, &W::mountpointStatus, this, &ScanManager::mountpointStatus);
    connect(worker, &W::ignoredRequest, this, &ScanManager::ignoredRequest);
    connect(worker, &W::pathQueried, this, &ScanManager::pathQueried);
}

// The constructor accepts only a ScanManagerWorker, which is what makes this unchecked cast valid.
// The result can be null, so callers test it before use.
ScanManagerWorker *ScanManager::scanWorker() const
{
    return static_cast<ScanManagerWorker *>(worker());
}

void ScanManager::setIncludeHidden(bool include)
{
    if (ScanManagerWorker *scanner = scanWorker())
        scanner->setIncludeHidden(include);
}

// Takes ownership of the content and moves it into a Message tagged ScanManager, the type by which
// receivers pick it out. The caller's pointer is empty afterwards, so all fields must be set
// before this call.
void ScanManager::publishMessage(std::unique_ptr<ScanManagerMessage> message)
{
    publish(std::make_unique<Message>(Message::ScanManager, std::move(message)));
}

// For kinds that need no data beyond the mountpoint id.
void ScanManager::publishKind(int mountpointId, int kind)
{
    publishMessage(std::make_unique<ScanManagerMessage>(mountpointId, kind));
}

void ScanManager::pathQueried(const QString &path, shellext::net::PathState state)
{
    // The signal brings a path but no mountpoint id, so -1 takes the place of the id.
    auto message = std::make_unique<ScanManagerMessage>(-1, ScanManagerMessage::PathQueried);
    message->setPathState(path, state);
    publishMessage(std::move(message));
}

void ScanManager::scanning(int mountpointId, Scan::ScanType type)
{
    auto message = std::make_unique<ScanManagerMessage>(mountpointId, ScanManagerMessage::Scanning);
    message->setScanType(knownScanType(type));
    publishMessage(std::move(message));
}

void ScanManager::found(int mountpointId, ScanMessageFindingList findings)
{
    // Nothing is published for a null or empty list, so a Found message carries at least one
    // finding. The null test has to come first because isEmpty is called through the pointer.
    if (!findings || findings->isEmpty())
        return;
    auto message = std::make_unique<ScanManagerMessage>(mountpointId, ScanManagerMessage::Found);
    message->setFindings(findings);
    publishMessage(std::move(message));
}

void ScanManager::done(int mountpointId, ScanManagerWorker::ScanResults result, Scan::ScanType type)
{
    auto message = std::make_unique<ScanManagerMessage>(mountpointId, ScanManagerMessage::Done);
    // A result outside these values is left out, but Done is still published with the result the
    // message was created with. Receivers therefore learn that the scan ended in either case.
    if (result == ScanManagerWorker::Completed || result == ScanManagerWorker::Aborted
        || int(result) == 0)
        message->setResult(result);
    message->setScanType(knownScanType(type));
    publishMessage(std::move(message));
}

void ScanManager::available(int mountpointId)
{
    publishKind(mountpointId, ScanManagerMessage::Available);
}

void ScanManager::unavailable(int mountpointId)
{
    publishKind(mountpointId, ScanManagerMessage::Unavailable);
}

void ScanManager::mountpointDeleted(int mountpointId)
{
    publishKind(mountpointId, ScanManagerMessage::MountpointDeleted);
}

// Connected to the worker like the others, but publishes nothing.
void ScanManager::mountpointCreated(int /*mountpointId*/) {}

void ScanManager::excludeAdded(int mountpointId, const QStringList &patterns)
{
    auto message =
        std::make_unique<ScanManagerMessage>(mountpointId, ScanManagerMessage::ExcludeAdded);
    message->setPatterns(patterns);
    publishMessage(std::move(message));
}

void ScanManager::excludeRemoved(int mountpointId, const QStringList &patterns)
{
    auto message =
        std::make_unique<ScanManagerMessage>(mountpointId, ScanManagerMessage::ExcludeRemoved);
    message->setPatterns(patterns);
    publishMessage(std::move(message));
}

void ScanManager::cancelActions(int mountpointId, QList<int> toCancel)
{
    auto message =
        std::make_unique<ScanManagerMessage>(mountpointId, ScanManagerMessage::CancelActions);
    message->setToCancel(toCancel);
    publishMessage(std::move(message));
}

void ScanManager::mountpointStatus(int mountpointId,
                                   ScanCounts::Counts local,
                                   ScanManagerMessage::ScanMountpointStatusReasons reason)
{
    auto message =
        std::make_unique<ScanManagerMessage>(mountpointId, ScanManagerMessage::MountpointStatus);
    // The counts and the reason for them go out in one message, so a receiver need not match up
    // two.
    message->setCounts(local);
    message->setReason(reason);
    publishMessage(std::move(message));
}

void ScanManager::ignoredRequest(int mountpointId, int folderId)
{
    auto message =
        std::make_unique<ScanManagerMessage>(mountpointId, ScanManagerMessage::IgnoredRequest);
    message->setFolderId(folderId);
    publishMessage(std::move(message));
}

void ScanManager::processInbox()
{
    // Runs until take returns null. Messages of a type not listed below are taken as well and
    // dropped.
    while (const Message *message = take()) {
        switch (message->type()) {
        case Message::MountpointMessage:
            if (const auto *content = message->contentAs<MountpointMessage>())
                handleMountpointMessage(*content);
            break;
        case Message::NetworkManager:
            if (const auto *content = message->contentAs<NetworkManagerMessage>())
                handleNetworkMessage(*content);
            break;
        case Message::TaskManager: {
            const auto *content = message->contentAs<TaskManagerMessage>();
            // Each file of the request becomes one pair, and the whole request goes to the worker
            // as a single batch: three files give one queueReset call with three pairs.
            if (content && content->action == TaskManagerMessage::Reupload && scanWorker()) {
                ScanTask::ResetPairs pairs;
                pairs.reserve(content->files.size());
                for (const auto &file : content->files)
                    pairs.emplace_back(file.first, file.second);
                scanWorker()->queueReset(pairs);
            }
            break;
        }
        case Message::ExceptionManager: {
            const auto *content = message->contentAs<ExceptionManagerMessage>();
            // This break leaves the switch, not the loop, so the next message is still handled.
            if (!content)
                break;
            // Stop and resume are only traced and do not reach the worker. The two lock actions
            // store their error, each replacing the one before.
            if (content->action == 1)
                MLOG_TRACE(scanManagerLog, QStringLiteral("Received exception->stop"));
            else if (content->action == 2)
                MLOG_TRACE(scanManagerLog, QStringLiteral("Received exception->resume"));
            else if (content->action == ExceptionManagerMessage::Locked
                     || content->action == ExceptionManagerMessage::LockChanged)
                m_lastError = content->error;
            break;
        }
        case Message::UploadError: {
            const auto *content = message->contentAs<UploadErrorManagerMessage>();
            if (content && content->kind == UploadErrorManagerMessage::Rescan && scanWorker())
                scanWorker()->queueRescan(content->rescan);
            break;
        }
        case Message::ShellManager: {
            const auto *content = message->contentAs<ShellmanagerMessage>();
            // The state is not returned here. It is published by pathQueried once the worker emits
            // that signal.
            if (content && content->kind == ShellmanagerMessage::PathStateQuery && scanWorker())
                scanWorker()->queryPathState(content->path);
            break;
        }
        default:
            break;
        }
    }
}

// The worker is tested once for all actions, so without one even a folder that is never scanned
// gets no answer.
void ScanManager::handleMountpointMessage(const MountpointMessage &message)
{
    ScanManagerWorker *scanner = scanWorker();
    if (!scanner)
        return;
    switch (message.action) {
    case MountpointMessage::DeleteRemote:
        scanner->queueDelete(message.mountpoint);
        break;
    case MountpointMessage::StartMountpoint:
        if (message.mountpoint.type == Mountpoint::SyncFolder) {
            // The sync folder is the sync engine's: answered, never scanned.
            m_unscannedMountpoint = message.mountpoint.id;
            publishKind(message.mountpoint.id, ScanManagerMessage::Available);
        } else {
            scanner->loadMountpoint(message.mountpoint);
        }
        break;
    case MountpointMessage::StopMountpoint:
        // Must match the id remembered at the start. If folder 7 was started as the sync folder, a
        // stop for 7 is answered here, while a stop for 3 goes to the worker. The sender has to
        // fill in both the id, which picks the branch, and the mountpoint, which is what gets
        // unloaded.
        if (message.mountpointId == m_unscannedMountpoint)
            publishKind(message.mountpointId, ScanManagerMessage::Unavailable);
        else
            scanner->unloadMountpoint(message.mountpoint, message.shutdown);
        break;
    case MountpointMessage::StartMountpoints:
        for (const Mountpoint &mountpoint : message.mountpoints) {
            // The test is the reverse of the single start: only Ordinary folders are loaded and
            // every other type is answered as available. One id is remembered, so with several
            // such folders in the list the last one counts.
            if (mountpoint.type == Mountpoint::Ordinary) {
                scanner->loadMountpoint(mountpoint);
            } else {
                m_unscannedMountpoint = mountpoint.id;
                publishKind(mountpoint.id, ScanManagerMessage::Available);
            }
        }
        break;
    case MountpointMessage::ScanMountpoint:
        scanner->scanMountpoint(message.mountpoint);
        break;
    case MountpointMessage::AddExcludes:
        // The patterns apply to every folder, whichever folder sent them.
        scanner->queueExclude(-1, message.paths, message.immediate);
        break;
    case MountpointMessage::RemoveExcludes:
        scanner->queueUnexclude(-1, message.paths);
        break;
    default:
        break;
    }
}

void ScanManager::handleNetworkMessage(const NetworkManagerMessage &message)
{
    // Removals of files and folders only; a backup folder's own removal is
    // the backup-folder manager's, and sync removals are not the scanner's.
    if (message.scope == NetworkManagerMessage::MountpointScope
        || message.action != NetworkManagerMessage::Removed || message.sync || !scanWorker())
        return;
    Scan::ServerResult result;
    result.resultKind = 2;
    // A failed removal is queued as well, with its error attached. Without an error the field
    // keeps its initial value.
    if (message.error.type() != Error::NoError)
        result.error = message.error;
    result.path = message.path;
    result.mountpoint = message.mountpointId;
    // MountpointScope has already returned above, so any scope other than FolderScope is treated
    // as a file here.
    result.isFolder = message.scope == NetworkManagerMessage::FolderScope;
    result.rowId = message.id;
    result.parentId = message.parentId;
    scanWorker()->queueNetworkResults({result});
}
