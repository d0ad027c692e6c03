// Creating, copying, moving and renaming.
//
// Copies never write into their target: they are written under a hidden
// temporary name beside it and renamed over it when complete, so a full disk
// or a read error leaves neither a partial target nor a damaged old one. A
// move across file systems flushes its copy to disk before the source goes.

#include "foundation/filesystem.h"
#include "foundation/platform/filecopy.h"
#include "foundation/platform/fileops.h"

#include <QDebug>
#include <QDir>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Platform::nativePath;
using Platform::OsResult;

namespace {

QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

bool moveBetweenFileSystems(const QString &source, const QString &target, Platform::Replace replace)
{
    const OsResult result = Platform::moveAcrossFileSystems(source, target, replace);
    if (result.ok())
        return true;
    if (result.step == QLatin1String("open source"))
        qWarning() << "Could not open source file for move" << source << result.text();
    else if (result.step == QLatin1String("create"))
        qWarning() << "Could not open destination file " << target << result.text();
    else if (result.step == QLatin1String(Platform::kStepRemoveSource))
        qWarning() << "Moved" << source << "to" << target << "but the source stays"
                   << result.text();
    else
        qWarning() << "Could not copy" << source << "to" << target << result.text();
    return false;
}

} // namespace

bool make_path(const QString &path)
{
    return !path.isEmpty() && QDir().mkpath(path);
}

bool copy_file(const QString &source, const QString &target)
{
    struct stat info;
    if (::stat(nativePath(source).constData(), &info) != 0) {
        qDebug() << "unable to open" << source << Platform::errorText(errno);
        return false;
    }
    struct stat existing;
    if (::stat(nativePath(target).constData(), &existing) == 0) {
        if (existing.st_dev == info.st_dev && existing.st_ino == info.st_ino)
            return true;
        // A target that may not be written to is not replaced either.
        if (::faccessat(AT_FDCWD, nativePath(target).constData(), W_OK, AT_EACCESS) != 0) {
            qDebug() << "unable to create" << target << Platform::errorText(errno);
            return false;
        }
    }
    const QString folder = parentOf(target);
    if (!path_exists(folder) && !make_path(folder)) {
        qDebug() << "unable to mkpath" << folder << Platform::errorText(errno);
        return false;
    }
    const OsResult copied = Platform::copyFile(source, target);
    if (!copied.ok()) {
        if (copied.step == QLatin1String("open source"))
            qDebug() << "unable to open" << source << copied.text();
        else
            qDebug() << "unable to create" << target << copied.text();
        return false;
    }
    return true;
}

bool move_file(const QString &source, const QString &target)
{
    if (source == target)
        return true;
    if (::rename(nativePath(source).constData(), nativePath(target).constData()) == 0)
        return true;
    const int error = errno;
    if (error == EXDEV)
        return moveBetweenFileSystems(source, target, Platform::Replace::Allowed);
    qDebug() << "Could not move" << source << "to" << target << Platform::errorText(error);
    return false;
}

bool rename_path(const QString &source, const QString &target)
{
    if (source == target)
        return true;
    const OsResult result = Platform::renameNoReplace(source, target);
    if (result.ok())
        return true;
    // Across file systems a file moves (as the rename of a C runtime that
    // may copy does); a folder does not.
    if (result.error == EXDEV && !is_directory_attr(source))
        return moveBetweenFileSystems(source, target, Platform::Replace::Refused);
    qDebug() << "Unable to rename" << source << "to" << target << result.text();
    return false;
}

bool rename_path_utf8_fallback(const QString &source, const QString &target)
{
    return rename_path(source, target);
}
