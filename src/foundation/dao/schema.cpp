/*
 * Looks up tables, indexes and columns through SQLite itself and adds missing columns and indexes.
 * The three lookups answer false both for an absent object and for a failed query, so the flag
 * they set is what tells the two apart. add_column_if_missing depends on that flag before it
 * alters a table. Nothing is kept between calls.
 */
#include "foundation/dao/schema.h"

#include <QDebug>
#include <QMap>
#include <QVariant>

namespace MDao {

namespace {

void setFlag(bool *flag, bool value)
{
    if (flag)
        *flag = value;
}

} // namespace

bool table_exists(const QString &table, const QSqlDatabase &db, bool *queryFailed)
{
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("SELECT name FROM sqlite_master where type = :type and name = :name"));
    query.bindValue(QStringLiteral(":type"), QStringLiteral("table"));
    query.bindValue(QStringLiteral(":name"), table);
    if (!query.exec()) {
        setFlag(queryFailed, true);
        return false;
    }
    setFlag(queryFailed, false);
    return query.next();
}

bool index_exists(const QString &table,
                  const QString &index,
                  const QSqlDatabase &db,
                  bool *queryFailed)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("select * from sqlite_master where type = :type and tbl_name = "
                                 ":tablename and name = :name"));
    query.bindValue(QStringLiteral(":type"), QStringLiteral("index"));
    query.bindValue(QStringLiteral(":tablename"), table);
    query.bindValue(QStringLiteral(":name"), index);
    if (!query.exec()) {
        qDebug() << "table_has_index ERROR" << query.lastError().text();
        qDebug() << query_to_string(query);
        setFlag(queryFailed, true);
        return false;
    }
    setFlag(queryFailed, false);
    return query.next();
}

bool table_has_column(const QString &table,
                      const QString &column,
                      const QSqlDatabase &db,
                      bool *queryFailed)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA table_info(") + table + QLatin1Char(')'))) {
        setFlag(queryFailed, true);
        return false;
    }
    setFlag(queryFailed, false);
    while (query.next()) {
        if (query.value(QStringLiteral("name")).toString() == column)
            return true;
    }
    return false;
}

QSqlError add_column(const QSqlDatabase &db, const QString &table, const QString &column)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD ") + column))
        return query.lastError();
    return QSqlError();
}

QSqlError add_column_if_missing(const QString &table, const QString &column, const QSqlDatabase &db)
{
    bool failed = false;
    const bool present = table_has_column(table, column, db, &failed);
    // Without this test a failed lookup would pass for a missing column and lead to an ALTER
    // TABLE.
    if (failed)
        return QSqlError(QStringLiteral("Failed to call table_has_column"),
                         QString(),
                         QSqlError::ConnectionError);
    if (present)
        return QSqlError();
    return add_column(db, table, column);
}

bool create_index_if_missing(const QString &index,
                             const QString &createStatement,
                             const QSqlDatabase &db)
{
    QSqlQuery count(db);
    // Index names are unique within a database, so the table need not be named. The count comes
    // back as one row even when nothing matches, which is why the value is tested and not just the
    // presence of a row.
    if (!count.exec(QStringLiteral("SELECT count(1) FROM sqlite_master WHERE type='index' and "
                                   "name = '%1'")
                        .arg(index))
        || !count.next() || count.value(0).toInt() != 0)
        return true;
    QSqlQuery create(db);
    return create.exec(createStatement);
}

QString query_to_string(const QSqlQuery &query)
{
    QString text = query.lastQuery();
    const QMap<QString, QVariant> values = query.boundValues();
    // Values go in without quotes, so "type = :type" bound to index reads "type = index": text to
    // read, not to run.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        text.replace(it.key(), it.value().toString(), Qt::CaseSensitive);
    return text;
}

} // namespace MDao
