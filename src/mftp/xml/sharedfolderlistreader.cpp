/*
 * Cuts "sharedFolder" elements out of a reply that arrives in chunks and parses each one only when
 * it is whole. Tokens go from m_feed into m_held, which may stay active from one feed call to the
 * next; the finished copy is read by a second stream reader and appended to the shared result
 * list.
 */
#include "mftp/xml/sharedfolderlistreader.h"

#include <QCoreApplication>
#include <QXmlStreamReader>

namespace Mftp {

namespace {

QString sharedFolderListTooLarge()
{
    return QCoreApplication::translate("Mftp::SharedFolderListReader",
                                       "A shared folder element is too large");
}

} // namespace

SharedFolderListReader::SharedFolderListReader()
    : m_result(std::make_shared<SharedFolderList>())
{}

void SharedFolderListReader::feed(const QByteArray &chunk)
{
    m_feed.add(chunk);
    while (m_feed.next()) {
        QXmlStreamReader &reader = m_feed.reader();
        if (m_held.isActive()) {
            if (m_held.add(reader)) {
                QXmlStreamReader element(m_held.take());
                // The new reader stands before the first tag, and SharedFolderInfo takes the
                // attributes only when it starts on one.
                while (!element.atEnd() && !element.isStartElement())
                    element.readNext();
                m_result->append(SharedFolderInfo(element, QString(), m_userName));
            } else if (m_held.isTooLarge()) {
                m_feed.fail(sharedFolderListTooLarge());
            }
        } else if (reader.isStartElement() && reader.name() == QLatin1String("sharedFolder")) {
            m_held.start(reader);
        }
    }
    Xml::limitHeldElement(m_feed, m_held, &sharedFolderListTooLarge);
}

qsizetype SharedFolderListReader::heldBytes() const
{
    return m_held.size() + m_feed.heldBytes();
}

Error SharedFolderListReader::error() const
{
    return m_feed.error();
}

} // namespace Mftp
