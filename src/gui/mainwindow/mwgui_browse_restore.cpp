// The Browse page's restore and file details: the download wizard for a
// selection or a revision, the file details window, and the child-window
// mode that both put the main window in.
#include "download/browse/treemodel.h"
#include "foundation/log/logger.h"
#include "foundation/whitelabel.h"
#include "gui/browse/mwfiledetaildialog.h"
#include "gui/browse/mwmodelfilterproxy.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/models/mountpointmodel.h"
#include "gui/restore/mwdownloadwizardcontinue.h"
#include "ui_mwgui.h"

#include <QDebug>
#include <QMessageBox>
#include <QSet>

namespace {

// Turns a selection, or one revision, into a download wizard, and shows the details window of a
// file. Both windows register in a shared list of child windows, and the main window's size stays
// locked while that list has entries. A revision chosen in the details window passes through here
// as well: that window leaves the list, then a wizard for the single index enters it. The indexes
// given to either window are source indexes, so those from the table are mapped first.
const Log::LoggerRef mwGuiBrowseRestoreLog("GUI");

} // namespace

// ---- the child-window mode ----

void mwGui::enterChildWindowMode(QWidget *child)
{
    // A QPointer turns null when its widget is destroyed, so this clears out windows that went
    // without leaving the mode. Left in the list, they would keep the size locked.
    m_childWindows.removeAll(QPointer<QWidget>());
    if (!m_childWindows.contains(child))
        m_childWindows.append(child);
    if (!m_sizeLocked)
        lockSize();
}

// Accepts a null child, which then just clears out the entries of destroyed windows. With a wizard
// and a details window open, closing one leaves one entry and the size stays locked; closing the
// other releases it.
void mwGui::leaveChildWindowMode(QWidget *child)
{
    m_childWindows.removeAll(QPointer<QWidget>(child));
    m_childWindows.removeAll(QPointer<QWidget>());
    // The mode ends with the last child window; the start-up overlay keeps
    // the size as long as it shows.
    if (m_childWindows.isEmpty() && m_sizeLocked && !m_startupWindow)
        unlockSize();
}

// ---- restore ----

void mwGui::on_startDownloadButton_clicked()
{
    menuRequestDirectDownload();
}

void mwGui::menuRequestDirectDownload()
{
    if (!m_treeModel)
        return;
    QModelIndexList indexes;
    const QModelIndexList selected = m_ui->tableView->selectionModel()->selectedIndexes();
    for (const QModelIndex &index : selected) {
        // One index per row is wanted, so only the name column counts. The other selected cells of
        // a row would otherwise add the same item again.
        if (index.column() == 0)
            indexes.append(m_browseProxy->mapToSource(index));
    }
    if (indexes.isEmpty())
        return;
    // The first row speaks for all of them, as the rows selected in the view share the level it
    // shows.
    const treeItem *parent = m_treeModel->itemAt(indexes.first().parent());
    if (!parent)
        return;
    if (parent->isSearch()) {
        // Search results come from many folders: two of one name would
        // meet in the restore folder.
        QSet<QString> names;
        for (const QModelIndex &index : qAsConst(indexes)) {
            const QString name = index.data().toString();
            // The first repeated name ends the whole request: with a.txt, b.txt and a.txt the
            // third one brings up the message, and no wizard opens.
            if (!names.contains(name)) {
                names.insert(name);
                continue;
            }
            auto *box = new QMessageBox(
                QMessageBox::Warning,
                WhiteLabel::instance()->productName(),
                tr("You have chosen to download several files with the same name:\n\n%1\n")
                    .arg(name),
                QMessageBox::Ok,
                this);
            box->setInformativeText(tr("You will have to download these separately and to a "
                                       "folder where no file with such a name exists"));
            box->setDefaultButton(QMessageBox::Ok);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::WindowModal);
            box->show();
            return;
        }
    }
    MLOG_TRACE(mwGuiBrowseRestoreLog, QStringLiteral("Launching download window"));
    // Only a single item asks for its own folder name to be kept in the restore path.
    launchDownloadContinueWindow(indexes, indexes.size() < 2);
}

