// The Browse page: listings, navigation, the breadcrumb trail, the selection
// and the list menu. Restore and file details, sharing and search live in
// mwgui_browse_restore.cpp, mwgui_browse_share.cpp and mwgui_browse_search.cpp.
#include "download/browse/treemodel.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/browse/mbreadcrumb.h"
#include "gui/browse/mwmodelfilterproxy.h"
#include "gui/browse/searchbutton.h"
#include "gui/mainwindow/browsedelegates.h"
#include "gui/mainwindow/emptyviewhint.h"
#include "gui/mainwindow/mwgui.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/stub.h"
#include "ui_mwgui.h"

#include <QAction>
#include <QDebug>
#include <QHeaderView>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalMapper>

namespace {

// Shows an account's folder tree in a table one level at a time, by moving the view's root index
// instead of swapping models. A request stores the row it was made for under its path. When the
// listing arrives, gotXmlForPath looks that row up, updates its node, and then either moves the
// view into it or signals that it was refreshed. The first listing instead builds the tree model,
// the proxy and the view's wiring. The view deals in proxy indexes and the tree model in source
// indexes, so an index is mapped before it crosses over. The breadcrumb list must match the level
// shown, and updateListModel trims it to fit.
const Log::LoggerRef mwGuiBrowseLog("GUI");

// The listing's status as the service's lock answer: the request layer turns
// the service's lock replies into the account-lock codes.
int listingStatus(const Error &error)
{
    // Errors other than a lock give 0, so a caller cannot tell them apart by status and has to
    // rely on the error text.
    return error.isLocked() || error.type() == Error::Locked ? 423 : 0;
}

// True if the node itself or an ancestor of it is of a special kind. A null node gives false,
// because the walk never starts.
bool isSpecialRootBelow(const treeItem *node)
{
    for (; node; node = node->parentItem()) {
        if (node->kind() != OrdinaryKind)
            return true;
    }
    return false;
}

} // namespace

// ---- listings ----

void mwGui::requestListing(const QString &path)
{
    // A second request for a path under way is not sent. Its caller has already stored its row in
    // one of the pending maps, so the reply to the first request serves both.
    if (m_pendingListings.contains(path))
        return;
    m_pendingListings.insert(path);
    // The stub is the window's: a reply for a closed window is dropped with it.
    m_stub->get_and_process(path, [this, path](const QByteArray &body, const Error &error) {
        listingReceived(path, body, error);
        if (error.type() == Error::NoError)
            return;
        // The reply handler has shown the error; the page forgets the path.
        MWFolder failed;
        // The failure is put into the same form as a parsed listing with an error, so that both
        // routes share one clean-up.
        failed.error = true;
        failed.status = listingStatus(error);
        failed.errorString = error.toString();
        failed.path = path;
        forgetFailedListing(failed);
    });
}

// Opens a folder once its listing is in. With a valid index the row is remembered and a second
// open of the same path is ignored until the first is settled, so repeated double clicks add one
// crumb and not several. With an invalid index nothing is remembered, and the reply matters only
// if it is the one that creates the model.
void mwGui::getPath(const QString &path, const QModelIndex &index)
{
    if (index.isValid()) {
        if (m_pendingFolderOpens.contains(path))
            return;
        // The index is persistent because rows may be inserted or removed before the reply comes,
        // and a plain index would then point at the wrong row.
        m_pendingFolderOpens.insert(path, QPersistentModelIndex(index));
    }
    requestListing(path);
}

// Reloads a listing for its revisions without moving the view: the reply updates the node and
// emits modelRefreshed, and no crumb is added.
void mwGui::getFile(const QString &path, const QModelIndex &index)
{
    if (m_pendingRevisionLoads.contains(path))
        return;
    m_pendingRevisionLoads.insert(path, QPersistentModelIndex(index));
    requestListing(path);
}

// Drops the row that waited for a failed path. Without this getPath and getFile would take the
// path for one still loading and refuse to ask for it again.
void mwGui::forgetFailedListing(const MWFolder &folder)
{
    if (folder.status == 423)
        MLOG_TRACE(mwGuiBrowseLog, QStringLiteral("Account is locked..."));
    qDebug() << "Folder has error" << folder.path << folder.errorString;
    // The call returns the number of entries removed, so a waiting folder open is dropped only if
    // no revision load was waiting for the same path. This is the order in which gotXmlForPath
    // looks at them too.
    if (m_pendingRevisionLoads.remove(folder.path) == 0)
        m_pendingFolderOpens.remove(folder.path);
}

