// Deleting: for good, or to the trash where a delete should be undoable.

#include "foundation/filesystem.h"
#include "foundation/platform/filecopy.h"
#include "foundation/platform/fileops.h"
#include "foundation/platform/trash.h"

#include <QDebug>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using Platform::nativePath;

namespace {

// info is null when the entry could not even be looked at; the mode then prints as 0 and the
// folder flag as false. The mode is octal, so a folder with rwxr-xr-x shows as 40755.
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
    // lstat describes a link itself, so a link to a folder goes to unlink and its target stays
    // untouched. An entry that lstat cannot read goes to rmdir, which fails on anything but an
    // empty folder.
    const bool known = ::lstat(native.constData(), &info) == 0;
    if (!known || S_ISDIR(info.st_mode))
        return ::rmdir(native.constData()) == 0;
    return ::unlink(native.constData()) == 0;
}

bool delete_tree(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat info;
    if (::lstat(nativePath(path).constData(), &info) != 0) {
        // Only a path that is not there counts as deleted; one that cannot
        // be looked at (a folder above it without search permission) does not.
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        logFailure(path, errno, nullptr);
        return false;
    }
    // This settles files, links and empty folders in one call; a folder with contents gets past it
    // to removeTree.
    if (delete_path(path))
        return true;
    const Platform::OsResult result = Platform::removeTree(path);
    if (result.ok())
        return true;
    if (S_ISDIR(info.st_mode))
        qDebug() << "REM"
                 << "Unable to recursivly delete" << result.text();
    logFailure(path, result.error, &info);
    return false;
}

bool remove_path(const QString &path, bool permanent)
{
    if (permanent) {
        const QByteArray native = nativePath(path);
        if (!path.isEmpty() && ::remove(native.constData()) == 0)
            return true;
        // Reached when the plain remove fails, as on a folder with contents. A path with nothing
        // at it also succeeds here.
        if (delete_tree(path))
            return true;
        return ::remove(native.constData()) == 0;
    }
    // The result is ignored on purpose: the answer comes from looking at the path afterwards, so a
    // missing entry that the trash refuses still counts as removed.
    remove_internal(path, true);
    return path_is_absent(path);
}

bool remove_internal(const QString &path, bool undo)
{
    if (undo) {
        const Platform::OsResult result = Platform::moveToTrash(path);
        if (result.ok())
            return true;
        // A failed move to the trash returns here and never goes on to delete_tree, so an undoable
        // delete does not turn into a permanent one.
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
