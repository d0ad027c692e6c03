/*
 * Records what a blocked delete was aimed at and later retries that delete against the record.
 * knownNamesBelow collects the names the database holds under a folder, and takeDeleteSnapshot
 * turns them, or a file's size and time, into JSON text. attemptDelete reads that text back from
 * the block, compares it with what lies on disk, then trashes a file directly or hands a folder to
 * clearFolder, which sweeps the contents before the folder itself. The snapshot must therefore be
 * on the block before the first attempt. The functions share no state beyond the block, its
 * snapshot and its attempt count.
 */
#include "sync/core/blocks/deleteattempt.h"

#include "foundation/filesystem.h"
#include "foundation/platform/beneathwrite.h"
#include "sync/core/blocks/block.h"
#include "sync/core/blocks/blockindexlog.h"
#include "sync/core/store/msyncdatabase.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace MSync {

namespace {

// kFile and kFolder are values of the kKind key; the others are keys. Blocks keep this text across
// restarts, so a renamed key makes stored snapshots unreadable: without a kind, attemptDelete
// keeps the item and drops the block.
const QString kKind = QStringLiteral("kind");
const QString kFile = QStringLiteral("file");
const QString kFolder = QStringLiteral("folder");
const QString kSize = QStringLiteral("size");
const QString kModified = QStringLiteral("mtime");
const QString kNames = QStringLiteral("names");

// What lstat tells of the path; false when nothing can be read there.
bool statPath(const QString &path, struct stat *info)
{
    // lstat looks at a link itself, so a link to a folder is handled as a file and its target is
    // never examined. attemptDelete reads errno after a false.
    return ::lstat(QFile::encodeName(path).constData(), info) == 0;
}

qint64 modifiedMs(const struct stat &info)
{
    // Widened before multiplying, then cut to whole milliseconds: 5 s and 123456789 ns give 5123.
    return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

struct Entry
{
    QString name;
    bool folder = false;    // a folder itself, not a link to one
    bool plainName = false; // the name reads back as the same bytes
};

// The entries of the folder; false when it cannot be read (never taken for
// an empty folder).
bool readEntries(const QString &folder, QList<Entry> *entries)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    // The descriptor belongs to dir and is closed with it, so it must not be closed separately.
    const int fd = ::dirfd(dir);
    while (const dirent *item = ::readdir(dir)) {
        const QByteArray raw(item->d_name);
        if (raw == "." || raw == "..")
            continue;
        Entry entry;
        entry.name = QFile::decodeName(raw);
        // A name that is not valid text cannot be one the database knows,
        // and its text form would lead to another name.
        entry.plainName = QFile::encodeName(entry.name) == raw;
        struct stat info;
        // Looked up relative to the open folder. When the lookup fails, the entry counts as no
        // folder and is not descended into.
        entry.folder = ::fstatat(fd, raw.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
                       && S_ISDIR(info.st_mode);
        entries->append(entry);
    }
    ::closedir(dir);
    return true;
}

// The flags are kept apart because clearFolder treats them differently: unknown alone drops the
// block, while failed leaves it waiting for another try.
struct Sweep
{
    bool unknown = false; // an entry the database did not know stays
    bool failed = false;  // a known entry could not go, or a folder not be read
};

// True when the entry at path below root went to the trash or is gone.
bool trashed(const QString &root, const QString &path)
{
    const Platform::OsResult result = Platform::trashBeneath(root, path);
    // An entry that vanished in the meantime has reached the wanted state, so ENOENT is a success.
    return result.ok() || result.error == ENOENT;
}

// Trashes the known entries below folder (relative name rel), deepest first.
void sweepKnown(const QString &root,
                const QString &folder,
                const QString &rel,
                const QSet<QString> &known,
                Sweep *sweep)
{
    // The list is complete before anything is trashed, so the folder does not change while it is
    // being read.
    QList<Entry> entries;
    if (!readEntries(folder, &entries)) {
        sweep->failed = true;
        return;
    }
    for (const Entry &entry : entries) {
        // Built in the form knownNamesBelow produces: in "/S/a", the file "/S/a/b/c.txt" is looked
        // up as "b/c.txt".
        const QString childRel = rel.isEmpty() ? entry.name : rel + QLatin1Char('/') + entry.name;
        if (!entry.plainName || !known.contains(childRel)) {
            sweep->unknown = true;
            continue;
        }
        const QString child = folder + QLatin1Char('/') + entry.name;
        if (entry.folder) {
            // A fresh Sweep tells whether this very subfolder kept something, rather than a
            // sibling. If it did, it must stay, since trashing it would take the kept entries
            // along.
            Sweep inner;
            sweepKnown(root, child, childRel, known, &inner);
            sweep->unknown = sweep->unknown || inner.unknown;
            sweep->failed = sweep->failed || inner.failed;
            if (inner.unknown || inner.failed)
                continue;
        }
        if (!trashed(root, child))
            sweep->failed = true;
    }
}

bool clearFolder(Block &block, const QJsonObject &snapshot, qint64 nowSecs, const QString &root)
{
    QSet<QString> known;
    for (const QJsonValue &name : snapshot.value(kNames).toArray())
        known.insert(name.toString());
    // Recorded before the sweep, so a pass that clears only some of the entries counts as an
    // attempt too.
    block.recordAttempt(nowSecs);
    Sweep sweep;
    sweepKnown(root, block.path(), QString(), known, &sweep);
    // A failure takes precedence over unknown entries: the block stays so that the known entries
    // left behind are tried again.
    if (!sweep.failed && sweep.unknown) {
        MLOG_WARN(blockLog,
                  QStringLiteral("Keeping folder with entries not synchronised: %1")
                      .arg(block.path()));
        return true;
    }
    // Trashing the folder itself is tried only after a sweep that neither failed nor met an
    // unknown entry.
    if (!sweep.failed && trashed(root, block.path()))
        return true;
    // A folder that disappeared before the sweep could read it shows up as a failed sweep; this
    // check still clears its block.
    const bool exists = path_exists(block.path());
    if (!exists)
        return true;
    MLOG_WARN(blockLog,
              QStringLiteral("Failed attempt %2 to clear %3. e:%1")
                  .arg(QStringLiteral("Y"), QString::number(block.attempts()), block.path()));
    return false;
}

} // namespace

// Walks the folder rows with a stack instead of recursion. Rows whose path lies outside the folder
// are skipped, and such a child folder is not descended into.
QStringList knownNamesBelow(MDao::MSyncDatabase &database, const QString &folder)
{
    QStringList names;
    const SyncFolderRecord top = database.getFolderByLocalPath(folder);
    if (!top.isValid())
        return names;
    // The closing slash keeps "/S/ab" from passing as something below "/S/a".
    const QString prefix = folder + QLatin1Char('/');
    const auto relative = [&prefix](const QString &path) {
        return path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
    };
    QList<SyncFolderRecord> pending{top};
    QSet<qint64> seen{top.id()};
    while (!pending.isEmpty()) {
        const SyncFolderRecord current = pending.takeLast();
        const auto files = database.getFilesByFolder(current.id());
        for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
            const QString name = relative(it.key());
            if (!name.isEmpty())
                names.append(name);
        }
        const auto children = database.getChildFolders(current);
        for (const SyncFolderRecord &child : children) {
            const QString name = relative(child.localPath());
            // A row naming a folder seen already would loop.
            if (name.isEmpty() || seen.contains(child.id()))
                continue;
            seen.insert(child.id());
            names.append(name);
            pending.append(child);
        }
    }
    return names;
}

