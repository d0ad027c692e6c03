#include "sync/core/transforms/walker.h"

#include "foundation/platform/beneath.h"
#include "foundation/readahead.h"
#include "sync/core/filters/namerules.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace transforms {
namespace filesystem {

namespace {

// The part of an lstat a walk hands on: a folder of 10,000 entries is held
// whole while it is gone through, and a whole struct stat is 144 bytes.
struct Status
{
    Status() = default;
    explicit Status(const struct stat &info)
        : mode(info.st_mode)
        , size(info.st_size)
        , modified(info.st_mtim)
        , device(info.st_dev)
        , inode(info.st_ino)
    {}
    // The lstat these fields came from, the others zero.
    struct stat toStat() const
    {
        struct stat info = {};
        info.st_mode = mode;
        info.st_size = size;
        info.st_mtim = modified;
        info.st_dev = device;
        info.st_ino = inode;
        return info;
    }

    mode_t mode = 0;
    off_t size = 0;
    timespec modified = {};
    dev_t device = 0;
    ino_t inode = 0;
};

struct WalkEntry
{
    QString name;
    bool folder = false;
    // The entry's lstat when asked for, else zero; 0 or its errno.
    int error = 0;
    Status status;
};

bool isTextName(const char *name)
{
    for (const char *c = name; *c; ++c) {
        if (static_cast<unsigned char>(*c) >= 0x80)
            return Platform::isTextName(name);
    }
    return true;
}

// Opens `folder` from the root without following a link; -1 with errno
// when it cannot be opened.
int openFolderAt(int rootFd, const QString &root, const QString &folder)
{
    QStringList names;
    if (!Platform::namesBelow(root, folder, &names)) {
        errno = ENOENT;
        return -1;
    }
    return Platform::openBeneath(rootFd, names, O_RDONLY | O_DIRECTORY);
}

// The files and folders of the open folder (its descriptor taken over);
// what the directory entry's type does not tell is looked up without
// following a link. Names no text can carry go to `nonText`. False with
// errno when the folder cannot be read: nothing is then known of it.
bool listFolder(int fd,
                bool withStatus,
                std::vector<WalkEntry> *entries,
                QList<QByteArray> *nonText)
{
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        unsigned char type = entry->d_type;
        struct stat info = {};
        int statError = 0;
        if (type == DT_UNKNOWN || (withStatus && (type == DT_DIR || type == DT_REG))) {
            if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT || type == DT_UNKNOWN)
                    continue; // gone meanwhile
                statError = errno;
            } else {
                type = S_ISDIR(info.st_mode)   ? DT_DIR
                       : S_ISREG(info.st_mode) ? DT_REG
                                               : DT_UNKNOWN;
            }
        }
        // Links, pipes, sockets and devices are not synced; nor is a name
        // no text can carry.
        if (type != DT_DIR && type != DT_REG)
            continue;
        if (!isTextName(name)) {
            nonText->append(QByteArray(name));
            continue;
        }
        entries->push_back({QFile::decodeName(name), type == DT_DIR, statError, Status(info)});
    }
    ::closedir(dir);
    errno = error;
    return error == 0;
}

// A folder to list, with the device of the folder it is in.
struct Pending
{
    QString path;
    MSync::FolderDevice parent;
    bool operator==(const Pending &other) const { return path == other.path; }
};

// What listing one folder found; made on whichever thread listed it.
struct FolderListing
{
    MSync::FolderDevice device;
    bool ownMount = false;
    // A recorded mount folder whose drive is away: not listed.
    bool away = false;
    bool listed = false;
    int error = 0; // errno of a failed listing
    std::vector<WalkEntry> entries;
    QList<QByteArray> nonText;
};

// Opens the folder from the root (rootFd, borrowed; -1 when the root could
// not be opened) and lists it. Reads only its arguments: it runs on the
// read-ahead's threads too.
FolderListing listOne(int rootFd,
                      const QString &root,
                      const Pending &pending,
                      bool withStatus,
                      const MSync::MountFolders &mountFolders)
{
    FolderListing listing;
    const QString &folder = pending.path;
    const int fd = rootFd < 0 ? -1 : openFolderAt(rootFd, root, folder);
    const int openError = errno;
    listing.device = MSync::folderDevice(fd);
    // The root's own mount is the sync root's presence, watched apart.
    listing.ownMount =
        folder != root && mountFolders.isOwnMount(folder, listing.device, pending.parent);
    if (fd >= 0 && !mountFolders.listingCounts(folder, listing.ownMount, fd)) {
        // A drive that was mounted here is away: its empty mount point
        // says nothing of the drive's files.
        ::close(fd);
        listing.away = true;
        return listing;
    }
    if (fd < 0) {
        listing.error = openError;
        return listing;
    }
    listing.listed = listFolder(fd, withStatus, &listing.entries, &listing.nonText);
    if (!listing.listed) {
        listing.error = errno;
        listing.entries.clear();
    }
    return listing;
}

// Folders listed ahead of the walk: the walk of an unchanged tree is mostly
// waiting for its listings.
constexpr size_t kReadAheadWindow = 16;
constexpr size_t kReadAheadThreads = 2;

} // namespace

