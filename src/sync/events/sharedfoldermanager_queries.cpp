// The shared-folder manager's queries on the registry.
#include "foundation/filesystem.h"
#include "sync/events/sharedfoldermanager.h"

namespace MSync {

bool SharedFolderManager::isSharedFolder(const QString &path) const
{
    return m_byRemotePath.contains(path) || m_byLocalPath.contains(path);
}

SharedFolder SharedFolderManager::sharedFolder(const QString &path) const
{
    const Record record = findByPath(path);
    return record ? *record : SharedFolder();
}

QPair<QString, QString> SharedFolderManager::shareInfo(const QString &path) const
{
    const Record record = findByPath(path);
    return record ? record->localPathAndName() : QPair<QString, QString>();
}

QPair<QString, QString> SharedFolderManager::shareContaining(const QString &remotePath) const
{
    for (auto it = m_byRemotePath.cbegin(); it != m_byRemotePath.cend(); ++it) {
        if (it.key() == remotePath || is_path_inside(it.key(), remotePath))
            return it.value()->localPathAndName();
    }
    return QPair<QString, QString>();
}

// The slash keeps siblings out: for /s/a, the share /s/a/b is listed, but /s/ab and /s/a itself
// are not. paths should come in empty, since hits are appended and the result says whether the
// list holds anything.
bool SharedFolderManager::sharesUnder(const QString &path, QStringList &paths) const
{
    const QString prefix = path + QLatin1Char('/');
    for (auto it = m_byLocalPath.cbegin(); it != m_byLocalPath.cend(); ++it) {
        if (it.key().startsWith(prefix))
            paths.append(it.key());
    }
    return !paths.isEmpty();
}

// Related means either way round: the share encloses path or path encloses the share. The first
// hit ends the search, and sharePath stays as it was without one.
bool SharedFolderManager::findRelatedShare(const QString &path, QString &sharePath) const
{
    for (auto it = m_byLocalPath.cbegin(); it != m_byLocalPath.cend(); ++it) {
        if (is_path_inside(it.key(), path) || is_path_inside(path, it.key())) {
            sharePath = it.key();
            return true;
        }
    }
    return false;
}

// Finds a share that is or encloses path and answers whether its folder is gone from disk. A file
// deleted in a share whose folder still stands gives false.
bool SharedFolderManager::matchesDeletedShare(const QString &path) const
{
    for (auto it = m_byLocalPath.cbegin(); it != m_byLocalPath.cend(); ++it) {
        // The share's own path counts: the deleted folder may be the share.
        if (it.key() == path || is_path_inside(it.key(), path))
            return !is_directory(it.key());
    }
    return false;
}

} // namespace MSync
