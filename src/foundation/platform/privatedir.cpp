/*
 * Creates folders and files, or adjusts existing ones, to keep group and others out. ensure
 * prepares the parent, creates the last level and leaves the verdict to tighten, which checks and
 * changes the folder through one open descriptor. ensureOwn falls back to plain creation when
 * ensure refuses, and ensureFile handles regular files in a similar way.
 */
#include "foundation/platform/privatedir.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateDir {

bool tighten(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    // Owner bits stay as found: 0755 becomes 0700, 0550 becomes 0500. Check and change use the
    // descriptor, so both concern the same folder even if the path is exchanged meanwhile.
    const bool ok = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid()
                    && ((info.st_mode & 077) == 0 || ::fchmod(fd, info.st_mode & 0700) == 0);
    ::close(fd);
    return ok;
}

bool ensure(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    // Drops a trailing slash, with which section would return the folder itself as its parent.
    const QString cleaned = QDir::cleanPath(path);
    QString parent = cleaned.section(QLatin1Char('/'), 0, -2);
    if (parent.isEmpty())
        parent = QStringLiteral("/");
    if (!QDir().mkpath(parent))
        return false;

    struct stat info;
    const QByteArray nativeParent = QFile::encodeName(parent);
    if (::stat(nativeParent.constData(), &info) != 0 || !S_ISDIR(info.st_mode)
        || info.st_uid != ::geteuid() || (info.st_mode & S_IWOTH) != 0)
        return false;

    const QByteArray native = QFile::encodeName(cleaned);
    // An existing entry of any kind passes here; tighten decides whether it is a folder of this
    // user.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // Opened without following: a symbolic link planted at the path is
    // refused rather than followed.
    return tighten(cleaned);
}

bool ensureOwn(const QString &path)
{
    if (ensure(path))
        return true;
    if (path.isEmpty() || !QDir().mkpath(path))
        return false;
    qWarning() << "The folder" << path << "is not in a folder of this user alone";
    // The result is ignored: the folder is there, even if it belongs to someone else and keeps its
    // mode.
    tighten(QDir::cleanPath(path));
    return true;
}

bool ensureFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    0600);
    if (fd >= 0) {
        // Created with 0600 whatever the umask says (it can only take bits away).
        ::close(fd);
        return true;
    }
    if (errno != EEXIST)
        return false;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, which S_ISREG then
    // refuses.
    fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info;
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
                    && ((info.st_mode & 077) == 0 || ::fchmod(fd, info.st_mode & 0700) == 0);
    ::close(fd);
    return ok;
}

} // namespace PrivateDir
