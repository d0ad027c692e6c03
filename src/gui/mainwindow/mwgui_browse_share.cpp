// The Browse page's sharing: public links switched on and off from the menu,
// the share column and the file details window, the share dialog, and the
// public link copied to the clipboard.
#include "download/browse/treemodel.h"
#include "foundation/log/logger.h"
#include "foundation/whitelabel.h"
#include "gui/browse/mwmodelfilterproxy.h"
#include "gui/mainwindow/browsedelegates.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/restore/msharedfiledialog.h"
#include "mftp/stub.h"
#include "ui_mwgui.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

// Switches public links on and off and brings the reply back to the right row. A request is
// matched to its reply by remote path through m_pendingShares, whose records hold the node and its
// share cell. Switching off sends the request directly, while switching on goes through the share
// dialog, whose shareFile signal leads to getShareRequestPrepare(). That method works on
// m_shareNode and m_shareIndex, so both must be set before it runs. gotShareInformation() settles
// the record, updates the node and its cell, and tells the dialog.
const Log::LoggerRef mwGuiBrowseShareLog("GUI");

// Counted in the tree model, not in the proxy that the table shows.
constexpr int TreeShareColumn = 9;

// The cell (3, 0) gives (3, 9). An invalid index stays invalid, and gotShareInformation() then
// leaves the view alone.
QModelIndex shareColumnOf(const QModelIndex &index)
{
    return index.isValid() ? index.sibling(index.row(), TreeShareColumn) : QModelIndex();
}

} // namespace

// By the time of the reply, rows may have moved or the node may be deleted: the persistent index
// follows its row, and the QPointer turns null.
void mwGui::recordShare(treeItem *node, const QModelIndex &index)
{
    // A later request for the same path replaces the earlier record.
    m_pendingShares.insert(node->remotePath(),
                           {QPointer<treeItem>(node), QPersistentModelIndex(shareColumnOf(index))});
}

// On an error shareReceived() runs first and gotShareInformation() second. The path is captured by
// value, because the callback can outlast the caller's string.
void mwGui::sendShareSwitch(const QString &path, bool enable)
{
    const Mftp::QStringHash mode = {
        {QStringLiteral("mode"),
         enable ? QStringLiteral("enableShare") : QStringLiteral("disableShare")}};
    m_stub->get_and_process(
        path,
        [this, path](const QByteArray &body, const Error &error) {
            shareReceived(path, body, error);
            // The reply handler has shown the error; the record stays, and
            // the share dialog shows its own.
            if (error.type() != Error::NoError)
                gotShareInformation(path, QString(), false, true);
        },
        mode);
}

void mwGui::menuRequestShare()
{
    treeItem *node = currentNode();
    if (!node) {
        MLOG_ERROR(mwGuiBrowseShareLog, QStringLiteral("menuRequestShare invalid item"));
        return;
    }
    if (!node->isFile())
        return;
    // The table's current index belongs to the proxy, while the share records hold source indexes.
    const QModelIndex index = m_browseProxy->mapToSource(m_ui->tableView->currentIndex());
    if (node->isShared()) {
        // Both are set before the call, which builds its record from them.
        m_shareNode = node;
        m_shareIndex = shareColumnOf(index);
        getShareRequestPrepare(node->remotePath(), false);
        return;
    }
    shareDialogWindowLaunchRequested(index, node);
}

void mwGui::menuRequestCopyPublicUrl()
{
    treeItem *node = currentNode();
    if (!node) {
        MLOG_ERROR(mwGuiBrowseShareLog, QStringLiteral("menuRequestCopyPublicUrl invalid item"));
        return;
    }
    if (node->isFile())
        QGuiApplication::clipboard()->setText(WhiteLabel::instance()->portalHost()
                                              + node->publicSharePath());
}

void mwGui::shareLinkClicked(int row)
{
    if (!m_treeModel)
        return;
    const QModelIndex root = shownSourceRoot();
    const QModelIndex index = m_treeModel->index(row, 0, root);
    treeItem *node = m_treeModel->itemAt(index);
    if (!node || !node->isFile() || node->isRevision())
        return;
    // sendShareSwitch() makes no record itself, so one must exist before the reply arrives.
    recordShare(node, index);
    if (node->isShared())
        sendShareSwitch(node->remotePath(), false);
    else
        shareDialogWindowLaunchRequested(index, node);
}

