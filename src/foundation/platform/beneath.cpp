#include "foundation/platform/beneath.h"

#include <QFile>
#include <QTextCodec>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

namespace {

QString nfc(const QString &text)
{
    // Characters below U+0300 neither are combining marks nor compose:
    // such a text, as most paths are, is NFC already.
    for (const QChar c : text) {
        if (c.unicode() >= 0x300)
            return text.normalized(QString::NormalizationForm_C);
    }
    return text;
}

// One openat per name, each with `walkFlags` (the last with lastFlags); a
// name not found as given is looked for by its NFC form. Takes fd (owned).
int openStepByStep(int fd, const QStringList &names, int walkFlags, int lastFlags)
{
    for (int i = 0; i < names.size() && fd >= 0; ++i) {
        const int flags = i + 1 == names.size() ? lastFlags : walkFlags;
        int next = ::openat(fd, QFile::encodeName(names.at(i)).constData(), flags);
        if (next < 0 && errno == ENOENT) {
            const QByteArray other = entryOfNfc(fd, names.at(i));
            if (!other.isEmpty())
                next = ::openat(fd, other.constData(), flags);
            else
                errno = ENOENT;
        }
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
    }
    return fd;
}

} // namespace

bool isTextName(const char *name)
{
    // Plain ASCII, most names, is always text: a scan asks this of every
    // entry it lists.
    size_t length = 0;
    while (name[length] != '\0' && static_cast<unsigned char>(name[length]) < 0x80)
        ++length;
    if (name[length] == '\0')
        return true;
    length += std::strlen(name + length);
    static QTextCodec *const utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    const QString text = utf8->toUnicode(name, int(length), &state);
    return state.invalidChars == 0 && state.remainingChars == 0
           && text.toUtf8() == QByteArray(name, int(length));
}

QByteArray entryOfNfc(int dirFd, const QString &name)
{
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return QByteArray();
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return QByteArray();
    }
    const QString wanted = nfc(name);
    QByteArray found;
    while (const dirent *entry = ::readdir(dir)) {
        if (!isTextName(entry->d_name))
            continue;
        if (nfc(QString::fromUtf8(entry->d_name)) == wanted) {
            found = QByteArray(entry->d_name);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

QString escapedName(const QByteArray &bytes)
{
    QString text;
    for (const char c : bytes) {
        const uchar byte = uchar(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\')
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return text;
}

bool isEntryName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/')
           && !name.contains('\0');
}

bool isEntryName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool namesBelow(const QString &root, const QString &path, QStringList *names)
{
    names->clear();
    // A NUL ends the path for the system: what follows it would be dropped.
    if (root.contains(QChar(0)) || path.contains(QChar(0)))
        return false;
    // Compared in NFC, whichever form each side was given in; the names are
    // taken from `path` as given.
    const QString nfcRoot = nfc(root);
    const QString nfcPath = nfc(path);
    if (nfcPath == nfcRoot)
        return true;
    const QString prefix =
        nfcRoot.endsWith(QLatin1Char('/')) ? nfcRoot : nfcRoot + QLatin1Char('/');
    if (!nfcPath.startsWith(prefix) || nfcPath.size() == prefix.size())
        return false;
    const int below = nfcPath.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
    const QStringList all = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    *names = all.mid(all.size() - below);
    for (const QString &name : qAsConst(*names)) {
        if (!isEntryName(name))
            return false;
    }
    return true;
}

int openRoot(const QString &root)
{
    if (root.contains(QChar(0))) {
        errno = EINVAL;
        return -1;
    }
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    const int fd = ::open(QFile::encodeName(root).constData(), flags);
    if (fd >= 0 || errno != ENOENT || !root.startsWith(QLatin1Char('/')))
        return fd;
    // Stored in another normalization form than asked for: found name by
    // name from "/", links followed as the system follows them.
    return openStepByStep(::open("/", flags),
                          root.split(QLatin1Char('/'), Qt::SkipEmptyParts),
                          flags,
                          flags);
}

int openTargetRoot(const QString &root, const QString &identity)
{
    if (root.contains(QChar(0))) {
        errno = EINVAL;
        return -1;
    }
    const int walkFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    const int flags = walkFlags | O_NOFOLLOW;
    int fd = ::open(QFile::encodeName(root).constData(), flags);
    if (fd < 0 && errno == ENOENT && root.startsWith(QLatin1Char('/'))) {
        // Stored in another normalization form than asked for: found name by
        // name from "/", links above the folder followed, one at it refused.
        const QStringList names = root.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        fd = openStepByStep(::open("/", walkFlags), names, walkFlags, flags);
    }
    if (fd < 0 && errno == ENOENT && !identity.isEmpty()) {
        errno = ESTALE; // the folder that was there is gone
        return -1;
    }
    if (fd < 0) {
        // O_PATH with O_NOFOLLOW opens a link itself: O_DIRECTORY refuses it
        // (ENOTDIR), which is told apart from a file in the way.
        struct stat info;
        if (errno == ENOTDIR && ::lstat(QFile::encodeName(root).constData(), &info) == 0
            && S_ISLNK(info.st_mode))
            errno = ELOOP;
        return -1;
    }
    if (!identity.isEmpty() && folderIdentity(fd) != identity) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

QString folderIdentity(int fd)
{
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return QString();
    return QStringLiteral("%1:%2").arg(quint64(info.st_dev)).arg(quint64(info.st_ino));
}

int openBeneath(int rootFd, const QStringList &names, int flags)
{
    if (rootFd < 0) {
        errno = EBADF;
        return -1;
    }
    flags |= O_CLOEXEC;
    if (names.isEmpty())
        return ::openat(rootFd, ".", flags);
    for (const QString &name : names) {
        if (!isEntryName(name)) {
            errno = EINVAL;
            return -1;
        }
    }
    struct open_how how = {};
    how.flags = quint64(flags | O_NOFOLLOW);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const QByteArray relative = QFile::encodeName(names.join(QLatin1Char('/')));
    const int fd = int(::syscall(SYS_openat2, rootFd, relative.constData(), &how, sizeof how));
    // A name in another normalization form than the one on disk, a kernel
    // without openat2, or a path longer than the system takes in one call
    // (each name still fits): the walk goes name by name.
    if (fd >= 0 || (errno != ENOENT && errno != ENOSYS && errno != EPERM && errno != ENAMETOOLONG))
        return fd;
    return openStepByStep(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0),
                          names,
                          O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW,
                          flags | O_NOFOLLOW);
}

int openBelowRoot(const QString &root, const QString &path, int flags)
{
    QStringList names;
    if (!namesBelow(root, path, &names)) {
        errno = ENOENT;
        return -1;
    }
    const int rootFd = openRoot(root);
    if (rootFd < 0)
        return -1;
    const int fd = openBeneath(rootFd, names, flags);
    const int saved = errno;
    ::close(rootFd);
    errno = saved;
    return fd;
}

} // namespace Platform
