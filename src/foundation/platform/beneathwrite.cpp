/*
 * Makes, renames, compares, trashes and removes entries below a root folder, working from open
 * folder descriptors so that a link planted on the way cannot redirect the change. A path is split
 * into its names below root, the folder that holds the last name is opened one level at a time,
 * and an *at call then acts on that name alone. FolderBeneath packs this opening for the
 * operations on one entry, while makeFoldersBeneath walks the same way but creates what is
 * missing. Failures travel as errno, so several places save it around a close; writeError and
 * targetRootError turn it into the error shown to the user.
 */
#include "foundation/platform/beneathwrite.h"

#include "foundation/platform/beneath.h"
#include "foundation/platform/filecopy.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// O_PATH is enough for a descriptor that only serves as the start of *at calls, and needs no read
// permission on the folder. O_DIRECTORY together with O_NOFOLLOW refuses both files and links.
constexpr int FolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Reads up to size bytes; false on an error or an early end.
bool readFully(int fd, char *buffer, size_t size)
{
    // One read may return fewer bytes than asked for, so the loop goes on from where the last one
    // stopped. A signal (EINTR) is retried; a return of 0 is the end of the file, which counts as
    // a failure since the caller needs the whole piece.
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

// Makes the folder root and any missing one above it, folder by folder from
// the top, so that errno tells why the one that could not be made was
// refused. False with errno.
bool makeRoot(const QString &root)
{
    // For "/a//b/" the names are "a" and "b", and the calls are mkdir "/a", then mkdir "/a/b".
    // cleanPath also resolves ".." in the text, before any folder is looked at.
    const QStringList names = QDir::cleanPath(root).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = root.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    for (const QString &name : names) {
        path += name;
        // EEXIST is the normal case for the upper levels. It is also what a file or a link at the
        // name gives, so success here does not prove that root is a folder: the callers learn that
        // by opening it afterwards.
        if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0 && errno != EEXIST)
            return false;
        path += QLatin1Char('/');
    }
    return true;
}

} // namespace

// Sorts by errno first and picks the message from the sorted type: ENOSPC gives NoSpaceOnDevice
// with the system's reason, while EIO stays CannotCreate and carries the caller's own text.
Error writeError(const QString &folder, int error, const QString &otherwise)
{
    Error::ErrorType type = Error::CannotCreate;
    if (error == EACCES || error == EPERM || error == EROFS)
        type = Error::PermissionDenied;
    else if (error == ENOSPC || error == EDQUOT)
        type = Error::NoSpaceOnDevice;
    if (type == Error::CannotCreate)
        return Error(type, otherwise);
    return Error(type, QStringLiteral("Unable to write in %1 : %2").arg(folder, errorText(error)));
}

Error targetRootError(const QString &root, int error)
{
    QString why;
    if (error == ELOOP)
        why = QStringLiteral("it is a link");
    else if (error == ENOTDIR)
        why = QStringLiteral("it is not a folder");
    else if (error == ESTALE)
        why = QStringLiteral("another folder was put in its place since the restore started");
    // An errno without a reason above is no refusal of the root itself. It goes through
    // writeError, so a full disk or missing permission keeps its own type and message.
    if (why.isEmpty())
        return writeError(root,
                          error,
                          QStringLiteral("Unable to open %1 : %2").arg(root, errorText(error)));
    return Error(Error::PermissionDenied, QStringLiteral("Refused %1 : %2").arg(root, why));
}

int openOrMakeRoot(const QString &root)
{
    // Only ENOENT leads to making the folder; any other errno goes back untouched. A dangling link
    // at root also gives ENOENT, but mkdir then meets EEXIST and the second open fails with ENOENT
    // again.
    const int fd = openRoot(root);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    return makeRoot(root) ? openRoot(root) : -1;
}

int openOrMakeTargetRoot(const QString &root)
{
    const int fd = openTargetRoot(root);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    // Opened by the same strict call after the making, so a link that appeared at root in between
    // is still refused.
    return makeRoot(root) ? openTargetRoot(root) : -1;
}

