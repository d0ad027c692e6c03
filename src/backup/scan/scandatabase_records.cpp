// The record operations of the scan database: look-ups, inserts, row
// changes, tree operations and the operations on a whole backup folder.
#include "backup/scan/scandatabase.h"
#include "foundation/log/logger.h"
#include "managers/messages/scanmanagermessage.h"

#include <QDebug>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>

#include <sqlite3.h>

namespace Scan {

namespace {

// Reads and writes the folder and file rows of the scan database, with each row's state number
// carrying it through the backup cycle. Statements take one of two routes over the same
// connection, so both fall into the same open batch: Qt queries with named placeholders, most of
// them pooled by their text, and four raw SQLite statements kept prepared in m_raw. Inserts fall
// back on the row that already holds the path instead of failing. Look-ups answer a missing row
// and a failed query alike, with id -1, an empty string or an empty list; only the log tells them
// apart.
Log::LoggerRef scanDatabaseRecordsLog("SCANDB");

using M = ScanManagerMessage;

// fileRecord reads these columns by position, so a column added or moved here has to be moved
// there too.
const QString kFileColumns =
    QStringLiteral("SELECT id, path, parent, size, modified, created, checksum, state, mountpoint "
                   "FROM files");
// folderRecord reads these by position. The FolderByPath text in rawStatement repeats the same
// list for folder(path), so the three change together.
const QString kFolderColumns =
    QStringLiteral("SELECT id, path, state, parent, mountpoint, checksum FROM folders");

// The row of a files query whose columns are kFileColumns'.
std::shared_ptr<Database::FilesTableRecord> fileRecord(const QSqlQuery &query)
{
    // The query must already stand on a row, after a next() that returned true. A NULL checksum
    // becomes an empty string here.
    auto record = std::make_shared<Database::FilesTableRecord>();
    record->id = query.value(0).toInt();
    record->path = query.value(1).toString();
    record->parent = query.value(2).toInt();
    record->size = query.value(3).toLongLong();
    record->modified = query.value(4).toUInt();
    record->created = query.value(5).toUInt();
    record->checksum = query.value(6).toString();
    record->state = query.value(7).toInt();
    record->mountpoint = query.value(8).toInt();
    return record;
}

// The row of a folders query whose columns are kFolderColumns'.
std::shared_ptr<Database::FoldersTableRecord> folderRecord(const QSqlQuery &query)
{
    auto record = std::make_shared<Database::FoldersTableRecord>();
    record->id = query.value(0).toInt();
    record->path = query.value(1).toString();
    record->state = query.value(2).toInt();
    record->parent = query.value(3).toInt();
    record->mountpoint = query.value(4).toInt();
    record->checksum = query.value(5).toByteArray();
    return record;
}

// Resets a raw statement after its steps and clears its bindings: SQLITE_OK,
// or the failed step's error as the connection's extended code (its text in
// *errorText).
int finish(sqlite3_stmt *statement, QString *errorText)
{
    // The reset hands the statement's error to the connection.
    const bool failed = sqlite3_reset(statement) != SQLITE_OK;
    // A reset keeps the bindings. They are pointers into the caller's buffers (SQLITE_STATIC), so
    // they are dropped here, before those buffers go out of scope.
    sqlite3_clear_bindings(statement);
    if (!failed)
        return SQLITE_OK;
    // The error text and code belong to the connection, not the statement, and the next SQLite
    // call on it may replace them. They are therefore fetched at once.
    sqlite3 *handle = sqlite3_db_handle(statement);
    *errorText = QString::fromUtf8(sqlite3_errmsg(handle));
    // The extended code tells the kinds of constraint apart: a unique violation is 2067, whose low
    // byte is the plain SQLITE_CONSTRAINT, 19 (2067 = 8 * 256 + 19). insertRow compares with the
    // extended value, so a plain code would never match there.
    return sqlite3_extended_errcode(handle);
}

// SQLITE_STATIC makes SQLite keep the pointer without copying. The byte array must stay alive and
// unchanged until finish clears the bindings, so a temporary must not be passed. An empty path is
// bound as empty text, not as NULL.
void bindText(sqlite3_stmt *statement, int index, const QByteArray &utf8)
{
    sqlite3_bind_text(statement, index, utf8.constData(), utf8.size(), SQLITE_STATIC);
}

// As the generic path binds a QByteArray: a blob, NULL for a null one.
void bindBytes(sqlite3_stmt *statement, int index, const QByteArray &bytes)
{
    // A null array and an empty one differ here: the first is stored as NULL, the second as a blob
    // of length zero.
    if (bytes.isNull())
        sqlite3_bind_null(statement, index);
    else
        sqlite3_bind_blob(statement, index, bytes.constData(), bytes.size(), SQLITE_STATIC);
}

// Runs an insert whose values bind() binds, up to five attempts as
// execQuery makes: the new row's id, else -1 with *result the last error
// (SQLITE_CONSTRAINT_UNIQUE, tried once: the path has a row already) and
// its text in *errorText; what and path name the row in the warnings.
template<typename Bind>
int insertRow(sqlite3_stmt *statement,
              const Bind &bind,
              const char *what,
              const QString &path,
              int *result,
              QString *errorText)
{
    constexpr int kAttempts = 5;
    // A unique violation ends the loop on its first attempt, since repeating the insert cannot
    // help. Another error is logged and tried again, so five failures give five warnings and then
    // -1.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Binding belongs inside the loop, because finish clears the bindings after each attempt.
        // A second attempt without it would insert NULLs.
        bind();
        const bool done = sqlite3_step(statement) == SQLITE_DONE;
        // The row id is the connection's last successful insert, so after a failed step it is that
        // of some earlier row. It is used only when done is true, and it is read before anything
        // else can insert on the connection.
        const qint64 id = sqlite3_last_insert_rowid(sqlite3_db_handle(statement));
        *result = finish(statement, errorText);
        if (done)
            return int(id);
        if (*result == SQLITE_CONSTRAINT_UNIQUE)
            return -1;
        MLOG_WARN(scanDatabaseRecordsLog,
                  QStringLiteral("Error running query : %1 %2 : %3")
                      .arg(QLatin1String(what), path, *errorText));
    }
    return -1;
}

// The statement of files() and folders(): all rows or those of one parent,
// with or without the Removed ones.
QString listStatement(const QString &columns, int parent, bool includeRemoved)
{
    // A parent of -1 means no filter, so the rows whose own parent is -1 cannot be asked for
    // separately. For parent 5 without the removed rows the text ends in "WHERE parent=:parent AND
    // state!=:state". The values stay placeholders, so each column list has just four texts and
    // the statement pool stays small.
    if (parent == -1)
        return includeRemoved ? columns : columns + QStringLiteral(" WHERE state!=:state");
    return includeRemoved ? columns + QStringLiteral(" WHERE parent=:parent")
                          : columns + QStringLiteral(" WHERE parent=:parent AND state!=:state");
}

// The two conditions mirror those of listStatement: a placeholder is bound exactly when the text
// contains it. Change both functions together.
void bindList(QSqlQuery &query, int parent, bool includeRemoved)
{
    if (parent != -1)
        query.bindValue(QStringLiteral(":parent"), parent);
    if (!includeRemoved)
        query.bindValue(QStringLiteral(":state"), int(M::Removed));
}

} // namespace

