// The folder cache's root row and the folders it makes on disk, in the table
// and in the cache in one call.
#include "foundation/conflictnames.h"
#include "foundation/filesystem.h"
#include "foundation/platform/beneathwrite.h"
#include "lib/shell-ext/shell-ext-net/shellnotify.h"
#include "sync/core/cache/foldercachelog.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace MSync {

namespace {

// The engine's own change of a path, marked before it acts so that its echo
// is not taken for the user's; the mark's expiry starts once the change is
// done.
class BusyMark
{
public:
    BusyMark(const std::shared_ptr<msynccontext> &context, const QString &path, BusyType type)
        : m_list(context->ignoreList.get())
        , m_path(path)
        , m_type(type)
    {
        if (m_list)
            m_list->addBusyPath(m_path, m_type);
    }
    ~BusyMark()
    {
        if (m_list)
            m_list->expireBusyPath(m_path, m_type);
    }
    BusyMark(const BusyMark &) = delete;
    BusyMark &operator=(const BusyMark &) = delete;

private:
    MIgnoreList *m_list;
    QString m_path;
    BusyType m_type;
};

} // namespace

bool MSyncFolderCache::initRoot(SyncFolderRecord root)
{
    if (!m_context->database->insertFolder(root)) {
        MLOG_ERROR(folderCacheLog,
                   QStringLiteral("Failed to initialize root: %1")
                       .arg(QStringLiteral(" %1 - %2").arg(root.localPath(), root.remotePath())));
        return false;
    }
    index(adopt(root));
    shell_notify_path_changed(root.localPath());
    MLOG_TRACE(folderCacheLog,
               QStringLiteral("Initialized root(%2): %1")
                   .arg(root.localPath(), QString::number(root.id())));
    return true;
}

qint64 MSyncFolderCache::ensureParentFolderId(const QString &filePath)
{
    if (filePath == localRoot())
        return 0;
    return ensureFolder(filePath.left(filePath.lastIndexOf(QLatin1Char('/'))));
}

