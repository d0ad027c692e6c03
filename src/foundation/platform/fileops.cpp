/*
 * Wraps Linux system calls for moving, copying, flushing, time-stamping and privately storing
 * files, so that a failure comes back as an errno value with the name of its step. A move first
 * asks the kernel for a no-replace rename; where that is refused as unsupported it falls back to
 * link and unlink, or to a check and a plain rename for folders. A copy starts with
 * copy_file_range and drops to a buffered read and write loop if the first call is refused.
 * Private files are written under a name from temporarySibling and renamed into place.
 */
#include "foundation/platform/fileops.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Platform {

namespace {

// Bytes asked of one copy_file_range call; the kernel copies them in its own
// steps, so the figure only bounds one call.
constexpr size_t kRangeChunk = size_t(1) << 26;
// Buffer of the read and write loop used where copy_file_range is refused
// (between file systems): 128 KiB, as cp uses; larger buffers were no faster.
constexpr size_t kBufferSize = size_t(1) << 17;
// Longest file name that file systems here accept.
constexpr int kNameMax = 255;

bool rangeCopyRefused(int error)
{
    // Before the first byte these say "not between these two files": fall
    // back to reading and writing.
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP
           || error == EBADF || error == ETXTBSY;
}

// Starts the disk writes of what was written since *started, in steps of
// kWritebackStep; a file system that cannot do it is simply left to fsync.
constexpr qint64 kWritebackStep = qint64(8) << 20;

// The byte count doubles as the file offset, so out must have been written from offset 0. With
// *started at 0, nothing happens until copied reaches 8,388,608 (8 MiB); that range is then
// submitted and *started moves up to copied. A negative *started turns the function off.
void startWriteback(int out, qint64 copied, qint64 *started)
{
    if (*started < 0 || copied - *started < kWritebackStep)
        return;
    // This starts the disk writes without waiting for them and flushes no metadata, so it does not
    // replace fsync. One failure sets -1, which stops further tries for this copy.
    if (::sync_file_range(out, *started, copied - *started, SYNC_FILE_RANGE_WRITE) != 0) {
        *started = -1;
        return;
    }
    *started = copied;
}

// write may take fewer bytes than asked, so the loop moves data forward and goes on with the rest.
// *copied grows after each partial write and so stays exact when a later one fails.
OsResult writeAll(int out, const char *data, size_t length, qint64 *copied)
{
    while (length > 0) {
        const ssize_t written = ::write(out, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return OsResult::failure(errno, QStringLiteral("write"));
        }
        // Without this exit a write that makes no progress would repeat forever; it is reported as
        // a full disk.
        if (written == 0)
            return OsResult::failure(ENOSPC, QStringLiteral("write"));
        data += written;
        length -= size_t(written);
        *copied += written;
    }
    return {};
}

// Goes on from the current offsets of both descriptors. The two counters belong to copyData and
// are carried on, not reset.
OsResult copyByBuffer(int in, int out, qint64 *copied, qint64 *started)
{
    std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    for (;;) {
        const ssize_t got = ::read(in, buffer.get(), kBufferSize);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return OsResult::failure(errno, QStringLiteral("read"));
        }
        if (got == 0)
            return {};
        const OsResult written = writeAll(out, buffer.get(), size_t(got), copied);
        if (!written.ok())
            return written;
        startWriteback(out, *copied, started);
    }
}

timespec toTimespec(qint64 seconds)
{
    timespec time{};
    time.tv_sec = time_t(seconds);
    time.tv_nsec = 0;
    return time;
}

} // namespace

