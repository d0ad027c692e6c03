// Deleting: for good, or to the trash where a delete should be undoable.

#include "foundation/filesystem.h"
#include "foundation/platform/fileops.h"
#include "foundation/platform/trash.h"

#include <QDebug>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using Platform::nativePath;

namespace {

QString childOf(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

void logFailure(const QString &path, int error, const struct stat *info)
{
    qDebug() << "Error delete" << Platform::errorText(error)
             << QString::number(info ? info->st_mode : 0, 8) << (info && S_ISDIR(info->st_mode));
    qDebug() << "REM :(" << path;
}

} // namespace

bool delete_path(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = nativePath(path);
    struct stat info;
    const bool known = ::lstat(native.constData(), &info) == 0;
    if (!known || S_ISDIR(info.st_mode))
        return ::rmdir(native.constData()) == 0;
    return ::unlink(native.constData()) == 0;
}

bool delete_tree(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = nativePath(path);
    struct stat info;
    if (::lstat(native.constData(), &info) != 0) {
        // Only a path that is not there counts as deleted; one that cannot
        // be looked at (a folder above it without search permission) does not.
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        logFailure(path, errno, nullptr);
        return false;
    }
    if (delete_path(path))
        return true;
    const int error = errno;
    if (!S_ISDIR(info.st_mode)) {
        logFailure(path, error, &info);
        return false;
    }
    // A folder that its owner may not list or change is going anyway: open
    // it up so that its entries can be removed.
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(native.constData(), (info.st_mode & 07777) | S_IRWXU);
    for (const QString &name : list_directory(path)) {
        const QString entry = childOf(path, name);
        if (!delete_tree(entry)) {
            qDebug() << "REM"
                     << "Unable to recursivly delete" << Platform::errorText(errno) << entry;
            return false;
        }
    }
    // One more try, not a recursion: a folder that stays (a mount point, a
    // parent without write permission) must not loop.
    if (delete_path(path))
        return true;
    logFailure(path, errno, &info);
    return false;
}

bool remove_path(const QString &path, bool permanent)
{
    if (permanent) {
        const QByteArray native = nativePath(path);
        if (!path.isEmpty() && ::remove(native.constData()) == 0)
            return true;
        if (delete_tree(path))
            return true;
        return ::remove(native.constData()) == 0;
    }
    remove_internal(path, true);
    return !path_exists(path);
}

bool remove_internal(const QString &path, bool undo)
{
    if (undo) {
        const Platform::OsResult result = Platform::moveToTrash(path);
        if (result.ok())
            return true;
        qDebug() << "remove_internal(const QString&, bool)"
                 << "fail" << result.text() << path.size() << path;
        return false;
    }
    if (delete_tree(path))
        return true;
    qDebug() << "remove_internal(const QString&, bool)"
             << "fail" << path.size() << path;
    return false;
}
