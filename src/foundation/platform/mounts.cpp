/*
 * Finds the mount that holds a path and the host that serves it. parseMountInfo turns mountinfo
 * text into entries, and mountContaining picks the longest mount point around a resolved path. The
 * overload taking a plain path works on one process-wide table behind a mutex, parsed again only
 * when poll reports a change or the last read failed. remoteHost and resolveIPv4 lead from an
 * entry's source to addresses; the latter may block on name resolution.
 */
#include "foundation/platform/mounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

namespace {

// mountinfo writes space, tab, newline and backslash as "\" and three octal digits.
QString unescapeField(const QByteArray &field)
{
    const auto isOctal = [](char c) {
        return c >= '0' && c <= '7';
    };
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        // Turns "a\040b" into "a b", since octal 40 is 32, the space. A backslash without three
        // octal digits after it is copied as it is.
        if (field.at(i) == '\\' && i + 3 < field.size() && isOctal(field.at(i + 1))
            && isOctal(field.at(i + 2)) && isOctal(field.at(i + 3))) {
            out.append(char(field.mid(i + 1, 3).toInt(nullptr, 8)));
            i += 3;
            continue;
        }
        out.append(field.at(i));
    }
    // Decoded only when complete, because a character may span several bytes.
    return QFile::decodeName(out);
}

bool containsPath(const QString &mountPoint, const QString &path)
{
    // The root ends in a slash itself, so the test below would look for a second one: in "/home"
    // it would find "h" at index 1.
    if (mountPoint == QLatin1String("/"))
        return true;
    // The slash keeps "/mnt/a" from containing "/mnt/ab". The index is in range, as a path that
    // starts with the mount point without equalling it is longer.
    return path == mountPoint
           || (path.startsWith(mountPoint) && path.at(mountPoint.size()) == QLatin1Char('/'));
}

const char kMountInfo[] = "/proc/self/mountinfo";

// The running system's table, kept open: the kernel reports every mount and
// unmount in the caller's namespace as POLLPRI on it.
struct KeptTable
{
    QMutex mutex; // guards every member
    int fd = -1;
    // False until the open table has been read with success; while it is false, refresh reads
    // whatever poll says.
    bool read = false;
    QVector<MountEntry> entries;
    quint64 reads = 0;

    ~KeptTable()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Brings entries up to date; the caller must hold mutex. A failed open is tried again at the
    // next call.
    void refresh()
    {
        if (fd < 0)
            fd = ::open(kMountInfo, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // Without the table open no change is reported: read it each time.
            entries = readMountTable(QString::fromLatin1(kMountInfo));
            ++reads;
            return;
        }
        bool changed = !read;
        // Polled before the read, so that a change arriving during the read is reported by the
        // next poll instead of being lost. The zero timeout means no waiting.
        pollfd item{fd, POLLPRI, 0};
        // The poll itself marks the change as seen.
        if (::poll(&item, 1, 0) > 0 && (item.revents & (POLLPRI | POLLERR)))
            changed = true;
        if (!changed)
            return;
        // A table that could not be read is read again at the next call.
        read = readMountTableFrom(fd, &entries);
        ++reads;
    }
};

KeptTable &keptTable()
{
    // Created on first use, which the language makes safe between threads.
    static KeptTable table;
    return table;
}

} // namespace

QVector<MountEntry> parseMountInfo(const QByteArray &text)
{
    QVector<MountEntry> entries;
    for (const QByteArray &line : text.split('\n')) {
        // id parent major:minor root mount-point options [optional...] - type source super
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields varies, so type and source are found from the "-" that
        // ends them. Six fixed fields precede it, hence index 6 at the earliest. In "36 35 98:0 /
        // /mnt rw - ext4 /dev/sda1 rw" it is at 6, the type at 7 and the source at 8.
        const int separator = fields.indexOf(QByteArrayLiteral("-"));
        if (fields.size() < 5 || separator < 6 || separator + 2 >= fields.size())
            continue;
        MountEntry entry;
        entry.device = QString::fromLatin1(fields.at(2));
        entry.mountPoint = unescapeField(fields.at(4));
        entry.fileSystemType = unescapeField(fields.at(separator + 1));
        entry.source = unescapeField(fields.at(separator + 2));
        if (!entry.mountPoint.isEmpty())
            entries.append(entry);
    }
    return entries;
}

bool readMountTableFrom(int descriptor, QVector<MountEntry> *entries)
{
    // Cleared first, so that every failure leaves the list empty.
    entries->clear();
    QByteArray text;
    // A descriptor kept open stands at the end after the previous read.
    if (::lseek(descriptor, 0, SEEK_SET) < 0)
        return false;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        text.append(buffer, int(got));
    }
    *entries = parseMountInfo(text);
    // Every table holds the root's mount at least: an empty one was not read.
    return !entries->isEmpty();
}

