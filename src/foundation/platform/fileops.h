#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

// Thin Linux file operations under the file-system helpers: a rename that
// refuses an existing target, a data copy that stops at the first error,
// flushing, file times, birth time and free space. Stateless functions that
// any thread may call; each reports the errno value of the step that failed.
namespace Platform {

// The outcome of a short sequence of system calls: 0 or the errno value of the
// failed step, and the name of that step for diagnostic lines.
struct OsResult
{
    int error = 0;
    QString step;

    bool ok() const { return error == 0; }
    // "step: system error text", or "ok".
    QString text() const;

    static OsResult failure(int error, const QString &step) { return OsResult{error, step}; }
};

// The bytes that name the path on disk (the locale's encoding, UTF-8 here).
QByteArray nativePath(const QString &path);

// The text of an errno value.
QString errorText(int error);

// Renames source to target and never replaces an existing target (EEXIST):
// renameat2 with RENAME_NOREPLACE; where the file system lacks it, link and
// unlink for files, and a checked rename(2) for directories.
OsResult renameNoReplace(const QString &source, const QString &target);

// The same for the entry `from` of the folder open as fromDir, moved to `to`
// in the folder open as toDir (both borrowed; AT_FDCWD takes a path): the
// entry moved is the one the folder holds at that moment, whatever its path
// leads to meanwhile.
OsResult moveNoReplaceAt(int fromDir, const QByteArray &from, int toDir, const QByteArray &to);

// Copies everything from the descriptor in (from its current offset) to out
// until the end of in. Any read or write error, or a write that makes no
// progress, stops the copy and is returned; copied holds the bytes written.
// With flushing the written bytes are handed to the disk as the copy
// goes (sync_file_range), so that a flush at the end has little left to wait for.
OsResult copyData(int in, int out, qint64 *copied, bool flushing = false);

// fsync of the file or directory at path.
OsResult syncPath(const QString &path);

// Gives the open descriptor the access and modification times of info.
OsResult copyTimes(int fd, const struct stat &info);

// Gives the path the access and modification times of info without
// following a final symbolic link.
OsResult copyTimes(const QString &path, const struct stat &info);

// Sets the modification time (whole seconds since 1970 UTC) of the open
// descriptor or of the path (following links), keeping the access time.
OsResult setModifiedTime(int fd, qint64 seconds);
OsResult setModifiedTime(const QString &path, qint64 seconds);
// The same for the entry `name` of the folder open as dirFd (borrowed): a
// link at the name is refused (ELOOP), never followed.
OsResult setModifiedTimeAt(int dirFd, const QByteArray &name, qint64 seconds);

// The creation time of the path in seconds since 1970: statx's birth time
// where the file system records it, else the modification time, so that the
// value is stable from one scan to the next. -1 when the path cannot be read.
qint64 creationTime(const QString &path);

// Bytes available to an unprivileged user on the file system of the path
// (statvfs: f_bavail times f_frsize); -1 with *error set on failure.
qint64 availableBytes(const QString &path, int *error = nullptr);

// A name for a hidden temporary entry beside target: ".~" and the target's
// name (shortened to fit) and a random suffix. The backup and sync ignore
// patterns ("*.~*") skip such names.
QString temporarySibling(const QString &target);

// Replaces the file at path with bytes, readable by the user only: written to
// a fresh temporary sibling (never through a link planted there), flushed and
// renamed over path, so that a failure leaves the old file whole and a link at
// path's name is replaced, never followed. On failure the temporary file is
// gone; written holds the bytes that reached it.
OsResult writePrivateFile(const QString &path, const QByteArray &bytes, qint64 *written = nullptr);

// Reads the regular file at path, at most maxBytes: a link there is not
// followed (ELOOP), and anything but a regular file (a pipe planted at the
// name would block the read) is refused with EINVAL, a longer file with
// EFBIG. A missing file gives ENOENT.
OsResult readPrivateFile(const QString &path, qint64 maxBytes, QByteArray *bytes);

} // namespace Platform
