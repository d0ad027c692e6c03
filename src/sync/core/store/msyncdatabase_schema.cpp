// The sync database's schema: created or upgraded on every opening by
// idempotent steps; the steps that change rows run once, counted by the
// file's user_version.
#include "foundation/dao/schema.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/store/msyncdatabaselog.h"

#include <QSqlError>
#include <QSqlQuery>

namespace MDao {

namespace {

// Runs a statement; its error text in *error when it fails.
bool run(const QSqlDatabase &db, const QString &statement, QString *error)
{
    QSqlQuery query(db);
    if (query.exec(statement))
        return true;
    *error = query.lastError().text();
    return false;
}

// Creates the table when missing, then its unique index. "stop" outcomes
// answer false; a failed index answers indexFatal's opposite.
struct TableStep
{
    const char *table;
    const char *create;
    const char *uniqueIndex; // made together with the table only; may be null
    const char *indexError;  // the index's message; "%1" takes the error text
    bool indexFatal;
};

bool createTable(const QSqlDatabase &db, const TableStep &step)
{
    const QString table = QLatin1String(step.table);
    bool failed = false;
    if (table_exists(table, db, &failed))
        return true;
    if (failed) {
        MLOG_ERROR(syncDbLog, QStringLiteral("Error checking if table %1 exists").arg(table));
        return false;
    }
    QString error;
    if (!run(db, QLatin1String(step.create), &error)) {
        MLOG_ERROR(syncDbLog,
                   QStringLiteral("Unable to create table %1 table:  %2").arg(table, error));
        return false;
    }
    if (!step.uniqueIndex || run(db, QLatin1String(step.uniqueIndex), &error))
        return true;
    QString message = QLatin1String(step.indexError);
    if (message.contains(QLatin1String("%1")))
        message = message.arg(error);
    MLOG_ERROR(syncDbLog, message);
    return !step.indexFatal;
}

// Statements whose failure is only logged: "%1" of the message takes the
// error text.
void runOrWarn(const QSqlDatabase &db, const QString &statement, const char *message)
{
    QString error;
    if (!run(db, statement, &error))
        MLOG_WARN(syncDbLog, QLatin1String(message).arg(error));
}

void dropAll(const QSqlDatabase &db,
             const char *drop,
             const QStringList &names,
             const char *message)
{
    for (const QString &name : names)
        runOrWarn(db, QLatin1String(drop) + name, message);
}

// Adds the typeless column when missing; false (logged) when that failed.
bool addColumn(const QSqlDatabase &db, const char *table, const char *column)
{
    const QSqlError error = add_column_if_missing(QLatin1String(table), QLatin1String(column), db);
    if (error.type() == QSqlError::NoError)
        return true;
    MLOG_ERROR(syncDbLog,
               QStringLiteral("Unable to add column %1 to table %2")
                   .arg(QLatin1String(column), QLatin1String(table)));
    return false;
}

const TableStep kFolders = {
    "mwt_folders",
    "CREATE TABLE mwt_folders (mwc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, mwc_stateid, "
    "mwc_remotepath, mwc_localpath, mwc_basepath, mwc_relativepath )",
    nullptr,
    nullptr,
    true,
};

const TableStep kFiles = {
    "mwt_files",
    "CREATE TABLE mwt_files (mwc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, mwc_remotepath, "
    "mwc_remotesize INTEGER, mwc_localpath, mwc_localsize INTEGER, mwc_relativepath, "
    "mwc_created INTEGER, mwc_modified INTEGER, mwc_updated INTEGER, mwc_status, mwc_checksum, "
    "mwc_state, mwc_uuid, mwc_revision )",
    nullptr,
    nullptr,
    true,
};

const TableStep kBlockingEvents = {
    "mwt_blockingevents",
    "CREATE TABLE mwt_blockingevents (mwc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, mwc_type, "
    "mwc_path, mwc_attempts, mwc_lastattempt, mwc_odata )",
    "CREATE UNIQUE INDEX mwt_unique_event ON mwt_blockingevents (mwc_type,mwc_path)",
    "Unable to create index mwt_unique_event on mwt_blockingevents",
    true,
};

const TableStep kShares = {
    "mwt_shares",
    "CREATE TABLE mwt_shares (mwc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, mwc_shareid, "
    "mwc_localpath, mwc_remotepath, mwc_owner, mwc_members )",
    "CREATE UNIQUE INDEX mwt_unique_shares ON mwt_shares (mwc_shareid)",
    "Unable to create index mwt_unique_shares on table mwt_shares %1",
    false,
};

// The folders below the sync root that were the root of a mount of their
// own (a drive, a share) when a walk met them: one row per local path.
const TableStep kMountFolders = {
    "mwt_mountfolders",
    "CREATE TABLE mwt_mountfolders (mwc_localpath TEXT PRIMARY KEY)",
    nullptr,
    nullptr,
    true,
};

// The names kept on this computer only because a twin (the same name in
// another letter case or Unicode form) holds their item at the service, as
// the user was told: which of a pair keeps the name outlives a restart.
const TableStep kKeptNames = {
    "mwt_keptnames",
    "CREATE TABLE mwt_keptnames (mwc_localpath TEXT PRIMARY KEY)",
    nullptr,
    nullptr,
    true,
};

// The steps that change rows, not the schema, run once per file: the file's
// user_version counts those done.
constexpr int RowSteps = 1;

int rowStepsDone(const QSqlDatabase &db, bool *failed)
{
    QSqlQuery query(db);
    *failed = !query.exec(QStringLiteral("PRAGMA user_version")) || !query.next();
    return *failed ? 0 : query.value(0).toInt();
}

// Earlier builds recorded revision 11 for every file they uploaded, a
// number the service never gave; a row's revision decides which notices
// of the file are its past (dropped). Such a revision is unknown (0) until
// the service names one. A true revision 11 among them is taken as unknown
// too: that drops no notice, where a wrong one drops every other device's
// version below it.
bool forgetUploadRevisions(const QSqlDatabase &db)
{
    QString error;
    if (run(db,
            QStringLiteral("UPDATE mwt_files SET mwc_revision = 0 WHERE mwc_revision = 11"),
            &error))
        return true;
    MLOG_ERROR(syncDbLog, QStringLiteral("Unable to forget guessed revisions: %1").arg(error));
    return false;
}

bool runRowSteps(const QSqlDatabase &db, bool newFile)
{
    bool failed = false;
    const int done = rowStepsDone(db, &failed);
    if (failed) {
        MLOG_ERROR(syncDbLog, QStringLiteral("Unable to read the database's version"));
        return false;
    }
    if (done >= RowSteps)
        return true;
    // A new file holds no row of an earlier build.
    if (!newFile && done < 1 && !forgetUploadRevisions(db))
        return false;
    QString error;
    if (run(db, QStringLiteral("PRAGMA user_version = %1").arg(RowSteps), &error))
        return true;
    MLOG_ERROR(syncDbLog, QStringLiteral("Unable to record the database's version: %1").arg(error));
    return false;
}

} // namespace

bool MSyncDatabase::createSchema()
{
    const QSqlDatabase &db = m_db;
    bool failed = false;
    const bool newFile = !table_exists(QLatin1String(kFiles.table), db, &failed) && !failed;
    if (!createTable(db, kFolders) || !createTable(db, kFiles))
        return false;
    if (!index_exists(QStringLiteral("mwt_files"), QStringLiteral("mwt_files_checksum"), db))
        runOrWarn(db,
                  QStringLiteral(
                      "CREATE INDEX IF NOT EXISTS mwt_files_checksum on mwt_files (mwc_checksum)"),
                  "Unable to create checksum index: %1");
    if (!createTable(db, kBlockingEvents))
        return false;

    dropAll(db,
            "DROP INDEX IF EXISTS ",
            {QStringLiteral("mwt_rhash_index"),
             QStringLiteral("mwt_lhash_index"),
             QStringLiteral("mwt_queue_index")},
            "Unable to drop old index: %1");
    runOrWarn(db,
              QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS mwt_lpath_idx ON mwt_files "
                             "(mwc_localpath)"),
              "Unable to create localpath file idx: %1");
    runOrWarn(db,
              QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS mwt_rpath_idx ON mwt_files "
                             "(mwc_remotepath)"),
              "Unable to create remotepath file idx: %1");
    dropAll(db,
            "DROP INDEX IF EXISTS ",
            {QStringLiteral("mwt_folder_localpathhash"),
             QStringLiteral("mwt_folder_remotepathhash")},
            "Unable to drop old index: %1");
    runOrWarn(db,
              QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS mwt_lpath_idx_folders ON "
                             "mwt_folders (mwc_localpath)"),
              "Unable to create localpath folder idx: %1");
    runOrWarn(db,
              QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS mwt_rpath_idx_folders ON "
                             "mwt_folders (mwc_remotepath)"),
              "Unable to create remotepath folder idx: %1");
    dropAll(db,
            "DROP TABLE IF EXISTS ",
            {QStringLiteral("mwt_states"),
             QStringLiteral("mwt_localevent"),
             QStringLiteral("mwt_syncqueues")},
            "Unable to drop deprecated table: %1");

    if (!addColumn(db, "mwt_files", "mwc_folderid") || !addColumn(db, "mwt_folders", "mwc_state")
        || !addColumn(db, "mwt_folders", "mwc_parent"))
        return false;
    // A missing pending-move column is logged and the opening goes on.
    addColumn(db, "mwt_folders", "mwc_newpath");
    addColumn(db, "mwt_files", "mwc_newpath");
    // The rows of one folder are read and moved together (a folder's
    // listing, a moved folder's rows).
    runOrWarn(db,
              QStringLiteral("CREATE INDEX IF NOT EXISTS mwt_files_folderid ON mwt_files "
                             "(mwc_folderid)"),
              "Unable to create folder id file idx: %1");

    return createTable(db, kShares) && createTable(db, kMountFolders) && createTable(db, kKeptNames)
           && runRowSteps(db, newFile);
}

} // namespace MDao
