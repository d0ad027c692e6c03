#include "download/changelogreader.h"

#include "mftp/xml/xmlfields.h"

#include <QCoreApplication>
#include <QDate>

#include <limits>

namespace MDownload {

namespace {

// Most characters of one field's text: a path or a name, never megabytes.
constexpr int MaxFieldChars = 64 * 1024;

// Characters of UTF-8 text: the bytes that begin one.
int utf8Chars(const char *data, int size)
{
    int chars = 0;
    for (int i = 0; i < size; ++i)
        chars += (static_cast<unsigned char>(data[i]) & 0xC0) != 0x80;
    return chars;
}

} // namespace

ChangeLogReader::ChangeLogReader(const QString &userName, FileHandler files)
    : m_userName(userName)
    , m_files(std::move(files))
    , m_parser(*this,
               QCoreApplication::translate("MDownload::ChangeLogReader",
                                           "A change log may not declare a document type"))
{
    // Reserved, the buffers are kept when emptied: no allocation a field.
    m_text.reserve(256);
    m_path.reserve(256);
}

ChangeLogReader::~ChangeLogReader() = default;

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
    if (m_parser.feed(chunk) || m_parser.hasFailed())
        return;
    if (m_parser.heldBytes() > Mftp::XmlLimits::MaxBytesWithoutToken)
        m_parser.fail(Mftp::Xml::noToken());
}

void ChangeLogReader::characters(const char *data, int size)
{
    const int depth = m_parser.depth();
    if ((m_baseDepth > 0 && depth == m_baseDepth)
        || (m_field != Field::None && depth == m_fileDepth + 1)) {
        m_text.append(data, size);
        m_textChars += utf8Chars(data, size);
        if (m_textChars > MaxFieldChars)
            m_parser.fail(QCoreApplication::translate("MDownload::ChangeLogReader",
                                                      "A field of the change log is too long"));
    }
}

void ChangeLogReader::startElement(const char *name, const Attributes &attributes)
{
    const int depth = m_parser.depth();
    const QLatin1String tag(name);
    if (depth == 1) {
        if (tag != QLatin1String("changelog"))
            m_parser.fail(QCoreApplication::translate("MDownload::ChangeLogReader",
                                                      "The reply is no change log"));
        return;
    }
    if (depth == 2 && !m_baseSeen) {
        // The changelog's first child holds the base path.
        m_baseSeen = true;
        m_baseDepth = 2;
        m_text.resize(0);
        m_textChars = 0;
        return;
    }
    if (tag == QLatin1String("file")) {
        // An unfinished file before it is dropped.
        m_file = SyncManagerMessage::SyncFile();
        m_sizeSeen = false;
        m_fileDepth = depth;
        m_field = Field::None;
        m_name = attributes.value("name");
        m_path.resize(0);
        m_pathSeen = false;
        m_file.deleted = !attributes.value("deleted").isEmpty();
        return;
    }
    // Deeper elements are part of a field's content (or of a skipped one).
    if (m_fileDepth == 0 || depth != m_fileDepth + 1)
        return;
    m_text.resize(0);
    m_textChars = 0;
    if (tag == QLatin1String("path"))
        m_field = Field::Path;
    else if (tag == QLatin1String("modified"))
        m_field = Field::Modified;
    else if (tag == QLatin1String("created"))
        m_field = Field::Created;
    else if (tag == QLatin1String("size"))
        m_field = Field::Size;
    else if (tag == QLatin1String("number"))
        m_field = Field::Number;
    else if (tag == QLatin1String("state"))
        m_field = Field::State;
    else if (tag == QLatin1String("md5"))
        m_field = Field::Md5;
    else
        m_field = Field::None; // "mime", "updated" and the unknown
}

void ChangeLogReader::endElement()
{
    const int depth = m_parser.depth();
    if (m_baseDepth > 0 && depth == m_baseDepth) {
        m_baseDepth = 0;
        const QString text = QString::fromUtf8(m_text);
        if (!text.trimmed().isEmpty()) {
            m_basePath = text;
            spellUser(m_basePath);
        }
        m_text.resize(0);
        return;
    }
    if (m_fileDepth == 0)
        return;
    if (depth == m_fileDepth) {
        m_fileDepth = 0; // ended without its md5: not complete
        m_field = Field::None;
        return;
    }
    if (depth != m_fileDepth + 1 || m_field == Field::None)
        return;
    const Field field = m_field;
    m_field = Field::None;
    apply(field);
    m_text.resize(0);
}

void ChangeLogReader::apply(Field field)
{
    // A log holds millions of files: numbers, times and the state are read
    // from the bytes where they have their usual form, and the path is
    // kept as bytes until the file is complete.
    SyncManagerMessage::SyncFile &file = m_file;
    const QByteArray &text = m_text;
    switch (field) {
    case Field::None:
        return;
    case Field::Path:
        if (!m_pathSeen && !text.isEmpty()) {
            m_pathSeen = true;
            m_path.append(text);
        }
        return;
    case Field::Modified:
    case Field::Created: {
        qint64 &seconds = field == Field::Modified ? file.modified : file.created;
        if (seconds == 0 && !Mftp::Xml::plainServiceSeconds(text.constData(), text.size(), &seconds))
            seconds = serviceSeconds(QString::fromUtf8(text));
        return;
    }
    case Field::Size:
        if (!m_sizeSeen) {
            m_sizeSeen = true;
            const qint64 size = Mftp::Xml::plainDigits(text.constData(), text.size());
            file.size =
                size >= 0 ? size : qMax<qint64>(Mftp::Xml::toSize(QString::fromUtf8(text)), 0);
        }
        return;
    case Field::Number:
        if (file.revision == 0) {
            const qint64 number = Mftp::Xml::plainDigits(text.constData(), text.size());
            file.revision = number >= 0 && number <= std::numeric_limits<qint32>::max()
                                ? int(number)
                                : Mftp::Xml::toInt32(QString::fromUtf8(text));
        }
        return;
    case Field::State:
        if (file.state == SyncManagerMessage::SyncFile::Invalid)
            file.state = text == "COMPLETED"
                             ? SyncManagerMessage::SyncFile::Completed
                             : SyncManagerMessage::SyncFile::stateFromText(QString::fromUtf8(text));
        return;
    case Field::Md5:
        file.md5 = QString::fromUtf8(text);
        completeFile();
        return;
    }
}

void ChangeLogReader::completeFile()
{
    m_fileDepth = 0;
    SyncManagerMessage::SyncFile &file = m_file;
    file.name = QString::fromUtf8(m_name);
    // The path and the name joined as bytes: one text made, not three.
    m_path.append('/').append(m_name);
    file.remotepath = QString::fromUtf8(m_path);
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
