#include "sync/events/localversioncheck.h"

#include "foundation/log/logger.h"
#include "foundation/platform/beneath.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MSync {

namespace {

const Log::LoggerRef logger("MLVC");

// Deeper folders than this are not looked into: the folder counts as
// holding changes.
constexpr int kMaxDepth = 512;
// The least number of a folder's entries looked at by one thread.
constexpr size_t kPartSize = 512;

const QDir::Filters AllBelow =
    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

bool isFolder(const QFileInfo &info)
{
    return info.isDir() && !info.isSymLink();
}

} // namespace

LocalVersionCheck::LocalVersionCheck(const msynccontext &context)
    : m_context(context)
{}

LocalVersionCheck::File LocalVersionCheck::fileAgainst(const QString &path, const MSyncFile &row)
{
    return statAgainst(path, row.isValid(), row.localSize(), row.modified());
}

template<typename Readable>
LocalVersionCheck::File LocalVersionCheck::factsAgainst(const struct stat &status,
                                                        bool known,
                                                        qint64 size,
                                                        qint64 modified,
                                                        Readable readable)
{
    // A link, a folder or a file that cannot be read is nothing the row
    // describes.
    if (!known || !S_ISREG(status.st_mode) || !readable())
        return File::Changed;
    // As MSyncFile::isChangedOnDisk compares them.
    return size != status.st_size || modified != status.st_mtim.tv_sec ? File::Changed
                                                                       : File::AsRecorded;
}

LocalVersionCheck::File LocalVersionCheck::statAgainst(const QString &path,
                                                       bool known,
                                                       qint64 size,
                                                       qint64 modified)
{
    // One lstat for presence, kind, size and time (the time as seconds,
    // with no detour through a local date-time).
    const QByteArray name = QFile::encodeName(path);
    struct stat status = {};
    if (::lstat(name.constData(), &status) != 0) {
        // Only a positive sign makes it absent; a path that cannot be
        // looked at is left alone.
        return errno == ENOENT || errno == ENOTDIR ? File::Absent : File::Changed;
    }
    return factsAgainst(status, known, size, modified, [&name] {
        return ::access(name.constData(), R_OK) == 0;
    });
}

LocalVersionCheck::File LocalVersionCheck::file(const QString &path) const
{
    if (!m_context.database)
        return fileAgainst(path, MSyncFile());
    return fileAgainst(path, m_context.database->getFileByLocalPath(path));
}