// Applies one listing according to who waits for its path. With no model yet it becomes the root;
// otherwise a revision load comes before a folder open, and a path nobody waits for changes
// nothing in the tree.
void mwGui::gotXmlForPath(MWFolder folder)
{
    if (folder.error) {
        forgetFailedListing(folder);
        auto *box = new QMessageBox(QMessageBox::Warning,
                                    WhiteLabel::instance()->productName(),
                                    failedRequestHeading(folder.status == 404),
                                    QMessageBox::Ok);
        box->setInformativeText(folder.errorString);
        box->setMinimumWidth(800);
        // The box has no parent and is shown without blocking, so it has to delete itself when
        // closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
        return;
    }
    if (!m_treeModel) {
        createBrowseModel(folder);
    } else if (m_pendingRevisionLoads.contains(folder.path)) {
        const QPersistentModelIndex index = m_pendingRevisionLoads.take(folder.path);
        if (treeItem *node = m_treeModel->itemAt(index)) {
            m_treeModel->updateFolder(node, index, folder);
            emit modelRefreshed(index);
        }
    } else if (m_pendingFolderOpens.contains(folder.path)) {
        const QPersistentModelIndex opened = m_pendingFolderOpens.take(folder.path);
        // A node gone since (a removed search) leaves an invalid index.
        const QModelIndex index = m_browseProxy->mapToSource(m_browseProxy->mapFromSource(opened));
        if (treeItem *node = m_treeModel->itemAt(index)) {
            m_treeModel->updateFolder(node, index, folder);
            // The crumb goes in before the level is shown, because updateListModel compares the
            // number of crumbs with the depth of the new path.
            addBreadCrumb(node->data(0).toString());
            updateListModel(node, index);
        } else {
            qDebug() << "Listing for a folder no longer shown" << folder.path;
        }
    }
    // If both kinds of request waited for this path, the branch above took just one. Clearing both
    // keeps a leftover entry from blocking later requests.
    m_pendingRevisionLoads.remove(folder.path);
    m_pendingFolderOpens.remove(folder.path);
}

void mwGui::createBrowseModel(const MWFolder &userListing)
{
    m_treeModel = new treeModel(networkManager(), &userListing);
    connect(m_treeModel, &treeModel::removedSearch, m_searchBox, &searchButton::searchRemoved);
    if (!m_browseProxy) {
        QTableView *view = m_ui->tableView;
        m_browseProxy = new mwModelFilterProxy(mwModelFilterProxy::BrowseMode);
        m_browseProxy->setParent(view);
        m_browseProxy->setSourceModel(m_treeModel);
        view->setModel(m_browseProxy);
        // Setting a model gives the view a new selection model, so this connection has to come
        // after setModel.
        connect(view->selectionModel(),
                &QItemSelectionModel::selectionChanged,
                this,
                &mwGui::tableviewSelectionChanged);
        connect(view, &QAbstractItemView::doubleClicked, this, &mwGui::listDoubleclicked);
        connect(view, &QAbstractItemView::clicked, this, &mwGui::listClicked);
        // Rows that come into sight get their share editors.
        QScrollBar *scrollBar = view->verticalScrollBar();
        keep(connect(scrollBar, &QScrollBar::valueChanged, this, [this] { openShareEditors(); }));
        keep(connect(scrollBar, &QScrollBar::rangeChanged, this, [this] { openShareEditors(); }));
        m_shareDelegate = new MSharedFileDelegate(view, this);
        // The delegate takes no parent of its own: the view's goes with it.
        m_shareDelegate->setParent(view);
        m_shareDelegate->setProxy(m_browseProxy);
        view->setItemDelegateForColumn(MSharedFileDelegate::ShareColumn, m_shareDelegate);
        auto *hint = new EmptyViewHint(view, QString());
        // updateListModel finds the hint by this name among the view's direct children, so the two
        // strings must stay the same.
        hint->setObjectName(QStringLiteral("emptyBrowseHint"));
        connect(m_shareDelegate,
                &MSharedFileDelegate::shareLinkClicked,
                this,
                &mwGui::shareLinkClicked);
        QHeaderView *header = view->horizontalHeader();
        // The name column takes whatever width is left over; the other three are fixed at 100, 150
        // and 140 pixels, 390 in all, and cannot be dragged.
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column <= 3; ++column)
            header->setSectionResizeMode(column, QHeaderView::Fixed);
        view->resizeColumnToContents(0);
        header->resizeSection(1, 100);
        header->resizeSection(2, 150);
        header->resizeSection(3, 140);
    }
    // The root crumb leads back from every level: it needs a text to click
    // before the account's e-mail is known.
    addBreadCrumb(m_email.isEmpty() ? MWSettings::instance()->uname() : m_email);
}

