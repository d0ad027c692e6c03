#include "sync/events/mdeletepathevent.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/beneathwrite.h"
#include "mftp/mnote/mnotification.h"
#include "sync/core/blocks/block.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/blocks/blockmatcher.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"
#include "sync/events/checkedtrash.h"
#include "sync/events/localversioncheck.h"
#include "sync/events/moveleftovers.h"
#include "sync/events/sharedfoldermanager.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace MSync {

namespace {

const Log::LoggerRef deletePathEventLog("MDELP");

constexpr int FileDeletedNotice = 6;
constexpr int FolderDeletedNotice = 7;

// Something is at the path, a dangling link included.
bool existsOnDisk(const QFileInfo &info)
{
    return info.exists() || info.isSymLink();
}

} // namespace

MDeletePathEvent::MDeletePathEvent(const MNote::MNotification &notification, QObject *parent)
    : MAbstractEvent(QStringLiteral("MDeletePathEvent"), parent)
    , m_uuid(notification.uuid())
    , m_remotePath(notification.from())
    , m_origin(notification.origin())
{}

MDeletePathEvent::MDeletePathEvent(const QString &remotePath, const MUuid &uuid, QObject *parent)
    : MAbstractEvent(QStringLiteral("MDeletePathEvent"), parent)
    , m_uuid(uuid)
    , m_remotePath(remotePath)
{}

bool MDeletePathEvent::start()
{
    if (hasStarted())
        return false;
    if (!checkLocalForm(deletePathEventLog, m_remotePath, localPath())) {
        m_failedAtStart = true;
        return startAndCompleteLater();
    }
    setStarted();
    MLOG_TRACE(deletePathEventLog, QStringLiteral("Starting delete path event %1").arg(text()));
    QMetaObject::invokeMethod(this, &MDeletePathEvent::runDeletePath, Qt::QueuedConnection);
    return true;
}

bool MDeletePathEvent::abortEvent()
{
    setAborted();
    return false;
}

QString MDeletePathEvent::text() const
{
    return QStringLiteral("RDELE : %1").arg(m_remotePath);
}

bool MDeletePathEvent::succeeded() const
{
    if (m_failedAtStart)
        return false;
    return m_existed == 0 || m_done;
}

QString MDeletePathEvent::localPath() const
{
    if (!m_localPathKnown) {
        m_localPath = toLocalPath(m_remotePath);
        m_localPathKnown = true;
    }
    return m_localPath;
}

bool MDeletePathEvent::holdsPath(const QString &remotePath) const
{
    return is_path_inside(m_remotePath, remotePath);
}

bool MDeletePathEvent::validate()
{
    const QString local = localPath();
    if (local.isEmpty())
        return true; // the start refuses it
    const QFileInfo info(local);
    if (!existsOnDisk(info))
        return true;
    if (!m_context || !m_context->database)
        return false;
    const bool folder = info.isDir() && !info.isSymLink();
    const QString known = folder ? m_context->database->getFolderByLocalPath(local).localPath()
                                 : m_context->database->getFileByLocalPath(local).localPath();
    // A file no row knows is the user's own: the run keeps it and sends it.
    if (!folder && known.isEmpty()) {
        MLOG_TRACE(deletePathEventLog, QStringLiteral("Unknown file kept [%1]").arg(local));
        return true;
    }
    if (known != local) {
        MLOG_ERROR(deletePathEventLog,
                   QStringLiteral("This was not what was supposed to be deleted. %1 != %2")
                       .arg(known, local));
        return false;
    }
    MLOG_TRACE(deletePathEventLog,
               (folder ? QStringLiteral("Validated delete of folder [%1]")
                       : QStringLiteral("Validated delete of file [%1]"))
                   .arg(local));
    return true;
}

void MDeletePathEvent::runDeletePath()
{
    const QString local = localPath();
    if (!m_context || !m_context->data || !m_context->database || local.isEmpty()) {
        m_failedAtStart = true;
        finishEvent();
        return;
    }
    if (QDir::cleanPath(local) == QDir::cleanPath(m_context->data->local)) {
        MLOG_TRACE(deletePathEventLog, QStringLiteral("Invalid dp %1").arg(local));
        m_done = true;
        finishEvent();
        return;
    }
    m_info = QFileInfo(local);
    bool hadDotfile = false;
    if (existsOnDisk(m_info)) {
        m_existed = 1;
        m_isFolder = m_info.isDir() && !m_info.isSymLink();
        if (m_isFolder && m_context->sharedFolders)
            hadDotfile = m_context->sharedFolders->has_share_dotfile(local);
        if (m_isFolder)
            deleteFolder();
        else
            deleteFile();
    } else if (!path_is_absent(local)) {
        // Not to be looked at (a folder above it without permission): it may
        // well be there, so nothing is forgotten; the delete waits as a
        // block and is tried again.
        MLOG_WARN(deletePathEventLog,
                  QStringLiteral("Unable to look at %1; its delete waits").arg(local));
        m_existed = 1;
        m_isFolder = m_context->folderCache && m_context->folderCache->hasFolder(local);
        finishEvent();
        return;
    } else {
        m_existed = 0;
        m_isFolder = m_context->folderCache && m_context->folderCache->hasFolder(local);
        if (m_isFolder) {
            if (m_context->folderCache->removeFolder(local))
                MLOG_TRACE(deletePathEventLog,
                           QStringLiteral("Deleted path from database successfully aswell %1")
                               .arg(local));
        } else {
            forgetFile();
        }
    }
    if (m_isFolder) {
        removeShares(hadDotfile);
        // Downloads waiting for a retry into the folder would make it again.
        BlockMatcher::matchRemote(0, m_remotePath);
    }
    if (m_kept && m_isFolder) {
        if (m_shareLost)
            setAside();
        LocalVersionCheck(*m_context).keep(m_keptAs.isEmpty() ? local : m_keptAs);
    }
    finishEvent();
}

