#pragma once

#include <QString>
#include <QtGlobal>

namespace Filesocket {

// Why the server at the other end of a connected local socket may not be
// trusted with the user's paths and commands, or an empty text when it may:
// the server must run as this user (SO_PEERCRED) and the folder holding its
// socket must be a real folder of this user that group and others cannot
// write to (else another user could have put a socket of theirs there).
// Any thread.
QString untrustedServerReason(qintptr socketDescriptor, const QString &directory);

} // namespace Filesocket
