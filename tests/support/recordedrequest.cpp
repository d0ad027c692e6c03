/*
 * Looks up headers and the query in a recorded request, and builds the success and XML error
 * replies that route handlers return.
 */
#include "support/recordedrequest.h"

namespace TestSupport {

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Gives the first match when a header was sent more than once. A missing header and an empty one
// both give an empty value; hasHeader tells them apart.
QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

QByteArray RecordedRequest::rawQuery() const
{
    const int mark = target.indexOf('?');
    // Splits at the first question mark only: "/a?b=1?2" gives "b=1?2". "/a" and "/a?" both give
    // an empty query.
    return mark < 0 ? QByteArray() : target.mid(mark + 1);
}

// A plus sign stays a plus sign, since QUrlQuery does not read it as a space.
QUrlQuery RecordedRequest::query() const
{
    return QUrlQuery(QString::fromLatin1(rawQuery()));
}

Reply Reply::ok(const QByteArray &body, const QByteArray &contentType)
{
    Reply reply;
    reply.body = body;
    reply.contentType = contentType;
    return reply;
}

// Keeps markup characters in a text from breaking the XML: "a<b" becomes "a&lt;b".
static QByteArray xmlEscaped(const QByteArray &text)
{
    return QString::fromUtf8(text).toHtmlEscaped().toUtf8();
}

QByteArray Reply::errorBody(int code,
                            const QByteArray &message,
                            const QByteArray &reason,
                            const QByteArray &cause,
                            const QByteArray &requestId)
{
    QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<error>";
    body += "<code>" + QByteArray::number(code) + "</code>";
    body += "<message>" + xmlEscaped(message) + "</message>";
    body += "<reason>" + xmlEscaped(reason) + "</reason>";
    body += "<hostname>testservice</hostname>";
    body += "<x-id>" + xmlEscaped(requestId) + "</x-id>";
    // Only the cause is left out when empty; an empty reason or request id still gets its element.
    if (!cause.isEmpty())
        body += "<cause>" + xmlEscaped(cause) + "</cause>";
    body += "</error>\n";
    return body;
}

Reply Reply::error(int status,
                   int code,
                   const QByteArray &message,
                   const QByteArray &reason,
                   const QByteArray &cause,
                   const QByteArray &requestId)
{
    // The content type stays at the default of Reply, which is XML and so fits this body.
    Reply reply;
    reply.status = status;
    reply.body = errorBody(code, message, reason, cause, requestId);
    return reply;
}

} // namespace TestSupport
