/*
 * Answers shadow-copy requests on a loopback port with scripted files and replies. start() binds a
 * ROUTER socket, attaches a monitor to it and hands both to a thread in run(), which counts
 * connections, tells greetings from work requests, has work() make the files and sends the answer.
 * Callers and that thread share scripts and records under one mutex, while the sockets belong to
 * the thread until stop() has joined it. enterOwnLoopback() stands apart: it gives the process a
 * private network, where other processes cannot hold the fixed ports.
 */
#include "support/fakevsshelper.h"

#include "upload/vssprotocol.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zmq.hpp>

namespace TestSupport {

namespace {

bool raiseLoopback()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        // The flags were read first and are only added to, so those already set are kept.
        request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_RUNNING);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

bool takeOwnLoopback()
{
    // This handle has to be opened before unshare(): afterwards /proc/self/ns/net names the new
    // network, and setns() needs the old one to go back.
    const int shared = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (shared < 0)
        return false;
    // Needs privileges; without them it fails and the process stays in the shared network. It
    // moves the calling thread only, hence the call before other threads exist.
    bool own = ::unshare(CLONE_NEWNET) == 0;
    if (own && !raiseLoopback()) {
        // A network without a loopback is worse than the shared one.
        own = false;
        if (::setns(shared, CLONE_NEWNET) != 0)
            std::fprintf(stderr, "cannot return to the shared network: %s\n", std::strerror(errno));
    }
    ::close(shared);
    return own;
}

} // namespace

bool enterOwnLoopback()
{
    // The static is initialised once, so later calls return the first result and do not unshare
    // again.
    static const bool own = takeOwnLoopback();
    return own;
}

namespace Protocol = MVss::Protocol;

namespace {

// A plain copy in the kernel, as a copying helper would make it.
void copyBytes(const QString &source, const QString &target)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    const int out = ::open(QFile::encodeName(target).constData(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                           0600);
    if (out >= 0) {
        // With null offsets each call advances both files' positions, by at most 1 GiB here. 0 at
        // the end of the source and -1 on an error both end the loop.
        while (::copy_file_range(in, nullptr, out, nullptr, std::size_t(1) << 30, 0) > 0) {
        }
        ::close(out);
    }
    ::close(in);
}

} // namespace

FakeVssHelper::FakeVssHelper(int port)
    : m_port(port)
    , m_greetingAnswer(Protocol::GreetingAnswer)
    , m_script(success())
{}

FakeVssHelper::~FakeVssHelper()
{
    // Destroying a std::thread that is still joinable would terminate the program.
    stop();
}

FakeVssHelper::Script FakeVssHelper::success(const QByteArray &content)
{
    Script script;
    script.answer = {QByteArray(Protocol::Success)};
    script.content = content;
    return script;
}

