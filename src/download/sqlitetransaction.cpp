/*
 * Asks SQLite, through the driver's raw handle, whether autocommit is off, which it is from BEGIN
 * until COMMIT or ROLLBACK.
 */
#include "download/sqlitetransaction.h"

#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>

namespace DownloadSql {

bool inTransaction(const QSqlDatabase &db)
{
    const QVariant value = db.driver()->handle();
    if (!value.isValid() || qstrcmp(value.typeName(), "sqlite3*") != 0)
        return true;
    sqlite3 *handle = *static_cast<sqlite3 *const *>(value.constData());
    return !handle || sqlite3_get_autocommit(handle) == 0;
}

} // namespace DownloadSql
