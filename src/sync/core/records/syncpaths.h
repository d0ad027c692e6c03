#pragma once

#include <QSet>
#include <QString>

// Path functions of the sync engine on "/"-separated paths. Free functions
// without state; any thread may call them.
namespace MSync {

// The path and each parent got by cutting its last "/" section, for as long
// as the text is longer than root (only lengths are compared with root).
QSet<QString> sync_ancestor_paths(const QString &path, const QString &root);
// The topmost of the paths: shortest first, a path enters unless one of its
// sync_ancestor_paths (itself included) already did. No member lies inside
// another.
QSet<QString> sync_ancestor_paths_of_set(const QSet<QString> &paths, const QString &root);
// Walking up from path: the first path (path itself or a parent) whose
// parent folder exists on disk; empty when the walk runs out of sections.
QString nearest_existing_parent(const QString &path);
// What comes before path's last "/" (empty without one), and what follows it
// (the whole path without one).
QString sync_parent_path(const QString &path);
QString sync_last_name(const QString &path);
// newPrefix + "/" + what follows oldPrefix's length in path, "//" collapsed.
QString sync_path_join(const QString &oldPrefix, const QString &newPrefix, const QString &path);

} // namespace MSync
