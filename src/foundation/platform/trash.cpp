#include "foundation/platform/trash.h"

#include "foundation/conflictnames.h"
#include "foundation/platform/beneath.h"
#include "foundation/platform/descriptor.h"
#include "foundation/platform/privatedir.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

constexpr int kTrashNameMax = 255;
constexpr int kMaxAttempts = 100000;

QString parentOrRoot(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString joined(const QString &directory, const QString &name)
{
    return directory.endsWith(QLatin1Char('/')) ? directory + name
                                                : directory + QLatin1Char('/') + name;
}

// The device of the path's nearest existing folder.
bool deviceOfNearest(const QString &path, dev_t *device)
{
    QString current = path;
    for (;;) {
        struct stat info;
        if (::stat(nativePath(current).constData(), &info) == 0) {
            *device = info.st_dev;
            return true;
        }
        if (current == QLatin1String("/"))
            return false;
        current = parentOrRoot(current);
    }
}

// The highest folder above path's parent that is still on the same device:
// the top folder of the volume.
QString topDirectory(const QString &parent, dev_t device)
{
    QString current = parent;
    while (current != QLatin1String("/")) {
        const QString up = parentOrRoot(current);
        struct stat info;
        if (::stat(nativePath(up).constData(), &info) != 0 || info.st_dev != device)
            break;
        current = up;
    }
    return current;
}

bool makeOwnFolder(const QString &path)
{
    if (::mkdir(nativePath(path).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // A folder of this user (not a link), 0700: what is trashed there stays
    // the user's.
    return PrivateDir::tighten(path);
}

// The trash folder on the volume whose top folder is topdir; empty when
// neither form can be used.
QString volumeTrash(const QString &topdir)
{
    const QString uid = QString::number(::getuid());
    const QString shared = joined(topdir, QStringLiteral(".Trash"));
    // The freedesktop rules for a shared trash: a real folder (not a link)
    // with the sticky bit, so that users cannot take each other's folders;
    // and set up by the administrator (root) or this user, since its owner
    // could still remove or swap every user's folder in it.
    struct stat info;
    if (::lstat(nativePath(shared).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && (info.st_mode & S_ISVTX) && (info.st_uid == 0 || info.st_uid == ::getuid())) {
        const QString own = joined(shared, uid);
        if (makeOwnFolder(own))
            return own;
    }
    const QString own = joined(topdir, QStringLiteral(".Trash-") + uid);
    return makeOwnFolder(own) ? own : QString();
}

QString numberedName(const QString &name, int number)
{
    if (number == 1)
        return name;
    const int dot = name.indexOf(QLatin1Char('.'), 1);
    if (dot < 0)
        return name + QLatin1Char('.') + QString::number(number);
    return name.left(dot) + QLatin1Char('.') + QString::number(number) + name.mid(dot);
}

QByteArray infoText(const QString &originalPath)
{
    QByteArray text("[Trash Info]\nPath=");
    text += nativePath(originalPath).toPercentEncoding("/");
    text += "\nDeletionDate=";
    text +=
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1();
    text += '\n';
    return text;
}

OsResult writeAllTo(int fd, const QByteArray &data)
{
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return OsResult::failure(errno, QStringLiteral("write trash info"));
        }
        done += written;
    }
    return {};
}

std::function<void(const QString &)> &modeSeam()
{
    static std::function<void(const QString &)> seam;
    return seam;
}

// Sets the mode of the entry open as fd (an O_PATH descriptor, which
// fchmod refuses) through /proc/self/fd, which leads to the open entry
// itself, never to a name.
bool changeMode(int fd, mode_t mode)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    return ::fchmodat(AT_FDCWD, self.constData(), mode, 0) == 0;
}

// Moves the read-only folder `name` of dirFd, as lstat found it (info), to
// target, giving it write permission for the move and its mode back after.
// The mode is changed through a descriptor of that very folder, opened
// without following a link: an entry put at the name since (a link to
// another folder) is never changed, and the move takes it as it is.
OsResult moveReadOnlyFolder(int dirFd,
                            const QByteArray &name,
                            const struct stat &info,
                            const QString &path,
                            const QByteArray &target)
{
    const Descriptor folder(
        ::openat(dirFd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened;
    if (folder.get() < 0 || ::fstat(folder.get(), &opened) != 0 || opened.st_dev != info.st_dev
        || opened.st_ino != info.st_ino)
        return OsResult::failure(EACCES, QStringLiteral("renameat2"));
    if (modeSeam())
        modeSeam()(path);
    const mode_t mode = opened.st_mode & 07777;
    if (!changeMode(folder.get(), mode | S_IWUSR))
        return OsResult::failure(EACCES, QStringLiteral("renameat2"));
    const OsResult result = moveNoReplaceAt(dirFd, name, AT_FDCWD, target);
    changeMode(folder.get(), mode);
    return result;
}

} // namespace

void setTrashModeSeam(std::function<void(const QString &path)> seam)
{
    modeSeam() = std::move(seam);
}

QString homeTrashDirectory()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (!data.startsWith(QLatin1Char('/'))) {
        QString home = qEnvironmentVariable("HOME");
        if (!home.startsWith(QLatin1Char('/'))) {
            const passwd *entry = ::getpwuid(::getuid());
            home = entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QString();
        }
        if (!home.startsWith(QLatin1Char('/')))
            return QString();
        data = joined(home, QStringLiteral(".local/share"));
    }
    return joined(QDir::cleanPath(data), QStringLiteral("Trash"));
}

OsResult moveToTrash(const QString &path)
{
    if (path.isEmpty())
        return OsResult::failure(ENOENT, QStringLiteral("lstat"));
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (absolute == QLatin1String("/"))
        return OsResult::failure(EBUSY, QStringLiteral("trash the root folder"));
    const Descriptor parent(
        ::open(nativePath(parentOrRoot(absolute)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        return OsResult::failure(errno, QStringLiteral("lstat"));
    TrashedEntry moved;
    return moveToTrashAt(parent.get(),
                         nativePath(absolute.mid(absolute.lastIndexOf(QLatin1Char('/')) + 1)),
                         absolute,
                         &moved);
}

OsResult moveToTrashAt(int dirFd,
                       const QByteArray &nativeName,
                       const QString &path,
                       TrashedEntry *moved)
{
    struct stat info;
    if (!isEntryName(nativeName))
        return OsResult::failure(EINVAL, QStringLiteral("lstat"));
    if (::fstatat(dirFd, nativeName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return OsResult::failure(errno, QStringLiteral("lstat"));
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (absolute == QLatin1String("/"))
        return OsResult::failure(EBUSY, QStringLiteral("trash the root folder"));

    // Resolve the folders above the entry (not the entry itself: a link is
    // trashed as a link), so that the volume's top folder is found on disk.
    char resolvedParent[PATH_MAX];
    if (!::realpath(nativePath(parentOrRoot(absolute)).constData(), resolvedParent))
        return OsResult::failure(errno, QStringLiteral("realpath"));
    const QString parent = QFile::decodeName(resolvedParent);
    const QString name = QFile::decodeName(nativeName);
    const QString entry = joined(parent, name);

    const QString home = homeTrashDirectory();
    dev_t homeDevice = 0;
    QString trash;
    QString recordedPath;
    if (!home.isEmpty() && deviceOfNearest(home, &homeDevice) && homeDevice == info.st_dev) {
        trash = home;
        recordedPath = entry;
    } else {
        const QString topdir = topDirectory(parent, info.st_dev);
        trash = volumeTrash(topdir);
        if (trash.isEmpty())
            return OsResult::failure(EACCES, QStringLiteral("find a trash folder on ") + topdir);
        recordedPath = entry.mid(topdir == QLatin1String("/") ? 1 : topdir.size() + 1);
    }

    const QString files = joined(trash, QStringLiteral("files"));
    const QString infos = joined(trash, QStringLiteral("info"));
    if (!QDir().mkpath(parentOrRoot(trash)))
        return OsResult::failure(EACCES, QStringLiteral("create ") + parentOrRoot(trash));
    for (const QString &folder : {trash, files, infos}) {
        if (::mkdir(nativePath(folder).constData(), 0700) != 0 && errno != EEXIST)
            return OsResult::failure(errno, QStringLiteral("create ") + folder);
    }

    // Leave room for ".trashinfo" and a number within one file name.
    QString base = name;
    while (nativePath(base).size() > kTrashNameMax - 22)
        base.chop(1);
    if (!base.isEmpty() && base.at(base.size() - 1).isHighSurrogate())
        base.chop(1);

    for (int number = 1; number <= kMaxAttempts; ++number) {
        const QString trashName = numberedName(base, number);
        const QString infoFile = joined(infos, trashName + QStringLiteral(".trashinfo"));
        const int fd = ::open(nativePath(infoFile).constData(),
                              O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW,
                              0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return OsResult::failure(errno, QStringLiteral("create trash info"));
        }
        const QString trashed = joined(files, trashName);
        const QByteArray trashedNative = nativePath(trashed);
        struct stat taken;
        if (::lstat(trashedNative.constData(), &taken) == 0) {
            // An entry without its info file: leave it alone, take the next name.
            ::close(fd);
            ::unlink(nativePath(infoFile).constData());
            continue;
        }
        OsResult result = writeAllTo(fd, infoText(recordedPath));
        if (::close(fd) != 0 && result.ok())
            result = OsResult::failure(errno, QStringLiteral("close trash info"));
        if (result.ok()) {
            result = moveNoReplaceAt(dirFd, nativeName, AT_FDCWD, trashedNative);
            // Moving a folder to another parent rewrites its ".." entry and
            // needs write permission on the folder itself.
            if (result.error == EACCES && S_ISDIR(info.st_mode) && !(info.st_mode & S_IWUSR))
                result = moveReadOnlyFolder(dirFd, nativeName, info, entry, trashedNative);
        }
        if (!result.ok()) {
            ::unlink(nativePath(infoFile).constData());
            if (result.error == EEXIST)
                continue;
            return result;
        }
        if (moved)
            *moved = {trashed, infoFile};
        return {};
    }
    return OsResult::failure(EEXIST, QStringLiteral("find a free trash name"));
}

OsResult putBackAt(int fromDir,
                   const QByteArray &from,
                   int toDir,
                   const QByteArray &name,
                   QByteArray *placedAs)
{
    if (!isEntryName(name))
        return OsResult::failure(EINVAL, QStringLiteral("renameat2"));
    QByteArray target = name;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const OsResult result = moveNoReplaceAt(fromDir, from, toDir, target);
        if (result.ok()) {
            if (placedAs)
                *placedAs = target;
            return result;
        }
        if (result.error != EEXIST && result.error != ENOTEMPTY)
            return result;
        // The name was taken meanwhile: both stay, this one beside it.
        const QByteArray next = QFile::encodeName(conflicted_name(QFile::decodeName(target)));
        if (next == target)
            return result;
        target = next;
    }
    return OsResult::failure(EEXIST, QStringLiteral("find a free name"));
}

OsResult takeBackFromTrash(const TrashedEntry &moved,
                           int dirFd,
                           const QByteArray &name,
                           QByteArray *placedAs)
{
    const OsResult result = putBackAt(AT_FDCWD, nativePath(moved.path), dirFd, name, placedAs);
    if (result.ok())
        ::unlink(nativePath(moved.infoFile).constData());
    return result;
}

} // namespace Platform