bool FakeVssHelper::start()
{
    auto *context = new zmq::context_t(1);
    auto *socket = new zmq::socket_t(*context, zmq::socket_type::router);
    // The helper's ports are fixed by its protocol and lie in the range the
    // kernel hands out to outgoing connections: another test's loopback
    // connection may hold one for a moment, so a port in use is tried again
    // for a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        try {
            // Without this, destroying the context could wait for replies queued to a client that
            // no longer reads.
            socket->set(zmq::sockopt::linger, 0);
            socket->bind("tcp://127.0.0.1:" + std::to_string(m_port));
            break;
        } catch (const zmq::error_t &error) {
            // Only a port in use is worth another try, every 100 ms until the deadline; any other
            // error fails at once.
            if (error.num() != EADDRINUSE || std::chrono::steady_clock::now() >= deadline) {
                delete socket;
                delete context;
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string monitorAddress = "inproc://fake-vss-helper-" + std::to_string(m_port);
    if (zmq_socket_monitor(static_cast<void *>(*socket), monitorAddress.c_str(), ZMQ_EVENT_ACCEPTED)
        != 0) {
        delete socket;
        delete context;
        return false;
    }
    // The monitor's events travel over inproc, so the receiving socket is made from the same
    // context.
    auto *monitor = new zmq::socket_t(*context, zmq::socket_type::pair);
    monitor->set(zmq::sockopt::linger, 0);
    monitor->connect(monitorAddress);
    m_context = context;
    m_socket = socket;
    m_monitor = monitor;
    m_stop = false;
    // The thread starts last: run() reads the socket pointers without a lock and relies on their
    // being set before it begins.
    m_thread = std::thread([this] { run(); });
    return true;
}

void FakeVssHelper::stop()
{
    m_stop = true;
    // Join before deleting, as run() still uses the sockets. It looks at m_stop after each poll of
    // at most 20 ms, or once the request in hand is done.
    if (m_thread.joinable())
        m_thread.join();
    // Sockets go before their context, whose destruction waits for them to be closed. Deleting
    // null does nothing, so stop() may be called twice or without a start().
    delete static_cast<zmq::socket_t *>(m_monitor);
    delete static_cast<zmq::socket_t *>(m_socket);
    delete static_cast<zmq::context_t *>(m_context);
    m_monitor = nullptr;
    m_socket = nullptr;
    m_context = nullptr;
}

void FakeVssHelper::setGreetingAnswer(const QByteArray &answer)
{
    QMutexLocker lock(&m_mutex);
    m_greetingAnswer = answer;
}

void FakeVssHelper::setScript(const Script &script)
{
    QMutexLocker lock(&m_mutex);
    m_script = script;
}

void FakeVssHelper::queueScript(const Script &script)
{
    QMutexLocker lock(&m_mutex);
    m_queued.append(script);
}

int FakeVssHelper::greetings() const
{
    QMutexLocker lock(&m_mutex);
    return m_greetings;
}

int FakeVssHelper::connections() const
{
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

QList<QByteArray> FakeVssHelper::identities() const
{
    QMutexLocker lock(&m_mutex);
    return m_identities;
}

QList<FakeVssHelper::Work> FakeVssHelper::works() const
{
    // The caller gets a copy taken under the lock and can walk it while run() goes on recording.
    QMutexLocker lock(&m_mutex);
    return m_works;
}

void FakeVssHelper::clear()
{
    // Drops the records and the queued scripts; the greeting's answer and the standing script stay
    // as set.
    QMutexLocker lock(&m_mutex);
    m_greetings = 0;
    m_connections = 0;
    m_identities.clear();
    m_works.clear();
    m_queued.clear();
}

void FakeVssHelper::run()
{
    auto &socket = *static_cast<zmq::socket_t *>(m_socket);
    auto &monitor = *static_cast<zmq::socket_t *>(m_monitor);
    while (!m_stop) {
        zmq::pollitem_t items[] = {{static_cast<void *>(socket), 0, ZMQ_POLLIN, 0},
                                   {static_cast<void *>(monitor), 0, ZMQ_POLLIN, 0}};
        // The timeout bounds how long a stop() goes unnoticed when no traffic comes.
        zmq::poll(items, 2, std::chrono::milliseconds(20));
        // An event is two parts: its number (16 bits) with a value, then the address.
        zmq::message_t event;
        while (monitor.recv(event, zmq::recv_flags::dontwait)) {
            std::uint16_t number = 0;
            if (event.size() >= sizeof(number))
                std::memcpy(&number, event.data(), sizeof(number));
            // Skips the rest of this event; otherwise the next recv() would take the address for
            // an event number.
            while (event.more() && monitor.recv(event, zmq::recv_flags::dontwait)) {
            }
            if (number == ZMQ_EVENT_ACCEPTED) {
                QMutexLocker lock(&m_mutex);
                ++m_connections;
            }
        }
        if (!(items[0].revents & ZMQ_POLLIN))
            continue;
        // A ROUTER gets [identity, "", parts...] from a REQ peer.
        QList<QByteArray> frames;
        zmq::message_t frame;
        do {
            // ZeroMQ delivers a multipart message whole, so once the first part is there the
            // others do not need waiting for.
            if (!socket.recv(frame, zmq::recv_flags::dontwait))
                break;
            frames.append(QByteArray(static_cast<const char *>(frame.data()), int(frame.size())));
        } while (frame.more());
        if (frames.size() < 3 || !frames.at(1).isEmpty())
            continue;
        const QByteArray identity = frames.takeFirst();
        frames.removeFirst();
        QList<QByteArray> reply;
        if (frames.size() == 1 && frames.first() == Protocol::Greeting) {
            QMutexLocker lock(&m_mutex);
            ++m_greetings;
            m_identities.append(identity);
            if (!m_greetingAnswer.isEmpty())
                reply = {m_greetingAnswer};
        } else if (frames.size() == 2 && frames.first() == Protocol::WorkKeyword) {
            Work request{identity, frames.at(0), frames.at(1), QString(), {}};
            QByteArray text = frames.at(1);
            // Only the text to be split loses its final NUL; request.body keeps the bytes as
            // received.
            if (text.endsWith('\0'))
                text.chop(1);
            // Field 0 is passed over, field 1 is the location and the rest are paths, empty ones
            // skipped: "x", "/t", "/a/f", "" give location "/t" and the one path "/a/f".
            const QList<QByteArray> fields = text.split(Protocol::Separator);
            if (fields.size() >= 2)
                request.location = QString::fromUtf8(fields.at(1));
            for (int i = 2; i < fields.size(); ++i)
                if (!fields.at(i).isEmpty())
                    request.paths.append(QString::fromUtf8(fields.at(i)));
            Script script;
            {
                QMutexLocker lock(&m_mutex);
                // The script is copied out, so the lock is not held while work() writes files.
                script = m_queued.isEmpty() ? m_script : m_queued.takeFirst();
            }
            work(request, script);
            {
                QMutexLocker lock(&m_mutex);
                // Recorded after the files are made and before the reply goes out, so whoever has
                // the answer also finds the request in works().
                m_works.append(request);
            }
            reply = script.answer;
        }
        if (reply.isEmpty())
            continue;
        // The identity tells the ROUTER which peer to send to, and the empty part is the delimiter
        // a REQ socket expects. An answer of two parts thus goes out as four, with sndmore on all
        // but the last.
        socket.send(zmq::buffer(identity.constData(), std::size_t(identity.size())),
                    zmq::send_flags::sndmore);
        socket.send(zmq::const_buffer(), zmq::send_flags::sndmore);
        for (int i = 0; i < reply.size(); ++i)
            socket.send(zmq::buffer(reply.at(i).constData(), std::size_t(reply.at(i).size())),
                        i + 1 < reply.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
    }
}

// Makes one file per path, named after the path's last component: "/a/f" with location "/t"
// becomes "/t/f". Paths that share a file name therefore share a destination.
void FakeVssHelper::work(const Work &request, const Script &script)
{
    for (const QString &path : request.paths) {
        const QString destination =
            request.location + QLatin1Char('/') + QFileInfo(path).fileName();
        // With withPath, content "copy" and path "/a/f" give "copy/a/f".
        if (script.copy == Script::Content) {
            QFile out(destination);
            if (out.open(QIODevice::WriteOnly))
                out.write(script.withPath ? script.content + path.toUtf8() : script.content);
        } else if (script.copy == Script::File) {
            copyBytes(path, destination);
        } else if (script.copy == Script::Link) {
            QFile::link(path, destination);
        }
        // lchown() changes a symbolic link itself, not the source it points to; the group -1
        // leaves the group as it is.
        if (script.owner >= 0)
            (void)::lchown(QFile::encodeName(destination).constData(),
                           uid_t(script.owner),
                           gid_t(-1));
    }
}

} // namespace TestSupport
