#pragma once

#include <QDateTime>
#include <QString>
#include <QStringRef>
#include <QXmlStreamReader>

#include <limits>

// Conversions and the reading loop shared by the readers of the service's XML
// replies. Internal to the request layer: callers use the record types.
namespace Mftp::Xml {

// Deepest nesting of elements that a reader follows; deeper input is refused
// with a stream error, so that hostile input cannot exhaust the stack or memory.
constexpr int MaxDepth = 256;

// The service's time stamp "yyyy-MM-dd-'T'HH:mm:ss'Z'", read as the plain date
// and time of the text (no time-zone conversion); other text gives an invalid value.
QDateTime serverTime(const QString &text);

// True exactly for the text "true".
bool isTrue(const QString &text);

// The number written by the count decimal digits at from (a fixed-width
// field of a time stamp); -1 when one of them is no digit.
int fixedDigits(const QString &text, int from, int count);

// The value of text made of 1 to 18 decimal digits and nothing else, else
// -1: the usual form of the service's numbers, read from the bytes without a
// QString. Any other text (signs, blanks, longer numbers) goes the general
// way (toInt64, toSize).
qint64 plainDigits(const char *text, qsizetype size);

// Seconds since 1970 of the service's time stamp in its usual form
// "yyyy-MM-dd-'T'HH:mm:ss'Z'" (UTC), read from its bytes; false when the text
// has another form or names no valid date and time (then the general
// reading decides).
bool plainServiceSeconds(const char *text, qsizetype size, qint64 *seconds);

// Base-10 numbers; text that is not a number (or does not fit) reads as 0.
qint64 toInt64(const QString &text);
int toInt32(const QString &text);

// A size in bytes: a base-10 number from 0 up to the largest 64-bit value.
// Anything else (no text, not a number, negative, too large) is an unknown
// size and reads as -1.
qint64 toSize(const QString &text);

// Adds value to sum, staying at the limit instead of overflowing: the
// service's sizes are outside input.
inline void addSaturating(qint64 &sum, qint64 value)
{
    if (__builtin_add_overflow(sum, value, &sum))
        sum = value > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

// Reads the token after a start tag. When it is character data its text is
// stored in text and true is returned; an empty element leaves text alone.
bool readText(QXmlStreamReader &reader, QString *text);

// Writes "<function> Error during parsing <error text>" at debug level.
void logParseError(const char *function, const QXmlStreamReader &reader);

// The reading loop of every record: starts at the current token, hands each
// start tag's name to onStart (the name is valid until the reader moves on),
// and stops on an end tag for which isEnd is true, on the end of the stream or
// on an error, which leaves a debug line behind. The stream is left on the end
// tag, so the caller's loop goes on after the record.
template<typename EndTest, typename StartHandler>
void readRecord(QXmlStreamReader &reader, const char *function, EndTest isEnd, StartHandler onStart)
{
    if (reader.atEnd())
        return;
    while (!reader.hasError()) {
        if (reader.isStartElement()) {
            onStart(reader.name());
        } else if (reader.isEndElement() && isEnd(reader.name())) {
            break;
        }
        if (reader.hasError() || reader.atEnd())
            break;
        reader.readNext();
        if (reader.atEnd())
            break;
    }
    if (reader.hasError())
        logParseError(function, reader);
}

} // namespace Mftp::Xml
