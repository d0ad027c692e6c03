/*
 * Works on path text by cutting at the last "/"; only the search for an existing parent asks the
 * disk. The topmost-path filter builds on the ancestor walk, which never yields the root itself.
 */
#include "sync/core/records/syncpaths.h"

#include "foundation/filesystem.h"

#include <QStringList>

#include <algorithm>

namespace MSync {

QSet<QString> sync_ancestor_paths(const QString &path, const QString &root)
{
    QSet<QString> paths;
    QString current = path;
    while (current.size() > root.size()) {
        paths.insert(current);
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            break;
        current.truncate(slash);
    }
    return paths;
}

QSet<QString> sync_ancestor_paths_of_set(const QSet<QString> &paths, const QString &root)
{
    QStringList sorted(paths.cbegin(), paths.cend());
    // An ancestor is shorter than what lies below it, so sorting by length puts parents into the
    // result before their children are tested.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
        return a.size() < b.size();
    });
    QSet<QString> topmost;
    for (const QString &path : qAsConst(sorted)) {
        const QSet<QString> ancestors = sync_ancestor_paths(path, root);
        if (!ancestors.intersects(topmost))
            topmost.insert(path);
    }
    return topmost;
}

QString sync_parent_path(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString sync_last_name(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString nearest_existing_parent(const QString &path)
{
    QString current = path;
    for (;;) {
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return QString();
        // For "/a" the cut would leave an empty text, so the parent is "/"; for "/" itself the
        // parent equals the path, which ends the walk.
        const QString parent = slash == 0 ? QStringLiteral("/") : current.left(slash);
        if (parent == current)
            return QString();
        if (is_directory(parent))
            return current;
        current = parent;
    }
}

QString sync_path_join(const QString &oldPrefix, const QString &newPrefix, const QString &path)
{
    // From "/r/a" to "/r/b", "/r/a/x" gives "/r/b//x", then "/r/b/x"; oldPrefix itself gives
    // "/r/b/". That path starts with oldPrefix is not checked.
    QString joined = newPrefix + QLatin1Char('/') + path.mid(oldPrefix.size());
    joined.replace(QStringLiteral("//"), QStringLiteral("/"));
    return joined;
}

} // namespace MSync
