// The backup-folder manager's bus intake: the reports of the scanner, the
// network, download, exception and upload-error managers and the shell's
// commands, and the settle step after scans.
#include "backup/mountpoint/mountpointdatabase.h"
#include "backup/mountpoint/mountpointmanager.h"
#include "foundation/log/logger.h"
#include "managers/message.h"
#include "managers/messages/downloadmanagermessage.h"
#include "managers/messages/exceptionmanagermessage.h"
#include "managers/messages/networkmanagermessage.h"
#include "managers/messages/scanmanagermessage.h"
#include "managers/messages/shellmanagermessage.h"
#include "managers/messages/uploaderrormanagermessage.h"

#include <QMap>
#include <QTimer>

namespace {

// Drains the manager's message queue and turns each report into changes to folder records, the
// component tracker and the scan bookkeeping. One loop sorts messages by type; each handler casts
// the content and returns quietly when the cast fails. Scan reports work in two stages: the
// handler records starts and ends in shared maps, and a later timer tick settles the status of
// folders whose scan has not begun again. Start and stop reports of the scanner, network and
// downloader go to the tracker, and a false answer from it is only logged.
const Log::LoggerRef mountpointManagerInboxLog("MPM");

} // namespace

void MountpointManager::processInbox()
{
    // The loop ends when take() returns null, so one call works through everything queued.
    // Handlers get the message by reference and use it only while they run.
    while (const Message *message = take()) {
        switch (message->type()) {
        case Message::ScanManager:
            handleScannerReport(*message);
            break;
        case Message::Downloader:
            handleDownloadReport(*message);
            break;
        case Message::NetworkManager:
            handleNetworkReport(*message);
            break;
        case Message::ExceptionManager:
            handleExceptionReport(*message);
            break;
        case Message::UploadError:
            handleUploadErrorReport(*message);
            break;
        case Message::ShellManager:
            handleShellCommand(*message);
            break;
        // Messages of other types have already been taken off the queue, so they are dropped here.
        default:
            break;
        }
    }
}

// Both the scan handler and stopScanningTick ask this question, so they agree that pending uploads
// outrank scan states when a status is chosen.
bool MountpointManager::uploadsPending(const Mountpoint &folder)
{
    return folder.counts.isUploading();
}

void MountpointManager::handleScannerReport(const Message &message)
{
    const auto *content = message.contentAs<ScanManagerMessage>();
    if (!content)
        return;
    const int id = content->mountpointId();
    // An id of -1 means the report concerns no single folder. It ends in the same early return as
    // an id that is no longer known, for which value() yields null.
    Mountpoint *folder = id == -1 ? nullptr : m_foldersById.value(id);
    if (!folder)
        return;
    switch (content->kind()) {
    case ScanManagerMessage::Scanning:
        // Counted before the deletion check, so each start of a known folder leaves a mark. The
        // tick compares this number with the one saved at Done: after one start and one Done both
        // are 1; a second start makes it 2, so the tick leaves the folder alone until the next
        // Done saves 2.
        m_scanStarts[id] += 1;
        if (m_deleting.contains(id))
            return;
        // A folder with uploads pending keeps its present status, but the scan is still noted in
        // m_scanning below, so the tick knows that it runs.
        if (!uploadsPending(*folder))
            folder->setStatus(Mountpoint::Scanning);
        m_scanning.insert(id);
        break;
    case ScanManagerMessage::Done:
        m_scanning.remove(id);
        // The status is not settled here, because the scanner may begin again at once. Only the
        // start count is remembered, for stopScanningTick to compare.
        m_scanStopSnapshot.insert(id, m_scanStarts.value(id));
        // A running timer is not restarted, so a stream of Done reports from many folders cannot
        // keep pushing the tick back. One tick then settles all of them.
        if (m_stopScanningTimer && !m_stopScanningTimer->isActive())
            m_stopScanningTimer->start();
        break;
    case ScanManagerMessage::Available:
        if (!m_tracker.startReported(Message::ScanManager, id))
            MLOG_WARN(mountpointManagerInboxLog,
                      QStringLiteral("ScanManagerMessage::start for mountpoint not starting %1")
                          .arg(id));
        break;
    case ScanManagerMessage::Unavailable:
        if (!m_tracker.stopReported(Message::ScanManager, id))
            MLOG_WARN(mountpointManagerInboxLog,
                      QStringLiteral("ScanManagerMessage::stop for mountpoint not stopping %1")
                          .arg(id));
        break;
    case ScanManagerMessage::MountpointStatus: {
        const ScanCounts::Counts counts = content->counts();
        folder->counts.setCount(MountpointCounts::ScanStatus,
                                Count(static_cast<int>(counts.files & 0xffffffff), counts.bytes));
        markDirty(id);
        break;
    }
    default:
        break; // findings (3) and the rest are not ours
    }
}

