#pragma once

// The walk of directory trees and the small helpers the Linux watcher's
// files share.

#include "foundation/filesystem.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <chrono>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace WatchTree {

// A folder with content is walked once it has been quiet this long.
constexpr qint64 kPendingDelayMsecs = 1000;

inline qint64 monotonicMsecs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline QString joinPath(const QString &dir, const QString &name)
{
    if (name.isEmpty())
        return dir;
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

inline bool isOrInside(const QString &dir, const QString &path)
{
    return path == dir || is_path_inside(dir, path);
}

struct DirIdentity
{
    dev_t device;
    ino_t inode;
    bool operator==(const DirIdentity &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

inline uint qHash(const DirIdentity &id, uint seed = 0)
{
    return ::qHash(quint64(id.inode), seed) ^ ::qHash(quint64(id.device), seed);
}

// Opens a directory without following a final link.
inline int openDirectory(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Calls visit(name, isDir) for each entry of the open directory, links as
// files; takes over fd.
template<typename Visit>
void listDirectory(int fd, Visit visit)
{
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            isDir = ::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) == 0
                    && S_ISDIR(info.st_mode);
        }
        visit(QFile::decodeName(name), isDir);
    }
    ::closedir(dir);
}

enum class Visit { Descend, Skip, Stop };

// Walks the directories at and below top, links not followed and each
// (device, inode) once: enter(dir) first decides whether to list a
// directory, then entry(path, isDir) sees each of its entries. 0, or the
// errno of opening top.
template<typename Enter, typename Entry>
int walkTree(const QString &top, Enter enter, Entry entry)
{
    QSet<DirIdentity> seen;
    QStringList stack{top};
    while (!stack.isEmpty()) {
        const QString dir = stack.takeLast();
        const int fd = openDirectory(dir);
        struct stat info;
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            const int error = fd < 0 ? errno : EBADF;
            if (fd >= 0)
                ::close(fd);
            if (dir == top)
                return error;
            continue; // gone or unreadable since it was listed
        }
        const Visit visit = seen.contains({info.st_dev, info.st_ino}) ? Visit::Skip : enter(dir);
        if (visit != Visit::Descend) {
            ::close(fd);
            if (visit == Visit::Stop)
                return 0;
            continue;
        }
        seen.insert({info.st_dev, info.st_ino});
        listDirectory(fd, [&](const QString &name, bool isDir) {
            const QString path = joinPath(dir, name);
            entry(path, isDir);
            if (isDir)
                stack.append(path);
        });
    }
    return 0;
}

// The identity of what is at a path (lstat: links not followed).
inline bool identityOf(const QString &path, dev_t *device, ino_t *inode)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    *device = info.st_dev;
    *inode = info.st_ino;
    return true;
}

inline bool isDirectoryAt(const QString &path, dev_t device, ino_t inode)
{
    dev_t atDevice = 0;
    ino_t atInode = 0;
    return identityOf(path, &atDevice, &atInode) && atDevice == device && atInode == inode;
}

// Whether the directory is positively no longer at the path: something
// else is there, or nothing is. A path that cannot be looked at says
// neither.
inline bool isGoneFrom(const QString &path, dev_t device, ino_t inode)
{
    dev_t atDevice = 0;
    ino_t atInode = 0;
    if (identityOf(path, &atDevice, &atInode))
        return atDevice != device || atInode != inode;
    return errno == ENOENT || errno == ENOTDIR;
}

// Directories at and below top, each counted once.
inline long countDirectories(const QString &top)
{
    long count = 0;
    walkTree(
        top,
        [&count](const QString &) {
            ++count;
            return Visit::Descend;
        },
        [](const QString &, bool) {});
    return count;
}

} // namespace WatchTree
