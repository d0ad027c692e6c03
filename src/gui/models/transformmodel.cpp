/*
 * Lists failed name fixes and blocked operations as table rows and keeps lookup tables beside
 * them. Rows carry growing arrival numbers, and the key and path hashes store those numbers
 * instead of row positions, so dropping one row leaves the entries of the others valid; rowOfOrder
 * turns a number into the current row. The slots look up what a report concerns and then go
 * through append, drop or replace, which keep the rows, both hashes and the counters in step.
 */
#include "gui/models/transformmodel.h"

#include "foundation/log/logger.h"
#include "gui/models/transformmodelitem.h"
#include "sync/core/transforms/transformindex.h"

#include <algorithm>

namespace {

const Log::LoggerRef transformModelLog("TRM");

} // namespace

transformmodel::transformmodel(QObject *parent)
    : QAbstractItemModel(parent)
    , m_texts(std::make_shared<const blockitem::Texts>())
{
    // Transforms arrive through queued connections, and Qt can queue only arguments whose types
    // are registered.
    transforms::register_meta_types();
}

transformmodel::transformmodel(const QString &productName,
                               TextFunction title,
                               TextFunction details,
                               QObject *parent)
    : transformmodel(parent)
{
    setTexts(productName, std::move(title), std::move(details));
}

transformmodel::~transformmodel()
{
    for (const Row &row : qAsConst(m_rows))
        delete row.item;
}

QModelIndex transformmodel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    // The index carries the item's pointer, so it must not be used once the row's item has been
    // deleted.
    return createIndex(row, column, m_rows.at(row).item);
}

QModelIndex transformmodel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int transformmodel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int transformmodel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant transformmodel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    if (role == Qt::EditRole || role == Qt::CheckStateRole)
        return QVariant();
    // Column 0 asks the row for nothing (the window's button covers it),
    // column 1 for the path.
    return m_rows.at(index.row()).item->data(index.column(), role);
}

QVariant transformmodel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return QObject::tr("Description");
    case 1:
        return QObject::tr("Path");
    default:
        return QVariant();
    }
}

Qt::ItemFlags transformmodel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Column 0 is editable so that the list window can keep its button open.
    if (index.column() == 0)
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void transformmodel::attach(std::shared_ptr<transforms::index> index)
{
    if (!index)
        return;
    // The shared pointer keeps the transform index alive at least as long as the model holds it.
    m_index = std::move(index);
    m_index->attach(this);
}

void transformmodel::setProductName(const QString &productName)
{
    m_productName = productName;
    // The texts are shared as const, so a change builds a copy and swaps the pointer. Whoever
    // still holds the old object keeps the old texts.
    auto texts = std::make_shared<blockitem::Texts>(*m_texts);
    texts->productName = productName;
    m_texts = std::move(texts);
}

void transformmodel::setBlockTexts(TextFunction shortText, TextFunction longText)
{
    auto texts = std::make_shared<blockitem::Texts>(*m_texts);
    texts->shortText = std::move(shortText);
    texts->longText = std::move(longText);
    m_texts = std::move(texts);
}

void transformmodel::setTexts(const QString &productName, TextFunction title, TextFunction details)
{
    setProductName(productName);
    setBlockTexts(std::move(title), std::move(details));
}

QString transformmodel::titleFor(int action) const
{
    return m_texts->shortText ? m_texts->shortText(action) : QString();
}

QString transformmodel::detailsFor(int action) const
{
    return m_texts->longText ? m_texts->longText(action) : QString();
}

transformmodeliteminterface *transformmodel::itemForId(int itemType, int id) const
{
    const auto found = m_byKey.constFind(Key{itemType, id});
    if (found == m_byKey.constEnd())
        return nullptr;
    // A number found in m_byKey belongs to a listed row, so rowOfOrder cannot give -1 here as long
    // as append and drop keep the two together.
    return m_rows.at(rowOfOrder(*found)).item;
}

void transformmodel::forEachIndex(const std::function<void(const QModelIndex &)> &fn,
                                  int column) const
{
    for (int row = 0; row < m_rows.size(); ++row)
        fn(index(row, column));
}

