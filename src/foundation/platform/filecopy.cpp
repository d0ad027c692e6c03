#include "foundation/platform/filecopy.h"

#include <QDebug>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Temporary names tried before giving up on a folder where they all exist.
constexpr int kTemporaryAttempts = 100;

const QString kStepCreate = QStringLiteral("create");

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

// The names in a folder, without "." and "..".
OsResult folderEntries(const QString &folder, QStringList *names)
{
    DIR *directory = ::opendir(nativePath(folder).constData());
    if (!directory)
        return OsResult::failure(errno, QStringLiteral("opendir ") + folder);
    errno = 0;
    while (const dirent *entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->append(QFile::decodeName(entry->d_name));
        errno = 0;
    }
    const int error = errno;
    ::closedir(directory);
    if (error != 0)
        return OsResult::failure(error, QStringLiteral("readdir ") + folder);
    return {};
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

struct CopyMode
{
    bool flush = false; // fsync every file and folder of the copy
    bool exact = false; // a file whose size changed while copied fails
};

OsResult copyEntry(const QString &source,
                   const struct stat &info,
                   const QString &destination,
                   CopyMode mode,
                   bool *created);

OsResult copyRegularFile(const QString &source,
                         const struct stat &info,
                         const QString &destination,
                         CopyMode mode,
                         bool *created)
{
    Descriptor in(::open(nativePath(source).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (in.get() < 0)
        return OsResult::failure(errno, QStringLiteral("open source"));
    Descriptor out(::open(nativePath(destination).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                          0600));
    if (out.get() < 0)
        return OsResult::failure(errno, kStepCreate);
    *created = true;
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    qint64 copied = 0;
    OsResult result = copyData(in.get(), out.get(), &copied, mode.flush);
    if (!result.ok()) {
        qWarning() << "Read" << qint64(info.st_size) << "Wrote" << copied << source
                   << result.text();
        return result;
    }
    if (mode.exact && copied != qint64(info.st_size)) {
        qWarning() << "Read" << qint64(info.st_size) << "Wrote" << copied << source
                   << "the file changed while it was copied";
        return OsResult::failure(EIO, QStringLiteral("copy ") + source);
    }
    if (::fchmod(out.get(), info.st_mode & 07777) != 0)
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

// A folder gets its permissions and times after its entries, whose creation
// would change them.
OsResult copyFolder(const QString &source,
                    const struct stat &info,
                    const QString &destination,
                    CopyMode mode,
                    bool *created)
{
    QStringList names;
    OsResult result = folderEntries(source, &names);
    if (!result.ok())
        return result;
    if (::mkdir(nativePath(destination).constData(), 0700) != 0)
        return OsResult::failure(errno, kStepCreate);
    *created = true;
    for (const QString &name : qAsConst(names)) {
        const QString from = childOf(source, name);
        struct stat entry;
        if (::lstat(nativePath(from).constData(), &entry) != 0)
            return OsResult::failure(errno, QStringLiteral("lstat ") + from);
        bool inner = false;
        result = copyEntry(from, entry, childOf(destination, name), mode, &inner);
        if (!result.ok())
            return result;
    }
    if (mode.flush) {
        result = syncPath(destination);
        if (!result.ok())
            return result;
    }
    if (::chmod(nativePath(destination).constData(), info.st_mode & 07777) != 0)
        return OsResult::failure(errno, QStringLiteral("chmod"));
    return copyTimes(destination, info);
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
        return OsResult::failure(errno, kStepCreate);
    *created = true;
    return copyTimes(destination, info);
}

OsResult copyEntry(const QString &source,
                   const struct stat &info,
                   const QString &destination,
                   CopyMode mode,
                   bool *created)
{
    if (S_ISREG(info.st_mode))
        return copyRegularFile(source, info, destination, mode, created);
    if (S_ISDIR(info.st_mode))
        return copyFolder(source, info, destination, mode, created);
    if (S_ISLNK(info.st_mode))
        return copyLink(source, info, destination, created);
    // Devices, pipes and sockets are not data to carry along.
    return OsResult::failure(EOPNOTSUPP, QStringLiteral("copy special file ") + source);
}

// Copies the entry under a new hidden name beside target and gives that name
// back; on failure whatever was made is removed again.
OsResult copyBeside(const QString &source,
                    const struct stat &info,
                    const QString &target,
                    CopyMode mode,
                    QString *temporary)
{
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        *temporary = temporarySibling(target);
        bool created = false;
        const OsResult result = copyEntry(source, info, *temporary, mode, &created);
        if (result.ok())
            return result;
        if (created)
            removeTree(*temporary);
        // Only the temporary name itself being taken is worth another name.
        if (created || result.error != EEXIST || result.step != kStepCreate)
            return result;
    }
    return OsResult::failure(EEXIST, kStepCreate);
}

} // namespace

OsResult copyFile(const QString &source, const QString &target)
{
    struct stat info;
    if (::stat(nativePath(source).constData(), &info) != 0)
        return OsResult::failure(errno, QStringLiteral("open source"));
    if (!S_ISREG(info.st_mode))
        return OsResult::failure(S_ISDIR(info.st_mode) ? EISDIR : EINVAL,
                                 QStringLiteral("open source"));
    QString temporary;
    const OsResult copied = copyBeside(source, info, target, CopyMode(), &temporary);
    if (!copied.ok())
        return copied;
    if (::rename(nativePath(temporary).constData(), nativePath(target).constData()) != 0) {
        const OsResult failed = OsResult::failure(errno, QStringLiteral("rename"));
        removeTree(temporary);
        return failed;
    }
    return {};
}

OsResult moveAcrossFileSystems(const QString &source, const QString &target, Replace replace)
{
    struct stat info;
    if (::lstat(nativePath(source).constData(), &info) != 0)
        return OsResult::failure(errno, QStringLiteral("open source"));
    // Refuse early what putting the copy in place would refuse, before a long copy.
    struct stat existing;
    if (::lstat(nativePath(target).constData(), &existing) == 0) {
        if (replace == Replace::Refused)
            return OsResult::failure(EEXIST, kStepCreate);
        if (S_ISDIR(info.st_mode) && !S_ISDIR(existing.st_mode))
            return OsResult::failure(ENOTDIR, kStepCreate);
        if (!S_ISDIR(info.st_mode) && S_ISDIR(existing.st_mode))
            return OsResult::failure(EISDIR, kStepCreate);
        QStringList inside;
        if (S_ISDIR(existing.st_mode) && folderEntries(target, &inside).ok() && !inside.isEmpty())
            return OsResult::failure(ENOTEMPTY, kStepCreate);
    }

    CopyMode mode;
    mode.flush = true;
    mode.exact = true;
    QString temporary;
    OsResult result = copyBeside(source, info, target, mode, &temporary);
    if (!result.ok())
        return result;
    if (replace == Replace::Allowed) {
        if (::rename(nativePath(temporary).constData(), nativePath(target).constData()) != 0)
            result = OsResult::failure(errno, QStringLiteral("rename"));
    } else {
        result = renameNoReplace(temporary, target);
    }
    if (!result.ok()) {
        removeTree(temporary);
        return result;
    }
    result = syncPath(parentOf(target));
    if (!result.ok())
        return OsResult::failure(result.error, kStepRemoveSource);
    result = removeTree(source);
    if (!result.ok()) {
        qWarning() << "Moved" << source << "to" << target
                   << "but could not remove the source:" << result.text();
        return OsResult::failure(result.error, kStepRemoveSource);
    }
    return {};
}

OsResult removeTree(const QString &path)
{
    const QByteArray native = nativePath(path);
    struct stat info;
    if (::lstat(native.constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        return OsResult::failure(errno, QStringLiteral("lstat ") + path);
    }
    if (!S_ISDIR(info.st_mode)) {
        if (::unlink(native.constData()) != 0)
            return OsResult::failure(errno, QStringLiteral("unlink ") + path);
        return {};
    }
    // A folder that its owner may not list or change is going anyway.
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(native.constData(), (info.st_mode & 07777) | S_IRWXU);
    QStringList names;
    OsResult result = folderEntries(path, &names);
    if (!result.ok())
        return result;
    for (const QString &name : qAsConst(names)) {
        result = removeTree(childOf(path, name));
        if (!result.ok())
            return result;
    }
    if (::rmdir(native.constData()) != 0)
        return OsResult::failure(errno, QStringLiteral("rmdir ") + path);
    return {};
}

} // namespace Platform
