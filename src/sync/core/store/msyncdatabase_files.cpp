// The sync database's file rows (mwt_files).
#include "foundation/uuid.h"
#include "sync/core/records/filestate.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/store/msyncdatabaselog.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <sqlite3.h>

using MSync::MSyncFile;

namespace MDao {

namespace {

// What an insert writes to mwc_status; the column is never read.
const QString kInsertedStatus = QStringLiteral("inserted");

// The unique indexes on the paths name their column when they refuse a row.
const QString kLocalPathColumn = QStringLiteral("mwt_files.mwc_localpath");
const QString kRemotePathColumn = QStringLiteral("mwt_files.mwc_remotepath");

// Holds the page cache to a few pages while the files table is read through
// once (no index leads to the rows of one state): otherwise every page the
// read passed stays cached, 16 MB for 100,000 rows, while the caller builds
// its picture beside them, and no page of that read is needed twice. The
// cache's own size comes back when the read ends. Pages in use and pages
// written in an open transaction are SQLite's to keep or spill; a smaller
// cache only means a page asked for again is read again.
class ReadThroughCache
{
public:
    explicit ReadThroughCache(const QSqlDatabase &db)
        : m_query(db)
    {
        if (m_query.exec(QStringLiteral("PRAGMA cache_size")) && m_query.next())
            m_saved = m_query.value(0).toString();
        m_query.finish();
        if (!m_saved.isEmpty() && !m_query.exec(QStringLiteral("PRAGMA cache_size=-256")))
            m_saved.clear();
    }
    ~ReadThroughCache()
    {
        if (!m_saved.isEmpty() && !m_query.exec(QStringLiteral("PRAGMA cache_size=") + m_saved))
            MLOG_WARN(syncDbLog, QStringLiteral("Unable to set the page cache size back"));
    }
    ReadThroughCache(const ReadThroughCache &) = delete;
    ReadThroughCache &operator=(const ReadThroughCache &) = delete;

private:
    QSqlQuery m_query;
    QString m_saved;
};

// A statement on the connection's own SQLite handle, for a long read that
// the driver's row cache would slow (it converts every text column to
// UTF-16 and wraps each value in a variant). The driver is always SQLite's;
// its handle is there while the connection is open. Null, logged with
// failure (its %1 the reason), when there is none or the text is refused.
sqlite3_stmt *prepareDirect(const QSqlDatabase &db, const char *text, const QString &failure)
{
    const QVariant value = db.isOpen() ? db.driver()->handle() : QVariant();
    sqlite3 *const handle = value.isValid() && qstrcmp(value.typeName(), "sqlite3*") == 0
                                ? *static_cast<sqlite3 *const *>(value.constData())
                                : nullptr;
    if (!handle) {
        MLOG_ERROR(syncDbLog, failure.arg(QStringLiteral("no SQLite connection")));
        return nullptr;
    }
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(handle, text, -1, &statement, nullptr) != SQLITE_OK) {
        MLOG_ERROR(syncDbLog, failure.arg(QString::fromUtf8(sqlite3_errmsg(handle))));
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

// Ends a read whose last step gave result: true when it reached the end of
// the rows. A step that failed fails the read, whatever was handed over
// before it.
bool finishDirect(sqlite3_stmt *statement, int result, const QString &failure)
{
    const bool done = result == SQLITE_DONE;
    if (!done)
        MLOG_ERROR(syncDbLog,
                   failure.arg(QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(statement)))));
    sqlite3_finalize(statement);
    return done;
}

} // namespace

