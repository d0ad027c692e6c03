/*
 * Keeps the scan's SQLite file: init creates or checks its tables, database() opens the connection
 * when it is needed, and the rest runs statements on it, pools them, groups writes into a batch
 * and marks unfinished rows for another pass. Everything shares one named Qt connection, fetched
 * by name each time. Until init succeeds database() hands out an invalid connection, so the code
 * that makes and checks the tables goes through connection() instead. Closing runs in a fixed
 * order: commit the batch, drop the statements, close the connection, remove its name.
 */
#include "backup/scan/scandatabase.h"

#include "foundation/dao/schema.h"
#include "foundation/log/logger.h"
#include "foundation/platform/privatedir.h"
#include "foundation/timeutils.h"
#include "managers/messages/scanmanagermessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QTemporaryFile>

#include <atomic>

#include <sqlite3.h>

namespace Scan {

namespace {

Log::LoggerRef scanDatabaseLog("SCANDB");

// One name for the whole process: adding a connection under it again replaces the earlier one, so
// two instances cannot be in use side by side.
const QString kConnection = QStringLiteral("scanmanager");

// Cleared once per process, by the first init of any instance: every
// folder's digest, so that the first scan of each backup folder compares it
// in full.
std::atomic<bool> g_resetDone{false};

// The folders below a backup folder found to be mount points; a database
// of an earlier version gets the table on its first open.
const char *const kCreateMountFolders =
    "CREATE TABLE IF NOT EXISTS mount_folders (path text PRIMARY KEY)";

// checkTables knows these tables by name. A table added here must be added there too, or the next
// start takes the database for a foreign one and sets it aside.
const char *const kCreateTables[] = {
    "CREATE TABLE folders (id integer primary key autoincrement, path text UNIQUE, state "
    "integer, parent integer, mountpoint integer, checksum varchar(20))",
    "CREATE TABLE files (id integer primary key autoincrement, path text UNIQUE, parent integer, "
    "size integer, modified integer, created integer, checksum varchar(16), state integer, "
    "mountpoint integer)",
    "CREATE TABLE mountpoint_status (id integer primary key autoincrement, mountpoint integer, "
    "date integer, files integer, folders integer, other integer, bytes integer)",
    kCreateMountFolders,
};

struct IndexSpec
{
    const char *name;
    const char *table;
    const char *statement;
};

// Existing indexes are looked up by table and name, not by statement: a changed statement under an
// old name does not reach databases that already have that index.
const IndexSpec kIndexes[] = {
    {"folder_parent_index", "folders", "CREATE INDEX folder_parent_index on folders (parent)"},
    {"files_parent_index", "files", "CREATE INDEX files_parent_index on files (parent)"},
    {"folder_path_index", "folders", "CREATE INDEX folder_path_index on folders (path)"},
};

// The database and its journals hold the user's file names: the folder is
// made 0700 and the file 0600 (or tightened) before SQLite opens it.
void makePrivate(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir(folder).exists())
        PrivateDir::ensureOwn(folder);
    PrivateDir::ensureFile(path);
}

// Sets the file aside as path + ".old" (replacing an older one) and frees
// the path. A copy, not a rename: whatever is not a regular file stays
// where it is and makes the new database fail.
void setAside(const QString &path)
{
    // QFile::copy refuses to overwrite, so an older copy has to go first.
    const QString old = path + QStringLiteral(".old");
    QFile::remove(old);
    QFile::copy(path, old);
    QFile::remove(path);
}

QSqlDatabase connection(const QString &path)
{
    // The false keeps Qt from opening the connection during the look-up: the file name has to be
    // set before the open, which is left to the caller.
    QSqlDatabase db = QSqlDatabase::database(kConnection, false);
    db.setDatabaseName(path);
    return db;
}

} // namespace

Database::Database(const QString &path, StopCheck stopCheck)
    : m_stopCheck(std::move(stopCheck))
    , m_path(path)
{
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
    for (auto &journal : m_journals)
        journal = std::make_shared<QTemporaryFile>();
}

