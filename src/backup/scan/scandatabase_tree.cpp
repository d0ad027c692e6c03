// The scan database's operations on whole folder trees and the reset of one
// file. They walk the tree breadth first, one query per folder, and go on
// with the next folder when a statement fails.
#include "backup/scan/scandatabase.h"
#include "foundation/log/logger.h"
#include "managers/messages/scanmanagermessage.h"

#include <QSqlError>

#include <deque>

namespace Scan {

namespace {

Log::LoggerRef scanDatabaseTreeLog("SCANDB");

using M = ScanManagerMessage;

// Sets the state of the folder's files, its child folders and itself.
// False when the folder row itself could not be changed.
bool setTreeLevelState(const QSqlDatabase &db, int id, int state)
{
    // The outcome of this statement and of the next one is not checked. If either fails, those
    // rows keep their old state and the function still goes on to the folder itself. Child folders
    // set here are set once more when the walk reaches them.
    QSqlQuery files(db);
    files.prepare(QStringLiteral("UPDATE files SET state=:state WHERE parent=:parent"));
    files.bindValue(QStringLiteral(":state"), state);
    files.bindValue(QStringLiteral(":parent"), id);
    files.exec();

    QSqlQuery children(db);
    children.prepare(QStringLiteral("UPDATE folders SET state=:state WHERE parent=:parent"));
    children.bindValue(QStringLiteral(":state"), state);
    children.bindValue(QStringLiteral(":parent"), id);
    children.exec();

    // An UPDATE that matches no row is still a successful statement, so true means that the
    // statement ran, not that a folder with this id exists.
    QSqlQuery self(db);
    self.prepare(QStringLiteral("UPDATE folders SET state=:state WHERE id=:id"));
    self.bindValue(QStringLiteral(":state"), state);
    self.bindValue(QStringLiteral(":id"), id);
    return self.exec();
}

// Whether a folder row with that id is there (when the check itself works).
bool folderRowExists(const QSqlDatabase &db, int id)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT id FROM folders WHERE id=:id"));
    query.bindValue(QStringLiteral(":id"), id);
    return query.exec() && query.next();
}

} // namespace

// Marks the folder and the tree below it as Removed without deleting a row, and adds up the files
// that were not yet Removed. Child folders already Removed are not entered, so a second call after
// a successful first one adds nothing. When the database is closed, the summary comes back as it
// was constructed.
Database::RemovalSummary Database::removeFolder(int id)
{
    RemovalSummary summary;
    const QSqlDatabase db = database();
    if (!db.isOpen()) {
        MLOG_ERROR(scanDatabaseTreeLog, QStringLiteral("Database is not open!"));
        return summary;
    }
    std::deque<int> work{id};
    while (!work.empty()) {
        const int folder = work.front();
        work.pop_front();

        // The child ids must be read before setTreeLevelState runs for this folder. It sets the
        // direct children to Removed, after which this filter would find none of them and the walk
        // would not get past the first level.
        QSqlQuery children(db);
        children.prepare(
            QStringLiteral("SELECT id FROM folders WHERE parent = :parent AND state != :state"));
        children.bindValue(QStringLiteral(":parent"), folder);
        children.bindValue(QStringLiteral(":state"), int(M::Removed));
        if (children.exec()) {
            while (children.next())
                work.push_back(children.value(0).toInt());
        }

        // The files too are read while they still hold their old state, because that state decides
        // below whether they count as pending.
        QSqlQuery files(db);
        files.prepare(QStringLiteral(
            "SELECT id, size, state FROM files WHERE state != :state AND parent = :parent"));
        files.bindValue(QStringLiteral(":state"), int(M::Removed));
        files.bindValue(QStringLiteral(":parent"), folder);
        if (files.exec()) {
            while (files.next()) {
                const qint64 size = files.value(1).toLongLong();
                const int state = files.value(2).toInt();
                // Added and Updated files go into both totals. With files of 100 bytes Added, 50
                // bytes Persisted and 30 bytes already Removed, the query returns the first two,
                // giving pendingCount 1, pendingBytes 100, removedCount 2 and removedBytes 150.
                if (state == M::Updated || state == M::Added) {
                    summary.pendingIds.append(files.value(0).toInt());
                    summary.pendingCount += 1;
                    summary.pendingBytes += size;
                }
                summary.removedCount += 1;
                summary.removedBytes += size;
            }
        }

        // The row check runs only after a failed update and keeps a folder whose row is gone out
        // of the error log.
        if (!setTreeLevelState(db, folder, M::Removed) && folderRowExists(db, folder))
            MLOG_ERROR(scanDatabaseTreeLog,
                       QStringLiteral("Could not delete folder id: %1").arg(folder));
    }
    return summary;
}

// Sets the tree to Persisted again. The states from before a removal are not stored anywhere by
// removeFolder, so a file that was Added or Updated then also comes back as Persisted.
void Database::restoreFolder(int id)
{
    const QSqlDatabase db = database();
    if (!db.isOpen()) {
        MLOG_ERROR(scanDatabaseTreeLog, QStringLiteral("Database is not open!"));
        return;
    }
    std::deque<int> work{id};
    while (!work.empty()) {
        const int folder = work.front();
        work.pop_front();

        // Only children in these three states are entered. A child in another state is still set
        // to Persisted along with its parent's level, but its own contents are not visited. The
        // ids have to be read first, since the update overwrites the states tested here.
        QSqlQuery children(db);
        children.prepare(QStringLiteral("SELECT folders.id FROM folders WHERE parent=:parent AND "
                                        "(state=:state1 OR state=:state2 OR state=:state3)"));
        children.bindValue(QStringLiteral(":parent"), folder);
        children.bindValue(QStringLiteral(":state1"), int(M::Removed));
        children.bindValue(QStringLiteral(":state2"), int(M::CancelUpdate));
        children.bindValue(QStringLiteral(":state3"), int(M::CancelUpload));
        if (children.exec()) {
            while (children.next())
                work.push_back(children.value(0).toInt());
        }

        if (!setTreeLevelState(db, folder, M::Persisted) && folderRowExists(db, folder))
            MLOG_ERROR(scanDatabaseTreeLog,
                       QStringLiteral("Could not restore folder id: %1").arg(folder));
    }
}