void transformmodel::refresh()
{
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void transformmodel::added(transforms::transform_ptr tr)
{
    if (!tr)
        return;
    auto *item = new transformmodelitem(tr, m_productName);
    const auto listed = m_byKey.constFind(Key{transformmodeliteminterface::FixItem, tr->id()});
    // A fix listed already keeps its row and arrival number. Its id is the same, so the entry in
    // m_byKey stays right without an update.
    if (listed != m_byKey.constEnd())
        replace(rowOfOrder(*listed), item, tr->path());
    else
        append(item, tr->path());
}

void transformmodel::removed(transforms::transform_ptr tr)
{
    if (!tr)
        return;
    const auto listed = m_byKey.constFind(Key{transformmodeliteminterface::FixItem, tr->id()});
    if (listed == m_byKey.constEnd()) {
        MLOG_WARN(transformModelLog,
                  QStringLiteral("Non existant transform : %1 removed").arg(tr->id()));
        return;
    }
    drop(rowOfOrder(*listed));
}

void transformmodel::added_block(transforms::blockerror_ptr br)
{
    if (!br)
        return;
    // This lookup serves the trace line only. Its row number may be stale after the first drop
    // below, so the path is looked up again there.
    const int same = firstRowOfPath(br->text);
    if (same >= 0)
        MLOG_TRACE(transformModelLog,
                   QStringLiteral("Duplicate block add:[%2 != %3] %1")
                       .arg(br->text,
                            QString::number(br->blockId),
                            QString::number(m_rows.at(same).item->id())));
    auto *item = new blockitem(br->blockId, br->type, br->text, br->detail, m_texts);
    item->value = br->value;
    item->errorId = br->id;
    const auto listed = m_byKey.constFind(Key{transformmodeliteminterface::BlockItem, br->blockId});
    // The same block again takes the place of its own row.
    if (listed != m_byKey.constEnd())
        drop(rowOfOrder(*listed));
    // The path may belong to a fix as well as to a block, and only the first such row goes.
    // Suppose row 0 is block 7 on /a and row 1 a fix on /b: block 7 reported again on /b drops row
    // 0, finds /b now at row 0, drops that too and ends as the only row.
    const int replaced = firstRowOfPath(br->text);
    if (replaced >= 0)
        drop(replaced);
    append(item, br->text);
}

void transformmodel::removed_block(int block_id)
{
    const auto listed = m_byKey.constFind(Key{transformmodeliteminterface::BlockItem, block_id});
    if (listed == m_byKey.constEnd()) {
        MLOG_WARN(transformModelLog,
                  QStringLiteral("Non existant block transform : %1 removed").arg(block_id));
        return;
    }
    drop(rowOfOrder(*listed));
}

int transformmodel::rowOfOrder(quint64 order) const
{
    // Binary search works because append hands out rising numbers at the end and neither drop nor
    // replace reorders rows. With orders 0, 2 and 5, a search for 2 gives row 1, while 3 stops at
    // the row of 5, does not match and gives -1.
    const auto found =
        std::lower_bound(m_rows.cbegin(), m_rows.cend(), order, [](const Row &row, quint64 wanted) {
            return row.order < wanted;
        });
    if (found == m_rows.cend() || found->order != order)
        return -1;
    return int(found - m_rows.cbegin());
}

int transformmodel::firstRowOfPath(const QString &path) const
{
    quint64 first = 0;
    bool any = false;
    // Equal keys lie side by side in the hash, but not in arrival order, so the smallest number is
    // picked: 4 and 2 under one path give the row of 2.
    for (auto it = m_byPath.constFind(path); it != m_byPath.constEnd() && it.key() == path; ++it) {
        if (!any || *it < first)
            first = *it;
        any = true;
    }
    return any ? rowOfOrder(first) : -1;
}

void transformmodel::append(transformmodeliteminterface *item, const QString &path)
{
    // Numbers are not reused, even after a drop, so an old one cannot point at a newer row. The
    // caller makes sure that the key is not listed yet, since the insert into m_byKey would
    // overwrite its entry.
    const quint64 order = m_nextOrder++;
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
    m_rows.append(Row{order, item, path});
    m_byKey.insert(Key{item->itemType(), item->id()}, order);
    m_byPath.insert(path, order);
    count(item, 1);
    endInsertRows();
}

void transformmodel::drop(int row)
{
    // A copy, because slots connected to removed_id may change m_rows and would leave a reference
    // dangling.
    const Row gone = m_rows.at(row);
    emit removed_id(gone.item->itemType(), gone.item->id());
    // A window may have changed the rows on removed_id.
    row = rowOfOrder(gone.order);
    // The row went during the signal, and its item was deleted with it; gone.item must not be
    // touched any more.
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    m_byKey.remove(Key{gone.item->itemType(), gone.item->id()});
    unindexPath(gone);
    count(gone.item, -1);
    endRemoveRows();
    // Deleted only after endRemoveRows, so that the item still exists while views are told of the
    // removal.
    delete gone.item;
}

void transformmodel::replace(int row, transformmodeliteminterface *item, const QString &path)
{
    Row &listed = m_rows[row];
    // The old path and the old item's action are needed to undo its index entry and count, so both
    // steps come before the delete and the overwriting. The new path is then indexed under the old
    // arrival number.
    unindexPath(listed);
    count(listed.item, -1);
    delete listed.item;
    listed.item = item;
    listed.path = path;
    m_byPath.insert(path, listed.order);
    count(item, 1);
    emit dataChanged(index(row, 0), index(row, 1));
}

void transformmodel::unindexPath(const Row &row)
{
    for (auto it = m_byPath.find(row.path); it != m_byPath.end() && it.key() == row.path; ++it) {
        // Several rows can share a path, so the arrival number decides which entry goes. The loop
        // ends at once, as erasing invalidates the iterator.
        if (*it == row.order) {
            m_byPath.erase(it);
            return;
        }
    }
}

void transformmodel::count(const transformmodeliteminterface *item, int change)
{
    // Only block rows are counted, and the check also makes the cast below valid. A row is counted
    // with 1 when listed and -1 when it leaves, so its action must not change in between or the
    // counters drift.
    if (item->itemType() != transformmodeliteminterface::BlockItem)
        return;
    switch (static_cast<const blockitem *>(item)->action) {
    case 1:
        m_counts.deleteFiles += change;
        break;
    case 2:
        m_counts.deleteFolders += change;
        break;
    case 5:
    case 6:
    case 7:
    case 10:
        m_counts.downloads += change;
        break;
    case 3:
    case 4:
    case 8:
    case 9:
        m_counts.uploads += change;
        break;
    default:
        break;
    }
}
