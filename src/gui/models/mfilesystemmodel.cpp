/*
 * Builds the folder tree for Qt's views and carries exclusion changes between the editor and the
 * backup folder model. An index holds its item as internal pointer, and itemFor turns it back,
 * with the invisible root standing for the invalid index. Rows appear when openPath or expandTo
 * reads a folder, and the AddHook wraps each such read in the insert calls views rely on.
 * commitExcludes updates the matcher and emits updatedExcludes; the pending sets shrink only when
 * excludesAdded and excludesRemoved come back with the paths.
 */
#include "gui/models/mfilesystemmodel.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "gui/models/mfilesystemitem.h"
#include "gui/models/mountpointmodel.h"

#include <QDir>
#include <QFileIconProvider>

namespace {

const Log::LoggerRef fileSystemModelLog("MFSM");

// Created at the first iconProvider call, not at program start, and shared by all callers, who
// must not delete it.
Q_GLOBAL_STATIC(QFileIconProvider, sharedIconProvider)

} // namespace

MFileSystemModel::MFileSystemModel(const QString &path, MountpointModel *model, QObject *parent)
    : QAbstractItemModel(parent)
    , m_model(model)
    , m_matcher(std::make_unique<MExcluder>())
    , m_currentPath(path)
    , m_headers({tr("Name"), tr("Size"), tr("Type"), tr("Date Modified")})
{
    // The matcher has to be filled before any item exists: an item asks it about its path once, in
    // its constructor, and stores the answer.
    const MExcluder::MExcludes excludes = m_model->excludeMap();
    for (auto it = excludes.cbegin(); it != excludes.cend(); ++it)
        m_matcher->add(it.value());
    m_committed = m_matcher->absolutePatterns();
    m_committed.sort();
    // With a single copy of each pattern left, the removeOne in excludesRemoved is enough to drop
    // a path entirely.
    m_committed.removeDuplicates();

    // The drive level: the one file-system root here. Backup folders on
    // network mounts lie below it like any other, so they add nothing.
    m_root = std::make_unique<MFileSystemItem>(m_matcher.get());
    const QFileInfoList drives = QDir::drives();
    for (const QFileInfo &drive : drives) {
        // For "/" left(3) is just "/", so that drive passes this test and gets its row.
        if (drive.absoluteFilePath().left(3).compare(QLatin1String("A:/"), Qt::CaseInsensitive)
            == 0)
            continue;
        // The item appends itself to the root, which also deletes it, so the pointer needs no
        // keeping. No insert is announced because no view can be attached during construction.
        new MFileSystemItem(drive, m_matcher.get(), m_root.get());
    }
}

// Members go in reverse order of declaration, so m_root and its items are deleted before
// m_matcher, to which each item holds a raw pointer. Keep that order in the class.
MFileSystemModel::~MFileSystemModel() = default;

QFileIconProvider *MFileSystemModel::iconProvider()
{
    return sharedIconProvider();
}

QModelIndex MFileSystemModel::index(int row, int column, const QModelIndex &parent) const
{
    // Only column 0 has children, as is usual for Qt trees; rowCount applies the same rule, and
    // the two must agree.
    if (parent.isValid() && parent.column() != 0)
        return QModelIndex();
    if (row < 0 || column < 0 || column >= ColumnCount)
        return QModelIndex();
    const MFileSystemItem *parentItem = itemFor(parent);
    if (row >= parentItem->children().size())
        return QModelIndex();
    return createIndex(row, column, parentItem->children().at(row));
}

QModelIndex MFileSystemModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return QModelIndex();
    const auto *item = static_cast<MFileSystemItem *>(child.internalPointer());
    // Items at the drive level have the root as parent, for which indexOf gives the invalid index,
    // so they come out as top-level rows.
    if (!item || !item->parentItem())
        return QModelIndex();
    return indexOf(item->parentItem(), 0);
}

int MFileSystemModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return int(itemFor(parent)->children().size());
}

int MFileSystemModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

QVariant MFileSystemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
        || section >= m_headers.size())
        return QVariant();
    return m_headers.at(section);
}

Qt::ItemFlags MFileSystemModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // The flags ask nothing about the path, so every valid index counts as checkable; a path that
    // must not change has to be refused elsewhere.
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
}

