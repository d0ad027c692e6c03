// The sync manager's remote change intake: every push notification of a
// file-system change (kind PATH) is filtered to the sync area, checked for
// names this computer cannot hold and for echoes of the engine's own work,
// and carried out locally by a queued sync event.

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/uuid.h"
#include "mftp/mnote/mnotification.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/blocks/blockmatcher.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/eventfactory.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/filters/mpathrules.h"
#include "sync/core/filters/selectiveindex.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/shareregistry.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncqueue.h"
#include "sync/core/syncsetup.h"
#include "sync/core/transforms/remotetransformer.h"
#include "sync/core/transforms/transform.h"
#include "sync/core/transforms/transformindex.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimer>

namespace MSync {

namespace {

const Log::LoggerRef syncManagerRemoteIntakeLog("MSMW");

// The local file moves followed at most (a burst of renames beyond it is
// not followed).
constexpr int MostFileMoves = 10000;
// How long a local move's echo is waited for, and how long a notification
// below a folder gone from disk waits for the local intake.
constexpr qint64 FollowedMoveMs = 120000;
constexpr int DeferredNoteMs = 2000;
constexpr int DeferredNoteTimes = 5;

// The device section of a server path: "/user/device/...".
QString deviceOf(const QString &path)
{
    return path.section(QLatin1Char('/'), 2, 2);
}

// Sections 2 and 3 of a server path, "Mivra/Sync" inside the sync area.
QString areaOf(const QString &path)
{
    return path.section(QLatin1Char('/'), 2, 3);
}

// The block matcher's remote kind of a notification subtype.
int remoteBlockMode(int subtype)
{
    switch (subtype) {
    case MNote::Delete:
        return 0;
    case MNote::Upload:
    case MNote::Copy:
        return 4;
    case MNote::Restore:
        return 2;
    case MNote::MoveDir:
        return 5;
    case MNote::MoveFileEvent:
        return 6;
    case MNote::RestoreDir:
        return 1;
    default:
        return 7;
    }
}

bool isIllegalName(const QString &path)
{
    return is_foreign_name(path);
}

} // namespace

QString MSyncManager::changedPath(const MNote::MNotification &note)
{
    return note.subtype() == MNote::Copy ? note.to() : note.from();
}

QString MSyncManager::remoteRoot() const
{
    return m_context && m_context->data ? m_context->data->remote : QString();
}

bool MSyncManager::isInSyncArea(const QString &remotePath) const
{
    return m_context && !m_context->toLocalPath(remotePath).isEmpty();
}

bool MSyncManager::isNonSyncEvent(const MNote::MNotification &note) const
{
    const QString device = QStringLiteral("Mivra");
    if (note.isMove())
        return deviceOf(note.from()) != device && deviceOf(note.to()) != device;
    return deviceOf(note.from()) != device;
}

void MSyncManager::add_remote_event(MNote::MNotification &note)
{
    if (!m_context || !m_queue)
        return;
    MLOG_INFO(syncManagerRemoteIntakeLog, QStringLiteral("Got %1").arg(note.describe()));
    if (isNonSyncEvent(note)) {
        MLOG_TRACE(syncManagerRemoteIntakeLog,
                   QStringLiteral("Ignoring non sync event : %1").arg(note.describe()));
        return;
    }
    if (checkRemoteTransform(note))
        return;
    if (note.uuid().isNull() || note.uuid() == m_lastRemoteUuid)
        return;
    m_lastRemoteUuid = note.uuid();
    attachShareOrigin(note, shares());

    MUuid carried;
    bool handled = false;
    if (BlockIndex::hasBlocks()) {
        const int mode = remoteBlockMode(note.subtype());
        const int match = BlockMatcher::matchRemote(mode, note.from());
        if (match == 0) {
            MLOG_TRACE(syncManagerRemoteIntakeLog,
                       QStringLiteral("Event blocked %1").arg(note.describe()));
            handled = true;
        } else if (match == 1 && BlockMatcher::matchMoveRemote(mode, note.from(), note.to()) == 0) {
            MLOG_TRACE(syncManagerRemoteIntakeLog,
                       QStringLiteral("Discarding %1").arg(note.describe()));
            handled = true;
        }
        if (handled) {
            if (m_authFailed)
                return;
            carryUuid(note.uuid());
            return;
        }
    }
    if (m_authFailed)
        return;
    if (shouldIgnoreRemoteEvent(note, carried)) {
        MLOG_DEBUG(syncManagerRemoteIntakeLog,
                   QStringLiteral("ignoring : %1").arg(note.describe()));
        carryUuid(carried);
        return;
    }
    m_context->ignoreList->resetExpiry();
    if (QObject *event = makeRemoteEvent(note))
        m_queue->addEvent(event);
}

bool MSyncManager::checkRemoteTransform(const MNote::MNotification &note)
{
    const QString path = note.isMove() ? note.to() : note.from();
    const transforms::transform_ptr tr = transforms::make_transform(path);
    if (!tr || tr->kind() == transforms::NoAction)
        return false;
    if (tr->isRefused()) {
        // Repaired, the name would climb out of its folder or vanish: kept
        // out like any name this computer cannot hold.
        transforms::index::instance()->report(path, transforms::refused_text());
        return true;
    }
    MUuid unused;
    if (shouldIgnoreRemoteEvent(note, unused)) {
        MLOG_TRACE(syncManagerRemoteIntakeLog,
                   QStringLiteral("Ignoring transform due to previous activity %1")
                       .arg(note.describe()));
        return true;
    }
    tr->setIsDir(note.subtype() == MNote::Folder);
    // The repaired path is asked for only inside the sync area.
    if (!isInSyncArea(tr->transformed())) {
        transforms::index::instance()->report(path, transforms::refused_text());
        return true;
    }
    transforms::remotetransformer::instance()->add(tr, [](Error error) {
        MLOG_DEBUG(syncManagerRemoteIntakeLog,
                   QStringLiteral("Remote transform : %1").arg(error.toString()));
    });
    return true;
}

void MSyncManager::attachShareOrigin(MNote::MNotification &note, ShareRegistry *registry) const
{
    if (!registry)
        return;
    const QPair<QString, QString> share = registry->isSharedFolder(note.from())
                                              ? registry->shareInfo(note.from())
                                              : registry->shareContaining(note.from());
    note.setPrimaryOrigin(share.first, share.second);
}

void MSyncManager::carryUuid(const MUuid &uuid)
{
    if (uuid.isNull() || !m_queue)
        return;
    if (m_queue->updateQueuedEmpty(uuid))
        return;
    if (QObject *empty = m_factory->makeEmpty(uuid))
        m_queue->addEvent(empty);
}

// Null also when the notification went into a waiting download.
QObject *MSyncManager::makeRemoteEvent(const MNote::MNotification &note)
{
    const QString from = note.from();
    // Anything that does not lie in the sync area (a path above it, one
    // that only starts like it or climbs out of it) only records its uuid.
    // A move or copy is decided by both its ends below: one moved in from
    // a shorter path of another device is fetched.
    if (!note.isMove() && !note.isCopy() && !isInSyncArea(from))
        return m_factory->makeEmpty(note.uuid());
    if (note.isCopy()) {
        if (!isInSyncArea(note.to()))
            return m_factory->makeEmpty(note.uuid());
        return note.subtype() == MNote::CopyDir ? m_factory->makeRestoreOf(note.to(), note.uuid())
                                                : m_factory->makeDownload(note);
    }
    if (note.isDelete())
        return m_factory->makeDeletePath(note);
    if (note.isFolder())
        return m_factory->makeRemoteFolderAdded(note);
    if (note.isContentChange()) {
        if (QObject *followed = followLocalMove(note))
            return followed;
        if (deferBelowVanishedFolder(note))
            return nullptr;
        if (keepsLocalVersion(note))
            return m_factory->makeConflict(note);
        // Changes in a row go into the download that waits last.
        if (!m_queue->isUploading(m_context->toLocalPath(from)) && m_queue->addToTailDownload(note))
            return nullptr;
        return m_factory->makeDownload(note);
    }
    if (note.isRestoreDirOrFolderShared())
        return m_factory->makeRestore(note);
    if (note.isMove())
        return makeRemoteMove(note);
    MLOG_TRACE(syncManagerRemoteIntakeLog,
               QStringLiteral("Unhandled event %1").arg(note.describe()));
    return nullptr;
}

QObject *MSyncManager::makeRemoteMove(const MNote::MNotification &note)
{
    const bool fromInside = isInSyncArea(note.from());
    const bool toInside = isInSyncArea(note.to());
    if (!fromInside && toInside) {
        return note.subtype() == MNote::MoveFileEvent
                   ? m_factory->makeDownload(note)
                   : m_factory->makeRestoreOf(note.to(), note.uuid());
    }
    if (fromInside && !toInside)
        return m_factory->makeDeletePathOf(note.from(), note.uuid());
    if (fromInside && toInside) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        while (!m_remoteMoves.isEmpty()
               && (m_remoteMoves.size() >= MostFileMoves
                   || now - m_remoteMoves.constFirst().takenAt > FollowedMoveMs))
            m_remoteMoves.removeFirst();
        m_remoteMoves.append({note.from(), note.to(), now});
        return m_factory->makeMove(note);
    }
    return m_factory->makeEmpty(note.uuid());
}

