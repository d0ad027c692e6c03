#include "sync/events/localtree.h"

#include "sync/core/filters/mpathblacklist.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

namespace MSync {

LocalTree walk_local_tree(const QString &root, const MPathBlackList *blackList)
{
    LocalTree tree;
    tree.folders.insert(root);
    QStringList pending{root};
    const QDir::Filters filters =
        QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks;
    while (!pending.isEmpty()) {
        const QString folder = pending.takeLast();
        QDirIterator entries(folder, filters);
        while (entries.hasNext()) {
            const QString path = entries.next();
            const QFileInfo info = entries.fileInfo();
            if (info.isDir()) {
                if (blackList && blackList->hasExactName(path))
                    continue;
                // Walked from the root down, so the folder's parents are in.
                tree.folders.insert(path);
                pending.append(path);
            } else if (!blackList || !blackList->isBlacklisted(path)) {
                tree.files.insert(
                    LocalFileState(info.size(), info.lastModified().toSecsSinceEpoch(), path));
            }
        }
    }
    return tree;
}

} // namespace MSync
