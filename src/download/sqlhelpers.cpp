/*
 * Reaches below Qt to SQLite's own connection handle for its transaction state and direct use, and
 * creates a table when the schema lookup does not find it.
 */
#include "download/sqlhelpers.h"

#include "foundation/dao/schema.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

namespace DownloadSql {

sqlite3 *handle(const QSqlDatabase &db)
{
    if (!db.isValid() || !db.isOpen())
        return nullptr;
    const QVariant value = db.driver()->handle();
    // The type name is checked before the cast, because the variant stores the driver's pointer as
    // untyped data; constData points to that pointer, hence the extra dereference.
    if (!value.isValid() || qstrcmp(value.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(value.constData());
}

bool inTransaction(const QSqlDatabase &db)
{
    const QVariant value = db.driver()->handle();
    if (!value.isValid() || qstrcmp(value.typeName(), "sqlite3*") != 0)
        return true;
    sqlite3 *handle = *static_cast<sqlite3 *const *>(value.constData());
    // Autocommit is 0 from BEGIN until COMMIT or ROLLBACK. A null handle also counts as inside a
    // transaction.
    return !handle || sqlite3_get_autocommit(handle) == 0;
}

bool isUsable(const QSqlDatabase &db)
{
    return db.isValid() && db.isOpen();
}

Error createTable(const QString &table, const QString &createStatement, const QSqlDatabase &db)
{
    bool queryFailed = false;
    if (!MDao::table_exists(table, db, &queryFailed)) {
        QSqlQuery create(db);
        if (!create.exec(createStatement))
            return Error(Error::UnkownError,
                         QStringLiteral("Unable to create %1 table : %2")
                             .arg(table, create.lastError().text()));
    }
    // Tested after the CREATE, so a failed CREATE is reported in preference to the failed lookup.
    if (queryFailed)
        return Error(Error::UnkownError,
                     QStringLiteral("Could not query database for metadata during initialization"));
    return Error();
}

} // namespace DownloadSql
