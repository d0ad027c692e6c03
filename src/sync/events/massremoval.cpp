#include "sync/events/massremoval.h"

#include "sync/core/msynccontext.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/events/mdeletepathevent.h"

#include <QSet>
#include <QString>

namespace MSync {

bool isMassRemoval(qint64 removing, qint64 total)
{
    if (removing <= 0 || total <= 0)
        return false;
    if (removing >= total)
        return true;
    return removing * 2 > total && removing >= MassRemovalFloor;
}

qint64 countLocalRemovals(const ConfirmFollowUps &plan, const DatabasePicture &database)
{
    if (plan.remoteDeletes.isEmpty())
        return 0;
    QSet<QString> removed;
    for (auto it = plan.remoteDeletes.cbegin(); it != plan.remoteDeletes.cend(); ++it)
        removed.insert(it.key());
    qint64 count = 0;
    for (const RemoteFileState &row : database.remoteStates) {
        // The row's path or one of its folders is removed.
        QString path = row.remotePath;
        while (!path.isEmpty()) {
            if (removed.contains(path)) {
                ++count;
                break;
            }
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            if (slash <= 0)
                break;
            path.truncate(slash);
        }
    }
    return count;
}

bool keepUnlisted(ConfirmPictures &pictures, const msynccontext &context)
{
    bool ok = true;
    QSet<QString> listed;
    QSet<QString> listedLocal;
    for (const RemoteFileState &file : qAsConst(pictures.remote.states)) {
        listed.insert(file.remotePath);
        listedLocal.insert(file.localPath);
    }
    DatabasePicture &database = pictures.database;
    for (auto it = database.remoteStates.begin(); it != database.remoteStates.end();) {
        if (listed.contains(it->remotePath))
            ++it;
        else
            it = database.remoteStates.erase(it);
    }
    for (auto it = database.localStates.begin(); it != database.localStates.end();) {
        if (listedLocal.contains(it->path)) {
            ++it;
            continue;
        }
        // Without its row the file is new here and uploads in full; its
        // upload records it again.
        if (context.database && !context.database->deleteFileByLocalPath(it->path))
            ok = false;
        it = database.localStates.erase(it);
    }
    for (auto it = database.remoteFolders.begin(); it != database.remoteFolders.end();) {
        if (pictures.remote.folders.contains(*it))
            ++it;
        else
            it = database.remoteFolders.erase(it);
    }
    QSet<QString> listedFolders;
    for (const QString &folder : qAsConst(pictures.remote.folders))
        listedFolders.insert(context.toLocalPath(folder));
    for (auto it = database.folders.begin(); it != database.folders.end();) {
        if (listedFolders.contains(*it))
            ++it;
        else
            it = database.folders.erase(it);
    }
    return ok;
}

} // namespace MSync
