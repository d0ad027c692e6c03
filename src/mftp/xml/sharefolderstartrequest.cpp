/*
 * Fills the record from the stream in one pass; if an error stops it, the fields read so far stay
 * filled.
 */
#include "mftp/xml/sharefolderstartrequest.h"

#include "mftp/xml/xmlfields.h"

#include <QXmlStreamReader>

namespace Mftp {

MShareFolderStartRequest::MShareFolderStartRequest(QXmlStreamReader &reader)
{
    while (!reader.atEnd()) {
        reader.readNext();
        // Each later token sets ok again, so the last one decides: a reply cut off after good
        // elements still ends with false. The document start alone proves nothing and leaves ok as
        // it was.
        if (reader.tokenType() != QXmlStreamReader::StartDocument)
            ok = !reader.hasError();
        if (reader.hasError())
            return;
        if (!reader.isStartElement())
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.name() == QLatin1String("sharedFolder")) {
            path = attributes.value(QLatin1String("path")).toString();
            uuid = attributes.value(QLatin1String("uuid")).toString();
            title = attributes.value(QLatin1String("title")).toString();
            time = Xml::serverTime(attributes.value(QLatin1String("time")).toString());
            host = attributes.value(QLatin1String("host")).toString();
        } else if (reader.name() == QLatin1String("webGuiRedirUrl")) {
            url = attributes.value(QLatin1String("url")).toString();
        }
    }
}

} // namespace Mftp
