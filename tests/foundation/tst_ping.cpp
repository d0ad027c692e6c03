/*
 * Runs the reachability probe against loopback sockets and checks its result, its error text and
 * its debug lines. Peer plays the server on a thread of its own and records the request; runPing
 * runs the probe on a pool thread and waits for it in an event loop. A test starts the peer,
 * probes its port, then calls finish(), which joins the thread before the recorded bytes are read.
 * Failures are provoked with a port just closed, a text that is no address, a silent peer and a
 * full accept queue.
 */
#include "foundation/constants.h"
#include "foundation/platform/ping.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QtConcurrent>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A peer on 127.0.0.1 with a thread of its own. It takes one connection,
// records what the client sends until the client shuts down its sending side,
// then closes without answering, answers with a block of bytes and closes, or
// stays silent until the test is done with it.
class Peer
{
public:
    enum Behaviour { CloseQuietly, Answer, StaySilent };

    explicit Peer(Behaviour behaviour, QByteArray answer = {})
        : m_behaviour(behaviour)
        , m_answer(std::move(answer))
    {}
    // A failed check returns from the test early; the thread must still be joined then, as
    // destroying a joinable std::thread ends the program.
    ~Peer() { finish(); }

    bool listen()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The port is still 0 here, so the kernel picks a free one and getsockname() writes it
        // back into the address.
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), size) != 0
            || ::listen(m_listener, 4) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        // Started last, when the port is known. A client may connect before accept4() runs, since
        // the socket is already listening and the connection waits in the queue.
        m_thread = std::thread([this] { serve(); });
        return true;
    }
    quint16 port() const { return m_port; }

    // Lets a silent peer go, waits for its thread and returns what it got.
    QByteArray finish()
    {
        {
            // Set under the mutex, so that the change cannot fall between the waiting thread's
            // look at the flag and its going to sleep.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_release.notify_all();
        if (m_listener >= 0)
            ::shutdown(m_listener, SHUT_RDWR); // wakes an accept that waits in vain
        if (m_thread.joinable())
            m_thread.join();
        // Closed only after the join, since the thread may use the descriptor until then. With -1
        // stored and the thread no longer joinable, a second call, such as the destructor's, just
        // returns the bytes again.
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        return m_received;
    }

private:
    void serve()
    {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        char buffer[256];
        ssize_t n;
        // Ends when the client shuts down its sending side or the connection fails. Reading
        // everything first also keeps the close orderly: closing with unread bytes would reset the
        // connection.
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            m_received.append(buffer, static_cast<int>(n));
        // The client may be gone before the whole answer is sent; without MSG_NOSIGNAL, the
        // SIGPIPE would end the test program.
        if (m_behaviour == Answer)
            ::send(fd, m_answer.constData(), static_cast<size_t>(m_answer.size()), MSG_NOSIGNAL);
        if (m_behaviour == StaySilent) {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The flag is looked at before sleeping, so a release that came earlier is not missed
            // and a chance wake-up does not count.
            m_release.wait(lock, [this] { return m_released; });
        }
        ::close(fd);
    }

    Behaviour m_behaviour;
    QByteArray m_answer;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    QByteArray m_received; // written by the peer's thread until it is joined
    std::mutex m_mutex;    // guards m_released
    std::condition_variable m_release;
    bool m_released = false;
};

// Runs the probe on a pool thread while this thread serves the peers.
PingResult runPing(const QString &address, quint16 port, int timeoutMs = kPingStepTimeoutMs)
{
    QFutureWatcher<PingResult> watcher;
    // Connected before the future is set, so that the finished signal cannot come too early to be
    // seen.
    QSignalSpy finished(&watcher, &QFutureWatcher<PingResult>::finished);
    watcher.setFuture(QtConcurrent::run([=] { return tcp_http_ping(address, port, timeoutMs); }));
    // Ends the program when the probe hangs, since result() would otherwise block for good.
    if (!watcher.isFinished() && !finished.wait(60000))
        qFatal("the probe did not end");
    return watcher.result();
}

} // namespace

class TestPing : public QObject
{
    Q_OBJECT

private slots:
    void requestBytes();
    void peerClosesWithoutAnswer();
    void talkativePeerIsReadOnce();
    void closedPort();
    void notAnAddress();
    void silentPeerRunsOutOfTime();
    void unansweredConnectRunsOutOfTime();
};

void TestPing::requestBytes()
{
    // The 31 bytes are 23 for the request line, 2 for its line end and 6 for "Host: "; the host
    // itself is not checked.
    QCOMPARE(reachability_request().left(31), QByteArray("GET index.html HTTP/1.1\r\nHost: "));
    QVERIFY(reachability_request().endsWith("\r\n\r\n"));
    // Five pieces mean four line ends: the request line, Host, one more line and the empty line,
    // with nothing after it.
    QCOMPARE(reachability_request().split('\n').size(), 5);
}