void MDeletePathEvent::deleteFolder()
{
    const QString local = localPath();
    MLOG_TRACE(deletePathEventLog, QStringLiteral("Delete Dir exists %1").arg(local));
    LocalVersionCheck::FolderIdentity checked;
    if (!LocalVersionCheck(*m_context).folderAsRecorded(local, &checked)
        || holdsOwnUploadAfter(local)) {
        keepFolder();
        return;
    }
    // The folder goes in one move, then what is in it is checked again:
    // a file that landed in it since the check goes back, not to the trash.
    CheckedTrash trash(*m_context);
    switch (trash.folder(local, checked)) {
    case CheckedTrash::Outcome::Changed:
        // Another folder in its place, or one that cannot be looked into.
        keepFolder();
        return;
    case CheckedTrash::Outcome::Kept:
        MLOG_INFO(deletePathEventLog,
                  QStringLiteral("Folder with local changes kept %1").arg(local));
        m_kept = true;
        m_done = true;
        if (m_context->folderCache && m_context->folderCache->removeFolder(local))
            MLOG_TRACE(deletePathEventLog, QStringLiteral("Forgot folder kept %1").arg(local));
        return;
    case CheckedTrash::Outcome::Trashed:
    case CheckedTrash::Outcome::Absent:
        MLOG_TRACE(deletePathEventLog,
                   QStringLiteral("Deleted path from disk. Now from database %1").arg(local));
        m_info.refresh();
        if (existsOnDisk(m_info)) {
            MLOG_ERROR(deletePathEventLog, QStringLiteral("It still exists though...."));
        } else {
            m_done = true;
            MLOG_INFO(deletePathEventLog, QStringLiteral("Del %1").arg(local));
        }
        break;
    case CheckedTrash::Outcome::Failed:
        MLOG_ERROR(deletePathEventLog, QStringLiteral("Failed to delete path %1 ").arg(local));
        break;
    }
    if (!m_done) {
        // The block snapshots the names the database knows below the folder,
        // so it goes in before the folder's rows go.
        MLOG_TRACE(deletePathEventLog, QStringLiteral("Queuing delete block %1").arg(local));
        BlockIndex::add(Block(BlockedDeleteFolder, local));
        m_done = true;
        m_blocked = true;
    }
    if (m_context->folderCache && m_context->folderCache->removeFolder(local))
        MLOG_TRACE(deletePathEventLog,
                   QStringLiteral("Deleted path from database successfully aswell %1").arg(local));
}

void MDeletePathEvent::keepFolder()
{
    // Only what the service holds goes: synced files as recorded (and the
    // folders they leave empty). The rest stays, no longer known to the
    // database, and is sent to the service again.
    const QString local = localPath();
    MLOG_INFO(deletePathEventLog, QStringLiteral("Folder with local changes kept %1").arg(local));
    const LeftoversCleared left = clearMoveLeftovers(*m_context, local, m_uuid);
    m_info.refresh();
    m_kept = left != LeftoversCleared::NothingLeft && existsOnDisk(m_info);
    m_done = true;
    if (m_context->folderCache && m_context->folderCache->removeFolder(local))
        MLOG_TRACE(deletePathEventLog, QStringLiteral("Forgot folder kept %1").arg(local));
}

