#pragma once

#include "app/programrun.h"
#include "sync/core/records/filestate.h"
#include "sync/core/syncsetup.h"

#include <QRandomGenerator>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// What a home's settings and state file say of its sync folder, for the
// tests that run the whole program.
namespace SyncHomes {

// The sync folder the program's settings name; empty before set-up.
inline QString syncFolder(const ProgramTest::Home &home)
{
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    return settings.value(QStringLiteral("sync/local/location")).toString();
}

// The service's folder the sync folder's state file names; empty when it
// does not read.
inline QString remoteRoot(const ProgramTest::Home &home)
{
    MSync::syncdata data;
    if (!data.load(MSync::syncStateFilePath(syncFolder(home))))
        return QString();
    return data.remote;
}

// The home's sync database passes integrity_check and holds its root
// folder's row; why says which one failed.
inline bool databaseWhole(const ProgramTest::Home &home, QString *why)
{
    MSync::syncdata data;
    if (!data.load(MSync::syncStateFilePath(syncFolder(home))) || data.databasepath.isEmpty()) {
        *why = QStringLiteral("state file of %1 unreadable").arg(syncFolder(home));
        return false;
    }
    const QString name = QStringLiteral("check-%1").arg(QRandomGenerator::global()->generate());
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(data.databasepath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery check(db);
            ok = check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next()
                 && check.value(0).toString() == QLatin1String("ok");
            QSqlQuery rows(db);
            ok = ok && rows.exec(QStringLiteral("SELECT count(*) FROM mwt_folders")) && rows.next()
                 && rows.value(0).toInt() >= 1;
        }
    }
    QSqlDatabase::removeDatabase(name);
    if (!ok)
        *why = QStringLiteral("database %1 not whole").arg(data.databasepath);
    return ok;
}

// The checksum the home's sync database records for the file at localPath
// as synchronised (its upload or download recorded as done); empty while it
// records none (no row, or a transfer not recorded as ended).
inline QString syncedChecksum(const ProgramTest::Home &home, const QString &localPath)
{
    MSync::syncdata data;
    if (!data.load(MSync::syncStateFilePath(syncFolder(home))) || data.databasepath.isEmpty())
        return QString();
    const QString name = QStringLiteral("synced-%1").arg(QRandomGenerator::global()->generate());
    QString checksum;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(data.databasepath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery row(db);
            // The state is stored by its name.
            row.prepare(QStringLiteral("SELECT mwc_checksum FROM mwt_files WHERE mwc_localpath = "
                                       ":path AND mwc_state = :state"));
            row.bindValue(QStringLiteral(":path"), localPath);
            row.bindValue(QStringLiteral(":state"), MSync::fileStateName(MSync::UpdatedFileState));
            if (row.exec() && row.next())
                checksum = row.value(0).toString().toLower();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return checksum;
}

} // namespace SyncHomes
