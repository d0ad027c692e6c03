/*
 * Builds file records from disk entries, requests and database rows, and carries them through a
 * move. The row readers share readColumns, which names the columns and sets the fields; each
 * reader passes in its own way of finding a column's value, by record, by query position or
 * straight from SQLite. A local move takes two steps, beginMove and then completeMove, while
 * moveTo swaps the parent folders at once.
 */
#include "sync/core/records/msyncfile.h"

#include "foundation/uuid.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/rowcolumn.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QVariant>

#include <vector>

#include <sqlite3.h>

namespace MSync {

namespace {

// The last "/" section of a path.
QString fileNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

MSyncFile::MSyncFile(const QFileInfo &info)
    : m_localPath(info.absoluteFilePath())
    , m_valid(true)
{}

MSyncFile::MSyncFile(const SyncManagerMessage::SyncFile &file)
    : m_remotePath(file.remotepath)
    , m_localPath(file.localpath)
    , m_remoteSize(file.size)
    , m_localSize(file.size)
    , m_checksum(file.md5)
    , m_created(file.created)
    , m_modified(file.modified)
    , m_id(file.id)
    , m_folderId(file.folderid)
    , m_uuid(uuid_from_string(file.uuid))
    , m_revision(file.revision)
    , m_valid(true)
    , m_state(DiscoveredFileState)
{}

// A column that with does not find leaves its field at the default, yet the record still counts as
// valid. fromStatement relies on the same calls in the same order for each row, so none of them
// may depend on a row's values.
template<typename With>
MSyncFile MSyncFile::readColumns(With with)
{
    MSyncFile file;
    file.m_valid = true;
    with("mwc_id", [&](const QVariant &v) { file.m_id = v.toLongLong(); });
    with("mwc_remotepath", [&](const QVariant &v) { file.m_remotePath = v.toString(); });
    with("mwc_remotesize", [&](const QVariant &v) { file.m_remoteSize = v.toLongLong(); });
    with("mwc_localpath", [&](const QVariant &v) { file.m_localPath = v.toString(); });
    with("mwc_localsize", [&](const QVariant &v) { file.m_localSize = v.toLongLong(); });
    with("mwc_created", [&](const QVariant &v) { file.m_created = v.toLongLong(); });
    with("mwc_modified", [&](const QVariant &v) { file.m_modified = v.toLongLong(); });
    with("mwc_checksum", [&](const QVariant &v) { file.m_checksum = v.toString(); });
    with("mwc_state", [&](const QVariant &v) { file.m_state = fileStateFromName(v.toString()); });
    with("mwc_revision", [&](const QVariant &v) { file.m_revision = v.toInt(); });
    with("mwc_uuid", [&](const QVariant &v) { file.m_uuid = uuid_from_string(v.toString()); });
    with("mwc_folderid", [&](const QVariant &v) { file.m_folderId = v.toLongLong(); });
    with("mwc_newpath", [&](const QVariant &v) { file.m_newPath = v.toString(); });
    return file;
}

MSyncFile MSyncFile::fromRecord(const QSqlRecord &row)
{
    return readColumns(
        [&row](const char *name, const auto &apply) { withColumn(row, name, apply); });
}

QList<MSyncFile> MSyncFile::fromQuery(QSqlQuery &query)
{
    QList<MSyncFile> files;
    fromQuery(query, [&files](const MSyncFile &file) { files.append(file); });
    return files;
}

void MSyncFile::fromQuery(QSqlQuery &query, const std::function<void(const MSyncFile &)> &each)
{
    // A record per row would copy every column's name and value first.
    const QSqlRecord columns = query.record();
    // Names are mapped to positions once, before the first row; when two columns share a name, the
    // later position replaces the earlier.
    QHash<QByteArray, int> positions;
    for (int i = 0; i < columns.count(); ++i)
        positions.insert(columns.fieldName(i).toLatin1(), i);
    while (query.next()) {
        each(readColumns([&](const char *name, const auto &apply) {
            const int position =
                positions.value(QByteArray::fromRawData(name, int(qstrlen(name))), -1);
            if (position >= 0)
                apply(query.value(position));
        }));
    }
}

namespace {

// A column of the current row as Qt's SQLite driver reads it into a
// variant: a 64-bit integer, a double, a null text, bytes, or text. Text of
// ASCII only is the same read as UTF-8 and as UTF-16; any other goes
// through SQLite's own UTF-16 conversion, as the driver's does (Qt's UTF-8
// decoder would read a stray surrogate stored there as three replacement
// characters, SQLite's reads one).
QVariant columnValue(sqlite3_stmt *statement, int column)
{
    // SQLite types values, not columns, so the choice is made anew for each value. It has to come
    // before the text calls below, which may convert the value and leave its reported type
    // undefined.
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_NULL:
        return QVariant(QVariant::String);
    case SQLITE_BLOB:
        return QVariant(
            QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                       sqlite3_column_bytes(statement, column)));
    default:
        break;
    }
    const char *utf8 = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    const int bytes = sqlite3_column_bytes(statement, column);
    unsigned char any = 0;
    // One OR over the bytes shows whether a top bit is set anywhere: "é" is C3 A9, which gives EB,
    // not below 80 hex, and takes the UTF-16 way. An empty text leaves 0 and takes the short one.
    for (int i = 0; i < bytes; ++i)
        any |= static_cast<unsigned char>(utf8[i]);
    if (any < 0x80)
        return QVariant(QString::fromLatin1(utf8, bytes));
    // This call may convert the value and end the life of utf8, so that pointer is not used past
    // here. The QString copies the characters, as SQLite's buffer does not outlast the next step.
    // A count of 6 bytes makes 3 QChars.
    const void *utf16 = sqlite3_column_text16(statement, column);
    return QVariant(QString(static_cast<const QChar *>(utf16),
                            sqlite3_column_bytes16(statement, column) / int(sizeof(QChar))));
}

} // namespace

