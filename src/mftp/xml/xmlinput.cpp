#include "mftp/xml/xmlinput.h"

#include "mftp/xml/xmlfields.h"

#include <QCoreApplication>
#include <QXmlStreamWriter>

#include <cstring>

namespace Mftp {

namespace Xml {

QString noToken()
{
    return QCoreApplication::translate("Mftp::Xml", "No XML token in the last %1 bytes")
        .arg(XmlLimits::MaxBytesWithoutToken);
}

QString tagTooLong()
{
    return QCoreApplication::translate("Mftp::Xml", "A tag is longer than %1 bytes")
        .arg(XmlLimits::MaxTagBytes);
}

QString notUtf8()
{
    return QCoreApplication::translate("Mftp::Xml", "The reply is not valid UTF-8");
}

QString nestedTooDeeply()
{
    return QCoreApplication::translate("Mftp::Xml", "Elements are nested too deeply");
}

} // namespace Xml

void setReplyBody(QXmlStreamReader &reader, const QByteArray &body)
{
    Xml::MarkupScanner markup;
    if (!markup.scan(body.constData(), body.size())) {
        reader.raiseError(Xml::tagTooLong());
        return;
    }
    reader.addData(body);
}

namespace Xml {

void MarkupScanner::enter(State state)
{
    m_state = state;
    m_last[0] = m_last[1] = 0;
    m_brackets = 0;
}

// Keeps the last two bytes seen inside a comment, CDATA section or instruction.
void MarkupScanner::remember(const char *data, qsizetype size)
{
    if (size >= 2) {
        m_last[0] = data[size - 2];
        m_last[1] = data[size - 1];
    } else if (size == 1) {
        m_last[0] = m_last[1];
        m_last[1] = data[0];
    }
}

void MarkupScanner::markEnd(qsizetype position)
{
    if (position - (m_cuts.empty() ? 0 : m_cuts.back()) >= XmlFeed::PieceBytes)
        m_cuts.push_back(position);
    m_boundary = position;
}

bool MarkupScanner::countTagBytes(qsizetype bytes)
{
    m_tagBytes += bytes;
    return m_tagBytes <= XmlLimits::MaxTagBytes;
}

bool MarkupScanner::scan(const char *data, qsizetype size)
{
    static const char CData[] = "![CDATA[";
    m_boundary = 0;
    m_cuts.clear();
    qsizetype position = 0;
    while (position < size) {
        const char *from = data + position;
        const size_t left = size_t(size - position);
        switch (m_state) {
        case State::Text: {
            const void *open = std::memchr(from, '<', left);
            if (!open)
                return true;
            position = static_cast<const char *>(open) - data + 1;
            m_state = State::Open;
            m_openingSize = 0;
            m_tagBytes = 0;
            break;
        }
        case State::Open: {
            // Decides the kind from the bytes after "<", which may come in
            // the next chunk.
            const char c = *from;
            if (m_openingSize == 0 && c == '?') {
                enter(State::Instruction);
                ++position;
            } else if (m_openingSize == 0 && c != '!') {
                enter(State::Tag);
            } else if (m_openingSize == 2 && m_opening[1] == '-') {
                if (c == '-') {
                    enter(State::Comment);
                    ++position;
                } else {
                    enter(State::Declaration);
                }
            } else if (m_openingSize == 1 && c == '-') {
                m_opening[m_openingSize++] = c;
                ++position;
            } else if (m_openingSize < 8 && c == CData[m_openingSize]) {
                m_opening[m_openingSize++] = c;
                ++position;
                if (m_openingSize == 8)
                    enter(State::CData);
            } else {
                enter(State::Declaration);
            }
            if (!countTagBytes(1))
                return false;
            break;
        }
        case State::Tag: {
            const void *close = std::memchr(from, '>', left);
            const qsizetype end = close ? static_cast<const char *>(close) - data : size;
            if (!countTagBytes(end - position))
                return false;
            position = end + 1;
            if (close) {
                m_state = State::Text;
                markEnd(position);
            }
            break;
        }
        case State::Comment:
        case State::CData:
        case State::Instruction: {
            const void *close = std::memchr(from, '>', left);
            const qsizetype end = close ? static_cast<const char *>(close) - data : size;
            if (m_state == State::Instruction && !countTagBytes(end - position))
                return false;
            remember(from, end - position);
            position = end + 1;
            if (!close)
                break;
            const bool ends = m_state == State::Comment ? m_last[0] == '-' && m_last[1] == '-'
                              : m_state == State::CData ? m_last[0] == ']' && m_last[1] == ']'
                                                        : m_last[1] == '?';
            if (ends) {
                m_state = State::Text;
                markEnd(position);
            } else {
                remember(">", 1);
            }
            break;
        }
        case State::Declaration: {
            // Rare and short: byte by byte, minding an internal subset.
            for (; position < size; ++position) {
                const char c = data[position];
                if (c == '[') {
                    ++m_brackets;
                } else if (c == ']' && m_brackets > 0) {
                    --m_brackets;
                } else if (c == '>' && m_brackets == 0) {
                    m_state = State::Text;
                    markEnd(++position);
                    break;
                }
                if (!countTagBytes(1))
                    return false;
            }
            break;
        }
        }
    }
    return true;
}

namespace {

// Length of the valid UTF-8 sequence at data[0] (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF); 0 when it needs more bytes than
// left, -1 when it is invalid.
int sequenceLength(const uchar *data, qsizetype left)
{
    const uchar lead = data[0];
    int length;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (i >= left)
            return 0;
        const uchar byte = data[i];
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF))
            return -1;
    }
    return length;
}

} // namespace

