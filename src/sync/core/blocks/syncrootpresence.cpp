#include "sync/core/blocks/syncrootpresence.h"

#include "foundation/filesystem.h"
#include "foundation/platform/mounts.h"

#include <QFile>

#include <sys/stat.h>

namespace MSync {

void SyncRootPresence::remember(const QString &root)
{
    forget();
    m_root = root;
    if (root.isEmpty())
        return;
    m_presence.test(root);
    struct stat info;
    m_deviceKnown = ::stat(QFile::encodeName(root).constData(), &info) == 0;
    if (m_deviceKnown)
        m_device = info.st_dev;
}

void SyncRootPresence::forget()
{
    if (!m_root.isEmpty())
        m_presence.forget(m_root);
    m_root.clear();
    m_device = 0;
    m_deviceKnown = false;
}

bool SyncRootPresence::isMissingFor(const QString &path) const
{
    if (m_root.isEmpty() || (path != m_root && !is_path_inside(m_root, path)))
        return false;
    return isMissing();
}

bool SyncRootPresence::isMissing() const
{
    if (m_root.isEmpty())
        return false;
    if (!RootPresence::isPresent(m_root, m_presence.mountOf(m_root)))
        return true;
    // The mount table tells; a disk mounted again (a new device number for
    // some file systems) is the root back. Without a table, the device it was
    // on at start.
    if (Platform::mountContaining(m_root).isValid())
        return false;
    struct stat info;
    if (::stat(QFile::encodeName(m_root).constData(), &info) != 0)
        return true;
    return m_deviceKnown && info.st_dev != m_device;
}

} // namespace MSync