int makeFoldersBeneath(int rootFd, const QStringList &names, int *reached)
{
    // A duplicate, because the loop closes the descriptor of each level once the next is open, and
    // rootFd belongs to the caller. With no names this duplicate is the result.
    int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    if (reached)
        *reached = 0;
    for (int i = 0; i < names.size(); ++i) {
        // Catches a failed duplicate as well as a level that failed in the previous round. It
        // stands before *reached is updated: for a, b, c with b refused, *reached stays 1.
        if (fd < 0)
            return -1;
        if (reached)
            *reached = i;
        const QString &name = names.at(i);
        if (!isEntryName(name)) {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        // Not const: when the folder is found under another Unicode form, the later calls must use
        // the bytes that are on disk.
        QByteArray bytes = QFile::encodeName(name);
        int next = ::openat(fd, bytes.constData(), FolderFlags);
        if (next < 0 && errno == ENOENT) {
            // The entry under another Unicode form of the name (a folder
            // written decomposed on another system) is the one at the name:
            // a second folder beside it would only look the same. It is
            // opened as any entry at the name, a link or a file refused.
            const QByteArray other = entryOfNfc(fd, name);
            if (!other.isEmpty()) {
                bytes = other;
                next = ::openat(fd, bytes.constData(), FolderFlags);
            } else {
                // The search may have changed errno, and the next condition relies on ENOENT to
                // decide that the folder has to be made.
                errno = ENOENT;
            }
        }
        if (next < 0 && errno == ENOENT) {
            // Made here, then opened as any folder: one made by someone else
            // in between is taken only when it is a folder and not a link.
            if (::mkdirat(fd, bytes.constData(), 0777) != 0 && errno != EEXIST) {
                const int saved = errno;
                ::close(fd);
                errno = saved;
                return -1;
            }
            next = ::openat(fd, bytes.constData(), FolderFlags);
        }
        // O_PATH with O_NOFOLLOW opens a link itself rather than failing:
        // O_DIRECTORY refuses it (ENOTDIR), and the check below says why.
        if (next < 0 && errno == ENOTDIR) {
            struct stat info;
            if (::fstatat(fd, bytes.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISLNK(info.st_mode))
                errno = ELOOP;
        }
        // The parent is closed whether or not the next level opened, and close may overwrite the
        // errno of a failed open. A negative next becomes fd, so the following round, or the
        // return after the last name, reports it.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
    }
    return fd;
}

OsResult renameNoReplaceAt(int dirFd, const QByteArray &from, const QByteArray &to)
{
    // Both must be plain names: a "/" or ".." in either would let the calls reach outside dirFd.
    if (!isEntryName(from) || !isEntryName(to))
        return OsResult::failure(EINVAL, QStringLiteral("renameat2"));
    if (::renameat2(dirFd, from.constData(), dirFd, to.constData(), RENAME_NOREPLACE) == 0)
        return {};
    const int error = errno;
    // These three say that the kernel or the file system does not know the flag. Any other errno,
    // EEXIST above all, is a real answer and must not lead to a second attempt.
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        return OsResult::failure(error, QStringLiteral("renameat2"));
    // linkat refuses an existing target and follows no link; the unlinkat
    // then completes the move.
    if (::linkat(dirFd, from.constData(), dirFd, to.constData(), 0) != 0)
        return OsResult::failure(errno, QStringLiteral("linkat"));
    if (::unlinkat(dirFd, from.constData(), 0) != 0) {
        // The entry now has both names. The new one is taken away again so that a failed rename
        // leaves things as they were, and the errno kept is that of the first unlinkat, not of
        // this cleanup.
        const int unlinkError = errno;
        ::unlinkat(dirFd, to.constData(), 0);
        return OsResult::failure(unlinkError, QStringLiteral("unlinkat"));
    }
    return {};
}

OsResult makeEmptyFileBeneath(const QString &root, const QString &path)
{
    QStringList names;
    if (!namesBelow(root, path, &names) || names.isEmpty())
        return OsResult::failure(ENOENT, QStringLiteral("name"));
    // takeLast leaves in names only the folders above the file, which must exist already. For a
    // file directly in root, names is then empty and openBeneath opens root itself.
    const QByteArray name = QFile::encodeName(names.takeLast());
    const Descriptor rootFd(openRoot(root));
    const Descriptor folder(rootFd.get() < 0 ? -1 : openBeneath(rootFd.get(), names, FolderFlags));
    if (folder.get() < 0)
        return OsResult::failure(errno, QStringLiteral("open folder"));
    Descriptor file(::openat(folder.get(),
                             name.constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                             0666));
    // Closed by hand rather than by the destructor, since an error reported only at close must
    // reach the caller.
    if (file.get() >= 0)
        return file.close() == 0 ? OsResult() : OsResult::failure(errno, QStringLiteral("close"));
    if (errno != EEXIST)
        return OsResult::failure(errno, QStringLiteral("create"));
    // Without blocking: a named pipe at the name is no empty file.
    file.reset(::openat(folder.get(),
                        name.constData(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // The checks go through the open descriptor, so they hold for the very file opened. A link
    // count above 1 is refused because the file could then be written through a name elsewhere as
    // well.
    struct stat info;
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_size != 0 || info.st_nlink != 1)
        return OsResult::failure(EEXIST, QStringLiteral("open"));
    return OsResult();
}

bool sameContentAt(int dirFd, const QByteArray &a, const QByteArray &b)
{
    // O_NONBLOCK keeps the open from waiting on a named pipe; the S_ISREG checks below then turn
    // it away.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    Descriptor first(::openat(dirFd, a.constData(), flags));
    Descriptor second(::openat(dirFd, b.constData(), flags));
    struct stat one;
    struct stat two;
    if (first.get() < 0 || second.get() < 0 || ::fstat(first.get(), &one) != 0
        || ::fstat(second.get(), &two) != 0 || !S_ISREG(one.st_mode) || !S_ISREG(two.st_mode)
        || one.st_size != two.st_size)
        return false;
    constexpr size_t Piece = 65536;
    QByteArray left(int(Piece), Qt::Uninitialized);
    QByteArray right(int(Piece), Qt::Uninitialized);
    for (off_t done = 0; done < one.st_size;) {
        // The last piece is cut to what is left: 150000 bytes are read as 65536, 65536 and 18928.
        // Two empty files skip the loop and count as equal, and a file that shrinks meanwhile
        // makes readFully fail.
        const size_t size = size_t(qMin<off_t>(off_t(Piece), one.st_size - done));
        if (!readFully(first.get(), left.data(), size) || !readFully(second.get(), right.data(), size)
            || std::memcmp(left.constData(), right.constData(), size) != 0)
            return false;
        done += off_t(size);
    }
    return true;
}

int openFolderBeneath(const QString &root, const QString &path, QByteArray *name)
{
    QStringList names;
    // Root itself is refused too: it has no last name for the caller to act on, so it cannot be
    // renamed, trashed or removed through here.
    if (!namesBelow(root, path, &names) || names.isEmpty()) {
        errno = EINVAL;
        return -1;
    }
    *name = QFile::encodeName(names.takeLast());
    Descriptor rootFd(openRoot(root));
    if (rootFd.get() < 0)
        return -1;
    const int fd = openBeneath(rootFd.get(), names, FolderFlags);
    const int error = errno;
    // Closed before errno is put back, since the destructor would run after that and its close
    // could change the value the caller reads.
    rootFd.close();
    errno = error;
    return fd;
}

FolderBeneath::FolderBeneath(const QString &root, const QString &path)
    : m_folder(openFolderBeneath(root, path, &m_name))
{
    if (m_folder.get() < 0)
        m_error = errno;
}

OsResult FolderBeneath::failure() const
{
    // Meaningful only when isOpen() is false; otherwise m_error is still 0.
    return OsResult::failure(m_error, QStringLiteral("open folder"));
}

bool isInTheWay(int error)
{
    return error == ELOOP || error == ENOTDIR || error == EINVAL;
}

OsResult renameBeneath(const QString &root, const QString &from, const QString &to)
{
    // A path renamed to itself (two spellings of a name that map to the
    // same one on disk): nothing to do, as rename_path takes it.
    if (from == to)
        return {};
    const FolderBeneath source(root, from);
    if (!source.isOpen())
        return source.failure();
    const FolderBeneath target(root, to);
    if (!target.isOpen())
        return target.failure();
    const OsResult renamed =
        moveNoReplaceAt(source.fd(), source.name(), target.fd(), target.name());
    // Only a regular file that met EXDEV goes on to the move across file systems. If the entry
    // can't be examined, or is a folder or a link, the first failure is returned.
    struct stat info;
    if (renamed.error != EXDEV
        || ::fstatat(source.fd(), source.name().constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(info.st_mode))
        return renamed;
    return moveAcrossFileSystemsAt(source.fd(),
                                   source.name(),
                                   from,
                                   target.fd(),
                                   target.name(),
                                   to);
}

OsResult removeBeneath(const QString &root, const QString &path)
{
    const FolderBeneath place(root, path);
    if (!place.isOpen())
        return place.failure();
    struct stat info;
    if (::fstatat(place.fd(), place.name().constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return OsResult::failure(errno, QStringLiteral("lstat"));
    // The type picks the call, as unlinkat removes a folder only with AT_REMOVEDIR. If the entry
    // changes kind after the check, the call fails instead of removing the wrong kind.
    const bool folder = S_ISDIR(info.st_mode);
    if (::unlinkat(place.fd(), place.name().constData(), folder ? AT_REMOVEDIR : 0) != 0)
        return OsResult::failure(errno,
                                 folder ? QStringLiteral("rmdir") : QStringLiteral("unlink"));
    return {};
}

OsResult trashBeneath(const QString &root, const QString &path, TrashedEntry *moved)
{
    const FolderBeneath place(root, path);
    if (!place.isOpen())
        return place.failure();
    TrashedEntry where;
    return moveToTrashAt(place.fd(), place.name(), path, moved ? moved : &where);
}

OsResult makeFolderBeneath(const QString &root, const QString &path)
{
    QStringList names;
    if (!namesBelow(root, path, &names))
        return OsResult::failure(EINVAL, QStringLiteral("mkdir"));
    const Descriptor rootFd(openRoot(root));
    if (rootFd.get() < 0)
        return OsResult::failure(errno, QStringLiteral("open root"));
    // A path equal to root gives no names, so this only duplicates rootFd and succeeds without
    // making anything. Folders made before a failing level stay in place.
    const Descriptor made(makeFoldersBeneath(rootFd.get(), names));
    if (made.get() < 0)
        return OsResult::failure(errno, QStringLiteral("mkdir"));
    return {};
}

// Creates nothing: a missing folder on the way comes back as ENOENT under the step "open folder".
OsResult setModifiedTimeBeneath(const QString &root, const QString &path, qint64 seconds)
{
    const FolderBeneath place(root, path);
    if (!place.isOpen())
        return place.failure();
    return setModifiedTimeAt(place.fd(), place.name(), seconds);
}

} // namespace Platform
