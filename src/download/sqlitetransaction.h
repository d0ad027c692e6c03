#pragma once

#include <QSqlDatabase>

namespace DownloadSql {

// Whether the connection is inside a transaction. Some failures of a
// statement take the whole transaction with them (a trigger's
// RAISE(ROLLBACK), a full disk, an I/O error), and the statements after it
// would each commit on their own. True when the connection is not SQLite's.
bool inTransaction(const QSqlDatabase &db);

} // namespace DownloadSql
