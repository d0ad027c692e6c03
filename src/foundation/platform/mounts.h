#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// The mount table: which file system holds a path, whether it is a network
// file system and which host serves it. Read afresh on every call (mounts
// come and go); stateless, any thread.
namespace Platform {

struct MountEntry
{
    QString device; // "major:minor"
    QString mountPoint;
    QString fileSystemType;
    QString source;

    bool isValid() const { return !mountPoint.isEmpty(); }
};

// The entries of a mountinfo text in its order; lines that cannot be read are skipped.
QVector<MountEntry> parseMountInfo(const QByteArray &text);

// The entries of the mountinfo table open at the descriptor, read from its
// start. False when it cannot be read or lists nothing (every table holds
// the root's mount): a table that was not read is not "no mounts".
bool readMountTableFrom(int descriptor, QVector<MountEntry> *entries);

// The entries of a mountinfo file (the running system's by default); empty
// when it cannot be read.
QVector<MountEntry> readMountTable(const QString &file = QStringLiteral("/proc/self/mountinfo"));

// The path made absolute and clean with its symbolic links resolved as far
// as it exists; the part that does not exist is kept as written.
QString resolvedPath(const QString &path);

// The entry that holds an absolute, resolved path: the longest mount point
// containing it; of two mounts on the same point the later one, which hides
// the earlier. An invalid entry when none contains it.
MountEntry mountContaining(const QVector<MountEntry> &table, const QString &resolved);

// The entry of the running system's table that holds the path (made absolute
// and resolved first). The table is kept and read again only when poll(2) on
// the open mount table reports a change, so a call costs no file read while
// nothing is mounted or unmounted. Any thread.
MountEntry mountContaining(const QString &path);
// How many times the kept table has been read: it grows by one on the first
// call and after each change of the system's mounts (several changes between
// two calls may count once).
quint64 mountTableReads();

// NFS, CIFS/SMB, sshfs and the other file systems whose data lives on another machine.
bool isNetworkFileSystem(const QString &fileSystemType);

// The host named by a network mount's source: "//host/share" (CIFS),
// "host:/export" and "[v6]:/export" (NFS), "user@host:path" (sshfs), the first
// of "host1,host2:/" (Ceph). Empty when the source names no host.
QString remoteHost(const MountEntry &entry);

// The IPv4 addresses of the host in the resolver's order (a dotted address
// stands for itself); empty when it does not resolve.
QStringList resolveIPv4(const QString &host);

} // namespace Platform
