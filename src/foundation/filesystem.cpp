/*
 * Answers questions about paths and opens, measures and dates files. The existence tests use
 * lstat, so a link counts by itself, even when its target is gone. Functions for any normalization
 * try the path as given and then its decomposed Unicode form, because a name may be stored either
 * way. The facts about an opened file are taken from its descriptor, so they belong to that very
 * file even if its name has since passed to another.
 */
#include "foundation/filesystem.h"

#include "foundation/constants.h"
#include "foundation/platform/beneath.h"
#include "foundation/platform/fileops.h"
#include "foundation/platform/mounts.h"

#include <QDebug>
#include <QDir>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Platform::nativePath;

namespace {

bool statOf(const QString &path, struct stat *info)
{
    return !path.isEmpty() && ::lstat(nativePath(path).constData(), info) == 0;
}

// The errno of looking the path up, 0 when something is there.
int lookupError(const QString &path)
{
    struct stat info;
    return ::lstat(nativePath(path).constData(), &info) == 0 ? 0 : errno;
}

QString nfd(const QString &path)
{
    return path.normalized(QString::NormalizationForm_D);
}

// The last non-empty "/" section of the path.
QString lastName(const QString &path)
{
    // Skipping empty parts keeps a trailing slash from hiding the name: "/a/.b/" gives ".b".
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

// The mount entry of the file system that holds the path.
Platform::MountEntry mountOfPath(const QString &path)
{
    return Platform::mountContaining(Platform::readMountTable(), Platform::resolvedPath(path));
}

} // namespace

QString to_long_path(const QString &path)
{
    // Paths have a single form here, so this function and the next two hand them back unchanged.
    return path;
}

QString long_path_name(const QString &path)
{
    return path;
}

QString short_path_name(const QString &path)
{
    return path;
}

void remove_spaces_before_slash(QString &path)
{
    Q_UNUSED(path)
}

QString drive_root(const QString &path)
{
    // "C:/x" gives "C:/" and a bare "C:" stays "C:". The limit of 128 keeps out letters beyond
    // ASCII, which isLetter() accepts.
    if (path.size() >= 2 && path.at(0).isLetter() && path.at(0).unicode() < 128
        && path.at(1) == QLatin1Char(':'))
        return path.left(3);
    return QStringLiteral("/");
}

bool is_path_inside(const QString &root, const QString &path)
{
    // A path is not inside itself. This test also keeps the at() below within range.
    if (path.size() <= root.size())
        return false;
    if (root.endsWith(QLatin1Char('/')))
        return path.startsWith(root);
    // The slash must follow the root directly: with root "/a", "/a/b" is inside and "/ab" is not.
    return path.startsWith(root) && path.at(root.size()) == QLatin1Char('/');
}

bool path_exists(const QString &path)
{
    struct stat info;
    return statOf(path, &info);
}

bool path_is_absent(const QString &path)
{
    if (path.isEmpty())
        return false;
    const int error = lookupError(path);
    // Only these two errors prove that nothing is there. After another one, such as EACCES, the
    // file may exist, so this is not the opposite of path_exists; an empty path proves nothing
    // either.
    return error == ENOENT || error == ENOTDIR;
}

bool path_exists_as_is(const QString &path)
{
    return path_exists(path);
}

bool path_exists_nfd(const QString &path)
{
    return path_exists(nfd(path));
}

bool path_exists_any_normalization(const QString &path)
{
    return path_exists_as_is(path) || path_exists_nfd(path);
}

int path_lookup_error_any_normalization(const QString &path)
{
    const int asIs = lookupError(path);
    const QString decomposed = nfd(path);
    // With equal forms a second lookup could tell nothing new.
    if (asIs == 0 || decomposed == path)
        return asIs;
    const int inFormD = lookupError(decomposed);
    if (inFormD == 0)
        return 0;
    // The given form is absent but the other lookup failed for a different reason, such as EACCES,
    // so the file may still be there and that error is passed on. ENAMETOOLONG is left out because
    // decomposing lengthens a name: an e with an acute accent grows from two UTF-8 bytes to three.
    if (asIs == ENOENT && inFormD != ENOENT && inFormD != ENAMETOOLONG)
        return inFormD;
    return asIs;
}

bool is_directory(const QString &path)
{
    struct stat info;
    if (!statOf(path, &info))
        return false;
    if (S_ISDIR(info.st_mode))
        return true;
    // QFileInfo follows links, so a link to a directory counts as one here, unlike in
    // is_directory_attr.
    return QFileInfo(path).isDir();
}

bool is_directory_attr(const QString &path)
{
    struct stat info;
    return statOf(path, &info) && S_ISDIR(info.st_mode);
}

bool is_empty_directory(const QString &path)
{
    // True means only that the listing gave nothing: a missing folder counts as empty, and so does
    // one that holds just links or unreadable entries. Test for existence first where that
    // matters.
    const QDir directory(path);
    return directory
        .entryList(QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::Readable | QDir::Hidden
                   | QDir::NoDotAndDotDot)
        .isEmpty();
}

bool is_hidden(const QString &path)
{
    struct stat info;
    // A path that cannot be looked up counts as hidden.
    if (!statOf(path, &info))
        return true;
    return lastName(path).startsWith(QLatin1Char('.'));
}

bool is_system(const QString &path)
{
    Q_UNUSED(path)
    return false;
}

bool set_hidden(const QString &path)
{
    // Hiding would take a rename, which is not done here; the call succeeds just when is_hidden
    // already holds, a missing path included.
    if (is_hidden(path))
        return true;
    qDebug() << "set_hidden: only names starting with \".\" are hidden here:" << path;
    return false;
}

qint64 file_size(const QFileInfo &info)
{
    const QString absolute = info.absoluteFilePath();
    struct stat status;
    // Asks the file system afresh, since a QFileInfo may hold an earlier size. Unlike the
    // existence tests, stat follows a link to its target.
    if (::stat(nativePath(absolute).constData(), &status) == 0)
        return qint64(status.st_size);
    // The decomposed name is tried only when nothing stands at the given one, so a link without a
    // target does not get another file's size.
    if (!path_exists(absolute) && ::stat(nativePath(nfd(absolute)).constData(), &status) == 0)
        return qint64(status.st_size);
    return info.size();
}

QFileInfo file_info_any_normalization(const QString &path)
{
    QFileInfo info(path);
    // The second form is returned without a test, so the caller still has to ask exists().
    if (!info.exists())
        info = QFileInfo(nfd(path));
    return info;
}

QStringList list_directory(const QString &path)
{
    QStringList names;
    DIR *directory = ::opendir(nativePath(path).constData());
    // A folder that cannot be opened gives the same empty list as an empty one.
    if (!directory)
        return names;
    while (const dirent *entry = ::readdir(directory)) {
        if (qstrcmp(entry->d_name, ".") == 0 || qstrcmp(entry->d_name, "..") == 0)
            continue;
        // Names keep the order in which readdir delivers them, which is not sorted; hidden ones
        // are included.
        names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(directory);
    return names;
}

namespace {

// Opens a regular file for reading, never through a link at its name (a
// file swapped for a link after it was judged would be read as the link's
// target) and never a pipe or device (a read would block or never end). The
// name, as it stands after the open, must still be the very file opened.
bool openRegularForReading(QFile &file, QIODevice::OpenMode mode)
{
    const QByteArray native = QFile::encodeName(file.fileName());
    struct stat before;
    if (::lstat(native.constData(), &before) != 0 || !S_ISREG(before.st_mode))
        return false;
    if (!file.open(mode))
        return false;
    struct stat opened;
    struct stat after;
    // Device and inode number together identify a file. fstat speaks of what was opened and lstat
    // of what the name holds now, so a difference means the name was swapped in between.
    if (::fstat(file.handle(), &opened) != 0 || ::lstat(native.constData(), &after) != 0
        || !S_ISREG(opened.st_mode) || !S_ISREG(after.st_mode) || opened.st_dev != after.st_dev
        || opened.st_ino != after.st_ino) {
        file.close();
        return false;
    }
    return true;
}

} // namespace

bool open_file_any_normalization(QFile &file, QIODevice::OpenMode mode)
{
    // A file to be written may not exist yet, and the regular-file test would refuse it, so
    // writing modes take the plain open.
    const bool reading = !(mode & (QIODevice::WriteOnly | QIODevice::Append | QIODevice::Truncate));
    const auto open = [&] {
        return reading ? openRegularForReading(file, mode) : file.open(mode);
    };
    if (open())
        return true;
    // The file object keeps the decomposed name from here on, even when the second attempt fails.
    file.setFileName(nfd(file.fileName()));
    return open();
}

// Returns a descriptor that the caller must close, or -1 with the reason in errno.
int open_file_below(const QString &root, const QString &path)
{
    // Without a root, the folder of the file itself is the starting point.
    const QString start = root.isEmpty() ? QFileInfo(path).absolutePath() : root;
    const int fd = Platform::openBelowRoot(start, path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        // Set after the close, which may itself change errno.
        errno = EINVAL;
        return -1;
    }
    // Opened without blocking (a pipe would block the open); reads of a
    // regular file block as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool open_file_facts(int fd, OpenFileFacts *facts)
{
    struct statx info = {};
    // The empty name with AT_EMPTY_PATH makes statx describe the descriptor itself, so no path is
    // looked up again.
    if (::statx(fd,
                "",
                AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT,
                STATX_SIZE | STATX_MTIME | STATX_BTIME,
                &info)
        != 0)
        return false;
    facts->size = qint64(info.stx_size);
    // 5 s and 250000000 ns give 5250 ms.
    facts->modifiedMs = qint64(info.stx_mtime.tv_sec) * 1000 + info.stx_mtime.tv_nsec / 1000000;
    // Not every file system records a creation time; the mask tells whether this one did, and
    // otherwise the modification time stands in. Unlike modifiedMs, the value is in whole seconds.
    facts->created = (info.stx_mask & STATX_BTIME) ? qint64(info.stx_btime.tv_sec)
                                                   : qint64(info.stx_mtime.tv_sec);
    return true;
}

int reopen_for_reading(int fd)
{
    // Opening the /proc entry gives a new open file with its own read position, which a dup()
    // would share with fd. It reaches the same file even after a rename. The caller closes the
    // result.
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    return ::open(link.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

bool file_facts_below(const QString &root, const QString &path, OpenFileFacts *facts)
{
    const int fd = open_file_below(root, path);
    if (fd < 0)
        return false;
    const bool read = open_file_facts(fd, facts);
    ::close(fd);
    return read;
}

bool set_file_mtime(QFile &file, qint64 seconds)
{
    // handle() is -1 while the file is not open.
    if (file.handle() < 0) {
        qDebug() << "Unable to GetFileTime for " << file.fileName();
        return false;
    }
    // Buffered bytes written later would change the time again.
    file.flush();
    const Platform::OsResult result = Platform::setModifiedTime(file.handle(), seconds);
    if (!result.ok()) {
        qDebug() << "Unable to SetFileTime for " << file.fileName() << result.text();
        return false;
    }
    return true;
}

bool set_path_mtime(const QString &path, qint64 seconds)
{
    if (!path_exists(path))
        return false;
    const Platform::OsResult result = Platform::setModifiedTime(path, seconds);
    if (!result.ok()) {
        qDebug() << "Failed to set modified time " << result.text() << path;
        return false;
    }
    return true;
}

qint64 file_creation_time(const QString &path)
{
    return Platform::creationTime(path);
}

qint64 free_disk_space(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return -1;
    // A file that is still to be written is asked about through its folder.
    QString existing = QDir::cleanPath(path);
    // Climbs to the nearest folder that exists: "/data/new/x.bin" is asked about as "/data" when
    // only that is present. The test for "/" ensures that the loop ends.
    while (!path_exists(existing) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).path();
    int error = 0;
    const qint64 available = Platform::availableBytes(existing, &error);
    if (available < 0)
        qDebug() << "Error GetDiskFreeSpaceEx for " << path << Platform::errorText(error);
    return available;
}

int is_network_path(const QString &path)
{
    const Platform::MountEntry mount = mountOfPath(path);
    // The answer is a drive kind, not a yes or no, so callers compare it with DriveKindRemote.
    // DriveKindExternal is not told apart here.
    return Platform::isNetworkFileSystem(mount.fileSystemType) ? DriveKindRemote : DriveKindLocal;
}

QString drive_kind_name(int kind)
{
    switch (kind) {
    case DriveKindLocal:
        return QStringLiteral("Local");
    case DriveKindExternal:
        return QStringLiteral("External");
    case DriveKindRemote:
        return QStringLiteral("Remote");
    default:
        return QStringLiteral("Invalid");
    }
}

int drive_kind_from_name(const QString &name)
{
    // The reverse of drive_kind_name; names must match exactly, letter case included.
    if (name == QLatin1String("Local"))
        return DriveKindLocal;
    if (name == QLatin1String("External"))
        return DriveKindExternal;
    if (name == QLatin1String("Remote"))
        return DriveKindRemote;
    return DriveKindInvalid;
}

QString shared_folder_icon_path(const QString &directory)
{
    return directory + QStringLiteral("/iconshared.ico");
}

namespace FileSystem {

// A default-constructed address is the answer both for a missing path and for a remote host that
// yields no IPv4 address.
Network::IPAddress GetIpForPath(const QString &path)
{
    if (!path_exists(path)) {
        qDebug() << "FileSystem::GetIpForPath(const QString&)"
                 << "not exists";
        return Network::IPAddress();
    }
    if (is_network_path(path) != DriveKindRemote)
        return Network::IPAddress(loopback_address());
    const QStringList addresses = Platform::resolveIPv4(Platform::remoteHost(mountOfPath(path)));
    if (addresses.isEmpty())
        return Network::IPAddress();
    // Of several addresses the last one is taken.
    return Network::IPAddress(addresses.last());
}

} // namespace FileSystem
