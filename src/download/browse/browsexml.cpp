#include "download/browse/browsexml.h"

#include "mftp/xml/xmlfields.h"

#include <QDateTime>

#include <limits>

namespace {

// The digits of text from position at on; -1 unless all are digits.
int digitsAt(const QChar *text, int at, int count)
{
    int value = 0;
    for (int i = at; i < at + count; ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return -1;
        value = value * 10 + (text[i].unicode() - '0');
    }
    return value;
}

// A time of the service as the UTC time it is. The usual text
// ("2021-03-01-T10:00:00Z") is read here: QDateTime::fromString would take
// it as a local time first, which looks the zone up for every value (a
// folder of 100,000 files spent most of its reading there) and, in the
// hour a daylight-saving change skips, gives another time.
QDateTime utcTime(const QString &text)
{
    const QChar *c = text.constData();
    if (text.size() == 21 && c[4] == QLatin1Char('-') && c[7] == QLatin1Char('-')
        && c[10] == QLatin1Char('-') && c[11] == QLatin1Char('T') && c[14] == QLatin1Char(':')
        && c[17] == QLatin1Char(':') && c[20] == QLatin1Char('Z')) {
        const int year = digitsAt(c, 0, 4), month = digitsAt(c, 5, 2), day = digitsAt(c, 8, 2);
        const int hour = digitsAt(c, 12, 2), minute = digitsAt(c, 15, 2);
        const int second = digitsAt(c, 18, 2);
        if (year >= 0 && month >= 0 && day >= 0 && hour >= 0 && minute >= 0 && second >= 0) {
            const QDate date(year, month, day);
            const QTime time(hour, minute, second);
            return date.isValid() && time.isValid() ? QDateTime(date, time, Qt::UTC) : QDateTime();
        }
    }
    QDateTime time = Mftp::Xml::serverTime(text);
    if (time.isValid())
        time.setTimeSpec(Qt::UTC);
    return time;
}

} // namespace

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
    const QDateTime time = utcTime(text);
    if (!time.isValid())
        return std::numeric_limits<quint32>::max();
    return time.toSecsSinceEpoch();
}

quint32 attributeTime(const QStringRef &text)
{
    const QDateTime time = utcTime(text.toString());
    if (!time.isValid())
        return 0;
    const qint64 seconds = time.toSecsSinceEpoch();
    if (seconds < 0 || seconds > std::numeric_limits<quint32>::max())
        return 0;
    return quint32(seconds);
}

} // namespace BrowseXml
