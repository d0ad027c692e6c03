#include "mftp/xml/modeliststreamreader.h"

#include "mftp/xml/xmlfields.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>

#include <cstring>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

namespace Mftp {

namespace {

using Tag = ModeListStreamReader::Tag;

Tag tagOf(QLatin1String name)
{
    switch (name.size()) {
    case 2:
        return name == QLatin1String("cr") ? Tag::Cr : Tag::Other;
    case 3:
        return name == QLatin1String("md5") ? Tag::Md5 : Tag::Other;
    case 4:
        if (name == QLatin1String("file"))
            return Tag::File;
        if (name == QLatin1String("path"))
            return Tag::Path;
        return name == QLatin1String("size") ? Tag::Size : Tag::Other;
    case 5:
        if (name == QLatin1String("stats"))
            return Tag::Stats;
        return name == QLatin1String("files") ? Tag::Files : Tag::Other;
    case 7:
        if (name == QLatin1String("created"))
            return Tag::Created;
        return name == QLatin1String("folders") ? Tag::Folders : Tag::Other;
    case 8:
        if (name == QLatin1String("filename"))
            return Tag::Filename;
        return name == QLatin1String("modified") ? Tag::Modified : Tag::Other;
    default:
        return Tag::Other;
    }
}

// An ISO 8601 date and time as seconds since 1970, negative before it. The
// form the service writes, "yyyy-MM-ddTHH:mm:ssZ", is read directly; any
// other form goes through Qt's ISO reading. Text that is no date gives 0.
qint64 isoSeconds(const QString &text)
{
    if (text.size() == 20 && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-')
        && text.at(10) == QLatin1Char('T') && text.at(13) == QLatin1Char(':')
        && text.at(16) == QLatin1Char(':') && text.at(19) == QLatin1Char('Z')) {
        const int year = Xml::fixedDigits(text, 0, 4);
        const int month = Xml::fixedDigits(text, 5, 2);
        const int day = Xml::fixedDigits(text, 8, 2);
        const int hour = Xml::fixedDigits(text, 11, 2);
        const int minute = Xml::fixedDigits(text, 14, 2);
        const int second = Xml::fixedDigits(text, 17, 2);
        const QDate date(year, month, day);
        if (date.isValid() && hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0
            && second < 60) {
            const qint64 days = QDate(1970, 1, 1).daysTo(date);
            return days * 86400 + hour * 3600 + minute * 60 + second;
        }
    }
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    return time.isValid() ? time.toSecsSinceEpoch() : 0;
}

} // namespace

void ModeListStreamResult::addFolder(const QString &path)
{
    // Files of one folder come one after another: the last folder added
    // needs no search.
    if (path == m_lastFolder && !m_lastFolder.isNull())
        return;
    if (folders.insert(path).second)
        ++folderCount;
    m_lastFolder = path;
}

namespace {

QString tooLarge()
{
    return QCoreApplication::translate("Mftp::ModeListStreamReader",
                                       "An element of the listing is too large");
}

} // namespace

// The parser's callbacks; the context's user data is the reader.
struct ModeListStreamReader::Sax
{
    static ModeListStreamReader &reader(void *context)
    {
        return *static_cast<ModeListStreamReader *>(context);
    }

    static void startElement(void *context,
                             const xmlChar *localName,
                             const xmlChar *,
                             const xmlChar *,
                             int,
                             const xmlChar **,
                             int,
                             int,
                             const xmlChar **)
    {
        reader(context).startElement(reinterpret_cast<const char *>(localName));
    }

    static void endElement(void *context, const xmlChar *, const xmlChar *, const xmlChar *)
    {
        reader(context).endElement();
    }

    static void characters(void *context, const xmlChar *text, int size)
    {
        ModeListStreamReader &self = reader(context);
        // Text broken by a CDATA section is one text.
        self.m_text.append(reinterpret_cast<const char *>(text), size);
        self.m_hasText = true;
        // Also when a large chunk holds all of a text that runs on.
        if (self.m_text.size() > XmlLimits::MaxHeldElementBytes)
            self.fail(tooLarge());
    }

    // A comment or an instruction ends the text before it.
    static void comment(void *context, const xmlChar *) { reader(context).flushText(); }
    static void instruction(void *context, const xmlChar *, const xmlChar *)
    {
        reader(context).flushText();
    }

    // A listing has no document type declaration: one ends the read before
    // any of its entities is declared.
    static void internalSubset(void *context, const xmlChar *, const xmlChar *, const xmlChar *)
    {
        reader(context).fail(
            QCoreApplication::translate("Mftp::ModeListStreamReader",
                                        "A listing may not declare a document type"));
    }