// Runs once, without the retries of execQuery and outside the statement pool. With a parent given,
// a row of that path under another parent does not match. The result holds no parent, and its id
// must be checked before the other fields are used.
Database::FileRow Database::fileByPath(const QString &path, int parent)
{
    QSqlQuery query =
        prepared(parent == -1 ? QStringLiteral("SELECT * FROM files WHERE path = :path")
                              : QStringLiteral("SELECT * FROM files WHERE parent = :parent "
                                               "and path = :path"));
    query.bindValue(QStringLiteral(":path"), path);
    if (parent != -1)
        query.bindValue(QStringLiteral(":parent"), parent);
    FileRow row;
    if (!query.exec()) {
        MLOG_WARN(scanDatabaseRecordsLog,
                  QStringLiteral("Error getting file for path %1").arg(query.lastError().text()));
        return row;
    }
    if (!query.next())
        return row;
    const QSqlRecord columns = query.record();
    // SELECT * gives the columns in the order of the table, so they are found by name and not by
    // position.
    const auto value = [&](const char *name) {
        return query.value(columns.indexOf(QLatin1String(name)));
    };
    row.path = value("path").toString();
    row.id = value("id").toInt();
    row.size = value("size").toLongLong();
    row.modified = value("modified").toUInt();
    row.created = value("created").toUInt();
    row.checksum = value("checksum").toString();
    row.state = value("state").toInt();
    row.mountpoint = value("mountpoint").toInt();
    return row;
}

