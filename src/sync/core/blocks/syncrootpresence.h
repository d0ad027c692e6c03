#pragma once

#include "backup/mountpoint/rootpresence.h"

#include <QString>

#include <sys/types.h>

namespace MSync {

// Whether the sync folder's root is there, for the block index's
// missing-root blocks. An unmounted disk leaves its empty mount point
// behind, which exists, so the path alone does not tell: the root counts as
// missing when its path is gone or the mount that held it at start is gone
// (RootPresence); where no mount table can be read, when it lies on another
// device than at start. Used on the sync thread by the block index; not
// shared.
class SyncRootPresence
{
public:
    // Remembers the root's mount and device as they are now (at each start).
    void remember(const QString &root);
    // Forgets the root (a stopped sync): nothing counts as missing.
    void forget();
    const QString &root() const { return m_root; }
    // True when the root of the path is missing: the remembered root, for
    // the root and paths inside it; nothing else is ever missing.
    bool isMissingFor(const QString &path) const;
    bool isMissing() const;

private:
    QString m_root;
    RootPresence m_presence;
    dev_t m_device = 0;
    bool m_deviceKnown = false;
};

} // namespace MSync