// One dialog at a time: a further request is dropped until shareDialogWindowClosedByUser() clears
// the flag.
void mwGui::shareDialogWindowLaunchRequested(const QModelIndex &idx, treeItem *item)
{
    if (m_shareDialogOpen || !item)
        return;
    m_shareDialogOpen = true;
    m_shareNode = item;
    m_shareIndex = shareColumnOf(idx);
    auto *dialog = new MSharedFileDialog(item->name(), item->remotePath(), width(), height(), this);
    m_shareDialog = dialog;
    enterChildWindowMode(dialog);
    connect(dialog, &MSharedFileDialog::shareFile, this, &mwGui::getShareRequestPrepare);
    connect(dialog, &MSharedFileDialog::closedByUser, this, &mwGui::shareDialogWindowClosedByUser);
    dialog->show();
    dialog->raise();
}

void mwGui::shareDialogWindowLaunchRequestedByFiledetailDialog(const QModelIndex &idx,
                                                               treeItem *item)
{
    if (!item)
        return;
    QModelIndex index = idx;
    // item and index move up together, so that the recorded node and cell still belong to each
    // other.
    if (item->isRevision()) {
        // A version is shared as its file.
        item = item->parentItem();
        index = idx.parent();
        if (!item)
            return;
    }
    if (!m_pendingShares.contains(item->remotePath()))
        recordShare(item, index);
    shareDialogWindowLaunchRequested(index, item);
}

void mwGui::stopSharingRequested(const QModelIndex &idx, treeItem *item)
{
    if (!item)
        return;
    // The record doubles as a busy mark: while the path has one, no second switch is sent from
    // here.
    if (m_pendingShares.contains(item->remotePath())) {
        MLOG_WARN(mwGuiBrowseShareLog,
                  QStringLiteral("double sharing request from filedetaildialog"));
        return;
    }
    recordShare(item, idx);
    sendShareSwitch(item->remotePath(), false);
}

void mwGui::shareDialogWindowClosedByUser()
{
    if (!m_shareDialog)
        return;
    m_shareDialogOpen = false;
    m_shareNode = nullptr;
    // The local copy lets m_shareDialog be cleared at once, so a late reply finds no dialog.
    // deleteLater() is needed because this slot runs on the dialog's own signal; the pointer stays
    // usable until control is back in the event loop.
    MSharedFileDialog *dialog = m_shareDialog;
    m_shareDialog = nullptr;
    dialog->hide();
    dialog->deleteLater();
    leaveChildWindowMode(dialog);
}

void mwGui::getShareRequestPrepare(QString path, bool enable)
{
    if (!m_shareNode) {
        MLOG_ERROR(mwGuiBrowseShareLog,
                   QStringLiteral("Attempting to prepare for sharing, but no item..."));
        return;
    }
    // Stored under the node's path, while the reply is looked up by the path passed in, so the two
    // must be equal.
    m_pendingShares.insert(m_shareNode->remotePath(), {m_shareNode, m_shareIndex});
    sendShareSwitch(path, enable);
}

void mwGui::gotShareInformation(QString path, QString publicurl, bool isShared, bool error)
{
    if (!m_pendingShares.contains(path)) {
        MLOG_ERROR(mwGuiBrowseShareLog, QStringLiteral("erroror %1").arg(path));
        return;
    }
    if (error) {
        if (m_shareDialog)
            m_shareDialog->showShareInformation(path, publicurl, isShared, error);
        return;
    }
    // Taken out on success alone; the error branch above keeps the record. Node and index are
    // tested apart, as either may have vanished since the request.
    const PendingShare share = m_pendingShares.take(path);
    if (share.node) {
        share.node->setShared(isShared);
        share.node->setPublicSharePath(publicurl);
    }
    if (share.index.isValid() && m_browseProxy) {
        // Runs after the node's update, so that the new editor and the repaint meet the new state.
        reopenShareEditor(share.index);
        m_treeModel->updateIndex(share.index);
    }
    if (m_shareDialog)
        m_shareDialog->showShareInformation(path, publicurl, isShared, error);
}

void mwGui::reopenShareEditor(const QModelIndex &sourceIndex)
{
    // A row that the proxy filters out has no view index, and then there is no editor to renew.
    const QModelIndex viewIndex = m_browseProxy->mapFromSource(sourceIndex);
    if (!viewIndex.isValid())
        return;
    // Closing before opening makes the delegate create a fresh editor instead of keeping the old
    // one.
    m_ui->tableView->closePersistentEditor(viewIndex);
    // A level not shown gets its editors when it is shown again.
    if (sourceIndex.parent() == shownSourceRoot())
        m_ui->tableView->openPersistentEditor(viewIndex);
}