// ---- navigation ----

treeItem *mwGui::nodeAtView(const QModelIndex &viewIndex) const
{
    // Expects a proxy index, as the view hands out. The result is null until the first listing has
    // created the model and the proxy.
    if (!m_treeModel || !m_browseProxy || !viewIndex.isValid())
        return nullptr;
    return m_treeModel->itemAt(m_browseProxy->mapToSource(viewIndex));
}

treeItem *mwGui::currentNode() const
{
    return nodeAtView(m_ui->tableView->currentIndex());
}

// An invalid result stands for the top level, as it does for the view's own root index.
QModelIndex mwGui::shownSourceRoot() const
{
    return m_browseProxy ? m_browseProxy->mapToSource(m_ui->tableView->rootIndex()) : QModelIndex();
}

void mwGui::listDoubleclicked(const QModelIndex &i)
{
    if (!i.isValid() || !m_treeModel)
        return;
    // This empties the selection but leaves the current index alone, which is why the current
    // index can still be read on the next line.
    m_ui->tableView->clearSelection();
    const QModelIndex current = m_browseProxy->mapToSource(m_ui->tableView->currentIndex());
    treeItem *node = m_treeModel->itemAt(current);
    if (!node)
        return;
    if (node->isFile() && i.column() == MSharedFileDelegate::ShareColumn) {
        qDebug() << "doubleclicking on a share link should not open a download gui";
        return;
    }
    // Child rows hang under column 0, so the rest works with that column whichever cell was hit.
    const QModelIndex row0 = current.sibling(current.row(), 0);
    if (node->isParentLink()) {
        // The link row is a child of the folder on show, so the way up takes two steps: its parent
        // is the folder shown, and the parent of that is the level to go to. At the top there is
        // no such level and nothing happens.
        treeItem *shown = node->parentItem();
        treeItem *above = shown ? shown->parentItem() : nullptr;
        if (!above)
            return;
        const QModelIndex aboveIndex = row0.parent().parent();
        removeLastBreadCrumb();
        updateListModel(above, aboveIndex);
        return;
    }
    if (node->isRevision())
        return;
    if (node->isFile()) {
        launchFileDetailWindow(row0, node);
        return;
    }
    if (node->isSearch()) {
        addBreadCrumb(node->data(0).toString());
        // This must follow addBreadCrumb, which resets the flag.
        m_lastCrumbIsSearch = true;
        updateListModel(node, row0);
        return;
    }
    // The view stays where it is for now; crumb and level change when the listing arrives.
    getPath(node->remotePath(), row0);
}

// Moves the view to a node and brings the hint and the crumbs into line. The index is a source
// index for that node, and an invalid one means the top level. Crumbs are only removed here, so a
// caller going deeper adds its crumb first.
void mwGui::updateListModel(treeItem *newroot, const QModelIndex &index)
{
    if (!m_browseProxy || !newroot)
        return;
    const QModelIndex source = index.isValid() ? index.sibling(index.row(), 0) : QModelIndex();
    const QModelIndex viewRoot = m_browseProxy->mapFromSource(source);
    // A refresh of the level already shown skips this and keeps the scroll position.
    if (viewRoot != m_ui->tableView->rootIndex()) {
        m_ui->tableView->setRootIndex(viewRoot);
        // Another level starts at its top, not where the last one was left.
        m_ui->tableView->scrollToTop();
    }
    openShareEditors();
    // An empty level says what it is: a search that found nothing, or an
    // empty folder.
    if (auto *hint = m_ui->tableView->findChild<EmptyViewHint *>(QStringLiteral("emptyBrowseHint"),
                                                                 Qt::FindDirectChildrenOnly))
        hint->setText(newroot->isSearch()
                          ? tr("Nothing found for \"%1\"").arg(newroot->searchString())
                          : tr("This folder is empty"));
    if (newroot->isSearch() || m_breadCrumbs.isEmpty())
        return;
    // One crumb per level of the path; a special root's path has one level
    // more than its trail (its "Mivra" part has no crumb).
    const int levels = newroot->remotePath().split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
    // With four crumbs and a path of two parts, extra is 2 and two crumbs go. Below a special
    // root, three crumbs and a path of four parts give 3 - 4 + 1 = 0, so none go. A negative
    // result removes nothing, and the loop always leaves the root crumb.
    int extra = m_breadCrumbs.size() - levels + (isSpecialRootBelow(newroot) ? 1 : 0);
    for (; extra > 0 && m_breadCrumbs.size() > 1; --extra)
        removeLastBreadCrumb();
    MBreadCrumb *last = m_breadCrumbs.last();
    last->rebuild(false);
    last->setHighlighted(true);
}