// One execution only. The answer -1 means either no such folder or a failed query, so it does not
// prove that the path is free.
int Database::folderId(const QString &path)
{
    PooledQuery query(*this, QStringLiteral("SELECT id FROM folders WHERE path = :path"));
    query->bindValue(QStringLiteral(":path"), path);
    if (!query->exec()) {
        qWarning("Error getting id for folder path : %s : %s",
                 qUtf8Printable(path),
                 qUtf8Printable(query->lastError().text()));
        return -1;
    }
    return query->next() ? query->value(0).toInt() : -1;
}

// The empty string stands for an unknown id as well as for a failed query.
QString Database::folderPath(int id)
{
    PooledQuery query(*this, QStringLiteral("SELECT path FROM folders WHERE id = :id"));
    query->bindValue(QStringLiteral(":id"), id);
    if (!query->exec()) {
        qWarning("Error getting path for folder id : %d : %s",
                 id,
                 qUtf8Printable(query->lastError().text()));
        return QString();
    }
    return query->next() ? query->value(0).toString() : QString();
}

// The pointer returned is never null: a closed database, a failed query and an unknown id all give
// a default record with id -1, so callers test the id.
std::shared_ptr<Database::FilesTableRecord> Database::file(int id)
{
    if (!isOpen())
        return std::make_shared<FilesTableRecord>();
    PooledQuery query(*this, kFileColumns + QStringLiteral(" WHERE id=:id"));
    query->bindValue(QStringLiteral(":id"), id);
    if (!execQuery(*query) || !query->next())
        return std::make_shared<FilesTableRecord>();
    auto record = fileRecord(*query);
    record->id = id;
    return record;
}

// Takes the raw route, and the query itself is stepped once, with no retry. Like the overload by
// id, it returns a record with id -1 rather than a null pointer when nothing is found.
std::shared_ptr<Database::FoldersTableRecord> Database::folder(const QString &path)
{
    auto record = std::make_shared<FoldersTableRecord>();
    sqlite3_stmt *statement = rawStatement(Raw::FolderByPath);
    if (!statement)
        return record;
    // Kept in a named variable because the statement points into it until finish has run.
    const QByteArray utf8 = path.toUtf8();
    bindText(statement, 1, utf8);
    const int result = sqlite3_step(statement);
    if (result == SQLITE_ROW) {
        // The columns of kFolderColumns, read as folderRecord reads them.
        record->id = sqlite3_column_int(statement, 0);
        record->path = path;
        record->state = sqlite3_column_int(statement, 2);
        record->parent = sqlite3_column_int(statement, 3);
        record->mountpoint = sqlite3_column_int(statement, 4);
        // The blob pointer is valid only until the statement is reset. The QByteArray built from
        // it copies the bytes, which must happen before finish. A NULL column gives a null pointer
        // and length 0, hence a null array.
        const void *checksum = sqlite3_column_blob(statement, 5);
        record->checksum =
            QByteArray(static_cast<const char *>(checksum), sqlite3_column_bytes(statement, 5));
    }
    QString errorText;
    if (finish(statement, &errorText) != SQLITE_OK)
        MLOG_WARN(scanDatabaseRecordsLog,
                  QStringLiteral("Error running query : folder %1 : %2").arg(path, errorText));
    return record;
}

