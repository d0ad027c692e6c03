#include "support/testservice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTemporaryFile>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <limits>
#include <memory>

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

namespace TestSupport {

namespace {

// Waiting replies wake at this interval to look at the peer's socket, since a closed connection
// does not signal the condition variable.
constexpr int SliceMs = 20;
// A stalled reply gives up on its own after this long, so that a test that
// forgets to release it cannot keep the service from stopping for ever.
constexpr int StallLimitMs = 120000;
// Stored files above this size are sent from the file, not from memory.
constexpr qint64 StreamedFileBytes = 8 * 1024 * 1024;
// Streamed replies go out in pieces of this size; a split waits this long
// between the two pieces around it, so that the client reads them apart.
constexpr size_t StreamPiece = 64 * 1024;
constexpr int SplitPauseMs = 200;

// The slot for the handshake counter in an SSL_CTX. It is registered once per process, on first
// use, so the code that stores the counter and the callback that reads it agree on the slot.
int handshakeIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// OpenSSL calls this for many handshake events; counting just the start gives one count for a
// handshake even if it fails later. The callback receives no user pointer, so the counter is
// fetched from the connection's SSL_CTX.
void countHandshakes(const SSL *ssl, int where, int)
{
    if (!(where & SSL_CB_HANDSHAKE_START))
        return;
    SSL_CTX *ctx = SSL_get_SSL_CTX(ssl);
    auto *counter = static_cast<std::atomic<int> *>(SSL_CTX_get_ex_data(ctx, handshakeIndex()));
    if (counter)
        ++*counter;
}

// True when the peer has closed or reset the connection.
bool peerGone(int fd)
{
    // Without a descriptor there is nothing to look at, so the peer counts as present and a wait
    // simply runs its course.
    if (fd < 0)
        return false;
    // A zero timeout makes this a look without waiting, and no bytes are taken from the stream.
    // POLLRDHUP also reports a peer that has closed just its sending side.
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

// Gives -1 for a request without a TLS session; peerGone and resetConnection both accept that
// value and do nothing with it.
int socketOf(const httplib::Request &req)
{
    return req.ssl ? SSL_get_fd(req.ssl) : -1;
}

// Disconnects the socket with a TCP reset while its descriptor stays open,
// so the server library still owns and closes it.
void resetConnection(int fd)
{
    if (fd < 0)
        return;
    // Lingering switched on with a time of zero makes the kernel drop unsent data and send a reset
    // instead of an orderly close.
    linger lin{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    // On Linux, connecting a TCP socket to an AF_UNSPEC address dissolves its connection but
    // leaves the descriptor valid.
    sockaddr unspec{};
    unspec.sa_family = AF_UNSPEC;
    ::connect(fd, &unspec, sizeof unspec);
}

// Copies by length, so zero bytes inside a body survive.
std::string std_(const QByteArray &bytes)
{
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The counterpart of std_, also by length. The size passes through int, so the text has to stay
// below 2 GiB.
QByteArray qt_(const std::string &text)
{
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

} // namespace

// Installs the default routes at once, so a service answers them without further setup.
TestService::TestService(QObject *parent)
    : QObject(parent)
{
    clearHandlers();
}

// Goes back to the default routes. Spools, read rates, faults, the token and the recorded requests
// stay as they are.
void TestService::clearHandlers()
{
    {
        // The lock ends with this block because setHandler, called below, takes the same mutex.
        QMutexLocker locker(&m_mutex);
        m_routes.clear();
    }
    // The callback lets the tree's handlers answer from the files folder through serveFile.
    m_tree.install(*this, [this](const RecordedRequest &request) { return serveFile(request); });
    m_maintenance.install(*this);
    // The update server: by default it offers nothing newer than any build.
    setHandler("GET", QStringLiteral("/update/.*"), [](const RecordedRequest &) {
        return Reply::ok(QByteArrayLiteral("<channel><version>0.0.0.0</version></channel>"));
    });
    // The statistics host takes transfer-report batches and answers nothing.
    setHandler("POST", QStringLiteral("/stats/batch/desktop"), [](const RecordedRequest &) {
        return Reply::ok(QByteArray(), QByteArrayLiteral("application/json"));
    });
}

// The server thread and its workers use this object, so they have to end before its members go.
TestService::~TestService()
{
    stop();
}

// Call it before start, as workers read the folder unlocked. Give a clean path without a trailing
// slash: paths are cleaned and then compared with this text plus "/", so "/t/files/" would refuse
// "/t/files/a".
void TestService::setFilesDir(const QString &dir)
{
    m_filesDir = dir;
}

// Takes effect at the next start. If the authority or the leaf is null, start replaces the whole
// identity, chain included.
void TestService::setIdentity(const TestCertificate &authority, const TlsIdentity &identity)
{
    m_authority = authority;
    m_identity = identity;
}

// Prepares folders and certificates, configures the server, binds, and returns once the accept
// loop runs. A service already started returns true and ignores the port. When setup or binding
// fails, m_server is left empty, so start may be tried again.
bool TestService::start(quint16 port)
{
    if (m_server)
        return true;
    // Writing to a connection the peer has reset must fail, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);

    // Holds the authority file, the content folder and, unless the test chose one, the files
    // folder. A new start replaces the object, which removes the previous folder.
    m_tempDir = std::make_unique<QTemporaryDir>();
    if (!m_tempDir->isValid())
        return false;
    if (m_filesDir.isEmpty())
        m_filesDir = m_tempDir->filePath(QStringLiteral("files"));
    QDir().mkpath(m_filesDir);
    m_tree.setContentDir(m_tempDir->filePath(QStringLiteral("content")));

    // A generated identity stays in the members, so a restart presents the same certificates
    // rather than new ones.
    if (m_authority.isNull() || m_identity.leaf.isNull()) {
        m_authority = TestCertificate::authority(QStringLiteral("Mivra Test Authority"));
        m_identity.leaf = TestCertificate::issued(m_authority,
                                                  QStringLiteral("127.0.0.1"),
                                                  {QStringLiteral("localhost")},
                                                  {QStringLiteral("127.0.0.1")});
        m_identity.chain.clear();
    }
    if (m_authority.isNull() || m_identity.leaf.isNull())
        return false;
    m_authorityFile = m_tempDir->filePath(QStringLiteral("authority.pem"));
    QFile caFile(m_authorityFile);
    if (!caFile.open(QIODevice::WriteOnly) || caFile.write(m_authority.certificatePem()) < 0)
        return false;
    // Writes out what is buffered, so that a client can load the complete PEM file as soon as
    // start returns.
    caFile.close();

    const TlsIdentity identity = m_identity;
    // The server's context keeps this plain pointer, which works because the server is destroyed
    // before the service. The count is not reset here and so runs on over restarts.
    std::atomic<int> *handshakes = &m_connections;
    m_server = std::make_unique<httplib::SSLServer>([identity, handshakes](SSL_CTX &ctx) {
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        // Both calls take their own references, so the certificate's shared pointers keep theirs.
        // The certificate goes first, which lets OpenSSL check that the key belongs to it.
        if (SSL_CTX_use_certificate(&ctx, identity.leaf.x509()) != 1
            || SSL_CTX_use_PrivateKey(&ctx, identity.leaf.key()) != 1)
            return false;
        for (const TestCertificate &intermediate : identity.chain) {
            // Unlike the calls above, SSL_CTX_add_extra_chain_cert takes over the caller's
            // reference. Without this extra one, the context and the shared pointer would both
            // free the same certificate.
            X509_up_ref(intermediate.x509());
            if (SSL_CTX_add_extra_chain_cert(&ctx, intermediate.x509()) != 1)
                return false;
        }
        SSL_CTX_set_ex_data(&ctx, handshakeIndex(), handshakes);
        SSL_CTX_set_info_callback(&ctx, countHandshakes);
        return true;
    });
    // Also false when the setup callback above returned false, for example for a key that does not
    // match.
    if (!m_server->is_valid()) {
        m_server.reset();
        return false;
    }

    // The library takes ownership of the pool. A connection occupies one worker while it is
    // served, so 32 stalled replies would leave a 33rd connection waiting.
    m_server->new_task_queue = [] {
        return new httplib::ThreadPool(32);
    };
    // On the listening socket, so that every connection has them from its
    // handshake on. The address may be taken again at once after a stop,
    // but never shared with a listener still there: a second service asked
    // for the same port must fail rather than split the requests with the
    // first (the library's default would share it).
    m_server->set_socket_options(
        [segment = m_segmentBytes, buffer = m_receiveBufferBytes](socket_t sock) {
            const int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            if (segment > 0)
                ::setsockopt(sock, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
            if (buffer > 0)
                ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        });
    // Small pieces leave at once instead of being gathered by the kernel, which the trickled and
    // split replies depend on for their timing.
    m_server->set_tcp_nodelay(true);
    // High enough that the number of requests does not end a connection during a test; an idle one
    // is still closed after the two seconds set next.
    m_server->set_keep_alive_max_count(1000000);
    m_server->set_keep_alive_timeout(2);
    m_server->set_read_timeout(10);
    m_server->set_write_timeout(10);
    // For methods registered without a content reader, the library has already collected the body
    // in memory.
    const auto handler = [this](const httplib::Request &req, httplib::Response &res) {
        dispatch(req, res, Body{qt_(req.body), QString(), static_cast<qint64>(req.body.size())});
    };
    // Requests with a body read it themselves: the library would refuse form
    // bodies above 8 KiB.
    const auto bodyHandler = [this](const httplib::Request &req,
                                    httplib::Response &res,
                                    const httplib::ContentReader &reader) {
        Body body;
        const QString dir = spoolDir(req);
        // A read rate holds each piece back until the rate allows it.
        const qint64 rate = bodyReadRate(req);
        QElapsedTimer readClock;
        readClock.start();
        qint64 read = 0;
        // Tells the reader whether to go on, after waiting if the client is ahead of the rate.
        // With 1000 bytes per second and 500 bytes read after 100 ms, 500 * 1000 / 1000 - 100
        // gives a pause of 400 ms. While nothing is read, the receive window fills and slows the
        // client. False comes from a service that is stopping and ends the reading.
        const auto paced = [this, rate, &readClock, &read](size_t length) {
            read += static_cast<qint64>(length);
            if (rate <= 0)
                return true;
            const qint64 aheadMs = read * 1000 / rate - readClock.elapsed();
            return aheadMs <= 0 || pause(static_cast<int>(aheadMs));
        };
        // The reader's result is not looked at in either branch, so a body that broke off is still
        // recorded and answered with the bytes that arrived.
        if (dir.isEmpty()) {
            reader([&body, &paced](const char *data, size_t length) {
                body.bytes.append(data, static_cast<int>(length));
                return paced(length);
            });
            body.size = body.bytes.size();
        } else {
            // Streamed to disk: a cut body keeps what arrived.
            QTemporaryFile file(dir + QStringLiteral("/body-XXXXXX"));
            // The file has to outlive this handler, because the recorded request names it. Whoever
            // reads the record also has to remove it.
            file.setAutoRemove(false);
            if (!file.open()) {
                // This request ends here without dispatch, so it does not appear among the
                // recorded requests.
                res.status = 507;
                return;
            }
            // The name is final only after open, which replaces the XXXXXX.
            body.file = file.fileName();
            reader([&body, &file, &paced](const char *data, size_t length) {
                const auto wanted = static_cast<qint64>(length);
                // A short write, as on a full disk, ends the reading; size then counts the pieces
                // written in full.
                if (file.write(data, wanted) != wanted)
                    return false;
                body.size += wanted;
                return paced(length);
            });
            // Flushes the file before dispatch, so that a handler opening it by name finds all the
            // bytes.
            file.close();
        }
        dispatch(req, res, body);
    };
    // Every path, those with a line break (decoded from %0A) too.
    const std::string any = "[\\s\\S]*";
    m_server->Get(any, handler);
    m_server->Post(any, bodyHandler);
    m_server->Put(any, bodyHandler);
    m_server->Patch(any, bodyHandler);
    m_server->Delete(any, bodyHandler);
    m_server->Options(any, handler);

    int bound = -1;
    // Port 0 lets the system choose a free port, which keeps test programs running side by side
    // from colliding.
    if (port == 0)
        bound = m_server->bind_to_any_port("127.0.0.1");
    else
        bound = m_server->bind_to_port("127.0.0.1", port) ? port : -1;
    if (bound <= 0) {
        m_server.reset();
        return false;
    }
    m_port = static_cast<quint16>(bound);
    // Cleared before the thread starts. Left set from an earlier stop, it would make pause and
    // waitForRelease fail at once.
    m_stopping = false;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // The socket already listens; this only waits for the accept loop.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// Wakes the waiting replies first, then ends the accept loop and joins. In another order the join
// could last until a stalled reply gives up, up to 120 seconds. Does nothing when no server
// exists, so a second call is harmless.
void TestService::stop()
{
    if (!m_server)
        return;
    {
        std::lock_guard<std::mutex> lock(m_stallMutex);
        m_stopping = true;
    }
    m_stallChanged.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
    // Only after the join, since the thread runs inside this object. The empty pointer is what
    // lets start work again.
    m_server.reset();
}

bool TestService::isRunning() const
{
    return m_server && m_server->is_running();
}

// The port is kept after stop, so addresses go on naming the last one used.
QString TestService::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

// The path has to begin with a slash, because it follows the port directly.
QUrl TestService::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("https://") + hostAndPort() + pathAndQuery, QUrl::TolerantMode);
}

bool TestService::putFile(const QString &path, const QByteArray &content)
{
    // Cleaning resolves ".." before the check below: with "/t/files" as the folder, "../x" becomes
    // "/t/x" and is refused. The slash in the comparison also keeps out a sibling such as
    // "/t/files2/x".
    const QString full = QDir::cleanPath(m_filesDir + QLatin1Char('/') + path);
    if (!full.startsWith(m_filesDir + QLatin1Char('/')))
        return false;
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// An empty token switches the check in answer off. May be called while the service runs.
void TestService::setRequiredToken(const QByteArray &accessToken)
{
    QMutexLocker locker(&m_mutex);
    m_requiredToken = accessToken;
}

namespace {

// A pattern of request paths: "." matches a line break too, which a decoded
// path may hold.
QRegularExpression pathRule(const QString &pathPattern)
{
    // Anchored, so a pattern has to match the whole path: "/update/.*" does not match
    // "/x/update/a".
    return QRegularExpression(QRegularExpression::anchoredPattern(pathPattern),
                              QRegularExpression::DotMatchesEverythingOption);
}

} // namespace

// The newest route goes to the front, so it takes precedence over older ones, the defaults
// included. An empty method matches any. The handler runs on a worker thread, possibly several at
// a time, without m_mutex held.
void TestService::setHandler(const QByteArray &method, const QString &pathPattern, Handler handler)
{
    QMutexLocker locker(&m_mutex);
    m_routes.prepend({method, pathRule(pathPattern), std::move(handler)});
}

// Matching bodies go to files in dir, which has to exist, or the request gets 507. As the newest
// rule wins, an empty dir brings a path back to memory.
void TestService::setBodySpool(const QByteArray &method,
                               const QString &pathPattern,
                               const QString &dir)
{
    QMutexLocker locker(&m_mutex);
    m_spools.prepend({method, pathRule(pathPattern), dir});
}

namespace {

// The first rule (a spool, a read rate) for the request's method and path;
// null when none matches.
template<typename Rule>
const Rule *firstRule(const QList<Rule> &rules, const httplib::Request &req)
{
    // Callers hold m_mutex until they have finished with the returned pointer, because it leads
    // into their list.
    const QString path = QString::fromUtf8(qt_(req.path));
    const QByteArray method = qt_(req.method);
    for (const Rule &rule : rules) {
        if ((rule.method.isEmpty() || rule.method == method) && rule.pattern.match(path).hasMatch())
            return &rule;
    }
    return nullptr;
}

} // namespace

QString TestService::spoolDir(const httplib::Request &req) const
{
    QMutexLocker locker(&m_mutex);
    const Spool *spool = firstRule(m_spools, req);
    return spool ? spool->dir : QString();
}

// Read when start sets up the listening socket, so a running service keeps its limits. Zero leaves
// the system's default.
void TestService::setLinkLimits(int segmentBytes, int receiveBufferBytes)
{
    m_segmentBytes = segmentBytes;
    m_receiveBufferBytes = receiveBufferBytes;
}

// A rate of zero or less means unlimited, so a newer rule with zero can lift an older, broader
// limit.
void TestService::setBodyReadRate(const QByteArray &method,
                                  const QString &pathPattern,
                                  qint64 bytesPerSecond)
{
    QMutexLocker locker(&m_mutex);
    m_readRates.prepend({method, pathRule(pathPattern), bytesPerSecond});
}

qint64 TestService::bodyReadRate(const httplib::Request &req) const
{
    QMutexLocker locker(&m_mutex);
    const ReadRate *rate = firstRule(m_readRates, req);
    return rate ? rate->bytesPerSecond : 0;
}

// Keyed by the exact decoded path without its query, not by a pattern as handlers are.
void TestService::setFault(const QString &path, const Fault &fault)
{
    QMutexLocker locker(&m_mutex);
    m_faults.insert(path, fault);
}

void TestService::clearFault(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    m_faults.remove(path);
}

void TestService::clearFaults()
{
    QMutexLocker locker(&m_mutex);
    m_faults.clear();
}

// Releases the replies waiting now, not later ones. A reply that noted generation 3 goes on when
// it sees 4; one that begins afterwards notes 4 and waits for the next release.
void TestService::releaseStalls()
{
    {
        std::lock_guard<std::mutex> lock(m_stallMutex);
        ++m_stallGeneration;
    }
    m_stallChanged.notify_all();
}

QList<RecordedRequest> TestService::requests() const
{
    QMutexLocker locker(&m_mutex);
    return m_records;
}

int TestService::requestCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_records.size();
}

// Gives a default-made record when nothing has been recorded.
RecordedRequest TestService::lastRequest() const
{
    QMutexLocker locker(&m_mutex);
    return m_records.isEmpty() ? RecordedRequest() : m_records.last();
}

void TestService::clearRequests()
{
    QMutexLocker locker(&m_mutex);
    m_records.clear();
}

// Called on a worker thread, before any fault or handler, so a request that ends in a reset or a
// stall is recorded too.
RecordedRequest TestService::record(const httplib::Request &req, const Body &body)
{
    RecordedRequest request;
    request.method = qt_(req.method);
    request.target = qt_(req.target);
    request.path = qt_(req.path);
    request.version = qt_(req.version);
    for (const auto &header : req.headers)
        request.headers.append({qt_(header.first), qt_(header.second)});
    request.body = body.bytes;
    request.bodyFile = body.file;
    request.bodySize = body.size;
    request.remotePort = req.remote_port;
    request.receivedAt = QDateTime::currentDateTimeUtc();
    int count = 0;
    {
        QMutexLocker locker(&m_mutex);
        m_records.append(request);
        // Taken under the same lock as the append, so that requests arriving together get
        // different counts. After clearRequests the count begins at 1 again.
        count = m_records.size();
    }
    // Queued, so the signal is emitted in the service's own thread and needs its event loop to
    // run. By then the list may hold more than count requests.
    QMetaObject::invokeMethod(
        this,
        [this, count] { emit requestReceived(count); },
        Qt::QueuedConnection);
    return request;
}

// Looks up the fault for the request's path and uses up one of its turns. A request with another
// method leaves the fault untouched. The caller gets a copy made before the turn is counted, which
// stays valid when the last turn removes the entry.
bool TestService::takeFault(const RecordedRequest &request, Fault *fault)
{
    QMutexLocker locker(&m_mutex);
    auto it = m_faults.find(QString::fromUtf8(request.path));
    if (it == m_faults.end())
        return false;
    if (!it->method().isEmpty() && it->method() != request.method)
        return false;
    *fault = *it;
    it->consumeOne();
    if (it->remaining() == 0)
        m_faults.erase(it);
    return true;
}

void TestService::dispatch(const httplib::Request &req, httplib::Response &res, const Body &body)
{
    const RecordedRequest request = record(req, body);
    const int fd = socketOf(req);
    // A POST's Range names the part of an upload it carries, not a part of the answer.
    if (req.method == "POST")
        const_cast<httplib::Request &>(req).ranges.clear();

    // Just a starting value; the fault is used only after takeFault has overwritten it.
    Fault fault = Fault::delay(0);
    if (!takeFault(request, &fault)) {
        writeReply(answer(request), req, res);
        return;
    }
    if (fault.ignoresRange()) {
        // The library cuts every answer to the requested range unless the
        // request names none.
        const_cast<httplib::Request &>(req).ranges.clear();
    }
    // Fails when the service stops or the client leaves during the delay. No answer is written
    // then.
    if (!pause(fault.delayMs(), fd)) {
        resetConnection(fd);
        return;
    }
    // For a plain delay this adds just the fault's headers, and the normal answer follows. The
    // other kinds make the whole reply themselves.
    applyFault(fault, req, res);
    if (fault.kind() == Fault::Kind::Delay)
        writeReply(answer(request), req, res);
}

// Turns a fault into a reply. The providers set here run later, while the library sends, so they
// capture copies of the body and the numbers rather than references to locals.
void TestService::applyFault(const Fault &fault,
                             const httplib::Request &req,
                             httplib::Response &res)
{
    const int fd = socketOf(req);
    for (const auto &header : fault.headers())
        res.set_header(std_(header.first), std_(header.second));
    const std::string body = std_(fault.body());

    switch (fault.kind()) {
    case Fault::Kind::Delay:
        return;
    case Fault::Kind::Status:
        res.status = fault.statusCode();
        res.set_content(body, std_(fault.contentType()));
        return;
    case Fault::Kind::Reset:
        resetConnection(fd);
        return;
    case Fault::Kind::RawReply:
        // The body holds the complete reply, status line included, and goes straight into the TLS
        // session, past the library's formatting.
        if (req.ssl) {
            SSL *ssl = const_cast<SSL *>(req.ssl);
            SSL_write(ssl, body.data(), static_cast<int>(body.size()));
        }
        // Whatever the library writes after this goes nowhere.
        ::shutdown(fd, SHUT_WR);
        return;
    case Fault::Kind::StallAfterHeaders:
        res.status = 200;
        res.set_content_provider(body.size(),
                                 std_(fault.contentType()),
                                 [this, fd, body](size_t offset, size_t, httplib::DataSink &sink) {
                                     // The library has sent the headers before it first asks for
                                     // the body, so waiting at offset 0 stalls between the two.
                                     // False breaks the connection off.
                                     if (offset == 0 && !waitForRelease(fd))
                                         return false;
                                     return sink.write(body.data() + offset, body.size() - offset);
                                 });
        return;
    // The announced length is that of the whole body. With 100 bytes and sentBytes 40, the client
    // is promised 100, receives 40 and then loses the connection. sentBytes must not exceed the
    // body's size.
    case Fault::Kind::Truncate: {
        const size_t sent = static_cast<size_t>(fault.sentBytes());
        res.status = 200;
        res.set_content_provider(body.size(),
                                 std_(fault.contentType()),
                                 [body, sent](size_t offset, size_t, httplib::DataSink &sink) {
                                     if (offset < sent)
                                         sink.write(body.data() + offset, sent - offset);
                                     return false;
                                 });
        return;
    }
    case Fault::Kind::Endless: {
        const std::string piece(static_cast<size_t>(fault.chunkBytes()), 'e');
        const int interval = fault.intervalMs();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(StallLimitMs);
        res.status = 200;
        // Balanced by the last callback below, which the library runs when it is done with the
        // provider, whether or not the transfer succeeded.
        ++m_activeFeeds;
        res.set_chunked_content_provider(
            std_(fault.contentType()),
            [this, fd, piece, interval, end](size_t, httplib::DataSink &sink) {
                // Ends with the client, the service or, at the latest, the stall limit.
                if (!pause(interval, fd) || std::chrono::steady_clock::now() > end)
                    return false;
                return sink.write(piece.data(), piece.size());
            },
            [this](bool) { --m_activeFeeds; });
        return;
    }
    case Fault::Kind::Trickle: {
        const size_t chunk = static_cast<size_t>(fault.chunkBytes());
        const int interval = fault.intervalMs();
        res.status = 200;
        res.set_content_provider(body.size(),
                                 std_(fault.contentType()),
                                 [this, fd, body, chunk, interval](size_t offset,
                                                                   size_t,
                                                                   httplib::DataSink &sink) {
                                     // The first chunk goes out without a pause. A body of 10
                                     // bytes in chunks of 4 arrives as 4, 4 and 2, with two pauses
                                     // between.
                                     if (offset > 0 && !pause(interval, fd))
                                         return false;
                                     return sink.write(body.data() + offset,
                                                       std::min(chunk, body.size() - offset));
                                 });
        return;
    }
    }
}

// Checks the token first, then tries the routes from newest to oldest, then the files folder, and
// ends with 404. A test's own handler under a guarded prefix is therefore not reached without the
// token.
Reply TestService::answer(const RecordedRequest &request)
{
    QByteArray token;
    QList<Route> routes;
    {
        // Copied out so that handlers run without the mutex: they may call the service's own
        // setters, and a slow one does not hold up other requests.
        QMutexLocker locker(&m_mutex);
        token = m_requiredToken;
        routes = m_routes;
    }
    const QString path = QString::fromUtf8(request.path);
    const bool guarded = path.startsWith(QLatin1String("/mfs/"))
                         || path.startsWith(QLatin1String("/rest/"))
                         || path.startsWith(QLatin1String("/opin/"));
    if (!token.isEmpty() && guarded && request.header("Authorization") != "Bearer " + token)
        return Reply::error(401, 401, "Unauthorized", "invalid-token", {}, request.header("X-ID"));

    for (const Route &route : routes) {
        if ((route.method.isEmpty() || route.method == request.method)
            && route.pattern.match(path).hasMatch())
            return route.handler(request);
    }
    if (request.method == "GET" && path.startsWith(QLatin1String("/mfs/")))
        return serveFile(request);
    return Reply::error(404, 404, "No such resource", "not-found", {}, request.header("X-ID"));
}

Reply TestService::serveFile(const RecordedRequest &request) const
{
    // Cuts the prefix by its length, so "/mfs/a/b" becomes "/a/b". The path has to begin with
    // "/mfs".
    const QString relative = QString::fromUtf8(request.path).mid(int(qstrlen("/mfs")));
    const QString full = QDir::cleanPath(m_filesDir + relative);
    QFile file(full);
    // The path was cleaned above, so one that climbs out with ".." fails this comparison and gets
    // the same 404 as a missing file. A folder gets it too.
    if (!full.startsWith(m_filesDir + QLatin1Char('/')) || !QFileInfo(full).isFile()
        || !file.open(QIODevice::ReadOnly))
        return Reply::error(404, 404, "No such file", "not-found", {}, request.header("X-ID"));
    // A file of exactly 8388608 bytes is still read into memory. A larger one is opened again by
    // name in writeReply, so it has to stay in place until then.
    if (file.size() > StreamedFileBytes) {
        // Sent from the file as it goes, so that the service's memory stays
        // flat however large the file.
        Reply reply = Reply::ok(QByteArray(), QByteArrayLiteral("application/octet-stream"));
        reply.bodyFile = full;
        return reply;
    }
    return Reply::ok(file.readAll(), QByteArrayLiteral("application/octet-stream"));
}

// Passes a finished reply to the library in one of three forms: made in pieces, held in memory, or
// read from a file.
void TestService::writeReply(const Reply &reply,
                             const httplib::Request &req,
                             httplib::Response &res)
{
    if (reply.streamed) {
        writeStreamed(reply, req, res);
        return;
    }
    // Left unset, the library answers a range request with 206 and the range.
    res.status = reply.status == 200 && !req.ranges.empty() ? -1 : reply.status;
    for (const auto &header : reply.headers)
        res.set_header(std_(header.first), std_(header.second));
    if (reply.bodyFile.isEmpty()) {
        res.set_content(std_(reply.body), std_(reply.contentType));
        return;
    }
    // Shared with the provider, which keeps the file open after this method has returned.
    auto file = std::make_shared<QFile>(reply.bodyFile);
    if (!file->open(QIODevice::ReadOnly)) {
        res.status = 500;
        return;
    }
    // The library asks for the pieces of the requested range, if any.
    res.set_content_provider(static_cast<size_t>(file->size()),
                             std_(reply.contentType),
                             [file](size_t offset, size_t length, httplib::DataSink &sink) {
                                 if (!file->seek(static_cast<qint64>(offset)))
                                     return false;
                                 // At most 1 MiB per call, so a range of 3 MiB takes three calls.
                                 // An empty read, as from a file that has become shorter, ends the
                                 // transfer instead of asking for ever.
                                 const QByteArray piece = file->read(
                                     static_cast<qint64>(std::min<size_t>(length, 1 << 20)));
                                 return !piece.isEmpty()
                                        && sink.write(piece.constData(),
                                                      static_cast<size_t>(piece.size()));
                             });
}

namespace {

// The body of a streamed answer as it is sent: the piece in hand and where
// it begins. A body made whole is one piece; a made one comes a piece at a
// time, and only the piece in hand is held.
struct StreamedBody
{
    std::function<QByteArray()> next;
    QByteArray piece;
    size_t start = 0;
    // True from the start for a body made whole; otherwise set when next returns an empty piece.
    bool ended = false;

    size_t end() const { return start + static_cast<size_t>(piece.size()); }
    // Moves on until the piece in hand holds offset or the body has ended.
    void reach(size_t offset)
    {
        // Offsets must not go backwards, since passed pieces are gone. With pieces of 100 and 50
        // bytes, offset 100 moves start to 100 and end to 150; offset 150 then fetches an empty
        // piece and ends the body.
        while (!ended && offset >= end()) {
            start = end();
            piece = next ? next() : QByteArray();
            ended = piece.isEmpty();
        }
    }
};

} // namespace

// Sends the reply in chunks without announcing a length, because a body made in pieces has no
// known size, and puts the requested break into it.
void TestService::writeStreamed(const Reply &reply,
                                const httplib::Request &req,
                                httplib::Response &res)
{
    res.status = reply.status;
    for (const auto &header : reply.headers)
        res.set_header(std_(header.first), std_(header.second));
    const auto body = std::make_shared<StreamedBody>();
    if (reply.bodyPieces) {
        body->next = reply.bodyPieces;
    } else {
        // The reply's own bytes, shared: a listing of 100,000 files is
        // 24 MB, and a copy of it would count in the memory of the process
        // under test.
        body->piece = reply.body;
        body->ended = true;
    }
    const BodyBreak::Kind kind = reply.bodyBreak.kind;
    // A break past the end comes at the end, before the last chunk.
    const size_t at = kind == BodyBreak::Kind::None
                          ? std::numeric_limits<size_t>::max()
                          : static_cast<size_t>(std::max<qint64>(reply.bodyBreak.at, 0));
    const int fd = socketOf(req);
    const auto provide = [this, body, at, kind, fd](size_t offset, httplib::DataSink &sink) {
        body->reach(offset);
        const bool atEnd = body->ended && offset >= body->end();
        // Writes stop exactly at the break, so offset is sure to meet it. With one long piece and
        // a break at 100000, the writes cover 0 to 65536 and 65536 to 100000, then the break
        // comes, then 100000 to 165536.
        if (kind != BodyBreak::Kind::None && (offset == at || (atEnd && at > offset))) {
            // Ending without the last chunk lets the client see that the body is incomplete.
            if (kind == BodyBreak::Kind::Cut)
                return false;
            const bool goOn =
                kind == BodyBreak::Kind::Stall ? waitForRelease(fd) : pause(SplitPauseMs, fd);
            if (!goOn)
                return false;
        }
        if (atEnd) {
            sink.done();
            return true;
        }
        const size_t end =
            std::min({offset < at ? at : body->end(), body->end(), offset + StreamPiece});
        // Offsets count from the start of the body, so the piece's own start is subtracted.
        return sink.write(body->piece.constData() + (offset - body->start), end - offset);
    };
    res.set_chunked_content_provider(std_(reply.contentType), provide);
}

// True when the full time has passed, false when the service stops or the peer leaves. Wakes from
// releaseStalls do not shorten it, as the loop checks the clock. Slices are not trimmed: 50 ms
// undisturbed ends after about 60. With 0 ms the peer is not looked at.
bool TestService::pause(int ms, int fd) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(m_stallMutex);
    while (!m_stopping && std::chrono::steady_clock::now() < end) {
        m_stallChanged.wait_for(lock, std::chrono::milliseconds(SliceMs));
        if (peerGone(fd))
            return false;
    }
    return !m_stopping;
}

// True only after a call to releaseStalls; a stop, a departed peer or the stall limit gives false.
bool TestService::waitForRelease(int fd)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(StallLimitMs);
    std::unique_lock<std::mutex> lock(m_stallMutex);
    // Noted under the lock before the stall is counted, so a release made once m_activeStalls
    // shows this reply is not missed.
    const quint64 generation = m_stallGeneration;
    ++m_activeStalls;
    bool released = false;
    while (!m_stopping && std::chrono::steady_clock::now() < end) {
        if (m_stallGeneration != generation) {
            released = true;
            break;
        }
        if (peerGone(fd))
            break;
        m_stallChanged.wait_for(lock, std::chrono::milliseconds(SliceMs));
    }
    --m_activeStalls;
    return released;
}

} // namespace TestSupport
