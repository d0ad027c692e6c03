// How rows come and go: listings, searches, and emptied or removed nodes.
#include "download/browse/mwfolder.h"
#include "download/browse/treemodel.h"
#include "foundation/log/logger.h"

#include <QDebug>

namespace {

const Log::LoggerRef treeModelFillLog("TREEMODEL");

const QLatin1String Completed("COMPLETED");

} // namespace

void treeModel::appendRows(treeItem *node,
                           const QModelIndex &index,
                           const QList<treeItem *> &children)
{
    if (children.isEmpty())
        return;
    const int first = node->childCount();
    beginInsertRows(index, first, first + children.size() - 1);
    for (treeItem *child : children) {
        if (child->isRevision())
            node->appendRevision(child);
        else if (child->isFile())
            node->appendFile(child);
        else
            node->appendChild(child);
    }
    endInsertRows();
}

bool treeModel::updateFolder(treeItem *node, const QModelIndex &index, const MWFolder &listing)
{
    // The rows are made first and announced as one insertion: only names
    // (or revision numbers) not yet under the node, each once. A name shown
    // already takes the listing's state: the folder may be opened again
    // after a delete at the service.
    QList<treeItem *> children;
    QSet<QString> names;
    bool refreshed = false;
    const auto take = [&](treeItem *child) {
        const QString name = child->data(0).toString();
        if (node->hasChildKey(name) || names.contains(name)) {
            treeItem *shown = node->childWithKey(name);
            if (shown && !shown->isFile() && !shown->isParentLink()
                && shown->isDeleted() != child->isDeleted()) {
                shown->setDeleted(child->isDeleted());
                refreshed = true;
            }
            delete child;
            return;
        }
        names.insert(name);
        children.append(child);
    };

    if (!node->isFile())
        take(new treeItem(QStringLiteral(".."), node));
    if (listing.deleted)
        MLOG_WARN(treeModelFillLog,
                  QStringLiteral("Deleted folder detected : %1").arg(listing.path));

    bool inTrash = false;
    for (const treeItem *at = node; at && at != m_root; at = at->parentItem())
        inTrash = inTrash || at->kind() == TrashKind;

    const QList<MWFolderEntry> folders = listing.folders();
    for (const MWFolderEntry &entry : folders) {
        auto *folder = new treeItem(entry.name, node);
        folder->setDeleted(entry.deleted || node->isDeleted());
        take(folder);
    }
    appendRows(node, index, children);

    if (node->isFile())
        fillRevisions(node, index, listing, inTrash);
    else
        refreshed = fillFiles(node, index, listing, inTrash) || refreshed;
    if (refreshed && node->childCount() > 0)
        emit dataChanged(this->index(0, 0, index),
                         this->index(node->childCount() - 1, ColumnCount - 1, index));
    return true;
}

bool treeModel::fillFiles(treeItem *node,
                          const QModelIndex &index,
                          const MWFolder &listing,
                          bool inTrash)
{
    // Each name is claimed in the node's own key set as its row is made, so
    // that the rows announced are exactly the ones added. A file shown
    // already takes the listing's values instead (true when one did).
    bool refreshed = false;
    const bool relisted = node->fileCount() > 0;
    QSet<const treeItem *> settled;
    QList<treeItem *> children;
    const QVector<MWFile> &files = listing.fileRecords();
    children.reserve(files.size());
    node->reserveChildren(files.size());
    treeItem::expectNodes(files.size());
    for (const MWFile &file : files) {
        if (!inTrash && file.state() != Completed)
            continue;
        if (node->hasChildKey(file.name)) {
            // Only a row of an earlier listing, once: a name twice in this
            // listing keeps its first entry.
            treeItem *shown = node->childWithKey(file.name);
            if (relisted && shown && shown->isFile() && !settled.contains(shown)) {
                settled.insert(shown);
                shown->refreshFile(&file);
                refreshed = true;
            }
            continue;
        }
        auto *child = new treeItem(&file, node);
        if (node->claimChildKey(child)) {
            children.append(child);
            if (relisted)
                settled.insert(child);
        } else {
            delete child;
        }
    }
    treeItem::expectNodes(0);
    if (children.isEmpty())
        return refreshed;
    const int first = node->childCount();
    beginInsertRows(index, first, first + children.size() - 1);
    for (treeItem *child : qAsConst(children))
        node->appendClaimedFile(child);
    endInsertRows();
    return refreshed;
}