void MDeletePathEvent::setAside()
{
    const QString local = localPath();
    const QString base = local + QStringLiteral(" (no longer shared");
    QString target = base + QLatin1Char(')');
    for (int n = 2; path_exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QStringLiteral(" %1)").arg(n);
    // From the folders opened below the sync root, never through a link.
    const Platform::OsResult renamed =
        Platform::renameBeneath(m_context->localRoot(), local, target);
    if (!renamed.ok()) {
        // It stays where it is; its files are still sent from there.
        MLOG_ERROR(deletePathEventLog,
                   QStringLiteral("Unable to set aside %1 as %2: %3")
                       .arg(local, target, renamed.text()));
        return;
    }
    // The folder is known before the watcher reports the rename, so that the
    // echo is not taken for a move of the share.
    if (m_context->folderCache)
        m_context->folderCache->ensureFolderId(target);
    m_keptAs = target;
    MLOG_WARN(deletePathEventLog,
              QStringLiteral("The share %1 was lost; changes not on the service kept in %2")
                  .arg(m_remotePath, target));
}

bool MDeletePathEvent::holdsOwnUploadAfter(const QString &local) const
{
    // Notifications come in the service's order: an upload of the engine
    // whose echo has not come yet was stored after this delete, and so was
    // one whose echo came after it (the delete waited in the queue while
    // the upload ended): the service holds that file again. The uploads
    // are few and the folder's files may be many: each one below the
    // folder is looked for on disk.
    MIgnoreList *marks = m_context->ignoreList.get();
    if (!marks)
        return false;
    const QString remote = m_context->toRemotePath(local);
    if (remote.isEmpty())
        return false;
    for (const QString &uploaded : marks->uploadsStoredBelowAfter(remote, m_uuid)) {
        const QString file = m_context->toLocalPath(uploaded);
        struct stat status;
        if (!file.isEmpty() && ::lstat(QFile::encodeName(file).constData(), &status) == 0
            && !S_ISDIR(status.st_mode))
            return true;
    }
    return false;
}

void MDeletePathEvent::deleteFile()
{
    const QString local = localPath();
    MLOG_TRACE(deletePathEventLog, QStringLiteral("Delete File exists %1").arg(local));
    if (m_context->ignoreList
        && m_context->ignoreList->uploadStoredAfter(m_context->toRemotePath(local), m_uuid)) {
        // Stored at the service after this delete (see holdsOwnUploadAfter):
        // the file, its row and the upload under way all stay.
        MLOG_INFO(deletePathEventLog,
                  QStringLiteral("Uploaded again after the delete, kept %1").arg(local));
        m_kept = true;
        m_done = true;
        return;
    }
    // Checked and moved through one descriptor of its folder, and looked at
    // again in the trash: bytes put at the name meanwhile (an editor's
    // save) come back.
    CheckedTrash trash(*m_context);
    switch (trash.file(local, m_context->database->getFileByLocalPath(local))) {
    case CheckedTrash::Outcome::Trashed:
    case CheckedTrash::Outcome::Absent:
        forgetFile();
        return;
    case CheckedTrash::Outcome::Changed:
    case CheckedTrash::Outcome::Kept:
        // An edit not uploaded yet, or a file no row knows: it stays, and
        // goes to the service again as a new file.
        MLOG_INFO(deletePathEventLog, QStringLiteral("File with local changes kept %1").arg(local));
        m_context->database->deleteFileByLocalPath(local);
        m_kept = true;
        m_done = true;
        for (const QString &kept : trash.kept())
            LocalVersionCheck(*m_context).keep(kept);
        return;
    case CheckedTrash::Outcome::Failed:
        MLOG_ERROR(deletePathEventLog,
                   QStringLiteral("Failed to delete existing file %1 [%2]")
                       .arg(local, trash.failure()));
        return;
    }
}

void MDeletePathEvent::forgetFile()
{
    const QString local = localPath();
    m_done = m_context->database->deleteFileByLocalPath(local);
    if (m_done)
        MLOG_INFO(deletePathEventLog, QStringLiteral("Deleted file:[%1]").arg(local));
    else
        MLOG_ERROR(deletePathEventLog,
                   QStringLiteral("Failed to remove file by local hash for delete_file %1")
                       .arg(local));
}

void MDeletePathEvent::removeShares(bool hadDotfile)
{
    SharedFolderManager *shares = m_context->sharedFolders.get();
    if (!shares)
        return;
    const auto remove = [shares](const QString &path) {
        if (!shares->removeShare(path))
            MLOG_ERROR(deletePathEventLog,
                       QStringLiteral("Unable to remove shared folder '%1' on DELETE_DIR")
                           .arg(path));
    };
    if (hadDotfile || shares->has_share_dotfile(localPath())) {
        remove(m_remotePath);
        return;
    }
    QStringList children;
    shares->sharesUnder(localPath(), children);
    for (const QString &child : children) {
        MLOG_TRACE(deletePathEventLog,
                   QStringLiteral("Found shared child folder in delete! %2").arg(child));
        remove(child);
    }
}

void MDeletePathEvent::finishEvent()
{
    MLOG_TRACE(deletePathEventLog, QStringLiteral("Completed"));
    if (m_existed && !m_failedAtStart) {
        if (m_done && !m_blocked && !m_kept) {
            addNotice(
                SyncNotice(m_isFolder ? FolderDeletedNotice : FileDeletedNotice, 1, m_origin));
        } else if (!m_done) {
            MLOG_TRACE(deletePathEventLog,
                       QStringLiteral("Queuing delete block %1").arg(localPath()));
            BlockIndex::add(
                Block(m_isFolder ? BlockedDeleteFolder : BlockedDeleteFile, localPath()));
            m_done = true;
        }
    }
    emit eventCompleted();
}

} // namespace MSync