QByteArray Utf8Guard::take(const QByteArray &chunk)
{
    if (m_failed)
        return QByteArray();
    QByteArray data = m_waiting.isEmpty() ? chunk : m_waiting + chunk;
    m_waiting.clear();
    const uchar *bytes = reinterpret_cast<const uchar *>(data.constData());
    const qsizetype size = data.size();
    qsizetype position = 0;
    while (position < size) {
        // Plain ASCII, the bulk of every reply, is passed eight bytes at a time.
        quint64 word;
        if (size - position >= qsizetype(sizeof word)) {
            std::memcpy(&word, bytes + position, sizeof word);
            if ((word & Q_UINT64_C(0x8080808080808080)) == 0) {
                position += sizeof word;
                continue;
            }
        }
        if (bytes[position] < 0x80) {
            ++position;
            continue;
        }
        const int length = sequenceLength(bytes + position, size - position);
        if (length < 0) {
            m_failed = true;
            break;
        }
        if (length == 0) {
            m_waiting = data.mid(position);
            break;
        }
        position += length;
    }
    // Cut only when something stays behind: truncating a chunk shared with
    // the caller copies it whole, even to its own size.
    if (position < size)
        data.truncate(position);
    return data;
}

void XmlFeed::add(const QByteArray &chunk)
{
    if (hasFailed() || m_complete)
        return;
    const QByteArray text = m_utf8.take(chunk);
    if (!m_markup.scan(text.constData(), text.size())) {
        fail(tagTooLong());
        return;
    }
    // The parser is handed what ends with the last complete markup; the rest
    // waits here.
    const qsizetype end = m_markup.boundary();
    if (end == 0) {
        m_afterLastTagEnd += text;
        if (heldBytes() > XmlLimits::MaxBytesWithoutToken)
            fail(noToken());
        return;
    }
    const qsizetype waiting = m_afterLastTagEnd.size();
    // Kept buffers: a buffer allocated and freed for every chunk makes the
    // allocator give memory back to the system and take it again each time.
    if (m_ready.capacity() < PieceBytes)
        m_ready.reserve(4 * PieceBytes);
    m_ready.resize(0);
    m_ready.append(m_afterLastTagEnd);
    m_ready.append(text.constData(), int(end));
    m_afterLastTagEnd.resize(0);
    m_afterLastTagEnd.append(text.constData() + end, int(text.size() - end));
    m_readyFrom = 0;
    m_cuts.clear();
    for (const qsizetype cut : m_markup.cuts()) {
        if (cut < end)
            m_cuts.push_back(waiting + cut);
    }
    m_cuts.push_back(m_ready.size());
    m_nextCut = 0;
}

