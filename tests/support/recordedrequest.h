#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QUrlQuery>

#include <functional>

namespace TestSupport {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as the test service received it: the request line, the
// headers with their names as sent, and the whole body.
struct RecordedRequest
{
    QByteArray method;
    QByteArray target; // the request target exactly as on the wire
    QByteArray path;   // the target's path, percent-decoded
    QByteArray version;
    HeaderList headers;
    QByteArray body;
    // A body the service spooled to disk (see TestService::setBodySpool):
    // the file, and its size either way.
    QString bodyFile;
    qint64 bodySize = 0;
    int remotePort = -1; // tells connections apart
    QDateTime receivedAt;

    // Header names compare without regard to case, as in HTTP.
    bool hasHeader(const QByteArray &name) const;
    QByteArray header(const QByteArray &name) const;
    // The raw (still encoded) query of the target, and its decoded items.
    QByteArray rawQuery() const;
    QUrlQuery query() const;
};

// Where and how a streamed body breaks off: at byte `at`, a pause that keeps
// the pieces before and after it apart (Split), a stall until the service's
// releaseStalls (Stall), or the end of the connection (Cut).
struct BodyBreak
{
    enum class Kind { None, Split, Stall, Cut };
    Kind kind = Kind::None;
    qint64 at = 0;
};

// The answer of a route handler.
struct Reply
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = QByteArrayLiteral("application/xml");
    HeaderList headers;
    // When set, the body is this file's content, read piece by piece while it
    // is sent (large stored files), and `body` is not used.
    QString bodyFile;
    // Sent with chunked transfer in pieces, as a streamed answer is, and
    // broken off as this says.
    bool streamed = false;
    BodyBreak bodyBreak;
    // When set on a streamed answer, the body is made while it is sent:
    // each call returns the next piece, an empty one at the end, and `body`
    // is not used. A listing of 100,000 files made whole is 24 MB in the
    // process the service runs in (a benchmark's too). Called on the
    // service's own thread, one call at a time.
    std::function<QByteArray()> bodyPieces;

    static Reply ok(const QByteArray &body,
                    const QByteArray &contentType = QByteArrayLiteral("application/xml"));
    // The service's XML error body: <error><code>..</code><message>..</message>
    // <reason>..</reason><hostname>..</hostname><x-id>..</x-id><cause>..</cause></error>;
    // an empty cause is left out.
    static Reply error(int status,
                       int code,
                       const QByteArray &message,
                       const QByteArray &reason = {},
                       const QByteArray &cause = {},
                       const QByteArray &requestId = {});
    static QByteArray errorBody(int code,
                                const QByteArray &message,
                                const QByteArray &reason = {},
                                const QByteArray &cause = {},
                                const QByteArray &requestId = {});
};

} // namespace TestSupport