std::shared_ptr<Database::FoldersTableRecord> Database::folder(int id)
{
    if (!isOpen())
        return std::make_shared<FoldersTableRecord>();
    PooledQuery query(*this, kFolderColumns + QStringLiteral(" WHERE id = :id"));
    query->bindValue(QStringLiteral(":id"), id);
    if (!execQuery(*query) || !query->next())
        return std::make_shared<FoldersTableRecord>();
    auto record = folderRecord(*query);
    record->id = id;
    return record;
}

// The rows are read to the end before returning, so no read is left open and the caller may change
// or delete rows while it walks the list. An empty list may also mean a closed database or a
// failed query.
QList<std::shared_ptr<Database::FilesTableRecord>> Database::files(int parent, bool includeRemoved)
{
    QList<std::shared_ptr<FilesTableRecord>> list;
    if (!isOpen())
        return list;
    PooledQuery query(*this, listStatement(kFileColumns, parent, includeRemoved));
    bindList(*query, parent, includeRemoved);
    if (!execQuery(*query)) {
        MLOG_ERROR(scanDatabaseRecordsLog,
                   QStringLiteral("Could not get file list! (parent = %1, includeRemoved = %2)")
                       .arg(parent)
                       .arg(includeRemoved ? 1 : 0));
        return list;
    }
    while (query->next())
        list.append(fileRecord(*query));
    return list;
}

QList<std::shared_ptr<Database::FoldersTableRecord>> Database::folders(int parent,
                                                                       bool includeRemoved)
{
    QList<std::shared_ptr<FoldersTableRecord>> list;
    if (!isOpen())
        return list;
    PooledQuery query(*this, listStatement(kFolderColumns, parent, includeRemoved));
    bindList(*query, parent, includeRemoved);
    if (!execQuery(*query)) {
        MLOG_ERROR(scanDatabaseRecordsLog,
                   QStringLiteral("Could not get folder list! (parent = %1, includeRemoved = %2)")
                       .arg(parent)
                       .arg(includeRemoved ? 1 : 0));
        return list;
    }
    while (query->next())
        list.append(folderRecord(*query));
    return list;
}

// A statement already prepared is returned without looking at the connection again. That holds
// only as long as dropRawStatements runs before the connection closes or is replaced; otherwise a
// stale pointer would be handed out.
sqlite3_stmt *Database::rawStatement(Raw which) const
{
    // A reference to the slot, so that the prepare call below stores the new statement straight
    // into m_raw.
    sqlite3_stmt *&statement = m_raw[size_t(which)];
    if (statement)
        return statement;
    // A statement lives no longer than the connection it was prepared on
    // (see dropRawStatements); the driver is always SQLite's, its handle
    // there while the connection is open.
    sqlite3 *handle = nullptr;
    // Another raw statement already knows the connection's handle, which saves asking Qt for it.
    // Only the first statement prepared takes the longer way through database().
    for (sqlite3_stmt *prepared : m_raw) {
        if (prepared) {
            handle = sqlite3_db_handle(prepared);
            break;
        }
    }
    if (!handle) {
        const QSqlDatabase db = database();
        // The variant holds the handle itself, a sqlite3 pointer, so constData() is a pointer to
        // that pointer. The type name is compared first because the cast has no check of its own.
        const QVariant value = db.isOpen() ? db.driver()->handle() : QVariant();
        if (value.isValid() && qstrcmp(value.typeName(), "sqlite3*") == 0)
            handle = *static_cast<sqlite3 *const *>(value.constData());
    }
    if (!handle)
        return nullptr;
    const char *text = nullptr;
    // A new Raw value needs a case here and a larger kRawCount, which sizes m_raw. The numbers ?1,
    // ?2 and so on are the indexes the callers bind by, so reordering them means changing the
    // callers.
    switch (which) {
    case Raw::InsertFile:
        text = "INSERT INTO files(path, parent, size, modified, created, state, mountpoint) "
               "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)";
        break;
    case Raw::InsertFolder:
        text = "INSERT INTO folders (path, state, parent, mountpoint, checksum) "
               "VALUES (?1, ?2, ?3, ?4, ?5)";
        break;
    case Raw::FolderByPath:
        text = "SELECT id, path, state, parent, mountpoint, checksum FROM folders WHERE path = ?1";
        break;
    case Raw::UpdateFolderChecksum:
        text = "UPDATE folders SET checksum = ?1, state = ?2 WHERE id = ?3";
        break;
    }
    if (sqlite3_prepare_v3(handle, text, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr)
        != SQLITE_OK) {
        MLOG_WARN(scanDatabaseRecordsLog,
                  QStringLiteral("Unable to prepare [%1]: %2")
                      .arg(QString::fromUtf8(text), QString::fromUtf8(sqlite3_errmsg(handle))));
        sqlite3_finalize(statement);
        // The slot stays null after a failure, so the next call tries to prepare the statement
        // again.
        statement = nullptr;
    }
    return statement;
}

