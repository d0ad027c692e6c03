#include "mftp/xml/modeliststreamreader.h"

#include "mftp/xml/xmlfields.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QXmlStreamReader>

namespace Mftp {

namespace {

using Tag = ModeListStreamReader::Tag;

Tag tagOf(const QStringRef &name)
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

int digits(const QString &text, int from, int count)
{
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const ushort c = text.at(i).unicode();
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// An ISO 8601 date and time as seconds since 1970, negative before it. The
// form the service writes, "yyyy-MM-ddTHH:mm:ssZ", is read directly; any
// other form goes through Qt's ISO reading. Text that is no date gives 0.
qint64 isoSeconds(const QString &text)
{
    if (text.size() == 20 && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-')
        && text.at(10) == QLatin1Char('T') && text.at(13) == QLatin1Char(':')
        && text.at(16) == QLatin1Char(':') && text.at(19) == QLatin1Char('Z')) {
        const int year = digits(text, 0, 4);
        const int month = digits(text, 5, 2);
        const int day = digits(text, 8, 2);
        const int hour = digits(text, 11, 2);
        const int minute = digits(text, 14, 2);
        const int second = digits(text, 17, 2);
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

ModeListStreamReader::ModeListStreamReader()
    : m_result(std::make_shared<ModeListStreamResult>())
{}

bool ModeListStreamReader::feed(const QByteArray &chunk)
{
    m_feed.add(chunk);
    while (m_feed.next()) {
        QXmlStreamReader &reader = m_feed.reader();
        const QXmlStreamReader::TokenType token = reader.tokenType();
        if (token == QXmlStreamReader::Characters) {
            // Text broken by a comment or a CDATA section is one text.
            m_text += reader.text();
            m_hasText = true;
            continue;
        }
        if (m_hasText) {
            applyText(m_text);
            // Keeps the buffer for the next text unless a record took it.
            m_text.resize(0);
            m_hasText = false;
        }
        if (token == QXmlStreamReader::StartElement) {
            const Tag tag = tagOf(reader.name());
            m_elements.push_back(tag);
            if (tag == Tag::File) {
                m_inFile = true;
                m_file = ModeListStreamFile();
            } else if (tag == Tag::Stats) {
                m_inStats = true;
            }
        } else if (token == QXmlStreamReader::EndElement && !m_elements.empty()) {
            if (m_elements.back() == Tag::File) {
                m_result->files.push_back(m_file);
                ++m_result->fileCount;
                // An unknown size (-1) is not added.
                if (m_file.size >= 0)
                    Xml::addSaturating(m_result->fileBytes, m_file.size);
                m_inFile = false;
            }
            m_elements.pop_back();
        }
    }
    // A text may run on without an end tag or a ">" in sight.
    if (m_feed.holdsTooMuch(m_text.size()))
        m_feed.fail(QCoreApplication::translate("Mftp::ModeListStreamReader",
                                                "An element of the listing is too large"));
    if (m_feed.hasFailed()) {
        m_text = QString();
        m_hasText = false;
    }
    return m_feed.isComplete();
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
    return m_text.size() + m_feed.heldBytes();
}

Error ModeListStreamReader::error() const
{
    return m_feed.error();
}

} // namespace Mftp
