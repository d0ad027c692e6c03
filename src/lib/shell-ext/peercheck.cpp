/*
 * Checks first the process behind the descriptor, then the folder, and returns the reason of the
 * first test that fails, so an empty result means every test passed.
 */
#include "lib/shell-ext/peercheck.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Filesocket {

QString untrustedServerReason(qintptr socketDescriptor, const QString &directory)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return QStringLiteral("cannot read the server's credentials: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (credentials.uid != ::geteuid())
        return QStringLiteral("the server runs as uid %1").arg(credentials.uid);

    struct stat info
    {};
    // lstat reports a symbolic link itself, so a link in the folder's place fails the S_ISDIR test
    // even if it points to a proper folder.
    if (::lstat(QFile::encodeName(directory).constData(), &info) != 0)
        return QStringLiteral("cannot read the socket folder: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("the socket folder is not a folder");
    if (info.st_uid != ::geteuid())
        return QStringLiteral("the socket folder belongs to uid %1").arg(info.st_uid);
    // Mode 0770 has the group write bit and is refused; 0755 passes.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("group or others may write to the socket folder (mode %1)")
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}

} // namespace Filesocket