// Of the record, the id, state and checksum are ignored: a new row starts as Added and without a
// checksum.
int Database::insertFileRow(const FilesTableRecord &record, bool *duplicate)
{
    *duplicate = false;
    sqlite3_stmt *statement = rawStatement(Raw::InsertFile);
    if (!statement)
        return -1;
    // Converted once outside the lambda, so that the bytes outlive every attempt that binds them.
    const QByteArray path = record.path.toUtf8();
    int result = SQLITE_OK;
    QString errorText;
    const int id = insertRow(
        statement,
        [&] {
            bindText(statement, 1, path);
            sqlite3_bind_int64(statement, 2, record.parent);
            sqlite3_bind_int64(statement, 3, record.size);
            // Times are unsigned 32-bit values and go in as 64-bit integers. A time of 3000000000
            // would turn into -1294967296 if bound as a signed 32-bit one.
            sqlite3_bind_int64(statement, 4, qint64(record.modified));
            sqlite3_bind_int64(statement, 5, qint64(record.created));
            sqlite3_bind_int64(statement, 6, int(M::Added));
            sqlite3_bind_int64(statement, 7, record.mountpoint);
        },
        "file insert",
        record.path,
        &result,
        &errorText);
    *duplicate = result == SQLITE_CONSTRAINT_UNIQUE;
    return id;
}

// For a path already known, the size and times of the given record are not stored. If row 12 has
// size 500, it becomes size 0 with zero times and state Updated, keeps its checksum, parent and
// mountpoint, and 12 is returned.
int Database::insertFile(const std::shared_ptr<FilesTableRecord> &record)
{
    bool duplicate = false;
    const int inserted = insertFileRow(*record, &duplicate);
    if (!duplicate) {
        // A closed database is passed over quietly; only a failed insert on an open one is logged
        // as an error.
        if (inserted == -1 && isOpen())
            MLOG_ERROR(scanDatabaseRecordsLog,
                       QStringLiteral("Could not insert file: %1").arg(record->path));
        return inserted;
    }
    // The path has a row already: that row is made to look changed (size
    // and times zero), so that the next comparison with the disk takes the
    // file up again.
    const FileRow existing = fileByPath(record->path);
    // The insert met an existing row but the look-up did not deliver it, because the query failed
    // or the row has gone since.
    if (existing.id == -1) {
        MLOG_ERROR(scanDatabaseRecordsLog,
                   QStringLiteral("Could not insert file: %1").arg(record->path));
        return -1;
    }
    // Size and times are left at the record's default of 0. The checksum has to be carried over,
    // since updateFile writes that column too and would otherwise clear it.
    auto update = std::make_shared<FilesTableRecord>();
    update->id = existing.id;
    update->path = existing.path;
    update->checksum = existing.checksum;
    updateFile(update);
    MLOG_DEBUG(scanDatabaseRecordsLog,
               QStringLiteral("update instead of insert : %1").arg(record->path));
    return existing.id;
}

