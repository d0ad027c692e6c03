// The folder cache's load, its four indexes and the lookups.
#include "sync/core/cache/msyncfoldercache.h"

#include "sync/core/cache/foldercachelog.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"

namespace MSync {

// The cache stays empty until init() has loaded the rows.
MSyncFolderCache::MSyncFolderCache(std::shared_ptr<msynccontext> context, QObject *parent)
    : QObject(parent)
    , m_context(std::move(context))
{}

MSyncFolderCache::~MSyncFolderCache() = default;

const QString &MSyncFolderCache::localRoot() const
{
    // The function returns a reference, so the fallback needs an object that outlives the call.
    static const QString none;
    return m_context && m_context->data ? m_context->data->local : none;
}

bool MSyncFolderCache::init()
{
    // A second call succeeds without loading again. The flag is set only after the database check,
    // so init() can be repeated after it failed for want of a database.
    if (m_initialised) {
        MLOG_WARN(folderCacheLog, QStringLiteral("Already initialized..."));
        return true;
    }
    MDao::MSyncDatabase *db = m_context->database.get();
    if (!db) {
        MLOG_ERROR(folderCacheLog, QStringLiteral("No database to load folders from"));
        return false;
    }
    m_initialised = true;
    const QList<SyncFolderRecord> rows = db->getAllFolders();
    connect(db,
            &MDao::MSyncDatabase::invalidatedCache,
            this,
            &MSyncFolderCache::databaseInvalidatedFolder);
    m_byPath.reserve(rows.size());
    m_byId.reserve(rows.size());
    m_children.reserve(rows.size());
    m_entries.reserve(size_t(rows.size()));
    for (const SyncFolderRecord &row : rows)
        index(adopt(row));
    // Needs every folder indexed first, as it looks folders up both by id and by path.
    repairFileFolderIds();
    return true;
}

// Makes each file row point to the folder its path lies in. If "/S/a/x.txt" names folder 5 and
// that is "/S/b", the row gets the id of "/S/a". A file whose folder is not cached keeps its id.
void MSyncFolderCache::repairFileFolderIds()
{
    MDao::MSyncDatabase *db = m_context->database.get();
    const QList<MSyncFile> files = db->getAllFiles();
    for (MSyncFile file : files) {
        const QString folder = file.localParentPath();
        const Entry *named = m_byId.value(file.folderId());
        if (named && named->record.localPath() == folder)
            continue;
        const Entry *holder = entryByPath(folder);
        if (!holder)
            continue;
        file.setFolderId(holder->record.id());
        if (!db->updateFile(file))
            MLOG_WARN(folderCacheLog,
                      QStringLiteral("Unable to repair the folder of %1").arg(file.localPath()));
    }
}

// m_entries owns the entry, while the indexes hold plain pointers to it. The entry has its own
// allocation, so its address stays the same as the map grows. It can be found by lookups only
// after index().
MSyncFolderCache::Entry *MSyncFolderCache::adopt(const SyncFolderRecord &record)
{
    auto entry = std::make_unique<Entry>();
    entry->record = record;
    Entry *raw = entry.get();
    m_entries.emplace(raw, std::move(entry));
    return raw;
}

void MSyncFolderCache::destroy(Entry *entry)
{
    // Must come before the erase: unindex reads the record, and the erase frees it. Any index
    // still holding the pointer would dangle.
    unindex(entry);
    m_entries.erase(entry);
}

void MSyncFolderCache::index(Entry *entry)
{
    SyncFolderRecord &record = entry->record;
    // The parent is looked up by path when the id is -1 or no indexed row is filed under it yet.
    // If a row says 7 but its parent folder has id 3, it is filed under 3, so the next sibling
    // saying 7 is checked too. The root is exempt.
    if (record.localPath() != localRoot()
        && (record.parent() == -1 || !m_children.contains(record.parent()))) {
        const Entry *parent = entryByPath(record.localParentPath());
        // An unchanged parent id is not stored again.
        if (parent && parent->record.id() != record.parent()) {
            // Set before the inserts below, so the entry is filed under the corrected parent. If
            // storing fails, the cache still uses the new id.
            record.setParent(parent->record.id());
            if (!m_context->database->updateFolder(record))
                MLOG_WARN(folderCacheLog,
                          QStringLiteral("Unable to store the parent of %1")
                              .arg(record.localPath()));
        }
    }
    // The keys come from the record, and unindex derives them from it again. To change a path, id
    // or parent, unindex the entry first and index it afterwards.
    m_byPath.insert(record.localPath(), entry);
    m_byId.insert(record.id(), entry);
    m_children.insert(record.parent(), entry);
    m_byRemotePath.insert(record.remotePath(), entry);
}

void MSyncFolderCache::unindex(Entry *entry)
{
    const SyncFolderRecord &record = entry->record;
    // Another entry may have taken over this key in the meantime; its place must survive the
    // removal of this one.
    if (m_byPath.value(record.localPath()) == entry)
        m_byPath.remove(record.localPath());
    if (m_byId.value(record.id()) == entry)
        m_byId.remove(record.id());
    // Removes just this pair, so siblings under the same parent stay.
    m_children.remove(record.parent(), entry);
    if (m_byRemotePath.value(record.remotePath()) == entry)
        m_byRemotePath.remove(record.remotePath());
}

bool MSyncFolderCache::hasFolder(const QString &path) const
{
    return m_byPath.contains(path);
}

bool MSyncFolderCache::hasSubfolders(const QString &path) const
{
    const Entry *entry = entryByPath(path);
    // Children are filed by their parent's id, so the path is first resolved to an id. An unknown
    // path has no subfolders.
    return entry && m_children.contains(entry->record.id());
}

SyncFolderRecord MSyncFolderCache::folderByPath(const QString &path) const
{
    const Entry *entry = entryByPath(path);
    return entry ? entry->record : SyncFolderRecord();
}

// The path itself need not be cached: "/S/a/x.txt" gives the id of "/S/a". 0 means the parent is
// not cached.
qint64 MSyncFolderCache::parentFolderId(const QString &path) const
{
    const Entry *entry = entryByPath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    return entry ? entry->record.id() : 0;
}

bool MSyncFolderCache::isFolderUpdated(const QString &path) const
{
    const Entry *entry = entryByPath(path);
    return entry && entry->record.state() == SyncFolderRecord::Updated;
}

// Matches a folder's exact remote path; an empty result means no cached folder has it.
QString MSyncFolderCache::localPathOf(const QString &remotePath) const
{
    const Entry *entry = m_byRemotePath.value(remotePath);
    return entry ? entry->record.localPath() : QString();
}

QStringList MSyncFolderCache::folderPaths() const
{
    return m_byPath.keys();
}

QStringList MSyncFolderCache::secondKeyList() const
{
    return m_byRemotePath.keys();
}

// Drops the cached entry of the folder the database signalled. Entries of its subfolders are not
// touched.
void MSyncFolderCache::databaseInvalidatedFolder(qint64 folderid)
{
    Entry *entry = m_byId.value(folderid);
    if (!entry) {
        MLOG_ERROR(folderCacheLog,
                   QStringLiteral("No folder for invalidated signal %1").arg(folderid));
        return;
    }
    MLOG_TRACE(folderCacheLog,
               QStringLiteral("Invalidated folder %1 - %2")
                   .arg(folderid)
                   .arg(QString::fromUtf8(entry->record.toJson())));
    // Comes last, as the trace above still reads the record that this frees.
    destroy(entry);
}

} // namespace MSync