Database::~Database()
{
    // Has to run while the connection is still open; closing with the batch pending would lose its
    // writes.
    commitBatch();
    m_idleStatements.clear();
    dropRawStatements();
    {
        // The handle lives in its own block because removeDatabase expects that no QSqlDatabase
        // object still refers to the connection.
        QSqlDatabase db = QSqlDatabase::database(kConnection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(kConnection);
}

bool Database::init()
{
    if (m_initialized)
        return true;

    // On failure m_initialized stays false, so a later init goes through the check or the creation
    // again.
    const bool ok = QFileInfo::exists(m_path) ? checkTables() : createTables();
    if (ok)
        m_initialized = true;
    MLOG_TRACE(scanDatabaseLog,
               QStringLiteral("Initialized %1")
                   .arg(ok ? QStringLiteral("Ok") : QStringLiteral("Error")));

    // exchange hands back the old value, so one caller in the process sees false and does the
    // work, even with several at once.
    if (!g_resetDone.exchange(true)) {
        const qint64 start = current_msecs_since_epoch();
        {
            QSqlQuery reset(database());
            reset.prepare(QStringLiteral("UPDATE folders SET checksum = :checksum"));
            reset.bindValue(QStringLiteral(":checksum"), QString(QLatin1String("")));
            if (reset.exec())
                MLOG_TRACE(scanDatabaseLog,
                           QStringLiteral("Reset query ran in %1ms")
                               .arg(current_msecs_since_epoch() - start));
            else
                MLOG_WARN(scanDatabaseLog,
                          QStringLiteral("Unable to run reset query : %1 :%2ms")
                              .arg(reset.lastError().text())
                              .arg(current_msecs_since_epoch() - start));
        }
        // VACUUM fails while a transaction is open or another statement is active, which is why
        // the reset query ends with its block before this runs.
        QSqlQuery vacuum(database());
        if (vacuum.exec(QStringLiteral("VACUUM")))
            MLOG_TRACE(scanDatabaseLog,
                       QStringLiteral("Performed sqlite vacuum on %1").arg(m_path));
        else
            MLOG_WARN(scanDatabaseLog,
                      QStringLiteral("Unable to vacuum database %1")
                          .arg(vacuum.lastError().text()));
    }
    return ok;
}

void Database::uninitialize()
{
    // Writes of an open batch are kept. The connection itself is not closed here; database()
    // merely stops handing it out until the next init.
    commitBatch();
    m_initialized = false;
    m_idleStatements.clear();
    dropRawStatements();
}

QSqlDatabase Database::database() const
{
    // An invalid connection instead of an error: queries built on it fail when they are executed,
    // so callers notice through their own result checks.
    if (!m_initialized)
        return QSqlDatabase();
    QSqlDatabase db = connection(m_path);
    if (db.isOpen())
        return db;
    // Statements of an earlier connection cannot run on this one.
    m_idleStatements.clear();
    dropRawStatements();
    if (!db.open())
        return QSqlDatabase();
    // The scan rows are rebuilt by scanning when lost: no wait for the disk
    // on every write.
    QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=OFF"));
    return db;
}

bool Database::beginBatch()
{
    // Batches do not nest. A second begin joins the open one, and the first commit or rollback
    // ends it for both callers.
    if (m_inBatch)
        return true;
    QSqlDatabase db = database();
    m_inBatch = db.isValid() && db.transaction();
    return m_inBatch;
}

bool Database::commitBatch()
{
    if (!m_inBatch)
        return true;
    // Cleared before the commit is tried, so the batch is over whichever way it ends and the next
    // beginBatch starts a new transaction.
    m_inBatch = false;
    // Fetched by name and not through database(), which would reopen a closed connection, and a
    // fresh one has no transaction to commit.
    QSqlDatabase db = QSqlDatabase::database(kConnection, false);
    if (db.commit())
        return true;
    MLOG_WARN(scanDatabaseLog,
              QStringLiteral("Unable to commit the scan's changes: %1").arg(db.lastError().text()));
    // SQLite can leave the transaction open after a failed commit, and the next one could then not
    // start. The batch's changes are lost.
    db.rollback();
    return false;
}

void Database::rollbackBatch()
{
    if (!m_inBatch)
        return;
    m_inBatch = false;
    QSqlDatabase::database(kConnection, false).rollback();
}

Database::PooledQuery::PooledQuery(const Database &db, const QString &statement)
    : m_db(db)
    , m_statement(statement)
{
    // The statement is taken out of the pool, not shared: copies of a QSqlQuery use the same
    // result, so two users of one text at the same time would move each other's cursor. The second
    // finds no idle one and prepares its own.
    const auto idle = m_db.m_idleStatements.find(statement);
    if (idle != m_db.m_idleStatements.end()) {
        m_query = idle.value();
        m_db.m_idleStatements.erase(idle);
    } else {
        m_query = m_db.prepared(statement);
    }
}

Database::PooledQuery::~PooledQuery()
{
    // Read before finish, which makes the query inactive. A statement that failed to prepare or
    // run is thus not pooled, and neither is a second one of the same text or one that ends after
    // uninitialize.
    const bool ran = m_query.isActive();
    m_query.finish();
    if (ran && m_db.m_initialized && !m_db.m_idleStatements.contains(m_statement))
        m_db.m_idleStatements.insert(m_statement, m_query);
}

void Database::dropRawStatements() const
{
    // A statement left behind would keep the connection from closing.
    for (sqlite3_stmt *&statement : m_raw) {
        // Finalizing null does nothing, so unused slots need no test; setting the slot to null
        // keeps a second call from finalizing the same statement twice.
        sqlite3_finalize(statement);
        statement = nullptr;
    }
}

bool Database::isOpen() const
{
    // More than a question: on an initialized database this opens a closed connection.
    return database().isOpen();
}

QSqlQuery Database::prepared(const QString &statement) const
{
    QSqlQuery query(database());
    // A failed prepare is not reported here; it shows when the caller executes the query.
    query.prepare(statement);
    return query;
}

bool Database::execQuery(QSqlQuery &query)
{
    if (!m_initialized)
        return false;
    constexpr int kAttempts = 5;
    // Tries follow each other without a pause and whatever the error is, so a lasting one logs
    // five warnings before the result is false.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (query.exec())
            return true;
        MLOG_WARN(scanDatabaseLog,
                  QStringLiteral("Error running query : %1 : %2")
                      .arg(MDao::query_to_string(query), query.lastError().text()));
    }
    return false;
}

bool Database::createTables()
{
    makePrivate(m_path);
    QSqlDatabase db = connection(m_path);
    if (!db.open()) {
        QFile::remove(m_path);
        m_initialized = false;
        return false;
    }
    // This setting belongs to the connection, not to the file, so database() makes it again each
    // time it opens.
    QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=OFF"));
    // All tables or none: a program killed half-way through leaves an empty
    // database, which the next start takes as new, never a partial one that
    // it would have to set aside.
    bool ok = db.transaction();
    for (const char *statement : kCreateTables) {
        // Declared inside the loop so that each statement is finished before the commit and the
        // close.
        QSqlQuery query(db);
        if (!ok || !query.exec(QString::fromLatin1(statement))) {
            ok = false;
            break;
        }
    }
    ok = ok && db.commit();
    // Made after the commit: an index that fails is logged and does not cost the tables.
    if (ok)
        createIndexes(db);
    else
        db.rollback();
    db.close();
    // Without the file, the next init takes the path as new instead of checking a failed attempt.
    if (!ok)
        QFile::remove(m_path);
    return ok;
}

bool Database::checkTables()
{
    // Sorts the file into three cases: nothing in it yet, where the tables are made in place; the
    // expected tables, where it is kept; anything else, where it is copied aside and replaced by a
    // new one.
    makePrivate(m_path);
    QSqlDatabase db = connection(m_path);
    if (!db.open()) {
        setAside(m_path);
        return createTables();
    }

    bool folders = false;
    bool files = false;
    bool status = false;
    if (QFileInfo(m_path).size() == 0) {
        // An empty file (the program ended before it made the tables): a
        // new database, with nothing in it to set aside.
        db.close();
        return createTables();
    }
    {
        // A readable database without a single entry: the program ended
        // inside the transaction that makes the tables, whose journal SQLite
        // has just rolled back. A new database, with nothing to set aside.
        // (A file SQLite cannot read fails here and is set aside below.)
        QSqlQuery count(db);
        if (count.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && count.next()
            && count.value(0).toInt() == 0) {
            // Finished before the close, as an active statement would hold the connection open.
            count.finish();
            db.close();
            return createTables();
        }
    }
    const QStringList tables = db.tables(QSql::Tables);
    for (const QString &table : tables) {
        if (table == QLatin1String("folders")) {
            folders = true;
        } else if (table == QLatin1String("files")) {
            files = true;
        } else if (table == QLatin1String("mountpoint_status")) {
            status = true;
        } else if (table != QLatin1String("sqlite_sequence")
                   && table != QLatin1String("mount_folders")) {
            // One unknown table rejects the file. The break matters: if the unknown table came
            // first and the three expected ones after it, going on would set all three flags again
            // and accept it.
            folders = files = status = false;
            break;
        }
    }
    // Closed before the file may be copied and removed below.
    db.close();

    bool ok = true;
    if (!(folders && files && status)) {
        setAside(m_path);
        ok = createTables();
    }
    // Brings older databases up to date. After createTables it finds the table and indexes in
    // place and changes nothing. A failure here is logged and leaves the result as it is.
    db = connection(m_path);
    if (db.open()) {
        QSqlQuery mountFolders(db);
        if (!mountFolders.exec(QString::fromLatin1(kCreateMountFolders)))
            MLOG_WARN(scanDatabaseLog,
                      QStringLiteral("Unable to create the mount folders' table %1")
                          .arg(mountFolders.lastError().text()));
        createIndexes(db);
        db.close();
    }
    return ok;
}

void Database::createIndexes(const QSqlDatabase &db)
{
    for (const IndexSpec &index : kIndexes) {
        if (MDao::index_exists(QString::fromLatin1(index.table),
                               QString::fromLatin1(index.name),
                               db))
            continue;
        QSqlQuery query(db);
        if (!query.exec(QString::fromLatin1(index.statement)))
            MLOG_WARN(scanDatabaseLog,
                      QStringLiteral("Unable to create index %1").arg(query.lastError().text()));
    }
}

void Database::preserveJournal(int kind)
{
    static const char *const kNames[] = {"/file-journal-%1.mdb",
                                         "/folder-journal-%1.mdb",
                                         "/mountpoint-journal-%1.mdb"};
    static const char *const kLines[] = {"File journal preserved at: %1",
                                         "Folder journal preserved at: %1",
                                         "Mountpoint journal preserved at: %1"};
    // kind indexes both text tables and m_journals: 0 for files, 1 for folders, 2 for mountpoints.
    // A further journal needs an entry in each of them.
    if (kind < 0 || kind >= static_cast<int>(m_journals.size()))
        return;

    const QString target = QFileInfo(m_path).absolutePath()
                           + QString::fromLatin1(kNames[kind]).arg(current_msecs_since_epoch());
    // The slot gets a fresh file before anything can fail, so it holds a usable one whichever
    // return is taken. The old temporary file is deleted once its last owner lets go.
    std::shared_ptr<QTemporaryFile> old = std::move(m_journals[kind]);
    m_journals[kind] = std::make_shared<QTemporaryFile>();
    MLOG_ERROR(scanDatabaseLog, QString::fromLatin1(kLines[kind]).arg(target));

    // The slot may never have been opened (nothing writes to it yet): the
    // preserved file is then empty and only marks the moment.
    if (old->isOpen()) {
        old->flush();
        // Back to the start, as the position is behind the last write and the copy would otherwise
        // find nothing.
        old->seek(0);
    }
    // The file is made private before any content goes in.
    if (!PrivateDir::ensureFile(target))
        return;
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    if (old->isOpen()) {
        char buffer[8192];
        while (!old->atEnd()) {
            // 20000 bytes arrive as 8192, 8192 and 3616. A read error or a short write ends the
            // copy and keeps what was written so far.
            const qint64 read = old->read(buffer, sizeof buffer);
            if (read <= 0 || out.write(buffer, read) != read)
                break;
        }
    }
    out.close();
}

void Database::resetErrorFolders(int mountpoint)
{
    if (!m_initialized || !isOpen())
        return;
    const qint64 start = current_msecs_since_epoch();
    // distinct gives one row per folder: three failed files in folder 7 and one in folder 9 make
    // two updates.
    QSqlQuery query = prepared(QStringLiteral(
        "SELECT distinct(parent) FROM files WHERE mountpoint = :mp AND state = :error"));
    query.bindValue(QStringLiteral(":mp"), mountpoint);
    query.bindValue(QStringLiteral(":error"), int(ScanManagerMessage::PersistedError));
    if (!query.exec()) {
        MLOG_WARN(scanDatabaseLog,
                  QStringLiteral("Unable to execute sanity query %1")
                      .arg(query.lastError().text()));
        return;
    }
    QSqlDatabase db = database();
    // SQLite has no nested transactions, so this fails while a batch is open. The updates then
    // belong to that batch, and the commit is left to whoever opened it.
    const bool inTransaction = db.transaction();
    int count = 0;
    while (query.next()) {
        setFolderPersisted(query.value(0).toInt(), true);
        ++count;
    }
    if (inTransaction)
        db.commit();
    const qint64 elapsed = current_msecs_since_epoch() - start;
    if (count == 0)
        MLOG_TRACE(scanDatabaseLog,
                   QStringLiteral("Mountpoint: %1 sane in %2ms").arg(mountpoint).arg(elapsed));
    else
        MLOG_INFO(scanDatabaseLog,
                  QStringLiteral("Mountpoint: %1 reset %2 error folders in %3ms")
                      .arg(mountpoint)
                      .arg(count)
                      .arg(elapsed));
}

void Database::resetUnpersisted(int mountpoint)
{
    if (!m_initialized)
        return;
    const qint64 start = current_msecs_since_epoch();
    if (!isOpen())
        return;

    // Removed rows and their folders are left alone: marked PersistedError
    // they would come back and send their removal again.
    QSqlQuery query = prepared(
        QStringLiteral("SELECT parent FROM files WHERE state != :state AND state != :removed AND "
                       "mountpoint = :mountpoint"));
    query.bindValue(QStringLiteral(":state"), int(ScanManagerMessage::Persisted));
    query.bindValue(QStringLiteral(":removed"), int(ScanManagerMessage::Removed));
    query.bindValue(QStringLiteral(":mountpoint"), mountpoint);
    if (!query.exec()) {
        MLOG_WARN(scanDatabaseLog,
                  QStringLiteral("Unable to execute sanity query %1")
                      .arg(query.lastError().text()));
        return;
    }
    // The last point to stop with nothing changed; the update of the files comes next.
    if (m_stopCheck && m_stopCheck())
        return;

    // Five unfinished files in two folders count as 5 rows but 2 parents, so each folder is
    // updated once.
    QSet<int> parents;
    qint64 rows = 0;
    while (query.next()) {
        parents.insert(query.value(0).toInt());
        ++rows;
    }
    query.finish();
    MLOG_TRACE(scanDatabaseLog,
               QStringLiteral("Found %1 folders %2 files to reset in %3ms")
                   .arg(parents.size())
                   .arg(rows)
                   .arg(current_msecs_since_epoch() - start));

    // Only this backup folder's rows: others may be in the middle of their
    // own scans and uploads.
    QSqlQuery reset = prepared(QStringLiteral(
        "UPDATE files SET state = :persistederror WHERE state != :persisted AND state != :removed "
        "AND mountpoint = :mountpoint"));
    reset.bindValue(QStringLiteral(":persistederror"), int(ScanManagerMessage::PersistedError));
    reset.bindValue(QStringLiteral(":persisted"), int(ScanManagerMessage::Persisted));
    reset.bindValue(QStringLiteral(":removed"), int(ScanManagerMessage::Removed));
    reset.bindValue(QStringLiteral(":mountpoint"), mountpoint);
    if (!reset.exec())
        MLOG_WARN(scanDatabaseLog,
                  QStringLiteral("Unable to reset %1 file-states : %2")
                      .arg(rows)
                      .arg(reset.lastError().text()));

    for (const int folder : qAsConst(parents)) {
        // Stopping here leaves files marked whose folders are not. The next run makes up for it:
        // PersistedError also differs from Persisted, so the same rows are selected again.
        if (m_stopCheck && m_stopCheck())
            return;
        setFolderPersisted(folder, true);
    }

    const qint64 elapsed = current_msecs_since_epoch() - start;
    if (!parents.isEmpty())
        MLOG_INFO(scanDatabaseLog,
                  QStringLiteral("Reset mp: %1 folders: %2 files: %3 to initial in %4ms")
                      .arg(mountpoint)
                      .arg(parents.size())
                      .arg(rows)
                      .arg(elapsed));
    else
        MLOG_DEBUG(scanDatabaseLog,
                   QStringLiteral("mp: %1 sane in %2ms").arg(mountpoint).arg(elapsed));
}

} // namespace Scan
