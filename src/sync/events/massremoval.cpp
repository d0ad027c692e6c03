/*
 * Judges whether a confirmation's plan would remove too many synchronised files, and changes the
 * database's picture when the user chooses to keep them. The two listing functions match the
 * plan's deletes against the database's rows, and isMassRemoval weighs a count of files against
 * the total. keepFiles works earlier in the chain: it takes rows out of the picture, so a plan
 * made afterwards sees those files as new. No state is held here; everything works on the values
 * passed in.
 */
#include "sync/events/massremoval.h"

#include "sync/core/msynccontext.h"

#include <QSet>
#include <QString>

#include <algorithm>

namespace MSync {

namespace {

// Whether the path or one of its folders is among the removed paths.
bool isRemoved(QString path, const QSet<QString> &removed)
{
    // Climbs one folder at a time: for "/a/b/c.txt" it looks up that path, then "/a/b", then "/a".
    // Whole sections are compared, so a removed "/a" does not match "/ab/c.txt". The climb stops
    // before "/", which is therefore never looked up as a parent.
    while (!path.isEmpty()) {
        if (removed.contains(path))
            return true;
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return false;
        path.truncate(slash);
    }
    return false;
}

template<typename Table>
QSet<QString> keysOf(const Table &table)
{
    QSet<QString> keys;
    keys.reserve(table.size());
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        keys.insert(it.key());
    return keys;
}

// Drops every row of the database's picture whose file the kept side no
// longer has (kept tells by the row's local path); the local paths of the
// dropped rows.
template<typename Kept>
QStringList dropRows(DatabasePicture &database, Kept kept)
{
    QStringList dropped;
    // Only the keeping branch advances the iterator, because erase already returns the next row.
    for (auto it = database.localStates.begin(); it != database.localStates.end();) {
        if (kept(it->path)) {
            ++it;
            continue;
        }
        dropped.append(it->path);
        it = database.localStates.erase(it);
    }
    // The second table is matched by the local paths just dropped, not by asking kept again, so a
    // remote row without a dropped local partner stays.
    const QSet<QString> gone(dropped.cbegin(), dropped.cend());
    for (auto it = database.remoteStates.begin(); it != database.remoteStates.end();) {
        if (gone.contains(it->localPath))
            it = database.remoteStates.erase(it);
        else
            ++it;
    }
    return dropped;
}

} // namespace

bool isMassRemoval(qint64 removing, qint64 total)
{
    if (removing <= 0 || total <= 0)
        return false;
    // A complete removal is judged by the lower floor alone: 10 of 10 is held, 9 of 9 is not.
    if (removing >= total)
        return removing >= MassRemovalAllFloor;
    // Exactly half is not enough: 100 of 199 is held, 100 of 200 is not. Nor is 60 of 61, which is
    // nearly everything but below the floor.
    return removing * 2 > total && removing >= MassRemovalFloor;
}

QStringList localRemovals(const ConfirmFollowUps &plan, const DatabasePicture &database)
{
    QStringList files;
    if (plan.remoteDeletes.isEmpty())
        return files;
    const QSet<QString> removed = keysOf(plan.remoteDeletes);
    // Goes through the rows rather than the plan's entries, so one deleted folder counts with each
    // recorded file below it, and a file without a row does not count.
    for (const RemoteFileState &row : database.remoteStates) {
        if (isRemoved(row.remotePath, removed))
            files.append(row.remotePath);
    }
    std::sort(files.begin(), files.end());
    return files;
}

QStringList serviceRemovals(const ConfirmFollowUps &plan,
                            const DatabasePicture &database,
                            const QStringList &goneFolders)
{
    QStringList files;
    if (plan.localDeletes.isEmpty())
        return files;
    const QSet<QString> removed = keysOf(plan.localDeletes);
    const QSet<QString> gone(goneFolders.cbegin(), goneFolders.cend());
    for (const LocalFileState &row : database.localStates) {
        const QString &path = row.path;
        // A file below a folder the user declared gone is left out even when the plan also names
        // the file itself.
        if (isRemoved(path, removed) && !isRemoved(path, gone))
            files.append(path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

QStringList keepFiles(RemovalSide side, ConfirmPictures &pictures, const msynccontext &context)
{
    DatabasePicture &database = pictures.database;
    if (side == RemovalSide::Here) {
        // Without its row a file is new here and uploads in full; its
        // upload records it again.
        QSet<QString> listed;
        for (const RemoteFileState &file : qAsConst(pictures.remote.states))
            listed.insert(file.localPath);
        // The service's listing decides what stays, compared by local path because the rows are
        // looked up that way.
        const QStringList dropped =
            dropRows(database, [&](const QString &path) { return listed.contains(path); });
        for (auto it = database.remoteFolders.begin(); it != database.remoteFolders.end();) {
            if (pictures.remote.folders.contains(*it))
                ++it;
            else
                it = database.remoteFolders.erase(it);
        }
        // The listing names folders by their remote paths and database.folders by local ones, so
        // the listing is translated before the comparison.
        QSet<QString> listedFolders;
        for (const QString &folder : qAsConst(pictures.remote.folders))
            listedFolders.insert(context.toLocalPath(folder));
        for (auto it = database.folders.begin(); it != database.folders.end();) {
            if (listedFolders.contains(*it))
                ++it;
            else
                it = database.folders.erase(it);
        }
        return dropped;
    }
    // Without its row a listed file missing here is new at the service and
    // downloads; its download records it again.
    QSet<QString> onDisk;
    for (const LocalFileState &file : qAsConst(pictures.disk.localStates))
        onDisk.insert(file.path);
    const QStringList dropped =
        dropRows(database, [&](const QString &path) { return onDisk.contains(path); });
    for (auto it = database.folders.begin(); it != database.folders.end();) {
        if (pictures.disk.folders.contains(*it)) {
            ++it;
            continue;
        }
        // The remote partner goes first, since *it can no longer be read once the entry is erased.
        database.remoteFolders.remove(context.toRemotePath(*it));
        it = database.folders.erase(it);
    }
    return dropped;
}

} // namespace MSync