void TestPing::peerClosesWithoutAnswer()
{
    Peer peer(Peer::CloseQuietly);
    QVERIFY(peer.listen());
    const PingResult result = runPing(QStringLiteral("127.0.0.1"), peer.port());
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY(result.error.isEmpty());
    QCOMPARE(peer.finish(), reachability_request());
}

void TestPing::talkativePeerIsReadOnce()
{
    QByteArray answer("HTTP/1.1 200 OK\r\n\r\n");
    // 19 bytes of header and 2981 of filler make 3000, far more than the 512 the probe is to take.
    answer += QByteArray(3000 - answer.size(), 'x');
    Peer peer(Peer::Answer, answer);
    QVERIFY(peer.listen());
    // An announced message that does not come fails the test, so these two lines also prove that
    // one read of 512 bytes was logged.
    QTest::ignoreMessage(QtDebugMsg, "Got 512 bytes");
    QTest::ignoreMessage(QtDebugMsg, answer.left(512).constData());
    const PingResult result = runPing(QStringLiteral("127.0.0.1"), peer.port());
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(peer.finish(), reachability_request());
}

void TestPing::closedPort()
{
    quint16 port = 0;
    {
        // Listens only to get a free port number; the end of the scope closes it, and a connect to
        // that port is then refused.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        port = server.serverPort();
    }
    QTest::ignoreMessage(QtDebugMsg,
                         QStringLiteral("connect socket failed: %1")
                             .arg(ECONNREFUSED)
                             .toLatin1()
                             .constData());
    const PingResult result = runPing(QStringLiteral("127.0.0.1"), port);
    QVERIFY(!result.ok);
    // The number is appended with no blank: where ECONNREFUSED is 111, the text is "connect()
    // fail111".
    QCOMPARE(result.error, QStringLiteral("connect() fail%1").arg(ECONNREFUSED));
}

void TestPing::notAnAddress()
{
    QTest::ignoreMessage(QtDebugMsg,
                         QStringLiteral("connect socket failed: %1")
                             .arg(EINVAL)
                             .toLatin1()
                             .constData());
    const PingResult result = runPing(QStringLiteral("no.such.address"), 80);
    QVERIFY(!result.ok);
    // A host name is not looked up: it fails with EINVAL, told in the same form as a failed
    // connect.
    QCOMPARE(result.error, QStringLiteral("connect() fail%1").arg(EINVAL));
}

void TestPing::silentPeerRunsOutOfTime()
{
    Peer peer(Peer::StaySilent);
    QVERIFY(peer.listen());
    const int timeoutMs = 500;
    QTest::ignoreMessage(QtDebugMsg, "recv failed: timed out");
    QElapsedTimer timer;
    timer.start();
    const PingResult result = runPing(QStringLiteral("127.0.0.1"), peer.port(), timeoutMs);
    const qint64 elapsed = timer.elapsed();
    QVERIFY(!result.ok);
    QCOMPARE(result.error, QStringLiteral("recv() timed out after 500 ms"));
    // The lower bound shows that the probe waited its full time; the upper one leaves 20 seconds
    // of slack for a busy machine.
    QVERIFY2(elapsed >= timeoutMs && elapsed < timeoutMs + 20000,
             qPrintable(QString::number(elapsed)));
    // The request had arrived in full although no answer came; finish() also lets the silent peer
    // go, which must not happen before the probe is over.
    QCOMPARE(peer.finish(), reachability_request());
}

// A listener that never accepts, with a full accept queue: the kernel drops
// further connection requests, so the connect step has to give up by itself.
void TestPing::unansweredConnectRunsOutOfTime()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), size) == 0);
    // With a backlog of 0, Linux still queues one connection, so three fillers are enough to fill
    // it.
    QVERIFY(::listen(listener, 0) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) == 0);

    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, because a filler that gets no answer would otherwise hold up the test in
        // its own connect(). They stay open until the probe is done, to keep the queue full.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        fillers.push_back(fd);
    }

    QTest::ignoreMessage(QtDebugMsg, "connect socket failed: timed out");
    const PingResult result = runPing(QStringLiteral("127.0.0.1"), ntohs(address.sin_port), 500);
    // Closed ahead of the checks, since a failed one returns at once and would leave the sockets
    // open.
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
    QVERIFY(!result.ok);
    QCOMPARE(result.error, QStringLiteral("connect() timed out after 500 ms"));
}

QTEST_GUILESS_MAIN(TestPing)
#include "tst_ping.moc"
