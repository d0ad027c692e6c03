/*
 * Finds a helper process on a range of loopback ports and has it copy one file at a time, over a
 * ZeroMQ REQ socket. startChecking stores the request and queues startServiceDiscovery, which
 * tries one port per turn of the event loop; an answered greeting queues startRequestPrivate,
 * which sends the work and reads the verdict. A result code is stored before finished() goes out,
 * so the receiver of the signal can read it. Port and socket outlive a successful request, and the
 * next one starts from them. stop and cancel merely set atomics, which the wait loops look at
 * between short polls.
 */
#include "upload/vssrequester.h"

#include "foundation/log/logger.h"
#include "upload/vssprotocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>

#include <unistd.h>

namespace MVss {

namespace {

const Log::LoggerRef vssRequesterLog("vssrequester");

// A function-local static is built on first use, so the lock is ready whatever the order in which
// static objects are initialised.
QMutex &periodsMutex()
{
    static QMutex mutex;
    return mutex;
}

// Guarded by periodsMutex().
Periods &currentPeriods()
{
    static Periods value;
    return value;
}

// Listening sockets (state 0A) in one of /proc/net/tcp{,6} on port whose
// address takes connections to 127.0.0.1, as the uids that own them.
QList<uint> listenerUids(const QString &table, int port, const QList<QByteArray> &addresses)
{
    QList<uint> uids;
    QFile file(table);
    // An unreadable table gives the same empty list as a port without listeners.
    if (!file.open(QIODevice::ReadOnly))
        return uids;
    // The kernel prints ports as four upper-case hex digits: 44566 is looked for as "AE16".
    const QByteArray portText = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    file.readLine(); // the header
    while (!file.atEnd()) {
        // simplified() folds the column padding into single spaces, so the indexes hold: 1 is the
        // local address and port, 3 the state, 7 the uid.
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() < 8 || fields.at(3) != "0A")
            continue;
        const QList<QByteArray> local = fields.at(1).split(':');
        if (local.size() != 2 || local.at(1) != portText || !addresses.contains(local.at(0)))
            continue;
        bool ok = false;
        const uint uid = fields.at(7).toUInt(&ok);
        // A uid that does not parse still counts as a listener: uint(-1) is neither root nor this
        // user, so listenerOf reports Foreign instead of overlooking the socket.
        uids.append(ok ? uid : uint(-1));
    }
    return uids;
}

bool holdsSeparator(const QString &text)
{
    return text.contains(QLatin1Char(Protocol::Separator)) || text.contains(QChar(0));
}

QString endpoint(int port)
{
    return QStringLiteral("tcp://127.0.0.1:%1").arg(port);
}

} // namespace

// Returns a copy, so a wait that has begun keeps its limits when setPeriods is called meanwhile.
Periods periods()
{
    QMutexLocker lock(&periodsMutex());
    return currentPeriods();
}

void setPeriods(const Periods &value)
{
    QMutexLocker lock(&periodsMutex());
    currentPeriods() = value;
}

Listener listenerOf(int port)
{
    // 127.0.0.1 and any address, and their IPv6 forms that take IPv4 too.
    QList<uint> uids = listenerUids(QStringLiteral("/proc/net/tcp"),
                                    port,
                                    {QByteArrayLiteral("0100007F"), QByteArrayLiteral("00000000")});
    uids +=
        listenerUids(QStringLiteral("/proc/net/tcp6"),
                     port,
                     {QByteArray(32, '0'), QByteArrayLiteral("0000000000000000FFFF00000100007F")});
    if (uids.isEmpty())
        return Listener::None;
    const uint self = ::getuid();
    // One other owner is enough: uids of this user and 1001 together give Foreign, since the
    // connection might reach either socket.
    for (const uint uid : qAsConst(uids))
        if (uid != self && uid != 0)
            return Listener::Foreign;
    return Listener::Trusted;
}

Requester::Requester(QObject *parent)
    : QObject(parent)
    , m_port(Protocol::FirstPort)
{}

// The socket has to be closed before m_context is destroyed, because ending a ZeroMQ context waits
// for its open sockets.
Requester::~Requester()
{
    closeSocket();
}

std::shared_ptr<CopyRequest> Requester::currentRequest() const
{
    QMutexLocker lock(&m_mutex);
    return m_request;
}

int Requester::resultCode() const
{
    QMutexLocker lock(&m_mutex);
    return m_result;
}