QString MSyncManager::followRemoteMoves(const QString &remotePath) const
{
    QString path = remotePath;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const RemoteMove &move : m_remoteMoves) {
        if (now - move.takenAt <= FollowedMoveMs
            && (path == move.from || is_path_inside(move.from, path)))
            path = move.to + path.mid(move.from.size());
    }
    return path == remotePath ? QString() : path;
}

bool MSyncManager::shouldIgnoreRemoteEvent(const MNote::MNotification &note, MUuid &uuid)
{
    if (selectiveMatch(note)) {
        MLOG_TRACE(syncManagerRemoteIntakeLog,
                   QStringLiteral("selectivly ignoring %1").arg(note.describe()));
        return true;
    }
    if (!m_pathRules)
        m_pathRules = std::make_shared<MPathRules>();
    QString reason;
    if (note.isContentChange() && m_pathRules->isIllegal(note.from(), &reason)) {
        MLOG_WARN(syncManagerRemoteIntakeLog,
                  QStringLiteral("Filtered : %1 > %2").arg(reason, note.from()));
        return true;
    }
    if (note.isMove() && m_pathRules->isIllegal(note.to(), &reason)) {
        MLOG_WARN(syncManagerRemoteIntakeLog,
                  QStringLiteral("Filtered : %1 > %2").arg(reason, note.to()));
        return true;
    }
    uuid = note.uuid();
    MIgnoreList &ignore = *m_context->ignoreList;
    const auto copyOutside = [&] {
        if (isInSyncArea(note.to()))
            return false;
        MLOG_WARN(syncManagerRemoteIntakeLog,
                  QStringLiteral("Ignoring copy as part is not ok : %1 %2")
                      .arg(note.to(), areaOf(note.to())));
        return true;
    };
    if (note.isContentChange()) {
        if (note.subtype() == MNote::Copy && copyOutside())
            return true;
        // Other bytes than the engine's own upload sent are another
        // device's, whatever the engine is doing with the path: never
        // dropped (makeRemoteEvent keeps both versions where both exist).
        // The own echo is taken first, so that its mark goes with it. Once
        // the upload has ended, only while the row still holds the file: one
        // deleted or moved away since, by any road, is no longer there to
        // echo, and the bytes are another device's.
        const auto holdsSent = [this](const QString &remotePath) {
            return !m_context->database
                   || m_context->database->getFileByLocalPath(m_context->toLocalPath(remotePath))
                          .isValid();
        };
        if (ignore.checkUploadEcho(changedPath(note), note.md5(), note.uuid(), holdsSent)) {
            ignore.noteVersionBeforeEcho(changedPath(note), learnRevision(note));
            // The upload may record its end only after this: it takes the
            // version from here.
            ignore.noteEchoedVersion(changedPath(note), note.md5(), note.revision(), note.uuid());
            return true;
        }
        // Whatever revision the row learned from the own echo since, such a
        // version is no past: nobody else keeps it (makeRemoteEvent does).
        if (isReplacedByOwnUpload(note))
            return false;
        if (isPastVersion(note))
            return true;
        ignore.forgetSentVersions(changedPath(note));
        return holdsNoticedBytes(note);
    }
    if (note.isDelete()) {
        if (ignore.checkShouldIgnoreAndRelease(note.from(), note.uuid(), BusyRemoteDelete))
            return true;
        m_remoteDeletes.note(note.from(), note.uuid());
        return false;
    }
    if (note.isMove()) {
        if (ignore.checkShouldIgnoreAndReleaseRename(note.from(), note.to(), note.uuid())) {
            // Changes made before it still follow it; later ones do not.
            for (QHash<QString, LocalMove> *moves : {&m_localMoves, &m_localFileMoves}) {
                const auto move = moves->find(note.from());
                if (move != moves->end() && move->to == note.to())
                    move->echoedAt = uuid_timestamp_msecs(note.uuid());
            }
            if (m_verbose)
                MLOG_TRACE(syncManagerRemoteIntakeLog,
                           QStringLiteral("Ignoring %1").arg(note.describe()));
            return true;
        }
        return !isInSyncArea(note.from()) && !isInSyncArea(note.to());
    }
    if (!note.isFolder())
        return note.subtype() == MNote::CopyDir && copyOutside();
    return m_context->folderCache->hasFolder(m_context->toLocalPath(note.from()));
}

