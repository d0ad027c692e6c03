#include "download/browse/browsexml.h"

#include "mftp/xml/xmlfields.h"

#include <limits>

namespace BrowseXml {

bool enterElement(QXmlStreamReader &reader, bool *handedOver)
{
    *handedOver = reader.isStartElement();
    if (*handedOver)
        return true;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement())
            return true;
        // The element that holds this reader's place has ended: nothing
        // left to read.
        if (reader.isEndElement())
            return false;
    }
    return false;
}

bool readText(QXmlStreamReader &reader, QString *text)
{
    const QString read = reader.readElementText(QXmlStreamReader::SkipChildElements);
    if (read.isEmpty())
        return false;
    *text = read;
    return true;
}

qint64 revisionTime(const QString &text)
{
    QDateTime time = Mftp::Xml::serverTime(text);
    if (!time.isValid())
        return std::numeric_limits<quint32>::max();
    time.setTimeSpec(Qt::UTC);
    return time.toSecsSinceEpoch();
}

quint32 attributeTime(const QStringRef &text)
{
    QDateTime time = Mftp::Xml::serverTime(text.toString());
    if (!time.isValid())
        return 0;
    time.setTimeSpec(Qt::UTC);
    const qint64 seconds = time.toSecsSinceEpoch();
    if (seconds < 0 || seconds > std::numeric_limits<quint32>::max())
        return 0;
    return quint32(seconds);
}

} // namespace BrowseXml