int Requester::nextPort() const
{
    return m_port;
}

// Nothing sets the flag back, so a request that arrives later is ended by startChecking with
// NoService.
void Requester::stop()
{
    m_stop = true;
}

// Keeps an id instead of a flag: the cancel may come before startChecking has seen that request,
// and requests with other ids go on.
void Requester::cancel(int id)
{
    m_cancelled = id;
}

// Id 0 stands for no request; without that test it would match the initial 0 of m_cancelled and
// look cancelled.
bool Requester::halted() const
{
    return m_stop || (m_requestId != 0 && m_cancelled == m_requestId);
}

void Requester::setResult(int code)
{
    QMutexLocker lock(&m_mutex);
    m_result = code;
}

// Must run before connect, as ZeroMQ applies most of these options only to connections made
// afterwards. "immediate" also makes a dontwait send fail until the connection stands, which the
// send loop of greetOn relies on.
void prepareSocket(zmq::socket_t &socket)
{
    socket.set(zmq::sockopt::linger, 0);
    socket.set(zmq::sockopt::maxmsgsize, int64_t(Protocol::MaxPartBytes));
    socket.set(zmq::sockopt::routing_id,
               zmq::const_buffer(Protocol::Identity, Protocol::IdentitySize));
    socket.set(zmq::sockopt::reconnect_ivl, -1);
    socket.set(zmq::sockopt::immediate, true);
}

void Requester::openSocket()
{
    closeSocket();
    m_socket = std::make_unique<zmq::socket_t>(m_context, zmq::socket_type::req);
    prepareSocket(*m_socket);
}

void Requester::closeSocket()
{
    if (m_socket)
        m_socket->close();
    m_socket.reset();
    m_socketPort = 0;
}

// finished() is queued so that its receivers run after the calling step has returned. Since the
// socket is closed here, the next request has to connect anew.
void Requester::end(int code)
{
    closeSocket();
    setResult(code);
    QMetaObject::invokeMethod(this, &Requester::finished, Qt::QueuedConnection);
}

void Requester::startChecking(std::shared_ptr<CopyRequest> request)
{
    {
        QMutexLocker lock(&m_mutex);
        m_request = request;
        m_result = NoVerdict;
    }
    // Set before halted() is asked, which compares this id with the cancelled one.
    m_requestId = request ? request->id : 0;
    m_location = request ? request->location : QString();
    m_paths = request ? QStringList{request->source} : QStringList();
    if (!request || halted()) {
        end(NoService);
        return;
    }
    // The helper splits the work request at "?" (and the text ends at a
    // zero byte): such a name would name other files than the one asked for.
    const QStringList texts = QStringList(m_paths) << m_location;
    for (const QString &text : texts) {
        if (holdsSeparator(text)) {
            MLOG_ERROR(vssRequesterLog,
                       QStringLiteral("Refused path holding \"?\" or a zero: %1").arg(text));
            end(NoService);
            return;
        }
    }
    QMetaObject::invokeMethod(this, &Requester::startServiceDiscovery, Qt::QueuedConnection);
}

void Requester::startServiceDiscovery()
{
    const int port = m_port;
    bool answered = false;
    try {
        // A port is used only when who listens there is this user or root:
        // anyone else would get the paths and choose what is uploaded.
        const Listener listener = listenerOf(port);
        if (listener == Listener::Foreign)
            MLOG_ERROR(vssRequesterLog,
                       QStringLiteral("Passed over port %1: another user listens").arg(port));
        if (listener == Listener::Trusted && !halted())
            answered = greet(port);
    } catch (const zmq::error_t &error) {
        MLOG_ERROR(vssRequesterLog,
                   QStringLiteral("Messaging error on port %1: %2")
                       .arg(port)
                       .arg(QString::fromUtf8(error.what())));
        answered = false;
    }
    // m_port stays as it is, so the next request tries the port that answered first. A cancel that
    // came during the greeting is noticed by startRequestPrivate.
    if (answered) {
        MLOG_TRACE(vssRequesterLog, QStringLiteral("Got VSS response on port %1").arg(port));
        QMetaObject::invokeMethod(this, &Requester::startRequestPrivate, Qt::QueuedConnection);
        return;
    }
    closeSocket();
    m_port = port + 1;
    // A sweep does not wrap round: begun at 44570 it ends after 44585 with NoService, and the next
    // request starts at 44566.
    if (m_port > Protocol::LastPort) {
        m_port = Protocol::FirstPort;
        end(NoService);
        return;
    }
    if (halted()) {
        // This port was not asked to the end: the next request begins here.
        m_port = port;
        end(NoService);
        return;
    }
    QMetaObject::invokeMethod(this, &Requester::startServiceDiscovery, Qt::QueuedConnection);
}