void MSyncManager::noteLocalMove(const QString &from, const QString &to, bool folder)
{
    const LocalMove move{to, QDateTime::currentMSecsSinceEpoch(), -1, folder};
    if (folder) {
        m_localMoves.insert(from, move);
        return;
    }
    if (m_localFileMoves.size() >= MostFileMoves) {
        m_localMovesDroppedAt = 0;
        dropOldLocalMoves();
    }
    // A burst beyond the bound is not followed: its notifications are
    // taken in at the paths they name, as before any move was noted.
    if (m_localFileMoves.size() < MostFileMoves || m_localFileMoves.contains(from))
        m_localFileMoves.insert(from, move);
}

void MSyncManager::dropOldLocalMoves()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - m_localMovesDroppedAt < 1000)
        return;
    m_localMovesDroppedAt = now;
    for (QHash<QString, LocalMove> *moves : {&m_localMoves, &m_localFileMoves}) {
        for (auto it = moves->begin(); it != moves->end();) {
            if (now - it->takenAt > FollowedMoveMs)
                it = moves->erase(it);
            else
                ++it;
        }
    }
}

QObject *MSyncManager::followLocalMove(const MNote::MNotification &note)
{
    dropOldLocalMoves();
    const QString from = note.from();
    QString movedFrom;
    const LocalMove *move = followedMove(from, note.uuid(), &movedFrom);
    if (!move)
        return nullptr;
    // Notifications come in the service's order: before the move's echo,
    // the change was made before the move, which carries it along.
    const QString moved = move->to + from.mid(movedFrom.size());
    MLOG_DEBUG(syncManagerRemoteIntakeLog,
               QStringLiteral("Following the local move of %1 to %2: %3")
                   .arg(movedFrom, move->to, note.describe()));
    MNote::MNotification followed(note.subtype(), note.userField(), note.agent(), moved, QString());
    followed.setMd5(note.md5());
    followed.setSize(note.size());
    followed.setCreated(note.created());
    followed.setModified(note.modified());
    followed.setRevision(note.revision());
    carryUuid(note.uuid());
    return m_factory->makeDownload(followed);
}

