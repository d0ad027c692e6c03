#include "sync/core/local/linkednames.h"

#include "foundation/platform/crashhandler.h"

#include <QFile>

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MSync {

namespace {

// One walk for several files at once. Entries are matched by the inode
// number the listing gives: only a folder (to be descended) and an entry
// whose number is wanted are looked at.
struct LinkWalk
{
    struct Wanted
    {
        dev_t device;
        ino_t inode;
        nlink_t links;
    };
    std::vector<Wanted> wanted;
    QSet<dev_t> devices;
    QSet<ino_t> inodes;
    std::vector<QByteArrayList> found; // per wanted, every name found
    qint64 missing = 0;                // names still to find, all files together
    int budget = 0;                    // entries still to look at
};

void take(LinkWalk &walk, const QByteArray &path, const struct stat &status)
{
    if (!S_ISREG(status.st_mode))
        return;
    for (size_t i = 0; i < walk.wanted.size(); ++i) {
        const LinkWalk::Wanted &wanted = walk.wanted[i];
        if (wanted.inode != status.st_ino || wanted.device != status.st_dev)
            continue;
        if (walk.found[i].size() < int(wanted.links)) {
            walk.found[i].append(path);
            --walk.missing;
        }
        return;
    }
}

// Walks the open folder (taken over) whose path is prefix.
void findLinks(int descriptor, const QByteArray &prefix, LinkWalk &walk, int depth)
{
    DIR *listing = ::fdopendir(descriptor);
    if (!listing) {
        ::close(descriptor);
        return;
    }
    while (walk.missing > 0 && walk.budget > 0) {
        const dirent *entry = ::readdir(listing);
        if (!entry)
            break;
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        --walk.budget;
        const unsigned char type = entry->d_type;
        if (type != DT_DIR && type != DT_UNKNOWN
            && (type != DT_REG || !walk.inodes.contains(ino_t(entry->d_ino))))
            continue;
        const QByteArray path = prefix + '/' + name;
        if (type == DT_DIR || type == DT_UNKNOWN) {
            struct stat status;
            if (type == DT_UNKNOWN
                && ::fstatat(::dirfd(listing), name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (type == DT_UNKNOWN && !S_ISDIR(status.st_mode)) {
                take(walk, path, status);
                continue;
            }
            if (depth >= 512)
                continue;
            const int inner =
                ::openat(::dirfd(listing), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner < 0)
                continue;
            // Not off the files' devices.
            if (::fstat(inner, &status) != 0 || !walk.devices.contains(status.st_dev)) {
                ::close(inner);
                continue;
            }
            findLinks(inner, path, walk, depth + 1);
            continue;
        }
        struct stat status;
        if (::fstatat(::dirfd(listing), name, &status, AT_SYMLINK_NOFOLLOW) == 0)
            take(walk, path, status);
    }
    ::closedir(listing);
}

// Walks root for the wanted files; whether it looked at the whole tree (or
// found every name).
bool walkFor(const QByteArray &root, LinkWalk &walk, int maxEntries)
{
    walk.found.assign(walk.wanted.size(), {});
    walk.missing = 0;
    for (size_t i = 0; i < walk.wanted.size(); ++i) {
        walk.devices.insert(walk.wanted[i].device);
        walk.inodes.insert(walk.wanted[i].inode);
        walk.missing += qint64(walk.wanted[i].links);
    }
    walk.budget = maxEntries;
    const int descriptor = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    findLinks(descriptor, root.endsWith('/') ? root.chopped(1) : root, walk, 0);
    return walk.missing == 0 || walk.budget > 0;
}

QStringList othersThan(const QByteArrayList &names, const QByteArray &self)
{
    QStringList others;
    for (const QByteArray &name : names) {
        if (name != self)
            others.append(QFile::decodeName(name));
    }
    return others;
}

} // namespace

QStringList otherLinkedNames(const QString &path, const QString &root, int maxEntries)
{
    const QByteArray self = QFile::encodeName(path);
    struct stat status;
    if (::lstat(self.constData(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink < 2)
        return {};
    LinkWalk walk;
    walk.wanted.push_back({status.st_dev, status.st_ino, status.st_nlink});
    walkFor(QFile::encodeName(root), walk, maxEntries);
    return othersThan(walk.found.front(), self);
}

// The owner, while it is there: a walk that ends after it went hands its
// result to no one.
struct LinkedNamesSearch::Mailbox
{
    std::mutex mutex;
    LinkedNamesSearch *owner = nullptr;
};

// One walk's question and answer, held by the walk alone while it runs.
struct LinkedNamesSearch::Walk
{
    QByteArray root;
    quint64 generation = 0;
    QList<Key> keys;
    QList<QSet<QString>> written; // per key
    LinkWalk search;
    bool whole = false;
};

LinkedNamesSearch::LinkedNamesSearch(QObject *parent)
    : QObject(parent)
    , m_mailbox(std::make_shared<Mailbox>())
{
    m_mailbox->owner = this;
    m_start.setSingleShot(true);
    m_start.setInterval(200);
    connect(&m_start, &QTimer::timeout, this, &LinkedNamesSearch::startWalk);
}

LinkedNamesSearch::~LinkedNamesSearch()
{
    std::lock_guard<std::mutex> lock(m_mailbox->mutex);
    m_mailbox->owner = nullptr;
}

QStringList LinkedNamesSearch::written(const QString &path, const QString &root)
{
    if (root != m_root) {
        m_root = root;
        treeChanged();
    }
    const QByteArray self = QFile::encodeName(path);
    struct stat status;
    if (::lstat(self.constData(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink < 2)
        return {};
    const Key key{status.st_dev, status.st_ino, status.st_nlink};
    const auto known = m_known.find(key);
    if (known != m_known.end()) {
        // Still where the walk found them (the names in the tree may have
        // been renamed by the engine, whose own changes do not count here).
        bool same = true;
        for (const QByteArray &name : qAsConst(known.value())) {
            struct stat other;
            same = same && ::lstat(name.constData(), &other) == 0 && other.st_ino == key.inode
                   && other.st_dev == key.device;
        }
        if (same)
            return othersThan(known.value(), self);
        m_known.erase(known);
    }
    m_wanted[key].insert(path);
    if (!m_walking && !m_start.isActive())
        m_start.start();
    return {};
}

void LinkedNamesSearch::treeChanged()
{
    ++m_generation;
    m_known.clear();
}

void LinkedNamesSearch::startWalk()
{
    if (m_walking || m_wanted.isEmpty())
        return;
    auto walk = std::make_shared<Walk>();
    walk->root = QFile::encodeName(m_root);
    walk->generation = m_generation;
    for (auto it = m_wanted.cbegin(); it != m_wanted.cend(); ++it) {
        walk->keys.append(it.key());
        walk->written.append(it.value());
        walk->search.wanted.push_back({it.key().device, it.key().inode, it.key().links});
    }
    m_wanted.clear();
    m_walking = true;
    ++m_walks;
    const auto run = [walk, mailbox = m_mailbox] {
        walk->whole = walkFor(walk->root, walk->search, MaxEntries);
        std::lock_guard<std::mutex> lock(mailbox->mutex);
        if (LinkedNamesSearch *owner = mailbox->owner)
            QMetaObject::invokeMethod(
                owner, [owner, walk] { owner->walked(walk); }, Qt::QueuedConnection);
    };
    try {
        std::thread([run] {
            install_thread_crash_stack();
            run();
        }).detach();
    } catch (const std::system_error &) {
        // No thread to be had: the walk runs here.
        run();
    }
}

void LinkedNamesSearch::walked(const std::shared_ptr<Walk> &walk)
{
    m_walking = false;
    const bool current = walk->whole && walk->generation == m_generation;
    for (int i = 0; i < walk->keys.size(); ++i) {
        const QByteArrayList &names = walk->search.found[size_t(i)];
        // Kept for the next save of the file; a bound on what a burst of
        // many linked files leaves behind.
        if (current && m_known.size() < MaxKnown)
            m_known.insert(walk->keys.at(i), names);
        for (const QString &path : walk->written.at(i)) {
            const QStringList others = othersThan(names, QFile::encodeName(path));
            if (!others.isEmpty())
                emit found(path, others);
        }
    }
    if (!m_wanted.isEmpty())
        m_start.start();
    emit walkEnded();
}

} // namespace MSync
