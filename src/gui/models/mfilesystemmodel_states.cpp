// What a row shows of its exclusion (check state, colour, tool tip) and how
// a toggle of its check box changes the pending sets.
#include "foundation/filesystem.h"
#include "foundation/text.h"
#include "gui/models/mfilesystemitem.h"
#include "gui/models/mfilesystemmodel.h"

#include <QColor>
#include <QDateTime>
#include <QFileIconProvider>
#include <QLocale>

namespace {

// True when at least one entry of the set lies inside root. Compared with insideAny the roles are
// swapped: here the set holds the possible descendants, there the possible ancestors.
// is_path_inside takes the outer path first in both.
bool anyInside(const QSet<QString> &set, const QString &root)
{
    for (const QString &path : set) {
        if (is_path_inside(root, path))
            return true;
    }
    return false;
}

// True when at least one entry of the set is a folder around path; an empty set gives false.
bool insideAny(const QSet<QString> &set, const QString &path)
{
    for (const QString &root : set) {
        if (is_path_inside(root, path))
            return true;
    }
    return false;
}

} // namespace

// Places path among the exclusions by comparing paths alone, without asking m_matcher. The first
// related entry ends the search, and committed entries are searched before pending additions, so a
// path related to both gets the committed answer.
int MFileSystemModel::excludeRelation(const QString &path) const
{
    for (const QString &committed : m_committed) {
        if (committed == path)
            return IsExclude;
        // With /a committed, /a/b is BelowCommitted; once /a is among the pending removals, the
        // same row becomes PendingRemovalRelated.
        if (is_path_inside(committed, path))
            return insideAny(m_pendingRemovals, path) ? PendingRemovalRelated : BelowCommitted;
        // The mirrored case: with /a/b committed, /a is AboveCommitted until an entry inside /a is
        // pending removal.
        if (is_path_inside(path, committed))
            return anyInside(m_pendingRemovals, path) ? PendingRemovalRelated : AboveCommitted;
    }
    for (const QString &added : m_pendingAdditions) {
        if (added == path)
            return IsExclude;
        if (is_path_inside(added, path))
            return BelowPendingAddition;
        if (is_path_inside(path, added))
            return AbovePendingAddition;
    }
    return Unrelated;
}

// The set holds patterns as well as plain paths, since setData stores the pattern when a row is
// excluded by one. A row therefore also counts as removed when the pattern that matches it is in
// the set.
bool MFileSystemModel::isPendingRemoval(const QString &path) const
{
    if (m_pendingRemovals.contains(path))
        return true;
    const QString pattern = m_matcher->matchingPattern(path);
    return !pattern.isEmpty() && m_pendingRemovals.contains(pattern);
}

bool MFileSystemModel::isProtected(const QString &path) const
{
    // The folder itself is compared separately, so the answer does not depend on whether
    // is_path_inside counts a path as inside itself.
    return path == m_appDataPath || is_path_inside(m_appDataPath, path);
}

QVariant MFileSystemModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !index.internalPointer())
        return QVariant();
    const MFileSystemItem *item = itemFor(index);
    const QFileInfo &info = item->info();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0)
            return item->name();
        if (column == 1)
            return info.isDir() ? QVariant() : QVariant(format_size(info.size()));
        if (column == 2)
            return iconProvider()->type(info);
        if (column == 3)
            return QLocale::system().toString(info.lastModified(), QLocale::ShortFormat);
        return QVariant();
    case Qt::DecorationRole:
        return column == 0 ? QVariant(iconProvider()->icon(info)) : QVariant();
    case Qt::ToolTipRole:
        return toolTip(item->path());
    case Qt::ForegroundRole:
        return column == 0 ? foreground(item->path()) : QVariant();
    case Qt::CheckStateRole:
        return column == 0 ? checkState(item->path()) : QVariant();
    default:
        return QVariant();
    }
}

// The first test that hits gives the text. Pending changes come before excludeRelation because
// changePending leaves m_committed alone: an exclusion waiting for its removal would otherwise
// still be reported as IsExclude.
QVariant MFileSystemModel::toolTip(const QString &path) const
{
    if (m_pendingAdditions.contains(path))
        return tr("Exclude added. To confirm press 'Apply'");
    if (isPendingRemoval(path))
        return tr("Exclude removed. To confirm press 'Apply'");
    if (isProtected(path))
        return tr("The client application data folder. Cannot be unexcluded");
    switch (excludeRelation(path)) {
    case BelowCommitted:
        return tr("A folder above is excluded");
    case AboveCommitted:
    case AbovePendingAddition:
        return tr("A subfolder or file is excluded");
    case IsExclude:
        return tr("Excluded by you");
    case PendingRemovalRelated:
        return tr("Parent exclude removed. To confirm press 'Apply'");
    case BelowPendingAddition:
        return tr("Parent exclude added. To confirm press 'Apply'");
    default:
        break;
    }
    // Reached only by paths with no relation to a committed or pending path, so what is left to
    // explain comes from the matcher, such as patterns and built-in rules.
    switch (m_matcher->excludeState(path)) {
    case MExcluder::ExcludedExact:
    case MExcluder::ExcludedBelow:
        return tr("Excluded by you");
    case MExcluder::ExcludedPattern:
    case MExcluder::ExcludedBuiltin:
        return tr("Permanently excluded. Cannot be changed");
    default:
        return QVariant();
    }
}

