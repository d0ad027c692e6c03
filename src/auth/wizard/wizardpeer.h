#pragma once

#include <QtGlobal>

class QAbstractSocket;

// Tells whether the far end of an accepted loopback connection is held by a
// given process (the set-up wizard a login started) or by one of its
// descendants. Other local processes must get nothing over the wizard link:
// it hands out the client secret and acts on set-up requests.
//
// The connection's port pair is looked up in /proc/net/tcp to find the inode
// of the peer's socket, which must appear as "socket:[inode]" among the file
// descriptors of the process or a descendant. Anything unreadable counts as
// no match.
namespace wizardpeer {

bool belongsToProcessTree(const QAbstractSocket &socket, qint64 rootPid);

// The inode of the loopback socket bound to `localPort` and connected to
// `remotePort`, or 0 when none is listed.
quint64 socketInode(quint16 localPort, quint16 remotePort);

} // namespace wizardpeer
