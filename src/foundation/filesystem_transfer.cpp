// Creating, copying, moving and renaming.
//
// Copies never write into their target: they are written under a hidden
// temporary name beside it and renamed over it when complete, so a full disk
// or a read error leaves neither a partial target nor a damaged old one. A
// move across file systems flushes its copy to disk before the source goes.

#include "foundation/filesystem.h"
#include "foundation/platform/fileops.h"

#include <QDebug>
#include <QDir>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Platform::nativePath;
using Platform::OsResult;

namespace {

// Temporary names tried before giving up on a folder where they all exist.
constexpr int kTemporaryAttempts = 100;

QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString childOf(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    // Closes now and reports what close(2) says: on some file systems the
    // last write error only shows here.
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

OsResult copyEntry(const QString &source,
                   const struct stat &info,
                   const QString &destination,
                   bool flush,
                   bool *created);

// Copies a regular file's bytes, permissions and times into a new file.
OsResult copyRegularFile(const QString &source,
                         const struct stat &info,
                         const QString &destination,
                         bool flush,
                         bool *created)
{
    Descriptor in(::open(nativePath(source).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (in.get() < 0)
        return OsResult::failure(errno, QStringLiteral("open source"));
    Descriptor out(::open(nativePath(destination).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                          0600));
    if (out.get() < 0)
        return OsResult::failure(errno, QStringLiteral("create"));
    *created = true;
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    qint64 copied = 0;
    OsResult result = Platform::copyData(in.get(), out.get(), &copied);
    if (!result.ok()) {
        qWarning() << "Read" << info.st_size << "Wrote" << copied << source << result.text();
        return result;
    }
    if (::fchmod(out.get(), info.st_mode & 07777) != 0)
        return OsResult::failure(errno, QStringLiteral("fchmod"));
    result = Platform::copyTimes(out.get(), info);
    if (!result.ok())
        return result;
    if (flush && ::fsync(out.get()) != 0)
        return OsResult::failure(errno, QStringLiteral("fsync"));
    if (out.close() != 0)
        return OsResult::failure(errno, QStringLiteral("close"));
    return {};
}

// Copies a folder and everything in it into a new folder; the folder gets
// its permissions and times after its entries, which would change them.
OsResult copyFolder(const QString &source,
                    const struct stat &info,
                    const QString &destination,
                    bool flush,
                    bool *created)
{
    if (::mkdir(nativePath(destination).constData(), 0700) != 0)
        return OsResult::failure(errno, QStringLiteral("create"));
    *created = true;
    DIR *check = ::opendir(nativePath(source).constData());
    if (!check)
        return OsResult::failure(errno, QStringLiteral("open source folder"));
    ::closedir(check);
    for (const QString &name : list_directory(source)) {
        const QString from = childOf(source, name);
        struct stat entry;
        if (::lstat(nativePath(from).constData(), &entry) != 0)
            return OsResult::failure(errno, QStringLiteral("lstat ") + from);
        bool inner = false;
        const OsResult result = copyEntry(from, entry, childOf(destination, name), flush, &inner);
        if (!result.ok())
            return result;
    }
    if (flush) {
        const OsResult synced = Platform::syncPath(destination);
        if (!synced.ok())
            return synced;
    }
    if (::chmod(nativePath(destination).constData(), info.st_mode & 07777) != 0)
        return OsResult::failure(errno, QStringLiteral("chmod"));
    return Platform::copyTimes(destination, info);
}

OsResult copyLink(const QString &source,
                  const struct stat &info,
                  const QString &destination,
                  bool *created)
{
    QByteArray link(int(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    for (;;) {
        const ssize_t length =
            ::readlink(nativePath(source).constData(), link.data(), size_t(link.size()));
        if (length < 0)
            return OsResult::failure(errno, QStringLiteral("readlink"));
        if (length < link.size()) {
            link.truncate(int(length));
            break;
        }
        link.resize(link.size() * 2);
    }
    if (::symlink(link.constData(), nativePath(destination).constData()) != 0)
        return OsResult::failure(errno, QStringLiteral("create"));
    *created = true;
    return Platform::copyTimes(destination, info);
}

OsResult copyEntry(const QString &source,
                   const struct stat &info,
                   const QString &destination,
                   bool flush,
                   bool *created)
{
    if (S_ISREG(info.st_mode))
        return copyRegularFile(source, info, destination, flush, created);
    if (S_ISDIR(info.st_mode))
        return copyFolder(source, info, destination, flush, created);
    if (S_ISLNK(info.st_mode))
        return copyLink(source, info, destination, created);
    if (S_ISFIFO(info.st_mode)) {
        if (::mkfifo(nativePath(destination).constData(), info.st_mode & 07777) != 0)
            return OsResult::failure(errno, QStringLiteral("create"));
        *created = true;
        return Platform::copyTimes(destination, info);
    }
    return OsResult::failure(ENOTSUP, QStringLiteral("copy special file ") + source);
}

// Copies the entry under a new hidden name beside target and gives that name
// back; on failure whatever was made is removed again.
OsResult copyBeside(const QString &source,
                    const struct stat &info,
                    const QString &target,
                    bool flush,
                    QString *temporary)
{
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        *temporary = Platform::temporarySibling(target);
        bool created = false;
        const OsResult result = copyEntry(source, info, *temporary, flush, &created);
        if (result.ok())
            return result;
        if (created)
            delete_tree(*temporary);
        if (created || result.error != EEXIST)
            return result;
    }
    return OsResult::failure(EEXIST, QStringLiteral("create"));
}

// The copy, flush, publish and remove of a move between two file systems.
// With replace false an existing target is refused, as a rename refuses it.
bool moveAcrossFileSystems(const QString &source, const QString &target, bool replace)
{
    struct stat info;
    if (::lstat(nativePath(source).constData(), &info) != 0) {
        qWarning() << "Could not open source file for move" << source << Platform::errorText(errno);
        return false;
    }
    // Refuse early what the final rename would refuse, before a long copy.
    struct stat existing;
    if (::lstat(nativePath(target).constData(), &existing) == 0) {
        const bool folders = S_ISDIR(info.st_mode) && S_ISDIR(existing.st_mode);
        if (!replace || S_ISDIR(info.st_mode) != S_ISDIR(existing.st_mode)
            || (folders && !is_empty_directory(target))) {
            qWarning() << "Could not open destination file " << target << "it is in the way";
            return false;
        }
    }
    const QString folder = parentOf(target);
    QString temporary;
    OsResult result = copyBeside(source, info, target, true, &temporary);
    if (!result.ok()) {
        if (result.step == QLatin1String("open source"))
            qWarning() << "Could not open source file for move" << source << result.text();
        else if (result.step == QLatin1String("create"))
            qWarning() << "Could not open destination file " << target << result.text();
        else
            qWarning() << "Could not copy" << source << "to" << target << result.text();
        return false;
    }
    if (replace) {
        if (::rename(nativePath(temporary).constData(), nativePath(target).constData()) != 0)
            result = OsResult::failure(errno, QStringLiteral("rename"));
    } else {
        result = Platform::renameNoReplace(temporary, target);
    }
    if (result.ok())
        result = Platform::syncPath(folder);
    if (!result.ok()) {
        qWarning() << "Could not put the moved copy in place" << target << result.text();
        if (path_exists(temporary))
            delete_tree(temporary);
        return false;
    }
    if (!remove_path(source, true)) {
        qWarning() << "Moved" << source << "to" << target << "but could not remove the source";
        return false;
    }
    return true;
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
    if (!S_ISREG(info.st_mode)) {
        qDebug() << "unable to open" << source << "it is not a file";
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
    QString temporary;
    const OsResult copied = copyBeside(source, info, target, false, &temporary);
    if (!copied.ok()) {
        qDebug() << "unable to create" << target << copied.text();
        return false;
    }
    if (::rename(nativePath(temporary).constData(), nativePath(target).constData()) != 0) {
        qDebug() << "unable to create" << target << Platform::errorText(errno);
        delete_tree(temporary);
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
        return moveAcrossFileSystems(source, target, true);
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
        return moveAcrossFileSystems(source, target, false);
    qDebug() << "Unable to rename" << source << "to" << target << result.text();
    return false;
}

bool rename_path_utf8_fallback(const QString &source, const QString &target)
{
    return rename_path(source, target);
}
