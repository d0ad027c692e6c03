#include "backup/mountpoint/rootpresence.h"

#include "foundation/filesystem.h"
#include "foundation/platform/mounts.h"

bool RootPresence::isPresent(const QString &path, const QString &knownMount, QString *mountNow)
{
    if (!path_exists(path))
        return false;
    const Platform::MountEntry mount = Platform::mountContaining(path);
    if (!mount.isValid())
        return true; // no mount table to go by: the path decides
    // The remembered mount still mounted covers the path at least as deeply;
    // gone, the path falls through to a file system further out.
    if (!knownMount.isEmpty() && mount.mountPoint.size() < knownMount.size())
        return false;
    if (mountNow)
        *mountNow = mount.mountPoint;
    return true;
}

bool RootPresence::test(const QString &path)
{
    QString mountNow;
    if (!isPresent(path, m_mounts.value(path), &mountNow))
        return false;
    const auto known = m_mounts.constFind(path);
    if (mountNow.isEmpty() || (known != m_mounts.constEnd() && *known == mountNow))
        return true;
    m_mounts.insert(path, mountNow);
    if (m_learnt)
        m_learnt(path, mountNow);
    return true;
}
