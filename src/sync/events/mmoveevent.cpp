/*
 * Carries out on the local disk a move that happened at the service, and takes the file row or
 * folder cache, the blocks and the shares along. start() maps the remote paths and queues
 * startMoving(), which turns away moves that must not or cannot be made, passes uploads made since
 * the move to judgeLate(), and otherwise calls carryOut(). That picks the folder or file route,
 * after which uploads or queued downloads may still run before finishEvent() emits the completion
 * once. m_late, m_fetches and m_succeeded carry the state from step to step, and once the event is
 * aborted the next step returns without finishing.
 */
#include "sync/events/mmoveevent.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/beneath.h"
#include "mftp/stub.h"
#include "mftp/xml/file.h"
#include "sync/core/blocks/block.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/events/foldermover.h"
#include "sync/events/localversioncheck.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/moveleftovers.h"
#include "sync/events/movesharedfolders.h"
#include "sync/events/muploadevent.h"
#include "sync/events/sharedfoldermanager.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

#include <sys/stat.h>

namespace MSync {

namespace {

const Log::LoggerRef moveEventLog("MMVER");

// "/s/a/b.txt" gives "/s/a", and a name directly below "/" gives an empty string.
QString parentPathOf(const QString &path)
{
    return path.section(QLatin1Char('/'), 0, -2);
}

// "/s/a/b.txt" gives "b.txt"; a path that ends in "/" gives an empty string.
QString lastNameOf(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

// Same number of "/" parts and the same parent, letter case counting.
bool haveSameParent(const QString &a, const QString &b)
{
    // "/s/a" and "/s/b" share a parent, "/s/a" and "/s/x/b" do not, and neither do "/s/A/f" and
    // "/s/a/f". Counting the slashes settles many cases before any string is cut.
    return a.count(QLatin1Char('/')) == b.count(QLatin1Char('/'))
           && parentPathOf(a) == parentPathOf(b);
}

// The first of the folders that lead from root to path (not path itself)
// that is a link, as the disk holds them now; empty when none is (a folder
// missing ends the look: nothing below it is there yet).
QString linkOnTheWay(const QString &root, const QString &path)
{
    QStringList names;
    // A path that is not below root, or is root itself, has no folders in between to look at.
    if (!Platform::namesBelow(root, path, &names) || names.isEmpty())
        return QString();
    names.removeLast();
    QString folder = root;
    for (const QString &name : qAsConst(names)) {
        folder += QLatin1Char('/') + name;
        struct stat status;
        // lstat() and not stat(), which would follow a link and report what it leads to. For root
        // /s and path /s/a/b/c this looks at /s/a and then /s/a/b; anything there that is neither
        // a folder nor a link ends the look as a missing folder does.
        if (::lstat(QFile::encodeName(folder).constData(), &status) != 0
            || (!S_ISLNK(status.st_mode) && !S_ISDIR(status.st_mode)))
            return QString();
        if (S_ISLNK(status.st_mode))
            return folder;
    }
    return QString();
}

} // namespace

// The paths stay empty here; prepare() takes them from the notification.
MMoveEvent::MMoveEvent(const MNote::MNotification &notification, QObject *parent)
    : MAbstractEvent(QStringLiteral("MMoveEvent"), parent)
    , m_notification(notification)
    , m_origin(notification.origin())
{}

MMoveEvent::MMoveEvent(const QString &oldRemotePath, const QString &newRemotePath, QObject *parent)
    : MAbstractEvent(QStringLiteral("MMoveEvent"), parent)
    , m_oldRemote(oldRemotePath)
    , m_newRemote(newRemotePath)
{}

// Paths given to the constructor win: the notification is read only when both are empty. Later
// calls change nothing, so the paths stay fixed once they are mapped.
void MMoveEvent::prepare()
{
    if (m_prepared)
        return;
    m_prepared = true;
    if (m_oldRemote.isEmpty() && m_newRemote.isEmpty()) {
        m_oldRemote = m_notification.from();
        m_newRemote = m_notification.to();
    }
    // The state record's checked mapping: empty for a path outside the sync
    // area or with an empty, "." or ".." section; such a move touches nothing.
    m_oldLocal = toLocalPath(m_oldRemote);
    m_newLocal = toLocalPath(m_newRemote);
}

// The move is queued, so it begins from the event loop and not inside this call. A second start
// returns false.
bool MMoveEvent::start()
{
    if (hasStarted())
        return false;
    setStarted();
    prepare();
    QMetaObject::invokeMethod(this, "startMoving", Qt::QueuedConnection);
    return true;
}

bool MMoveEvent::abortEvent()
{
    MLOG_TRACE(moveEventLog, QStringLiteral("Event aborting"));
    setAborted();
    if (m_cancel && !m_cancel->isCancelled())
        m_cancel->cancel();
    // Released here and not left to finishEvent(), because startMoving(), carryOut(), fetchNext()
    // and fetched() return without finishing once the event is aborted.
    releaseDeleteMark();
    releaseOldCopiesEchoes();
    if (m_download)
        m_download->abortEvent();
    if (m_upload)
        m_upload->abortEvent();
    return true;
}

// The new path is printed first: a move from /a to /b reads "Move /b > /a". Before prepare() has
// run, the paths come from the notification.
QString MMoveEvent::text() const
{
    if (m_oldRemote.isEmpty() && m_newRemote.isEmpty())
        return QStringLiteral("Move %2 > %1").arg(m_notification.from(), m_notification.to());
    return QStringLiteral("Move %2 > %1").arg(m_oldRemote, m_newRemote);
}

MUuid MMoveEvent::notificationUuid() const
{
    return m_notification.uuid();
}

// Compares remote paths, so a and b must be remote too. For a move read from a notification it
// gives a useful answer only after prepare(), since m_oldRemote and m_newRemote are empty until
// then.
bool MMoveEvent::isBelowPair(const QString &a, const QString &b) const
{
    return is_path_inside(m_oldRemote, a) && is_path_inside(m_newRemote, b);
}

bool MMoveEvent::isAbovePair(const QString &a, const QString &b) const
{
    return is_path_inside(a, m_oldRemote) && is_path_inside(b, m_newRemote);
}

void MMoveEvent::startMoving()
{
    if (isAborted())
        return;
    // Both ends need a local form before the disk is looked at; with one of them empty, the tests
    // below would run on a path that names nothing.
    if (!checkLocalForm(moveEventLog, m_oldRemote, m_oldLocal)
        || !checkLocalForm(moveEventLog, m_newRemote, m_newLocal) || !m_context
        || !m_context->database || !m_context->folderCache) {
        m_succeeded = false;
        finishEvent();
        return;
    }
    // Comes before any change to the disk, so a refused move leaves files, rows and cache as they
    // were.
    if (isRefused()) {
        m_succeeded = false;
        finishEvent();
        return;
    }
    // Nothing is left to move, so the event fails either way. Only when the new path is missing
    // too is it logged as an error; otherwise the item already lies where it should go.
    if (!path_exists(m_oldLocal)) {
        if (!path_exists(m_newLocal))
            MLOG_ERROR(moveEventLog,
                       QStringLiteral("Neither old or new path exists for startMoving - %1 %2")
                           .arg(m_oldLocal, m_newLocal));
        m_succeeded = false;
        finishEvent();
        return;
    }
    const QFileInfo old(m_oldLocal);
    // isDir() follows links, so a link to a folder needs the second test to be treated as a single
    // item and not as a tree.
    m_folder = old.isDir() && !old.isSymLink();
    m_late = lateUploads();
    // Uploads made since the move are judged first, because their outcome decides what carryOut()
    // may move and what has to stay at the old path.
    if (!m_late.empty()) {
        judgeLate(0);
        return;
    }
    carryOut();
}

void MMoveEvent::carryOut()
{
    if (isAborted())
        return;
    // Taken once, before the disk changes, and used again after the move; the echoes must be held
    // before the first rename.
    const bool followers = hasFollowers();
    if (followers)
        holdOldCopiesEchoes();
    if (m_folder) {
        moveFolder();
        if (m_succeeded && followers) {
            uploadFollowers();
            return;
        }
        // moveFolder() fills this queue through keepUploadsBelow(), for files that went back to
        // the old path. fetchNext() then finishes the event once the queue is empty.
        if (!m_fetches.empty()) {
            fetchNext();
            return;
        }
    } else if (!m_late.empty() && !followers) {
        // The file at the old path was uploaded again after the move, so the service holds one
        // there too. It stays, and only the moved version is brought to the new path.
        keepUploadAndFetchMoved();
        return;
    } else if (userFileInTheWay()) {
        // Tested before moveFile(), so that a file the service has never had is not renamed over.
        putMovedBeside();
        return;
    } else {
        moveFile();
        if (m_succeeded && followers) {
            uploadFollowers();
            return;
        }
    }
    finishEvent();
}

// The reason doubles as the answer: an empty string lets the move through, anything else refuses
// it and is logged.
bool MMoveEvent::isRefused() const
{
    // Links are never synchronised: a link the user keeps in the sync folder
    // leads to a folder of the user's outside it, which a move on the
    // service must neither take files from nor put files in. And a folder
    // the database does not know was never on the service from here.
    const QString root = m_context->localRoot();
    QString why;
    // Both ends are checked, since a link above either one would take the rename outside the sync
    // folder.
    for (const QString &path : {m_oldLocal, m_newLocal}) {
        const QString link = linkOnTheWay(root, path);
        if (!link.isEmpty()) {
            why = QStringLiteral("%1 is a link").arg(link);
            break;
        }
    }
    struct stat status;
    // lstat() keeps a link at the old path from passing for a folder, so only real folders are
    // looked up in the cache.
    if (why.isEmpty() && ::lstat(QFile::encodeName(m_oldLocal).constData(), &status) == 0
        && S_ISDIR(status.st_mode) && !m_context->folderCache->hasFolder(m_oldLocal))
        why = QStringLiteral("%1 is not a synchronised folder").arg(m_oldLocal);
    if (why.isEmpty())
        return false;
    MLOG_WARN(moveEventLog,
              QStringLiteral("Refused the move %1 >> %2: %3").arg(m_oldLocal, m_newLocal, why));
    return true;
}

bool MMoveEvent::uploadedAfterMove() const
{
    // The notification's uuid is the point in time that "after" refers to; without one the
    // question has no answer and counts as no. The stub is required because a yes leads to a
    // request for the moved version.
    return m_context->ignoreList && m_context->stub && !m_notification.uuid().isNull()
           && m_context->ignoreList->uploadStoredAfter(m_oldRemote, m_notification.uuid());
}

void MMoveEvent::keepUploadAndFetchMoved()
{
    MLOG_INFO(moveEventLog,
              QStringLiteral("Uploaded again after the move, kept at %1; the moved version comes "
                             "to %2")
                  .arg(m_oldLocal, m_newLocal));
    m_fetches.push_back({m_newLocal, m_newRemote});
    // The download is the whole of the work in this case, so its result becomes the event's.
    m_fetchDecides = true;
    fetchNext();
}

QStringList MMoveEvent::uploadedBelowAfterMove() const
{
    QStringList late;
    if (!m_context->ignoreList || !m_context->stub || m_notification.uuid().isNull())
        return late;
    for (const QString &remote :
         m_context->ignoreList->uploadsStoredBelowAfter(m_oldRemote, m_notification.uuid())) {
        // Only regular files that still lie below the old folder count. One deleted since its
        // upload is left out, and so is a link, which lstat() does not follow.
        const QString local = m_context->toLocalPath(remote);
        struct stat status;
        if (!local.isEmpty() && is_path_inside(m_oldLocal, local)
            && ::lstat(QFile::encodeName(local).constData(), &status) == 0
            && S_ISREG(status.st_mode))
            late.append(local);
    }
    return late;
}

void MMoveEvent::keepUploadsBelow(const QStringList &late)
{
    // The local paths as the disk spelled them before the folder moved: a
    // name in decomposed form is found from the service's composed one only
    // while its folder is there to look in.
    for (const QString &oldLocal : late) {
        const QString remote = m_context->toRemotePath(oldLocal);
        // With the folder moved from /s/a to /s/b, the upload /s/a/x/f gives "/x/f" after the old
        // prefix is cut, hence /s/b/x/f. The remote path further down is built the same way.
        const QString movedLocal = m_newLocal + oldLocal.mid(m_oldLocal.size());
        // If the file could not go back it still lies at the new path, and fetching the moved
        // version to that place would put it in the way of the upload that must be kept.
        if (!moveBack(movedLocal, oldLocal))
            continue;
        MLOG_INFO(moveEventLog,
                  QStringLiteral("Uploaded after its folder's move, kept at %1; the moved version "
                                 "comes to %2")
                      .arg(oldLocal, movedLocal));
        m_fetches.push_back({movedLocal, m_newRemote + remote.mid(m_oldRemote.size())});
    }
}

bool MMoveEvent::moveBack(const QString &movedLocal, const QString &oldLocal)
{
    auto &database = *m_context->database;
    // The row is looked up under the new path, so this has to run after the folder was renamed in
    // the cache.
    MSyncFile row = database.getFileByLocalPath(movedLocal);
    // The old parent may have left with the moved folder, so it is asked for again, but only once
    // the row is known. Nothing on disk changes until both are there.
    const char *missing = !row.isValid() ? "no row of it"
                          : m_context->folderCache->ensureFolderId(parentPathOf(oldLocal)) < 0
                              ? "no folder there"
                              : nullptr;
    if (missing) {
        MLOG_ERROR(moveEventLog,
                   QStringLiteral("Unable to keep %1 at %2, where the service holds it (%3)")
                       .arg(movedLocal, oldLocal, QLatin1String(missing)));
        return false;
    }
    if (!renameAsEngine(*m_context, movedLocal, oldLocal)) {
        MLOG_ERROR(moveEventLog, QStringLiteral("Error renaming %1 %2").arg(movedLocal, oldLocal));
        return false;
    }
    row.beginMove(QFileInfo(oldLocal));
    row.completeMove(m_context->toRemotePath(oldLocal));
    if (const qint64 folder = m_context->folderCache->parentFolderId(oldLocal); folder > 0)
        row.setFolderId(folder);
    // A failed store is only logged. The file is back at the old path by now, so the caller must
    // still queue the download of the moved version.
    if (!database.updateFile(row))
        MLOG_ERROR(moveEventLog,
                   QStringLiteral("Unable to update file %1 >> %2").arg(movedLocal, oldLocal));
    return true;
}

// Runs the queue one file at a time: each entry goes through fetched(), which comes back here
// after its download or when there is nothing to download. The empty queue is what ends the event.
void MMoveEvent::fetchNext()
{
    if (isAborted())
        return;
    if (m_fetches.empty()) {
        finishEvent();
        return;
    }
    // Copied before the erase, which would invalidate a reference to the front entry; the callback
    // needs it later as well.
    const Fetch fetch = m_fetches.front();
    m_fetches.erase(m_fetches.begin());
    m_context->stub->get_file(fetch.remote,
                              bound([this, fetch](const Mftp::File &remote, const Error &error) {
                                  fetched(fetch, remote, error);
                              }));
}

void MMoveEvent::fetched(const Fetch &fetch, const Mftp::File &remote, const Error &error)
{
    if (isAborted())
        return;
    const Mftp::Revision current = remote.currentRevision();
    // Success is assumed first: if the service no longer has a usable version at the new path,
    // keeping the upload at the old one is the complete result. A download that does start
    // replaces this value with its own.
    if (m_fetchDecides)
        m_succeeded = true;
    // An error, a deleted file, or a revision without number or checksum leaves nothing to
    // download; the rest of the queue still gets its turn.
    if (error.type() != Error::NoError || remote.deleted || current.number < 1
        || current.md5.isEmpty()) {
        fetchNext();
        return;
    }
    auto *download =
        new MDownloadEvent(MDownloadEvent::fileOf(current, fetch.local, fetch.remote), this);
    // Kept so that abortEvent() can reach the download under way; the next entry in the queue
    // replaces it.
    m_download = download;
    connect(download, &MAbstractEvent::eventCompleted, this, [this, download] {
        if (m_fetchDecides)
            m_succeeded = download->succeeded();
        addNotices(download->notices());
        fetchNext();
    });
    download->start();
}

bool MMoveEvent::userFileInTheWay() const
{
    struct stat there;
    struct stat here;
    // Only a regular file at the new path counts, and lstat() keeps a link there from being taken
    // for its target.
    if (::lstat(QFile::encodeName(m_newLocal).constData(), &there) != 0 || !S_ISREG(there.st_mode)
        || ::lstat(QFile::encodeName(m_oldLocal).constData(), &here) != 0)
        return false;
    // One file under two spellings (a folder that ignores letter case).
    if (here.st_dev == there.st_dev && here.st_ino == there.st_ino)
        return false;
    auto &database = *m_context->database;
    // A row for the old path and none for the new one tells that the moved file is synchronised
    // while the one in its way is the user's own.
    return database.getFileByLocalPath(m_oldLocal).isValid()
           && !database.getFileByLocalPath(m_newLocal).isValid();
}

void MMoveEvent::putMovedBeside()
{
    auto &database = *m_context->database;
    const MSyncFile row = database.getFileByLocalPath(m_oldLocal);
    const QString beside = LocalVersionCheck(*m_context).freeConflictName(m_newLocal);
    // The moved file goes straight from the old path to the free name, so the user's file is never
    // touched. The row is deleted only afterwards: a failed rename leaves both file and row in
    // place.
    if (!renameAsEngine(*m_context, m_oldLocal, beside)) {
        MLOG_ERROR(moveEventLog, QStringLiteral("Error renaming %1 %2").arg(m_oldLocal, beside));
        finishEvent();
        return;
    }
    // The row named the file at the service's old name; under its new one
    // it is a file the service has not had from here.
    if (!database.deleteFile(row))
        MLOG_ERROR(moveEventLog, QStringLiteral("Unable to remove the row of %1").arg(m_oldLocal));
    MLOG_INFO(moveEventLog,
              QStringLiteral("Moved onto %1, a file of this computer's the service does not hold: "
                             "the moved file is kept beside it as %2, and both are uploaded")
                  .arg(m_newLocal, beside));
    // Both files go up in one event, so there is a single completion to wait for and a single
    // result to take over.
    auto *upload = new MUploadEvent(m_newLocal, UploadOffer::Arrived, this);
    upload->addFile(beside, UploadOffer::Arrived);
    m_upload = upload;
    connect(upload, &MAbstractEvent::eventCompleted, this, [this, upload] {
        m_succeeded = upload->succeeded();
        addNotices(upload->notices());
        finishEvent();
    });
    upload->start();
}

void MMoveEvent::moveFile()
{
    auto &database = *m_context->database;
    MSyncFile row = database.getFileByLocalPath(m_oldLocal);
    if (!row.isValid()) {
        // A row under the new path alone means the database already has the file there. This
        // counts as done, and nothing is renamed.
        if (database.getFileByLocalPath(m_newLocal).isValid()) {
            MLOG_DEBUG(moveEventLog,
                       QStringLiteral("Ignoring local rename event that cycled back %1 >> %2")
                           .arg(m_oldLocal, m_newLocal));
            m_succeeded = true;
        } else {
            MLOG_ERROR(moveEventLog,
                       QStringLiteral(
                           "Invalid local ALREADY RENAMED file in remote_rename_event %1 >> %2")
                           .arg(m_oldLocal, m_newLocal));
        }
        return;
    }
    const QString newParent = parentPathOf(m_newLocal);
    // The rename needs its target folder to exist, and a move into a new folder may arrive before
    // that folder does.
    if (!QFileInfo(newParent).isDir())
        m_context->folderCache->ensureFolderId(newParent);
    m_succeeded = renameAsEngine(*m_context, m_oldLocal, m_newLocal);
    // The disk goes first. If the rename fails, the blocks, the row and the folder id are still
    // those of the old path and remain true.
    if (!m_succeeded) {
        MLOG_ERROR(moveEventLog,
                   QStringLiteral("Error renaming %1 %2").arg(m_oldLocal, m_newLocal));
        return;
    }
    moveBlocks();
    // The file information is read at the new path, where the file lies only after the rename; the
    // row takes it and then the new remote path, and is stored once.
    row.beginMove(QFileInfo(m_newLocal));
    row.completeMove(m_context->toRemotePath(m_newLocal));
    // A move into another folder files the row there.
    if (const qint64 folder = m_context->folderCache->parentFolderId(m_newLocal); folder > 0)
        row.setFolderId(folder);
    // The notice is added only when the row was stored. m_succeeded keeps the result of the rename
    // in both cases.
    if (database.updateFile(row)) {
        MLOG_TRACE(moveEventLog,
                   QStringLiteral("Completed rename of file %1 >> %2").arg(m_oldLocal, m_newLocal));
        addNotice(SyncNotice(4, 1, m_origin));
    } else {
        MLOG_ERROR(moveEventLog,
                   QStringLiteral("Unable to update file by id in remote rename event %1 %2")
                       .arg(m_oldLocal, m_newLocal));
    }
}

void MMoveEvent::moveFolder()
{
    // The late uploads that stay go back to the old path after the move.
    QStringList late;
    // Those marked as followers are left out: they move with the folder and are uploaded from the
    // new path by carryOut().
    for (const Late &upload : m_late) {
        if (!upload.follows)
            late.append(upload.oldLocal);
    }
    bool renamed = false;
    // One rename moves the folder with everything below it, into another
    // folder as well: the watch reports it as one move.
    const QString newParent = parentPathOf(m_newLocal);
    // With the same parent on both sides the target folder is there already, since the old folder
    // lies in it; only another parent may have to be made.
    if (!haveSameParent(m_oldLocal, m_newLocal) && !QFileInfo(newParent).isDir())
        m_context->folderCache->ensureFolderId(newParent);
    if (QFileInfo(newParent).isDir()) {
        MLOG_TRACE(moveEventLog,
                   QStringLiteral("Attempting to rename %1 - %2 >> %3")
                       .arg(parentPathOf(m_oldLocal),
                            lastNameOf(m_oldLocal),
                            lastNameOf(m_newLocal)));
        renamed = renameAsEngine(*m_context, m_oldLocal, m_newLocal);
        if (!renamed)
            MLOG_ERROR(moveEventLog,
                       QStringLiteral("Unable to rename folder %1 >> %2")
                           .arg(m_oldLocal, m_newLocal));
    }
    // The mover is the second choice, tried when the rename failed or the target's parent is no
    // folder. It moves the content piece by piece and can therefore end half done, which a single
    // rename cannot.
    m_succeeded = renamed || runFolderMover();
    if (!m_succeeded) {
        MLOG_TRACE(moveEventLog, QStringLiteral("Failed rename"));
        return;
    }
    moveBlocks();
    // The cache follows only a complete move; after a failed one the return above leaves it
    // describing the old path.
    if (m_context->folderCache->renameFolder(m_oldLocal, m_newLocal, m_newRemote)) {
        MLOG_TRACE(moveEventLog,
                   QStringLiteral("Rename success %1 >> %2").arg(m_oldLocal, m_newLocal));
        addNotice(SyncNotice(5, 1, m_origin));
    } else {
        MLOG_TRACE(moveEventLog,
                   QStringLiteral("Cache failed a rename :S %1 >> %2").arg(m_oldLocal, m_newLocal));
    }
    // Comes last because moveBack() looks for the rows under the new path, where the cache's
    // rename puts them.
    keepUploadsBelow(late);
}

bool MMoveEvent::runFolderMover()
{
    FolderMover mover(m_oldLocal, m_newLocal, m_context->ignoreList, m_context->localRoot());
    const MoveResult result = mover.move();
    // Success means that no file, no folder and not the root failed. One file left behind is
    // enough to fail the move, however much was moved.
    if (result.failedFiles == 0 && result.failedFolders == 0 && !result.rootFailed) {
        MLOG_TRACE(moveEventLog,
                   QStringLiteral("Moved %1 bytes for move of %2 >> %3")
                       .arg(result.bytesMoved)
                       .arg(m_oldLocal, m_newLocal));
        return true;
    }
    // Without a destination there are no leftovers of a partial move to clear, so this returns
    // before that step.
    if (result.rootFailed) {
        MLOG_ERROR(moveEventLog,
                   QStringLiteral("Unable to create destination for move %1 >> %2")
                       .arg(m_oldLocal, m_newLocal));
        return false;
    }
    if (result.unreadableFiles > 0)
        MLOG_ERROR(moveEventLog,
                   QStringLiteral("Unreadable files for move... %1").arg(result.unreadableFiles));
    // With 10 files of which 2 failed, this reads "Files 8 / 10".
    const QString counts = QStringLiteral(" Files %1 / %2 Folders %3")
                               .arg(result.files - result.failedFiles)
                               .arg(result.files)
                               .arg(result.folders);
    MLOG_ERROR(moveEventLog,
               QStringLiteral("Unable to move the entire folder %1 >> %2")
                       .arg(m_oldLocal, m_newLocal)
                   + counts);
    MLOG_ERROR(moveEventLog, QStringLiteral("Failed was %1").arg(counts));
    // What the mover left behind: only what the service holds at the new
    // path goes (to the trash); anything else waits for the next full
    // confirmation, and only a folder left with no files gets the block
    // that retries its removal.
    if (clearMoveLeftovers(*m_context, m_oldLocal) == LeftoversCleared::EmptyFoldersRemain)
        BlockIndex::add(Block(BlockedDeleteFolder, m_oldLocal));
    // The move stays failed even if the leftovers could be cleared, so moveFolder() does not
    // rename the folder in the cache.
    return false;
}

// The first call sets m_finished and goes on, later ones return. The held echoes are released
// after a failure too, while shares move only after a success and before listeners are told.
void MMoveEvent::finishEvent()
{
    if (std::exchange(m_finished, true))
        return;
    releaseOldCopiesEchoes();
    if (m_succeeded)
        moveShares();
    emit eventCompleted();
}

void MMoveEvent::moveShares()
{
    if (!m_context || !m_context->sharedFolders)
        return;
    SharedFolderManager &shares = *m_context->sharedFolders;
    // If the moved folder is itself a share, it is moved as one and the shares below it are not
    // looked up here.
    if (shares.isSharedFolder(m_oldLocal)) {
        if (!shares.moveSharedFolder(m_oldLocal, m_newLocal))
            MLOG_ERROR(moveEventLog,
                       QStringLiteral("Unable to move shared folder.... %1 >> %2")
                           .arg(m_oldLocal, m_newLocal));
        return;
    }
    // For a move of /s/a to /s/b, a share at /s/a/x goes to /s/b/x. One that cannot be moved is
    // only logged: the others are still gone through, and the event's result does not change.
    for (const ShareMove &move : moveSharesUnder(shares, m_oldLocal, m_newLocal)) {
        if (move.moved)
            MLOG_TRACE(moveEventLog,
                       QStringLiteral("Moved shared folder %1 since parent %2 moved")
                           .arg(move.to, m_oldLocal));
        else
            MLOG_TRACE(moveEventLog,
                       QStringLiteral("Unable to move shared folder  %1 >> %2 -- ")
                           .arg(move.from, move.to));
    }
}

} // namespace MSync
