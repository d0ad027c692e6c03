/*
 * Finds a file's local path by its checksum in the `mwt_files` table; unlike scandb, it passes
 * connectionName on to lookup().
 */
#include "managers/tasks/syncdb.h"

syncdb::syncdb(const QString &databasePath)
    : db(databasePath, QStringLiteral("syncdb-reuploadtask"))
{}

QPair<QString, QString> syncdb::lookup_checksum(const QString &checksum)
{
    return lookup(QStringLiteral(
                      "SELECT mwc_localpath FROM mwt_files WHERE mwc_checksum = :checksum"),
                  checksum,
                  QStringLiteral("sync"),
                  connectionName);
}
