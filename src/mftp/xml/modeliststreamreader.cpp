/*
 * Turns the parser's callbacks into file records, folder paths and announced totals. Text is
 * collected in m_text and applied to the innermost open element when the next tag or other markup
 * arrives, so every handler for such a token flushes before it touches the element stack. A file
 * record is filled while its element is open and moved to the result at the end tag. Failures are
 * kept in the parser, which both feed() and the callbacks consult.
 */
#include "mftp/xml/modeliststreamreader.h"

#include "mftp/xml/xmlfields.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>

namespace Mftp {

namespace {

using Tag = ModeListStreamReader::Tag;

// Choosing by length first means a name is compared with at most three candidates, which matters
// because this runs for each start tag.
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
    // The length and the separators are checked first, so the digit groups below sit at fixed
    // positions. A value out of range, such as hour 24, is not rejected here but left to Qt's
    // reading.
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
            // "1970-01-02T00:00:10Z" is 1 day and 10 seconds, 86410. "1969-12-31T23:59:59Z" is day
            // -1, so -86400 + 86399 gives -1.
            const qint64 days = QDate(1970, 1, 1).daysTo(date);
            return days * 86400 + hour * 3600 + minute * 60 + second;
        }
    }
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    return time.isValid() ? time.toSecsSinceEpoch() : 0;
}

} // namespace

// The null test matters for an empty path: Qt treats a null and an empty string as equal, so
// without it a first empty path would match the unset m_lastFolder and never be counted.
void ModeListStreamResult::addFolder(const QString &path)
{
    // Files of one folder come one after another: the last folder added
    // needs no search.
    if (path == m_lastFolder && !m_lastFolder.isNull())
        return;
    // A folder that comes back after others is already in the set and is not counted twice.
    if (folders.insert(path).second)
        ++folderCount;
    m_lastFolder = path;
}

namespace {

QString modeStreamTooLarge()
{
    return QCoreApplication::translate("Mftp::ModeListStreamReader",
                                       "An element of the listing is too large");
}

} // namespace

// The parser keeps a reference to this object as its handler, which is why the reader cannot be
// copied.
ModeListStreamReader::ModeListStreamReader()
    : m_parser(*this,
               QCoreApplication::translate("Mftp::ModeListStreamReader",
                                           "A listing may not declare a document type"))
    , m_result(std::make_shared<ModeListStreamResult>())
{}

ModeListStreamReader::~ModeListStreamReader() = default;

bool ModeListStreamReader::feed(const QByteArray &chunk)
{
    // The size check below is needed only for an unfinished document; once complete, nothing is
    // held.
    if (m_parser.feed(chunk))
        return true;
    // A text may run on without an end tag or a ">" in sight.
    if (!hasFailed() && heldBytes() > XmlLimits::MaxHeldElementBytes)
        fail(modeStreamTooLarge());
    return false;
}

void ModeListStreamReader::characters(const char *data, int size)
{
    // Text broken by a CDATA section is one text.
    m_text.append(data, size);
    m_hasText = true;
    // Also when a large chunk holds all of a text that runs on.
    if (m_text.size() > XmlLimits::MaxHeldElementBytes)
        fail(modeStreamTooLarge());
}

void ModeListStreamReader::startElement(const char *name, const Attributes &)
{
    // Text seen so far belongs to the parent, so it is applied before the new element goes on the
    // stack.
    flushText();
    const Tag tag = tagOf(QLatin1String(name));
    // Elements of no interest are pushed as Other too, because endElement() pops one entry for
    // each end tag.
    m_elements.push_back(tag);
    if (tag == Tag::File) {
        m_inFile = true;
        // A fresh record keeps values of the previous file from showing up in one that lacks them;
        // a missing size stays -1.
        m_file = ModeListStreamFile();
    } else if (tag == Tag::Stats) {
        m_inStats = true;
    }
}

void ModeListStreamReader::endElement()
{
    // The last child text has to be applied while its element is still on top of the stack.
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
}

void ModeListStreamReader::flushText()
{
    // An element without text never reaches applyText(), so its field keeps the default.
    if (!m_hasText || hasFailed())
        return;
    applyText(QString::fromUtf8(m_text));
    m_text.resize(0);
    m_hasText = false;
}

void ModeListStreamReader::fail(const QString &message)
{
    m_parser.fail(message);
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
        // Inside a file the path starts the record's full path and also counts as a folder;
        // elsewhere it is only a folder.
        if (m_inFile)
            m_file.path = text;
        result.addFolder(text);
        break;
    case Tag::Filename:
        // Appends to the folder path, so "/a/b" and "c.txt" give "/a/b/c.txt". The path element
        // has to come before the filename, since it assigns and would overwrite the name.
        if (m_inFile)
            m_file.path += QLatin1Char('/') + text;
        break;
    case Tag::Cr:
        // This and the fields below need no m_inFile test: a value set outside a file is lost when
        // the next file starts with a new record.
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
    // White space between the children of a file or of the stats ends up here and is dropped.
    default:
        break;
    }
}

qsizetype ModeListStreamReader::heldBytes() const
{
    if (hasFailed() || m_parser.isComplete())
        return 0;
    return m_text.size() + m_parser.heldBytes();
}

Error ModeListStreamReader::error() const
{
    return m_parser.error();
}

} // namespace Mftp