int Database::insertFolder(const std::shared_ptr<FoldersTableRecord> &record, bool *created)
{
    // Set first, so that each early return and the path through an existing row report false.
    if (created)
        *created = false;
    sqlite3_stmt *statement = rawStatement(Raw::InsertFolder);
    if (!statement)
        return -1;
    const QByteArray path = record->path.toUtf8();
    QString errorText;
    int result = SQLITE_OK;
    const int id = insertRow(
        statement,
        [&] {
            bindText(statement, 1, path);
            sqlite3_bind_int64(statement, 2, int(M::Added));
            sqlite3_bind_int64(statement, 3, record->parent);
            sqlite3_bind_int64(statement, 4, record->mountpoint);
            bindBytes(statement, 5, record->checksum);
        },
        "folder insert",
        record->path,
        &result,
        &errorText);
    if (id != -1) {
        if (created)
            *created = true;
        return id;
    }
    // A path with a row already takes that row.
    if (result == SQLITE_CONSTRAINT_UNIQUE)
        return updateFolderOnAdd(record);
    MLOG_ERROR(scanDatabaseRecordsLog,
               QStringLiteral("Could not insert folder: %1 [%2]").arg(record->path, errorText));
    return -1;
}

// Unlike insertFile, this takes the caller's values: checksum, parent and mountpoint are
// overwritten and the state returns to Added, even for a row marked Removed. The row id stays the
// same, so children that refer to it as their parent remain attached.
int Database::updateFolderOnAdd(const std::shared_ptr<FoldersTableRecord> &record)
{
    if (!isOpen())
        return -1;
    const int id = folderId(record->path);
    if (id == -1)
        return -1;
    QSqlQuery query = prepared(
        QStringLiteral("UPDATE folders SET state=:state, checksum=:checksum, parent=:parent, "
                       "mountpoint=:mountpoint WHERE id=:id"));
    query.bindValue(QStringLiteral(":state"), int(M::Added));
    query.bindValue(QStringLiteral(":checksum"), record->checksum);
    query.bindValue(QStringLiteral(":parent"), record->parent);
    query.bindValue(QStringLiteral(":mountpoint"), record->mountpoint);
    query.bindValue(QStringLiteral(":id"), id);
    if (execQuery(query))
        return id;
    MLOG_WARN(scanDatabaseRecordsLog,
              QStringLiteral("Could not update folder on add: %1 [%2]")
                  .arg(record->path, query.lastError().text()));
    return -1;
}

// The bindings must cover each placeholder of the statement. True means that the statement ran,
// not that a row matched: an UPDATE for an unknown id succeeds too.
bool Database::run(const QString &statement, Bindings bindings, QString *errorText)
{
    PooledQuery query(*this, statement);
    for (const auto &binding : bindings)
        query->bindValue(QLatin1String(binding.first), binding.second);
    if (execQuery(*query))
        return true;
    // Read while the query is still held; after the return it goes back to the pool.
    if (errorText)
        *errorText = query->lastError().text();
    return false;
}

// Writes the state found in the record, so the caller sets the state to return to beforehand.
// Size, times and checksum of the row stay as they are.
void Database::cancelFileUpload(const std::shared_ptr<FilesTableRecord> &record)
{
    if (!isOpen())
        return;
    QString error;
    if (!run(QStringLiteral("UPDATE files SET state=:state WHERE id=:id"),
             {{":state", record->state}, {":id", record->id}},
             &error))
        MLOG_ERROR(scanDatabaseRecordsLog,
                   QStringLiteral("Could not cancel file upload %1: %2").arg(record->path, error));
}

// Only marks the row Removed; it remains in the table, and files() still lists it when
// includeRemoved is set. deleteFileRow is what takes the row out.
void Database::removeFile(int id)
{
    if (!isOpen())
        return;
    QString error;
    if (!run(QStringLiteral("UPDATE files SET state=:state WHERE id=:id"),
             {{":state", int(M::Removed)}, {":id", id}},
             &error))
        MLOG_ERROR(scanDatabaseRecordsLog,
                   QStringLiteral("Could not delete file %1: %2").arg(id).arg(error));
}

