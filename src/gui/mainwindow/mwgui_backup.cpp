// The Backup folders page's slots: adding and removing folders, the folder
// menu, opening a folder in the file manager, the pause button, and the
// account-full and account-locked dialogs shown with the window. The page
// only talks to the backup folder model, whose signals reach the
// backup-folder manager; nothing here writes settings or files.
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/mdialog.h"
#include "gui/mexcludewidget.h"
#include "gui/models/mountpointmodel.h"
#include "gui/models/uploaderrormodel.h"
#include "gui/tray/systemtray.h"
#include "lib/shell-ext/shell-ext-net/shellnotify.h"
#include "managers/messages/mountpoint.h"
#include "mftp/linktasks.h"
#include "state/accountlockedmessage.h"
#include "ui_mwgui.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

namespace {

const Log::LoggerRef mwGuiBackupLog("GUI");

// The widest a folder's name may be in the folder menu's texts.
constexpr int MenuNameWidth = 360;

// A window-modal box over the window that deletes itself once closed.
QMessageBox *pageBox(QMessageBox::Icon icon,
                     const QString &text,
                     const QString &informativeText,
                     QMessageBox::StandardButtons buttons,
                     QWidget *window)
{
    auto *box =
        new QMessageBox(icon, WhiteLabel::instance()->productHeading(), text, buttons, window);
    box->setInformativeText(informativeText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    return box;
}

// Opens the link through the tray, which knows how to open the brand's
// pages; nothing without a tray.
void openThroughTray(const QString &link)
{
    if (MWSystemTray *tray = tray_icon())
        tray->openUrl(link);
}

} // namespace

void mwGui::on_addFolderButtpn_clicked()
{
    const QString chosen =
        QFileDialog::getExistingDirectory(this,
                                          tr("Choose a folder to backup"),
                                          QDir::home().absolutePath(),
                                          QFileDialog::ShowDirsOnly
                                              | QFileDialog::DontResolveSymlinks);
    // A cancelled dialog answers nothing; a folder may be gone by now.
    if (chosen.isEmpty() || !path_exists(chosen))
        return;
    m_mountpointModel->drop(QDir(chosen).absolutePath());
}

void mwGui::on_pushButton_2_clicked()
{
    const QModelIndexList selected = m_ui->folderView->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    // Rows may come and go while the question is open: each answer goes to
    // the folder that was selected, or to nothing once it is gone.
    QList<QPersistentModelIndex> folders;
    for (const QModelIndex &index : selected)
        folders.append(QPersistentModelIndex(index));
    askToRemoveFolders(folders);
}

void mwGui::askToRemoveFolders(const QList<QPersistentModelIndex> &folders)
{
    QMessageBox *box = pageBox(
        QMessageBox::Question,
        tr("Do you really want to remove this folder from backup?"),
        tr("\nAny files that have already been uploaded from this folder will be put in the "
           "Trash can on our servers. You can permanetly delete them by logging on to %1")
            .arg(WhiteLabel::instance()->productName()),
        QMessageBox::Ok | QMessageBox::Cancel,
        this);
    // Escape and the close button count as Cancel.
    connect(box, &QMessageBox::finished, this, [this, folders](int answer) {
        if (answer == QMessageBox::Cancel)
            return;
        for (const QPersistentModelIndex &folder : folders)
            m_mountpointModel->deleteAt(folder);
    });
    box->open();
}

void mwGui::on_pushButton_3_clicked()
{
    const QModelIndexList selected = m_ui->folderView->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    const Mountpoint *folder = m_mountpointModel->mountpointAt(selected.first());
    if (!folder)
        return;
    launchExcludeGuiAtPath(folder->path);
}

void mwGui::launchExcludeGuiAtPath(const QString &path)
{
    auto *editor = new MExcludeWidget(path, m_mountpointModel);
    editor->show();
    editor->raise();
}

void mwGui::folderListSelectionChanged(const QItemSelection &, const QItemSelection &)
{
    // Enabled for good at the first change: an empty selection later on
    // makes the buttons do nothing.
    if (!m_ui->pushButton_3->isEnabled())
        m_ui->pushButton_3->setEnabled(true);
    if (!m_ui->pushButton_2->isEnabled())
        m_ui->pushButton_2->setEnabled(true);
    disconnect(m_ui->folderView->selectionModel(),
               &QItemSelectionModel::selectionChanged,
               this,
               &mwGui::folderListSelectionChanged);
}

void mwGui::on_folderView_customContextMenuRequested(const QPoint &pos)
{
    const QModelIndex index = m_ui->folderView->indexAt(pos);
    if (!index.isValid())
        return;
    const Mountpoint *folder = m_mountpointModel->mountpointAt(index);
    if (!folder) {
        MLOG_TRACE(mwGuiBackupLog, QStringLiteral("No such item at %1").arg(index.row()));
        return;
    }
    m_contextFolderIndex = QPersistentModelIndex(index);
    switch (folder->status) {
    case Mountpoint::Added:
    case Mountpoint::AddingRemotely:
    case Mountpoint::Deleting:
        MLOG_TRACE(mwGuiBackupLog,
                   QStringLiteral("Cannot show menu for state %1")
                       .arg(Mountpoint::statusName(folder->status)));
        return;
    default:
        break;
    }
    fillFolderMenu(*folder);
    m_folderMenu->exec(m_ui->folderView->viewport()->mapToGlobal(pos));
}

void mwGui::fillFolderMenu(const Mountpoint &folder)
{
    if (!m_folderMenu) {
        m_folderMenu = new QMenu(QString(), m_ui->folderView);
        m_folderMenuSeparator = new QAction(this);
        m_folderMenuSeparator->setSeparator(true);
    }
    m_folderMenu->clear();
    if (!folder.suspended) {
        m_scanAction->setEnabled(folder.status != Mountpoint::ScheduleWaiting);
        m_folderMenu->addAction(m_scanAction);
        m_folderMenu->addAction(m_excludeAction);
    }
    m_folderMenu->addAction(m_removeAction);
    m_folderMenu->addAction(m_suspendAction);
    if (folder.counts.count(MountpointCounts::FailedUploads).files > 0) {
        m_folderMenu->addAction(m_folderMenuSeparator);
        m_folderMenu->addAction(m_showErrorsAction);
    }
    // A long name is shortened in its middle, so that the menu fits on the
    // screen and both ends of the name stay readable.
    const QString name =
        m_folderMenu->fontMetrics().elidedText(folder.name, Qt::ElideMiddle, MenuNameWidth);
    m_scanAction->setText(tr("Scan '%1'").arg(name));
    m_excludeAction->setText(tr("Exclude subfolders in '%1'").arg(name));
    m_removeAction->setText(tr("Delete '%1'").arg(name));
    m_suspendAction->setText(folder.suspended ? tr("Resume backup of '%1'").arg(name)
                                              : tr("Suspend backup of '%1'").arg(name));
}

void mwGui::folderView_doubleClicked()
{
    const Mountpoint *folder = m_mountpointModel->mountpointAt(m_ui->folderView->currentIndex());
    if (!folder)
        return;
    const QString path = folder->path;
    // A network share written "//host/share" keeps its form with one slash
    // fewer behind "file:///"; a local path becomes a file URL with its
    // characters encoded ("#", "%" and "?" are parts of the name).
    const QUrl url = path.startsWith(QLatin1String("//"))
                         ? QUrl(QStringLiteral("file:///") + path.mid(1))
                         : QUrl::fromLocalFile(path);
    QDesktopServices::openUrl(url);
    shell_notify_path_changed(path);
    MLOG_TRACE(mwGuiBackupLog, QStringLiteral("Opening '%1'").arg(url.toString()));
}

void mwGui::on_pauseButton_clicked(bool)
{
    // A breach lock cannot be paused out of.
    if (MainWindowInterface::stateAccountInfo().lockCause.isBreachLock())
        return;
    m_ui->pauseButton->setEnabled(false);
    m_ui->pauseButton->setText(MWSettings::instance()->isPaused() ? tr("Resuming...")
                                                                  : tr("Pausing..."));
    emit paused_clicked();
}

void mwGui::add_error(Error err)
{
    pageBox(QMessageBox::Critical,
            tr("%1 encountered an error while trying to add the folder to backup")
                .arg(WhiteLabel::instance()->productName()),
            err.toString(),
            QMessageBox::Close,
            this)
        ->open();
}

void mwGui::showAccountFullDialog()
{
    const Error lock = MainWindowInterface::stateAccountInfo().lockCause;
    if (lock.type() != Error::NoError) {
        showAccountLockedDialog(lock);
        return;
    }
    const int capacityErrors = m_uploadErrorModel->errorCount(Error::CapacityError);
    if (capacityErrors > 0)
        showCapacityDialog(capacityErrors);
}

void mwGui::showAccountLockedDialog(const Error &lock)
{
    MWSystemTray *tray = tray_icon();
    const Mivra::AccountLockedMessage message =
        Mivra::accountLockedMessage(lock,
                                    tray ? tray->links() : Mftp::Links(),
                                    WhiteLabel::instance()->productName());
    if (!message.valid)
        return;
    // The details are rich text (what fills them is escaped); their line
    // breaks become breaks of the markup.
    QString text = message.details;
    text.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    auto *dialog = new MDialog(message.title, text);
    setAccountLockedDialog(dialog);
    // A read-locked account leaves nothing to look at: the window closes
    // once the user has acted on the dialog or closed it. The dialog has no
    // parent and may outlive the window.
    const QPointer<mwGui> window(this);
    const bool readLocked = lock.isReadLocked();
    const auto closeWindow = [window, readLocked] {
        if (readLocked && window && window->isVisible())
            window->close();
    };
    for (const Mivra::AccountLockedMessage::Button &entry : message.buttons) {
        MDialog::Button button;
        button.text = entry.label;
        button.flags = MDialog::Button::CloseAfterAction;
        if (!entry.link.isEmpty())
            button.flags |= MDialog::Button::TakeFocus;
        const QString link = entry.link;
        button.action = [link, closeWindow] {
            if (!link.isEmpty())
                openThroughTray(link);
            closeWindow();
        };
        dialog->addButton(button);
    }
    dialog->createButtons();
    connect(dialog, &MDialog::closed, this, [this, dialog, closeWindow] {
        if (accountLockedDialog() == dialog)
            setAccountLockedDialog(nullptr);
        closeWindow();
    });
}

void mwGui::showCapacityDialog(int capacityErrors)
{
    auto *dialog = new MDialog(
        tr("Your account is full"),
        tr("%n files could not be uploaded.\n\nUpgrade your account to complete backup.",
           "",
           capacityErrors));
    m_accountFullDialog = dialog;
    dialog->addButton({tr("Upgrade account"),
                       [] {
                           if (MWSystemTray *tray = tray_icon())
                               tray->openUrl(tray->upgradePage());
                       },
                       MDialog::Button::CloseAfterAction | MDialog::Button::TakeFocus});
    dialog->addButton({tr("Close"), {}, MDialog::Button::CloseAfterAction});
    dialog->createButtons();
}