void treeModel::fillRevisions(treeItem *node,
                              const QModelIndex &index,
                              const MWFolder &listing,
                              bool inTrash)
{
    QList<treeItem *> children;
    QSet<qint32> numbers;
    const QList<MWRevision> revisions = listing.revisions();
    for (const MWRevision &revision : revisions) {
        if (!inTrash && revision.state != Completed)
            continue;
        // Once a revision passed, the file's revisions count as loaded,
        // whether this one is new or not.
        node->setRevisionsLoaded();
        const qint32 number = qint32(revision.number);
        if (node->hasRevisionNumber(number) || numbers.contains(number))
            continue;
        numbers.insert(number);
        children.append(new treeItem(&revision, node));
    }
    appendRows(node, index, children);
}

int treeModel::addSearchResults(const QList<MWFile *> &files, const QString &searchText)
{
    auto *search = new treeItem(tr(" Search : %1").arg(searchText), m_root);
    search->makeSearch(searchText);
    for (MWFile *file : files) {
        search->appendFile(new treeItem(file, searchText, search));
        delete file;
    }

    int row = -1;
    if (m_searches.contains(searchText)) {
        // The same text again: its node is replaced, at its place.
        for (int at = 0; at < m_root->childCount() && row < 0; ++at) {
            const treeItem *node = m_root->child(at);
            if (node->isSearch() && node->searchString() == searchText)
                row = at;
        }
    }
    if (row >= 0) {
        removeTopLevelRow(row);
        qDebug() << "updated search" << searchText << " pos" << row;
    } else {
        row = m_root->childCount() - m_searchCount;
        qDebug() << "inserted search" << searchText << " pos" << row;
    }
    beginInsertRows(QModelIndex(), row, row);
    m_root->insertChild(search, row);
    endInsertRows();
    ++m_searchCount;
    m_searches.append(searchText);
    // One search node stays: the one shown before goes, its text with it.
    while (m_searchCount > 1) {
        const int last = m_root->childCount() - 1;
        if (!m_root->child(last)->isSearch())
            break;
        removeTopLevelRow(last);
    }
    return search->row();
}

void treeModel::appendSearchResults(const QModelIndex &searchIndex, const QList<MWFile *> &files)
{
    treeItem *search = itemAt(searchIndex);
    if (!search || !search->isSearch()) {
        qDeleteAll(files);
        return;
    }
    QList<treeItem *> children;
    QSet<QString> paths;
    for (MWFile *file : files) {
        auto *result = new treeItem(file, search->searchString(), search);
        delete file;
        const QString path = result->remotePath();
        if (search->hasChildKey(path) || paths.contains(path)) {
            delete result;
            continue;
        }
        paths.insert(path);
        children.append(result);
    }
    appendRows(search, searchIndex.sibling(searchIndex.row(), 0), children);
    search->searchMoreEnded();
}

void treeModel::removeTopLevelRow(int row)
{
    treeItem *node = m_root->child(row);
    if (!node) {
        m_root->takeChild(row); // logs the row that is not there
        return;
    }
    beginRemoveRows(QModelIndex(), row, row);
    m_root->takeChild(row);
    endRemoveRows();
    if (node->isSearch()) {
        --m_searchCount;
        m_searches.removeAll(node->searchString());
    }
    // Later: the node may be the one whose signal or paint brought us here.
    node->deleteLater();
}

bool treeModel::setData(const QModelIndex &index, const QVariant &, int role)
{
    treeItem *node = itemAt(index);
    if (!node || role != Qt::CheckStateRole || index.column() != 0 || !node->isSearch()
        || node->parentItem() != m_root)
        return false;
    qDebug() << "Removing search..." << index;
    const QString text = node->searchString();
    removeTopLevelRow(index.row());
    emit removedSearch(text);
    return true;
}

void treeModel::invalidateRow(const QModelIndex &index)
{
    treeItem *node = itemAt(index);
    if (!node) {
        MLOG_TRACE(treeModelFillLog, QStringLiteral("No item to invalidate"));
        return;
    }
    if (node->childCount() == 0) {
        node->clearChildren();
        return;
    }
    // The rows leave first; their nodes are deleted once no index can
    // reach them.
    beginRemoveRows(index.sibling(index.row(), 0), 0, node->childCount() - 1);
    const QList<treeItem *> children = node->takeChildren();
    endRemoveRows();
    qDeleteAll(children);
}
