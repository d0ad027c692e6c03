/*
 * Tokens from m_feed gather in m_held until a file element is complete; only then does a second
 * reader parse it, because File reads its element in one go and cannot wait for more data.
 */
#include "mftp/xml/filelistreader.h"

#include <QCoreApplication>
#include <QXmlStreamReader>

namespace Mftp {

namespace {

QString tooLarge()
{
    return QCoreApplication::translate("Mftp::FileListReader", "A file element is too large");
}

} // namespace

FileListReader::FileListReader()
    : m_result(std::make_shared<FileList>())
{}

void FileListReader::feed(const QByteArray &chunk)
{
    m_feed.add(chunk);
    while (m_feed.next()) {
        QXmlStreamReader &reader = m_feed.reader();
        if (m_held.isActive()) {
            if (m_held.add(reader)) {
                QXmlStreamReader element(m_held.take());
                m_result->append(File(element));
            } else if (m_held.isTooLarge()) {
                // The failure goes through m_feed so that error() reports it like a parse error.
                m_feed.fail(tooLarge());
            }
        } else if (reader.isStartElement() && reader.name() == QLatin1String("file")) {
            m_held.start(reader);
        }
    }
    Xml::limitHeldElement(m_feed, m_held, &tooLarge);
}

qsizetype FileListReader::heldBytes() const
{
    // An unfinished element waits in m_held, an unfinished token in m_feed.
    return m_held.size() + m_feed.heldBytes();
}

Error FileListReader::error() const
{
    return m_feed.error();
}

} // namespace Mftp
