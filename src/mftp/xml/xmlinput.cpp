#include "mftp/xml/xmlinput.h"

#include "mftp/xml/xmlfields.h"

#include <QCoreApplication>
#include <QXmlStreamWriter>

#include <cstring>

namespace Mftp {

namespace {

QString tagTooLong()
{
    return QCoreApplication::translate("Mftp::Xml", "A tag is longer than %1 bytes")
        .arg(XmlLimits::MaxTagBytes);
}

} // namespace

void setReplyBody(QXmlStreamReader &reader, const QByteArray &body)
{
    Xml::TagLengthGuard guard;
    if (!guard.scan(body.constData(), body.size())) {
        reader.raiseError(tagTooLong());
        return;
    }
    reader.addData(body);
}

namespace Xml {

bool TagLengthGuard::scan(const char *data, qsizetype size)
{
    qsizetype position = 0;
    while (position < size) {
        const char *from = data + position;
        const size_t left = size_t(size - position);
        if (!m_inTag) {
            const void *open = std::memchr(from, '<', left);
            if (!open)
                return true;
            m_inTag = true;
            m_tagBytes = 0;
            position = static_cast<const char *>(open) - data + 1;
            continue;
        }
        const void *close = std::memchr(from, '>', left);
        const qsizetype end = close ? static_cast<const char *>(close) - data : size;
        m_tagBytes += end - position;
        if (m_tagBytes > XmlLimits::MaxTagBytes)
            return false;
        if (!close)
            return true;
        m_inTag = false;
        position = end + 1;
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
    data.truncate(position);
    return data;
}

void XmlFeed::add(const QByteArray &chunk)
{
    if (hasFailed() || m_complete)
        return;
    const QByteArray text = m_utf8.take(chunk);
    if (!m_tags.scan(text.constData(), text.size())) {
        fail(tagTooLong());
        return;
    }
    m_bytesWithoutToken += chunk.size();
    if (m_bytesWithoutToken > XmlLimits::MaxBytesWithoutToken) {
        fail(QCoreApplication::translate("Mftp::Xml", "No XML token in the last %1 bytes")
                 .arg(XmlLimits::MaxBytesWithoutToken));
        return;
    }
    QByteArray data = m_afterLastTagEnd.isEmpty() ? text : m_afterLastTagEnd + text;
    const int end = data.lastIndexOf('>') + 1;
    m_afterLastTagEnd = data.mid(end);
    if (end > 0) {
        data.truncate(end);
        m_reader.addData(data);
    }
}

bool XmlFeed::next()
{
    if (m_complete || hasFailed())
        return false;
    switch (m_reader.readNext()) {
    case QXmlStreamReader::Invalid:
        // Everything before the first invalid byte has been read.
        if (m_utf8.hasFailed() && !hasFailed())
            fail(QCoreApplication::translate("Mftp::Xml", "The reply is not valid UTF-8"));
        return false;
    case QXmlStreamReader::StartElement:
        if (++m_depth > MaxDepth) {
            fail(QCoreApplication::translate("Mftp::Xml", "Elements are nested too deeply"));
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
    m_bytesWithoutToken = 0;
    return true;
}

void XmlFeed::fail(const QString &message)
{
    m_reader.raiseError(message);
}

bool XmlFeed::hasFailed() const
{
    return m_reader.hasError() && m_reader.error() != QXmlStreamReader::PrematureEndOfDocumentError;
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

QByteArray HeldElement::take()
{
    m_writer.reset();
    m_depth = 0;
    QByteArray element;
    element.swap(m_buffer);
    return element;
}

} // namespace Xml
} // namespace Mftp
