#include "foundation/platform/filecopy.h"

#include "foundation/platform/descriptor.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Every walk here goes through directory descriptors: an entry is looked at
// and then opened, read, created or removed relative to the descriptor of
// its folder, with O_NOFOLLOW, and never found again by its path. Another
// user who can write a folder of the tree may swap an entry for a link at
// any moment; the walk then meets the link itself, never what it leads to.
namespace Platform {

namespace {

// Temporary names tried before giving up on a folder where they all exist.
constexpr int kTemporaryAttempts = 100;
// Times an entry that changes kind under a delete (a folder becomes a file,
// or back) is tried again before the delete gives up.
constexpr int kRemoveAttempts = 8;

const QString kStepCreate = QStringLiteral("create");

// Only the permission bits travel with a copy, as with cp without -p: a
// set-user-ID, set-group-ID or sticky bit of someone else's file must not
// become one of the user's.
constexpr mode_t kCopiedModeBits = 0777;

// A path split into its folder and its last name ("/a/b" gives "/a" and
// "b"); trailing "/" are dropped. The name is empty for "/".
struct SplitPath
{
    QByteArray folder;
    QByteArray name;
};

SplitPath splitPath(const QString &path)
{
    QByteArray native = nativePath(path);
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    const int slash = native.lastIndexOf('/');
    if (slash < 0)
        return {QByteArray("."), native};
    if (native == "/")
        return {native, QByteArray()};
    return {slash == 0 ? QByteArray("/") : native.left(slash), native.mid(slash + 1)};
}

QString displayPath(const QString &folder, const QByteArray &name)
{
    const QString decoded = QFile::decodeName(name);
    return folder.endsWith(QLatin1Char('/')) ? folder + decoded
                                             : folder + QLatin1Char('/') + decoded;
}

// Opens the folder of a path (following links in it: the caller named it).
OsResult openFolder(const QByteArray &folder, Descriptor *fd, const QString &step)
{
    const int opened = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0)
        return OsResult::failure(errno, step + QLatin1Char(' ') + QFile::decodeName(folder));
    fd->reset(opened);
    return {};
}

// The names in the open folder, without "." and "..", as bytes.
OsResult folderEntries(int folder, const QString &display, std::vector<QByteArray> *names)
{
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return OsResult::failure(errno, QStringLiteral("opendir ") + display);
    DIR *directory = ::fdopendir(copy);
    if (!directory) {
        const int error = errno;
        ::close(copy);
        return OsResult::failure(error, QStringLiteral("opendir ") + display);
    }
    ::rewinddir(directory);
    errno = 0;
    while (const dirent *entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->emplace_back(entry->d_name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(directory);
    if (error != 0)
        return OsResult::failure(error, QStringLiteral("readdir ") + display);
    return {};
}

struct CopyMode
{
    bool flush = false; // fsync every file and folder of the copy
    bool exact = false; // a file whose size changed while copied fails
};

OsResult copyEntryAt(int sourceFolder,
                     const QByteArray &sourceName,
                     const QString &display,
                     int targetFolder,
                     const QByteArray &targetName,
                     CopyMode mode,
                     bool *created);

// Copies the open regular file in (whose fstat is info) to a new file
// targetName in targetFolder. The new file is created 0600 and gets its
// final mode only once its data is written.
OsResult copyRegularFile(int in,
                         const struct stat &info,
                         const QString &display,
                         int targetFolder,
                         const QByteArray &targetName,
                         CopyMode mode,
                         bool *created)
{
    Descriptor out(::openat(targetFolder,
                            targetName.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                            0600));
    if (out.get() < 0)
        return OsResult::failure(errno, kStepCreate);
    *created = true;
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);

    qint64 copied = 0;
    OsResult result = copyData(in, out.get(), &copied, mode.flush);
    if (!result.ok()) {
        qWarning() << "Read" << qint64(info.st_size) << "Wrote" << copied << display
                   << result.text();
        return result;
    }
    if (mode.exact && copied != qint64(info.st_size)) {
        qWarning() << "Read" << qint64(info.st_size) << "Wrote" << copied << display
                   << "the file changed while it was copied";
        return OsResult::failure(EIO, QStringLiteral("copy ") + display);
    }
    if (::fchmod(out.get(), info.st_mode & kCopiedModeBits) != 0)
        return OsResult::failure(errno, QStringLiteral("fchmod"));
    result = copyTimes(out.get(), info);
    if (!result.ok())
        return result;
    if (mode.flush && ::fsync(out.get()) != 0)
        return OsResult::failure(errno, QStringLiteral("fsync"));
    if (out.close() != 0)
        return OsResult::failure(errno, QStringLiteral("close"));
    return {};
}

// Copies the open folder in to a new folder targetName in targetFolder. The
// copy gets its permissions and times after its entries, whose creation
// would change them.
OsResult copyFolder(int in,
                    const struct stat &info,
                    const QString &display,
                    int targetFolder,
                    const QByteArray &targetName,
                    CopyMode mode,
                    bool *created)
{
    std::vector<QByteArray> names;
    OsResult result = folderEntries(in, display, &names);
    if (!result.ok())
        return result;
    if (::mkdirat(targetFolder, targetName.constData(), 0700) != 0)
        return OsResult::failure(errno, kStepCreate);
    *created = true;
    Descriptor out(::openat(targetFolder,
                            targetName.constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (out.get() < 0)
        return OsResult::failure(errno, QStringLiteral("open the copy of ") + display);
    for (const QByteArray &name : names) {
        bool inner = false;
        result = copyEntryAt(in, name, displayPath(display, name), out.get(), name, mode, &inner);
        if (!result.ok())
            return result;
    }
    if (::fchmod(out.get(), info.st_mode & kCopiedModeBits) != 0)
        return OsResult::failure(errno, QStringLiteral("fchmod"));
    result = copyTimes(out.get(), info);
    if (!result.ok())
        return result;
    if (mode.flush && ::fsync(out.get()) != 0 && errno != EINVAL && errno != EROFS)
        return OsResult::failure(errno, QStringLiteral("fsync"));
    return {};
}

OsResult copyLink(int sourceFolder,
                  const QByteArray &sourceName,
                  const struct stat &info,
                  int targetFolder,
                  const QByteArray &targetName,
                  bool *created)
{
    QByteArray link(int(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    for (;;) {
        const ssize_t length =
            ::readlinkat(sourceFolder, sourceName.constData(), link.data(), size_t(link.size()));
        if (length < 0)
            return OsResult::failure(errno, QStringLiteral("readlink"));
        if (length < link.size()) {
            link.truncate(int(length));
            break;
        }
        link.resize(link.size() * 2);
    }
    if (::symlinkat(link.constData(), targetFolder, targetName.constData()) != 0)
        return OsResult::failure(errno, kStepCreate);
    *created = true;
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(targetFolder, targetName.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return OsResult::failure(errno, QStringLiteral("utimensat"));
    return {};
}

// Opens an entry for reading once, without waiting on a pipe swapped in
// meanwhile, and without following a final link when follow is false; info
// is then the fstat of what was opened: what is read and its mode are the
// same file's, whatever takes the name's place afterwards.
OsResult openSource(int folder, const char *name, bool follow, Descriptor *fd, struct stat *info)
{
    const int opened =
        ::openat(folder,
                 name,
                 O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW));
    if (opened < 0)
        return OsResult::failure(errno, QStringLiteral("open source"));
    fd->reset(opened);
    if (::fstat(opened, info) != 0)
        return OsResult::failure(errno, QStringLiteral("open source"));
    const int flags = ::fcntl(opened, F_GETFL);
    if (flags < 0 || ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return OsResult::failure(errno, QStringLiteral("open source"));
    return {};
}

OsResult copyEntryAt(int sourceFolder,
                     const QByteArray &sourceName,
                     const QString &display,
                     int targetFolder,
                     const QByteArray &targetName,
                     CopyMode mode,
                     bool *created)
{
    struct stat info;
    if (::fstatat(sourceFolder, sourceName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return OsResult::failure(errno, QStringLiteral("lstat ") + display);
    if (S_ISLNK(info.st_mode))
        return copyLink(sourceFolder, sourceName, info, targetFolder, targetName, created);
    // Devices, pipes and sockets are not data to carry along, and are not
    // even opened.
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return OsResult::failure(EOPNOTSUPP, QStringLiteral("copy special file ") + display);
    Descriptor in;
    OsResult result = openSource(sourceFolder, sourceName.constData(), false, &in, &info);
    if (!result.ok()) {
        // A link in the place of what was a file or folder a moment ago.
        if (result.error == ELOOP)
            return OsResult::failure(EIO,
                                     QStringLiteral("copy ") + display
                                         + QStringLiteral(" (changed while copied)"));
        return result;
    }
    if (S_ISREG(info.st_mode))
        return copyRegularFile(in.get(), info, display, targetFolder, targetName, mode, created);
    if (S_ISDIR(info.st_mode))
        return copyFolder(in.get(), info, display, targetFolder, targetName, mode, created);
    return OsResult::failure(EOPNOTSUPP, QStringLiteral("copy special file ") + display);
}

// Removes the entry name of the open folder parent and everything below it.
OsResult removeAt(int parent, const QByteArray &name, const QString &display)
{
    for (int attempt = 0; attempt < kRemoveAttempts; ++attempt) {
        int fd = ::openat(parent,
                          name.constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 && errno == EACCES) {
            // A folder that its owner may not list is going anyway: open it
            // up (fchmodat without following: glibc goes through O_PATH).
            struct stat info;
            if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISDIR(info.st_mode)
                && ::fchmodat(parent,
                              name.constData(),
                              (info.st_mode & 07777) | S_IRWXU,
                              AT_SYMLINK_NOFOLLOW)
                       == 0) {
                fd = ::openat(parent,
                              name.constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
            } else {
                errno = EACCES;
            }
        }
        if (fd < 0) {
            const int error = errno;
            if (error == ENOENT)
                return {};
            if (error != ENOTDIR && error != ELOOP)
                return OsResult::failure(error, QStringLiteral("open ") + display);
            // A file or a link: removed itself, a link never followed.
            if (::unlinkat(parent, name.constData(), 0) == 0 || errno == ENOENT)
                return {};
            if (errno == EISDIR)
                continue; // it became a folder meanwhile
            return OsResult::failure(errno, QStringLiteral("unlink ") + display);
        }
        Descriptor folder(fd);
        struct stat info;
        if (::fstat(folder.get(), &info) != 0)
            return OsResult::failure(errno, QStringLiteral("lstat ") + display);
        // A folder that its owner may not change is going anyway.
        if ((info.st_mode & S_IRWXU) != S_IRWXU)
            ::fchmod(folder.get(), (info.st_mode & 07777) | S_IRWXU);
        std::vector<QByteArray> names;
        OsResult result = folderEntries(folder.get(), display, &names);
        if (!result.ok())
            return result;
        for (const QByteArray &inner : names) {
            result = removeAt(folder.get(), inner, displayPath(display, inner));
            if (!result.ok())
                return result;
        }
        folder.close();
        if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            return {};
        if (errno == ENOTDIR)
            continue; // a file or link took the folder's place meanwhile
        return OsResult::failure(errno, QStringLiteral("rmdir ") + display);
    }
    return OsResult::failure(EAGAIN,
                             QStringLiteral("remove ") + display
                                 + QStringLiteral(" (changing while removed)"));
}

// Copies the entry under a new hidden name beside `target` in the folder
// open as folder and gives that name back; on failure whatever was made is
// removed again. copy makes the entry under the given name in the folder.
template<typename Copy>
OsResult copyBeside(int folder, const QString &target, Copy copy, QByteArray *temporary)
{
    OsResult result;
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        *temporary = splitPath(temporarySibling(target)).name;
        bool created = false;
        result = copy(folder, *temporary, &created);
        if (result.ok())
            return result;
        if (created)
            removeAt(folder, *temporary, displayPath(target, *temporary));
        // Only the temporary name itself being taken is worth another name.
        if (created || result.error != EEXIST || result.step != kStepCreate)
            return result;
    }
    return OsResult::failure(EEXIST, kStepCreate);
}

} // namespace

OsResult copyFile(const QString &source, const QString &target)
{
    const QByteArray native = nativePath(source);
    // A link at source is followed; a device or pipe is refused before it is opened.
    struct stat info;
    if (::stat(native.constData(), &info) != 0)
        return OsResult::failure(errno, QStringLiteral("open source"));
    if (!S_ISREG(info.st_mode))
        return OsResult::failure(S_ISDIR(info.st_mode) ? EISDIR : EINVAL,
                                 QStringLiteral("open source"));
    // Opened once; what is copied, and the mode the copy gets, is what was
    // opened.
    Descriptor in;
    const OsResult opened = openSource(AT_FDCWD, native.constData(), true, &in, &info);
    if (!opened.ok())
        return opened;
    if (!S_ISREG(info.st_mode))
        return OsResult::failure(S_ISDIR(info.st_mode) ? EISDIR : EINVAL,
                                 QStringLiteral("open source"));

    const SplitPath place = splitPath(target);
    Descriptor folder;
    OsResult result = openFolder(place.folder, &folder, kStepCreate);
    if (!result.ok())
        return result;
    QByteArray temporary;
    result = copyBeside(
        folder.get(),
        target,
        [&](int into, const QByteArray &name, bool *created) {
            return copyRegularFile(in.get(), info, source, into, name, CopyMode(), created);
        },
        &temporary);
    if (!result.ok())
        return result;
    if (::renameat(folder.get(), temporary.constData(), folder.get(), place.name.constData())
        != 0) {
        const OsResult failed = OsResult::failure(errno, QStringLiteral("rename"));
        removeAt(folder.get(), temporary, displayPath(target, temporary));
        return failed;
    }
    return {};
}

namespace {

// moveAcrossFileSystems, or without removeSource copyAcrossFileSystems, of
// the entry `from` of the folder open as sourceFolder to `to` in the folder
// open as targetFolder; source and target are their paths for messages.
OsResult moveOrCopyAcrossAt(int sourceFolder,
                            const QByteArray &from,
                            const QString &source,
                            int targetFolder,
                            const QByteArray &to,
                            const QString &target,
                            Replace replace,
                            bool removeSource)
{
    struct stat info;
    if (::fstatat(sourceFolder, from.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return OsResult::failure(errno, QStringLiteral("open source"));
    // Refuse early what putting the copy in place would refuse, before a long copy.
    struct stat existing;
    if (::fstatat(targetFolder, to.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (replace == Replace::Refused)
            return OsResult::failure(EEXIST, kStepCreate);
        if (S_ISDIR(info.st_mode) && !S_ISDIR(existing.st_mode))
            return OsResult::failure(ENOTDIR, kStepCreate);
        if (!S_ISDIR(info.st_mode) && S_ISDIR(existing.st_mode))
            return OsResult::failure(EISDIR, kStepCreate);
        if (S_ISDIR(existing.st_mode)) {
            Descriptor inside(::openat(targetFolder,
                                       to.constData(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            std::vector<QByteArray> names;
            if (inside.get() >= 0 && folderEntries(inside.get(), target, &names).ok()
                && !names.empty())
                return OsResult::failure(ENOTEMPTY, kStepCreate);
        }
    }

    CopyMode mode;
    mode.flush = true;
    mode.exact = true;
    QByteArray temporary;
    OsResult result = copyBeside(
        targetFolder,
        target,
        [&](int folder, const QByteArray &name, bool *created) {
            return copyEntryAt(sourceFolder, from, source, folder, name, mode, created);
        },
        &temporary);
    if (!result.ok())
        return result;
    if (replace == Replace::Allowed) {
        if (::renameat(targetFolder, temporary.constData(), targetFolder, to.constData()) != 0)
            result = OsResult::failure(errno, QStringLiteral("rename"));
    } else {
        result = moveNoReplaceAt(targetFolder, temporary, targetFolder, to);
    }
    if (!result.ok()) {
        removeAt(targetFolder, temporary, displayPath(target, temporary));
        return result;
    }
    const Descriptor flushed(::openat(targetFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (flushed.get() < 0 || (::fsync(flushed.get()) != 0 && errno != EINVAL && errno != EROFS))
        return OsResult::failure(errno, kStepRemoveSource);
    if (!removeSource)
        return {};
    // Removed from the folder opened at the start, never through a path
    // looked up again.
    result = removeAt(sourceFolder, from, source);
    if (!result.ok()) {
        qWarning() << "Moved" << source << "to" << target
                   << "but could not remove the source:" << result.text();
        return OsResult::failure(result.error, kStepRemoveSource);
    }
    return {};
}

// moveOrCopyAcrossAt from the folders the two paths name.
OsResult moveOrCopyAcross(const QString &source,
                          const QString &target,
                          Replace replace,
                          bool removeSource)
{
    const SplitPath from = splitPath(source);
    if (from.name.isEmpty() || from.name == "." || from.name == "..")
        return OsResult::failure(EINVAL, QStringLiteral("open source"));
    Descriptor sourceFolder;
    OsResult result = openFolder(from.folder, &sourceFolder, QStringLiteral("open source"));
    if (!result.ok())
        return OsResult::failure(result.error, QStringLiteral("open source"));
    const SplitPath to = splitPath(target);
    Descriptor targetFolder;
    result = openFolder(to.folder, &targetFolder, kStepCreate);
    if (!result.ok())
        return result;
    return moveOrCopyAcrossAt(sourceFolder.get(),
                              from.name,
                              source,
                              targetFolder.get(),
                              to.name,
                              target,
                              replace,
                              removeSource);
}

} // namespace

OsResult moveAcrossFileSystems(const QString &source, const QString &target, Replace replace)
{
    return moveOrCopyAcross(source, target, replace, true);
}

OsResult copyAcrossFileSystems(const QString &source, const QString &target, Replace replace)
{
    return moveOrCopyAcross(source, target, replace, false);
}

OsResult moveAcrossFileSystemsAt(int fromDir,
                                 const QByteArray &from,
                                 const QString &source,
                                 int toDir,
                                 const QByteArray &to,
                                 const QString &target)
{
    return moveOrCopyAcrossAt(fromDir, from, source, toDir, to, target, Replace::Refused, true);
}

OsResult removeTree(const QString &path)
{
    const SplitPath place = splitPath(path);
    // As rm refuses them: "." and ".." name a folder above the one meant.
    if (place.name.isEmpty() || place.name == "." || place.name == "..")
        return OsResult::failure(EINVAL, QStringLiteral("rmdir ") + path);
    Descriptor folder;
    const OsResult opened = openFolder(place.folder, &folder, QStringLiteral("lstat"));
    if (!opened.ok()) {
        // Nothing at the path counts as removed.
        if (opened.error == ENOENT || opened.error == ENOTDIR)
            return {};
        return OsResult::failure(opened.error, QStringLiteral("lstat ") + path);
    }
    return removeAt(folder.get(), place.name, path);
}

} // namespace Platform