// The checksum is stored in the error case as well, replacing the one the row had.
bool Database::setFilePersisted(int id, const QString &checksum, bool error)
{
    if (!isOpen())
        return false;
    const int state = error ? M::PersistedError : M::Persisted;
    if (run(QStringLiteral("UPDATE files SET state=:state, checksum=:checksum WHERE id=:id"),
            {{":state", state}, {":checksum", checksum}, {":id", id}}))
        return true;
    MLOG_ERROR(scanDatabaseRecordsLog,
               QStringLiteral("Could not change state of file: %1 -- %2").arg(id).arg(state));
    return false;
}

// The state becomes Updated whatever the record says, and its path, parent and mountpoint are not
// written. The record's checksum replaces the stored one, so a caller who wants to keep it must
// fill it in.
void Database::updateFile(const std::shared_ptr<FilesTableRecord> &record)
{
    if (!isOpen())
        return;
    QString error;
    if (!run(QStringLiteral("UPDATE files SET size=:size, modified=:modified, created=:created, "
                            "checksum=:checksum, state=:state WHERE id=:id"),
             {{":size", record->size},
              {":modified", qint64(record->modified)},
              {":created", qint64(record->created)},
              {":checksum", record->checksum},
              {":state", int(M::Updated)},
              {":id", record->id}},
             &error))
        MLOG_ERROR(scanDatabaseRecordsLog,
                   QStringLiteral("Could not update file %1: %2").arg(record->path, error));
}

// Unlike updateFile, this leaves state and checksum alone. Mind that created comes before
// modified: both have the same type, so the compiler accepts them swapped.
bool Database::updateFileTimes(int id, qint64 size, quint32 created, quint32 modified)
{
    return run(
        QStringLiteral(
            "UPDATE files SET size=:size, created=:created, modified=:modified WHERE id=:id"),
        {{":size", size},
         {":created", qint64(created)},
         {":modified", qint64(modified)},
         {":id", id}});
}

void Database::deleteFileRow(int id)
{
    if (!isOpen())
        return;
    QString error;
    if (!run(QStringLiteral("DELETE FROM files WHERE id=:id"), {{":id", id}}, &error))
        MLOG_ERROR(scanDatabaseRecordsLog,
                   QStringLiteral("Could not remove file %1: %2").arg(id).arg(error));
}

// Leaves the digest untouched. updateFolderChecksum sets the state to Updated, so this has to be
// called after it for the persisted state to last.
void Database::setFolderPersisted(int id, bool error)
{
    if (!isOpen())
        return;
    const int state = error ? M::PersistedError : M::Persisted;
    QString text;
    if (!run(QStringLiteral("UPDATE folders SET state=:state WHERE id=:id"),
             {{":state", state}, {":id", id}},
             &text))
        MLOG_ERROR(scanDatabaseRecordsLog,
                   QStringLiteral("Could not change state of folder: %1 -- %2 [%3]")
                       .arg(id)
                       .arg(state)
                       .arg(text));
}

// Stores the digest and moves the folder to Updated in one statement, so the two cannot get out of
// step. A null digest is stored as NULL.
bool Database::updateFolderChecksum(const QByteArray &checksum, int id)
{
    sqlite3_stmt *statement = rawStatement(Raw::UpdateFolderChecksum);
    if (!statement) {
        MLOG_ERROR(scanDatabaseRecordsLog,
                   QStringLiteral("Error running update_checksum : not open"));
        return false;
    }
    // One attempt: the next scan computes the digest again.
    bindBytes(statement, 1, checksum);
    sqlite3_bind_int64(statement, 2, int(M::Updated));
    sqlite3_bind_int64(statement, 3, id);
    // The result can be ignored here, because the reset in finish reports the error of a failed
    // step again.
    sqlite3_step(statement);
    QString errorText;
    if (finish(statement, &errorText) == SQLITE_OK)
        return true;
    MLOG_ERROR(scanDatabaseRecordsLog,
               QStringLiteral("Error running update_checksum : %1").arg(errorText));
    return false;
}