qint64 MSyncFolderCache::ensureFolder(const QString &path)
{
    if (path == localRoot())
        return 0;
    if (path.endsWith(QLatin1Char('/')))
        return -1;
    if (const Entry *cached = entryByPath(path))
        return cached->record.id();
    // Nothing is made outside the sync folder, nor for a path with an
    // empty, "." or ".." section: the state record maps no such path.
    const QString remote = m_context->toRemotePath(path);
    if (remote.isEmpty() || !is_path_inside(localRoot(), path)) {
        MLOG_ERROR(folderCacheLog, QStringLiteral("Not a folder of the sync folder: %1").arg(path));
        return -1;
    }

    // What is at the path, as its folder below the sync root holds it: a
    // link or a file in the way of a folder above refuses the folder, which
    // is neither made through the link nor recorded.
    const Platform::FolderBeneath place(localRoot(), path);
    struct stat status = {};
    int error = place.error();
    if (place.isOpen()) {
        error = ::fstatat(place.fd(), place.name().constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
                    ? 0
                    : errno;
    }
    if (error == 0) {
        // Anything but a folder itself (a file, a link) is in the way.
        if (!S_ISDIR(status.st_mode) && !replaceFileByFolder(path))
            return -1;
    } else if (error != ENOENT) {
        MLOG_ERROR(folderCacheLog,
                   QStringLiteral("Unable to make folder %1: %2")
                       .arg(path,
                            Platform::isInTheWay(error)
                                ? QStringLiteral("a link or a file is in the way of its folder")
                                : Platform::errorText(error)));
        return -1;
    } else if (makeFolder(path)) {
        MLOG_TRACE(folderCacheLog, QStringLiteral("Created folder %1").arg(path));
    } else {
        return -1;
    }

    SyncFolderRecord record(QFileInfo(path), m_context->data, remote);
    const QString parentPath = path.left(path.lastIndexOf(QLatin1Char('/')));
    ensureFolder(parentPath);
    const Entry *parent = entryByPath(parentPath);
    if (!parent) {
        MLOG_TRACE(folderCacheLog,
                   QStringLiteral("Cache hit invalid parent '%1' for folder '%2'  -  State is now "
                                  "uncertain")
                       .arg(parentPath, path));
        MLOG_TRACE(folderCacheLog, QStringLiteral("Folders? %1").arg(m_byPath.size()));
        return -1;
    }
    record.setParent(parent->record.id());
    if (!m_context->database->insertFolder(record)) {
        const SyncFolderRecord stored = m_context->database->getFolderByLocalPath(path);
        if (!stored.isValid()) {
            MLOG_ERROR(folderCacheLog,
                       QStringLiteral("Could not insert folder recursivly %1").arg(path));
            return -1;
        }
        record.copyIds(stored);
    }
    Entry *entry = adopt(record);
    index(entry);
    return entry->record.id();
}

bool MSyncFolderCache::replaceFileByFolder(const QString &path)
{
    MDao::MSyncDatabase *db = m_context->database.get();
    const MSyncFile row = db->getFileByLocalPath(path);
    if (isSyncedVersion(path, row)) {
        // The synced version, which the service holds: to the trash.
        const BusyMark removing(m_context, path, BusyLocalRemove);
        // Without a positive sign that the file is gone no folder is made
        // and no row is written: the file stays the user's. It goes from its
        // folder below the sync root, never through a link.
        const Platform::OsResult trashed = Platform::trashBeneath(localRoot(), path);
        if (!trashed.ok() && trashed.error != ENOENT) {
            MLOG_ERROR(folderCacheLog,
                       QStringLiteral("Unable to remove the file in the way of folder %1: %2")
                           .arg(path, trashed.text()));
            return false;
        }
    } else if (!keepAside(path)) {
        return false;
    }
    if (!makeFolder(path))
        return false;
    MLOG_TRACE(folderCacheLog,
               QStringLiteral("Successfully replaced the file with a folder! %1").arg(path));
    if (row.isValid()) {
        if (db->deleteFile(row))
            MLOG_TRACE(folderCacheLog,
                       QStringLiteral("Successfully removed old file after file > dir %1")
                           .arg(path));
        else
            MLOG_WARN(folderCacheLog,
                      QStringLiteral("Error clearing up file after file > dir for %1").arg(path));
    }
    return true;
}

bool MSyncFolderCache::isSyncedVersion(const QString &path, const MSyncFile &row)
{
    if (!row.isValid())
        return false;
    // One lstat: a link, a folder, anything but a regular file with the
    // row's size and second is not what was synced.
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return S_ISREG(status.st_mode) && qint64(status.st_size) == row.localSize()
           && qint64(status.st_mtim.tv_sec) == row.modified();
}

bool MSyncFolderCache::keepAside(const QString &path)
{
    // The user's own (a new file, an edit not uploaded yet, a link): it
    // stays, beside the folder, under the next free conflict name, and a
    // file among them goes to the service under that name. The move's echo
    // is the engine's: no delete of the old name follows from it.
    QString aside = conflicted_path(path);
    while (path_exists(aside))
        aside = conflicted_path(aside);
    if (!renameAsEngine(*m_context, path, aside)) {
        MLOG_ERROR(folderCacheLog,
                   QStringLiteral("Unable to move %1 out of the way of a folder of its name")
                       .arg(path));
        return false;
    }
    MLOG_WARN(folderCacheLog,
              QStringLiteral("Kept %1 as %2: a folder of its name is on the service")
                  .arg(path, aside));
    const QFileInfo kept(aside);
    if (kept.isFile() && !kept.isSymLink() && m_context->manager)
        emit m_context->manager->upload_please(aside);
    return true;
}

bool MSyncFolderCache::remakeOnDisk(const QString &path)
{
    if (!entryByPath(path))
        return false;
    return is_directory_attr(path) || (!path_exists(path) && makeFolder(path));
}

bool MSyncFolderCache::makeFolder(const QString &path)
{
    const BusyMark creating(m_context, path, BusyLocalFolderCreate);
    // Made from the sync root's descriptor: never through a link on the way.
    const Platform::OsResult made = Platform::makeFolderBeneath(localRoot(), path);
    if (made.ok())
        return true;
    MLOG_ERROR(folderCacheLog,
               QStringLiteral("Unable to create localfolder. Aborting database insert %1: %2")
                   .arg(path, made.text()));
    return false;
}

} // namespace MSync
