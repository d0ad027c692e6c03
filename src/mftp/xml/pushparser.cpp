/*
 * Feeds XML to libxml2 in pieces and passes its callbacks on to a handler. A chunk is first cut to
 * whole UTF-8 and scanned for the end of its last complete markup; what lies before that goes to
 * the parser, and the rest waits for the next chunk. The parser is never told that the input has
 * ended, so the end tag of the root element is the only sign of completion. Both completion and
 * the first failure are final: later chunks are ignored.
 */
#include "mftp/xml/pushparser.h"

#include "mftp/xml/xmlfields.h"

#include <QCoreApplication>

#include <cstring>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

namespace Mftp {
namespace Xml {

// The parser passes five pointers per attribute, so the third one starts at index 10. Only
// attributes without a prefix match. The value has no terminating zero, so its length comes from
// the two last pointers: it is copied here, because the memory belongs to the parser. A missing
// attribute gives a null array.
QByteArray PushHandler::Attributes::value(const char *name) const
{
    // localname, prefix, URI, value, end of the value
    for (int i = 0; i < m_count; ++i) {
        const unsigned char *const *attribute = m_values + 5 * i;
        if (!attribute[1] && std::strcmp(reinterpret_cast<const char *>(attribute[0]), name) == 0)
            return QByteArray(reinterpret_cast<const char *>(attribute[3]),
                              int(attribute[4] - attribute[3]));
    }
    return QByteArray();
}

// The parser's callbacks; the context's user data is the PushParser.
struct PushParser::Sax
{
    static PushParser &parser(void *context) { return *static_cast<PushParser *>(context); }

    static void startElement(void *context,
                             const xmlChar *localName,
                             const xmlChar *,
                             const xmlChar *,
                             int,
                             const xmlChar **,
                             int attributeCount,
                             int,
                             const xmlChar **attributes)
    {
        PushParser &self = parser(context);
        // The callbacks test for a failure because more of them may still arrive from the chunk
        // being parsed when one occurs.
        if (self.hasFailed())
            return;
        // Checked before counting, so MaxDepth elements may be open at once and the handler never
        // hears of the one beyond.
        if (self.m_depth >= MaxDepth) {
            self.fail(nestedTooDeeply());
            return;
        }
        ++self.m_depth;
        self.m_handler.startElement(reinterpret_cast<const char *>(localName),
                                    PushHandler::Attributes(attributes, attributeCount));
    }

    static void endElement(void *context, const xmlChar *, const xmlChar *, const xmlChar *)
    {
        PushParser &self = parser(context);
        if (self.hasFailed())
            return;
        // The handler goes first, so it has seen the root's end before m_complete is set. It may
        // also fail in this call, hence the second test of hasFailed().
        self.m_handler.endElement();
        if (--self.m_depth == 0 && !self.hasFailed()) {
            self.m_complete = true;
            // Stops at the root's end tag, so whatever follows the document in the chunk is not
            // parsed.
            xmlStopParser(self.m_parser);
        }
    }

    static void characters(void *context, const xmlChar *text, int size)
    {
        PushParser &self = parser(context);
        if (!self.hasFailed())
            self.m_handler.characters(reinterpret_cast<const char *>(text), size);
    }

    static void comment(void *context, const xmlChar *)
    {
        PushParser &self = parser(context);
        if (!self.hasFailed())
            self.m_handler.otherMarkup();
    }

    static void instruction(void *context, const xmlChar *, const xmlChar *)
    {
        // The handler learns only that some markup came between texts, so instructions and
        // comments are treated alike.
        comment(context, nullptr);
    }

    static void internalSubset(void *context, const xmlChar *, const xmlChar *, const xmlChar *)
    {
        PushParser &self = parser(context);
        // Called for a document type declaration, which comes before the root element, so the read
        // ends before the handler sees any element.
        self.fail(self.m_docTypeRefused);
    }