// Hands the parser the next piece of the ready data, if any is left.
bool XmlFeed::handPiece()
{
    if (m_nextCut >= m_cuts.size())
        return false;
    const qsizetype to = m_cuts[m_nextCut++];
    m_reader.addData(m_ready.mid(int(m_readyFrom), int(to - m_readyFrom)));
    m_parsedSinceToken += to - m_readyFrom;
    m_readyFrom = to;
    if (m_nextCut == m_cuts.size()) {
        m_ready.resize(0);
        m_readyFrom = 0;
    }
    return true;
}

bool XmlFeed::next()
{
    if (m_complete || hasFailed())
        return false;
    QXmlStreamReader::TokenType token = m_reader.readNext();
    // The parser decodes all it is handed at once: given a piece at a time,
    // it works in small buffers that are used again, not in a large one
    // allocated and given back to the system for every chunk.
    while (token == QXmlStreamReader::Invalid
           && m_reader.error() == QXmlStreamReader::PrematureEndOfDocumentError && handPiece())
        token = m_reader.readNext();
    switch (token) {
    case QXmlStreamReader::Invalid:
        // Everything before the first invalid byte has been read.
        if (m_utf8.hasFailed() && !hasFailed())
            fail(notUtf8());
        else if (!hasFailed() && heldBytes() > XmlLimits::MaxBytesWithoutToken)
            fail(noToken());
        return false;
    case QXmlStreamReader::StartElement:
        if (++m_depth > MaxDepth) {
            fail(nestedTooDeeply());
            return false;
        }
        break;
    case QXmlStreamReader::EndElement:
        // The document ends with its root element. What follows is not read:
        // whether Qt checks it depends on how the data was split.
        if (--m_depth == 0)
            m_complete = true;
        break;
    case QXmlStreamReader::EndDocument:
        m_complete = true;
        break;
    default:
        break;
    }
    m_parsedSinceToken = 0;
    return true;
}

void XmlFeed::fail(const QString &message)
{
    if (hasFailed())
        return;
    m_failure = message;
    // Nothing more is read: the parser's buffers and the waiting bytes go.
    m_reader.clear();
    m_reader.raiseError(message);
    m_afterLastTagEnd = QByteArray();
    m_ready = QByteArray();
    m_readyFrom = 0;
    m_cuts.clear();
    m_nextCut = 0;
    m_parsedSinceToken = 0;
}

bool XmlFeed::holdsTooMuch(qsizetype readerBytes) const
{
    return !hasFailed() && !m_complete
           && readerBytes + heldBytes() > XmlLimits::MaxHeldElementBytes;
}

bool XmlFeed::hasFailed() const
{
    return !m_failure.isEmpty()
           || (m_reader.hasError()
               && m_reader.error() != QXmlStreamReader::PrematureEndOfDocumentError);
}

QString XmlFeed::errorString() const
{
    return m_failure.isEmpty() ? m_reader.errorString() : m_failure;
}

qsizetype XmlFeed::heldBytes() const
{
    return m_parsedSinceToken + (m_ready.size() - m_readyFrom) + m_afterLastTagEnd.size()
           + m_utf8.waitingBytes();
}

HeldElement::HeldElement() = default;
HeldElement::~HeldElement() = default;

void HeldElement::start(const QXmlStreamReader &reader)
{
    m_buffer.clear();
    m_writer = std::make_unique<QXmlStreamWriter>(&m_buffer);
    m_depth = 0;
    add(reader);
}

bool HeldElement::add(const QXmlStreamReader &reader)
{
    m_writer->writeCurrentToken(reader);
    if (reader.isStartElement())
        ++m_depth;
    else if (reader.isEndElement())
        --m_depth;
    return m_depth == 0;
}

void HeldElement::clear()
{
    take();
}

QByteArray HeldElement::take()
{
    m_writer.reset();
    m_depth = 0;
    QByteArray element;
    element.swap(m_buffer);
    return element;
}

void limitHeldElement(XmlFeed &feed, HeldElement &held, QString (*tooLarge)())
{
    if (held.isActive() && feed.holdsTooMuch(held.size()))
        feed.fail(tooLarge());
    if (feed.hasFailed())
        held.clear();
}

} // namespace Xml
} // namespace Mftp
