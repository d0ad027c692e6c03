#include "mftp/xml/errorreply.h"

#include "mftp/xml/xmlfields.h"

#include <QXmlStreamReader>

namespace Mftp {

using namespace Xml;

namespace {

// The text of a simple element; an empty element gives an empty text.
QString elementText(QXmlStreamReader &reader)
{
    QString text;
    readText(reader, &text);
    return text;
}

} // namespace

ErrorReply::ErrorReply(QXmlStreamReader &reader)
{
    // A fresh stream has no current token yet; an empty body must still reach
    // the parser so that it reports why it could not be read.
    if (reader.tokenType() == QXmlStreamReader::NoToken)
        reader.readNext();
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.isStartElement()) {
            const QStringRef tag = reader.name();
            if (tag == QLatin1String("cause")) {
                cause = elementText(reader);
            } else if (tag == QLatin1String("code")) {
                code = toInt32(elementText(reader));
            } else if (tag == QLatin1String("message")) {
                message = elementText(reader);
            } else if (tag == QLatin1String("reason")) {
                reason = elementText(reader);
            } else if (tag == QLatin1String("hostname")) {
                hostname = elementText(reader);
            } else if (tag == QLatin1String("x-id")) {
                requestId = elementText(reader);
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("error")) {
            break;
        }
        if (reader.atEnd() || reader.hasError())
            break;
        reader.readNext();
    }
    if (reader.hasError()) {
        code = 0;
        reason = QStringLiteral("client-xml-parse-error");
        message = reader.errorString();
    }
}

} // namespace Mftp