QVector<MountEntry> readMountTable(const QString &file)
{
    QFile table(file);
    if (!table.open(QIODevice::ReadOnly))
        return {};
    return parseMountInfo(table.readAll());
}

QString resolvedPath(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    // Climbs to the nearest ancestor that exists, collecting what it cuts off. If only /mnt/a
    // exists, /mnt/a/new/x leaves existing at /mnt/a and rest at "/new/x". The root ends the climb
    // in any case.
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        rest.prepend(existing.mid(slash));
        existing = slash > 0 ? existing.left(slash) : QStringLiteral("/");
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    // Empty when the path vanished after the check above; the unresolved form then serves.
    if (canonical.isEmpty())
        canonical = existing;
    // Cleaning also merges the double slash that arises when the root is joined with rest.
    return QDir::cleanPath(canonical + rest);
}

MountEntry mountContaining(const QVector<MountEntry> &table, const QString &resolved)
{
    MountEntry found;
    for (const MountEntry &entry : table) {
        // Two containing mount points of equal length are the same path, so >= lets the later
        // mount replace the one it hides.
        if (containsPath(entry.mountPoint, resolved)
            && entry.mountPoint.size() >= found.mountPoint.size())
            found = entry;
    }
    return found;
}

MountEntry mountContaining(const QString &path)
{
    // Resolved before the lock is taken, so that a slow file system under the path does not hold
    // up other threads.
    const QString resolved = resolvedPath(path);
    KeptTable &table = keptTable();
    QMutexLocker lock(&table.mutex);
    table.refresh();
    return mountContaining(table.entries, resolved);
}

quint64 mountTableReads()
{
    KeptTable &table = keptTable();
    QMutexLocker lock(&table.mutex);
    return table.reads;
}

bool isNetworkFileSystem(const QString &fileSystemType)
{
    // Matched exactly, including case; a type missing from this list counts as local.
    static const QSet<QString> kNetworkTypes = {
        QStringLiteral("nfs"),
        QStringLiteral("nfs4"),
        QStringLiteral("cifs"),
        QStringLiteral("smb3"),
        QStringLiteral("smbfs"),
        QStringLiteral("ncpfs"),
        QStringLiteral("afs"),
        QStringLiteral("9p"),
        QStringLiteral("ceph"),
        QStringLiteral("glusterfs"),
        QStringLiteral("lustre"),
        QStringLiteral("sshfs"),
        QStringLiteral("davfs"),
        QStringLiteral("fuse.sshfs"),
        QStringLiteral("fuse.glusterfs"),
        QStringLiteral("fuse.davfs2"),
        QStringLiteral("fuse.rclone"),
        QStringLiteral("fuse.s3fs"),
        QStringLiteral("fuse.ceph"),
    };
    return kNetworkTypes.contains(fileSystemType);
}

QString remoteHost(const MountEntry &entry)
{
    const QString &source = entry.source;
    if (source.startsWith(QLatin1String("//")) || source.startsWith(QLatin1String("\\\\"))) {
        // Starts behind the two slashes: in "//server/share" the scan stops at index 8, and the 6
        // characters from index 2 are "server".
        int end = 2;
        while (end < source.size() && source.at(end) != QLatin1Char('/')
               && source.at(end) != QLatin1Char('\\'))
            ++end;
        return source.mid(2, end - 2);
    }
    QString host;
    // An IPv6 address contains colons itself, so the brackets delimit it.
    if (source.startsWith(QLatin1Char('['))) {
        const int close = source.indexOf(QLatin1Char(']'));
        if (close < 0)
            return QString();
        host = source.mid(1, close - 1);
    } else {
        const int colon = source.indexOf(QLatin1Char(':'));
        // Sources such as "tmpfs" or "/dev/sda1" have no colon and so name no host.
        if (colon <= 0)
            return QString();
        host = source.left(colon);
    }
    // "user@nas:/data" has become "user@nas" by now and ends as "nas".
    const int at = host.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        host = host.mid(at + 1);
    // "host1,host2:/" was cut at the colon, which leaves "host1,host2"; the first name is kept.
    const int comma = host.indexOf(QLatin1Char(','));
    if (comma >= 0)
        host = host.left(comma);
    return host;
}

QStringList resolveIPv4(const QString &host)
{
    if (host.isEmpty())
        return {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the resolver would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0)
        return {};
    QStringList addresses;
    for (const addrinfo *item = found; item; item = item->ai_next) {
        if (item->ai_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        const auto *address = reinterpret_cast<const sockaddr_in *>(item->ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)))
            addresses.append(QString::fromLatin1(text));
    }
    ::freeaddrinfo(found);
    return addresses;
}

} // namespace Platform
