/*
 * Builds a stamp from an lstat result and compares stamps field by field. Anything but a regular
 * file gives the default stamp, so two failed reads compare equal.
 */
#include "sync/core/filters/filestamp.h"

#include <QFile>

#include <sys/stat.h>

namespace MSync {

FileStamp FileStamp::of(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return FileStamp();
    return of(info);
}

FileStamp FileStamp::of(const struct stat &info)
{
    FileStamp stamp;
    if (!S_ISREG(info.st_mode))
        return stamp;
    stamp.valid = true;
    stamp.size = qint64(info.st_size);
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.changedNs = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return stamp;
}

bool FileStamp::isCoarse() const
{
    constexpr qint64 Second = 1000000000;
    // Times of 5.000000000 s are coarse; a single nanosecond in either is enough to say no. An
    // invalid stamp holds zeros and counts as coarse too.
    return modifiedNs % Second == 0 && changedNs % Second == 0;
}

bool FileStamp::operator==(const FileStamp &other) const
{
    return valid == other.valid && size == other.size && device == other.device
           && inode == other.inode && modifiedNs == other.modifiedNs
           && changedNs == other.changedNs;
}

} // namespace MSync
