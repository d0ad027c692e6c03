#include "backup/scan/folderlisting.h"

#include "foundation/platform/beneath.h"

#include <QFile>
#include <QStringBuilder>
#include <QStringList>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Scan {

namespace {

// Opens `folder` as reached from `root`, open as rootFd (borrowed), with
// `lastFlags`, never through a link below the root; each name in whichever
// normalization form it has on disk. -1 when it fails; errno is the
// failure's.
int openBelow(int rootFd, const QString &root, const QString &folder, int lastFlags)
{
    QStringList names;
    if (rootFd < 0 || !Platform::namesBelow(root, folder, &names)) {
        errno = ENOENT;
        return -1;
    }
    return Platform::openBeneath(rootFd, names, lastFlags);
}

bool identityOf(int fd, FolderIdentity *identity)
{
    struct statx info = {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_INO, &info) != 0)
        return false;
    identity->device = makedev(info.stx_dev_major, info.stx_dev_minor);
    identity->inode = info.stx_ino;
    identity->mountRoot = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
                          && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return true;
}

// Seconds as QFileInfo::lastModified().toSecsSinceEpoch() gives them: the
// time in whole milliseconds, then divided.
quint32 secondsOf(const struct statx_timestamp &time)
{
    const qint64 msecs = qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
    return quint32(msecs / 1000);
}

enum class LookUp {
    Listed,
    LeftOut, // a link to an entry that exists, as QDir's NoSymLinks leaves it out
    Failed,  // the entry could not be read: the listing is no listing
};

// What one entry is.
LookUp lookUp(int dirFd, const char *name, unsigned char type, ListedEntry *entry)
{
    if (!Platform::isTextName(name)) {
        // Its text would name no file: carried as a name that is reported.
        entry->kind = ListedEntry::BadName;
        return LookUp::Listed;
    }
    if (type == DT_DIR) {
        entry->kind = ListedEntry::Folder;
        return LookUp::Listed;
    }
    struct statx info = {};
    if (::statx(dirFd,
                name,
                AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME,
                &info)
        != 0) {
        // Only a name that is no longer there is gone; any other failure
        // (an I/O error) says nothing about the entry.
        if (errno != ENOENT)
            return LookUp::Failed;
        entry->kind = ListedEntry::Gone;
        return LookUp::Listed;
    }
    if (S_ISLNK(info.stx_mode)) {
        struct stat target = {};
        if (::fstatat(dirFd, name, &target, 0) == 0)
            return LookUp::LeftOut;
        entry->kind = ListedEntry::BrokenLink;
    } else if (S_ISDIR(info.stx_mode)) {
        entry->kind = ListedEntry::Folder;
    } else if (S_ISREG(info.stx_mode)) {
        entry->kind = ListedEntry::File;
        entry->size = qint64(info.stx_size);
        entry->modified = secondsOf(info.stx_mtime);
        entry->created = (info.stx_mask & STATX_BTIME) ? quint32(qint64(info.stx_btime.tv_sec))
                                                       : quint32(qint64(info.stx_mtime.tv_sec));
    } else {
        entry->kind = ListedEntry::Other;
    }
    return LookUp::Listed;
}

} // namespace

FolderLister::FolderLister(const QString &root)
    : m_root(root)
    , m_rootFd(Platform::openRoot(root))
{}

FolderLister::~FolderLister()
{
    if (m_rootFd >= 0)
        ::close(m_rootFd);
}

bool FolderLister::identity(const QString &folder, FolderIdentity *identity) const
{
    const int fd = openBelow(m_rootFd, m_root, folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = identityOf(fd, identity);
    ::close(fd);
    return ok;
}

bool FolderLister::list(const QString &folder,
                        bool includeHidden,
                        FolderIdentity *identity,
                        std::vector<ListedEntry> *entries) const
{
    entries->clear();
    // A folder that cannot be opened or read (no right, an I/O error, a
    // network mount gone stale) is no empty folder: the listing fails.
    const int fd = openBelow(m_rootFd, m_root, folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    if (!identityOf(fd, identity)) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    // The entries in blocks straight from the kernel, into one buffer per
    // thread: a DIR would allocate its own 32 KiB for each folder.
    static thread_local std::vector<char> buffer(32768);
    for (;;) {
        const ssize_t filled = ::getdents64(fd, buffer.data(), buffer.size());
        if (filled < 0 && errno == EINTR)
            continue;
        // A listing cut short is no listing: its missing entries would
        // read as deleted.
        bool failed = filled < 0;
        for (ssize_t at = 0; !failed && at < filled;) {
            const auto *item = reinterpret_cast<const struct dirent64 *>(buffer.data() + at);
            at += item->d_reclen;
            const char *name = item->d_name;
            if (name[0] == '.'
                && (!includeHidden || name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            ListedEntry entry;
            const LookUp looked = lookUp(fd, name, item->d_type, &entry);
            failed = looked == LookUp::Failed;
            if (looked != LookUp::Listed)
                continue;
            entry.name = QFile::decodeName(name);
            if (entry.kind == ListedEntry::BadName)
                entry.rawName = QByteArray(name);
            entries->push_back(std::move(entry));
        }
        if (failed) {
            const int saved = errno;
            ::close(fd);
            entries->clear();
            errno = saved;
            return false;
        }
        if (filled == 0)
            break;
    }
    ::close(fd);
    std::sort(entries->begin(), entries->end(), [](const ListedEntry &a, const ListedEntry &b) {
        return a.name < b.name;
    });
    return true;
}

ListingReadAhead::Listing ListingReadAhead::listNow(const FolderLister &lister,
                                                    const QString &folder,
                                                    bool includeHidden)
{
    Listing listing;
    listing.listed = lister.list(folder, includeHidden, &listing.before, &listing.entries);
    if (!listing.listed)
        listing.error = errno;
    if (listing.listed)
        listing.stillThere = lister.identity(folder, &listing.after);
    return listing;
}

ListingReadAhead::ListingReadAhead(std::shared_ptr<const FolderLister> lister, bool includeHidden)
    : m_ahead(
        [lister = std::move(lister), includeHidden](const QString &folder, bool ahead) {
            Listing listing = listNow(*lister, folder, includeHidden);
            // Well ahead of the scan, a thread has time to make the entries'
            // paths too; when the scan is waiting for them, the scan makes
            // them.
            if (ahead) {
                for (ListedEntry &entry : listing.entries)
                    entry.path = folder % QLatin1Char('/') % nfcName(entry.name);
            }
            return listing;
        },
        kWindow,
        kThreads)
{}

bool folderIdentity(const QString &root, const QString &folder, FolderIdentity *identity)
{
    return FolderLister(root).identity(folder, identity);
}

bool isNfc(const QString &name)
{
    for (const QChar c : name) {
        if (c.unicode() >= 0x300)
            return name.normalized(QString::NormalizationForm_C) == name;
    }
    return true;
}

QString nfcName(const QString &name)
{
    return isNfc(name) ? name : name.normalized(QString::NormalizationForm_C);
}

} // namespace Scan
