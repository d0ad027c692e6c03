#include "auth/wizard/wizardpeer.h"

#include <QAbstractSocket>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QHostAddress>

#include <unistd.h>

namespace wizardpeer {

namespace {

// "0100007F:1F90" -> port 0x1F90 on 127.0.0.1 (address bytes in host order).
bool parseEndpoint(const QByteArray &field, quint16 *port)
{
    const int colon = field.indexOf(':');
    if (colon != 8)
        return false;
    bool ok = false;
    const uint address = field.left(colon).toUInt(&ok, 16);
    if (!ok || (address & 0xff) != 127)
        return false;
    const uint value = field.mid(colon + 1).toUInt(&ok, 16);
    if (!ok || value > 0xffff)
        return false;
    *port = static_cast<quint16>(value);
    return true;
}

qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The command name may hold spaces and parentheses: fields start after
    // the last ')'.
    const int end = line.lastIndexOf(')');
    if (end < 0)
        return -1;
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    if (fields.size() < 2)
        return -1;
    bool ok = false;
    const qint64 parent = fields.at(1).toLongLong(&ok);
    return ok ? parent : -1;
}

// Every process's parent, read once: one file per process rather than one
// per step of every process's chain.
QHash<qint64, qint64> parents()
{
    QHash<qint64, qint64> table;
    const QStringList names =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (ok && pid > 0)
            table.insert(pid, parentOf(pid));
    }
    return table;
}

bool descendsFrom(qint64 pid, qint64 rootPid, const QHash<qint64, qint64> &table)
{
    // Bounded walk: a pid chain never needs more steps than this.
    for (int step = 0; step < 4096 && pid > 0; ++step) {
        if (pid == rootPid)
            return true;
        pid = table.value(pid, -1);
    }
    return false;
}

bool holdsSocket(qint64 pid, const QString &target)
{
    QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    const QStringList entries = fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        // The raw link text: Qt would resolve "socket:[n]" as a relative path.
        const QByteArray raw = QFile::encodeName(fds.filePath(entry));
        char buffer[64];
        const ssize_t length = ::readlink(raw.constData(), buffer, sizeof buffer - 1);
        if (length > 0 && QLatin1String(buffer, static_cast<int>(length)) == target)
            return true;
    }
    return false;
}

} // namespace

quint64 socketInode(quint16 localPort, quint16 remotePort)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    table.readLine(); // column titles
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() < 10)
            continue;
        quint16 local = 0;
        quint16 remote = 0;
        if (!parseEndpoint(fields.at(1), &local) || !parseEndpoint(fields.at(2), &remote))
            continue;
        if (local != localPort || remote != remotePort)
            continue;
        bool ok = false;
        const quint64 inode = fields.at(9).toULongLong(&ok);
        if (ok && inode != 0)
            return inode;
    }
    return 0;
}

bool belongsToProcessTree(const QAbstractSocket &socket, qint64 rootPid)
{
    if (rootPid <= 0 || socket.peerAddress() != QHostAddress(QHostAddress::LocalHost))
        return false;
    // The peer's socket is bound to our peer port and connected to our port.
    const quint64 inode = socketInode(socket.peerPort(), socket.localPort());
    if (inode == 0)
        return false;
    const QString target = QStringLiteral("socket:[%1]").arg(inode);
    const QHash<qint64, qint64> table = parents();
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (descendsFrom(it.key(), rootPid, table) && holdsSocket(it.key(), target))
            return true;
    }
    return false;
}

} // namespace wizardpeer
