// The Browse page's remote search: the results of the search box shown as a
// search node, and its further pages ("load more"), one request per search
// text at a time.
#include "download/browse/treemodel.h"
#include "foundation/log/logger.h"
#include "gui/browse/mbreadcrumb.h"
#include "gui/browse/searchresultparser.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/mainwindow/mwmainwbutton.h"
#include "ui_mwgui.h"

#include <QDebug>

namespace {

// Shows finished searches in the tree model and fetches their further pages. A new result takes
// the place of the search shown before, becomes the level in the table and gets its own
// breadcrumb; a signal of its node later starts a parser for the next records. m_lazySearches
// holds the text of such a request from its start to its reply. The reply finds its node again by
// that text, because the node can be gone by then.
const Log::LoggerRef mwGuiBrowseSearchLog("GUI");

constexpr int SearchPageSize = 100;
constexpr int BrowsePage = 1;

} // namespace

// Looks at the root's direct children alone. index is written on a match and otherwise left as it
// was, so callers must test the returned node before using it.
treeItem *mwGui::searchNode(const QString &searchText, QModelIndex *index) const
{
    const treeItem *root = m_treeModel->rootItem();
    for (int row = 0; row < root->childCount(); ++row) {
        treeItem *node = root->child(row);
        if (node->isSearch() && node->searchString() == searchText) {
            *index = m_treeModel->index(row, 0);
            return node;
        }
    }
    return nullptr;
}

void mwGui::search_searchResultReady(QList<MWFile *> files, bool ok, QString searchString)
{
    Q_UNUSED(ok)
    // The records are the receiver's.
    if (!m_treeModel) {
        qDeleteAll(files);
        return;
    }
    // Goes first, because removing a row afterwards could shift the row number that
    // addSearchResults() returns.
    removeShownSearch();
    const int row = m_treeModel->addSearchResults(files, searchString);
    const QModelIndex index = m_treeModel->index(row, 0);
    treeItem *node = m_treeModel->itemAt(index);
    if (!node) {
        qDebug() << "Missing tree in searchResultReady..." << index << row
                 << m_treeModel->rootItem()->childCount();
        return;
    }
    QPointer<treeItem> asking(node);
    keep(connect(node, &treeItem::searchMorePlease, this, [this, asking] {
        search_extraSearchRequested(asking);
    }));
    // The first crumb stays: four crumbs shrink to one, and the search becomes the second.
    while (m_breadCrumbs.size() > 1)
        removeLastBreadCrumb();
    addBreadCrumb(node->data(0).toString());
    m_lastCrumbIsSearch = true;
    updateListModel(node, index);
    m_treeModel->updateIndex(index);
    if (m_ui->stackedWidget->currentIndex() != BrowsePage && !m_browseTab->isSelected())
        m_browseTab->forceClickEvent();
}

void mwGui::search_extraSearchRequested(treeItem *node)
{
    if (!node) {
        MLOG_ERROR(mwGuiBrowseSearchLog,
                   QStringLiteral("Could not find itemf for 'load more' search"));
        return;
    }
    if (!node->isSearch()) {
        MLOG_ERROR(mwGuiBrowseSearchLog,
                   QStringLiteral("Lazy search triggered for non searchresult %1 %2")
                       .arg(node->remotePath(), node->data(0).toString()));
        return;
    }
    const QString text = node->searchString();
    if (m_lazySearches.contains(text))
        return;
    MLOG_TRACE(mwGuiBrowseSearchLog, QStringLiteral("Lazy load triggered for %1").arg(text));
    // Entered before run(), so the reply finds its entry however soon it comes.
    m_lazySearches.insert(text, node->remotePath());
    auto *parser = new searchResultParser;
    // A node with 100 children asks for at most 100 records, starting at 100.
    parser->setFirst(node->childCount());
    parser->setMax(SearchPageSize);
    parser->setSearchString(text);
    parser->setContextItem(node);
    // The parser ends itself, and its thread with it, after it reported.
    connect(parser,
            &searchResultParser::completedSearch,
            this,
            [this, text](const QList<MWFile *> &files, bool ok, const QString &) {
                // Passes the captured text, not the reported one, so the key removed is the key
                // inserted.
                search_extraSearchResultReady(files, ok, text);
            });
    parser->run();
}

void mwGui::search_extraSearchResultReady(QList<MWFile *> files, bool ok, QString searchString)
{
    Q_UNUSED(ok)
    if (!m_treeModel || !m_lazySearches.contains(searchString)) {
        MLOG_ERROR(mwGuiBrowseSearchLog,
                   QStringLiteral("Could not locate lazy search request on return..."));
        qDeleteAll(files);
        return;
    }
    // Dropped before the node is looked up: an entry left behind for a removed search would block
    // later requests for the same text.
    m_lazySearches.remove(searchString);
    QModelIndex index;
    treeItem *node = searchNode(searchString, &index);
    if (!node) {
        // The search was removed meanwhile.
        qDeleteAll(files);
        return;
    }
    // Ends the node's ask for more, with or without results.
    m_treeModel->appendSearchResults(index, files);
    // The model has the new records either way; the table and the crumb need a refresh only while
    // this search is the level shown.
    if (shownSourceRoot() != index)
        return;
    updateListModel(node, index);
    if (m_lastCrumbIsSearch) {
        m_breadCrumbs.last()->setCurrent(node->data(0).toString());
    }
}