bool Requester::greet(int port)
{
    // The helper takes one connection for the client's identity: while it
    // still holds the last request's, closed a moment ago, it takes a new one
    // as some other peer and the greeting is never answered. So the
    // connection the last request left goes on; a new one is made only when
    // that one is gone (the helper ended) or was to another port.
    if (m_socket && m_socketPort == port) {
        const Greeting kept = greetOn(port, false);
        // A wrong answer on the kept connection is final for this port; a new connection is tried
        // only after silence.
        if (kept != Greeting::Unanswered || halted())
            return kept == Greeting::Answered;
    }
    openSocket();
    m_socket->connect(endpoint(port).toStdString());
    // Recorded after connect, which throws on failure; the port then stays 0 and no later greeting
    // takes this socket for a connected one.
    m_socketPort = port;
    return greetOn(port, true) == Greeting::Answered;
}

// One clock covers sending and receiving: if the connection takes 1500 ms of a 2000 ms
// discoveryWait, about 500 ms remain for the answer.
Requester::Greeting Requester::greetOn(int port, bool fresh)
{
    const Periods wait = periods();
    QElapsedTimer clock;
    clock.start();
    // The socket queues nothing before its connection is made: the greeting
    // waits until it can go, within the discovery wait. A kept connection
    // takes it at once, or is gone.
    bool greeted = false;
    while (!halted() && clock.elapsed() <= wait.discoveryWait) {
        if (m_socket->send(zmq::const_buffer(Protocol::Greeting, sizeof(Protocol::Greeting) - 1),
                           zmq::send_flags::dontwait)) {
            greeted = true;
            break;
        }
        if (!fresh)
            return Greeting::Unanswered;
        // Wakes as soon as the socket can send, and at the latest after one step, so that halted()
        // is looked at again.
        zmq::pollitem_t item{static_cast<void *>(*m_socket), 0, ZMQ_POLLOUT, 0};
        zmq::poll(&item, 1, std::chrono::milliseconds(wait.discoveryStep));
    }
    zmq::message_t reply;
    while (greeted && !halted()) {
        if (m_socket->recv(reply, zmq::recv_flags::dontwait)) {
            const QString text =
                QString::fromUtf8(static_cast<const char *>(reply.data()), int(reply.size()));
            // The port's owner is looked up again because it may have changed since
            // startServiceDiscovery checked it, before the connection was made.
            if (text == QLatin1String(Protocol::GreetingAnswer) && !reply.more()
                && listenerOf(port) == Listener::Trusted)
                return Greeting::Answered;
            MLOG_ERROR(vssRequesterLog,
                       QStringLiteral("Got malformed or unknown response on port %1").arg(port));
            return Greeting::Wrong;
        }
        if (clock.elapsed() > wait.discoveryWait)
            break;
        zmq::pollitem_t item{static_cast<void *>(*m_socket), 0, ZMQ_POLLIN, 0};
        zmq::poll(&item, 1, std::chrono::milliseconds(wait.discoveryStep));
        // Lets this thread's other queued events run during the wait; stop and cancel do not
        // depend on it.
        QCoreApplication::processEvents();
    }
    return Greeting::Unanswered;
}

