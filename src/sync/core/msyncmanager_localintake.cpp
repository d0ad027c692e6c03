// The sync manager's local change intake: every change the file-system
// adapter sees in the sync folder becomes a queued sync event, is folded
// into an upload, or is dropped.

#include "backup/watcher/event.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/timeutils.h"
#include "mftp/mnote/mnotification.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/blocks/blockmatcher.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/eventfactory.h"
#include "sync/core/filters/casepairs.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/filters/namerules.h"
#include "sync/core/local/linkednames.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/shareregistry.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncqueue.h"
#include "sync/core/syncsetup.h"
#include "sync/core/transforms/eventinterceptor.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMap>

namespace MSync {

namespace {

const Log::LoggerRef localIntakeLog("MSMW");

// The suffix of a download's temporary file.
const QString DownloadSuffix = QStringLiteral(".mivraclouddownload");

MSyncManager::SecondsClock &secondsClock()
{
    static MSyncManager::SecondsClock clock = [] {
        return current_secs_since_epoch();
    };
    return clock;
}

// Local events per UTC second, for the last six seconds. The sync thread is
// its only user.
QMap<qint64, int> &eventSpeedMeter()
{
    static QMap<qint64, int> meter;
    return meter;
}

// The block matcher's local kind of an event.
int blockMatchMode(const Event &e)
{
    switch (e.type) {
    case Event::Added:
    case Event::Updated:
    case Event::Changed:
        return e.isDir ? 4 : 1;
    case Event::Deleted:
        return 0;
    case Event::Moved:
        return e.isDir ? 2 : 3;
    default:
        return 4;
    }
}

bool isAddedOrUpdated(const Event &e)
{
    return e.type == Event::Added || e.type == Event::Updated;
}

// A name never synchronised, for a path of the event's kind (file or folder).
bool isListed(const MPathBlackList &blackList, const Event &e, const QString &path)
{
    return e.isDir ? blackList.hasExactName(path) : blackList.isBlacklisted(path);
}

// The parent folder of a path ("" for a path without "/").
QString parentOrEmpty(const QString &path)
{
    const int cut = path.lastIndexOf(QLatin1Char('/'));
    return cut > 0 ? path.left(cut) : QString();
}

} // namespace

void MSyncManager::setSecondsClock(SecondsClock clock)
{
    secondsClock() = clock ? std::move(clock) : [] {
        return current_secs_since_epoch();
    };
    eventSpeedMeter().clear();
}

void MSyncManager::local_filesystem_event(std::shared_ptr<Event> event)
{
    if (!event || !m_context || !m_queue)
        return;
    if (event->type == Event::NeedsAttention) {
        MLOG_TRACE(localIntakeLog,
                   QStringLiteral("Transform 1 is probably resolved and we must confirm the "
                                  "state of the transform root: %1")
                       .arg(event->path));
        resetToFullConfirm();
        return;
    }
    if (!m_interceptor)
        m_interceptor = transforms::make_event_interceptor();
    // The interceptor may keep a reference to itself through its callbacks;
    // hold it over the call.
    const auto interceptor = m_interceptor;
    const bool intercepted = interceptor->intercept(event);
    for (const std::shared_ptr<Event> &released : interceptor->takeReleased()) {
        if (released->type == Event::NeedsAttention) {
            MLOG_TRACE(localIntakeLog,
                       QStringLiteral("Transform 2 is probably resolved and we must confirm the "
                                      "state of the transform root: %1")
                           .arg(event->path));
            resetToFullConfirm();
            return;
        }
        local_filesystem_event_wrapped(released);
        if (!m_queue)
            return; // the run ended meanwhile
    }
    if (intercepted)
        MLOG_TRACE(localIntakeLog, QStringLiteral("intercepted : %1").arg(event->toString()));
    else
        local_filesystem_event_wrapped(std::move(event));
}

void MSyncManager::resetToFullConfirm()
{
    if (m_queue && m_context && m_context->data)
        m_queue->reset(m_context->data->lastConfirmed);
}

void MSyncManager::checkEventSpeed()
{
    QMap<qint64, int> &meter = eventSpeedMeter();
    const qint64 now = secondsClock()();
    ++meter[now];
    while (!meter.isEmpty() && meter.firstKey() < now - 5)
        meter.erase(meter.begin());
    qint64 total = 0;
    for (const int count : qAsConst(meter))
        total += count;
    const double speed = double(total) / double(meter.size());
    if (speed <= SupportedEventSpeed || m_queue->hasQueuedLocalConfirm())
        return;
    if (QObject *confirm = m_factory->makeLocalConfirm(MUuid())) {
        m_queue->addEvent(confirm);
        MLOG_INFO(localIntakeLog,
                  QStringLiteral(
                      "Event speed @ %1 exceeded supported speed 150. Queueing full scan")
                      .arg(qint64(speed)));
    }
}

void MSyncManager::local_filesystem_event_wrapped(std::shared_ptr<Event> event)
{
    if (!event || !m_context || !m_queue)
        return;
    checkEventSpeed();
    MLOG_TRACE(localIntakeLog, QStringLiteral("LOCAL %1").arg(event->toString()));
    // Whatever the intake makes of it: a name added or moved may be another
    // name of a linked file, where the last walk saw none.
    if (m_linkedNames && event->type != Event::Updated && event->type != Event::Deleted)
        m_linkedNames->treeChanged();
    followEarlierMove(*event);
    noteLocalChange(*event);
    const QVector<std::shared_ptr<Event>> followers = takeChangesOvertakenBy(*event);

    // The stages a change passes, each handling it or letting it go on: a
    // blocked path or a quiet engine stops it before anything looks at it;
    // names that are not text are rewritten before the shares and the
    // ignore rules read the paths; the ignore rules consume the marks of the
    // engine's own work, one a change they drop; a download's own write is
    // known before a save over it is judged (which consumes the landing);
    // what is left is sent. Changes and moves are noted before (a stage drops a move's echo).
    using Stage = Intake (MSyncManager::*)(const std::shared_ptr<Event> &);
    static constexpr Stage Stages[] = {
        &MSyncManager::dropBlocked,
        &MSyncManager::holdWhileQuiet,
        &MSyncManager::takeTextNames,
        &MSyncManager::takeShareChange,
        &MSyncManager::dropIgnored,
        &MSyncManager::dropCoveredFolderMove,
        &MSyncManager::takeBackDeletedUpload,
        &MSyncManager::dropLandedWrite,
        &MSyncManager::sendLocalChange,
    };
    for (const Stage stage : Stages) {
        if ((this->*stage)(event) == Intake::Handled)
            break;
    }
    for (const std::shared_ptr<Event> &follower : followers) {
        if (!m_queue || !m_context)
            return; // the run ended meanwhile
        MLOG_INFO(localIntakeLog,
                  QStringLiteral("A change follows its move: %1").arg(follower->path));
        local_filesystem_event_wrapped(follower);
    }
}

MSyncManager::Intake MSyncManager::dropBlocked(const std::shared_ptr<Event> &event)
{
    if (!BlockIndex::hasBlocks())
        return Intake::GoOn;
    // A move is asked about its old path, any other event about its own.
    const int mode = blockMatchMode(*event);
    const int match = BlockMatcher::matchDeleteLocal(mode, event->path);
    if (match == 0) {
        MLOG_TRACE(localIntakeLog, QStringLiteral("Event blocked %1").arg(event->toString()));
        return Intake::Handled;
    }
    if (match == 1) {
        if (BlockMatcher::matchMoveLocal(mode, event->path, event->secondPath) == 0) {
            MLOG_TRACE(localIntakeLog, QStringLiteral("Discarding %1").arg(event->toString()));
            return Intake::Handled;
        }
        MLOG_TRACE(localIntakeLog,
                   QStringLiteral("proceeding with event after modify %1").arg(event->toString()));
    }
    return Intake::GoOn;
}

MSyncManager::Intake MSyncManager::holdWhileQuiet(const std::shared_ptr<Event> &)
{
    if (!m_authFailed)
        return Intake::GoOn;
    m_changesWhileQuiet = true;
    return Intake::Handled;
}

MSyncManager::Intake MSyncManager::takeShareChange(const std::shared_ptr<Event> &event)
{
    return checkShares(event) ? Intake::Handled : Intake::GoOn;
}

MSyncManager::Intake MSyncManager::dropIgnored(const std::shared_ptr<Event> &event)
{
    QString reason;
    if (!shouldIgnoreLocalEvent(event, reason))
        return Intake::GoOn;
    MLOG_TRACE(localIntakeLog, QStringLiteral("Ignoring %2 > %1").arg(event->toString(), reason));
    return Intake::Handled;
}

MSyncManager::Intake MSyncManager::dropCoveredFolderMove(const std::shared_ptr<Event> &event)
{
    const bool covered = event->type == Event::Moved && event->isDir
                         && m_queue->runningCoversMove(event->path, event->secondPath);
    return covered ? Intake::Handled : Intake::GoOn;
}

MSyncManager::Intake MSyncManager::takeBackDeletedUpload(const std::shared_ptr<Event> &event)
{
    if (event->type == Event::Deleted && !path_exists(event->path)
        && m_queue->runningUploadHasFile(event->path))
        m_queue->runningUploadRemoveFile(event->path);
    return Intake::GoOn;
}

MSyncManager::Intake MSyncManager::dropLandedWrite(const std::shared_ptr<Event> &event)
{
    if (event->isDir || !isAddedOrUpdated(*event)
        || !m_context->ignoreList->holdsLandedFile(event->path))
        return Intake::GoOn;
    MLOG_TRACE(localIntakeLog,
               QStringLiteral("Ignoring the download's own write > %1").arg(event->toString()));
    return Intake::Handled;
}

MSyncManager::Intake MSyncManager::sendLocalChange(const std::shared_ptr<Event> &event)
{
    if (!waitsForFolderDelete(event) && !keepsDownloadedVersion(event) && !foldIntoUpload(event))
        queueLocalEvent(event);
    const QString saved = savedPath(*event);
    if (!saved.isEmpty())
        m_context->ignoreList->noteLocalSave(saved);
    takeLinkedNames(*event);
    return Intake::Handled;
}

// A name that is not valid UTF-8 reaches the intake as text holding U+FFFD
// that names nothing: it is never synced, and the user hears of it once. A
// move out of such a name adds its new name; one into it takes the old name
// out of the sync like a delete (that name is gone). A new folder is looked
// through for such names: the watcher takes a folder whose entries are all
// such names for an empty one and reports nothing inside it. Handled when
// nothing of the event is left to do.
MSyncManager::Intake MSyncManager::takeTextNames(const std::shared_ptr<Event> &event)
{
    if (event->type == Event::Added && event->isDir)
        report_non_text_names(event->path);
    const bool fromMangled = is_mangled_path(event->path);
    const bool toMangled = event->type == Event::Moved && is_mangled_path(event->secondPath);
    if (!fromMangled && !toMangled)
        return Intake::GoOn;
    const QString mangled = fromMangled ? event->path : event->secondPath;
    report_non_text_names(parentOrEmpty(mangled));
    MLOG_TRACE(localIntakeLog,
               QStringLiteral("Ignoring a name that is not valid UTF-8: %1").arg(mangled));
    if (event->type != Event::Moved || (fromMangled && toMangled))
        return Intake::Handled;
    if (fromMangled) {
        event->type = Event::Added;
        event->path = event->secondPath;
    } else {
        event->type = Event::Deleted;
    }
    event->secondPath.clear();
    return Intake::GoOn;
}

bool MSyncManager::foldIntoUpload(const std::shared_ptr<Event> &event)
{
    if (event->isDir || !isAddedOrUpdated(*event))
        return false;
    // A file reported new came to its name whole; an update was written there.
    const UploadOffer offer =
        event->type == Event::Added ? UploadOffer::Arrived : UploadOffer::Changed;
    if (m_queue->isRunningUpload()) {
        if (m_queue->runningUploadHasFile(event->path))
            return true;
        return m_queue->runningUploadAddFile(event->path, offer);
    }
    if (m_queue->hasQueuedUpload()) {
        m_queue->queuedUploadAddFile(event->path, offer);
        return true;
    }
    return false;
}

void MSyncManager::queueLocalEvent(const std::shared_ptr<Event> &event)
{
    QObject *made = makeLocalEvent(event);
    if (!made) {
        MLOG_ERROR(localIntakeLog,
                   QStringLiteral("Unable to create a local event... %1").arg(event->toString()));
        return;
    }
    if (!m_queue->mayStart(made)) {
        MLOG_TRACE(localIntakeLog,
                   QStringLiteral("Invalid event %1 >> %2")
                       .arg(event->toString(), m_queue->text(made)));
        delete made;
        return;
    }
    m_context->ignoreList->resetExpiry();
    m_queue->addEvent(made);
}

QObject *MSyncManager::makeLocalEvent(const std::shared_ptr<Event> &event)
{
    const MPathBlackList &blackList = *m_context->blackList;
    const auto listed = [&](const QString &path) {
        return isListed(blackList, *event, path);
    };
    switch (event->type) {
    case Event::Added:
        return event->isDir ? m_factory->makeLocalFolderAdded(event->path)
                            : m_factory->makeLocalUpload(event->path, UploadOffer::Arrived);
    case Event::Updated:
        if (!event->isDir)
            return m_factory->makeLocalUpload(event->path, UploadOffer::Changed);
        break;
    case Event::Deleted:
        return m_factory->makeLocalDelete(event->path);
    case Event::Moved:
        if (listed(event->path)) {
            return event->isDir
                       ? m_factory->makeLocalFolderAdded(event->secondPath)
                       : m_factory->makeLocalUpload(event->secondPath, UploadOffer::Arrived);
        }
        if (listed(event->secondPath))
            return m_factory->makeLocalDelete(event->path);
        // Onto a name the service takes for another item's (another letter
        // case, another Unicode form): a move there would land on that item.
        // The new name stays on this computer (reported once), and the old
        // one goes as a delete does; no change follows the move.
        if (keep_out_case_twin(*m_context, event->secondPath))
            return m_factory->makeLocalDelete(event->path);
        {
            // Remote changes at or below the old path that the service makes
            // before this move follow it (the remote intake, until its echo):
            // the move carries them along.
            const QString from = m_context->toRemotePath(event->path);
            const QString to = m_context->toRemotePath(event->secondPath);
            if (!from.isEmpty() && !to.isEmpty())
                noteLocalMove(from, to, event->isDir);
        }
        return m_factory->makeLocalMove(event->path, event->secondPath, event->isDir);
    default:
        break;
    }
    MLOG_ERROR(localIntakeLog, QStringLiteral("Invalid local event %1").arg(event->toString()));
    return nullptr;
}

bool MSyncManager::shouldIgnoreLocalEvent(const std::shared_ptr<Event> &event, QString &reason)
{
    const Event &e = *event;
    MIgnoreList &ignore = *m_context->ignoreList;
    // Under Windows' name rules the normaliser renames such a name and the
    // rename is the event that counts; elsewhere the name syncs as it is.
    if (windows_name_rules() && e.path != e.path.normalized(QString::NormalizationForm_C)) {
        reason = QStringLiteral("Ignoring event with invalid normalization of path");
        return true;
    }
    if (e.path == QLatin1String("/")) {
        reason = QStringLiteral("Bad path");
        return true;
    }
    if (m_queue->isConfirmPending()) {
        m_changeDuringConfirm = true;
        reason = QStringLiteral("Confirming");
        return true;
    }
    const MPathBlackList &blackList = *m_context->blackList;
    // One name never synchronised taking another (the share dotfile put in
    // place from its temporary file) is nothing to send either.
    if (e.type == Event::Moved && isListed(blackList, e, e.path)
        && isListed(blackList, e, e.secondPath)) {
        reason = QStringLiteral("black-listed");
        return true;
    }
    if (isAddedOrUpdated(e)) {
        if (BlockMatcher::matchDeleteLocal(1, e.path) == 0)
            return true;
        // Names never synchronised (a download's temporary file among them)
        // are not sent, whichever adapter reported them.
        if (isListed(blackList, e, e.path))
            reason = QStringLiteral("black-listed");
        // The echo of a file the engine wrote, or of a folder it made.
        else if (ignore.checkShouldIgnoreAndRelease(e.path,
                                                    MUuid(),
                                                    e.isDir ? BusyLocalFolderCreate
                                                            : BusyLocalWrite))
            reason = QStringLiteral("checkShouldIgnoreAndRelease");
        else if (e.type == Event::Updated && e.isDir)
            reason = QStringLiteral("added is dir");
        else if (!path_exists(e.path))
            reason = QStringLiteral("don't exist");
        else if (m_queue->isUploading(e.path))
            reason = QStringLiteral("is uploading");
        else if (m_queue->isMoving(e.path)) {
            reason = QStringLiteral("is moving");
            holdForMove(event);
        }
        return !reason.isEmpty();
    }
    if (e.type == Event::Deleted) {
        if (m_queue->isDeleting(e.path))
            reason = QStringLiteral("is deleting");
        else if (isBelowAwayMount(e.path))
            reason = QStringLiteral("below a mount folder that is unmounted");
        else if (ignore.checkShouldIgnoreAndRelease(e.path, MUuid(), BusyLocalRemove))
            reason = QStringLiteral("checkShouldIgnoreAndRelease");
        return !reason.isEmpty();
    }
    if (e.isDir) {
        const QString target = e.type == Event::Moved ? e.secondPath : e.path;
        // A folder the engine made is marked for the echo of its making
        // only: a later rename of it is the user's.
        if (QFileInfo(e.path).isSymLink())
            reason = QStringLiteral("isSymLink");
        else if (m_context->folderCache->hasFolder(target))
            reason = QStringLiteral("foldercache contains");
        return !reason.isEmpty();
    }
    if (e.type != Event::Moved)
        return false;
    if (e.path.endsWith(DownloadSuffix)) {
        // A download putting its file in place: on this system that rename
        // is the one echo of the write the download marked, so it takes the
        // mark; left, the mark would swallow the user's next save.
        ignore.checkShouldIgnoreAndRelease(e.secondPath, MUuid(), BusyLocalWrite);
        reason = QStringLiteral("rename is mivraclouddownload");
    } else if (ignore.checkShouldIgnoreAndReleaseRename(e.path, e.secondPath, MUuid()))
        reason = QStringLiteral("checkShouldIgnoreAndReleaseRename");
    return !reason.isEmpty();
}

bool MSyncManager::checkShares(const std::shared_ptr<Event> &event)
{
    ShareRegistry *registry = shares();
    if (!registry)
        return false;
    registry->restartClock();
    const Event &e = *event;
    if (e.type == Event::Deleted) {
        QStringList under;
        if (registry->sharesUnder(e.path, under)) {
            registry->parentOfSharesDeleted(event, under);
            return true;
        }
        if (registry->isSharedFolder(e.path)) {
            registry->sharedFolderDeleted(event);
            return true;
        }
        if (registry->matchesDeletedShare(e.path)) {
            MLOG_TRACE(localIntakeLog,
                       QStringLiteral("Matches deleted shared folder...  %1 - ").arg(e.path));
            registry->childOfShareDeleted(e.path);
            return true;
        }
        return false;
    }
    if (!e.isDir)
        return false;
    if (isAddedOrUpdated(e) && registry->shouldDelayEvents()) {
        if (registry->moveBlocksUpload(e.path)) {
            MLOG_TRACE(localIntakeLog,
                       QStringLiteral("Ignoring upload event due to share move %1").arg(e.path));
            return true;
        }
        if (registry->childMoveBlocksUpload(e.path)) {
            MLOG_TRACE(localIntakeLog,
                       QStringLiteral("Ignoring upload event due to move of shared folder "
                                      "children %1")
                           .arg(e.path));
            return true;
        }
        return false;
    } else {
        const QString own = e.path;
        QString folder;
        if (path_exists(own + QStringLiteral("/.mivracloud"))) {
            if (checkOwnDotfile(event, registry->readDotfile(own)))
                return true;
        } else if (registry->findDotfile(e.path, folder)) {
            if (m_queue->isMoving(e.path))
                return true;
            const SharedFolder recorded = registry->readDotfile(folder);
            if (recorded.localPath() == e.path)
                return true;
            if (path_exists(recorded.localPath()) && path_exists(e.path)
                && !is_path_inside(recorded.localPath(), e.path)) {
                const QString target = e.type == Event::Moved ? e.secondPath : e.path;
                MLOG_TRACE(localIntakeLog,
                           QStringLiteral("Different Copy detected. clear dotfile etc : %1 %2")
                               .arg(recorded.localPath(), target));
                registry->checkDotfile(target);
                return true;
            }
        }
    }
    if (registry->shouldDelayEvents())
        registry->queueDelayedEvent(event);
    return false;
}

// The folder of the event carries a dotfile of its own, recording the share
// R. True when the shared-folder logic took the event over; false lets it
// go on as a plain folder event.
bool MSyncManager::checkOwnDotfile(const std::shared_ptr<Event> &event,
                                   const SharedFolder &recorded)
{
    ShareRegistry *registry = shares();
    const QString path = event->path;
    // Only a share the registry holds with the path its dotfile records is
    // acted on; any other dotfile (a folder copied in from elsewhere, one
    // written by someone else) is cleared and the folder is a plain one.
    if (!registry->dotfileLocalPath(path).first) {
        MLOG_WARN(localIntakeLog,
                  QStringLiteral("Clearing a dotfile of no known share: %1 - %2")
                      .arg(path, recorded.toString()));
        registry->checkDotfile(path);
        return false;
    }
    const QString shareFolder = recorded.localPath();
    if (shareFolder == path)
        return true;
    QString parent;
    if (registry->queueParentDelete(parentOrEmpty(shareFolder), parent)) {
        // The share moved with its parent: move the parent instead.
        const int kept = parent.split(QLatin1Char('/')).size();
        const QStringList below = shareFolder.split(QLatin1Char('/')).mid(kept);
        // The folder's new place: a move's target, else the folder itself.
        QString newParent = event->type == Event::Moved ? event->secondPath : event->path;
        newParent.chop(below.join(QLatin1Char('/')).size() + 1);
        MLOG_TRACE(localIntakeLog,
                   QStringLiteral("Starting local move based of parent of shared folder shizzle "
                                  "%1 >> %2")
                       .arg(parent, newParent));
        registry->clearDelayedDelete(parent);
        m_queue->addEvent(m_factory->makeLocalMove(parent, newParent, true));
        return true;
    }
    if (path_exists(shareFolder) && path_exists(path)) {
        MLOG_TRACE(localIntakeLog,
                   QStringLiteral("Copy detected. dotfile etc : %1 %2").arg(shareFolder, path));
        registry->checkDotfile(path);
        return false;
    }
    if (m_queue->isMoving(path)) {
        MLOG_TRACE(localIntakeLog,
                   QStringLiteral("Returning since a parent is already moving... %1").arg(path));
        return true;
    }
    QString related;
    if (registry->findRelatedShare(path, related)) {
        MLOG_TRACE(localIntakeLog,
                   QStringLiteral("There is a conflict HERE!! %1 %2 --- CLEAR IT")
                       .arg(path, related));
        const SharedFolder old = registry->sharedFolder(shareFolder);
        if (!old.isValid())
            MLOG_TRACE(localIntakeLog,
                       QStringLiteral("Invalid folder returned for %1 - %2")
                           .arg(shareFolder, old.toString()));
        if (!registry->clearShare(old))
            MLOG_ERROR(localIntakeLog,
                       QStringLiteral("Unable to clear old share %1").arg(old.toString()));
        registry->clearDelayedDelete(old.localPath());
        m_queue->addEvent(m_factory->makeClearShare(old, old.isOwnedBy(userName())));
        m_queue->addEvent(m_factory->makeLocalFolderAdded(path));
        registry->checkDotfile(path);
        MLOG_TRACE(localIntakeLog, QStringLiteral("Shared folder add detected %1").arg(path));
        return true;
    }
    if (!registry->isSharedFolder(path)) {
        QString oldFolder;
        if (!registry->moveDotfile(path, oldFolder)) {
            MLOG_ERROR(localIntakeLog,
                       QStringLiteral("Unable to move shared foldr off ADD %1").arg(path));
            return true;
        }
        MLOG_TRACE(localIntakeLog, QStringLiteral("Starting local move %1").arg(path));
        m_queue->addEvent(m_factory->makeLocalMove(oldFolder, path, true));
    }
    MLOG_TRACE(localIntakeLog, QStringLiteral("Shared folder add detected %1").arg(path));
    return true;
}

} // namespace MSync
