#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace TestSupport {

// What the test service does instead of its normal answer for one path.
// Build one with the static makers, refine it with the chained setters:
//   service.setFault("/mfs/u/dev/a", Fault::status(507, errorXml).times(1));
//   service.setFault("/mfs/u/dev/b", Fault::stallAfterHeaders().withDelay(200));
class Fault
{
public:
    enum class Kind {
        Delay,             // wait, then answer normally
        Status,            // answer with this status, body and content type
        StallAfterHeaders, // send the status line and headers, then send nothing
        Reset,             // drop the TCP connection with a reset, no answer at all
        Truncate,          // announce the whole body, send only part of it, close
        RawReply,          // write these raw bytes instead of an HTTP answer, close
        Trickle,           // answer normally but send the body a few bytes at a time
        Endless,           // status 200 and a chunked body that never ends
    };

    // Waits `ms` milliseconds, then answers normally.
    static Fault delay(int ms);
    // A reply with the given status and body (an error body, a malformed body).
    static Fault status(int code,
                        const QByteArray &body = {},
                        const QByteArray &contentType = QByteArrayLiteral("application/xml"));
    // Status 200 with a body the client cannot read.
    static Fault malformedBody(
        const QByteArray &body,
        const QByteArray &contentType = QByteArrayLiteral("application/xml"));
    // Sends status 200 and headers announcing `body`, then stalls until
    // the client goes away, the test calls releaseStalls() (then the body
    // follows) or the service stops.
    static Fault stallAfterHeaders(const QByteArray &body = QByteArrayLiteral("stalled body"));
    static Fault reset();
    // Announces body.size() bytes, sends the first `sentBytes`, closes.
    static Fault truncatedBody(const QByteArray &body, int sentBytes);
    static Fault rawReply(const QByteArray &bytes);
    // Status 200 with `body`, sent `chunkBytes` at a time every `intervalMs`.
    static Fault trickle(const QByteArray &body, int chunkBytes, int intervalMs);
    // Status 200 and a chunked body of `chunkBytes` every `intervalMs` (at
    // least 1) until the client goes away or the service stops.
    static Fault endless(int chunkBytes, int intervalMs);

    // Applies only to this many requests, then the path answers normally
    // again; without it the fault stays until cleared.
    Fault &times(int count);
    // Waits this long before acting (any kind).
    Fault &withDelay(int ms);
    // Only for requests with this method ("GET", "POST", ...).
    Fault &forMethod(const QByteArray &method);
    Fault &withHeader(const QByteArray &name, const QByteArray &value);
    // Answers as if the request had no Range header: the whole body with the
    // fault's status (a service that ignores ranges; an error body that a
    // range must not cut).
    Fault &ignoringRange();

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_status; }
    const QByteArray &body() const { return m_body; }
    const QByteArray &contentType() const { return m_contentType; }
    int delayMs() const { return m_delayMs; }
    int remaining() const { return m_remaining; }
    void consumeOne();
    const QByteArray &method() const { return m_method; }
    int sentBytes() const { return m_sentBytes; }
    int chunkBytes() const { return m_chunkBytes; }
    int intervalMs() const { return m_intervalMs; }
    const QList<QPair<QByteArray, QByteArray>> &headers() const { return m_headers; }
    bool ignoresRange() const { return m_ignoresRange; }

private:
    explicit Fault(Kind kind)
        : m_kind(kind)
    {}

    Kind m_kind;
    int m_status = 200;
    QByteArray m_body;
    QByteArray m_contentType = QByteArrayLiteral("application/octet-stream");
    int m_delayMs = 0;
    int m_remaining = -1; // -1: no limit
    QByteArray m_method;
    int m_sentBytes = 0;
    int m_chunkBytes = 1;
    int m_intervalMs = 0;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    bool m_ignoresRange = false;
};

} // namespace TestSupport