walker::walker(const QString &root, std::shared_ptr<index> transformIndex)
    : m_root(root)
    , m_index(std::move(transformIndex))
    , m_trace([](const QString &, const QString &, const QString &) {})
{}

QList<transform_ptr> walker::walk(const Visit &visit)
{
    return walkTree([&visit](const QString &path, const struct stat *,
                             int) { visit(QFileInfo(path)); },
                    false);
}

QList<transform_ptr> walker::walk(const StatVisit &visit)
{
    return walkTree(visit, true);
}

QList<transform_ptr> walker::walkTree(const StatVisit &visit, bool withStatus)
{
    const QString nope = QStringLiteral("nope");
    QList<transform_ptr> failed;
    // Folders are walked in the order they are found: the read-ahead lists
    // them in that order. Held in place, not a node each: the root alone
    // may add thousands.
    std::deque<Pending> folders{{m_root, MSync::FolderDevice()}};
    m_unlisted.clear();
    m_mounts.clear();
    m_away.clear();
    const int rootFd = Platform::openRoot(m_root);
    const QString root = m_root;
    const MSync::MountFolders mountFolders = m_mountFolders;
    // Its threads hold what they read: a listing stuck on a hung mount is
    // left to end on its own when the walk ends first, and its root
    // descriptor (a copy of the walk's) is closed only then.
    std::unique_ptr<ReadAhead<Pending, FolderListing>> readAhead;
    const int aheadFd = rootFd >= 0 ? ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0) : -1;
    if (aheadFd >= 0) {
        const std::shared_ptr<const int> ownFd(new int(aheadFd), [](const int *fd) {
            ::close(*fd);
            delete fd;
        });
        readAhead = std::make_unique<ReadAhead<Pending, FolderListing>>(
            [ownFd, root, withStatus, mountFolders](const Pending &pending, bool) {
                return listOne(*ownFd, root, pending, withStatus, mountFolders);
            },
            kReadAheadWindow,
            kReadAheadThreads);
    }
    while (!folders.empty()) {
        const Pending pending = std::move(folders.front());
        folders.pop_front();
        const QString &folder = pending.path;
        m_trace(QStringLiteral("Walk dir"), folder, nope);
        FolderListing listing;
        if (!readAhead || !readAhead->take(pending, &listing))
            listing = listOne(rootFd, root, pending, withStatus, mountFolders);
        const MSync::FolderDevice device = listing.device;
        const bool ownMount = listing.ownMount;
        if (listing.away) {
            m_away.append(folder);
            m_trace(QStringLiteral("Away"), folder, QStringLiteral("mount folder"));
            continue;
        }
        if (!listing.listed) {
            m_unlisted.append(folder);
            m_trace(QStringLiteral("Unlisted"),
                    folder,
                    QString::fromLocal8Bit(std::strerror(listing.error)));
            continue;
        }
        const std::vector<WalkEntry> entries = std::move(listing.entries);
        const QList<QByteArray> nonText = std::move(listing.nonText);
        if (ownMount)
            m_mounts.append(folder);
        const QString prefix =
            folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        // Never synced, never silently: each told to the user once.
        for (const QByteArray &name : qAsConst(nonText))
            m_index->report(prefix + Platform::escapedName(name), MSync::non_text_name_text());
        for (const WalkEntry &entry : entries) {
            const bool isFolder = entry.folder;
            // Made at its size: a folder's path waits in `folders` and is kept
            // by the caller, and one appended to takes twice its room.
            QString path;
            path.reserve(prefix.size() + entry.name.size());
            path.append(prefix).append(entry.name);
            m_trace(QStringLiteral("List"), path, nope);
            const transform_ptr tr = make_transform(path);
            if (tr->kind() == NoAction) {
                if (isFolder) {
                    folders.push_back({path, device});
                    if (readAhead)
                        readAhead->add(folders.back());
                }
                const struct stat status = entry.status.toStat();
                visit(path, entry.error == 0 ? &status : nullptr, entry.error);
                continue;
            }
            m_trace(tr->path(), tr->transformed(), tr->description());
            if (tr->isRefused()) {
                m_index->report(path, refused_text());
                continue;
            }
            if (apply(tr)->code != 0) {
                qDebug().noquote()
                    << QStringLiteral("failed transform : %1").arg(tr->description());
                m_index->add(tr);
                failed.append(tr);
                continue;
            }
            qDebug().noquote() << QStringLiteral("ok transform : %1").arg(tr->description());
            if (isFolder) {
                folders.push_back({tr->transformed(), device});
                if (readAhead)
                    readAhead->add(folders.back());
            }
            // Renamed: looked up again under its new name.
            struct stat status = {};
            const bool found =
                !withStatus
                || ::lstat(QFile::encodeName(tr->transformed()).constData(), &status) == 0;
            if (found)
                visit(tr->transformed(), &status, 0);
            else if (errno != ENOENT)
                visit(tr->transformed(), nullptr, errno);
        }
    }
    readAhead.reset();
    if (rootFd >= 0)
        ::close(rootFd);
    return failed;
}

} // namespace filesystem
} // namespace transforms
