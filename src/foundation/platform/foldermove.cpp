#include "foundation/platform/shellutil.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

// Moving a folder: a rename that never replaces what is at the target, or,
// across file systems, a copy of the whole tree (contents, modes, times,
// symbolic links) that is flushed before the source is removed. A copy that
// fails is removed again and the source stays as it was.

namespace shellutil {

namespace {

using Path = QByteArray; // paths in the file system's encoding

Path encode(const QString &path)
{
    return QFile::encodeName(path);
}

bool isInside(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(folder);
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// The shell's result code for an errno that ended a move.
int resultForErrno(int error, bool atSource)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return atSource ? ErrorAccessDeniedSource : ErrorOnDestination;
    case ENAMETOOLONG:
        return ErrorPathTooDeep;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ErrorTooLargeForDestination;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
        return ErrorInvalidFiles;
    case EINVAL:
        return ErrorDestinationSubtree;
    default:
        return ErrorOnDestination;
    }
}

class Fd
{
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    // Closes now, so that a failing close counts as a failed write.
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

// Copies one regular file to a new file; 0 or the errno that stopped it.
int copyFile(const Path &from, const Path &to, const struct stat &info)
{
    Fd in(::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0)
        return errno;
    Fd out(::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0)
        return errno;

    bool useCopyRange = true;
    off_t copied = 0;
    for (;;) {
        ssize_t n = -1;
        if (useCopyRange) {
            n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
            if (n < 0
                && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                useCopyRange = false;
                continue;
            }
        } else {
            char buffer[1 << 16];
            n = ::read(in.get(), buffer, sizeof buffer);
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t written =
                    ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
                if (written < 0) {
                    if (errno == EINTR)
                        continue;
                    return errno;
                }
                done += written;
            }
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        copied += n;
    }
    // A file that changed size while it was copied is not a faithful copy.
    if (copied != info.st_size)
        return EIO;

    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::fchmod(out.get(), info.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0
        || ::fsync(out.get()) != 0 || out.close() != 0)
        return errno;
    return 0;
}

// Copies the tree at from to the new path to; 0 or the errno that stopped it.
int copyTree(const Path &from, const Path &to)
{
    struct stat info;
    if (::lstat(from.constData(), &info) != 0)
        return errno;

    if (S_ISREG(info.st_mode))
        return copyFile(from, to, info);

    if (S_ISLNK(info.st_mode)) {
        QByteArray link(static_cast<int>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length =
            ::readlink(from.constData(), link.data(), static_cast<size_t>(link.size()));
        if (length < 0)
            return errno;
        link.truncate(static_cast<int>(length));
        if (::symlink(link.constData(), to.constData()) != 0)
            return errno;
        const timespec times[2] = {info.st_atim, info.st_mtim};
        ::utimensat(AT_FDCWD, to.constData(), times, AT_SYMLINK_NOFOLLOW);
        return 0;
    }

    if (!S_ISDIR(info.st_mode))
        return EOPNOTSUPP; // devices, pipes and sockets are not copied

    if (::mkdir(to.constData(), 0700) != 0)
        return errno;
    DIR *dir = ::opendir(from.constData());
    if (!dir)
        return errno;
    int result = 0;
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        result = copyTree(from + '/' + entry->d_name, to + '/' + entry->d_name);
        if (result != 0)
            break;
        errno = 0;
    }
    if (result == 0 && errno != 0)
        result = errno;
    ::closedir(dir);
    if (result != 0)
        return result;

    Fd folder(::open(to.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (folder.get() < 0 || ::fsync(folder.get()) != 0
        || ::fchmod(folder.get(), info.st_mode & 07777) != 0
        || ::futimens(folder.get(), times) != 0)
        return errno;
    return 0;
}

int removeEntry(const char *path, const struct stat *, int type, FTW *)
{
    return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

// Removes a tree without following symbolic links; 0 or the errno.
int removeTree(const Path &path)
{
    if (::nftw(path.constData(), removeEntry, 32, FTW_DEPTH | FTW_PHYS) != 0)
        return errno != 0 ? errno : EIO;
    return 0;
}

int moveAcrossFileSystems(const Path &from, const Path &to)
{
    const int copyError = copyTree(from, to);
    if (copyError != 0) {
        qDebug() << "shellutil: copy failed:" << std::strerror(copyError)
                 << "- removing the partial copy";
        removeTree(to);
        return resultForErrno(copyError, false);
    }
    const int removeError = removeTree(from);
    if (removeError != 0) {
        qWarning() << "shellutil: the folder was copied to" << QFile::decodeName(to)
                   << "but the source could not be removed:" << std::strerror(removeError);
        return ErrorAccessDeniedSource;
    }
    return 0;
}

} // namespace

int move_folder_result(const QString &source, const QString &destination)
{
    if (source.isEmpty() || destination.isEmpty())
        return ErrorInvalidFiles;

    const QFileInfo sourceInfo(source);
    if (!sourceInfo.exists() && !sourceInfo.isSymLink())
        return ErrorInvalidFiles;
    // Compare real locations, so that links cannot hide a move into itself.
    const QString from = sourceInfo.isSymLink() ? QDir::cleanPath(sourceInfo.absoluteFilePath())
                                                : sourceInfo.canonicalFilePath();
    if (from == QLatin1String("/"))
        return ErrorRootDirectory;

    // Like the shell: into an existing folder, else to that very path.
    QString to = QDir::cleanPath(QFileInfo(destination).absoluteFilePath());
    if (QFileInfo(to).isDir() && QFileInfo(to).canonicalFilePath() == from)
        return ErrorSameFile;
    if (QFileInfo(to).isDir())
        to = QFileInfo(to).canonicalFilePath() + QLatin1Char('/') + sourceInfo.fileName();
    const QFileInfo targetParentInfo(QFileInfo(to).absolutePath());
    const QString targetParent = targetParentInfo.exists() ? targetParentInfo.canonicalFilePath()
                                                           : targetParentInfo.absoluteFilePath();
    to = QDir::cleanPath(targetParent + QLatin1Char('/') + QFileInfo(to).fileName());

    if (to == from)
        return ErrorSameFile;
    if (isInside(to, from))
        return ErrorDestinationSubtree;
    const QFileInfo targetInfo(to);
    if (targetInfo.exists() || targetInfo.isSymLink())
        return targetInfo.isDir() ? ErrorDestinationIsFolder : ErrorDestinationIsFile;
    if (!targetParentInfo.exists() && !QDir().mkpath(targetParent))
        return ErrorOnDestination;

    const Path fromPath = encode(from);
    const Path toPath = encode(to);
    if (::renameat2(AT_FDCWD, fromPath.constData(), AT_FDCWD, toPath.constData(), RENAME_NOREPLACE)
        == 0)
        return 0;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // The file system does not know the no-replace rename; the target
        // was checked above and a folder never replaces a non-empty one.
        if (::rename(fromPath.constData(), toPath.constData()) == 0)
            return 0;
        error = errno;
    }
    if (error == EXDEV)
        return moveAcrossFileSystems(fromPath, toPath);
    if (error == EEXIST || error == ENOTEMPTY)
        return QFileInfo(to).isDir() ? ErrorDestinationIsFolder : ErrorDestinationIsFile;
    const bool sourceWritable = ::access(encode(sourceInfo.absolutePath()).constData(), W_OK) == 0;
    qDebug() << "shellutil: rename failed:" << std::strerror(error);
    return resultForErrno(error, !sourceWritable);
}

bool move_folder(const QString &source, const QString &destination)
{
    const int result = move_folder_result(source, destination);
    if (result == 0)
        return true;
    qDebug() << Q_FUNC_INFO << source << destination;
    qDebug() << Q_FUNC_INFO << file_operation_error_text(result);
    return false;
}

QString file_operation_error_text(int code)
{
    switch (code) {
    case 0x71:
        return QStringLiteral("The source and destination files are the same file.");
    case 0x72:
        return QStringLiteral(
            "Multiple file paths were specified in the source buffer, but only one "
            "destination file path.");
    case 0x73:
        return QStringLiteral(
            "Rename operation was specified but the destination path is a different "
            "directory. Use the move operation instead.");
    case 0x74:
        return QStringLiteral("The source is a root directory, which cannot be moved or renamed.");
    case 0x75:
        return QStringLiteral("The operation was canceled by the user, or silently canceled if the "
                              "appropriate flags were supplied to SHFileOperation.");
    case 0x76:
        return QStringLiteral("The destination is a subtree of the source.");
    case 0x78:
        return QStringLiteral("Security settings denied access to the source.");
    case 0x79:
        return QStringLiteral("The source or destination path exceeded or would exceed MAX_PATH.");
    case 0x7A:
        return QStringLiteral(
            "The operation involved multiple destination paths, which can fail in "
            "the case of a move operation.");
    case 0x7C:
        return QStringLiteral("The path in the source or destination or both was invalid.");
    case 0x7D:
        return QStringLiteral("The source and destination have the same parent folder.");
    case 0x7E:
        return QStringLiteral("The destination path is an existing file.");
    case 0x80:
        return QStringLiteral("The destination path is an existing folder.");
    case 0x81:
        return QStringLiteral("The name of the file exceeds MAX_PATH.");
    case 0x82:
        return QStringLiteral("The destination is a read-only CD-ROM, possibly unformatted.");
    case 0x83:
        return QStringLiteral("The destination is a read-only DVD, possibly unformatted.");
    case 0x84:
        return QStringLiteral("The destination is a writable CD-ROM, possibly unformatted.");
    case 0x85:
        return QStringLiteral("The file involved in the operation is too large for the destination "
                              "media or file system.");
    case 0x86:
        return QStringLiteral("The source is a read-only CD-ROM, possibly unformatted.");
    case 0x87:
        return QStringLiteral("The source is a read-only DVD, possibly unformatted.");
    case 0x88:
        return QStringLiteral("The source is a writable CD-ROM, possibly unformatted.");
    case 0xB7:
        return QStringLiteral("MAX_PATH was exceeded during the operation.");
    case 0x10000:
        return QStringLiteral("An unspecified error occurred on the destination.");
    default:
        return QStringLiteral("Unknown error: %1").arg(code);
    }
}

} // namespace shellutil