void MSyncDatabase::bindFile(QSqlQuery &query, const MSyncFile &file, bool update) const
{
    query.bindValue(QStringLiteral(":mwc_remotepath"), file.remotePath());
    query.bindValue(QStringLiteral(":mwc_remotesize"), file.remoteSize());
    query.bindValue(QStringLiteral(":mwc_localpath"), file.localPath());
    query.bindValue(QStringLiteral(":mwc_localsize"), file.localSize());
    query.bindValue(QStringLiteral(":mwc_relativepath"), QVariant(QVariant::String));
    query.bindValue(QStringLiteral(":mwc_created"), file.created());
    query.bindValue(QStringLiteral(":mwc_modified"), file.modified());
    query.bindValue(QStringLiteral(":mwc_updated"), 0);
    query.bindValue(QStringLiteral(":mwc_status"),
                    update ? QString(QLatin1String("")) : kInsertedStatus);
    query.bindValue(QStringLiteral(":mwc_checksum"), file.checksum());
    query.bindValue(QStringLiteral(":mwc_state"), MSync::fileStateName(file.state()));
    query.bindValue(QStringLiteral(":mwc_uuid"), uuid_to_string(file.uuid()));
    query.bindValue(QStringLiteral(":mwc_revision"), file.revision());
    query.bindValue(QStringLiteral(":mwc_folderid"), file.folderId());
    if (update)
        query.bindValue(QStringLiteral(":mwc_newpath"), file.newPath());
}

MSyncFile MSyncDatabase::firstFile(QSqlQuery &query) const
{
    if (query.next())
        return MSyncFile::fromRecord(query.record());
    return MSyncFile();
}

QList<MSyncFile> MSyncDatabase::fileList(QSqlQuery &query) const
{
    return MSyncFile::fromQuery(query);
}

QList<MSyncFile> MSyncDatabase::filesWhere(const QString &statement,
                                           const QVariant &state,
                                           bool *ok)
{
    if (ok)
        *ok = false;
    QSqlQuery query = newQuery();
    // Read once, front to back: no cache of the rows read (a whole table
    // can be asked for).
    query.setForwardOnly(true);
    if (!select(query, statement, {{QStringLiteral(":state"), state}}, [](const QString &error) {
            return QStringLiteral("getAllFilesError %1").arg(error);
        }))
        return {};
    QList<MSyncFile> files = fileList(query);
    // A step that failed ends the rows as the end of the table would.
    if (query.lastError().isValid()) {
        MLOG_ERROR(syncDbLog, QStringLiteral("getAllFilesError %1").arg(query.lastError().text()));
        return {};
    }
    if (ok)
        *ok = true;
    return files;
}

QList<MSyncFile> MSyncDatabase::getAllFiles()
{
    return filesWhere(QStringLiteral("SELECT * FROM mwt_files"), QVariant());
}

QList<MSyncFile> MSyncDatabase::getUpdatedFiles()
{
    QList<MSyncFile> files;
    readUpdatedFiles(files);
    return files;
}

QList<MSyncFile> MSyncDatabase::getMovingFiles()
{
    QList<MSyncFile> files;
    readMovingFiles(files);
    return files;
}

bool MSyncDatabase::readUpdatedFiles(QList<MSyncFile> &files)
{
    bool ok = false;
    files = filesWhere(QStringLiteral("SELECT * FROM mwt_files where mwc_state = :state"),
                       MSync::fileStateName(MSync::UpdatedFileState),
                       &ok);
    return ok;
}

bool MSyncDatabase::readUpdatedFileStates(const std::function<void(const MSync::MSyncFile &)> &each)
{
    // Through SQLite itself: the driver's conversions were most of the cost
    // of a read of 100,000 rows. The columns left out cost a conversion a
    // row for nothing (the uuid a parse).
    const QString failure = QStringLiteral("getAllFilesError %1");
    sqlite3_stmt *const statement =
        prepareDirect(m_db,
                      "SELECT mwc_remotepath, mwc_remotesize, mwc_localpath, "
                      "mwc_localsize, mwc_created, mwc_modified, mwc_checksum, "
                      "mwc_state, mwc_revision FROM mwt_files where mwc_state = ?1",
                      failure);
    if (!statement)
        return false;
    const QByteArray state = MSync::fileStateName(MSync::UpdatedFileState).toUtf8();
    sqlite3_bind_text(statement, 1, state.constData(), state.size(), SQLITE_STATIC);
    const ReadThroughCache cache(m_db);
    return finishDirect(statement, MSync::MSyncFile::fromStatement(statement, each), failure);
}

