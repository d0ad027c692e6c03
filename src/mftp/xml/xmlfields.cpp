/*
 * Converts the text of service replies into values and supplies the token step used by record
 * readers. Bad input is reported through the return value, as 0, -1, false or an invalid date, so
 * callers must know which one applies. The plain functions work on raw bytes and accept just the
 * usual form.
 */
#include "mftp/xml/xmlfields.h"

#include "foundation/log/logger.h"

namespace Mftp::Xml {

namespace {

const Log::LoggerRef xmlFieldsLog("MFTPR");

} // namespace

QDateTime serverTime(const QString &text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd-'T'HH:mm:ss'Z'"));
}

bool isTrue(const QString &text)
{
    return text == QLatin1String("true");
}

qint64 toInt64(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

qint64 toSize(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok && value >= 0 ? value : -1;
}

// The caller must make sure that from + count stays within text, as the characters are read
// without a length check.
int fixedDigits(const QString &text, int from, int count)
{
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const ushort c = text.at(i).unicode();
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

qint64 plainDigits(const char *text, qsizetype size)
{
    // Eighteen digits stay below 10^18 and fit a qint64, whose limit is about 9.22 * 10^18, so the
    // loop cannot overflow; nineteen digits could.
    if (size <= 0 || size > 18)
        return -1;
    qint64 value = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool plainServiceSeconds(const char *text, qsizetype size, qint64 *seconds)
{
    const char *t = text;
    // The size is tested first, so the fixed positions up to t[20] are read only when they exist.
    if (size != 21 || t[4] != '-' || t[7] != '-' || t[10] != '-' || t[11] != 'T' || t[14] != ':'
        || t[17] != ':' || t[20] != 'Z')
        return false;
    const QDate date(int(plainDigits(t, 4)),
                     int(plainDigits(t + 5, 2)),
                     int(plainDigits(t + 8, 2)));
    const int hour = int(plainDigits(t + 12, 2));
    const int minute = int(plainDigits(t + 15, 2));
    const int second = int(plainDigits(t + 18, 2));
    // A non-digit in a time field arrives as -1 and fails here, leaving seconds untouched.
    // "1970-01-02-T01:01:01Z" passes and gives 86400 + 3600 + 60 + 1 = 90061.
    if (!date.isValid() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0
        || second > 59)
        return false;
    *seconds = QDate(1970, 1, 1).daysTo(date) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

int toInt32(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

bool readText(QXmlStreamReader &reader, QString *text)
{
    reader.readNext();
    if (!reader.isCharacters())
        return false;
    *text = reader.text().toString();
    return true;
}

void logParseError(const char *function, const QXmlStreamReader &reader)
{
    MLOG_DEBUG(xmlFieldsLog,
               QStringLiteral("%1 Error during parsing %2")
                   .arg(QLatin1String(function), reader.errorString()));
}

} // namespace Mftp::Xml
