/*
 * Cuts the Browse tree down to a four-column table and adapts text, colour and flags to the mode.
 * The column filter picks the source columns, and the base class numbers those it keeps from 0, so
 * data, headerData and flags work in proxy columns. itemAt leads from a proxy index back to the
 * tree node, whose state decides the special cases. What a mode does not override falls through to
 * the base class.
 */
#include "gui/browse/mwmodelfilterproxy.h"

#include "download/browse/treeitem.h"
#include "download/browse/treemodel.h"

#include <QColor>
#include <QSize>

mwModelFilterProxy::mwModelFilterProxy(int mode)
    : m_mode(mode)
{}

treeItem *mwModelFilterProxy::itemAt(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    const auto *tree = qobject_cast<const treeModel *>(sourceModel());
    return tree ? tree->itemAt(mapToSource(index)) : nullptr;
}

QVariant mwModelFilterProxy::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const int column = index.column();
    if (role == Qt::TextAlignmentRole && column >= 0 && column < ProxyColumnCount) {
        const Qt::Alignment horizontal = column == 1 ? Qt::AlignRight : Qt::AlignLeft;
        return int(horizontal | Qt::AlignVCenter);
    }
    if (m_mode == BrowseMode) {
        if (role == Qt::ForegroundRole) {
            const treeItem *node = itemAt(index);
            if (node && node->isDeleted())
                return QColor(Qt::gray);
        } else if (role == Qt::DisplayRole && column == 0) {
            // A file or folder deleted on the service stays listed in its
            // folder, greyed: its name says why. In the Trash every entry is.
            const treeItem *node = itemAt(index);
            if (node && node->isDeleted() && !node->isInTrash() && !node->isParentLink())
                return tr("%1 (deleted)").arg(QSortFilterProxyModel::data(index, role).toString());
        } else if (role == Qt::SizeHintRole && column == 3) {
            // The source gives no height, so -1 leaves it to the view.
            const QSize source = QSortFilterProxyModel::data(index, role).toSize();
            return QSize(ShareColumnWidth, source.isValid() ? source.height() : -1);
        }
    } else if (m_mode == RevisionsMode) {
        // Source column 5 lands in proxy column 3, where its text is blanked to leave the cell to
        // the row buttons.
        if ((role == Qt::DisplayRole && column == 3) || role == Qt::DecorationRole)
            return QVariant();
    }
    return QSortFilterProxyModel::data(index, role);
}

QVariant mwModelFilterProxy::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The titles are fixed here and the source is not asked, so they do not depend on a source
    // being set.
    if (orientation != Qt::Horizontal || !hasColumns() || section < 0
        || section >= ProxyColumnCount)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(section == 1 ? Qt::AlignRight : Qt::AlignLeft);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return tr("Name");
    case 1:
        return tr("Size");
    case 2:
        return tr("Modified");
    default:
        return m_mode == BrowseMode ? tr("Shared") : QString();
    }
}

Qt::ItemFlags mwModelFilterProxy::flags(const QModelIndex &index) const
{
    if (m_mode == BrowseMode && index.isValid() && index.column() == 0) {
        const treeItem *node = itemAt(index);
        // The flags of a search node are replaced, not extended: whatever else the source allows
        // is dropped.
        if (node && node->isSearch())
            return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    }
    return QSortFilterProxyModel::flags(index);
}

// Ignores the parent and the source: a view sees four columns even where the filter lets more
// through.
int mwModelFilterProxy::columnCount(const QModelIndex &) const
{
    return hasColumns() ? ProxyColumnCount : 0;
}

bool mwModelFilterProxy::filterAcceptsColumn(int sourceColumn, const QModelIndex &) const
{
    switch (m_mode) {
    case BrowseMode:
        // Source columns 0, 2, 3 and 9 become proxy columns 0, 1, 2 and 3, so the share column is
        // 3 for the view and 9 in the source.
        return sourceColumn == 0 || sourceColumn == 2 || sourceColumn == 3 || sourceColumn >= 9;
    case RevisionsMode:
        // Column 6 falls beyond the four reported columns.
        return sourceColumn == 0 || sourceColumn == 2 || sourceColumn == 3 || sourceColumn == 5
               || sourceColumn == 6;
    default:
        return false;
    }
}

// Keeps all rows; the base class would test its filter pattern here.
bool mwModelFilterProxy::filterAcceptsRow(int, const QModelIndex &) const
{
    return true;
}
