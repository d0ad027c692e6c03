#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QNetworkReply;
class QObject;

namespace mauth {

// The largest reply body an authentication request reads: a token reply or a
// discovery document is a few KiB.
constexpr qint64 MaxReplyBytes = 1024 * 1024;
// How much of an error body a log line shows.
constexpr int MaxLoggedBodyBytes = 256;

// A finished reply: HTTP status (0 when there is none), the body (empty when
// it passed MaxReplyBytes) and the reply, still readable during the call.
using reply_done = std::function<void(int status, const QByteArray &body, QNetworkReply *reply)>;

// Watches one request of the authentication code to its end: the body is
// read as it arrives and the reply aborted once it passes MaxReplyBytes, or
// once nothing moved for the idle limit (`idleMs`, else the request layer's
// idle limit), which every bit of progress restarts. `done` runs once, on
// the reply's thread, when the reply finishes (an abort finishes it as
// cancelled) and only while `context` lives; the caller deletes the reply.
void watch_reply(QNetworkReply *reply, QObject *context, reply_done done, int idleMs = 0);

// The first MaxLoggedBodyBytes of a body for a log line: printable ASCII as
// it is, every other byte as "\xNN", and the full size when it was cut.
QString body_for_log(const QByteArray &body);

} // namespace mauth
