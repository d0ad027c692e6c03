// The sync database's folder rows (mwt_folders) and folder moves.
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/store/msyncdatabaselog.h"
#include "sync/core/syncsetup.h"

#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

using MSync::SyncFolderRecord;

namespace MDao {

namespace {

// Reads and writes the rows of mwt_folders and carries a folder's move through everything filed
// under it. Lookups hand back a default record when nothing matches or the query fails, so callers
// test isValid() before using one. An insert that meets a unique index turns into an update of the
// stored row. A rename looks up the old record, then moveFolderTree rewrites that row, moves the
// folder's file rows and descends into its child folders, in that order. Rows are tied together by
// id, not by path, so children and files can still be found after the folder's own path has
// changed.
QString folderNameOf(const QString &path)
{
    // "/s/a/b" gives "b". Without a slash lastIndexOf answers -1, so mid(0) gives the whole text;
    // a path ending in a slash gives an empty name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A unique index refused the row. SQLite words it "UNIQUE constraint
// failed"; releases before 3.8.2 said "is not unique".
bool isUniqueClash(const QString &error)
{
    return error.contains(QLatin1String("is not unique"))
           || error.contains(QLatin1String("UNIQUE constraint failed"));
}

// Fills the placeholders that the insert and update statements share. The query must be prepared
// first, and :id and :newpath are left to the callers whose statements name them.
void bindFolder(QSqlQuery &query, const SyncFolderRecord &folder)
{
    query.bindValue(QStringLiteral(":remotepath"), folder.remotePath());
    query.bindValue(QStringLiteral(":localpath"), folder.localPath());
    query.bindValue(QStringLiteral(":basepath"), folder.basePath());
    // A null variant writes NULL, so an update also clears whatever relative path the row held.
    query.bindValue(QStringLiteral(":relativepath"), QVariant(QVariant::String));
    query.bindValue(QStringLiteral(":parent"), folder.parent());
    query.bindValue(QStringLiteral(":state"), SyncFolderRecord::stateText(folder.state()));
}

} // namespace

// Takes the first row of a query that has run but has not been stepped yet. Further rows are
// ignored.
SyncFolderRecord MSyncDatabase::firstFolder(QSqlQuery &query) const
{
    if (query.next())
        return SyncFolderRecord::fromRecord(query.record());
    return SyncFolderRecord();
}

// A failed select is logged and gives an empty list, which looks the same to the caller as an
// empty table.
QList<SyncFolderRecord> MSyncDatabase::getAllFolders()
{
    QSqlQuery query = newQuery();
    QList<SyncFolderRecord> folders;
    if (!select(query, QStringLiteral("SELECT * FROM mwt_folders"), {}, [](const QString &error) {
            return QStringLiteral("Unable to getFolder.databaseid %1").arg(error);
        }))
        return folders;
    while (query.next())
        folders.append(SyncFolderRecord::fromRecord(query.record()));
    return folders;
}

// Finds one level of children by the parent's id, so the answer does not depend on the path in the
// given record. Deeper levels need a call for each child, as moveFolderTree does.
QHash<QString, SyncFolderRecord> MSyncDatabase::getChildFolders(const SyncFolderRecord &folder)
{
    QSqlQuery query = newQuery();
    QHash<QString, SyncFolderRecord> children;
    const qint64 id = folder.id();
    if (!select(query,
                QStringLiteral("SELECT * FROM mwt_folders WHERE mwc_parent = :id"),
                {{QStringLiteral(":id"), id}},
                [id](const QString &error) {
                    return QStringLiteral("Unable to select for get from pareint id %1 %2")
                        .arg(QString::number(id), error);
                }))
        return children;
    while (query.next()) {
        const SyncFolderRecord child = SyncFolderRecord::fromRecord(query.record());
        // Keyed by local path: of two rows with the same path, the later one read would replace
        // the earlier.
        children.insert(child.localPath(), child);
    }
    return children;
}

// Shared body of the two path lookups. The statement must select whole rows and hold a :path
// placeholder; failure is a message prefix, so the error text is appended directly after its
// closing space. A failed query and a path without a row both answer a default record.
SyncFolderRecord MSyncDatabase::folderWhere(const QString &statement,
                                            const QString &path,
                                            const char *failure)
{
    KeptQuery query = kept(statement);
    if (!run(*query, statement, {{QStringLiteral(":path"), path}}, [failure](const QString &error) {
            return QLatin1String(failure) + error;
        }))
        return SyncFolderRecord();
    return firstFolder(*query);
}

SyncFolderRecord MSyncDatabase::getFolderByLocalPath(const QString &path)
{
    return folderWhere(QStringLiteral("SELECT * FROM mwt_folders WHERE mwc_localpath = :path"),
                       path,
                       "Unable to getFolderByLocalPath ");
}

SyncFolderRecord MSyncDatabase::getFolderByRemotePath(const QString &path)
{
    return folderWhere(QStringLiteral("SELECT * FROM mwt_folders WHERE mwc_remotepath = :path"),
                       path,
                       "Unable to getFolderByRemotePath ");
}

// Answers the id of the row stored under exactly this path, so a caller who wants a folder's
// parent passes the parent's path, as insertFolder does. 0 stands for both a failed query and no
// such row; SQLite numbers the rows of this table from 1.
qint64 MSyncDatabase::getParentId(const QString &localPath)
{
    const QString statement =
        QStringLiteral("SELECT mwc_id FROM mwt_folders where mwc_localpath = :path");
    KeptQuery query = kept(statement);
    if (!run(*query,
             statement,
             {{QStringLiteral(":path"), localPath}},
             [&localPath](const QString &error) {
                 return QStringLiteral("Unable to getParentID for %1 - %2").arg(localPath, error);
             }))
        return 0;
    if (!query->next())
        return 0;
    const qint64 id = query->value(0).toLongLong();
    MLOG_TRACE(syncDbLog, QStringLiteral("Got parent id for folder %1").arg(id));
    return id;
}

// Changes the caller's record as well as the table: the parent may be filled in before the insert,
// and the id is set from the new row. When the insert clashes, the true or false comes from the
// update tried in its place.
bool MSyncDatabase::insertFolder(SyncFolderRecord &folder)
{
    // A folder at the local root has no parent row, so its parent stays 0 without a lookup. For
    // others 0 means the caller did not know the parent.
    if (folder.parent() == 0 && !folder.hasBasePath(localRoot(folder))) {
        // The parent's row has to be stored before its child's for this to find an id. If it is
        // missing, that is logged and the row is still inserted with parent 0.
        folder.setParent(getParentId(folder.localParentPath()));
        if (folder.parent() == 0)
            MLOG_ERROR(syncDbLog, QStringLiteral("parent id is still 0 after explicit getset"));
    }
    // Declared outside the block so that the error text outlives the query, which is destroyed
    // before the fallback update runs its own statements.
    QString error;
    {
        QSqlQuery query = newQuery();
        query.prepare(QStringLiteral(
            "INSERT INTO mwt_folders (mwc_remotepath, mwc_localpath, mwc_basepath, "
            "mwc_relativepath, mwc_parent, mwc_state )values(:remotepath, :localpath, :basepath, "
            ":relativepath, :parent, :state )"));
        bindFolder(query, folder);
        if (query.exec()) {
            folder.setId(query.lastInsertId().toLongLong());
            return true;
        }
        error = query.lastError().text();
    }
    MLOG_ERROR(syncDbLog, QStringLiteral("Unable to insert into mwt_folders %1").arg(error));
    // A clash means another row already holds one of the paths. If it is the local path and the id
    // is still -1, the fallback finds that row and updates it. If only the remote path clashes, no
    // row has this local path, the id stays -1, the update matches nothing and the answer is
    // false.
    if (isUniqueClash(error))
        return updateFolderUncertain(folder);
    return false;
}

// Stores a row under the id the record already carries, along with its pending new path, so parent
// and folder ids that refer to it stay valid. Unlike insertFolder it looks up no parent and does
// not turn a clash into an update.
bool MSyncDatabase::insertFolderRow(const SyncFolderRecord &folder)
{
    QSqlQuery query = newQuery();
    query.prepare(QStringLiteral(
        "INSERT INTO mwt_folders (mwc_id, mwc_remotepath, mwc_localpath, mwc_basepath, "
        "mwc_relativepath, mwc_parent, mwc_state, mwc_newpath )values(:id, :remotepath, "
        ":localpath, :basepath, :relativepath, :parent, :state, :newpath )"));
    bindFolder(query, folder);
    query.bindValue(QStringLiteral(":id"), folder.id());
    query.bindValue(QStringLiteral(":newpath"), folder.newPath());
    if (query.exec())
        return true;
    MLOG_ERROR(syncDbLog,
               QStringLiteral("Unable to copy folder %1 into mwt_folders %2")
                   .arg(folder.localPath(), query.lastError().text()));
    return false;
}

// Tells apart a statement that was refused (Failed, with *error set), one that ran but matched no
// id (NoRow, already logged here) and one that wrote the row (Changed). *error is left untouched
// unless the outcome is Failed. The row's mwc_newpath is not among the columns written.
MSyncDatabase::FolderUpdate MSyncDatabase::runFolderUpdate(const SyncFolderRecord &folder,
                                                           QString *error)
{
    QSqlQuery query = newQuery();
    query.prepare(QStringLiteral(
        "UPDATE mwt_folders SET mwc_remotepath = :remotepath, mwc_localpath = :localpath, "
        "mwc_basepath = :basepath, mwc_relativepath = :relativepath, mwc_parent = :parent, "
        "mwc_state = :state WHERE mwc_id = :id"));
    bindFolder(query, folder);
    query.bindValue(QStringLiteral(":id"), folder.id());
    if (!query.exec()) {
        *error = query.lastError().text();
        return FolderUpdate::Failed;
    }
    // SQLite counts a matched row even when the new values equal the old ones, so writing an
    // unchanged record still answers Changed.
    if (query.numRowsAffected() > 0)
        return FolderUpdate::Changed;
    MLOG_WARN(syncDbLog,
              QStringLiteral("Could not update folder that did not exist %1 %2")
                  .arg(folder.id())
                  .arg(folder.remotePath()));
    return FolderUpdate::NoRow;
}

// Folds a refused statement and a missing row into false and drops the error text. moveFolderTree
// reads that false as a possible conflict and looks for the row in its way.
bool MSyncDatabase::updateFolder(const SyncFolderRecord &folder)
{
    QString error;
    return runFolderUpdate(folder, &error) == FolderUpdate::Changed;
}

// Updates a folder whose id may not be known yet. The record is not const because an id found by
// local path is written back into it.
bool MSyncDatabase::updateFolderUncertain(SyncFolderRecord &folder)
{
    MLOG_DEBUG(syncDbLog, QStringLiteral("updateuncertain %1").arg(folder.id()));
    // -1 marks a record that has no row id. When the local path has no row either, the update
    // still runs with -1 and ends as NoRow.
    if (folder.id() == -1) {
        const SyncFolderRecord stored = getFolderByLocalPath(folder.localPath());
        if (stored.isValid()) {
            MLOG_TRACE(syncDbLog,
                       QStringLiteral("Set database id from %1")
                           .arg(QStringLiteral("%1 > %2").arg(folder.id()).arg(stored.id())));
            folder.setId(stored.id());
        } else {
            MLOG_WARN(syncDbLog,
                      QStringLiteral("Nope %1 %2").arg(stored.localPath()).arg(stored.id()));
        }
    }
    QString error;
    const FolderUpdate outcome = runFolderUpdate(folder, &error);
    // NoRow was already logged by runFolderUpdate; the search below is for statements that were
    // refused.
    if (outcome != FolderUpdate::Failed)
        return outcome == FolderUpdate::Changed;
    MLOG_ERROR(syncDbLog,
               QStringLiteral("Error updating folder %1 - %2").arg(folder.remotePath(), error));
    // Diagnosis only: it logs the rows that share the remote path, the likely holders in a unique
    // clash, and changes nothing. It reads the whole table, which is acceptable on a failure path.
    const QList<SyncFolderRecord> all = getAllFolders();
    for (const SyncFolderRecord &stored : all) {
        if (stored.remotePath() == folder.remotePath())
            MLOG_TRACE(syncDbLog,
                       QStringLiteral("Found %1 %2")
                           .arg(QString::fromUtf8(stored.toJson()),
                                QString::fromUtf8(folder.toJson())));
    }
    return false;
}

// Deletes by id alone and answers true only when a row went. Rows that name this id as parent or
// folder are not touched here.
bool MSyncDatabase::deleteFolder(const SyncFolderRecord &folder)
{
    QSqlQuery query = newQuery();
    query.prepare(QStringLiteral("DELETE FROM mwt_folders where mwc_id = :id"));
    query.bindValue(QStringLiteral(":id"), folder.id());
    if (!query.exec()) {
        MLOG_ERROR(syncDbLog,
                   QStringLiteral("Unable delete folder %1 - %2 ")
                       .arg(folder.id())
                       .arg(query.lastError().text()));
        return false;
    }
    if (query.numRowsAffected() > 0)
        return true;
    MLOG_WARN(syncDbLog,
              QStringLiteral("Could not delete folder that did not exist %1 %2")
                  .arg(folder.id())
                  .arg(folder.localPath()));
    return false;
}

// The old path must match a stored local path exactly, otherwise nothing is changed and the answer
// is false.
bool MSyncDatabase::renameFolder(const QString &oldLocalPath,
                                 const QString &newLocalPath,
                                 const QString &newRemotePath)
{
    const SyncFolderRecord from = getFolderByLocalPath(oldLocalPath);
    if (!from.isValid()) {
        MLOG_TRACE(syncDbLog,
                   QStringLiteral("No old folder for startRename %1 >> %2")
                       .arg(oldLocalPath, newLocalPath));
        return false;
    }
    // The new record carries paths but no ids yet; moveFolderTree copies those from the old one.
    // The old record is passed on unchanged because its paths are the prefixes to be replaced.
    return moveFolderTree(from,
                          SyncFolderRecord(QFileInfo(newLocalPath),
                                           localRoot(from),
                                           newRemotePath));
}

// Starts each move with an empty set of moved ids, which the whole recursion then shares.
bool MSyncDatabase::moveFolderTree(const SyncFolderRecord &from, SyncFolderRecord to)
{
    QSet<qint64> moved;
    return moveFolderTree(from, std::move(to), &moved);
}

bool MSyncDatabase::moveFolderTree(const SyncFolderRecord &from,
                                   SyncFolderRecord to,
                                   QSet<qint64> *moved)
{
    // Gives the new paths the old row's id, so the update below rewrites that row and the children
    // and files that refer to it stay attached.
    to.copyIds(from);
    if (!updateFolder(to)) {
        // A unique index on the remote path may have refused the update. The row holding that path
        // gives way: it is deleted and the update is tried once more. With no such holder the
        // cause lies elsewhere, and the move stops before any file or child is touched.
        const SyncFolderRecord holder = getFolderByRemotePath(to.remotePath());
        if (!holder.isValid() || !deleteFolder(holder)) {
            MLOG_TRACE(syncDbLog, QStringLiteral("Failed to update folder...."));
            return false;
        }
        emit invalidatedCache(holder.id());
        if (!updateFolder(to)) {
            MLOG_TRACE(syncDbLog, QStringLiteral("Failed to update folder...."));
            return false;
        }
        MLOG_TRACE(syncDbLog,
                   QStringLiteral("Resolved folder conflict in cache %1 ").arg(holder.localPath()));
    }
    // Recorded before descending, so a loop is caught. If 5 has parent 7 and 7 has parent 5,
    // moving 5 records 5, then its child 7, and the child 5 found under 7 is skipped with an
    // error.
    moved->insert(to.id());
    moveFolderFiles(from, to);

    bool ok = true;
    // Found by the id that both records share, so it does not matter that the folder's row already
    // has its new path.
    const QHash<QString, SyncFolderRecord> children = getChildFolders(from);
    for (const SyncFolderRecord &child : children) {
        // A row that names a moved folder as its child again would loop.
        if (moved->contains(child.id())) {
            MLOG_ERROR(syncDbLog, QStringLiteral("Folder %1 is its own ancestor").arg(child.id()));
            ok = false;
            continue;
        }
        // The child keeps its names: the disk's spelling locally and the
        // service's at the service (they may differ in Unicode form).
        const QString local = to.localPath() + QLatin1Char('/') + folderNameOf(child.localPath());
        const QString remoteName = folderNameOf(child.remotePath());
        // The child's own remote name is used when it and the new remote parent are known;
        // otherwise the state maps the new local path, and without a state the local name is
        // appended.
        const QString remote =
            !remoteName.isEmpty() && !to.remotePath().isEmpty()
                ? to.remotePath() + QLatin1Char('/') + remoteName
            : m_state ? m_state->toRemotePath(local)
                      : to.remotePath() + QLatin1Char('/') + folderNameOf(child.localPath());
        // Only the state's mapping can give an empty path, as the other two forms contain at least
        // a slash. Such a child is left where it was.
        if (remote.isEmpty()) {
            MLOG_ERROR(syncDbLog, QStringLiteral("No remote path for folder %1").arg(local));
            ok = false;
            continue;
        }
        // A failed child turns the result false but its siblings are still moved, and what has
        // been moved is not rolled back here.
        if (!moveFolderTree(child,
                            SyncFolderRecord(QFileInfo(local), localRoot(child), remote),
                            moved))
            ok = false;
    }
    return ok;
}

// Rewrites the file rows filed under the folder's id, first in bulk and then one by one for the
// rest. It returns nothing: failures are logged and do not change moveFolderTree's answer.
void MSyncDatabase::moveFolderFiles(const SyncFolderRecord &from, const SyncFolderRecord &to)
{
    // One statement moves the rows whose local path is the old folder's
    // plus a name and whose remote path the old remote folder's plus a name,
    // as a row-by-row move would: each keeps its own names, the disk's
    // spelling locally and the service's at the service (a name the user
    // typed partly decomposed is composed there). Lengths are counted by
    // SQLite, in its own characters. A statement that fails (a path held by
    // another row) changes nothing, and the row-by-row move below resolves it.
    QSqlQuery bulk = newQuery();
    // For a move from "/s/old" to "/s/new", :oldlocal is "/s/old/" with length 7, so
    // "/s/old/a.txt" keeps what starts at character 8 and becomes "/s/new/a.txt". "/s/old/d/e.txt"
    // still has a slash in its rest and is left for the loop below. No message is given for a
    // failure, since the loop deals with it.
    select(bulk,
           QStringLiteral(
               "UPDATE mwt_files SET mwc_localpath = :newlocal || substr(mwc_localpath, "
               "length(:oldlocal) + 1), mwc_remotepath = :newremote || substr(mwc_remotepath, "
               "length(:oldremote) + 1) WHERE mwc_folderid = :id AND substr(mwc_localpath, 1, "
               "length(:oldlocal)) = :oldlocal AND instr(substr(mwc_localpath, length(:oldlocal) "
               "+ 1), '/') = 0 AND substr(mwc_remotepath, 1, length(:oldremote)) = :oldremote "
               "AND instr(substr(mwc_remotepath, length(:oldremote) + 1), '/') = 0"),
           {{QStringLiteral(":newlocal"), to.localPath() + QLatin1Char('/')},
            {QStringLiteral(":oldlocal"), from.localPath() + QLatin1Char('/')},
            {QStringLiteral(":newremote"), to.remotePath() + QLatin1Char('/')},
            {QStringLiteral(":oldremote"), from.remotePath() + QLatin1Char('/')},
            {QStringLiteral(":id"), to.id()}},
           nullptr);

    // What the statement left: rows under another path, or in its way.
    QSqlQuery left = newQuery();
    // IS is used for the remote path because it may be NULL: "=" would make the whole condition
    // NULL and NOT would keep it so, hiding the row, while IS answers false and the row is
    // selected.
    if (!select(
            left,
            QStringLiteral(
                "SELECT * FROM mwt_files WHERE mwc_folderid = :id AND NOT (substr(mwc_localpath, "
                "1, length(:newlocal)) = :newlocal AND instr(substr(mwc_localpath, "
                "length(:newlocal) + 1), '/') = 0 AND substr(mwc_remotepath, 1, "
                "length(:newremote)) IS :newremote AND instr(substr(mwc_remotepath, "
                "length(:newremote) + 1), '/') = 0)"),
            {{QStringLiteral(":newlocal"), to.localPath() + QLatin1Char('/')},
             {QStringLiteral(":newremote"), to.remotePath() + QLatin1Char('/')},
             {QStringLiteral(":id"), to.id()}},
            [](const QString &error) {
                return QStringLiteral("Unable to getFilesHash.folderid %1").arg(error);
            }))
        return;
    // The closing slash keeps a sibling such as "/s/old2/x" from passing as a path below "/s/old".
    const QString oldLocal = from.localPath() + QLatin1Char('/');
    const QString oldRemote = from.remotePath() + QLatin1Char('/');
    for (MSync::MSyncFile file : fileList(left)) {
        // A row filed under this folder but lying deeper (a move between
        // folders that left its folder id behind) keeps its place below the
        // moved folder; only a row outside it takes the folder's path.
        const QString local = file.localPath();
        const QString remote = file.remotePath();
        // Both paths must lie below the old folder for the deeper part to be kept:
        // "/s/old/d/e.txt" becomes "/s/new/d/e.txt".
        if (local.startsWith(oldLocal) && remote.startsWith(oldRemote)) {
            file.setLocalPath(to.localPath() + QLatin1Char('/') + local.mid(oldLocal.size()));
            file.setRemotePath(to.remotePath() + QLatin1Char('/') + remote.mid(oldRemote.size()));
        } else {
            file.moveTo(to.localPath(), to.remotePath());
        }
        if (updateFile(file))
            continue;
        // The same remedy as for folders: the row holding the wanted remote path is deleted and
        // the update tried once more. Each step runs only if the one before succeeded, and a row
        // that still fails is logged while the loop goes on.
        const MSync::MSyncFile holder = getFileByRemotePath(file.remotePath());
        if (holder.isValid() && deleteFile(holder) && updateFile(file))
            MLOG_TRACE(syncDbLog,
                       QStringLiteral("Resolved file conflict in cache %1").arg(file.localPath()));
        else
            MLOG_ERROR(syncDbLog, QStringLiteral("Failed to update file %1").arg(file.localPath()));
    }
}

} // namespace MDao
