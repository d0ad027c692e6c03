#pragma once

#include <QByteArray>
#include <QChar>
#include <QPair>
#include <QString>

// Text helpers: the size, rate and duration texts the user sees, the checks
// and escapes a path goes through before it is put into a request, and small
// string utilities. Free functions without state; safe on any thread.
// User-visible words are translated in the global QObject context.

// Writes `length` characters from the 62-character alphabet (digits, upper
// case, lower case) into `buffer`, without a terminator; returns the position
// after the last one written. For temporary names only: anything secret
// takes its bytes from a cryptographic source.
char *fill_random_alnum(char *buffer, int length);
// A string of `length` random alphabet characters, for temporary names only.
QString random_alnum_string(int length);

// Remaining-time text such as " 1 hour 1 min 1 second"; every piece starts
// with a space. A negative seconds part gives "Any second now".
QString format_duration(qint64 seconds);
// 0 "Bytes", 1 "KB", 2 "MB", 3 "GB", 4 "TB"; any other index an empty string.
QString size_unit_name(int unit);
// "<number> <unit>": below 1024 the plain byte count with "Bytes", else KB,
// MB or GB with two decimals in the system locale (QLocale::system()).
QString format_size(qint64 bytes);
// Transfer rate without the final "s" (callers append it), for example
// " 2 KB/" or " 8.00 Mbit/"; numbers without locale formatting.
QString format_rate(qint64 bytesPerSecond, bool inBits);
// The rate step of a bandwidth slider position.
double bandwidth_slider_value(int position);
// "0x" and the value as exactly eight lower-case hexadecimal digits.
QString to_hex_string(quint32 value);
QString to_lower(const QString &text);
// "<first> \ <second>".
QString format_path_pair(const QPair<QString, QString> &pair);
// Equal after Unicode normalisation form C.
bool unicode_equal(const QString &a, const QString &b);

// True when the text holds an emoji or pictograph; such a path is refused
// with Error::EmojiiInUrl before it is sent.
bool has_emoji(const QString &text);
// U+0000 to U+0009, U+000B to U+001F, U+007F and U+2028 are forbidden; the
// line feed and every other character are allowed.
bool is_invalid_ascii_char(QChar c);
// Index of the first forbidden character, -1 when there is none.
int find_invalid_ascii(const QString &text);
// True when the text holds a forbidden character; such a path is refused
// with Error::InvalidAsciiInUrl.
bool has_invalid_ascii(const QString &text);

// Percent-encoding of the text's UTF-8 form that leaves "/" and ":" as they
// are and always encodes "%", "+" and "?".
QByteArray url_percent_encode(const QString &text);
// When `c` is one of "+", "%", "?" and occurs in `text`, replaces every
// occurrence by its escape ("%2B", "%25", "%3F") and returns true; otherwise
// leaves the text alone and returns false.
bool url_escape_char(QString &text, QChar c);