// Takes source indexes of the tree model. The parent path is forced only if it was asked for and
// the first item is not a file.
void mwGui::launchDownloadContinueWindow(QModelIndexList indexlist, bool createParentpath)
{
    if (!m_treeModel || indexlist.isEmpty())
        return;
    auto *wizard = new mwDownloadWizardContinue(m_treeModel, indexlist, size(), this);
    wizard->setFolderList(m_mountpointModel->folderList());
    const treeItem *first = m_treeModel->itemAt(indexlist.first());
    if (createParentpath && first && !first->isFile())
        wizard->forceIntermediatePath(
            first->remotePath().section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty));
    wizard->prepare();
    // The signal handler holds a guarded pointer, so a wizard destroyed in the meantime arrives as
    // null and not as a dangling address.
    QPointer<mwDownloadWizardContinue> sent(wizard);
    connect(wizard, &mwDownloadWizardContinue::closedByUser, this, [this, sent](bool started) {
        closeDownloadWizard(sent, started);
    });
    connect(wizard,
            &mwDownloadWizardContinue::download_job_started,
            this,
            &mwGui::download_job_started);
    enterChildWindowMode(wizard);
    wizard->show();
    wizard->raise();
}

void mwGui::closeDownloadWizard(mwDownloadWizardContinue *wizard, bool started)
{
    // This comes before the null check so that the size lock is released even if the wizard is
    // already gone.
    leaveChildWindowMode(wizard);
    if (!wizard)
        return;
    wizard->hide();
    // A started wizard hands its job on once the job's file is closed, and
    // goes then.
    if (!started)
        wizard->deleteLater();
}

void mwGui::downloadRevisionRequest(const QModelIndex &index)
{
    // The details window that asked has closed itself.
    leaveChildWindowMode(m_fileDetailWindow);
    if (!m_treeModel || !m_treeModel->itemAt(index)) {
        qDebug() << "Error getting item after revision request" << index;
        return;
    }
    launchDownloadContinueWindow({index}, false);
}

// ---- file details ----

void mwGui::menuRequestViewDetails()
{
    // Works from the current cell, not the selection, so with several rows selected the details
    // are those of the current one.
    treeItem *node = currentNode();
    if (!node)
        return;
    const QModelIndex index = m_browseProxy->mapToSource(m_ui->tableView->currentIndex());
    launchFileDetailWindow(index.sibling(index.row(), 0), node);
}

void mwGui::launchFileDetailWindow(const QModelIndex &index, treeItem *file)
{
    // Only one details window exists at a time; a further request is ignored until
    // fileDetailWindowClosedByUser clears the pointer.
    if (m_fileDetailWindow || !m_treeModel || !file)
        return;
    auto *details = new mwFileDetailDialog(m_treeModel, index, file, size(), this);
    m_fileDetailWindow = details;
    enterChildWindowMode(details);
    details->show();
    details->raise();
    connect(details, &mwFileDetailDialog::closedByUser, this, &mwGui::fileDetailWindowClosedByUser);
    connect(details, &mwFileDetailDialog::startDownloading, this, &mwGui::downloadRevisionRequest);
    connect(details,
            &mwFileDetailDialog::startSharing,
            this,
            &mwGui::shareDialogWindowLaunchRequestedByFiledetailDialog);
    connect(details, &mwFileDetailDialog::stopSharing, this, &mwGui::stopSharingRequested);
    // This and the loadRevisions connection below form a loop: the dialog asks for revisions,
    // getFile requests the listing, gotXmlForPath updates the node, and modelRefreshed tells the
    // dialog to look again.
    connect(this, &mwGui::modelRefreshed, details, &mwFileDetailDialog::modelRefreshed);
    connect(details, &mwFileDetailDialog::loadRevisions, this, &mwGui::getFile);
}

void mwGui::fileDetailWindowClosedByUser()
{
    // The pointer is still needed here to find the window in the list, so it is cleared
    // afterwards.
    leaveChildWindowMode(m_fileDetailWindow);
    m_fileDetailWindow = nullptr;
    m_ui->tableView->setEnabled(true);
}
