#pragma once

#include "support/fault.h"
#include "support/maintenancedesk.h"
#include "support/recordedrequest.h"
#include "support/remotetree.h"
#include "support/testcertificate.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

namespace TestSupport {

// The loopback stand-in for the service: HTTPS on 127.0.0.1 at a port the
// system picks, with a certificate authority and server certificate made
// for the run. It records every request it receives, answers the paths of
// the service's API that the client uses, and fails on purpose where a test
// scripted a fault.
//
// Tests create it on their own thread and call start(); requests are served
// on the service's own threads, so every member may be called from the test
// while requests run (one mutex guards the record, the faults and the
// routes). requestReceived() is emitted on the thread that created the
// service. Stopping waits for the requests in progress; a stalled request is
// released by the stop.
//
// The file-system API: GET /mfs/<path> answers with the bytes of
// <filesDir>/<path> (with byte ranges: status 206); a path that names no
// file gets 404 with the service's XML error body. The remote tree (see
// remotetree.h) answers the listings, the changes to the tree and the share
// actions. Any other path without a route answers 404 the same way.
class TestService : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<Reply(const RecordedRequest &)>;

    explicit TestService(QObject *parent = nullptr);
    ~TestService() override;

    // Set before start(). Without them the service uses a temporary folder
    // of its own and makes a new authority and a server certificate for
    // 127.0.0.1 and localhost.
    void setFilesDir(const QString &dir);
    void setIdentity(const TestCertificate &authority, const TlsIdentity &identity);
    // Before start(): the TCP segment size and receive buffer of every
    // connection (0: the system's), so that a sender sees a network of that
    // kind rather than loopback's 64 KiB segments and megabytes of buffer;
    // with a body read rate its progress then follows what was read.
    void setLinkLimits(int segmentBytes, int receiveBufferBytes);

    // Listens on 127.0.0.1; port 0 lets the system pick a free one.
    bool start(quint16 port = 0);
    void stop();
    bool isRunning() const;

    quint16 port() const { return m_port; }
    // "127.0.0.1:<port>"
    QString hostAndPort() const;
    // https://127.0.0.1:<port> followed by the given path and query, as is.
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;
    TestCertificate authority() const { return m_authority; }
    QSslCertificate authorityCertificate() const { return m_authority.toQt(); }
    // The authority in PEM form, written to a file when the service starts
    // (for curl --cacert and for the development edition's environment).
    QString authorityFile() const { return m_authorityFile; }
    QString filesDir() const { return m_filesDir; }
    // Puts a file into the store (parent folders are made).
    bool putFile(const QString &path, const QByteArray &content);

    // When set, requests below /mfs/, /rest/ and /opin/ must carry
    // "Authorization: Bearer <token>" or get 401.
    void setRequiredToken(const QByteArray &accessToken);

    // Adds a route: requests with this method (empty: any) whose decoded
    // path matches the whole pattern. Later routes win over earlier ones and
    // over the built-in file-system API.
    void setHandler(const QByteArray &method, const QString &pathPattern, Handler handler);
    // Bodies of requests with this method whose decoded path matches the
    // whole pattern are written to a new file in dir while they arrive, not
    // kept in memory: the record's body stays empty and names the file
    // (bodyFile, bodySize). The route's handler owns the file.
    void setBodySpool(const QByteArray &method, const QString &pathPattern, const QString &dir);
    // Bodies of requests with this method whose decoded path matches the
    // whole pattern are read at most bytesPerSecond (0: as they come), so the
    // sender is held to that rate as by a slow link; from the next request on.
    void setBodyReadRate(const QByteArray &method,
                         const QString &pathPattern,
                         qint64 bytesPerSecond);
    // Drops the routes tests added; the remote tree's stay.
    void clearHandlers();

    // Faults are looked up by the decoded path, exactly.
    void setFault(const QString &path, const Fault &fault);
    void clearFault(const QString &path);
    void clearFaults();
    // Lets every stalled reply go on with its body.
    void releaseStalls();
    // Replies stalled right now.
    int activeStalls() const { return m_activeStalls.load(); }
    // Endless replies being sent right now.
    int activeFeeds() const { return m_activeFeeds.load(); }

    // The remote tree behind the file-system and share routes.
    RemoteTree &tree() { return m_tree; }
    // The maintenance host: tasks, re-upload lists, device checks, diagnostics.
    MaintenanceDesk &maintenance() { return m_maintenance; }

    QList<RecordedRequest> requests() const;
    int requestCount() const;
    RecordedRequest lastRequest() const;
    void clearRequests();
    // TCP connections accepted so far, TLS handshake or not.
    int connectionCount() const { return m_connections.load(); }

signals:
    void requestReceived(int count);

private:
    struct Route
    {
        QByteArray method;
        QRegularExpression pattern;
        Handler handler;
    };

    struct Spool
    {
        QByteArray method;
        QRegularExpression pattern;
        QString dir;
    };

    struct ReadRate
    {
        QByteArray method;
        QRegularExpression pattern;
        qint64 bytesPerSecond = 0;
    };

    // The body as received: in memory, or spooled to a file.
    struct Body
    {
        QByteArray bytes;
        QString file;
        qint64 size = 0;
    };

    void dispatch(const httplib::Request &req, httplib::Response &res, const Body &body);
    RecordedRequest record(const httplib::Request &req, const Body &body);
    // The folder for this request's body; empty: memory.
    QString spoolDir(const httplib::Request &req) const;
    // Bytes per second this request's body is read at; 0: no limit.
    qint64 bodyReadRate(const httplib::Request &req) const;
    bool takeFault(const RecordedRequest &request, Fault *fault);
    void applyFault(const Fault &fault, const httplib::Request &req, httplib::Response &res);
    Reply answer(const RecordedRequest &request);
    Reply serveFile(const RecordedRequest &request) const;
    // Sleeps in short slices; false when the service stops meanwhile.
    bool pause(int ms, int fd = -1) const;
    bool waitForRelease(int fd);
    void writeReply(const Reply &reply, const httplib::Request &req, httplib::Response &res);
    // A streamed reply: chunked, in pieces, broken off as it says.
    void writeStreamed(const Reply &reply, const httplib::Request &req, httplib::Response &res);

    RemoteTree m_tree;
    MaintenanceDesk m_maintenance;
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    quint16 m_port = 0;
    int m_segmentBytes = 0;
    int m_receiveBufferBytes = 0;
    TestCertificate m_authority;
    TlsIdentity m_identity;
    QString m_filesDir;
    QString m_authorityFile;
    std::unique_ptr<QTemporaryDir> m_tempDir;

    // Guards m_records, m_faults, m_routes, m_spools, m_readRates and
    // m_requiredToken.
    mutable QMutex m_mutex;
    QList<RecordedRequest> m_records;
    QHash<QString, Fault> m_faults;
    QList<Route> m_routes;
    QList<Spool> m_spools;
    QList<ReadRate> m_readRates;
    QByteArray m_requiredToken;

    // Guards m_stallGeneration; m_stallChanged wakes stalled replies.
    mutable std::mutex m_stallMutex;
    mutable std::condition_variable m_stallChanged;
    quint64 m_stallGeneration = 0;
    std::atomic<int> m_activeStalls{0};
    std::atomic<int> m_activeFeeds{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
};

} // namespace TestSupport
