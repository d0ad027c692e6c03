/*
 * Answers which folders below the sync root are mounts of their own and whether a recorded one is
 * there now, so that an empty mount point is not read as deleted files. The free functions take
 * device and mount-root facts from an open descriptor; MountFolders joins them with two path sets,
 * which load fills from the database and the mount table. Its later answers read the disk anew,
 * but not those two sources. A folder whose facts cannot be read is taken for no mount and not
 * empty.
 */
#include "sync/core/local/mountfolders.h"

#include "foundation/log/logger.h"
#include "foundation/platform/mounttable.h"
#include "sync/core/msynccontext.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace MSync {

namespace {

const Log::LoggerRef mountFoldersLog("MSMW");

// The slash check keeps siblings out: /a/bc starts with /a/b, but its character at index 4 is c,
// so it is not below.
bool isAtOrBelow(const QString &path, const QString &folder)
{
    return path == folder
           || (path.size() > folder.size() && path.startsWith(folder)
               && path.at(folder.size()) == QLatin1Char('/'));
}

// A link as the last part of the path fails the open, so it counts like a missing folder. The
// caller closes the descriptor.
int openFolder(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The device of the folder's parent, read from a descriptor of its own;
// unknown when it cannot be opened.
FolderDevice parentDevice(const QString &folder)
{
    // /a/b is cut at 2 and gives /a. A folder directly below / is cut at 0 and gets no parent, so
    // the mount-root flag or the table must tell.
    const int cut = folder.lastIndexOf(QLatin1Char('/'));
    const int parent = cut > 0 ? openFolder(folder.left(cut)) : -1;
    const FolderDevice device = folderDevice(parent);
    if (parent >= 0)
        ::close(parent);
    return device;
}

bool isBefore(const struct statx_timestamp &time, const struct timespec &known)
{
    return time.tv_sec < known.tv_sec
           || (time.tv_sec == known.tv_sec && time.tv_nsec < known.tv_nsec);
}

} // namespace

FolderDevice folderDevice(int descriptor)
{
    FolderDevice folder;
    struct statx info = {};
    // The empty path makes statx describe the open descriptor itself, so a folder renamed
    // meanwhile is not mistaken for another.
    if (descriptor < 0
        || ::statx(descriptor, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_TYPE, &info) != 0)
        return folder;
    folder.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    // Where the attribute is not supported, its mask bit is clear and the device comparison
    // decides.
    folder.mountRoot = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
                       && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    folder.known = true;
    return folder;
}

bool isOwnMount(const FolderDevice &folder, const FolderDevice &parent)
{
    if (!folder.known)
        return false;
    // A bind mount can share its parent's device, so the flag alone is enough. An unknown parent
    // holds device 0, which must not be compared.
    return folder.mountRoot || (parent.known && folder.device != parent.device);
}

bool isEmptyFolder(int descriptor)
{
    // A descriptor of its own, so that the caller's reading position stays.
    const int own = ::openat(descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return false;
    DIR *dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return false;
    }
    bool empty = true;
    for (;;) {
        // readdir returns null both at the end and on an error; errno tells them apart only when
        // cleared first.
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            // A failed read tells nothing: not empty.
            empty = empty && errno == 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

bool MountFolders::load(const msynccontext &context, MountFolders *folders, bool tableWhenRecorded)
{
    QSet<QString> recorded;
    if (!context.database || !context.database->readMountFolders(&recorded))
        return false;
    QSet<QString> mounted;
    const QString root = context.data ? context.data->local : QString();
    const Platform::MountTable system;
    const Platform::MountTable &table = context.mountTable ? *context.mountTable : system;
    const bool wanted = !root.isEmpty() && (!tableWhenRecorded || !recorded.isEmpty());
    if (wanted && !table.mountPointsBelow(root, &mounted)) {
        MLOG_WARN(mountFoldersLog,
                  QStringLiteral("Unable to read the mount table %1: the folders' devices alone "
                                 "tell the mounts below the sync folder")
                      .arg(table.file()));
        mounted.clear();
    }
    *folders = MountFolders(std::move(recorded), std::move(mounted));
    return true;
}

bool MountFolders::isOwnMount(const QString &folder,
                              const FolderDevice &device,
                              const FolderDevice &parent) const
{
    // A table entry alone is not enough: the folder's own device must have been read too.
    return MSync::isOwnMount(device, parent) || (device.known && m_mounted.contains(folder));
}

bool MountFolders::listingCounts(const QString &folder, bool ownMount, int descriptor) const
{
    if (!m_recorded.contains(folder))
        return true;
    return ownMount && !isEmptyFolder(descriptor);
}

QString MountFolders::unmountedAbove(const QString &path) const
{
    // When nested recorded mounts are both away, the set's order decides which one is returned.
    for (const QString &folder : m_recorded) {
        if (isAtOrBelow(path, folder) && !isPresent(folder, false))
            return folder;
    }
    return QString();
}

bool MountFolders::isPresent(const QString &folder, bool listsSomething) const
{
    const int descriptor = openFolder(folder);
    if (descriptor < 0)
        return false;
    const bool present = isOwnMount(folder, folderDevice(descriptor), parentDevice(folder))
                         && (!listsSomething || !isEmptyFolder(descriptor));
    ::close(descriptor);
    return present;
}

bool MountFolders::isEmptyMountPointSince(const QString &folder, const struct timespec &known) const
{
    const int descriptor = openFolder(folder);
    if (descriptor < 0)
        return false;
    struct statx info = {};
    // The status time counts only when the file system supplied it and it is above zero; a zero
    // time would otherwise look old enough.
    const bool unchanged = ::statx(descriptor,
                                   "",
                                   AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT,
                                   STATX_TYPE | STATX_CTIME,
                                   &info)
                               == 0
                           && (info.stx_mask & STATX_CTIME) && S_ISDIR(info.stx_mode)
                           && info.stx_ctime.tv_sec > 0 && isBefore(info.stx_ctime, known);
    const bool away = unchanged
                      && !isOwnMount(folder, folderDevice(descriptor), parentDevice(folder))
                      && isEmptyFolder(descriptor);
    ::close(descriptor);
    return away;
}

} // namespace MSync