// Settles each folder whose last scan ended and has not restarted: saves its record and picks the
// status that follows scanning.
void MountpointManager::stopScanningTick()
{
    // keys() returns a separate list, so entries can be removed from the map inside the loop.
    const QList<int> ids = m_scanStopSnapshot.keys();
    for (int id : ids) {
        Mountpoint *folder = m_foldersById.value(id);
        // The count also catches a start that m_scanning does not hold, as for a folder being
        // deleted, whose start is counted but not inserted.
        if (m_scanStopSnapshot.value(id) != m_scanStarts.value(id) || m_scanning.contains(id)
            || !folder)
            continue; // a scan started since: a later run settles it
        // Removed before the deletion check, so a folder being deleted is not looked at again on
        // later ticks.
        m_scanStopSnapshot.remove(id);
        if (m_deleting.contains(id))
            continue;
        // The record is saved even when the manager is not running; only the status change below
        // depends on that.
        if (m_database)
            m_database->update(*folder);
        if (!isRunning())
            continue;
        // The first match wins: pending uploads come before any schedule state, and a folder
        // marked unscheduled never shows one.
        if (uploadsPending(*folder))
            folder->setStatus(Mountpoint::Uploading);
        else if (folder->unscheduled)
            folder->setStatus(Mountpoint::AllGood);
        else if (m_hasSchedules)
            folder->setStatus(Mountpoint::ScheduleRunning);
        else
            folder->setStatus(Mountpoint::ScheduleWaiting);
    }
    // Entries skipped above stay in the snapshot. The next Done report starts the timer again, and
    // they are tested anew then.
    if (m_stopScanningTimer)
        m_stopScanningTimer->stop();
}

void MountpointManager::handleNetworkReport(const Message &message)
{
    const auto *content = message.contentAs<NetworkManagerMessage>();
    if (!content || content->mountpointId == -1)
        return;
    const int id = content->mountpointId;
    const Mountpoint *folder = m_foldersById.value(id);
    if (!folder)
        return;
    switch (content->action) {
    // Success and failure take the same path: the error is handed on unexamined, so the finishing
    // method must look at it.
    case NetworkManagerMessage::MountpointCreated:
        finish_creating_mountpoint(*folder, content->error);
        break;
    case NetworkManagerMessage::MountpointRemoved:
        finish_deleting_mountpoint(*folder, content->error);
        break;
    case NetworkManagerMessage::Failure:
        MLOG_WARN(mountpointManagerInboxLog,
                  QStringLiteral("Unhandled network error %1").arg(content->error.toString()));
        break;
    case NetworkManagerMessage::Available:
        if (!m_tracker.startReported(Message::NetworkManager, id))
            MLOG_WARN(mountpointManagerInboxLog,
                      QStringLiteral("NetworkManagerMessage::start for mountpoint not starting %1")
                          .arg(id));
        break;
    case NetworkManagerMessage::Unavailable:
        if (!m_tracker.stopReported(Message::NetworkManager, id))
            MLOG_WARN(mountpointManagerInboxLog,
                      QStringLiteral("NetworkManagerMessage::Stop for mountpoint not stopping %1")
                          .arg(id));
        break;
    default:
        break;
    }
}

void MountpointManager::handleDownloadReport(const Message &message)
{
    const auto *content = message.contentAs<DownloadManagerMessage>();
    if (!content)
        return;
    // The folder id travels in the message's general value field. Unlike the scanner and network
    // handlers, this one does not look the folder up first, so the tracker may also be given ids
    // that m_foldersById lacks.
    const int id = content->value;
    if (content->action == DownloadManagerMessage::Started && id != -1) {
        if (!m_tracker.startReported(Message::Downloader, id))
            MLOG_TRACE(mountpointManagerInboxLog,
                       QStringLiteral(
                           "DownloadManagerMessage::start for mountpoint not starting %1")
                           .arg(id));
    } else if (content->action == DownloadManagerMessage::Stopped) {
        if (!m_tracker.stopReported(Message::Downloader, id))
            MLOG_TRACE(mountpointManagerInboxLog,
                       QStringLiteral("DownloadManagerMessage::stop for mountpoint not stopping %1")
                           .arg(id));
    }
}

