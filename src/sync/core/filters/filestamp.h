#pragma once

#include <QString>

#include <sys/types.h>

struct stat;

namespace MSync {

// What tells one write of a file from another: its size, its inode and its
// modification and change times to the nanosecond, as lstat reads them. A
// rewrite of the same size in the same second differs from the write
// before it. A plain value.
struct FileStamp
{
    bool valid = false; // a regular file (not a link) was read
    qint64 size = -1;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    // The stamp of the regular file at path; not valid for anything else.
    static FileStamp of(const QString &path);
    // The same of what lstat (or fstat) told.
    static FileStamp of(const struct stat &info);

    // Both times hold whole seconds, as a file system that keeps no finer
    // times writes them: a rewrite of the same size in place within the
    // second leaves the stamp as it was.
    bool isCoarse() const;

    bool operator==(const FileStamp &other) const;
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
};

} // namespace MSync