bool LocalVersionCheck::folderAsRecorded(const QString &folder, FolderIdentity *identity) const
{
    // The folder itself is not a link (the caller saw a folder there); what
    // lies below is read through its descriptor.
    const int descriptor = ::open(QFile::encodeName(folder).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    if (identity) {
        struct stat status;
        if (::fstat(descriptor, &status) != 0) {
            ::close(descriptor);
            return false;
        }
        *identity = {quint64(status.st_dev), quint64(status.st_ino), true};
    }
    return folderAsRecorded(descriptor, folder, 0);
}

bool LocalVersionCheck::isSameFolder(const QString &folder, const FolderIdentity &identity)
{
    struct stat status;
    return identity.known && ::lstat(QFile::encodeName(folder).constData(), &status) == 0
           && S_ISDIR(status.st_mode) && quint64(status.st_dev) == identity.device
           && quint64(status.st_ino) == identity.inode;
}

LocalVersionCheck::RecordedFiles LocalVersionCheck::recordedFiles(const QString &folder,
                                                                  int expected) const
{
    // The folder's rows in one read; a file without one there (or a read
    // that failed) is looked up by its path.
    RecordedFiles rows;
    if (!m_context.database || !m_context.folderCache)
        return rows;
    const qint64 id = m_context.folderCache->folderByPath(folder).id();
    if (id <= 0)
        return rows;
    rows.reserve(expected);
    if (!m_context.database
             ->readFolderFileFacts(id, [&rows](qint64 size, qint64 modified, const QString &path) {
                 rows.insert(path, qMakePair(size, modified));
             }))
        rows.clear();
    return rows;
}

bool LocalVersionCheck::folderAsRecorded(int descriptor, const QString &folder, int depth) const
{
    // Each folder is listed whole, then the facts of its entries are taken
    // through its descriptor (no path resolved again per file, and side by
    // side on the pool for a large folder), then compared with its rows;
    // the folders below are opened from it without following a link.
    DIR *dir = ::fdopendir(descriptor);
    if (!dir) {
        ::close(descriptor);
        return false;
    }
    const std::unique_ptr<DIR, int (*)(DIR *)> closer(dir, ::closedir);
    struct Entry
    {
        QByteArray name;
        QString path;
        struct stat status;
        bool found;
    };
    std::vector<Entry> entries;
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        // A name that is not valid UTF-8 is never on the service.
        if (!Platform::isTextName(name))
            return false;
        entries.push_back(
            {QByteArray(name), folder + QLatin1Char('/') + QFile::decodeName(name), {}, false});
        errno = 0;
    }
    // A listing that failed part-way is no proof of anything.
    if (errno != 0)
        return false;

    // The entries' facts in parts: a large folder's on the pool side by
    // side, the first part here while its rows are read. Waiting for a part
    // the pool has not started runs it here, so a busy pool only slows this.
    const auto look = [descriptor, &entries](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            Entry &entry = entries[i];
            entry.found =
                ::fstatat(descriptor, entry.name.constData(), &entry.status, AT_SYMLINK_NOFOLLOW)
                == 0;
        }
    };
    const size_t count = entries.size();
    const size_t parts = qBound<size_t>(1, count / kPartSize, size_t(QThread::idealThreadCount()));
    const size_t step = (count + parts - 1) / parts;
    QList<QFuture<void>> others;
    for (size_t begin = step; begin < count; begin += step)
        others.append(QtConcurrent::run(look, begin, std::min(begin + step, count)));
    const RecordedFiles rows = recordedFiles(folder, int(count));
    look(0, std::min(step, count));
    for (QFuture<void> &other : others)
        other.waitForFinished();

    const uid_t user = ::getuid();
    for (const Entry &entry : entries) {
        if (isEnginesOwn(entry.path))
            continue;
        // Gone since the listing, or not to be looked at: not as recorded.
        if (!entry.found)
            return false;
        if (S_ISDIR(entry.status.st_mode)) {
            if (depth >= kMaxDepth)
                return false;
            const int below = ::openat(descriptor,
                                       entry.name.constData(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below < 0 || !folderAsRecorded(below, entry.path, depth + 1))
                return false;
            continue;
        }
        // The owner's read bit is the owner's whole answer (an access
        // control list's owner entry is that bit); anyone else's is asked.
        const auto readable = [&entry, descriptor, user] {
            if (entry.status.st_uid == user && (entry.status.st_mode & S_IRUSR))
                return true;
            return ::faccessat(descriptor, entry.name.constData(), R_OK, 0) == 0;
        };
        const auto row = rows.constFind(entry.path);
        File found;
        if (row != rows.cend()) {
            found = factsAgainst(entry.status, true, row->first, row->second, readable);
        } else {
            const MSyncFile known = m_context.database
                                        ? m_context.database->getFileByLocalPath(entry.path)
                                        : MSyncFile();
            found = factsAgainst(entry.status,
                                 known.isValid(),
                                 known.localSize(),
                                 known.modified(),
                                 readable);
        }
        if (found != File::AsRecorded) {
            MLOG_TRACE(logger, QStringLiteral("Not as recorded: %1").arg(entry.path));
            return false;
        }
    }
    return true;
}

bool LocalVersionCheck::isEnginesOwn(const QString &path) const
{
    return m_context.blackList && m_context.blackList->isBlacklisted(path);
}

void LocalVersionCheck::keep(const QString &path) const
{
    const QFileInfo info(path);
    if (isFolder(info)) {
        const QDir dir(path);
        for (const QFileInfo &entry : dir.entryInfoList(AllBelow))
            keep(entry.absoluteFilePath());
        return;
    }
    if (!info.isFile() || info.isSymLink() || isEnginesOwn(path))
        return;
    MLOG_INFO(logger, QStringLiteral("Local change kept, to be uploaded: %1").arg(path));
    if (m_context.manager)
        emit m_context.manager->upload_please(path);
}

} // namespace MSync