void MountpointManager::handleExceptionReport(const Message &message)
{
    const auto *content = message.contentAs<ExceptionManagerMessage>();
    if (!content)
        return;
    if (content->action == ExceptionManagerMessage::StopAll) {
        MLOG_TRACE(mountpointManagerInboxLog,
                   QStringLiteral("Received exception->stop, stopping everything"));
        stopManagers(false);
    } else if (content->action == ExceptionManagerMessage::Resume) {
        MLOG_TRACE(mountpointManagerInboxLog, QStringLiteral("Received exception->resume"));
    }
}

// Treats the report as the full list of failing folders: the first pass stores the counts it
// names, the second clears folders it leaves out. If folders 4 and 9 had 3 failures each and the
// report holds only 4 with 2, folder 4 gets 2 and folder 9 goes back to zero.
void MountpointManager::handleUploadErrorReport(const Message &message)
{
    const auto *content = message.contentAs<UploadErrorManagerMessage>();
    if (!content || content->kind != UploadErrorManagerMessage::ErrorCounts)
        return;
    for (auto it = content->counts.cbegin(); it != content->counts.cend(); ++it) {
        Mountpoint *folder = m_foldersById.value(it.key());
        if (!folder)
            continue;
        folder->counts.setCount(MountpointCounts::FailedUploads, Count(it.value(), 0));
        markDirty(folder->id);
    }
    for (Mountpoint *folder : qAsConst(m_foldersById)) {
        // Folders without failures are passed over, so the reset and its trace line happen only
        // where there is a count to clear.
        if (content->counts.contains(folder->id)
            || folder->counts.count(MountpointCounts::FailedUploads).files <= 0)
            continue;
        MLOG_TRACE(mountpointManagerInboxLog,
                   QStringLiteral("Resetting errorcount for mountpoint : %1 - %2")
                       .arg(folder->id)
                       .arg(folder->name));
        folder->counts.setCount(MountpointCounts::FailedUploads, Count());
    }
}

void MountpointManager::handleShellCommand(const Message &message)
{
    const auto *content = message.contentAs<ShellmanagerMessage>();
    if (!content || content->kind != ShellmanagerMessage::ContextMenuCommand)
        return;
    const QString path = content->path;
    // The folder that holds the path, by the rule every path lookup uses.
    const auto holder = [this, &path] {
        // The lookup takes folders by value in a map, so this copies every record. It runs only
        // when called, which spares the add and delete commands that cost.
        QMap<int, Mountpoint> folders;
        for (const Mountpoint *folder : qAsConst(m_foldersById))
            folders.insert(folder->id, *folder);
        return mountpointIdForPath(folders, path);
    };
    switch (content->action) {
    case ShellmanagerMessage::AddToBackup:
        MLOG_TRACE(mountpointManagerInboxLog, QStringLiteral("add to backup %1").arg(path));
        add(path, QString());
        break;
    case ShellmanagerMessage::Delete:
        MLOG_TRACE(mountpointManagerInboxLog, QStringLiteral("remove to backup %1").arg(path));
        // Delete needs the exact path of a backup folder. A path inside one finds nothing here,
        // whereas the exclude commands search for the folder that holds it.
        if (const Mountpoint *folder = m_foldersByPath.value(path))
            del(*folder);
        else
            MLOG_TRACE(mountpointManagerInboxLog,
                       QStringLiteral("Cannot remove mountpoint. dont have %1").arg(path));
        break;
    case ShellmanagerMessage::Exclude: {
        MLOG_TRACE(mountpointManagerInboxLog, QStringLiteral("exclude to backup %1").arg(path));
        const int id = holder();
        // Only positive ids name a folder; zero or less means that no backup folder holds the
        // path.
        if (id > 0) {
            addExcludes(id, {path}, true);
            // The signal carries -1 and not the id found, so receivers learn the path from it but
            // not the folder.
            emit addedExcludes(-1, {path}, true);
        } else {
            MLOG_WARN(mountpointManagerInboxLog,
                      QStringLiteral("No such mountpoint for exclude %1").arg(path));
        }
        break;
    }
    case ShellmanagerMessage::Unexclude: {
        MLOG_TRACE(mountpointManagerInboxLog, QStringLiteral("unexclude from backup %1").arg(path));
        const int id = holder();
        if (id > 0) {
            removeExcludes(id, {path});
            emit removedExcludes(-1, {path}, true);
        } else {
            MLOG_WARN(mountpointManagerInboxLog,
                      QStringLiteral("No such mountpoint for unexclude %1").arg(path));
        }
        break;
    }
    default:
        break; // copy to sync (7) and the rest are not ours
    }
}
