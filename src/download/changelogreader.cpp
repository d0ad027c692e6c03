#include "download/changelogreader.h"

#include "mftp/xml/xmlfields.h"

#include <QCoreApplication>
#include <QDate>
#include <QXmlStreamReader>

namespace MDownload {

namespace {

// Most characters of one field's text: a path or a name, never megabytes.
constexpr int MaxFieldChars = 64 * 1024;

} // namespace

ChangeLogReader::ChangeLogReader(const QString &userName, FileHandler files)
    : m_userName(userName)
    , m_files(std::move(files))
{}

Error ChangeLogReader::error() const
{
    if (!m_failure.isEmpty())
        return Error(Error::XmlError, m_failure);
    return m_feed.error();
}

qint64 ChangeLogReader::serviceSeconds(const QString &text)
{
    // "2019-05-01-T12:00:00Z", read directly: a log holds two a file.
    if (text.size() == 21 && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-')
        && text.at(10) == QLatin1Char('-') && text.at(11) == QLatin1Char('T')
        && text.at(14) == QLatin1Char(':') && text.at(17) == QLatin1Char(':')
        && text.at(20) == QLatin1Char('Z')) {
        const QDate date(Mftp::Xml::fixedDigits(text, 0, 4),
                         Mftp::Xml::fixedDigits(text, 5, 2),
                         Mftp::Xml::fixedDigits(text, 8, 2));
        const int hour = Mftp::Xml::fixedDigits(text, 12, 2);
        const int minute = Mftp::Xml::fixedDigits(text, 15, 2);
        const int second = Mftp::Xml::fixedDigits(text, 18, 2);
        if (date.isValid() && hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0
            && second < 60)
            return QDate(1970, 1, 1).daysTo(date) * 86400 + hour * 3600 + minute * 60 + second;
    }
    QDateTime time = Mftp::Xml::serverTime(text);
    if (!time.isValid())
        return 0;
    time.setTimeSpec(Qt::UTC);
    return time.toSecsSinceEpoch();
}

void ChangeLogReader::add(const QByteArray &chunk)
{
    if (!m_failure.isEmpty())
        return;
    m_feed.add(chunk);
    QXmlStreamReader &reader = m_feed.reader();
    while (m_feed.next()) {
        switch (reader.tokenType()) {
        case QXmlStreamReader::StartElement:
            ++m_depth;
            startElement();
            break;
        case QXmlStreamReader::EndElement:
            endElement();
            --m_depth;
            break;
        case QXmlStreamReader::Characters:
            if ((m_baseDepth > 0 && m_depth == m_baseDepth)
                || (m_field != Field::None && m_depth == m_fileDepth + 1)) {
                m_text.append(reader.text());
                if (m_text.size() > MaxFieldChars) {
                    m_failure =
                        QCoreApplication::translate("MDownload::ChangeLogReader",
                                                    "A field of the change log is too long");
                    m_feed.fail(m_failure);
                    return;
                }
            }
            break;
        default:
            break;
        }
    }
}

void ChangeLogReader::startElement()
{
    const QXmlStreamReader &reader = m_feed.reader();
    const QStringRef name = reader.name();
    if (m_depth == 1) {
        if (name != QLatin1String("changelog")) {
            m_failure = QCoreApplication::translate("MDownload::ChangeLogReader",
                                                    "The reply is no change log");
            m_feed.fail(m_failure);
        }
        return;
    }
    if (m_depth == 2 && !m_baseSeen) {
        // The changelog's first child holds the base path.
        m_baseSeen = true;
        m_baseDepth = 2;
        m_text.clear();
        return;
    }
    if (name == QLatin1String("file")) {
        // An unfinished file before it is dropped.
        m_file = SyncManagerMessage::SyncFile();
        m_sizeSeen = false;
        m_fileDepth = m_depth;
        m_field = Field::None;
        m_file.name = reader.attributes().value(QLatin1String("name")).toString();
        m_file.deleted = !reader.attributes().value(QLatin1String("deleted")).isEmpty();
        return;
    }
    // Deeper elements are part of a field's content (or of a skipped one).
    if (m_fileDepth == 0 || m_depth != m_fileDepth + 1)
        return;
    m_text.clear();
    if (name == QLatin1String("path"))
        m_field = Field::Path;
    else if (name == QLatin1String("modified"))
        m_field = Field::Modified;
    else if (name == QLatin1String("created"))
        m_field = Field::Created;
    else if (name == QLatin1String("size"))
        m_field = Field::Size;
    else if (name == QLatin1String("number"))
        m_field = Field::Number;
    else if (name == QLatin1String("state"))
        m_field = Field::State;
    else if (name == QLatin1String("md5"))
        m_field = Field::Md5;
    else
        m_field = Field::None; // "mime", "updated" and the unknown
}

void ChangeLogReader::endElement()
{
    if (m_baseDepth > 0 && m_depth == m_baseDepth) {
        m_baseDepth = 0;
        if (!m_text.trimmed().isEmpty()) {
            m_basePath = m_text;
            spellUser(m_basePath);
        }
        m_text.clear();
        return;
    }
    if (m_fileDepth == 0)
        return;
    if (m_depth == m_fileDepth) {
        m_fileDepth = 0; // ended without its md5: not complete
        m_field = Field::None;
        return;
    }
    if (m_depth != m_fileDepth + 1 || m_field == Field::None)
        return;
    const Field field = m_field;
    m_field = Field::None;
    apply(field, m_text);
    m_text.clear();
}

void ChangeLogReader::apply(Field field, const QString &text)
{
    SyncManagerMessage::SyncFile &file = m_file;
    switch (field) {
    case Field::None:
        return;
    case Field::Path:
        if (file.remotepath.isEmpty())
            file.remotepath = text;
        return;
    case Field::Modified:
        if (file.modified == 0)
            file.modified = serviceSeconds(text);
        return;
    case Field::Created:
        if (file.created == 0)
            file.created = serviceSeconds(text);
        return;
    case Field::Size:
        if (!m_sizeSeen) {
            m_sizeSeen = true;
            file.size = qMax<qint64>(Mftp::Xml::toSize(text), 0);
        }
        return;
    case Field::Number:
        if (file.revision == 0)
            file.revision = Mftp::Xml::toInt32(text);
        return;
    case Field::State:
        if (file.state == SyncManagerMessage::SyncFile::Invalid)
            file.state = SyncManagerMessage::SyncFile::stateFromText(text);
        return;
    case Field::Md5:
        file.md5 = text;
        completeFile();
        return;
    }
}

void ChangeLogReader::completeFile()
{
    m_fileDepth = 0;
    SyncManagerMessage::SyncFile &file = m_file;
    file.remotepath += QLatin1Char('/') + file.name;
    spellUser(file.remotepath);
    m_files(file);
}

void ChangeLogReader::spellUser(QString &path) const
{
    // The service may spell the account's section otherwise than the user
    // name the selection was made with: the user's spelling, so that files
    // lie inside the folders asked for.
    const int size = m_userName.size();
    if (path.size() > size && path.startsWith(QLatin1Char('/'))
        && (path.size() == size + 1 || path.at(size + 1) == QLatin1Char('/'))
        && path.midRef(1, size) != m_userName
        && path.midRef(1, size).compare(m_userName, Qt::CaseInsensitive) == 0)
        path.replace(1, size, m_userName);
}

} // namespace MDownload