QString OsResult::text() const
{
    if (ok())
        return QStringLiteral("ok");
    return step + QStringLiteral(": ") + errorText(error);
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

OsResult renameNoReplace(const QString &source, const QString &target)
{
    const QByteArray from = nativePath(source);
    const QByteArray to = nativePath(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return {};
    const int error = errno;
    // Errors such as EEXIST and EXDEV are final and returned at once. Only these three can mean
    // that the flag or the call is unsupported.
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        return OsResult::failure(error, QStringLiteral("renameat2"));

    // The file system has no no-replace rename.
    struct stat info;
    // lstat does not follow a link at source, so a link to a folder takes the link and unlink
    // branch and is moved itself.
    if (::lstat(from.constData(), &info) != 0)
        return OsResult::failure(errno, QStringLiteral("lstat"));
    if (!S_ISDIR(info.st_mode)) {
        // link(2) refuses an existing target; the unlink then completes the move.
        if (::link(from.constData(), to.constData()) != 0)
            return OsResult::failure(errno, QStringLiteral("link"));
        if (::unlink(from.constData()) != 0) {
            // The undo on the next line may change errno, so the cause is saved first. Dropping
            // the new name leaves the entry under its old name only.
            const int unlinkError = errno;
            ::unlink(to.constData());
            return OsResult::failure(unlinkError, QStringLiteral("unlink"));
        }
        return {};
    }
    // Directories cannot be linked: check, then rename. Another writer could
    // create the target in between; a directory target that is not empty is
    // still refused by rename(2) itself.
    struct stat existing;
    // rename(2) would silently replace an empty folder, so anything found at the target, a
    // dangling link included, is refused first.
    if (::lstat(to.constData(), &existing) == 0)
        return OsResult::failure(EEXIST, QStringLiteral("rename"));
    if (::rename(from.constData(), to.constData()) != 0)
        return OsResult::failure(errno, QStringLiteral("rename"));
    return {};
}

// Takes the same steps as renameNoReplace, with both names resolved against the borrowed
// descriptors, which are left open.
OsResult moveNoReplaceAt(int fromDir, const QByteArray &from, int toDir, const QByteArray &to)
{
    // The system ends a name at its first NUL: "a\0b" would move "a".
    if (from.isEmpty() || to.isEmpty() || from.contains('\0') || to.contains('\0'))
        return OsResult::failure(EINVAL, QStringLiteral("renameat2"));
    if (::renameat2(fromDir, from.constData(), toDir, to.constData(), RENAME_NOREPLACE) == 0)
        return {};
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        return OsResult::failure(error, QStringLiteral("renameat2"));

    // The file system has no no-replace rename: as renameNoReplace does.
    struct stat info;
    if (::fstatat(fromDir, from.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return OsResult::failure(errno, QStringLiteral("lstat"));
    if (!S_ISDIR(info.st_mode)) {
        // Flag 0 leaves a symbolic link at from unfollowed, so the link itself gets the second
        // name.
        if (::linkat(fromDir, from.constData(), toDir, to.constData(), 0) != 0)
            return OsResult::failure(errno, QStringLiteral("link"));
        if (::unlinkat(fromDir, from.constData(), 0) != 0) {
            const int unlinkError = errno;
            ::unlinkat(toDir, to.constData(), 0);
            return OsResult::failure(unlinkError, QStringLiteral("unlink"));
        }
        return {};
    }
    struct stat existing;
    if (::fstatat(toDir, to.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return OsResult::failure(EEXIST, QStringLiteral("rename"));
    if (::renameat(fromDir, from.constData(), toDir, to.constData()) != 0)
        return OsResult::failure(errno, QStringLiteral("rename"));
    return {};
}

OsResult copyData(int in, int out, qint64 *copied, bool flushing)
{
    *copied = 0;
    // -1 keeps startWriteback idle for the whole copy; 0 marks everything from the start of out as
    // not yet submitted.
    qint64 started = flushing ? 0 : -1;
    for (;;) {
        // Null offsets make the kernel use and advance the descriptors' own offsets, so each round
        // goes on where the last one ended. A 150 MiB file needs at least three rounds: 64, 64 and
        // 22 MiB.
        const ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, kRangeChunk, 0);
        if (moved > 0) {
            *copied += moved;
            startWriteback(out, *copied, &started);
            continue;
        }
        if (moved == 0)
            return {};
        if (errno == EINTR)
            continue;
        // The fallback is open only before the first byte. Once data has moved, the same errno is
        // a real failure and ends the copy.
        if (*copied == 0 && rangeCopyRefused(errno))
            return copyByBuffer(in, out, copied, &started);
        return OsResult::failure(errno, QStringLiteral("copy_file_range"));
    }
}

OsResult syncPath(const QString &path)
{
    // Reading access is enough for fsync, and a folder cannot be opened for writing. O_NOCTTY
    // keeps a terminal at the path from becoming the controlling one.
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return OsResult::failure(errno, QStringLiteral("open for fsync"));
    OsResult result;
    // EINVAL and EROFS say that this object cannot be flushed, which counts as success. The result
    // is built before close, which could overwrite errno.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        result = OsResult::failure(errno, QStringLiteral("fsync"));
    ::close(fd);
    return result;
}

OsResult copyTimes(int fd, const struct stat &info)
{
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(fd, times) != 0)
        return OsResult::failure(errno, QStringLiteral("futimens"));
    return {};
}

OsResult copyTimes(const QString &path, const struct stat &info)
{
    // With AT_SYMLINK_NOFOLLOW a link at the path gets the times itself, and its destination keeps
    // its own.
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, nativePath(path).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return OsResult::failure(errno, QStringLiteral("utimensat"));
    return {};
}

OsResult setModifiedTime(int fd, qint64 seconds)
{
    timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT makes the kernel keep the access time and ignore the tv_sec beside it.
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = toTimespec(seconds);
    if (::futimens(fd, times) != 0)
        return OsResult::failure(errno, QStringLiteral("futimens"));
    return {};
}

OsResult setModifiedTime(const QString &path, qint64 seconds)
{
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = toTimespec(seconds);
    if (::utimensat(AT_FDCWD, nativePath(path).constData(), times, 0) != 0)
        return OsResult::failure(errno, QStringLiteral("utimensat"));
    return {};
}

OsResult setModifiedTimeAt(int dirFd, const QByteArray &name, qint64 seconds)
{
    struct stat info;
    // The name is tested before the call because a C string ends at its first NUL. The same test
    // then selects EINVAL, since errno has a meaning here only if fstatat ran.
    if (name.isEmpty() || name.contains('\0')
        || ::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return OsResult::failure(name.isEmpty() || name.contains('\0') ? EINVAL : errno,
                                 QStringLiteral("lstat"));
    // The flag given to utimensat below would stamp the link instead of failing, so the refusal
    // has to be made here. If a link takes the name after this check, only the link's own time
    // changes.
    if (S_ISLNK(info.st_mode))
        return OsResult::failure(ELOOP, QStringLiteral("utimensat"));
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = toTimespec(seconds);
    if (::utimensat(dirFd, name.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return OsResult::failure(errno, QStringLiteral("utimensat"));
    return {};
}

qint64 creationTime(const QString &path)
{
    struct statx info;
    if (::statx(AT_FDCWD,
                nativePath(path).constData(),
                AT_STATX_SYNC_AS_STAT,
                STATX_BTIME | STATX_MTIME,
                &info)
        != 0)
        return -1;
    // The kernel sets this bit only when it filled in the birth time, so a successful statx alone
    // does not prove there is one. Fractions of a second are dropped.
    if (info.stx_mask & STATX_BTIME)
        return qint64(info.stx_btime.tv_sec);
    return qint64(info.stx_mtime.tv_sec);
}

qint64 availableBytes(const QString &path, int *error)
{
    struct statvfs info;
    if (::statvfs(nativePath(path).constData(), &info) != 0) {
        if (error)
            *error = errno;
        return -1;
    }
    if (error)
        *error = 0;
    // f_bavail counts units of f_frsize, not of f_bsize: 1,000 units of 4,096 bytes give
    // 4,096,000. Widening both factors first keeps the product in 64 bits.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

OsResult writePrivateFile(const QString &path, const QByteArray &bytes, qint64 *written)
{
    qint64 done = 0;
    if (written)
        *written = 0;
    const QByteArray temporary = nativePath(temporarySibling(path));
    // O_EXCL fails if the name is already taken, even by a link, so the bytes go only into a file
    // created by this call.
    const int fd = ::open(temporary.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return OsResult::failure(errno, QStringLiteral("open"));
    OsResult result;
    // The mode asked of open is narrowed by the umask only; this sets it whole.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        result = OsResult::failure(errno, QStringLiteral("fchmod"));
    // The steps from here to the rename run only while result is ok, so the first error is the one
    // returned. The descriptor is closed in either case.
    while (result.ok() && done < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so EIO is reported in its place.
        if (n <= 0)
            result = OsResult::failure(n < 0 ? errno : EIO, QStringLiteral("write"));
        else
            done += n;
    }
    if (written)
        *written = done;
    // The flush comes before the rename; otherwise a crash could leave path naming a file whose
    // data never reached the disk.
    if (result.ok() && ::fsync(fd) != 0)
        result = OsResult::failure(errno, QStringLiteral("fsync"));
    if (::close(fd) != 0 && result.ok())
        result = OsResult::failure(errno, QStringLiteral("close"));
    if (result.ok() && ::rename(temporary.constData(), nativePath(path).constData()) != 0)
        result = OsResult::failure(errno, QStringLiteral("rename"));
    if (!result.ok())
        ::unlink(temporary.constData());
    return result;
}

OsResult readPrivateFile(const QString &path, qint64 maxBytes, QByteArray *bytes)
{
    bytes->clear();
    // Opening a pipe for reading would wait for a writer; O_NONBLOCK lets the call return so that
    // the type check below can refuse it.
    const int fd =
        ::open(nativePath(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return OsResult::failure(errno, QStringLiteral("open"));
    struct stat info;
    OsResult result;
    // The type is taken from the open descriptor, so it is that of the file being read, even if
    // the name leads elsewhere by now.
    if (::fstat(fd, &info) != 0)
        result = OsResult::failure(errno, QStringLiteral("fstat"));
    else if (!S_ISREG(info.st_mode))
        result = OsResult::failure(EINVAL, QStringLiteral("fstat"));
    QByteArray read;
    char buffer[16 * 1024];
    // The limit is tested before bytes are appended. With maxBytes at 20,000, a first read of
    // 16,384 leaves room for 3,616 more; a longer second read ends in EFBIG. A file of exactly
    // maxBytes passes.
    while (result.ok()) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            result = OsResult::failure(errno, QStringLiteral("read"));
        else if (n == 0)
            break;
        else if (read.size() + n > maxBytes)
            result = OsResult::failure(EFBIG, QStringLiteral("read"));
        else
            read.append(buffer, int(n));
    }
    ::close(fd);
    // bytes was cleared at the start and is filled only here, so a failed read hands out no
    // partial contents.
    if (result.ok())
        *bytes = read;
    return result;
}

QString temporarySibling(const QString &target)
{
    const int slash = target.lastIndexOf(QLatin1Char('/'));
    // Keeping the slash puts the new name in the target's own folder, so that a later rename stays
    // on one file system: "/a/b" becomes "/a/.~b." and eight characters.
    const QString directory = slash >= 0 ? target.left(slash + 1) : QString();
    // The limit counts encoded bytes while chop removes UTF-16 units, so the size is measured
    // again after each cut. At most 243 bytes stay, which makes 254 with the 11 added.
    QString name = target.mid(slash + 1);
    // ".~" + name + "." + 8 random characters must stay within one name.
    while (nativePath(name).size() > kNameMax - 12)
        name.chop(1);
    // A cut can split a surrogate pair; the half left over is no character and is dropped too.
    if (!name.isEmpty() && name.at(name.size() - 1).isHighSurrogate())
        name.chop(1);
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    // bounded(36) gives 0 to 35, the 26 letters and 10 digits, and never reaches the closing NUL.
    // Whether the name is free is not checked, so whoever creates it needs O_EXCL, as
    // writePrivateFile does.
    for (int i = 0; i < 8; ++i)
        suffix += QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(36)]);
    return directory + QStringLiteral(".~") + name + QLatin1Char('.') + suffix;
}

} // namespace Platform