// Deletes the rows of the tree instead of marking them, in two passes: one collects the folder
// ids, the other deletes. States are not looked at, so folders already marked Removed are deleted
// too.
void Database::purgeFolder(int id)
{
    if (!isOpen())
        return;

    // Every folder of the tree, parents before their children.
    QList<int> tree{id};
    std::deque<int> work{id};
    while (!work.empty()) {
        const int folder = work.front();
        work.pop_front();
        QSqlQuery children =
            prepared(QStringLiteral("SELECT folders.id FROM folders WHERE parent=:parent"));
        children.bindValue(QStringLiteral(":parent"), folder);
        if (!execQuery(children)) {
            MLOG_ERROR(scanDatabaseTreeLog,
                       QStringLiteral("Error running children : %1")
                           .arg(children.lastError().text()));
            continue;
        }
        while (children.next()) {
            const int child = children.value(0).toInt();
            tree.append(child);
            work.push_back(child);
        }
    }

    // Deepest first, the root last.
    for (auto it = tree.crbegin(); it != tree.crend(); ++it) {
        // Reading the breadth-first list backwards puts each child before its parent. A root 1
        // with children 2 and 3, and 4 below 2, is collected as 1, 2, 3, 4 and deleted as 4, 3, 2,
        // 1. Deleting the root first would cut the link by which the folders below it are found.
        QSqlQuery folder = prepared(QStringLiteral("DELETE FROM folders WHERE id=:id"));
        folder.bindValue(QStringLiteral(":id"), *it);
        if (!execQuery(folder)) {
            MLOG_ERROR(scanDatabaseTreeLog,
                       QStringLiteral("Error running removeFolder : %1")
                           .arg(folder.lastError().text()));
            preserveJournal(FolderJournal);
        }
        QSqlQuery files = prepared(QStringLiteral("DELETE FROM files WHERE parent=:parent"));
        files.bindValue(QStringLiteral(":parent"), *it);
        if (!execQuery(files)) {
            MLOG_ERROR(scanDatabaseTreeLog,
                       QStringLiteral("Error running removeFiles : %1")
                           .arg(files.lastError().text()));
            preserveJournal(FolderJournal);
        }
    }
}

// Puts the file in PersistedError with size 0 and overwrites its checksum and that of its parent
// folder. A path without a row gives NotAvailiable; a closed database or a failed statement gives
// DatabaseError.
Error Database::resetFile(const QString &path)
{
    const QSqlDatabase db = database();
    if (!db.isOpen())
        return Error(Error::DatabaseError, QStringLiteral("Not open"));

    // This lookup supplies the folder id for the last update and also detects an unknown path,
    // which the UPDATE by path would accept without changing a row.
    QSqlQuery parent(db);
    parent.prepare(QStringLiteral("SELECT parent FROM files WHERE path = :path"));
    parent.bindValue(QStringLiteral(":path"), path);
    if (!parent.exec())
        return Error(Error::DatabaseError, parent.lastError().text());
    if (!parent.next())
        return Error(Error::NotAvailiable,
                     QStringLiteral("Could not find parent of file to reset"));
    const int parentId = parent.value(0).toInt();
    // Ends the select, so that it is not left active while the same table is written.
    parent.finish();

    QSqlQuery file(db);
    file.prepare(QStringLiteral(
        "UPDATE files SET state = :state, size = :size, checksum = :checksum WHERE path = :path"));
    file.bindValue(QStringLiteral(":state"), int(M::PersistedError));
    file.bindValue(QStringLiteral(":size"), 0);
    file.bindValue(QStringLiteral(":checksum"), QString(QLatin1String("")));
    file.bindValue(QStringLiteral(":path"), path);
    if (!file.exec())
        return Error(Error::DatabaseError, file.lastError().text());

    // This runs only after the file row was changed, so an error returned from here does not mean
    // that the file is untouched.
    QSqlQuery folder(db);
    folder.prepare(QStringLiteral("UPDATE folders SET checksum = :checksum WHERE id = :id"));
    folder.bindValue(QStringLiteral(":checksum"), QString(QLatin1String("")));
    folder.bindValue(QStringLiteral(":id"), parentId);
    if (!folder.exec())
        return Error(Error::DatabaseError, folder.lastError().text());
    return Error();
}

// False can mean that the path is not listed or that the query failed.
bool Database::isMountFolder(const QString &path)
{
    PooledQuery query(*this, QStringLiteral("SELECT 1 FROM mount_folders WHERE path=:path"));
    query->bindValue(QStringLiteral(":path"), path);
    return execQuery(*query) && query->next();
}

// Repeating a call is harmless: OR IGNORE skips a row that would break a uniqueness rule of the
// table, and deleting a path that is not there is no error. A failure is only logged; the caller
// is not told.
void Database::setMountFolder(const QString &path, bool mount)
{
    QString error;
    const QString statement =
        mount ? QStringLiteral("INSERT OR IGNORE INTO mount_folders (path) VALUES (:path)")
              : QStringLiteral("DELETE FROM mount_folders WHERE path=:path");
    if (!run(statement, {{":path", path}}, &error))
        MLOG_ERROR(scanDatabaseTreeLog,
                   QStringLiteral("Could not keep mount folder %1: %2").arg(path, error));
}

} // namespace Scan
