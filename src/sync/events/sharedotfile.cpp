/*
 * Reads, replaces and removes a share's dotfile through descriptors. The folder is opened below
 * the sync root first, and the later steps name the file relative to that open folder, so one call
 * acts on the same folder even if its path changes meanwhile. Replacing goes through a temporary
 * file in that folder, renamed over the dotfile at the end. Failures are told by the result alone;
 * logging is left to the caller.
 */
#include "sync/events/sharedotfile.h"

#include "foundation/platform/beneath.h"
#include "foundation/platform/descriptor.h"
#include "foundation/platform/fileops.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MSync {

const QString kShareDotfileName = QStringLiteral(".mivracloud");

namespace {

using Platform::Descriptor;

const QByteArray &dotfileName()
{
    static const QByteArray name = QFile::encodeName(kShareDotfileName);
    return name;
}

// On failure the callers read errno right after this, so nothing that could change it may come in
// between.
int openFolder(const QString &root, const QString &folder)
{
    return Platform::openBelowRoot(root, folder, O_RDONLY | O_DIRECTORY);
}

// Reads the whole regular file open as fd, up to the limit.
bool readAll(int fd, QByteArray *bytes)
{
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > ShareDotfileMaxBytes)
        return false;
    bytes->clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        bytes->append(buffer, int(got));
        // The size checked above is out of date if the file grows during the read, so the limit is
        // tested again on what has arrived.
        if (bytes->size() > ShareDotfileMaxBytes)
            return false;
    }
}

// Returns the bytes written, fewer than asked if an error stops it. A partial write goes on from
// where it ended.
qint64 writeAll(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += put;
    }
    return done;
}

} // namespace

// Missing stands for an absent folder as well as an absent file. A link in the dotfile's place is
// Unopenable.
DotfileRead read_share_dotfile(const QString &root, const QString &folder, bool forWriting)
{
    DotfileRead result;
    const Descriptor dir(openFolder(root, folder));
    if (dir.get() < 0) {
        result.status = errno == ENOENT ? DotfileRead::Missing : DotfileRead::Unopenable;
        return result;
    }
    // Non-blocking, so that a pipe put there cannot hold the sync thread
    // before the check that it is a regular file.
    const int mode = (forWriting ? O_RDWR : O_RDONLY) | O_NONBLOCK;
    const Descriptor file(
        ::openat(dir.get(), dotfileName().constData(), mode | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        result.status = errno == ENOENT ? DotfileRead::Missing : DotfileRead::Unopenable;
        return result;
    }
    result.status =
        readAll(file.get(), &result.bytes) ? DotfileRead::Read : DotfileRead::Unopenable;
    return result;
}

DotfileWrite write_share_dotfile(const QString &root,
                                 const QString &folder,
                                 const QByteArray &bytes,
                                 bool create)
{
    DotfileWrite result;
    const Descriptor dir(openFolder(root, folder));
    if (dir.get() < 0)
        return result;
    const char *name = dotfileName().constData();
    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat old;
    if (::fstatat(dir.get(), name, &old, AT_SYMLINK_NOFOLLOW) == 0) {
        // Only a regular file is replaced; a link or folder there is no dotfile.
        if (!S_ISREG(old.st_mode))
            return result;
        mode = old.st_mode & 0777;
    } else if (errno != ENOENT) {
        return result;
    } else if (!create) {
        result.status = DotfileWrite::Missing;
        return result;
    }
    const QByteArray temporary = QFile::encodeName(Platform::temporarySibling(kShareDotfileName));
    // O_EXCL refuses a name already in use. The file starts user-only and gets its final mode once
    // its bytes are written.
    const Descriptor file(::openat(dir.get(),
                                   temporary.constData(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   S_IRUSR | S_IWUSR));
    if (file.get() < 0)
        return result;
    result.written = writeAll(file.get(), bytes);
    struct stat made;
    // The length on disk, not the count of the writes, tells the record is whole.
    const bool whole = result.written == bytes.size() && ::fstat(file.get(), &made) == 0
                       && made.st_size == bytes.size() && ::fchmod(file.get(), mode) == 0
                       && ::fsync(file.get()) == 0;
    // The flush comes before the rename, so the dotfile's name is not moved to content that has
    // yet to reach the disk.
    if (!whole || ::renameat(dir.get(), temporary.constData(), dir.get(), name) != 0) {
        ::unlinkat(dir.get(), temporary.constData(), 0);
        result.status = DotfileWrite::ShortWrite;
        return result;
    }
    result.status = DotfileWrite::Written;
    return result;
}

// unlinkat takes away the directory entry alone, so a link there is removed and its target left.
bool remove_share_dotfile(const QString &root, const QString &folder)
{
    const Descriptor dir(openFolder(root, folder));
    if (dir.get() < 0)
        return errno == ENOENT;
    return ::unlinkat(dir.get(), dotfileName().constData(), 0) == 0 || errno == ENOENT;
}

} // namespace MSync
