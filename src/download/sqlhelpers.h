#pragma once

#include "foundation/error.h"

#include <QSqlDatabase>
#include <QString>

struct sqlite3;

// Small SQL helpers of the download subsystem's databases, on the thread that
// owns the connection.
namespace DownloadSql {

// Whether the connection is inside a transaction. Some failures of a
// statement take the whole transaction with them (a trigger's
// RAISE(ROLLBACK), a full disk, an I/O error), and the statements after it
// would each commit on their own. True when the connection is not SQLite's.
bool inTransaction(const QSqlDatabase &db);

// SQLite's own handle of an open connection, for statements run without
// Qt's binding layer (a job file takes millions of rows); null when the
// connection is closed or not SQLite's.
sqlite3 *handle(const QSqlDatabase &db);

// Whether statements can run on the connection: valid and open.
bool isUsable(const QSqlDatabase &db);

// Creates the table with createStatement unless it exists. UnkownError
// "Unable to create <table> table : <text>" when the CREATE fails, and
// "Could not query database for metadata during initialization" when the
// existence query failed (the CREATE then ran and succeeded).
Error createTable(const QString &table, const QString &createStatement, const QSqlDatabase &db);

} // namespace DownloadSql