bool MSyncDatabase::readUpdatedFileFacts(
    const std::function<void(qint64, qint64, const QString &)> &each)
{
    QSqlQuery query = newQuery();
    query.setForwardOnly(true);
    if (!select(query,
                QStringLiteral("SELECT mwc_localsize, mwc_modified, mwc_localpath FROM mwt_files "
                               "where mwc_state = :state"),
                {{QStringLiteral(":state"), MSync::fileStateName(MSync::UpdatedFileState)}},
                [](const QString &error) {
                    return QStringLiteral("getAllFilesError %1").arg(error);
                }))
        return false;
    while (query.next())
        each(query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toString());
    // A step that failed ends the rows as the end of the table would.
    if (query.lastError().isValid()) {
        MLOG_ERROR(syncDbLog, QStringLiteral("getAllFilesError %1").arg(query.lastError().text()));
        return false;
    }
    return true;
}

bool MSyncDatabase::readMovingFiles(QList<MSyncFile> &files)
{
    const ReadThroughCache cache(m_db);
    bool ok = false;
    files = filesWhere(
        QStringLiteral(
            "SELECT * FROM mwt_files where mwc_state = :state and mwc_newpath is not null"),
        MSync::fileStateName(MSync::MovingFileState),
        &ok);
    return ok;
}

QHash<QString, MSyncFile> MSyncDatabase::getFilesByFolder(qint64 folderId)
{
    QSqlQuery query = newQuery();
    QHash<QString, MSyncFile> files;
    if (!select(query,
                QStringLiteral("SELECT * FROM mwt_files where mwc_folderid = :id"),
                {{QStringLiteral(":id"), folderId}},
                [](const QString &error) {
                    return QStringLiteral("Unable to getFilesHash.folderid %1").arg(error);
                }))
        return files;
    MSyncFile::fromQuery(query,
                         [&files](const MSyncFile &file) { files.insert(file.localPath(), file); });
    return files;
}

bool MSyncDatabase::readFolderFileFacts(
    qint64 folderId,
    const std::function<void(qint64, qint64, const char *, int)> &each)
{
    // Through SQLite itself, the path as the UTF-8 it is stored in: a
    // remote delete compares every row of a large folder with its listing.
    const QString failure = QStringLiteral("Unable to read the files of a folder %1");
    sqlite3_stmt *const statement = prepareDirect(m_db,
                                                  "SELECT mwc_localsize, mwc_modified, "
                                                  "mwc_localpath FROM mwt_files "
                                                  "where mwc_folderid = ?1",
                                                  failure);
    if (!statement)
        return false;
    sqlite3_bind_int64(statement, 1, folderId);
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto *path = reinterpret_cast<const char *>(sqlite3_column_text(statement, 2));
        if (path)
            each(sqlite3_column_int64(statement, 0),
                 sqlite3_column_int64(statement, 1),
                 path,
                 sqlite3_column_bytes(statement, 2));
    }
    return finishDirect(statement, result, failure);
}

qint64 MSyncDatabase::countFolderFiles(qint64 folderId)
{
    const QString statement =
        QStringLiteral("SELECT count(*) FROM mwt_files WHERE mwc_folderid = :id");
    KeptQuery query = kept(statement);
    if (!run(*query,
             statement,
             {{QStringLiteral(":id"), folderId}},
             [folderId](const QString &error) {
                 return QStringLiteral("Unable to count the files of folder %1 %2")
                     .arg(QString::number(folderId), error);
             })
        || !query->next())
        return -1;
    return query->value(0).toLongLong();
}

MSyncFile MSyncDatabase::getFileById(qint32 id)
{
    const QString statement = QStringLiteral("SELECT * FROM mwt_files WHERE mwc_id = :id");
    KeptQuery query = kept(statement);
    if (!run(*query, statement, {{QStringLiteral(":id"), id}}, [id](const QString &error) {
            return QStringLiteral("Unable to get file by local hash %1 %2")
                .arg(QString::number(id), error);
        }))
        return MSyncFile();
    return firstFile(*query);
}

MSyncFile MSyncDatabase::getFileByLocalPath(const QString &path)
{
    const QString statement = QStringLiteral("SELECT * FROM mwt_files WHERE mwc_localpath = :path");
    KeptQuery query = kept(statement);
    if (!run(*query, statement, {{QStringLiteral(":path"), path}}, nullptr))
        return MSyncFile();
    return firstFile(*query);
}

