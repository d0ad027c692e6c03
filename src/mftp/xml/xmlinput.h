#pragma once

#include "foundation/error.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <memory>

class QXmlStreamWriter;

namespace Mftp {

// Hands a complete reply body to reader. A body that the readers must not
// parse (a start tag longer than XmlLimits::MaxTagBytes, which the parser
// would need minutes for) leaves reader in error instead, so every reader of
// the body sees a clear XML error.
void setReplyBody(QXmlStreamReader &reader, const QByteArray &body);

namespace XmlLimits {
// Longest start tag (bytes from "<" to ">") that a reply may hold.
constexpr qsizetype MaxTagBytes = 64 * 1024;
// Most bytes that an incremental reader takes in without a complete token.
constexpr qsizetype MaxBytesWithoutToken = 64 * 1024 * 1024;
// Largest element that an incremental reader holds back until its end tag.
constexpr qsizetype MaxHeldElementBytes = 8 * 1024 * 1024;
} // namespace XmlLimits

namespace Xml {

// Finds start tags longer than XmlLimits::MaxTagBytes in data that arrives in
// chunks. The attribute check of Qt's parser is quadratic in the number of
// attributes of a tag, so such a tag would stall the reading thread.
class TagLengthGuard
{
public:
    // False once a tag in the data seen so far is too long.
    bool scan(const char *data, qsizetype size);

private:
    bool m_inTag = false;
    qsizetype m_tagBytes = 0;
};

// Passes on only complete, valid UTF-8 characters of data that arrives in
// chunks: an incomplete character at the end of a chunk waits for the next
// one, and the first invalid sequence ends the data. Qt's decoder treats
// invalid bytes differently depending on where the chunks were cut; with this
// guard in front the readers see the same characters for any split.
class Utf8Guard
{
public:
    // The part of the chunk (with what waited from before) to parse now.
    QByteArray take(const QByteArray &chunk);
    bool hasFailed() const { return m_failed; }

private:
    QByteArray m_waiting;
    bool m_failed = false;
};

// The stream under an incremental reader: chunks go in with add, tokens come
// out with next. The parser is handed data only up to the last ">" received,
// so no chunk it sees ends inside a delimiter ("]]>", "-->", "?>") or inside
// a character: Qt's checks of such sequences depend on where chunks are cut,
// and with every cut after a ">" a reply gives the same tokens however it
// arrives. It refuses input that would need unbounded memory or time
// (too deep, a tag too long, too much data without a token) with a stream
// error, and tells the end of the data fed so far from a real error.
class XmlFeed
{
public:
    void add(const QByteArray &chunk);
    // Reads the next token; false at the end of the data fed so far, at the end
    // of the document or on an error.
    bool next();
    void fail(const QString &message);

    QXmlStreamReader &reader() { return m_reader; }
    // The document has ended.
    bool isComplete() const { return m_complete; }
    // A real error (not the end of the data fed so far) stopped the stream.
    bool hasFailed() const;
    QString errorString() const { return m_reader.errorString(); }
    // XmlError with the parser's text once the stream failed, else no error.
    Error error() const { return hasFailed() ? Error(Error::XmlError, errorString()) : Error(); }

private:
    QXmlStreamReader m_reader;
    Utf8Guard m_utf8;
    TagLengthGuard m_tags;
    QByteArray m_afterLastTagEnd; // received, not yet handed to the parser
    qsizetype m_bytesWithoutToken = 0;
    int m_depth = 0;
    bool m_complete = false;
};

// Holds one element, token by token, until its end tag has arrived, so that
// the element's record is read from complete data however the reply was
// split into chunks.
class HeldElement
{
public:
    HeldElement();
    ~HeldElement();

    bool isActive() const { return m_depth > 0; }
    // Starts holding at the reader's current token, a start tag.
    void start(const QXmlStreamReader &reader);
    // Adds the reader's current token; true once the element's end tag is in.
    bool add(const QXmlStreamReader &reader);
    bool isTooLarge() const { return m_buffer.size() > XmlLimits::MaxHeldElementBytes; }
    // The complete element as an XML document; holding ends.
    QByteArray take();

private:
    QByteArray m_buffer;
    std::unique_ptr<QXmlStreamWriter> m_writer;
    int m_depth = 0;
};

} // namespace Xml
} // namespace Mftp
