#include "sync/events/localtree.h"

#include "foundation/platform/beneath.h"
#include "sync/core/filters/mpathblacklist.h"

#include <QFile>
#include <QFuture>
#include <QList>
#include <QtConcurrent/QtConcurrentRun>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MSync {

namespace {

// Deeper folders than this are left unread (a difference, never a gap).
constexpr int kMaxDepth = 512;

class Walk
{
public:
    Walk(LocalTree &tree, const MPathBlackList *blackList, const MountFolders &mountFolders)
        : m_tree(tree)
        , m_blackList(blackList)
        , m_mountFolders(mountFolders)
    {}

    // Reads the open folder (taking over its descriptor) and, depth first,
    // every folder below it; with `split`, the folders right below it are
    // left in m_split, open, for walks of their own. Each folder is opened from its parent's
    // descriptor without following links, so a folder swapped for a link
    // during the walk is not followed. A folder below that was recorded as
    // a mount of its own and is away now is not entered.
    void folder(int descriptor, const QString &path, int depth, bool split = false)
    {
        const FolderDevice device = folderDevice(descriptor);
        DIR *entries = fdopendir(descriptor);
        if (!entries) {
            ::close(descriptor);
            return;
        }
        while (const dirent *entry = readdir(entries)) {
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            struct stat facts;
            if (fstatat(descriptor, name, &facts, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            // A name no text names is never synced (the full confirmation
            // reports it): left out, so that two such names never make one.
            if (!Platform::isTextName(name))
                continue;
            const QString child = path + QLatin1Char('/') + QFile::decodeName(name);
            if (S_ISDIR(facts.st_mode)) {
                if (m_blackList && m_blackList->hasExactName(child))
                    continue;
                m_tree.folders.insert(child);
                if (depth >= kMaxDepth)
                    continue;
                int below =
                    openat(descriptor, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (below >= 0 && !mountListed(below, child, device))
                    below = -1;
                if (below >= 0 && split)
                    m_split.append({below, child});
                else if (below >= 0)
                    folder(below, child, depth + 1);
            } else if (S_ISREG(facts.st_mode)) {
                if (!m_blackList || !m_blackList->isBlacklisted(child))
                    m_tree.files.insert(LocalFileState(facts.st_size, facts.st_mtim.tv_sec, child));
            }
        }
        closedir(entries);
    }

    struct Opened
    {
        int descriptor;
        QString path;
    };
    QList<Opened> m_split;

private:
    // Whether the open folder below a folder on `parent` is walked; a
    // mount of its own that is is noted. The descriptor is closed when not.
    bool mountListed(int below, const QString &child, const FolderDevice &parent)
    {
        const bool ownMount = m_mountFolders.isOwnMount(child, folderDevice(below), parent);
        if (!m_mountFolders.listingCounts(child, ownMount, below)) {
            ::close(below);
            return false;
        }
        if (ownMount)
            m_tree.mounts.append(child);
        return true;
    }

    LocalTree &m_tree;
    const MPathBlackList *m_blackList;
    const MountFolders &m_mountFolders;
};

} // namespace

LocalTree walk_local_tree(const QString &root,
                          const MPathBlackList *blackList,
                          const MountFolders &mountFolders)
{
    LocalTree tree;
    tree.folders.insert(root);
    const int descriptor =
        open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return tree;
    // The folders below the root are walked side by side on the pool, and
    // their findings merged here.
    Walk top(tree, blackList, mountFolders);
    top.folder(descriptor, root, 0, true);
    QList<QFuture<LocalTree>> parts;
    for (const Walk::Opened &opened : qAsConst(top.m_split)) {
        parts.append(QtConcurrent::run([opened, blackList, &mountFolders] {
            LocalTree part;
            Walk(part, blackList, mountFolders).folder(opened.descriptor, opened.path, 1);
            return part;
        }));
    }
    for (QFuture<LocalTree> &part : parts) {
        const LocalTree found = part.result();
        tree.folders.unite(found.folders);
        tree.files.unite(found.files);
        tree.mounts += found.mounts;
    }
    return tree;
}

} // namespace MSync