MSyncFile MSyncDatabase::getFileByRemotePath(const QString &path)
{
    const QString statement =
        QStringLiteral("SELECT * FROM mwt_files WHERE mwc_remotepath = :path");
    KeptQuery query = kept(statement);
    if (!run(*query, statement, {{QStringLiteral(":path"), path}}, [&path](const QString &error) {
            return QStringLiteral("Unable to get file by remote path %1 %2").arg(path, error);
        }))
        return MSyncFile();
    return firstFile(*query);
}

MSyncFile MSyncDatabase::findUpdatedFileByChecksum(const QString &checksum, const QString &path)
{
    const QString statement =
        QStringLiteral("SELECT * FROM mwt_files WHERE mwc_checksum = :checksum AND "
                       "mwc_localpath != :path and mwc_state = 'UpdatedFileState' LIMIT 1");
    KeptQuery query = kept(statement);
    if (!run(*query,
             statement,
             {{QStringLiteral(":checksum"), checksum}, {QStringLiteral(":path"), path}},
             [&checksum](const QString &error) {
                 return QStringLiteral("Unable to hasChecksum for %1 - %2").arg(checksum, error);
             }))
        return MSyncFile();
    return firstFile(*query);
}

bool MSyncDatabase::insertFile(MSyncFile &file)
{
    return insertFile(file, false);
}

bool MSyncDatabase::insertFile(MSyncFile &file, bool nested)
{
    QString error;
    QString clash;
    {
        KeptQuery query = kept(QStringLiteral(
            "INSERT INTO mwt_files (mwc_remotepath, mwc_remotesize, mwc_localpath, mwc_localsize, "
            "mwc_relativepath, mwc_created, mwc_modified, mwc_updated, mwc_status, mwc_checksum, "
            "mwc_state, mwc_uuid, mwc_revision, mwc_folderid )values(:mwc_remotepath, "
            ":mwc_remotesize, :mwc_localpath, :mwc_localsize, :mwc_relativepath, :mwc_created, "
            ":mwc_modified, :mwc_updated, :mwc_status, :mwc_checksum, :mwc_state, :mwc_uuid, "
            ":mwc_revision, :mwc_folderid )"));
        bindFile(*query, file, false);
        if (query->exec()) {
            file.setId(query->lastInsertId().toInt());
            return true;
        }
        error = query->lastError().text();
        clash = query->lastError().databaseText();
    }
    const QString details =
        QStringLiteral("%1 %2 %3").arg(error, file.remotePath(), file.checksum());
    if (nested) {
        MLOG_WARN(syncDbLog, QStringLiteral("Error inserting into mwt_files nested ") + details);
        return false;
    }
    // Only a stale row holding the local path is replaced. SQLite names one
    // of the refusing indexes: a row holding both paths may be reported on
    // the remote path. A row of another local path holding the remote path
    // belongs to another file: it must stay, and a retry could only fail
    // after the delete.
    const bool pathClash = clash.contains(kLocalPathColumn) || clash.contains(kRemotePathColumn);
    if (!pathClash || remotePathHeldElsewhere(file) || !deleteFileByLocalPath(file.localPath())) {
        MLOG_WARN(syncDbLog, QStringLiteral("Error inserting into mwt_files ") + details);
        return false;
    }
    const bool inserted = insertFile(file, true);
    if (!inserted)
        MLOG_TRACE(syncDbLog, QStringLiteral("Nested file insert fail"));
    return inserted;
}

bool MSyncDatabase::insertFileRow(const MSyncFile &file)
{
    QSqlQuery query = newQuery();
    query.prepare(QStringLiteral(
        "INSERT INTO mwt_files (mwc_id, mwc_remotepath, mwc_remotesize, mwc_localpath, "
        "mwc_localsize, mwc_relativepath, mwc_created, mwc_modified, mwc_updated, mwc_status, "
        "mwc_checksum, mwc_state, mwc_uuid, mwc_revision, mwc_folderid, mwc_newpath )values(:id, "
        ":mwc_remotepath, :mwc_remotesize, :mwc_localpath, :mwc_localsize, :mwc_relativepath, "
        ":mwc_created, :mwc_modified, :mwc_updated, :mwc_status, :mwc_checksum, :mwc_state, "
        ":mwc_uuid, :mwc_revision, :mwc_folderid, :mwc_newpath )"));
    bindFile(query, file, true);
    query.bindValue(QStringLiteral(":id"), file.id());
    if (query.exec())
        return true;
    MLOG_ERROR(syncDbLog,
               QStringLiteral("Unable to copy file %1 into mwt_files %2")
                   .arg(file.localPath(), query.lastError().text()));
    return false;
}

