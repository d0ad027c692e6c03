#include "foundation/platform/privatedir.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace PrivateDir {

bool ensure(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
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
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;

    // lstat, not stat: a symbolic link planted at the path is refused rather
    // than followed.
    if (::lstat(native.constData(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), info.st_mode & 0700) != 0)
        return false;
    return true;
}

} // namespace PrivateDir
