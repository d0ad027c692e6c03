/*
 * Packs the rows of a restore job into shared buffers and gives them back as files or as bound
 * SQLite parameters. Adding a row encodes each text into m_utf8, or copies it into m_utf16 when it
 * holds a surrogate, and notes begin, length and a wide bit in the Row; text() and bind() read
 * those same values back. Offsets count from the start of this object's own buffers, so the
 * appends that take rows from another object have to rebase them.
 */
#include "download/downloadjobrows.h"

#include <cstring>
#include <utility>

#include <sqlite3.h>

namespace {

// The file's texts in the order of DownloadJobRows::Text.
const QString &fileText(const DownloadJobFile &file, int text)
{
    switch (text) {
    case DownloadJobRows::Filename:
        return file.filename;
    case DownloadJobRows::Uri:
        return file.uri;
    case DownloadJobRows::Localpath:
        return file.localpath;
    case DownloadJobRows::Relativeuri:
        return file.relativeuri;
    default:
        return file.checksum;
    }
}

// Goes through the const overload so that the order of the texts is kept in one switch. Casting
// const away is valid because the file passed in is not const.
QString &fileText(DownloadJobFile &file, int text)
{
    return const_cast<QString &>(fileText(static_cast<const DownloadJobFile &>(file), text));
}

// Writes the UTF-8 of size UTF-16 units at out (room for three bytes a
// unit); the bytes written, or -1 when the text holds a surrogate.
int encodeUtf8(const QChar *data, int size, char *out)
{
    char *const start = out;
    for (int i = 0; i < size; ++i) {
        const ushort unit = data[i].unicode();
        // One, two or three bytes a unit: U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC. Four-byte
        // forms come only from surrogate pairs, which are turned away here.
        if (unit < 0x80) {
            *out++ = char(unit);
        } else if (unit < 0x800) {
            *out++ = char(0xC0 | (unit >> 6));
            *out++ = char(0x80 | (unit & 0x3F));
        } else if (unit >= 0xD800 && unit < 0xE000) {
            return -1;
        } else {
            *out++ = char(0xE0 | (unit >> 12));
            *out++ = char(0x80 | ((unit >> 6) & 0x3F));
            *out++ = char(0x80 | (unit & 0x3F));
        }
    }
    return int(out - start);
}

} // namespace

void DownloadJobRows::reserve(int rows, int textBytes)
{
    m_rows.reserve(rows);
    utf8Room(textBytes);
}

char *DownloadJobRows::utf8Room(int bytes)
{
    // At least doubles the buffer, so that many small texts cause few resizes: with a size of 100,
    // 90 used and 30 asked for, it becomes 200. The caller advances m_utf8Used itself, and the
    // pointer holds only until the next growth.
    if (m_utf8Used + bytes > m_utf8.size())
        m_utf8.resize(qMax(2 * m_utf8.size(), m_utf8Used + bytes));
    return m_utf8.data() + m_utf8Used;
}

void DownloadJobRows::appendText(Row &row, int text, const QChar *data, int size)
{
    const int written = encodeUtf8(data, size, utf8Room(3 * size));
    // After a failed encoding m_utf8Used has not moved, so the next text overwrites the bytes
    // already written.
    if (written >= 0) {
        row.begin[text] = m_utf8Used;
        row.length[text] = written;
        m_utf8Used += written;
        return;
    }
    // SQLite converts it as it always did.
    row.wide |= 1 << text;
    row.begin[text] = m_utf16.size();
    row.length[text] = size;
    m_utf16.append(data, size);
}

void DownloadJobRows::append(const DownloadJobFile &file)
{
    Row row;
    row.wide = 0;
    for (int i = 0; i < TextCount; ++i) {
        const QString &text = fileText(file, i);
        if (text.isNull()) {
            // The length marks the null; begin still needs a value because the merging append adds
            // a shift to it.
            row.begin[i] = 0;
            row.length[i] = -1;
        } else {
            appendText(row, i, text.constData(), text.size());
        }
    }
    row.status = file.status;
    row.revision = file.revision;
    row.bytes = file.bytes;
    row.modified = file.modified;
    row.created = file.created;
    m_rows.append(row);
}