bool MSyncDatabase::remotePathHeldElsewhere(const MSyncFile &file)
{
    const MSyncFile holder = getFileByRemotePath(file.remotePath());
    return holder.isValid() && holder.localPath() != file.localPath();
}

bool MSyncDatabase::updateFile(const MSyncFile &file)
{
    KeptQuery query = kept(QStringLiteral(
        "UPDATE mwt_files SET mwc_remotepath = :mwc_remotepath, mwc_remotesize = :mwc_remotesize, "
        "mwc_localpath = :mwc_localpath, mwc_localsize = :mwc_localsize, mwc_relativepath = "
        ":mwc_relativepath, mwc_created = :mwc_created, mwc_modified = :mwc_modified, mwc_updated "
        "= :mwc_updated, mwc_status = :mwc_status, mwc_checksum = :mwc_checksum, mwc_state = "
        ":mwc_state, mwc_uuid = :mwc_uuid, mwc_revision = :mwc_revision, mwc_folderid = "
        ":mwc_folderid, mwc_newpath = :mwc_newpath WHERE mwc_id = :id"));
    bindFile(*query, file, true);
    query->bindValue(QStringLiteral(":id"), file.id());
    if (!query->exec()) {
        MLOG_ERROR(syncDbLog,
                   QStringLiteral("Unable to update file by id %1").arg(query->lastError().text()));
        return false;
    }
    const int changed = query->numRowsAffected();
    if (changed == 1)
        return true;
    MLOG_TRACE(syncDbLog,
               QStringLiteral("Updated file state '%3' %1 %2 - '%4' - '%5'")
                   .arg(MSync::fileStateName(file.state()),
                        file.remotePath(),
                        QString::number(changed),
                        uuid_to_string(file.uuid()),
                        file.localPath()));
    return false;
}

bool MSyncDatabase::markUploaded(const SyncManagerMessage::SyncFile &uploaded)
{
    MSyncFile file = getFileByLocalPath(uploaded.localpath);
    if (!file.isValid()) {
        MLOG_ERROR(syncDbLog, QStringLiteral("File is invalid lol "));
        return false;
    }
    file.setState(MSync::UpdatedFileState);
    file.setChecksum(uploaded.md5);
    file.setLocalSize(uploaded.size);
    file.setModified(uploaded.modified);
    file.setCreated(uploaded.created);
    file.setUuid(uuid_from_string(uploaded.uuid));
    return updateFile(file);
}

bool MSyncDatabase::deleteFile(const MSyncFile &file)
{
    KeptQuery query = kept(QStringLiteral("DELETE FROM mwt_files WHERE mwc_id = :id"));
    query->bindValue(QStringLiteral(":id"), file.id());
    if (query->exec())
        return true;
    MLOG_ERROR(syncDbLog,
               QStringLiteral("Unable to delete file %1 ").arg(query->lastError().text()));
    return false;
}

bool MSyncDatabase::deleteFileByLocalPath(const QString &path)
{
    KeptQuery query = kept(QStringLiteral("DELETE FROM mwt_files WHERE mwc_localpath = :path"));
    query->bindValue(QStringLiteral(":path"), path);
    if (query->exec())
        return true;
    MLOG_ERROR(syncDbLog,
               QStringLiteral("Unable to delete file %1 ").arg(query->lastError().text()));
    return false;
}

bool MSyncDatabase::deleteFolderFiles(const MSync::SyncFolderRecord &folder)
{
    QSqlQuery query = newQuery();
    query.prepare(QStringLiteral("DELETE FROM mwt_files where mwc_folderid = :folder"));
    query.bindValue(QStringLiteral(":folder"), folder.id());
    if (query.exec())
        return true;
    MLOG_ERROR(syncDbLog,
               QStringLiteral("Unable delete folderfiles %1 - %2 ")
                   .arg(folder.id())
                   .arg(query.lastError().text()));
    return false;
}

} // namespace MDao
