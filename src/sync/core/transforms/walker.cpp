#include "sync/core/transforms/walker.h"

#include "foundation/platform/beneath.h"
#include "sync/core/filters/namerules.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace transforms {
namespace filesystem {

namespace {

struct Entry
{
    QString name;
    bool folder = false;
};

bool isTextName(const char *name)
{
    for (const char *c = name; *c; ++c) {
        if (static_cast<unsigned char>(*c) >= 0x80)
            return Platform::isTextName(name);
    }
    return true;
}

// The files and folders of `folder`, opened from the root without following
// a link; what the directory entry's type does not tell is looked up
// without following one either. False with errno when the folder cannot be
// opened or read: nothing is then known of it.
bool listFolder(int rootFd,
                const QString &root,
                const QString &folder,
                std::vector<Entry> *entries,
                QList<QByteArray> *nonText)
{
    QStringList names;
    if (!Platform::namesBelow(root, folder, &names)) {
        errno = ENOENT;
        return false;
    }
    const int fd = Platform::openBeneath(rootFd, names, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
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
        if (type == DT_UNKNOWN) {
            struct stat info;
            if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone meanwhile
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        // Links, pipes, sockets and devices are not synced; nor is a name
        // no text can carry.
        if (type != DT_DIR && type != DT_REG)
            continue;
        if (!isTextName(name)) {
            nonText->append(QByteArray(name));
            continue;
        }
        entries->push_back({QFile::decodeName(name), type == DT_DIR});
    }
    ::closedir(dir);
    errno = error;
    return error == 0;
}

} // namespace

walker::walker(const QString &root, std::shared_ptr<index> transformIndex)
    : m_root(root)
    , m_index(std::move(transformIndex))
    , m_trace([](const QString &, const QString &, const QString &) {})
{}

QList<transform_ptr> walker::walk(const Visit &visit)
{
    const QString nope = QStringLiteral("nope");
    QList<transform_ptr> failed;
    QStringList folders{m_root};
    m_unlisted.clear();
    const int rootFd = Platform::openRoot(m_root);
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        m_trace(QStringLiteral("Walk dir"), folder, nope);
        std::vector<Entry> entries;
        QList<QByteArray> nonText;
        if (rootFd < 0 || !listFolder(rootFd, m_root, folder, &entries, &nonText)) {
            const int error = errno;
            m_unlisted.append(folder);
            m_trace(QStringLiteral("Unlisted"),
                    folder,
                    QString::fromLocal8Bit(std::strerror(error)));
            continue;
        }
        const QString prefix =
            folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        // Never synced, never silently: each told to the user once.
        for (const QByteArray &name : qAsConst(nonText))
            m_index->report(prefix + MSync::escaped_name(name), MSync::non_text_name_text());
        for (const Entry &entry : entries) {
            const bool isFolder = entry.folder;
            const QString path = prefix + entry.name;
            m_trace(QStringLiteral("List"), path, nope);
            const transform_ptr tr = make_transform(path);
            if (tr->kind() == NoAction) {
                if (isFolder)
                    folders.append(path);
                visit(QFileInfo(path));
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
            if (isFolder)
                folders.append(tr->transformed());
            visit(QFileInfo(tr->transformed()));
        }
    }
    if (rootFd >= 0)
        ::close(rootFd);
    return failed;
}

} // namespace filesystem
} // namespace transforms