QModelIndex MFileSystemModel::indexOf(MFileSystemItem *item, int column) const
{
    if (!item || item->isRoot())
        return QModelIndex();
    // The row is searched for among the siblings at each call, so it stays right after inserts but
    // costs more in large folders.
    return createIndex(item->row(), column, item);
}

MFileSystemItem::AddHook MFileSystemModel::rowsInserted()
{
    // Rows appear below folders read for the first time: announced as
    // inserted, so that views and proxies keep the indexes they hold.
    return [this](MFileSystemItem *folder, int first, int last, bool before) {
        // loadChildren calls the hook in pairs and only when there are entries to add: three
        // entries in a folder without rows give first 0 and last 2. An unpaired call would leave
        // the model stuck in the middle of an insert.
        if (before)
            beginInsertRows(indexOf(folder, 0), first, last);
        else
            endInsertRows();
    };
}

QModelIndex MFileSystemModel::openPath(const QString &path)
{
    // Recorded before the look-up, so currentPath gives the path last asked for even when it could
    // not be opened.
    m_currentPath = path;
    // Each pass of a network path adds one level, so a pass more than
    // there are elements means a level that never matches its own path.
    return openPath(path, int(path.split(QLatin1Char('/')).size()) + 1);
}

QModelIndex MFileSystemModel::openPath(const QString &path, int passesLeft)
{
    // "//a/b" splits into "", "", "a" and "b", so it starts with 5 passes.
    if (passesLeft <= 0) {
        MLOG_WARN(fileSystemModelLog, QStringLiteral("cannot open path [%1]").arg(path));
        return QModelIndex();
    }
    const MFileSystemItem::AddHook announce = rowsInserted();
    if (MFileSystemItem *item = m_root->findOrLoad(MFileSystemItem::pathParts(path), announce)) {
        // findOrLoad reads the folders above the item but not the item itself. The result is
        // ignored: a file or an unreadable folder still yields its index, just without rows below
        // it.
        item->loadChildren(announce);
        return indexOf(item, 0);
    }
    if (!path.startsWith(QLatin1String("//")) || !path_exists(path))
        return QModelIndex();
    // A network path that the drive level does not cover: add the first
    // level of it that is missing.
    const QStringList elements = path.split(QLatin1Char('/'));
    // The first three elements of "//a/b/c" are "", "" and "a", joined to "//a". While a child
    // with that path exists, the loop goes down and the prefix grows to "//a/b", then "//a/b/c".
    int next = 3;
    QString prefix = elements.mid(0, next).join(QLatin1Char('/'));
    MFileSystemItem *above = m_root.get();
    while (MFileSystemItem *child = above->childByPath(prefix)) {
        // Every level has its item already, yet the look-up by name missed the path; another pass
        // would change nothing.
        if (next >= elements.size())
            return QModelIndex();
        above = child;
        prefix += QLatin1Char('/') + elements.at(next++);
    }
    const int row = int(above->children().size());
    // The item's constructor appends it to the children of above, so it must run between the begin
    // and end calls, and its row is the old child count.
    beginInsertRows(indexOf(above, 0), row, row);
    auto *level = new MFileSystemItem(QFileInfo(prefix), m_matcher.get(), above);
    endInsertRows();
    if (level->path() != prefix) {
        // Its path (the canonical one at the drive level) differs from the
        // prefix, so the next pass would miss it and make it again.
        MLOG_WARN(fileSystemModelLog,
                  QStringLiteral("cannot add level [%1] of [%2]").arg(prefix, path));
        // The destructor takes the item out of its parent's list, which is why the delete stands
        // inside the announced removal.
        beginRemoveRows(indexOf(above, 0), row, row);
        delete level;
        endRemoveRows();
        return QModelIndex();
    }
    return openPath(path, passesLeft - 1);
}

QModelIndex MFileSystemModel::expandTo(const QString &path)
{
    m_currentPath = path;
    // Reads no folders on the way: when a folder above path has not been loaded yet, nothing is
    // found and the result is the invalid index.
    MFileSystemItem *item = m_root->findByPath(MFileSystemItem::pathParts(path));
    if (item && !item->isRoot() && !item->isLoaded())
        item->loadChildren(rowsInserted());
    return indexForPath(path, 0);
}