const MSyncManager::LocalMove *MSyncManager::followedMove(const QString &remotePath,
                                                          const MUuid &uuid,
                                                          QString *from) const
{
    const qint64 made = uuid.isNull() ? -1 : uuid_timestamp_msecs(uuid);
    const auto follows = [&](const QString &key, const LocalMove &move) {
        if (move.echoedAt >= 0 ? made >= move.echoedAt : !movePending(key, move))
            return false;
        if (from)
            *from = key;
        return true;
    };
    const auto file = m_localFileMoves.constFind(remotePath);
    if (file != m_localFileMoves.cend() && follows(file.key(), file.value()))
        return &file.value();
    for (auto it = m_localMoves.cbegin(); it != m_localMoves.cend(); ++it) {
        if (is_path_inside(it.key(), remotePath) && follows(it.key(), it.value()))
            return &it.value();
    }
    return nullptr;
}

// A file's move not echoed yet is followed only while it is on its way: its
// event waits or runs, or the service has it and the echo is awaited. One
// that went otherwise (the name was taken: the new name was uploaded
// instead) moved nothing at the service, and the old name is just a name.
bool MSyncManager::movePending(const QString &from, const LocalMove &move) const
{
    if (move.folder)
        return true;
    if (m_queue && m_queue->isMoving(m_context->toLocalPath(from)))
        return true;
    return m_context->ignoreList && m_context->ignoreList->awaitsMoveEcho(from, move.to);
}

