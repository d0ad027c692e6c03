#include "mftp/xml/xmlfields.h"

#include "foundation/log/logger.h"

namespace Mftp::Xml {

namespace {
const Log::LoggerRef logger("MFTPR");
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
    MLOG_DEBUG(logger,
               QStringLiteral("%1 Error during parsing %2")
                   .arg(QLatin1String(function), reader.errorString()));
}

} // namespace Mftp::Xml