QString takeDeleteSnapshot(const QString &path, const QStringList &knownNames)
{
    struct stat info;
    if (!statPath(path, &info))
        return QString();
    QJsonObject snapshot;
    if (S_ISDIR(info.st_mode)) {
        snapshot.insert(kKind, kFolder);
        snapshot.insert(kNames, QJsonArray::fromStringList(knownNames));
    } else {
        snapshot.insert(kKind, kFile);
        // JSON numbers are doubles. attemptDelete casts the current values the same way, so an
        // unchanged item compares equal.
        snapshot.insert(kSize, double(info.st_size));
        snapshot.insert(kModified, double(modifiedMs(info)));
    }
    return QString::fromUtf8(QJsonDocument(snapshot).toJson(QJsonDocument::Compact));
}

bool attemptDelete(Block &block, qint64 nowSecs, const QString &root)
{
    if (!block.isDelete()) {
        // True here means there is nothing to retry; the path is left untouched.
        MLOG_ERROR(blockLog, QStringLiteral("Invalid block for clear : %1").arg(block.toString()));
        return true;
    }
    struct stat info;
    if (!statPath(block.path(), &info)) {
        // Only a positive sign that the item is gone clears the block.
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        // Other errors, such as a denied permission, do not prove the item gone, so the block
        // waits.
        block.recordAttempt(nowSecs);
        return false;
    }
    // Text that does not parse gives an empty object, hence an empty kind, and ends in the same
    // branch as a missing snapshot.
    const QJsonObject snapshot = QJsonDocument::fromJson(block.snapshot().toUtf8()).object();
    const QString kind = snapshot.value(kKind).toString();
    const bool folder = S_ISDIR(info.st_mode);
    if (kind.isEmpty()) {
        MLOG_WARN(blockLog,
                  QStringLiteral("No record of the blocked item, keeping it: %1")
                      .arg(block.path()));
        return true;
    }
    // Size and time are compared for non-folders only: a file stored with 10 bytes that now has 12
    // is kept. A folder is judged by its entries during the sweep.
    if (kind != (folder ? kFolder : kFile)
        || (!folder
            && (snapshot.value(kSize).toDouble() != double(info.st_size)
                || snapshot.value(kModified).toDouble() != double(modifiedMs(info))))) {
        MLOG_WARN(blockLog,
                  QStringLiteral("Blocked item changed since, keeping it: %1").arg(block.path()));
        return true;
    }
    if (folder)
        return clearFolder(block, snapshot, nowSecs, root);
    block.recordAttempt(nowSecs);
    return trashed(root, block.path());
}

} // namespace MSync
