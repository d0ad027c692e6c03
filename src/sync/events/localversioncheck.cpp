#include "sync/events/localversioncheck.h"

#include "foundation/conflictnames.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/beneath.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/events/stateset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHashFunctions>
#include <QList>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MSync {

namespace {

const Log::LoggerRef localVersionCheckLog("MLVC");

// Deeper folders than this are not looked into: the folder counts as
// holding changes.
constexpr int kMaxCheckDepth = 512;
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

LocalVersionCheck::DiskFacts LocalVersionCheck::factsOf(const struct stat &status)
{
    return {unsigned(status.st_mode), qint64(status.st_size), qint64(status.st_mtim.tv_sec)};
}

template<typename Readable>
LocalVersionCheck::File LocalVersionCheck::factsAgainst(const DiskFacts &facts,
                                                        bool known,
                                                        qint64 size,
                                                        qint64 modified,
                                                        Readable readable)
{
    // A link, a folder or a file that cannot be read is nothing the row
    // describes.
    if (!known || !S_ISREG(facts.mode) || !readable())
        return File::Changed;
    // As MSyncFile::isChangedOnDisk compares them.
    return size != facts.size || modified != facts.modified ? File::Changed : File::AsRecorded;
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
    return factsAgainst(factsOf(status), known, size, modified, [&name] {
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
        *identity = {quint64(status.st_dev),
                     quint64(status.st_ino),
                     true,
                     std::make_shared<CheckedRows>()};
    }
    return walk(descriptor, folder, 0, nullptr, identity ? identity->rows.get() : nullptr)
           == Sorted::AsRecorded;
}

LocalVersionCheck::Sorted LocalVersionCheck::sortFolder(int descriptor,
                                                        const QString &folder,
                                                        const Report &report,
                                                        const FolderIdentity *checked) const
{
    return walk(descriptor, folder, 0, &report, checked ? checked->rows.get() : nullptr);
}

LocalVersionCheck::File LocalVersionCheck::entryAgainst(int dirFd,
                                                        const char *name,
                                                        const struct stat &status,
                                                        const MSyncFile &row)
{
    return factsAgainst(factsOf(status), row.isValid(), row.localSize(), row.modified(), [&] {
        return ::faccessat(dirFd, name, R_OK, 0) == 0;
    });
}

bool LocalVersionCheck::isSameFolder(const QString &folder, const FolderIdentity &identity)
{
    struct stat status;
    return identity.known && ::lstat(QFile::encodeName(folder).constData(), &status) == 0
           && S_ISDIR(status.st_mode) && quint64(status.st_dev) == identity.device
           && quint64(status.st_ino) == identity.inode;
}

namespace {

// A row's recorded facts and its name below the folder (in the reader's
// one buffer); equal and hashed by the name alone, with the process's seed
// as a QHash does: the names may be chosen by whoever shares the folder.
struct RecordedRow
{
    std::string_view name;
    qint64 size = 0;
    qint64 modified = 0;

    bool operator==(const RecordedRow &other) const { return name == other.name; }
};

uint qHash(const RecordedRow &row, uint seed)
{
    return qHashBits(row.name.data(), row.name.size(), seed);
}

// The rows of one folder's own files by name below the folder, as UTF-8
// bytes: a large folder's are many, so the names share one buffer and the
// rows one array (no heap node per row).
class RecordedFiles
{
public:
    // Reads the rows of the folder, room made for about `expected`; none
    // when the read failed (each file is then looked up by its path).
    RecordedFiles(const msynccontext &context, const QString &folder, int expected);

    const RecordedRow *find(std::string_view name) const
    {
        const auto found = m_byName.constFind(RecordedRow{name});
        return found == m_byName.cend() ? nullptr : &*found;
    }
    int size() const { return m_byName.size(); }

private:
    std::string m_names;
    StateSet<RecordedRow> m_byName;
};

RecordedFiles::RecordedFiles(const msynccontext &context, const QString &folder, int expected)
{
    if (!context.database || !context.folderCache)
        return;
    const qint64 id = context.folderCache->folderByPath(folder).id();
    if (id <= 0)
        return;
    // A row holding a path other than "<folder>/<name>" answers no entry of
    // the listing: it is left out (such an entry is looked up by its path).
    const QByteArray prefix = folder.toUtf8() + '/';
    struct Row
    {
        size_t name;
        size_t length;
        qint64 size;
        qint64 modified;
    };
    std::vector<Row> rows;
    rows.reserve(size_t(expected));
    m_names.reserve(size_t(expected) * 24);
    const auto add = [&](qint64 size, qint64 modified, const char *path, int length) {
        if (length <= prefix.size()
            || std::memcmp(path, prefix.constData(), size_t(prefix.size())) != 0)
            return;
        const char *name = path + prefix.size();
        const size_t nameLength = size_t(length - prefix.size());
        if (std::memchr(name, '/', nameLength))
            return;
        rows.push_back({m_names.size(), nameLength, size, modified});
        m_names.append(name, nameLength);
    };
    if (!context.database->readFolderFileFacts(id, add))
        return;
    // The buffer is whole: the names can be pointed at.
    m_byName.reserve(int(rows.size()));
    for (const Row &row : rows)
        m_byName.insert(
            {std::string_view(m_names.data() + row.name, row.length), row.size, row.modified});
}

} // namespace

// The rows of each folder below a checked folder, by the folder's path, as
// its check read them. Only so many are kept: the rows of a tree larger
// than that are read again by the second look.
class LocalVersionCheck::CheckedRows
{
public:
    std::unique_ptr<RecordedFiles> take(const QString &folder)
    {
        const auto found = m_byFolder.find(folder);
        if (found == m_byFolder.end())
            return nullptr;
        std::unique_ptr<RecordedFiles> rows = std::move(found->second);
        m_byFolder.erase(found);
        return rows;
    }
    void keep(const QString &folder, std::unique_ptr<RecordedFiles> rows)
    {
        if (m_count + size_t(rows->size()) > kKeptRows)
            return;
        m_count += size_t(rows->size());
        m_byFolder[folder] = std::move(rows);
    }

private:
    static constexpr size_t kKeptRows = 250000;
    std::unordered_map<QString, std::unique_ptr<RecordedFiles>> m_byFolder;
    size_t m_count = 0;
};

namespace {

// Sets the text after `base` characters of path to the name (valid UTF-8):
// one buffer for every entry of a listing.
void setName(QString &path, int base, const char *name)
{
    path.truncate(base);
    const char *end = name;
    while (*end != '\0' && static_cast<unsigned char>(*end) < 0x80)
        ++end;
    if (*end == '\0')
        path.append(QLatin1String(name, int(end - name)));
    else
        path.append(QFile::decodeName(name));
}

} // namespace

LocalVersionCheck::Sorted LocalVersionCheck::walk(int descriptor,
                                                  const QString &folder,
                                                  int depth,
                                                  const Report *report,
                                                  CheckedRows *checked) const
{
    // Each folder is listed whole, then the facts of its entries are taken
    // through its descriptor (no path resolved again per file, and side by
    // side on the pool for a large folder), then compared with its rows;
    // the folders below are opened from it without following a link.
    DIR *dir = ::fdopendir(descriptor);
    if (!dir) {
        ::close(descriptor);
        return Sorted::Unlisted;
    }
    const std::unique_ptr<DIR, int (*)(DIR *)> closer(dir, ::closedir);
    // The facts compared, not the whole stat, and the names in one buffer
    // (each ended by a null): a large folder's entries are many.
    struct Entry
    {
        size_t name = 0;
        size_t length = 0;
        DiskFacts facts;
        uid_t owner = 0;
        bool found = false;
    };
    std::string names;
    std::string otherNames; // not valid UTF-8, each ended by a null
    size_t count = 0;
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        // A name that is not valid UTF-8 is never on the service. Being
        // valid, its bytes are the row's text (names are compared as bytes).
        if (!Platform::isTextName(name)) {
            if (!report)
                return Sorted::Differs;
            otherNames.append(name, std::strlen(name) + 1);
            errno = 0;
            continue;
        }
        names.append(name, std::strlen(name) + 1);
        ++count;
        errno = 0;
    }
    // A listing that failed part-way is no proof of anything.
    if (errno != 0)
        return Sorted::Unlisted;
    bool differs = !otherNames.empty();
    for (size_t at = 0; at < otherNames.size(); at += std::strlen(otherNames.data() + at) + 1)
        (*report)(descriptor, otherNames.data() + at, folder);
    // The entries made once at their number: an array grown entry by entry
    // is copied at each doubling into memory new to the process, and a
    // large folder's (10,000 entries) cost more in page faults than its
    // look-ups did.
    std::vector<Entry> entries;
    entries.reserve(count);
    for (size_t at = 0; entries.size() < count;) {
        const size_t length = std::strlen(names.data() + at);
        entries.push_back({at, length, {}, 0, false});
        at += length + 1;
    }
    const auto nameOf = [&names](const Entry &entry) {
        return names.data() + entry.name;
    };

    // The entries' facts in parts: a large folder's on the pool side by
    // side, the first part here while its rows are read. Waiting for a part
    // the pool has not started runs it here, so a busy pool only slows this.
    const auto look = [descriptor, &entries, &nameOf](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            Entry &entry = entries[i];
            struct stat status;
            entry.found = ::fstatat(descriptor, nameOf(entry), &status, AT_SYMLINK_NOFOLLOW) == 0;
            if (!entry.found)
                continue;
            entry.facts = factsOf(status);
            entry.owner = status.st_uid;
        }
    };
    const size_t parts = qBound<size_t>(1, count / kPartSize, size_t(QThread::idealThreadCount()));
    const size_t step = (count + parts - 1) / parts;
    QList<QFuture<void>> others;
    for (size_t begin = step; begin < count; begin += step)
        others.append(QtConcurrent::run(look, begin, std::min(begin + step, count)));
    std::unique_ptr<RecordedFiles> rows = checked ? checked->take(folder) : nullptr;
    if (!rows)
        rows = std::make_unique<RecordedFiles>(m_context, folder, int(count));
    look(0, std::min(step, count));
    for (QFuture<void> &other : others)
        other.waitForFinished();

