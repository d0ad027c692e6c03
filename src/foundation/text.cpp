/*
 * Turns numbers into the words and figures shown to the user, and checks or escapes text bound for
 * a request. The size and duration texts take their words through one translation helper, while
 * the rate texts are built from fixed strings. The checks walk a string by UTF-16 unit, joining
 * surrogate pairs where a character above U+FFFF matters. Nothing is kept between calls apart from
 * the shared random generator and constant tables; only the buffer filler and the in-place escape
 * change a caller's data.
 */
#include "foundation/text.h"

#include "foundation/constants.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRandomGenerator>
#include <QUrl>

namespace {

const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Subtracting one drops the string's terminator, leaving 10 + 26 + 26 = 62, so a random index can
// never pick the zero byte.
constexpr int kAlphabetSize = sizeof(kAlphabet) - 1;

constexpr double kKiB = 1024.0;
constexpr double kMiB = kKiB * 1024.0;
constexpr double kGiB = kMiB * 1024.0;

// The context must stay the same as in the QT_TRANSLATE_NOOP marks at the callers, or the lookup
// finds no translation and returns the source text.
QString translated(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

bool isEmojiCodePoint(uint cp)
{
    // One broad range instead of an exact emoji list: U+1F600 is inside, but so are the musical
    // symbols from U+1D100, while U+1FA70 lies above the end.
    return cp >= 0x1D000 && cp <= 0x1F9C0;
}

bool isEmojiUnit(ushort u)
{
    switch (u) {
    case 0x20E3: // combining keycap
    case 0xFE0F: // variation selector 16
    case 0x00A9:
    case 0x00AE:
    case 0x303D:
    case 0x3030:
    case 0x2B55:
    case 0x2B1C:
    case 0x2B1B:
    case 0x2B50:
        return true;
    default:
        break;
    }
    return (u >= 0x2100 && u <= 0x27FF) || (u >= 0x2B05 && u <= 0x2B07)
           || (u >= 0x2934 && u <= 0x2935) || (u >= 0x3297 && u <= 0x3299);
}

} // namespace

// The buffer must have room for the full length; a length of zero or less writes nothing and
// returns the buffer unchanged.
char *fill_random_alnum(char *buffer, int length)
{
    // The process-wide generator is seeded from the system and is safe to
    // share between threads; two processes started in the same second do
    // not produce the same names.
    QRandomGenerator *generator = QRandomGenerator::global();
    for (int i = 0; i < length; ++i)
        *buffer++ = kAlphabet[generator->bounded(kAlphabetSize)];
    return buffer;
}

QString random_alnum_string(int length)
{
    if (length <= 0)
        return QString();
    QByteArray bytes(length, Qt::Uninitialized);
    fill_random_alnum(bytes.data(), length);
    return QString::fromLatin1(bytes);
}

QString format_duration(qint64 seconds)
{
    const qint64 days = seconds / 86400;
    const qint64 hours = (seconds % 86400) / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    const qint64 secs = seconds % 60;

    QString text;
    // Parts that are zero or negative add nothing, so 90000 seconds gives " 1 day 1 hour 0
    // second": the minutes vanish, while the seconds are always written and keep the text from
    // being empty.
    const auto append = [&text](qint64 value, const char *singular, const char *plural) {
        if (value == 1)
            text += translated(singular).arg(value);
        else if (value >= 2)
            text += translated(plural).arg(value);
    };
    append(days, QT_TRANSLATE_NOOP("QObject", " %1 day"), QT_TRANSLATE_NOOP("QObject", " %1 days"));
    append(hours,
           QT_TRANSLATE_NOOP("QObject", " %1 hour"),
           QT_TRANSLATE_NOOP("QObject", " %1 hours"));
    append(minutes,
           QT_TRANSLATE_NOOP("QObject", " %1 min"),
           QT_TRANSLATE_NOOP("QObject", " %1 mins"));
    // The C++ remainder keeps the sign of the dividend, so -5 leaves -5 here, and the text
    // gathered so far is dropped.
    if (secs < 0)
        return translated(QT_TRANSLATE_NOOP("QObject", "Any second now"));
    if (secs <= 1)
        text += translated(QT_TRANSLATE_NOOP("QObject", " %1 second")).arg(secs);
    else
        text += translated(QT_TRANSLATE_NOOP("QObject", " %1 seconds")).arg(secs);
    return text;
}

QString size_unit_name(int unit)
{
    switch (unit) {
    case 0:
        return translated(QT_TRANSLATE_NOOP("QObject", "Bytes"));
    case 1:
        return translated(QT_TRANSLATE_NOOP("QObject", "KB"));
    case 2:
        return translated(QT_TRANSLATE_NOOP("QObject", "MB"));
    case 3:
        return translated(QT_TRANSLATE_NOOP("QObject", "GB"));
    case 4:
        return translated(QT_TRANSLATE_NOOP("QObject", "TB"));
    default:
        return QString();
    }
}

QString format_size(qint64 bytes)
{
    const double x = static_cast<double>(bytes);
    // Negative sizes also end here and are printed as plain bytes.
    if (x < kKiB)
        return QStringLiteral("%1 %2").arg(bytes).arg(size_unit_name(0));

    // Gigabytes are the starting assumption and the largest unit used, so 2 TiB appears as 2048 GB
    // in locale form. The limits are exclusive: 1048576 bytes is no longer KB but 1.00 MB.
    double value = x / kGiB;
    int unit = 3;
    if (x < kMiB) {
        value = x / kKiB;
        unit = 1;
    } else if (x < kGiB) {
        value = x / kMiB;
        unit = 2;
    }
    return QStringLiteral("%1 %2").arg(QLocale::system().toString(value, 'f', 2),
                                       size_unit_name(unit));
}

QString format_rate(qint64 bytesPerSecond, bool inBits)
{
    if (bytesPerSecond <= 0)
        return inBits ? QStringLiteral(" 0 Kbit/") : QStringLiteral(" 0 KB/");

    // The integer division drops the part below a full KB before anything else: 2559 becomes 2,
    // shown as " 2 KB/" or " 16 Kbit/", and 500 becomes 0.
    const double k = static_cast<double>(bytesPerSecond / 1024);
    if (inBits) {
        const double v = k * 8;
        // Exactly 1024 keeps the smaller unit: 131072 bytes per second gives " 1024 Kbit/", and
        // 132096 gives " 1.01 Mbit/".
        if (v > 1024)
            return QLatin1Char(' ') + QString::number(v / 1024, 'f', 2) + QLatin1String(" Mbit/");
        return QLatin1Char(' ') + QString::number(v, 'f', 0) + QLatin1String(" Kbit/");
    }
    if (k > 1024)
        return QLatin1Char(' ') + QString::number(k / 1024, 'f', 2) + QLatin1String(" MB/");
    return QLatin1Char(' ') + QString::number(k, 'f', 0) + QLatin1String(" KB/");
}

// The first three positions are fixed, since 5.12 per step would start at 0. Position 50 gives
// 256; above it the steps triple to 15.36, so 51 gives 286.72 and 99 gives 1024.
double bandwidth_slider_value(int position)
{
    switch (position) {
    case 0:
        return 8;
    case 1:
        return 10;
    case 2:
        return 12;
    default:
        break;
    }
    if (position <= 50)
        return position * 5.12;
    return (position + 1) * 15.36 - 512;
}

QString to_hex_string(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

QString to_lower(const QString &text)
{
    return text.toLower();
}

QString format_path_pair(const QPair<QString, QString> &pair)
{
    return QStringLiteral("%1 \\ %2").arg(pair.first, pair.second);
}

bool unicode_equal(const QString &a, const QString &b)
{
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool has_emoji(const QString &text)
{
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            // The next unit is taken as the low half whatever it is; a
            // high surrogate at the very end has no pair and counts as nothing.
            if (i + 1 >= size)
                break;
            const uint cp = QChar::surrogateToUcs4(c, text.at(i + 1));
            if (isEmojiCodePoint(cp))
                return true;
            // Steps over the low half, which has already been judged as part of the pair.
            ++i;
            continue;
        }
        if (isEmojiUnit(c.unicode()))
            return true;
    }
    return false;
}

bool is_invalid_ascii_char(QChar c)
{
    const ushort u = c.unicode();
    return u <= 0x09 || (u >= 0x0B && u <= 0x1F) || u == 0x7F || u == 0x2028;
}

int find_invalid_ascii(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        if (is_invalid_ascii_char(text.at(i)))
            return i;
    }
    return -1;
}

bool has_invalid_ascii(const QString &text)
{
    return find_invalid_ascii(text) != -1;
}

QByteArray url_percent_encode(const QString &text)
{
    return QUrl::toPercentEncoding(text, percent_encode_exclude(), percent_encode_include());
}

bool url_escape_char(QString &text, QChar c)
{
    // Most texts hold none of the escaped characters: look before building a key.
    if (!text.contains(c))
        return false;
    const auto it = url_escape_table().constFind(QString(c));
    if (it == url_escape_table().constEnd())
        return false;
    // The replacement is a single pass that does not look at inserted text, so "100%" becomes
    // "100%25". When escaping several characters in turn, take "%" first; otherwise the "%2B" made
    // from "+" would become "%252B".
    text.replace(c, it.value());
    return true;
}