QModelIndex MFileSystemModel::indexForPath(const QString &path, int column) const
{
    if (path.isEmpty())
        return QModelIndex();
    return indexOf(m_root->findByPath(MFileSystemItem::pathParts(path)), column);
}

QString MFileSystemModel::pathOf(const QModelIndex &index) const
{
    const MFileSystemItem *item = itemFor(index);
    return item->isRoot() ? QString() : item->path();
}

MFileSystemItem *MFileSystemModel::itemFor(const QModelIndex &index) const
{
    // Never returns null: the invalid index means the root, so rowCount of the invalid index
    // counts the drive level.
    if (index.isValid() && index.internalPointer())
        return static_cast<MFileSystemItem *>(index.internalPointer());
    return m_root.get();
}

bool MFileSystemModel::isDir(const QModelIndex &index) const
{
    const MFileSystemItem *item = itemFor(index);
    return !item->isRoot() && item->info().isDir();
}

bool MFileSystemModel::hasPendingChanges() const
{
    return !m_pendingAdditions.isEmpty() || !m_pendingRemovals.isEmpty();
}

void MFileSystemModel::commitExcludes()
{
    // Both maps file their paths under the key -1, as this model does not tie a path to a
    // mountpoint.
    MExcluder::MExcludes added;
    MExcluder::MExcludes removed;
    for (const QString &path : qAsConst(m_pendingAdditions)) {
        added.insert(-1, path);
        m_matcher->add(path);
    }
    for (const QString &path : qAsConst(m_pendingRemovals)) {
        removed.insert(-1, path);
        m_matcher->remove(path);
    }
    // The matcher decides the rows' states from now on.
    const QList<QString> changed = added.values() + removed.values();
    // Announced only after the matcher has taken all additions and removals, because views may
    // read the new states while dataChanged is being delivered.
    for (const QString &path : changed)
        announceStates(path);
    // Comes last because a directly connected receiver may call excludesAdded or excludesRemoved
    // at once, and these take paths out of the sets looped over above. Until they do,
    // hasPendingChanges stays true.
    emit updatedExcludes(added, removed);
}

void MFileSystemModel::cancelExcludes()
{
    // The paths are copied first, since the sets must be empty by the time the rows are announced.
    // The matcher needs no undoing: pending paths reach it only through commitExcludes.
    const QList<QString> dropped = m_pendingAdditions.values() + m_pendingRemovals.values();
    m_pendingAdditions.clear();
    m_pendingRemovals.clear();
    // The rows show their stored states again; the editor that cancelled
    // hides its bar itself.
    for (const QString &path : dropped)
        announceStates(path);
}

void MFileSystemModel::excludesAdded(int mountpointId, QStringList paths, bool)
{
    bool pendingChanged = false;
    for (const QString &path : qAsConst(paths)) {
        // remove stands on the left of || so that it runs for every path; the other way round, the
        // first hit would leave later paths pending.
        pendingChanged = m_pendingAdditions.remove(path) || pendingChanged;
        MLOG_TRACE(fileSystemModelLog,
                   QStringLiteral("adding exclude for path [%1] on mountpoint %2")
                       .arg(path)
                       .arg(mountpointId));
        // Done for paths that were never pending here too, so excludes added elsewhere also show.
        // The mountpoint id only goes to the log, as one matcher serves all backup folders.
        m_matcher->add(path);
        announceStates(path);
    }
    if (pendingChanged)
        emit modelchanged();
}

void MFileSystemModel::excludesRemoved(int mountpointId, QStringList paths)
{
    bool pendingChanged = false;
    for (const QString &path : qAsConst(paths)) {
        pendingChanged = m_pendingRemovals.remove(path) || pendingChanged;
        // An exclude removed no longer decides the rows' states.
        m_committed.removeOne(path);
        MLOG_TRACE(fileSystemModelLog,
                   QStringLiteral("removing path [%1] from excludes on mountpoint %2")
                       .arg(path)
                       .arg(mountpointId));
        m_matcher->remove(path);
        announceStates(path);
    }
    // At most one signal per report, however many paths it names, and none when no pending removal
    // was settled.
    if (pendingChanged)
        emit modelchanged();
}
