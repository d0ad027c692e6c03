#include "backup/mountpoint/rootpresence.h"

#include "foundation/filesystem.h"
#include "foundation/platform/mounts.h"

bool RootPresence::test(const QString &path)
{
    if (!path_exists(path))
        return false;
    const Platform::MountEntry mount = Platform::mountContaining(path);
    if (!mount.isValid())
        return true; // no mount table to go by: the path decides
    const auto known = m_mounts.constFind(path);
    // The remembered mount still mounted covers the path at least as deeply;
    // gone, the path falls through to a file system further out.
    if (known != m_mounts.constEnd() && mount.mountPoint.size() < known->size())
        return false;
    m_mounts.insert(path, mount.mountPoint);
    return true;
}
