// The sync database's mount folders (mwt_mountfolders) and the names kept
// on this computer for their twins (mwt_keptnames).
#include "sync/core/records/filestate.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/store/msyncdatabaselog.h"

#include <QSqlError>
#include <QSqlQuery>

namespace MDao {

// Keeps two sets of local paths, mount folders and kept names, and counts the file rows in the
// updated state below a folder. Adding a path that is already stored changes nothing, because the
// path is the primary key and the insert ignores duplicates. Failures are logged and answered with
// false, and results go out through pointers where false must not be mistaken for an empty or zero
// result.
bool MSyncDatabase::readMountFolders(QSet<QString> *paths)
{
    QSqlQuery query = newQuery();
    if (!select(query,
                QStringLiteral("SELECT mwc_localpath FROM mwt_mountfolders"),
                {},
                [](const QString &error) {
                    return QStringLiteral("Unable to read mwt_mountfolders %1").arg(error);
                }))
        return false;
    // Paths are added to the caller's set without clearing it, so after a failed step it may hold
    // part of the table.
    while (query.next())
        paths->insert(query.value(0).toString());
    // A step that failed ends the rows as the end of the table would.
    if (query.lastError().isValid()) {
        MLOG_ERROR(syncDbLog,
                   QStringLiteral("Unable to read mwt_mountfolders %1")
                       .arg(query.lastError().text()));
        return false;
    }
    return true;
}

// True means the statement ran, not that a row changed: adding a known path or removing an unknown
// one also answers true.
bool MSyncDatabase::setMountFolder(const QString &path, bool mount)
{
    QSqlQuery query = newQuery();
    const QString statement =
        mount ? QStringLiteral(
            "INSERT OR IGNORE INTO mwt_mountfolders (mwc_localpath) VALUES (:path)")
              : QStringLiteral("DELETE FROM mwt_mountfolders WHERE mwc_localpath = :path");
    return select(query,
                  statement,
                  {{QStringLiteral(":path"), path}},
                  [&path](const QString &error) {
                      return QStringLiteral("Unable to keep mount folder %1: %2").arg(path, error);
                  });
}

// False covers both a name that is not kept and a query that failed; the log tells them apart.
bool MSyncDatabase::isKeptName(const QString &path)
{
    QSqlQuery query = newQuery();
    return select(query,
                  QStringLiteral("SELECT 1 FROM mwt_keptnames WHERE mwc_localpath = :path"),
                  {{QStringLiteral(":path"), path}},
                  [&path](const QString &error) {
                      return QStringLiteral("Unable to read kept name %1: %2").arg(path, error);
                  })
           && query.next();
}

bool MSyncDatabase::addKeptName(const QString &path)
{
    QSqlQuery query = newQuery();
    return select(query,
                  QStringLiteral(
                      "INSERT OR IGNORE INTO mwt_keptnames (mwc_localpath) VALUES (:path)"),
                  {{QStringLiteral(":path"), path}},
                  [&path](const QString &error) {
                      return QStringLiteral("Unable to record kept name %1: %2").arg(path, error);
                  });
}

// *count is written only on success, so false means unknown, not zero.
bool MSyncDatabase::countUpdatedFilesBelow(const QString &folder, qint64 *count)
{
    // The paths below the folder are those between "folder/" and "folder0"
    // ("0" follows "/"), compared as stored: by their bytes.
    QSqlQuery query = newQuery();
    // For "/s/a" the bounds are "/s/a/" and "/s/a0", both excluded. "/s/a/x" and "/s/a/b/c" fall
    // between them, while "/s/a.txt" sorts before the first and "/s/ab" after the second. The
    // range needs no pattern, so "%" or "_" in a folder's name has no special meaning.
    if (!select(query,
                QStringLiteral("SELECT COUNT(*) FROM mwt_files WHERE mwc_state = :state AND "
                               "mwc_localpath > :from AND mwc_localpath < :to"),
                {{QStringLiteral(":state"), MSync::fileStateName(MSync::UpdatedFileState)},
                 {QStringLiteral(":from"), QString(folder + QLatin1Char('/'))},
                 {QStringLiteral(":to"), QString(folder + QLatin1Char('0'))}},
                [&folder](const QString &error) {
                    return QStringLiteral("Unable to count the files below %1: %2")
                        .arg(folder, error);
                })
        || !query.next())
        return false;
    *count = query.value(0).toLongLong();
    return true;
}

} // namespace MDao