// Needs the proxy to exist: updateListModel checks for it, and the scroll bar connections are made
// after it is created.
void mwGui::openShareEditors()
{
    // Only the rows in sight and a page either side get their editor now;
    // the others get it when scrolled to. A folder of 100,000 files would
    // otherwise make as many buttons before it shows.
    QTableView *view = m_ui->tableView;
    const QModelIndex root = view->rootIndex();
    const int rows = m_browseProxy->rowCount(root);
    if (rows == 0)
        return;
    const int height = view->viewport()->height();
    // rowAt gives -1 where there is no row, as below the last row of a short list. The range then
    // falls back to the first or the last row.
    int first = view->rowAt(0);
    int last = view->rowAt(height - 1);
    if (first < 0)
        first = 0;
    if (last < 0)
        last = rows - 1;
    // With rows 40 to 59 in sight a page is 20 rows, so editors are opened for rows 20 to 79, cut
    // off at the ends of the list.
    const int page = last - first + 1;
    first = qMax(0, first - page);
    last = qMin(rows - 1, last + page);
    for (int row = first; row <= last; ++row) {
        const QModelIndex share = m_browseProxy->index(row, MSharedFileDelegate::ShareColumn, root);
        const treeItem *node = nodeAtView(share);
        if (node && node->isFile() && !node->isRevision() && !view->isPersistentEditorOpen(share))
            view->openPersistentEditor(share);
    }
}

// Has to run while the rows still exist, since it reaches each editor through its row's index.
// Closing a cell that has no open editor does nothing.
void mwGui::closeShareEditors(const QModelIndex &sourceParent)
{
    QTableView *view = m_ui->tableView;
    const int rows = m_treeModel->rowCount(sourceParent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex source = m_treeModel->index(row, 0, sourceParent);
        view->closePersistentEditor(
            m_browseProxy->mapFromSource(source).sibling(row, MSharedFileDelegate::ShareColumn));
    }
}

// ---- the breadcrumb trail ----

void mwGui::addBreadCrumb(const QString &text)
{
    auto *crumb = new MBreadCrumb(m_breadCrumbs.isEmpty(), text, m_ui->breadCrumbView);
    m_ui->breadCrumbView->layout()->addWidget(crumb);
    // The size before the append is the new crumb's own position, 0 for the root. Crumbs leave
    // only from the end, so these numbers stay right.
    m_breadCrumbMapper->setMapping(crumb, m_breadCrumbs.size());
    connect(crumb, &MBreadCrumb::linkClicked, m_breadCrumbMapper, qOverload<>(&QSignalMapper::map));
    if (!m_breadCrumbs.isEmpty()) {
        m_breadCrumbs.last()->rebuild(true);
        m_breadCrumbs.last()->setHighlighted(false);
    }
    m_breadCrumbs.append(crumb);
    m_lastCrumbIsSearch = false;
    crumb->setHighlighted(true);
    crumb->show();
}

// The root crumb is never removed, so the trail is not empty afterwards and last() below is valid.
void mwGui::removeLastBreadCrumb()
{
    if (m_breadCrumbs.size() <= 1)
        return;
    MBreadCrumb *crumb = m_breadCrumbs.takeLast();
    m_ui->breadCrumbView->layout()->removeWidget(crumb);
    crumb->hide();
    // Later: the click that brought us here may come from this crumb.
    crumb->deleteLater();
    m_lastCrumbIsSearch = false;
    MBreadCrumb *last = m_breadCrumbs.last();
    last->rebuild(false);
    last->setHighlighted(true);
}

void mwGui::b_BreadCrumbClicked(int index)
{
    if (!m_treeModel || index < 0 || index >= m_breadCrumbs.size())
        return;
    if (m_lastCrumbIsSearch) {
        // Every crumb left of a search crumb leads out of the search.
        removeShownSearch();
        if (index >= m_breadCrumbs.size())
            return;
    }
    if (index == 0) {
        updateListModel(m_treeModel->rootItem(), QModelIndex());
        return;
    }
    QModelIndex at = shownSourceRoot();
    // Each crumb to the right of the clicked one is one step up: with four crumbs and a click on
    // number 1, the view climbs 4 - 1 - 1 = 2 parents. updateListModel then drops the surplus
    // crumbs.
    for (int up = m_breadCrumbs.size() - 1 - index; up > 0 && at.isValid(); --up)
        at = at.parent();
    treeItem *node = at.isValid() ? m_treeModel->itemAt(at) : m_treeModel->rootItem();
    updateListModel(node, at);
}

