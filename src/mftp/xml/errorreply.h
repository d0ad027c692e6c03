#pragma once

#include <QString>

class QXmlStreamReader;

namespace Mftp {

// The service's error body of a failed request (root element "error"). A body
// that is not XML (an HTML page, an empty body) still gives a record: code 0,
// reason "client-xml-parse-error" and the parser's message. Plain value.
struct ErrorReply
{
    ErrorReply() = default;
    // Reads a complete error body from the stream's current token.
    explicit ErrorReply(QXmlStreamReader &reader);

    int code = 0;
    QString message;
    QString reason;
    QString hostname;  // the host name that the service reports
    QString requestId; // "x-id"
    QString cause;     // the lock cause word on lock replies, such as "PAYMENT_LOCK"
};

} // namespace Mftp