void DownloadJobRows::append(const DownloadJobRows &other, int row)
{
    Row copy = other.m_rows.at(row);
    for (int i = 0; i < TextCount; ++i) {
        const int begin = copy.begin[i];
        const int length = copy.length[i];
        if (copy.wide & (1 << i)) {
            copy.begin[i] = m_utf16.size();
            m_utf16.append(other.m_utf16.constData() + begin, length);
        } else {
            copy.begin[i] = m_utf8Used;
            // Null (-1) and empty (0) texts have no bytes to copy and keep their length, so the
            // two stay distinct.
            if (length > 0) {
                std::memcpy(utf8Room(length), other.m_utf8.constData() + begin, size_t(length));
                m_utf8Used += length;
            }
        }
    }
    m_rows.append(copy);
}

void DownloadJobRows::append(DownloadJobRows &&other)
{
    if (m_rows.isEmpty()) {
        *this = std::move(other);
        // Moving copies the plain int m_utf8Used, so other is reset to keep its count in line with
        // its buffer.
        other = DownloadJobRows();
        return;
    }
    // Both shifts are taken before the buffers grow: with 100 bytes used here, a text at byte 20
    // of other ends up at 120.
    const int shift8 = m_utf8Used;
    const int shift16 = m_utf16.size();
    if (other.m_utf8Used > 0) {
        std::memcpy(utf8Room(other.m_utf8Used), other.m_utf8.constData(), size_t(other.m_utf8Used));
        m_utf8Used += other.m_utf8Used;
    }
    m_utf16.append(other.m_utf16);
    for (Row row : qAsConst(other.m_rows)) {
        for (int i = 0; i < TextCount; ++i)
            row.begin[i] += row.wide & (1 << i) ? shift16 : shift8;
        m_rows.append(row);
    }
    other = DownloadJobRows();
}

QString DownloadJobRows::text(int row, Text text) const
{
    const Row &at = m_rows.at(row);
    // Checked first, since fromUtf8 would take a length of -1 as a request to search for the
    // terminating zero.
    if (at.length[text] < 0)
        return QString();
    if (at.wide & (1 << text))
        return QString(m_utf16.constData() + at.begin[text], at.length[text]);
    return QString::fromUtf8(m_utf8.constData() + at.begin[text], at.length[text]);
}

DownloadJobFile DownloadJobRows::file(int row) const
{
    DownloadJobFile file;
    for (int i = 0; i < TextCount; ++i)
        fileText(file, i) = text(row, Text(i));
    const Row &at = m_rows.at(row);
    file.status = at.status;
    file.revision = at.revision;
    file.bytes = at.bytes;
    file.modified = at.modified;
    file.created = at.created;
    return file;
}

int DownloadJobRows::bind(sqlite3_stmt *statement, int offset, int row) const
{
    const Row &at = m_rows.at(row);
    // SQLite numbers parameters from 1: an offset of 10 puts the filename at 11, the status at 16
    // and the revision at 20.
    const int first = offset + 1;
    // Neither buffer's data is ever a null pointer (SQLite would take that
    // for NULL): an empty text stays an empty text.
    int result = SQLITE_OK;
    for (int i = 0; i < TextCount && result == SQLITE_OK; ++i) {
        if (at.length[i] < 0)
            result = sqlite3_bind_null(statement, first + i);
        else if (at.wide & (1 << i))
            result = sqlite3_bind_text16(statement,
                                         first + i,
                                         m_utf16.constData() + at.begin[i],
                                         int(at.length[i] * sizeof(QChar)),
                                         SQLITE_STATIC);
        else
            result = sqlite3_bind_text(statement,
                                       first + i,
                                       m_utf8.constData() + at.begin[i],
                                       at.length[i],
                                       SQLITE_STATIC);
    }
    // Each step runs only if the ones before it succeeded, so the first error code is the one
    // returned.
    result = result == SQLITE_OK ? sqlite3_bind_int(statement, first + 5, at.status) : result;
    result = result == SQLITE_OK ? sqlite3_bind_int64(statement, first + 6, at.bytes) : result;
    result = result == SQLITE_OK ? sqlite3_bind_int64(statement, first + 7, at.modified) : result;
    result = result == SQLITE_OK ? sqlite3_bind_int64(statement, first + 8, at.created) : result;
    return result == SQLITE_OK ? sqlite3_bind_int(statement, first + 9, at.revision) : result;
}
