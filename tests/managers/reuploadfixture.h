#pragma once

#include "foundation/appdata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// The scan database ("db/sm.db") and the sync database ("db/dlsq.db") of
// the application-data folder, with only the tables and columns the
// re-upload lookups read.
namespace ReuploadFixture {

// (checksum, local path)
using Rows = QList<QPair<QString, QString>>;

inline QString scanPath()
{
    return app_data_dir() + QStringLiteral("/db/sm.db");
}

inline QString syncPath()
{
    return app_data_dir() + QStringLiteral("/db/dlsq.db");
}

// Replaces the file by a database with one table of those rows.
inline bool write(const QString &path,
                  const QString &table,
                  const QString &pathColumn,
                  const QString &checksumColumn,
                  const Rows &rows)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    const QString name = QStringLiteral("fixture-writer");
    bool ok = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        ok = database.open();
        QSqlQuery query(database);
        ok = ok
             && query.exec(
                 QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY, %2 TEXT, %3 TEXT)")
                     .arg(table, pathColumn, checksumColumn));
        for (const auto &row : rows) {
            ok = ok
                 && query.prepare(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)")
                                      .arg(table, pathColumn, checksumColumn));
            query.addBindValue(row.second);
            query.addBindValue(row.first);
            ok = ok && query.exec();
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

inline bool writeScan(const Rows &rows)
{
    return write(scanPath(),
                 QStringLiteral("files"),
                 QStringLiteral("path"),
                 QStringLiteral("checksum"),
                 rows);
}

inline bool writeSync(const Rows &rows)
{
    return write(syncPath(),
                 QStringLiteral("mwt_files"),
                 QStringLiteral("mwc_localpath"),
                 QStringLiteral("mwc_checksum"),
                 rows);
}

} // namespace ReuploadFixture