int MSyncFile::fromStatement(sqlite3_stmt *statement,
                             const std::function<void(const MSyncFile &)> &each)
{
    QHash<QByteArray, int> positions;
    // The names are copied because the first sqlite3_step may prepare the statement again and drop
    // SQLite's own strings.
    for (int i = 0; i < sqlite3_column_count(statement); ++i)
        positions.insert(QByteArray(sqlite3_column_name(statement, i)), i);
    // readColumns asks for the same columns in the same order every row:
    // the names are looked up on the first row only.
    std::vector<int> order;
    bool firstRow = true;
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        // Counts the columns asked for in this row. On the first row each request appends a
        // position and reads it back; later rows only read, so the third request takes order[2],
        // and -1 there means the query lacks that column.
        size_t asked = 0;
        each(readColumns([&](const char *name, const auto &apply) {
            if (firstRow)
                order.push_back(
                    positions.value(QByteArray::fromRawData(name, int(qstrlen(name))), -1));
            const int position = order.at(asked++);
            if (position >= 0)
                apply(columnValue(statement, position));
        }));
        firstRow = false;
    }
    // An error part way comes after some records have already been handed to each, so the caller
    // must look at the result before taking them as complete.
    return result;
}

QString MSyncFile::fileName() const
{
    return fileNameOf(m_localPath);
}

QString MSyncFile::localParentPath() const
{
    // A path directly under the root, such as "/a", gives an empty text; one with no slash comes
    // back whole, as left(-1) keeps everything.
    return m_localPath.left(m_localPath.lastIndexOf(QLatin1Char('/')));
}

void MSyncFile::moveTo(const QString &localFolder, const QString &remoteFolder)
{
    // Both names are taken before either path is overwritten, as fileName reads m_localPath. With
    // local path "/s/a/f.txt" and an empty remote path, moving to "/s/b" and "/r/b" gives
    // "/s/b/f.txt" and "/r/b/f.txt".
    const QString name = fileName();
    const int slash = m_remotePath.lastIndexOf(QLatin1Char('/'));
    const QString remoteName = slash >= 0 ? m_remotePath.mid(slash + 1) : QString();
    m_localPath = localFolder + QLatin1Char('/') + name;
    m_remotePath = remoteFolder + QLatin1Char('/') + (remoteName.isEmpty() ? name : remoteName);
}

void MSyncFile::beginMove(const QFileInfo &target)
{
    // m_localPath keeps the old place, so until completeMove the record tells both where the file
    // was and where it goes.
    m_newPath = target.absoluteFilePath();
    m_state = MovingFileState;
}

bool MSyncFile::completeMove(const QString &remotePath)
{
    // Needs the new path that beginMove stored or the mwc_newpath column gave. It must be copied
    // before the clear below.
    m_localPath = m_newPath;
    m_remotePath = remotePath;
    m_newPath.clear();
    m_state = UpdatedFileState;
    return true;
}

bool MSyncFile::isChangedOnDisk(const QFileInfo &info) const
{
    // Either difference is enough. The time is compared in whole seconds, as m_modified keeps
    // them, and the size with the local size, not the remote one.
    return m_modified != info.lastModified().toSecsSinceEpoch() || m_localSize != info.size();
}

QByteArray MSyncFile::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("local"), m_localPath);
    object.insert(QStringLiteral("remote"), m_remotePath);
    object.insert(QStringLiteral("localsize"), double(m_localSize));
    object.insert(QStringLiteral("remotesize"), double(m_remoteSize));
    object.insert(QStringLiteral("checksum"), m_checksum);
    object.insert(QStringLiteral("modified"), double(m_modified));
    object.insert(QStringLiteral("created"), double(m_created));
    object.insert(QStringLiteral("updated"), double(m_updated));
    object.insert(QStringLiteral("revision"), m_revision);
    object.insert(QStringLiteral("id"), double(m_id));
    object.insert(QStringLiteral("parent"), double(m_folderId));
    object.insert(QStringLiteral("uuid"), uuid_to_string(m_uuid));
    object.insert(QStringLiteral("state"), fileStateName(m_state));
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

} // namespace MSync
