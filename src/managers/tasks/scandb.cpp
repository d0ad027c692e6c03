/*
 * Finds a file's path by its checksum in the `files` table, leaving the query itself to the base
 * class's lookup().
 */
#include "managers/tasks/scandb.h"

scandb::scandb(const QString &databasePath)
    : db(databasePath, QStringLiteral("scandb-reuploadtask"))
{}

QPair<QString, QString> scandb::lookup_checksum(const QString &checksum)
{
    return lookup(QStringLiteral("SELECT path FROM files WHERE checksum = :checksum"),
                  checksum,
                  QStringLiteral("scan"),
                  QString());
}