void Requester::startRequestPrivate()
{
    if (!m_socket || halted()) {
        end(NotSent);
        return;
    }
    const QByteArray keyword(Protocol::WorkKeyword);
    // For location /c/7 and source /home/a.txt the body is the keyword followed by
    // "?/c/7?/home/a.txt?" and a zero byte. The keyword is also sent alone as the first message
    // part.
    QByteArray body = keyword + Protocol::Separator + m_location.toUtf8() + Protocol::Separator;
    for (const QString &path : qAsConst(m_paths))
        body += path.toUtf8() + Protocol::Separator;
    body += '\0';
    int code = NoVerdict;
    // Only a socket whose answer was read to its last part can carry the
    // next request.
    bool whole = false;
    try {
        if (!m_socket->send(zmq::buffer(keyword.constData(), std::size_t(keyword.size())),
                            zmq::send_flags::sndmore | zmq::send_flags::dontwait)) {
            MLOG_ERROR(vssRequesterLog, QStringLiteral("Could not send work request header"));
            end(NotSent);
            return;
        }
        if (!m_socket->send(zmq::buffer(body.constData(), std::size_t(body.size())),
                            zmq::send_flags::dontwait)) {
            MLOG_ERROR(vssRequesterLog, QStringLiteral("Could not send work request body"));
            end(NotSent);
            return;
        }
        MLOG_TRACE(vssRequesterLog, QStringLiteral("Started request"));
        const Periods wait = periods();
        QElapsedTimer clock;
        clock.start();
        int parts = 0;
        while (true) {
            zmq::message_t part;
            if (m_socket->recv(part, zmq::recv_flags::dontwait)) {
                // Bounds an answer that never ends: the 17th part gives BadAnswer.
                if (++parts > Protocol::MaxAnswerParts) {
                    MLOG_ERROR(vssRequesterLog,
                               QStringLiteral("Invalid response from vss service"));
                    code = BadAnswer;
                    break;
                }
                const QString text =
                    QString::fromUtf8(static_cast<const char *>(part.data()), int(part.size()));
                const int verdict = takeAnswerPart(text);
                // A part that yields -1 leaves the code alone, and a later verdict replaces an
                // earlier one: InitialFail followed by Fail ends as CopyFailed.
                if (verdict >= 0)
                    code = verdict;
                whole = !part.more();
                if (verdict == BadAnswer || whole)
                    break;
                continue;
            }
            // Reached only when no part is waiting, so parts that have arrived are read before the
            // time limit counts. Giving up replaces a verdict from earlier parts with NoAnswer.
            if (halted() || clock.elapsed() > wait.answerWait) {
                code = NoAnswer;
                break;
            }
            zmq::pollitem_t item{static_cast<void *>(*m_socket), 0, ZMQ_POLLIN, 0};
            zmq::poll(&item, 1, std::chrono::milliseconds(wait.answerStep));
        }
    } catch (const zmq::error_t &error) {
        MLOG_ERROR(vssRequesterLog,
                   QStringLiteral("Messaging error during request: %1")
                       .arg(QString::fromUtf8(error.what())));
        // A verdict read before the error is kept.
        code = code == NoVerdict ? BadAnswer : code;
        whole = false;
    }
    if (const auto request = currentRequest())
        MLOG_TRACE(vssRequesterLog,
                   QStringLiteral("Completed request %1").arg(request->description()));
    // A REQ socket must receive its whole answer before it may send again, so a half-read one
    // cannot serve the next greeting.
    if (!whole)
        closeSocket();
    setResult(code);
    // Emitted directly, unlike in end(), as the last step: the result is stored and the socket
    // settled by then.
    emit finished();
}

// Uses no member, and the table is built once under the language's thread-safe static
// initialisation, so calls from several threads do not disturb each other. The text must match a
// known reply exactly.
int Requester::takeAnswerPart(const QString &text)
{
    static const QHash<QString, int> codes{
        {QLatin1String(Protocol::Success), CopyMade},
        {QLatin1String(Protocol::PartialSuccess), PartlyMade},
        {QLatin1String(Protocol::InvalidCopyLocation), LocationNotUsable},
        {QLatin1String(Protocol::NoFilesToCopy), NothingToCopy},
        {QLatin1String(Protocol::Fail), CopyFailed},
        {QLatin1String(Protocol::VssFail), ShadowCopyFailed},
    };
    if (text.isEmpty()) {
        MLOG_ERROR(vssRequesterLog, QStringLiteral("Got empty response to work request"));
        return BadAnswer;
    }
    const auto found = codes.constFind(text);
    if (found != codes.constEnd())
        return found.value();
    if (text == QLatin1String(Protocol::InitialFail)) {
        MLOG_ERROR(vssRequesterLog, QStringLiteral("FATAL ERROR IN VSS SERVICE"));
        // Not a verdict: the caller reads on if more parts follow; if this was the last, the code
        // it had stays.
        return -1;
    }
    if (text == QLatin1String(Protocol::UnknownError))
        MLOG_ERROR(vssRequesterLog, QStringLiteral("Unkonwn error returned from vss service"));
    else
        MLOG_ERROR(vssRequesterLog, QStringLiteral("Invalid response from vss service"));
    MLOG_TRACE(vssRequesterLog,
               QStringLiteral("Unable to update state after request response %1").arg(text));
    return BadAnswer;
}

} // namespace MVss
