#pragma once

#include "foundation/error.h"
#include "mftp/xml/xmlinput.h"

#include <QByteArray>
#include <QString>

struct _xmlParserCtxt;
using xmlParserCtxt = _xmlParserCtxt;

namespace Mftp {
namespace Xml {

// What a reader on PushParser is told of the document, in document order.
class PushHandler
{
public:
    // The attributes of a start tag as the parser hands them over.
    class Attributes
    {
    public:
        Attributes(const unsigned char **values, int count)
            : m_values(values)
            , m_count(count)
        {}
        // The UTF-8 value, references resolved, of the attribute of that
        // name without a prefix; null when the tag has none.
        QByteArray value(const char *name) const;

    private:
        const unsigned char **m_values; // five pointers an attribute
        int m_count;
    };

    // A start tag; PushParser::depth() counts it already.
    virtual void startElement(const char *name, const Attributes &attributes) = 0;
    // An end tag; PushParser::depth() still counts its element.
    virtual void endElement() = 0;
    // Character data (UTF-8) inside the innermost open element. One text may
    // come in several parts: around references, CDATA sections and comments,
    // and wherever the parser's buffers end.
    virtual void characters(const char *data, int size) = 0;
    // A comment or a processing instruction.
    virtual void otherMarkup() {}

protected:
    ~PushHandler() = default;
};

// libxml2's push parser (several times as fast as Qt's stream reader) behind
// the guards of every incremental reader of replies: only valid UTF-8 is
// parsed, tags are at most XmlLimits::MaxTagBytes long and elements at most
// MaxDepth deep; the reader limits the bytes held (heldBytes) after each
// feed, as its texts count too. The parser is handed data only up to the end of the last
// complete markup, so it sees the same pieces however the reply was split.
// The document ends with its root element: what follows is not read. A
// document type declaration ends the read with an error before any of its
// entities is declared, and nothing is fetched from the network. Used on
// one thread.
class PushParser
{
public:
    // docTypeRefused: the error text for a document type declaration.
    PushParser(PushHandler &handler, const QString &docTypeRefused);
    ~PushParser();
    PushParser(const PushParser &) = delete;
    PushParser &operator=(const PushParser &) = delete;

    // Parses what of chunk can be parsed, calling the handler. True once
    // the document is complete; false while it runs on or after an error.
    bool feed(const QByteArray &chunk);
    // Ends the read with message (the first failure counts); nothing more
    // reaches the handler.
    void fail(const QString &message);

    bool hasFailed() const { return !m_failure.isEmpty(); }
    bool isComplete() const { return m_complete; }
    // XmlError with the failure's text once the read failed, else no error.
    Error error() const { return hasFailed() ? Error(Error::XmlError, m_failure) : Error(); }
    // Elements open, the current one included.
    int depth() const { return m_depth; }
    // Bytes received that the parser has not read to the end of a token.
    qsizetype heldBytes() const;

private:
    struct Sax;
    friend struct Sax;

    PushHandler &m_handler;
    QString m_docTypeRefused;
    Utf8Guard m_utf8;
    MarkupScanner m_markup;
    QByteArray m_afterLastTagEnd; // received, not yet handed to the parser
    QByteArray m_ready;           // kept between chunks: no allocation each time
    xmlParserCtxt *m_parser = nullptr;
    qint64 m_handed = 0; // bytes handed to the parser
    QString m_failure;
    int m_depth = 0;
    bool m_complete = false;
};

} // namespace Xml
} // namespace Mftp
