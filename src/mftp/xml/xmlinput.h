#pragma once

#include "foundation/error.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <memory>
#include <vector>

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
// Most bytes that an incremental reader holds without a complete token.
constexpr qsizetype MaxBytesWithoutToken = 64 * 1024 * 1024;
// Most bytes of one element that an incremental reader holds: the element
// held back until its end tag, or the text being read, together with the
// bytes of the token not yet complete.
constexpr qsizetype MaxHeldElementBytes = 8 * 1024 * 1024;
} // namespace XmlLimits

namespace Xml {

// The errors of the incremental readers.
QString noToken();
QString tagTooLong();
QString notUtf8();
QString nestedTooDeeply();

// Follows the markup of data that arrives in chunks: tags, comments, CDATA
// sections, processing instructions and declarations. It finds tags longer
// than XmlLimits::MaxTagBytes (the attribute check of Qt's parser is
// quadratic in the number of attributes of a tag, so such a tag would stall
// the reading thread), and tells where the last complete piece of markup
// ends: Qt's parser scans an unfinished comment or CDATA section again from
// its start whenever data is added, so it is handed data only up to there.
// The work per chunk grows with the chunk alone.
class MarkupScanner
{
public:
    // False once a tag, instruction or declaration in the data seen so far
    // is too long.
    bool scan(const char *data, qsizetype size);
    // Offset just after the last markup that ended in the data of the last
    // scan; 0 when none ended there.
    qsizetype boundary() const { return m_boundary; }
    // Offsets in the data of the last scan where markup ended, at least
    // XmlFeed::PieceBytes apart: where it may be cut into pieces.
    const std::vector<qsizetype> &cuts() const { return m_cuts; }

private:
    enum class State : quint8 {
        Text,        // outside markup
        Open,        // after "<", not yet known what follows
        Tag,         // a start or end tag, up to ">"
        Comment,     // up to "-->"
        CData,       // up to "]]>"
        Instruction, // up to "?>"
        Declaration, // "<!DOCTYPE" and the like, up to ">" outside "[...]"
    };

    void enter(State state);
    void markEnd(qsizetype position);
    void remember(const char *data, qsizetype size);
    bool countTagBytes(qsizetype bytes);

    State m_state = State::Text;
    char m_opening[9] = {}; // what followed "<" while the kind is open
    int m_openingSize = 0;
    char m_last[2] = {};      // the last two bytes of a comment, CDATA or instruction
    int m_brackets = 0;       // open "[" of a declaration
    qsizetype m_tagBytes = 0; // of the tag, instruction or declaration
    qsizetype m_boundary = 0;
    std::vector<qsizetype> m_cuts;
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
    qsizetype waitingBytes() const { return m_waiting.size(); }

private:
    QByteArray m_waiting;
    bool m_failed = false;
};

// The stream under an incremental reader: chunks go in with add, tokens come
// out with next. The parser is handed data only up to the end of the last
// complete piece of markup received, so no chunk it sees ends inside a
// delimiter ("]]>", "-->", "?>"), a comment, a CDATA section or a character:
// Qt's checks of such sequences depend on where chunks are cut, and with
// every cut after markup a reply gives the same tokens however it arrives. It refuses input that would need unbounded memory or time
// (too deep, a tag too long, too much data without a token) with a stream
// error, and tells the end of the data fed so far from a real error. The work
// for a chunk grows with the chunk alone: only new bytes are scanned.
class XmlFeed
{
public:
    // Bytes the parser is handed at a time, at least.
    static constexpr qsizetype PieceBytes = 16 * 1024;

    void add(const QByteArray &chunk);
    // Reads the next token; false at the end of the data fed so far, at the end
    // of the document or on an error.
    bool next();
    // Ends the stream with message; everything held is released.
    void fail(const QString &message);
    // True while the stream goes on and readerBytes (what the reader holds of
    // the current element) with the bytes held here pass MaxHeldElementBytes.
    // A reader asks after it has read every token of a chunk.
    bool holdsTooMuch(qsizetype readerBytes) const;

    QXmlStreamReader &reader() { return m_reader; }
    // The document has ended.
    bool isComplete() const { return m_complete; }
    // A real error (not the end of the data fed so far) stopped the stream.
    bool hasFailed() const;
    QString errorString() const;
    // XmlError with the parser's text once the stream failed, else no error.
    Error error() const { return hasFailed() ? Error(Error::XmlError, errorString()) : Error(); }
    // Bytes received that belong to no complete token yet: those handed to
    // the parser since its last token and those not handed to it yet.
    qsizetype heldBytes() const;

private:
    bool handPiece();

    QXmlStreamReader m_reader;
    Utf8Guard m_utf8;
    MarkupScanner m_markup;
    QByteArray m_afterLastTagEnd; // received, not yet handed to the parser
    // Received up to the last complete markup, handed to the parser piece by
    // piece from m_readyFrom, cut at m_cuts[m_nextCut] onwards.
    QByteArray m_ready;
    qsizetype m_readyFrom = 0;
    std::vector<qsizetype> m_cuts;
    size_t m_nextCut = 0;
    qsizetype m_parsedSinceToken = 0; // handed to the parser since its last token
    QString m_failure;                // our own error, once one ended the stream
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
    qsizetype size() const { return m_buffer.size(); }
    // Drops what is held.
    void clear();
    // The complete element as an XML document; holding ends.
    QByteArray take();

private:
    QByteArray m_buffer;
    std::unique_ptr<QXmlStreamWriter> m_writer;
    int m_depth = 0;
};

// After the tokens of a chunk: ends the feed with tooLarge() once the held
// element, with what the feed holds, passes XmlLimits::MaxHeldElementBytes
// (it may run on with no end tag or ">" in sight), and drops the element
// once the feed has failed.
void limitHeldElement(XmlFeed &feed, HeldElement &held, QString (*tooLarge)());

} // namespace Xml
} // namespace Mftp
