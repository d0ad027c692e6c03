/*
 * Runs one reachability probe on a non-blocking TCP socket: connect, send the request, close the
 * sending side, wait for the first answer. Whenever a call would block, waitFor polls for the time
 * left, so the step limit holds instead of the kernel's own time-outs. The first step that fails
 * ends the probe through failure or timedOut, and the Socket object closes the descriptor on each
 * way out.
 */
#include "foundation/platform/ping.h"

#include "foundation/constants.h"

#include <QDebug>
#include <QElapsedTimer>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// ok keeps its default of false. The number follows without a separator: "socket() fail" with 24
// gives "socket() fail24".
PingResult failure(const char *step, int error)
{
    PingResult result;
    result.error = QLatin1String(step) + QString::number(error);
    return result;
}

PingResult timedOut(const char *step, int timeoutMs)
{
    PingResult result;
    result.error =
        QStringLiteral("%1 timed out after %2 ms").arg(QLatin1String(step)).arg(timeoutMs);
    return result;
}

// Closes the socket whatever way the probe ends.
class Socket
{
public:
    explicit Socket(int fd)
        : m_fd(fd)
    {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Waits until the socket is ready for the events or the time is up.
// Returns 1 when ready, 0 on time-out, -1 with errno set on failure.
int waitFor(int fd, short events, int timeoutMs)
{
    // A signal makes poll start anew, so the rest is computed from the timer on each round; with
    // the full limit every time, repeated signals could stretch the wait without end. Of 10000 ms,
    // a signal after 3000 leaves 7000 for the next poll.
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return 0;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return ready;
        // Also reached for POLLERR and POLLHUP, which poll reports unasked; the caller's next call
        // on the socket then yields the actual error.
        return 1;
    }
}

} // namespace

PingResult tcp_http_ping(const QString &address, quint16 port, int stepTimeoutMs)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    // The classic parser, which also takes the short forms ("127.1"). Text
    // that is no address fails the connect step without sending anything.
    const bool parsed = ::inet_aton(address.toLatin1().constData(), &target.sin_addr) != 0;

    Socket sock(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (sock.fd() < 0) {
        // Saved before the log line, which may itself change errno.
        const int error = errno;
        qDebug() << "error connecting socket:" << error;
        return failure("socket() fail", error);
    }

    int connectError = 0;
    if (!parsed) {
        connectError = EINVAL;
    } else if (::connect(sock.fd(), reinterpret_cast<const sockaddr *>(&target), sizeof target)
               != 0) {
        connectError = errno;
        // EINPROGRESS is the normal answer of a non-blocking connect. After EINTR the attempt also
        // goes on in the background, so both are waited for instead of calling connect again.
        if (connectError == EINPROGRESS || connectError == EINTR) {
            const int ready = waitFor(sock.fd(), POLLOUT, stepTimeoutMs);
            if (ready == 0) {
                qDebug() << "connect socket failed: timed out";
                return timedOut("connect()", stepTimeoutMs);
            }
            // Writable only means that the attempt is over; SO_ERROR holds its outcome. On success
            // it overwrites EINPROGRESS in connectError with 0, which lets the probe go on below.
            socklen_t size = sizeof connectError;
            if (ready < 0)
                connectError = errno;
            else if (::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &connectError, &size) != 0)
                connectError = errno;
        }
    }
    if (connectError != 0) {
        qDebug() << "connect socket failed:" << connectError;
        return failure("connect() fail", connectError);
    }

    const QByteArray request = reachability_request();
    qsizetype sent = 0;
    QElapsedTimer sendTimer;
    sendTimer.start();
    while (sent < request.size()) {
        // send may take only a part, so each round offers the rest. MSG_NOSIGNAL turns a closed
        // connection into EPIPE, where SIGPIPE would by default end the process.
        const ssize_t n = ::send(sock.fd(),
                                 request.constData() + sent,
                                 static_cast<size_t>(request.size() - sent),
                                 MSG_NOSIGNAL);
        if (n >= 0) {
            sent += n;
            continue;
        }
        int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
            // The timer started before the loop, so all waits of this step share one limit: after
            // 4000 of 10000 ms this one gets 6000.
            const int ready =
                waitFor(sock.fd(), POLLOUT, stepTimeoutMs - static_cast<int>(sendTimer.elapsed()));
            if (ready > 0)
                continue;
            if (ready == 0) {
                qDebug() << "send failed: timed out";
                return timedOut("send()", stepTimeoutMs);
            }
            error = errno;
        }
        qDebug() << "send failed:" << error;
        return failure("send() fail", error);
    }

    if (::shutdown(sock.fd(), SHUT_WR) != 0) {
        const int error = errno;
        qDebug() << "shutdown send failed:" << error;
        return failure("shutdown(sock, SD_SEND) fail", error);
    }

    // Only the first block of the answer is read; the rest goes with the socket.
    char buffer[512];
    QElapsedTimer receiveTimer;
    receiveTimer.start();
    for (;;) {
        const ssize_t n = ::recv(sock.fd(), buffer, sizeof buffer, 0);
        if (n > 0) {
            qDebug() << "Got" << n << "bytes";
            qDebug().noquote() << QString::fromLatin1(buffer, static_cast<int>(n));
            return PingResult{QString(), true};
        }
        // An orderly close before any byte arrived also counts as success; a reset does not, as
        // recv fails with ECONNRESET.
        if (n == 0)
            return PingResult{QString(), true};
        int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
            // Receiving has its own timer, so a whole probe can wait up to about three times
            // stepTimeoutMs.
            const int ready = waitFor(sock.fd(),
                                      POLLIN,
                                      stepTimeoutMs - static_cast<int>(receiveTimer.elapsed()));
            if (ready > 0)
                continue;
            if (ready == 0) {
                qDebug() << "recv failed: timed out";
                return timedOut("recv()", stepTimeoutMs);
            }
            error = errno;
        }
        qDebug() << "recv failed" << error;
        return failure("recv() fail", error);
    }
}
