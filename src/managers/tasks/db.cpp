/*
 * Wraps one named, read-only SQLite connection through Qt's SQL classes. open registers the name
 * and opens the file, lookup fetches the connection by that name for each query, and close
 * unregisters it. Handles are kept in inner blocks or short functions so that none outlives its
 * use.
 */
#include "managers/tasks/db.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

db::db(const QString &databasePath, const QString &name)
    : path(databasePath)
    , connectionName(name)
{}

db::~db()
{
    close();
}

bool db::open()
{
    // Makes a second open start afresh instead of adding a name that this object already holds.
    close();
    {
        QSqlDatabase database =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        // Set before the checks below, so that close also removes a connection whose driver or
        // file failed to open.
        m_added = true;
        if (!database.isValid()) {
            qDebug() << "QSqlDatabase::addDatabase error" << connectionName
                     << database.lastError().text();
            return false;
        }
        // Read-only: opening a missing file fails instead of creating it.
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        database.setDatabaseName(path);
        if (!database.open()) {
            qDebug() << "QSqlDatabase::open error" << path << database.lastError().text();
            return false;
        }
    }
    return true;
}

void db::close()
{
    if (!m_added)
        return;
    {
        // The false stops Qt from opening the connection just to hand out the handle.
        QSqlDatabase database = QSqlDatabase::database(connectionName, false);
        if (database.isOpen())
            database.close();
    }
    // No handle on the connection may remain when it is removed.
    QSqlDatabase::removeDatabase(connectionName);
    m_added = false;
}

QPair<QString, QString> db::lookup(const QString &sql,
                                   const QString &checksum,
                                   const QString &source,
                                   const QString &errorContext)
{
    QSqlDatabase database = QSqlDatabase::database(connectionName, false);
    QSqlQuery query(database);
    // The checksum comes from the service: bound, never part of the text.
    bool ran = query.prepare(sql);
    if (ran) {
        query.bindValue(QStringLiteral(":checksum"), checksum);
        ran = query.exec();
    }
    if (!ran) {
        qDebug() << "query::error" << query.lastError().text() << errorContext;
        return {};
    }
    // No match is not logged, unlike a failed query, but both give an empty source, which is what
    // the caller tests.
    if (!query.next())
        return {};
    return qMakePair(source, query.value(0).toString());
}