// Takes the search on show out of the tree and its crumb out of the trail. The editors are closed
// first, while their rows can still be reached.
void mwGui::removeShownSearch()
{
    const QModelIndex search = shownSourceRoot();
    treeItem *node = m_treeModel->itemAt(search);
    if (node && node->isSearch()) {
        closeShareEditors(search);
        // The view leaves the node before its rows go.
        m_ui->tableView->setRootIndex(QModelIndex());
        // Setting an empty value under the check state role is how the model is told to drop the
        // search row.
        m_treeModel->setData(search.sibling(search.row(), 0), QVariant(), Qt::CheckStateRole);
    }
    if (m_lastCrumbIsSearch)
        removeLastBreadCrumb();
}

// ---- selection and the list menu ----

void mwGui::tableviewSelectionChanged(const QItemSelection &selected, const QItemSelection &)
{
    const QModelIndexList indexes = selected.indexes();
    bool enable = indexes.size() >= 2;
    for (const QModelIndex &index : indexes) {
        const treeItem *node = nodeAtView(index);
        // One device among the newly selected cells keeps the button off, however many other cells
        // came with it.
        if (node && node->isDevice())
            enable = false;
    }
    m_ui->startDownloadButton->setEnabled(enable);
}

void mwGui::listClicked(const QModelIndex &i)
{
    if (i.isValid() && i.column() == MSharedFileDelegate::ShareColumn)
        shareLinkClicked(i.row());
}

void mwGui::contextMenuRequestedList(const QPoint &pos)
{
    QTableView *view = m_ui->tableView;
    const QModelIndex clicked = view->indexAt(pos);
    treeItem *node = nodeAtView(clicked);
    if (!node)
        return;
    if (node->isFile() && clicked.column() == MSharedFileDelegate::ShareColumn)
        return;
    const QModelIndex source = m_browseProxy->mapToSource(clicked.sibling(clicked.row(), 0));
    // Rows directly under the root have an invalid parent.
    if (!source.parent().isValid()) {
        // A top-level row is opened, not offered.
        if (node->isSearch()) {
            addBreadCrumb(node->data(0).toString());
            m_lastCrumbIsSearch = true;
            updateListModel(node, source);
        } else {
            getPath(node->remotePath(), source);
        }
        return;
    }
    if (node->isParentLink())
        return;

    int count = 0;
    const QModelIndexList selected = view->selectionModel()->selectedIndexes();
    for (const QModelIndex &index : selected) {
        // Only column 0 is counted, so a row counts once however many of its cells are selected,
        // and row 0 is left out. Rows 0, 2 and 5 selected across three columns are nine cells but
        // give a count of 2.
        if (index.column() == 0 && index.row() != 0)
            ++count;
    }
    // The actions are shared by all menus and outlive them: deleting a menu on close does not
    // delete them, and a text or state set for one menu is still there for the next.
    QAction *download = m_browseActions.at(DownloadAction);
    QAction *details = m_browseActions.at(ViewDetailsAction);
    QAction *share = m_browseActions.at(ShareAction);
    QAction *copyUrl = m_browseActions.at(CopyUrlAction);
    QAction *selectAll = m_browseActions.at(SelectAllAction);
    // A count of 0 also comes here, so a file clicked without being selected is offered by name. A
    // single folder takes the other branch.
    if (count <= 1 && node->isFile()) {
        download->setText(tr("Download \"%1\"").arg(node->data(0).toString()));
        download->setEnabled(true);
        details->setEnabled(true);
    } else {
        download->setText(tr("Download the %n files and/or folders you have selected", "", count));
        details->setEnabled(false);
    }
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(download);
    menu->addAction(details);
    if (node->isFile()) {
        share->setText(node->isShared() ? tr("Unshare file") : tr("Share file"));
        share->setEnabled(count <= 1);
        menu->addAction(share);
        if (node->isShared())
            menu->addAction(copyUrl);
    }
    const int rows = m_browseProxy->rowCount(view->rootIndex());
    // There is nothing left to select once as many rows are fully selected as the level has.
    selectAll->setEnabled(view->selectionModel()->selectedRows(0).size() < rows);
    menu->addAction(selectAll);
    // Not exec: a nested event loop could outlive the window it runs for.
    menu->popup(view->viewport()->mapToGlobal(pos + QPoint(0, 25)));
}

void mwGui::menuRequestSelectAll()
{
    m_ui->tableView->selectAll();
}

// Never offered in the menu.
void mwGui::menuRequestClearSearch() {}

void mwGui::menuRequestRestoreFileOrFolder() {}

void mwGui::menuRequestDeleteFileOrFolder() {}