// The protected folder is gray whatever else applies to it. For other rows, a pending change or a
// relation to a user's exclusion gives black before the matcher is asked, so a built-in rule
// cannot gray them.
QVariant MFileSystemModel::foreground(const QString &path) const
{
    const QColor gray(Qt::gray);
    const QColor black(Qt::black);
    if (isProtected(path))
        return gray;
    if (m_pendingAdditions.contains(path) || isPendingRemoval(path))
        return black;
    if (excludeRelation(path) != Unrelated)
        return black;
    // Relies on the order of the enumerators in MExcluder: ExcludedBuiltin and whatever follows it
    // is gray. Adding or moving a state there changes the colour here.
    return m_matcher->excludeState(path) >= MExcluder::ExcludedBuiltin ? gray : black;
}

// Follows the same sources as toolTip, so a change to one usually needs the other. Pending sets
// win over the relation and the relation over the matcher, which lets the box show a toggle before
// it is applied.
QVariant MFileSystemModel::checkState(const QString &path) const
{
    if (isProtected(path) || m_pendingAdditions.contains(path))
        return Qt::Checked;
    if (isPendingRemoval(path))
        return Qt::Unchecked;
    switch (excludeRelation(path)) {
    case BelowCommitted:
    case IsExclude:
    case BelowPendingAddition:
        return Qt::Checked;
    case AboveCommitted:
    case AbovePendingAddition:
        return Qt::PartiallyChecked;
    case PendingRemovalRelated:
        return Qt::Unchecked;
    default:
        break;
    }
    switch (m_matcher->excludeState(path)) {
    case MExcluder::NotExcluded:
        return Qt::Unchecked;
    case MExcluder::ExcludedBelow:
        return Qt::PartiallyChecked;
    default:
        return Qt::Checked;
    }
}

// The passed value is ignored: the next state follows from the pending sets and the matcher, so a
// call toggles. True is returned only after changePending has run.
bool MFileSystemModel::setData(const QModelIndex &index, const QVariant &, int role)
{
    // Only a row's own check box toggles: never the invisible root, which
    // would stand for the empty path, nor another role.
    if (!index.isValid() || index.model() != this || index.column() != 0
        || role != Qt::CheckStateRole)
        return false;
    const QString path = itemFor(index)->path();
    if (isProtected(path))
        return false;
    // A path that is already pending is taken back out of its set, so a second click on it undoes
    // the first instead of recording an opposite change.
    if (m_pendingAdditions.contains(path)) {
        changePending(m_pendingAdditions, path, false);
        return true;
    }
    if (m_pendingRemovals.contains(path)) {
        changePending(m_pendingRemovals, path, false);
        return true;
    }
    // A row under a committed folder cannot be toggled alone. Once that folder is pending removal,
    // excludeRelation answers PendingRemovalRelated for the row and this test lets it through.
    if (excludeRelation(path) == BelowCommitted)
        return false;
    switch (m_matcher->excludeState(path)) {
    case MExcluder::NotExcluded:
        changePending(m_pendingAdditions, path, true);
        return true;
    case MExcluder::ExcludedExact:
        changePending(m_pendingRemovals, path, true);
        return true;
    case MExcluder::ExcludedPattern: {
        // The pattern is stored instead of the row's path, so the removal shows on each row for
        // which the matcher names this pattern.
        const QString pattern = m_matcher->matchingPattern(path);
        if (pattern.isEmpty())
            return false;
        changePending(m_pendingRemovals, pattern, true);
        return true;
    }
    default:
        return false;
    }
}

// The set must change before the signals go out, because views answer dataChanged by calling data,
// which reads it. Pass a copy of the path, not a reference to an element of the set: remove would
// destroy it before announceStates uses it.
void MFileSystemModel::changePending(QSet<QString> &set, const QString &path, bool add)
{
    if (add)
        set.insert(path);
    else
        set.remove(path);
    announceStates(path);
    emit modelchanged();
}

void MFileSystemModel::announceStates(const QString &key)
{
    // No row comes or goes and none moves: only what rows show of their
    // exclusion changes. A layout change here would also drop the proxy's
    // index mappings while the view still holds the index it passed to
    // setData.
    const bool plainPath = key.startsWith(QLatin1Char('/')) && !key.contains(QLatin1Char('*'))
                           && !key.contains(QLatin1Char('?'));
    if (!plainPath) {
        // A pattern may match rows anywhere in the tree.
        announceBelow(m_root.get());
        return;
    }
    // The folders above the path show a partial state with it, and the rows
    // below it follow it; other rows do not depend on it.
    MFileSystemItem *at = m_root.get();
    // Each part is looked up from the item reached so far, so that the folders on the way are
    // announced too: for /a/b/c these are /a, /a/b and /a/b/c. A part without an item ends the
    // walk, as the model has no deeper row to repaint.
    for (const QString &part : MFileSystemItem::pathParts(key)) {
        at = at->findByPath(QStringList{part});
        if (!at)
            return;
        announceRow(at);
    }
    announceBelow(at);
}

void MFileSystemModel::announceRow(MFileSystemItem *item)
{
    emit dataChanged(indexOf(item, 0), indexOf(item, ColumnCount - 1), stateRoles());
}

// One dataChanged can only cover rows with the same parent, so each folder's children get a signal
// of their own and the recursion goes down level by level.
void MFileSystemModel::announceBelow(MFileSystemItem *item)
{
    const QList<MFileSystemItem *> &children = item->children();
    if (children.isEmpty())
        return;
    const QModelIndex parent = indexOf(item, 0);
    emit dataChanged(index(0, 0, parent),
                     index(int(children.size()) - 1, ColumnCount - 1, parent),
                     stateRoles());
    for (MFileSystemItem *child : children)
        announceBelow(child);
}

// The roles whose values derive from the exclusion. Another such role in data must be added here
// too, or views that honour the role list will not read it again.
QVector<int> MFileSystemModel::stateRoles()
{
    return {Qt::CheckStateRole, Qt::ForegroundRole, Qt::ToolTipRole};
}
