// The folder cache's subtree renames and removals, kept in step with the
// table.
#include "sync/core/cache/foldercachelog.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/msynccontext.h"
#include "sync/core/store/msyncdatabase.h"

#include <QSet>

namespace MSync {

namespace {

// "/s/a/b" gives "/s/a", without a trailing slash, which is the form the paths in the cache have.
QString parentOf(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

// "/s/a/b" gives "b"; a path without a slash comes back whole, since the search yields -1 and the
// cut starts at 0.
QString lastSection(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// The table is changed first and the cache only once that has succeeded, so each return of false
// before renameInCache leaves the cached paths as they were.
bool MSyncFolderCache::renameFolder(const QString &oldPath,
                                    const QString &newPath,
                                    const QString &newRemotePath)
{
    Entry *entry = entryByPath(oldPath);
    if (!entry) {
        MLOG_WARN(folderCacheLog,
                  QStringLiteral("No folder to rename... %1 >> %2").arg(oldPath, newPath));
        return false;
    }
    const QString remote =
        newRemotePath.isEmpty() ? m_context->toRemotePath(newPath) : newRemotePath;
    if (remote.isEmpty()) {
        MLOG_ERROR(folderCacheLog, QStringLiteral("unable to rename folder"));
        return false;
    }
    // One transaction: a folder of thousands of files is one commit, and a
    // rename that fails part-way leaves no row half moved.
    MDao::MSyncDatabase &db = *m_context->database;
    // When no transaction could be begun the rename still runs, and endTransaction is then not
    // called; the result of db.renameFolder alone decides.
    const bool inTransaction = db.beginTransaction();
    const bool stored = db.renameFolder(oldPath, newPath, remote);
    // A failed rename ends the transaction with false here and is reported by the next check. Only
    // a rename that was stored but whose commit failed enters this branch, where the transaction
    // is ended once more, this time with false.
    if (inTransaction && !db.endTransaction(stored) && stored) {
        MLOG_ERROR(folderCacheLog,
                   QStringLiteral("Unable to commit the rename %1 >> %2").arg(oldPath, newPath));
        db.endTransaction(false);
        return false;
    }
    if (!stored) {
        MLOG_ERROR(folderCacheLog,
                   QStringLiteral("unable to rename folders in database %1 >> %2")
                       .arg(oldPath, newPath));
        return false;
    }
    QSet<const Entry *> renamed;
    const bool ok = renameInCache(entry, newPath, remote, &renamed);
    // Renaming "/s/a" to "/s/b" keeps the parent, while moving it to "/s/x/a" changes it.
    // Descendants need no such step: the ids of the folders above them stay the same. It has to
    // follow renameInCache, because reparent looks the parent up from the record's new local path.
    if (parentOf(newPath) != parentOf(oldPath))
        reparent(entry);
    return ok;
}

bool MSyncFolderCache::renameInCache(Entry *entry,
                                     const QString &newPath,
                                     const QString &newRemotePath,
                                     QSet<const Entry *> *renamed)
{
    // A row naming a renamed folder as its child again would loop.
    if (renamed->contains(entry))
        return false;
    renamed->insert(entry);
    // The children are copied into a list first, since index and unindex change m_children while
    // the recursion runs.
    const QList<Entry *> children = m_children.values(entry->record.id());
    // The local and remote paths are keys of the indexes, so the entry has to leave them under its
    // old paths before the record changes; otherwise the old keys would go on pointing at it.
    unindex(entry);
    entry->record.setLocalPath(newPath);
    entry->record.setRemotePath(newRemotePath);
    index(entry);
    for (Entry *child : children) {
        const QString childPath =
            newPath + QLatin1Char('/') + lastSection(child->record.localPath());
        // Only the top folder takes the remote path handed in; each descendant's is mapped from
        // its new local path. Renaming "/s/a" to "/s/b" turns the child "/s/a/c" into "/s/b/c",
        // and that path is mapped. A child that fails is logged and its siblings still go on.
        const QString childRemote = m_context->toRemotePath(childPath);
        if (childRemote.isEmpty() || !renameInCache(child, childPath, childRemote, renamed))
            MLOG_TRACE(folderCacheLog,
                       QStringLiteral("Failed recursive doRename %1 >> %2")
                           .arg(child->record.localPath(), childPath));
    }
    return true;
}

void MSyncFolderCache::reparent(Entry *entry)
{
    const Entry *parent = entryByPath(entry->record.localParentPath());
    // Without a cached parent the old parent id stays, and an id that already matches saves a
    // write.
    if (!parent || parent->record.id() == entry->record.parent())
        return;
    // m_children files an entry under its parent's id, so the entry is taken out before the id
    // changes and filed again after.
    unindex(entry);
    entry->record.setParent(parent->record.id());
    if (!m_context->database->updateFolder(entry->record))
        MLOG_ERROR(folderCacheLog,
                   QStringLiteral("Unable to update database after parentID update"));
    index(entry);
}

bool MSyncFolderCache::removeFolder(const QString &path)
{
    Entry *entry = entryByPath(path);
    if (!entry)
        return false;
    MDao::MSyncDatabase *db = m_context->database.get();
    db->beginTransaction();
    // The folder's own row decides the result: if it cannot be deleted, the transaction is ended
    // with false before any descendant is touched. Later failures are logged at most, and the call
    // still returns true.
    if (!db->deleteFolder(entry->record)) {
        MLOG_ERROR(folderCacheLog, QStringLiteral("unable to delete from database %1").arg(path));
        db->endTransaction(false);
        return false;
    }
    // This comes before the entry is destroyed, because the children are found through its id.
    if (!removeChildren(entry))
        MLOG_ERROR(folderCacheLog, QStringLiteral("Failed to delete children for %1").arg(path));
    if (db->deleteFolderFiles(entry->record))
        destroy(entry);
    if (!db->endTransaction(true))
        MLOG_ERROR(folderCacheLog, QStringLiteral("Unable to commit the removal of %1").arg(path));
    return true;
}

bool MSyncFolderCache::removeChildren(Entry *entry)
{
    MDao::MSyncDatabase *db = m_context->database.get();
    bool ok = true;
    // A copied list, so destroying a child inside the loop does not disturb the walk.
    const QList<Entry *> children = m_children.values(entry->record.id());
    for (Entry *child : children) {
        // A child that is its own parent would loop; it is left.
        if (child == entry) {
            ok = false;
            continue;
        }
        const QString childPath = child->record.localPath();
        // Deepest folders go first: for "a/b/c", the rows of c go before those of b. If c fails, b
        // keeps its row and entry as well, while the other children of a are still removed.
        if (!removeChildren(child)) {
            MLOG_ERROR(folderCacheLog,
                       QStringLiteral("Failed to delete children %1 for folder %2")
                           .arg(childPath, entry->record.localPath()));
            ok = false;
            continue;
        }
        if (!db->deleteFolder(child->record)) {
            MLOG_ERROR(folderCacheLog,
                       QStringLiteral("Failed to delete child folder %1").arg(childPath));
            ok = false;
            continue;
        }
        if (!db->deleteFolderFiles(child->record)) {
            MLOG_ERROR(folderCacheLog,
                       QStringLiteral("Failed to delete child folder files %1").arg(childPath));
            ok = false;
            continue;
        }
        // Reached only when the subfolders, the row and the file rows of the child are all gone
        // from the table.
        destroy(child);
    }
    return ok;
}

} // namespace MSync