    const uid_t user = ::getuid();
    QString path = folder + QLatin1Char('/');
    const int base = path.size();
    for (const Entry &entry : entries) {
        setName(path, base, nameOf(entry));
        // Only the engine's own files count for nothing: a name it never
        // sends ("~notes.txt", "x.tmp") is the user's file all the same,
        // on the service or not.
        if (MPathBlackList::isEnginesOwn(path))
            continue;
        // Gone since the listing, or not to be looked at: not as recorded
        // (nothing to report of an entry gone).
        if (!entry.found) {
            if (!report)
                return Sorted::Differs;
            differs = true;
            continue;
        }
        if (S_ISDIR(entry.facts.mode)) {
            const int below = depth >= kMaxCheckDepth
                                  ? -1
                                  : ::openat(descriptor,
                                             nameOf(entry),
                                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const Sorted inside =
                below < 0 ? Sorted::Unlisted : walk(below, path, depth + 1, report, checked);
            if (inside == Sorted::AsRecorded)
                continue;
            if (!report)
                return Sorted::Differs;
            differs = true;
            // A folder not listed whole is reported as a whole.
            if (inside == Sorted::Unlisted)
                (*report)(descriptor, nameOf(entry), folder);
            continue;
        }
        // The owner's read bit is the owner's whole answer (an access
        // control list's owner entry is that bit); anyone else's is asked.
        const auto readable = [&entry, &nameOf, descriptor, user] {
            if (entry.owner == user && (entry.facts.mode & S_IRUSR))
                return true;
            return ::faccessat(descriptor, nameOf(entry), R_OK, 0) == 0;
        };
        const RecordedRow *row = rows->find(std::string_view(nameOf(entry), entry.length));
        File found;
        if (row) {
            found = factsAgainst(entry.facts, true, row->size, row->modified, readable);
        } else {
            const MSyncFile known =
                m_context.database ? m_context.database->getFileByLocalPath(path) : MSyncFile();
            found = factsAgainst(entry.facts,
                                 known.isValid(),
                                 known.localSize(),
                                 known.modified(),
                                 readable);
        }
        if (found != File::AsRecorded) {
            MLOG_TRACE(localVersionCheckLog, QStringLiteral("Not as recorded: %1").arg(path));
            if (!report)
                return Sorted::Differs;
            differs = true;
            (*report)(descriptor, nameOf(entry), folder);
        }
    }
    if (differs)
        return Sorted::Differs;
    if (checked && !report)
        checked->keep(folder, std::move(rows));
    return Sorted::AsRecorded;
}

bool LocalVersionCheck::isNeverSynced(const QString &path) const
{
    return MPathBlackList::isEnginesOwn(path)
           || (m_context.blackList && m_context.blackList->isBlacklisted(path));
}

QString LocalVersionCheck::freeConflictName(const QString &path) const
{
    QString free = conflicted_path(path);
    while (path_exists(free) || QFileInfo(free).isSymLink()
           || (m_context.database && m_context.database->getFileByLocalPath(free).isValid()))
        free = conflicted_path(free);
    return free;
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
    if (!info.isFile() || info.isSymLink() || isNeverSynced(path))
        return;
    MLOG_INFO(localVersionCheckLog,
              QStringLiteral("Local change kept, to be uploaded: %1").arg(path));
    if (m_context.manager)
        emit m_context.manager->upload_please(path);
}

} // namespace MSync
