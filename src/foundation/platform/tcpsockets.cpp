/*
 * Walks the process's descriptors in /proc/self/fd, picks the TCP sockets whose peer port matches
 * and turns on TCP_NODELAY where it is off. A descriptor that fails a step is skipped, and the
 * walk goes on.
 */
#include "foundation/platform/tcpsockets.h"

#include <cstdlib>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The peer port of a connected IPv4 or IPv6 TCP socket; 0 for anything else.
quint16 tcpPeerPort(int fd)
{
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return 0;
    sockaddr_storage peer{};
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return 0;
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(peer).sin_port);
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port);
    return 0;
}

} // namespace

int send_without_delay_to_port(quint16 peerPort)
{
    // tcpPeerPort gives 0 for files, pipes and unconnected sockets, so a port of 0 would match all
    // of those.
    if (peerPort == 0)
        return 0;
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds)
        return 0;
    const int own = ::dirfd(fds);
    int changed = 0;
    while (const dirent *entry = ::readdir(fds)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the descriptor that opendir itself holds.
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        if (tcpPeerPort(int(fd)) != peerPort)
            continue;
        int on = 0;
        socklen_t length = sizeof on;
        // Sockets already set are not counted, so the result covers new changes only.
        if (::getsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &on, &length) != 0 || on)
            continue;
        on = 1;
        if (::setsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0)
            ++changed;
    }
    ::closedir(fds);
    return changed;
}