// Rows are chosen by their mountpoint column alone, without walking the tree. The folders need
// deleteFoldersOfMountpoint, a separate statement, so a caller who wants both or neither puts them
// in one transaction.
void Database::deleteFilesOfMountpoint(int mountpoint)
{
    run(QStringLiteral("DELETE FROM files WHERE mountpoint = :mountpoint"),
        {{":mountpoint", mountpoint}});
}

void Database::deleteFoldersOfMountpoint(int mountpoint)
{
    run(QStringLiteral("DELETE FROM folders WHERE mountpoint = :mountpoint"),
        {{":mountpoint", mountpoint}});
}

// Deletes whatever rows carry the given state; nothing here restricts it to Added. The folders
// table is not touched.
void Database::deletePendingAdditions(int state, int mountpoint)
{
    if (!run(QStringLiteral("DELETE FROM files WHERE state=:state AND mountpoint=:mountpoint"),
             {{":state", state}, {":mountpoint", mountpoint}}))
        MLOG_ERROR(scanDatabaseRecordsLog,
                   QStringLiteral("Could not delete pending additions from mountpoint: %1")
                       .arg(mountpoint));
}

// Here :state2 is the state looked for and :state1 the one written. With Removed, Persisted and 3,
// the Removed files of mountpoint 3 become Persisted. Swapped arguments would still compile and do
// the reverse.
void Database::revertPendingRemovals(int matchState, int newState, int mountpoint)
{
    if (!run(QStringLiteral(
                 "UPDATE files SET state=:state1 WHERE state=:state2 AND mountpoint=:mountpoint"),
             {{":state1", newState}, {":state2", matchState}, {":mountpoint", mountpoint}}))
        MLOG_ERROR(scanDatabaseRecordsLog,
                   QStringLiteral("Could not delete pending removals from mountpoint: %1")
                       .arg(mountpoint));
}

// The new state comes first here. The one size given is written to every matching row, whatever
// size each had, while times and checksum are kept.
void Database::revertPendingUpdates(int newState, qint64 size, int matchState, int mountpoint)
{
    if (!run(QStringLiteral("UPDATE files SET state=:state1, size=:size WHERE state=:state2 AND "
                            "mountpoint=:mountpoint"),
             {{":state1", newState},
              {":size", size},
              {":state2", matchState},
              {":mountpoint", mountpoint}}))
        MLOG_ERROR(scanDatabaseRecordsLog,
                   QStringLiteral("Could not delete pending updates from mountpoint: %1")
                       .arg(mountpoint));
}

// The folder counterpart of revertPendingRemovals, with the same argument order. It changes no
// file rows and keeps the folder digests.
void Database::revertPendingFolderRemovals(int matchState, int newState, int mountpoint)
{
    if (!run(QStringLiteral(
                 "UPDATE folders SET state=:state1 WHERE state=:state2 AND mountpoint=:mountpoint"),
             {{":state1", newState}, {":state2", matchState}, {":mountpoint", mountpoint}}))
        MLOG_ERROR(scanDatabaseRecordsLog,
                   QStringLiteral("Could not delete pending removals from mountpoint: %1")
                       .arg(mountpoint));
}

// Gives all matching folders the same digest. Passing an empty one removes what was stored, so
// that the next scan compares those folders in full.
void Database::revertPendingFolderUpdates(int newState,
                                          const QByteArray &checksum,
                                          int matchState,
                                          int mountpoint)
{
    if (!run(QStringLiteral("UPDATE folders SET state=:state1, checksum=:checksum WHERE "
                            "state=:state2 AND mountpoint=:mountpoint"),
             {{":state1", newState},
              {":checksum", checksum},
              {":state2", matchState},
              {":mountpoint", mountpoint}}))
        MLOG_ERROR(scanDatabaseRecordsLog,
                   QStringLiteral("Could not delete pending updates from mountpoint: %1")
                       .arg(mountpoint));
}

} // namespace Scan