bool MSyncManager::deferBelowVanishedFolder(const MNote::MNotification &note)
{
    const QString local = m_context->toLocalPath(note.from());
    const QString parent = local.left(local.lastIndexOf(QLatin1Char('/')));
    if (local.isEmpty() || !m_context->data || parent.size() <= m_context->data->local.size()
        || QFileInfo(parent).isDir() || !m_context->folderCache->hasFolder(parent)
        || followedMove(note.from(), note.uuid())) {
        m_deferredNotes.remove(note.uuid());
        return false;
    }
    // The user moved or deleted the folder a moment ago, and the local
    // intake has not told the engine yet (it holds events for a second or
    // two): the notification is taken in once it has, a few times at most.
    int &times = m_deferredNotes[note.uuid()];
    if (++times > DeferredNoteTimes) {
        // Still gone and followed by no move: the user removed it. A download
        // would make it again here; the change goes no further than its uuid.
        m_deferredNotes.remove(note.uuid());
        MLOG_INFO(syncManagerRemoteIntakeLog,
                  QStringLiteral("Folder removed here, not fetched: %1").arg(note.describe()));
        carryUuid(note.uuid());
        return true;
    }
    MLOG_DEBUG(syncManagerRemoteIntakeLog,
               QStringLiteral("Folder gone here, later: %1").arg(note.describe()));
    QTimer::singleShot(DeferredNoteMs, this, [this, note, parent] {
        if (!m_queue || !m_context || !m_factory)
            return;
        // The local intake has taken the folder's removal in as a delete
        // (a move would be followed), and the delete has gone to the
        // service: a file it found there that this computer never saw it
        // kept and brought back with the folder (then the folder is here
        // again). Fetching this one would make the folder again on this
        // side alone.
        const bool deletedHere = !QFileInfo(parent).isDir()
                                 && !m_context->folderCache->hasFolder(parent)
                                 && !followedMove(note.from(), note.uuid());
        if (deletedHere) {
            m_deferredNotes.remove(note.uuid());
            MLOG_DEBUG(syncManagerRemoteIntakeLog,
                       QStringLiteral("Folder deleted here before the change came: %1")
                           .arg(note.describe()));
        }
        QObject *event = deletedHere ? m_factory->makeEmpty(note.uuid()) : makeRemoteEvent(note);
        if (event)
            m_queue->addEvent(event);
    });
    return true;
}

bool MSyncManager::selectiveMatch(const MNote::MNotification &note)
{
    const QString from = note.from();
    const QString to = note.to();
    if (note.isMove()) {
        const bool fromIllegal = isIllegalName(from);
        const bool toIllegal = isIllegalName(to);
        const bool isFile = note.subtype() == MNote::MoveFileEvent;
        if (fromIllegal && toIllegal) {
            MLOG_TRACE(syncManagerRemoteIntakeLog,
                       QStringLiteral("Full match. %1 >> %2 both are blocked ").arg(from, to));
            SelectiveIndex::clearPath(from);
            if (isFile)
                SelectiveIndex::addFile(to);
            else
                SelectiveIndex::addPath(to);
            return true;
        }
        if (fromIllegal) {
            // The item got a name this computer can hold: fetch it.
            SelectiveIndex::clearPath(from);
            if (isFile) {
                MLOG_TRACE(syncManagerRemoteIntakeLog,
                           QStringLiteral("Matched moveevent r1 %1.. DO FILE DOWNLOAD").arg(to));
                m_queue->addEvent(m_factory->makeDownload(note));
            } else {
                MLOG_TRACE(syncManagerRemoteIntakeLog,
                           QStringLiteral("Matched moveevent r1 %1.. DO FOLDER DOWNLOAD").arg(to));
                m_queue->addEvent(m_factory->makeRestoreOf(to, note.uuid()));
            }
            return true;
        }
        if (toIllegal) {
            if (isFile)
                SelectiveIndex::addFile(to);
            else
                SelectiveIndex::addPath(to);
            MLOG_TRACE(syncManagerRemoteIntakeLog,
                       QStringLiteral("Matched moveevent r2 %1.. DO DELETE").arg(from));
            m_queue->addEvent(m_factory->makeDeletePathOf(from, note.uuid()));
            return true;
        }
        return false;
    }
    if (!isIllegalName(from))
        return false;
    MLOG_TRACE(syncManagerRemoteIntakeLog, QStringLiteral("Match1 %1").arg(from));
    if (note.isFileChange())
        SelectiveIndex::addFile(from);
    else if (note.isFolder())
        SelectiveIndex::addPath(from);
    else
        MLOG_WARN(syncManagerRemoteIntakeLog,
                  QStringLiteral("Matched event %1.. Ignoring for now").arg(from));
    return true;
}

} // namespace MSync
