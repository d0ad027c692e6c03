#pragma once

#include "sync/core/local/mountfolders.h"
#include "sync/core/transforms/transformindex.h"

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include <sys/stat.h>

namespace transforms {
namespace filesystem {

// Walks a local tree for the full confirmation and repairs the names on the
// way: an entry whose name needs a transform is renamed on the spot (and
// walked and reported under its new name); one whose rename fails is filed
// in the index and neither reported nor entered. Folders are listed from
// the root without following a link at or below it; links, pipes, sockets
// and devices are left out, and so are names that are not valid UTF-8
// (no text can name them), each reported to the index once.
//
// A folder that cannot be listed is never taken for an empty one: it is
// reported in unlisted(), and a caller comparing the walk with another
// side must treat what lies below it as unknown. So is a folder that was
// recorded as a mount of its own and is away now (MountFolders): it is
// reported in away(), not entered.
//
// Folders are walked in the order they are found, each listed ahead of the
// walk on two threads of the walk's own (at most sixteen folders ahead; the
// walk, its entries' repairs and visits stay on the caller's thread).
//
// Made by its caller for one walk, on the sync thread.
class walker
{
public:
    using Visit = std::function<void(const QFileInfo &)>;
    // (path, its lstat (kind and permission bits, size, modified time,
    // device and inode; the other fields zero), or null with the errno when
    // the entry could not be looked at; an entry gone meanwhile is not
    // visited)
    using StatVisit = std::function<void(const QString &, const struct stat *, int)>;
    // (label or path, path, detail)
    using Trace = std::function<void(const QString &, const QString &, const QString &)>;

    explicit walker(const QString &root, std::shared_ptr<index> transformIndex = index::instance());

    // Walks the tree, calling visit for every entry kept; the transforms
    // that failed, in the order met.
    QList<transform_ptr> walk(const Visit &visit);
    // The same walk handing each entry with its status, looked up from the
    // folder listed (no second resolution of the whole path).
    QList<transform_ptr> walk(const StatVisit &visit);
    // The folders the last walk could not list.
    QStringList unlisted() const { return m_unlisted; }
    // The folders below the root that are mounts of their own, as recorded
    // before this walk, and the mount table's mount points below it; none
    // unless set.
    void setMountFolders(MSync::MountFolders mountFolders)
    {
        m_mountFolders = std::move(mountFolders);
    }
    // The folders the last walk met that are mounts of their own (the root
    // of a mount, on another device than their parent, or listed in the
    // mount table) and were listed.
    QStringList mounts() const { return m_mounts; }
    // The recorded mount folders the last walk found away.
    QStringList away() const { return m_away; }
    // Silent unless set.
    void setTrace(Trace trace) { m_trace = std::move(trace); }

private:
    QList<transform_ptr> walkTree(const StatVisit &visit, bool withStatus);

    QString m_root;
    std::shared_ptr<index> m_index;
    Trace m_trace;
    QStringList m_unlisted;
    MSync::MountFolders m_mountFolders;
    QStringList m_mounts;
    QStringList m_away;
};

} // namespace filesystem
} // namespace transforms
