#include "sync/core/local/linkednames.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MSync {

namespace {

struct LinkSearch
{
    dev_t device;
    ino_t inode;
    QByteArray self;
    nlink_t wanted; // other names still to find
    int budget;     // entries still to look at
    QStringList found;
};

// Walks the open folder (taken over) whose path is prefix.
void findLinks(int descriptor, const QByteArray &prefix, LinkSearch &search, int depth)
{
    DIR *listing = ::fdopendir(descriptor);
    if (!listing) {
        ::close(descriptor);
        return;
    }
    while (search.wanted > 0 && search.budget > 0) {
        const dirent *entry = ::readdir(listing);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        --search.budget;
        struct stat status;
        if (::fstatat(::dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0
            || status.st_dev != search.device)
            continue;
        const QByteArray path = prefix + '/' + name;
        if (S_ISDIR(status.st_mode) && depth < 512) {
            const int inner = ::openat(::dirfd(listing),
                                       entry->d_name,
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0)
                findLinks(inner, path, search, depth + 1);
        } else if (S_ISREG(status.st_mode) && status.st_ino == search.inode
                   && path != search.self) {
            search.found.append(QFile::decodeName(path));
            --search.wanted;
        }
    }
    ::closedir(listing);
}

} // namespace

QStringList otherLinkedNames(const QString &path, const QString &root, int maxEntries)
{
    const QByteArray self = QFile::encodeName(path);
    struct stat status;
    if (::lstat(self.constData(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink < 2)
        return {};
    const QByteArray top = QFile::encodeName(root);
    const int descriptor = ::open(top.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    LinkSearch search{status.st_dev, status.st_ino, self, status.st_nlink - 1, maxEntries, {}};
    findLinks(descriptor, top.endsWith('/') ? top.chopped(1) : top, search, 0);
    return search.found;
}

} // namespace MSync