    // Errors are taken from the context after each chunk, never printed.
    static void error(void *, xmlErrorPtr) {}
};

PushParser::PushParser(PushHandler &handler, const QString &docTypeRefused)
    : m_handler(handler)
    , m_docTypeRefused(docTypeRefused)
{
    xmlSAXHandler sax;
    // Callbacks left at zero are not called. The magic number below is required for libxml2 to use
    // the namespace-aware element callbacks and serror.
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &Sax::startElement;
    sax.endElementNs = &Sax::endElement;
    sax.characters = &Sax::characters;
    // White space and CDATA sections reach the handler as ordinary text.
    sax.ignorableWhitespace = &Sax::characters;
    sax.cdataBlock = &Sax::characters;
    sax.comment = &Sax::comment;
    sax.processingInstruction = &Sax::instruction;
    sax.internalSubset = &Sax::internalSubset;
    sax.serror = &Sax::error;
    m_parser = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr);
    // Without a parser the failure makes feed() return at once; fail(), heldBytes() and the
    // destructor each test the pointer themselves.
    if (!m_parser) {
        fail(QCoreApplication::translate("Mftp::Xml", "The XML parser could not be set up"));
        return;
    }
    // UTF-8 whatever the declaration says (the bytes were checked as UTF-8),
    // nothing from the network. References are replaced, also in attribute
    // values (else "&amp;" there stays "&#38;"): with the document type
    // refused and no entity callbacks, only the predefined entities exist.
    xmlCtxtUseOptions(m_parser, XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_NOENT);
    xmlSwitchEncoding(m_parser, XML_CHAR_ENCODING_UTF8);
}

PushParser::~PushParser()
{
    if (!m_parser)
        return;
    // What the parser may have built for a declaration it read.
    if (m_parser->myDoc)
        xmlFreeDoc(m_parser->myDoc);
    xmlFreeParserCtxt(m_parser);
}

bool PushParser::feed(const QByteArray &chunk)
{
    if (m_complete || hasFailed())
        return m_complete;
    const QByteArray text = m_utf8.take(chunk);
    if (!m_markup.scan(text.constData(), text.size())) {
        fail(tagTooLong());
        return false;
    }
    // The parser is handed what ends with the last complete markup; the rest
    // waits here.
    const qsizetype end = m_markup.boundary();
    // With no complete markup in this text there is nothing to hand over yet, so all of it joins
    // the waiting bytes.
    if (end == 0) {
        m_afterLastTagEnd += text;
    } else {
        // With 20 bytes waiting, a text of 100 and a boundary of 70, the parser gets 20 + 70 = 90
        // bytes and the last 30 wait.
        m_ready.resize(0);
        m_ready.append(m_afterLastTagEnd);
        m_ready.append(text.constData(), int(end));
        m_afterLastTagEnd.resize(0);
        m_afterLastTagEnd.append(text.constData() + end, int(text.size() - end));
        // Counted for heldBytes(), which compares this total with what the parser has consumed.
        m_handed += m_ready.size();
        xmlParseChunk(m_parser, m_ready.constData(), int(m_ready.size()), 0);
        m_ready.resize(0);
        // A failure raised by a callback or a completed document takes precedence; only otherwise
        // is the parser's own error taken over. Its messages end in a line break, hence the
        // trimming.
        if (!m_complete && !hasFailed() && m_parser->wellFormed == 0) {
            const xmlError *error = xmlCtxtGetLastError(m_parser);
            fail(error && error->message
                     ? QString::fromUtf8(error->message).trimmed()
                     : QCoreApplication::translate("Mftp::Xml", "The reply is not XML"));
        }
    }
    if (m_complete || hasFailed())
        return m_complete;
    // Tested only after the parser has had the text that take() returned, so a document that ends
    // within it still counts as complete.
    if (m_utf8.hasFailed())
        fail(notUtf8());
    return false;
}

void PushParser::fail(const QString &message)
{
    // The first failure is kept: stopping the parser or later checks must not replace its message.
    if (hasFailed())
        return;
    m_failure = message;
    if (m_parser)
        xmlStopParser(m_parser);
    m_afterLastTagEnd = QByteArray();
    m_ready = QByteArray();
}

qsizetype PushParser::heldBytes() const
{
    if (hasFailed() || m_complete || !m_parser)
        return 0;
    // What the parser took in and has not read yet, and what waits here.
    const qint64 unread = m_handed - xmlByteConsumed(m_parser);
    // With 5000 bytes handed over, 4800 consumed and 30 waiting, this gives 230 plus the bytes of
    // an unfinished character. The lower bound keeps a consumed count above m_handed from making
    // the sum too small.
    return qMax<qint64>(unread, 0) + m_afterLastTagEnd.size() + m_utf8.waitingBytes();
}

} // namespace Xml
} // namespace Mftp