    // Errors are taken from the context after each chunk, never printed.
    static void error(void *, xmlErrorPtr) {}
};

ModeListStreamReader::ModeListStreamReader()
    : m_result(std::make_shared<ModeListStreamResult>())
{
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &Sax::startElement;
    sax.endElementNs = &Sax::endElement;
    sax.characters = &Sax::characters;
    sax.ignorableWhitespace = &Sax::characters;
    sax.cdataBlock = &Sax::characters;
    sax.comment = &Sax::comment;
    sax.processingInstruction = &Sax::instruction;
    sax.internalSubset = &Sax::internalSubset;
    sax.serror = &Sax::error;
    m_parser = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr);
    if (!m_parser) {
        fail(QCoreApplication::translate("Mftp::ModeListStreamReader",
                                         "The XML parser could not be set up"));
        return;
    }
    // UTF-8 whatever the declaration says (the bytes were checked as UTF-8),
    // nothing from the network, no entity of a document type declaration.
    xmlCtxtUseOptions(m_parser, XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
    xmlSwitchEncoding(m_parser, XML_CHAR_ENCODING_UTF8);
}

ModeListStreamReader::~ModeListStreamReader()
{
    if (!m_parser)
        return;
    // What the parser may have built for a declaration it read.
    if (m_parser->myDoc)
        xmlFreeDoc(m_parser->myDoc);
    xmlFreeParserCtxt(m_parser);
}

bool ModeListStreamReader::feed(const QByteArray &chunk)
{
    if (m_complete || hasFailed())
        return m_complete;
    const QByteArray text = m_utf8.take(chunk);
    if (!m_markup.scan(text.constData(), text.size())) {
        fail(QCoreApplication::translate("Mftp::Xml", "A tag is longer than %1 bytes")
                 .arg(XmlLimits::MaxTagBytes));
        return false;
    }
    // The parser is handed what ends with the last complete markup, so that it
    // sees the same pieces however the reply was split; the rest waits here.
    const qsizetype end = m_markup.boundary();
    if (end == 0) {
        m_afterLastTagEnd += text;
    } else {
        QByteArray ready;
        ready.swap(m_afterLastTagEnd);
        ready.append(text.constData(), int(end));
        m_afterLastTagEnd = text.mid(int(end));
        m_handed += ready.size();
        xmlParseChunk(m_parser, ready.constData(), int(ready.size()), 0);
        if (!m_complete && !hasFailed() && m_parser->wellFormed == 0) {
            const xmlError *error = xmlCtxtGetLastError(m_parser);
            fail(error && error->message
                     ? QString::fromUtf8(error->message).trimmed()
                     : QCoreApplication::translate("Mftp::Xml", "The reply is not XML"));
        }
    }
    if (m_complete || hasFailed())
        return m_complete;
    if (m_utf8.hasFailed())
        fail(QCoreApplication::translate("Mftp::Xml", "The reply is not valid UTF-8"));
    // A text may run on without an end tag or a ">" in sight.
    else if (heldBytes() > XmlLimits::MaxHeldElementBytes)
        fail(tooLarge());
    return false;
}

void ModeListStreamReader::startElement(const char *name)
{
    flushText();
    if (m_elements.size() >= size_t(Xml::MaxDepth)) {
        fail(QCoreApplication::translate("Mftp::Xml", "Elements are nested too deeply"));
        return;
    }
    const Tag tag = tagOf(QLatin1String(name));
    m_elements.push_back(tag);
    if (tag == Tag::File) {
        m_inFile = true;
        m_file = ModeListStreamFile();
    } else if (tag == Tag::Stats) {
        m_inStats = true;
    }
}

void ModeListStreamReader::endElement()
{
    flushText();
    if (m_elements.empty() || hasFailed())
        return;
    if (m_elements.back() == Tag::File) {
        m_result->files.push_back(m_file);
        ++m_result->fileCount;
        // An unknown size (-1) is not added.
        if (m_file.size >= 0)
            Xml::addSaturating(m_result->fileBytes, m_file.size);
        m_inFile = false;
    }
    m_elements.pop_back();
    // The document ends with its root element; what follows is not read.
    if (m_elements.empty()) {
        m_complete = true;
        xmlStopParser(m_parser);
    }
}

void ModeListStreamReader::flushText()
{
    if (!m_hasText || hasFailed())
        return;
    applyText(QString::fromUtf8(m_text));
    m_text.resize(0);
    m_hasText = false;
}

void ModeListStreamReader::fail(const QString &message)
{
    if (hasFailed())
        return;
    m_failure = message;
    if (m_parser)
        xmlStopParser(m_parser);
    m_afterLastTagEnd = QByteArray();
    m_text = QByteArray();
    m_hasText = false;
}

void ModeListStreamReader::applyText(const QString &text)
{
    if (m_elements.empty())
        return;
    ModeListStreamResult &result = *m_result;
    switch (m_elements.back()) {
    case Tag::Path:
        if (m_inFile)
            m_file.path = text;
        result.addFolder(text);
        break;
    case Tag::Filename:
        if (m_inFile)
            m_file.path += QLatin1Char('/') + text;
        break;
    case Tag::Cr:
        m_file.cr = Xml::toInt32(text);
        break;
    case Tag::Size:
        m_file.size = Xml::toSize(text);
        break;
    case Tag::Md5:
        m_file.md5 = text;
        break;
    case Tag::Created:
        m_file.created = isoSeconds(text);
        break;
    case Tag::Modified:
        m_file.modified = isoSeconds(text);
        break;
    case Tag::Files:
        if (m_inStats) {
            result.expectedFiles = Xml::toInt32(text);
            result.expectedBytes = 0;
        }
        break;
    case Tag::Folders:
        if (m_inStats)
            result.expectedFolders = Xml::toInt32(text);
        break;
    default:
        break;
    }
}

qsizetype ModeListStreamReader::heldBytes() const
{
    if (hasFailed() || m_complete || !m_parser)
        return 0;
    // What the parser took in and has not read yet, and what waits here.
    const qint64 unread = m_handed - xmlByteConsumed(m_parser);
    return m_text.size() + qMax<qint64>(unread, 0) + m_afterLastTagEnd.size()
           + m_utf8.waitingBytes();
}

Error ModeListStreamReader::error() const
{
    return hasFailed() ? Error(Error::XmlError, m_failure) : Error();
}

} // namespace Mftp
