// The main window's own behaviour after construction: navigation, the account
// line, pause and resume, the start-up overlay, the forced update, the crash
// reporter, and the handlers of the page actions that the window holds.
#include "download/browse/mwfile.h"
#include "errors/reportcrashtask.h"
#include "foundation/appdata.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/systeminfo.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/browse/mbreadcrumb.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/mainwindow/mwmainwbutton.h"
#include "gui/mdialog.h"
#include "gui/models/mountpointmodel.h"
#include "gui/problems/uploaderrorwidget.h"
#include "gui/restore/downloadqueuewidget.h"
#include "gui/startupwindow.h"
#include "gui/tray/systemtray.h"
#include "managers/messages/mountpoint.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/stub.h"
#include "ui_mwgui.h"
#include "ui_mwsettingspage.h"

#include <QAction>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>

#include <atomic>

namespace {

// Turns reports from the account, the application and the network into changes of the window's
// widgets, and hands page actions to the models or the settings. Account data is kept in
// m_accountInfo and m_email, so the account line can be redrawn after the start-up overlay or a
// pause. The root listing is requested by init and by AccountInfoChanged until listingReceived has
// read one and set m_browseLoaded. Messages are built by messageBox, which does not block, so the
// code after a box runs while it is still on screen.
const Log::LoggerRef mwGuiWindowLog("GUI");

// The smallest size the window returns to in unlockSize, after lockSize has replaced both of its
// limits.
constexpr int WindowMinimumWidth = 745;
constexpr int WindowMinimumHeight = 550;

// How long showNetworkError leaves a box open before it clicks Ok itself: 10000 ms is ten seconds.
// It is read anew for each box, so a change applies from the next one.
std::atomic<int> g_networkErrorBoxMs{10000};

// A message box that does not block: modal, deleted once closed.
QMessageBox *messageBox(QMessageBox::Icon icon,
                        const QString &text,
                        const QString &informativeText,
                        QWidget *parent)
{
    // The caller still has to show or open the box, and must not keep the pointer, since closing
    // deletes it. With a parent it blocks that window only; without one it blocks all the
    // application's windows.
    auto *box = new QMessageBox(icon, QString(), text, QMessageBox::Ok, parent);
    box->setInformativeText(informativeText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return box;
}

} // namespace

MainWindowInterface::Factory mwGui::factory()
{
    // Lets a caller create the window through the interface alone. The models are only passed on
    // to the constructor, in the order it takes them.
    return [](const MainWindowInterface::Models &models) -> MainWindowInterface * {
        return new mwGui(models.uploads,
                         models.uploadErrors,
                         models.folders,
                         models.downloads,
                         models.downloadQueue,
                         models.transformErrors);
    };
}

void mwGui::setNetworkErrorBoxMs(int ms)
{
    g_networkErrorBoxMs = ms;
}

QList<QAction *> mwGui::folderActions() const
{
    return {m_suspendAction, m_scanAction, m_excludeAction, m_removeAction, m_showErrorsAction};
}

QList<MWMainWButton *> mwGui::tabButtons() const
{
    return {m_backupTab, m_browseTab, m_transfersTab, m_settingsTab};
}

// The dialog is remembered so that AccountInfoChanged can close it when the account is no longer
// locked.
void mwGui::setAccountLockedDialog(MDialog *dialog)
{
    m_accountLockedDialog = dialog;
}

MDialog *mwGui::accountLockedDialog() const
{
    return m_accountLockedDialog;
}

// The click is forced only when another page is selected, so a call while Transfers is open
// changes just the inner tab.
void mwGui::showTransfersTab(int tab)
{
    if (!m_transfersTab->isSelected())
        m_transfersTab->forceClickEvent();
    m_ui->tabWidget->setCurrentIndex(tab);
}

// ---- the account line ----

void mwGui::AccountInfoChanged(Mivra::AccountInfo info)
{
    m_accountInfo = info;
    // The offer makes sense only for a known account with a limit. startupChanged and
    // on_UpgradeLinkLabel_clicked apply the same condition, so the three must change together.
    if (info.isValid() && !info.isUnlimited()) {
        const WhiteLabel *edition = WhiteLabel::instance();
        // One arg call with three values fills all places in a single pass, so a percent sequence
        // inside the address, such as "%3", is not taken for a place to fill. Chained calls could
        // replace it. The address is escaped because it stands inside a quoted attribute.
        m_ui->UpgradeLinkLabel->setText(QStringLiteral("<a style=\"color:%1\" href=\"%2\">%3</a>")
                                            .arg(edition->accentColor(),
                                                 edition->upgradeUrl().toHtmlEscaped(),
                                                 tr("Buy more storage").toHtmlEscaped()));
        m_ui->UpgradeLinkLabel->show();
    } else {
        m_ui->UpgradeLinkLabel->hide();
    }
    setAcountInfoText();
    // The lock has ended, so its dialog closes by itself. The pointer is dropped so that later
    // account reports do not close it again.
    if (info.lockCause.type() == Error::NoError && m_accountLockedDialog) {
        m_accountLockedDialog->close();
        m_accountLockedDialog = nullptr;
    }
    // Until set-up is complete there is no account to list (init asks once
    // it completes).
    MWSettings *settings = MWSettings::instance();
    if (!m_browseLoaded && settings->isSetupCompleted())
        getPath(settings->uname());
}

void mwGui::setAcountInfoText()
{
    // The line is made of the account's e-mail and name, which the user (or
    // whoever named the account) chose: shown as text, never as markup, so a
    // crafted name cannot plant a link.
    m_ui->AccountInfoLabel->setTextFormat(Qt::RichText);
    // The label is in rich text mode, so escaping makes a name such as <b>Ann</b> appear exactly
    // as typed.
    m_ui->AccountInfoLabel->setText(MainWindowInterface::stateStatusText(m_email).toHtmlEscaped());
    m_ui->AccountInfoLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
}

void mwGui::setEmail(const QString &email)
{
    // An empty address keeps the last known one, so the line does not go blank.
    if (email.isEmpty())
        return;
    m_email = email;
    setAcountInfoText();
    const QList<MBreadCrumb *> crumbs =
        m_ui->breadCrumbView->findChildren<MBreadCrumb *>(QString(), Qt::FindDirectChildrenOnly);
    // A single crumb is the root, which carries the account's e-mail as its label. With a deeper
    // path open there are several crumbs and none is renamed here.
    if (crumbs.size() == 1)
        crumbs.first()->setLabel(email);
}

void mwGui::linkClicked(const QString &s)
{
    QString link = s;
    link.remove(QLatin1Char('\\'));
    link.remove(QLatin1Char('"'));
    const QUrl url(link);
    // Only web pages: the line's text comes from outside, and a link to a
    // local program or file must never be opened from it.
    const QString scheme = url.scheme().toLower();
    // The scheme must be exactly http or https. A text with no scheme gives an empty one and is
    // refused as well, and so is a file link. Refusals are only logged, with no message to the
    // user.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        MLOG_INFO(mwGuiWindowLog, QStringLiteral("Refused to open link %1").arg(link));
        return;
    }
    if (!QDesktopServices::openUrl(url))
        MLOG_INFO(mwGuiWindowLog,
                  QStringLiteral("Failed to open Upgrade url in browser %1").arg(link));
}

void mwGui::on_UpgradeLinkLabel_clicked()
{
    // The account is read again at the moment of the click, since it may have become unlimited
    // after the link was shown.
    const Mivra::AccountInfo info = MainWindowInterface::stateAccountInfo();
    if (!info.isValid() || info.isUnlimited())
        return;
    MWSystemTray *tray = tray_icon();
    if (!tray)
        return;
    // Without the service's upgrade link the edition's page, which the
    // link's own address names too.
    tray->openUrl(tray->upgradePage());
}

void mwGui::on_AccountInfoLabel_clicked() {}

// ---- pause and resume ----

void mwGui::ApplicationPaused()
{
    // The button is enabled again now that the pause has taken effect. The footers' labels are
    // cleared along with the bars being hidden, so no old rate or count is left when showFooter
    // brings them back at the next report.
    m_ui->pauseButton->setEnabled(true);
    m_ui->uploadbar->hide();
    m_ui->downloadBar->hide();
    m_ui->currentBpsLabel->clear();
    m_ui->currentBpsLabel_up->clear();
    m_ui->totalProgressValueLabel_up->clear();
    m_ui->totalProgressValueLabel->clear();
    m_ui->pauseButton->setText(tr("Resume %1...").arg(WhiteLabel::instance()->productName()));
    setAcountInfoText();
}

void mwGui::ApplicationResumed()
{
    m_ui->pauseButton->setEnabled(true);
    m_ui->pauseButton->setText(tr("Pause %1...").arg(WhiteLabel::instance()->productName()));
    setAcountInfoText();
}

// isEnabledTo(this) asks for the button's state apart from the window's own. A plain isEnabled
// would say false whenever the whole window is disabled, and the comparison would then go wrong.
void mwGui::setPauseButton(bool enabled, const QString &text)
{
    // A new text alone is dropped: the text changes with the enabled state.
    if (enabled == m_ui->pauseButton->isEnabledTo(this))
        return;
    m_ui->pauseButton->setEnabled(enabled);
    m_ui->pauseButton->setText(text);
}

// ---- the start-up overlay ----

void mwGui::startupChanged(StartupMode mode)
{
    // A value outside the known modes is ignored, so a cast from an unexpected number neither
    // opens nor closes the overlay.
    const int value = int(mode);
    if (value < 0 || value > int(StartupMode::Done))
        return;
    // Every mode before Done keeps the account line hidden and opens the overlay or updates the
    // one already there. Only Done brings the line back.
    if (mode != StartupMode::Done) {
        m_ui->UpgradeLinkLabel->hide();
        m_ui->AccountInfoLabel->hide();
        launchStartupWindow(mode);
        return;
    }
    // AccountInfoChanged may have arrived while the overlay was up, so the link's visibility is
    // worked out again from the stored account.
    m_ui->UpgradeLinkLabel->setVisible(m_accountInfo.isValid() && !m_accountInfo.isUnlimited());
    m_ui->AccountInfoLabel->show();
    if (m_startupWindow) {
        // It hides and deletes itself once mode 6 has been applied.
        m_startupWindow->setMode(value);
        unlockSize();
        // The overlay deletes itself, so the pointer must go now. It also makes
        // launchStartupWindow create a new overlay if a start-up mode comes again.
        m_startupWindow = nullptr;
    }
}

void mwGui::launchStartupWindow(StartupMode mode)
{
    // One overlay serves all modes. It is created at the window's present size, and the lock keeps
    // the window at that size while it is covered.
    if (!m_startupWindow) {
        m_startupWindow = new StartupWindow(size(), this);
        connect(m_startupWindow, &StartupWindow::resumed, this, &mwGui::paused_clicked);
        lockSize();
    }
    m_startupWindow->setMode(int(mode));
}

void mwGui::lockSize()
{
    // Equal upper and lower limits leave the user no room to resize the window.
    setMaximumSize(size());
    setMinimumSize(size());
    m_sizeLocked = true;
}

void mwGui::unlockSize()
{
    // QWIDGETSIZE_MAX is Qt's value for no upper limit. The lower limit goes back to the
    // constants, not to the size held before the lock.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setMinimumSize(WindowMinimumWidth, WindowMinimumHeight);
    m_sizeLocked = false;
}

// ---- set-up, update, crash reports, keys ----

void mwGui::init()
{
    MWSettings *settings = MWSettings::instance();
    if (settings->isSetupCompleted()) {
        getPath(settings->uname());
        return;
    }
    // Waits for set-up by connecting to itself: when setupComplete fires, init runs again and
    // requests the listing. UniqueConnection keeps a repeated call from adding a second
    // connection, which would request it twice.
    connect(settings, &MWSettings::setupComplete, this, &mwGui::init, Qt::UniqueConnection);
}

void mwGui::forceUpdate(const QString &text, const QString &informativeText)
{
    // The casts give the list one element type, as the controls are of different classes.
    // settingsForm is used here, so a forced update also reaches the sync folder button if the
    // Settings page was never opened.
    for (QWidget *control :
         {static_cast<QWidget *>(m_ui->pauseButton),
          static_cast<QWidget *>(m_ui->addFolderButtpn),
          static_cast<QWidget *>(m_ui->clearDownloadsButton),
          static_cast<QWidget *>(m_ui->pushButton_2),
          static_cast<QWidget *>(m_ui->pushButton_3),
          static_cast<QWidget *>(settingsForm()->ChangeSyncFolderSelectLocationButton)})
        control->setEnabled(false);
    QMessageBox *box = messageBox(QMessageBox::Critical, text, informativeText, nullptr);
    box->setDefaultButton(QMessageBox::Ok);
    box->button(QMessageBox::Ok)->setText(tr("Update now"));
    // However the box closes (Ok, Escape, its close button).
    connect(box, &QMessageBox::finished, this, [this] { emit update_button_clicked(); });
    // Returns at once. With no parent the box is modal to the whole application, so the user
    // cannot reach the other windows until it is closed.
    box->show();
}

void mwGui::show_crash_reporter(bool force)
{
    auto *task = new MFTP::ReportCrashTask(networkManager(),
                                           app_data_dir(),
                                           QThread::currentThread(),
                                           force,
                                           true);
    m_crashTask = task;
    task->set(true);
    task->start();
}

// Connected to the Settings page's hover tab. The log button uses the state to tell a Ctrl click
// from a plain one, and ctrl_clicked leads to show_crash_reporter. Other keys are ignored.
void mwGui::key_toggle(Qt::Key key, bool down)
{
    if (key == Qt::Key_Control)
        settingsForm()->showLogButton->setCtrlDown(down);
}

// ---- Backup folders page actions ----

void mwGui::suspendFolder()
{
    const Error error = m_mountpointModel->suspendAt(m_ui->folderView->currentIndex());
    if (error.type() != Error::NoError)
        MLOG_WARN(mwGuiWindowLog,
                  QStringLiteral("Unable to pause mountpoint: %1").arg(error.toString()));
}

void mwGui::scanFolder()
{
    m_mountpointModel->scanAt(m_ui->folderView->currentIndex());
}

void mwGui::excludeFolder()
{
    // With no folder selected there is no mountpoint and the action does nothing.
    const Mountpoint *folder = m_mountpointModel->mountpointAt(m_ui->folderView->currentIndex());
    if (!folder)
        return;
    launchExcludeGuiAtPath(folder->path);
}

void mwGui::removeFolder()
{
    // The same question as the page's Delete folder button, for the folder
    // whose menu was opened.
    askToRemoveFolders({m_contextFolderIndex});
}

void mwGui::showFolderErrors()
{
    const Mountpoint *folder = m_mountpointModel->mountpointAt(m_ui->folderView->currentIndex());
    if (!folder)
        return;
    MLOG_TRACE(mwGuiWindowLog, QStringLiteral("Showing error widget for %1").arg(folder->path));
    // Created without a parent as a window of its own, so the connection to closed is what frees
    // it. Each call opens a new one, and several folders can be looked at side by side.
    auto *errors = new UploadErrorWidget(folder->id, m_uploadErrorModel);
    connect(errors, &UploadErrorWidget::closed, errors, &QObject::deleteLater);
    errors->show();
}

void mwGui::writeLockedDrop()
{
    messageBox(QMessageBox::Warning,
               tr("Cannot add folder to backup"),
               tr("Your account has been write locked"),
               nullptr)
        ->show();
}

// ---- Transfers page action ----

void mwGui::openDownloadQueue()
{
    // Only one queue window exists at a time. When it closes, disconnect_downloadqueue_window
    // clears the pointer and the next call creates a new one; until then a call brings the open
    // window to the front.
    if (!m_downloadQueueWindow) {
        m_downloadQueueWindow = new DownloadQueueWidget(m_downloadQueueModel);
        connect(m_downloadQueueWindow,
                &DownloadQueueWidget::closed,
                this,
                &mwGui::disconnect_downloadqueue_window);
    }
    m_downloadQueueWindow->show();
    m_downloadQueueWindow->raise();
}

// ---- Settings page actions ----

void mwGui::endProxyVerification()
{
    Ui::mwSettingsPage *page = settingsForm();
    page->s_p_manualProxyApplyButton->setEnabled(true);
    page->s_p_manualProxyApplyButton->setText(tr("Apply"));
    page->s_p_hostLineedit->setEnabled(true);
    page->s_p_portLineedit->setEnabled(true);
    page->s_p_authenticationCheckbox->setEnabled(true);
    // The name and password fields stay disabled unless authentication is chosen, so releasing the
    // form does not open fields that have no use.
    if (page->s_p_authenticationCheckbox->isChecked()) {
        page->s_p_usernameLineedit->setEnabled(true);
        page->s_p_passwordLineedit->setEnabled(true);
    }
}

void mwGui::proxyVerified(const Error &error)
{
    Ui::mwSettingsPage *page = settingsForm();
    // Done before the result is looked at, so the form can be used again after a failure as well
    // as after a success.
    endProxyVerification();
    const QString heading = WhiteLabel::instance()->productHeading();
    if (error.type() != Error::NoError) {
        QMessageBox *box = messageBox(QMessageBox::Warning,
                                      tr("Could not connect to proxy"),
                                      tr("Please check your proxy settings and try again"),
                                      this);
        box->setWindowTitle(heading);
        box->open();
        return;
    }
    page->s_p_manualProxyApplyButton->hide();
    QMessageBox *box =
        messageBox(QMessageBox::Information,
                   tr("Proxy settings verified"),
                   tr("The client was able to reach the server using these proxy settings"),
                   this);
    box->setWindowTitle(heading);
    box->open();
    MWSettings *settings = MWSettings::instance();
    // open has returned without waiting, and no user input is handled between it and these lines.
    // The values stored are therefore those in the fields when the answer came, not later edits.
    settings->setProxyHost(page->s_p_hostLineedit->text());
    // The port field's validator allows 0 to 65535; an empty field converts to 0.
    settings->setProxyPort(page->s_p_portLineedit->text().toInt());
    settings->setUseProxyAuth(page->s_p_authenticationCheckbox->isChecked());
    settings->setProxyPass(page->s_p_passwordLineedit->text());
    settings->setProxyUname(page->s_p_usernameLineedit->text());
    // Written last, so the host, port and login are already stored when the proxy mode changes.
    settings->setUseProxy(2);
}

void mwGui::desktopScalingToggled(bool checked)
{
    // Stored at once, although the message tells the user it takes effect at the next start. The
    // slot is connected after the page has loaded its value, so building the page does not lead
    // here.
    MWSettings::instance()->setUseDesktopScaling(checked);
    messageBox(QMessageBox::Information,
               tr("Restart required"),
               tr("This change will not take effect until you restart %1")
                   .arg(WhiteLabel::instance()->productName()),
               nullptr)
        ->show();
}

// ---- Browse page replies ----

QString mwGui::failedRequestHeading(bool notFound)
{
    // An answer that the path is not there came over a working network.
    return notFound ? tr("Not found on the server...") : tr("Network error...");
}

// The heading depends on the error: DoesNotExist says the path was not found, and other types are
// called network errors. clickItself is for requests that the user may not be waiting for, so that
// the box does not stay up for ever.
void mwGui::showNetworkError(const Error &error, bool clickItself)
{
    QMessageBox *box = messageBox(QMessageBox::Warning,
                                  failedRequestHeading(error.type() == Error::DoesNotExist),
                                  error.toString(),
                                  nullptr);
    box->setWindowTitle(WhiteLabel::instance()->productHeading());
    box->setMinimumWidth(800);
    if (clickItself) {
        QAbstractButton *ok = box->button(QMessageBox::Ok);
        // The button is the timer's context object. If the user closes the box earlier, the button
        // is deleted with it and the timer does nothing.
        QTimer::singleShot(g_networkErrorBoxMs.load(), ok, &QAbstractButton::click);
    }
    box->show();
}

void mwGui::listingReceived(const QString &path, const QByteArray &body, const Error &error)
{
    // Taken off the pending set whatever the outcome, so a failed path does not remain marked as
    // under way.
    m_pendingListings.remove(path);
    if (error.type() != Error::NoError) {
        if (m_startupWindow && m_startupWindow->isVisible()) {
            m_startupWindow->finish();
            m_startupWindow = nullptr;
        }
        showNetworkError(error, true);
        return;
    }
    MWFolder folder;
    folder.readXml(body);
    // Set after readXml, so the requested path replaces anything the reading may have put there.
    folder.path = path;
    // A body that does not read is a failed listing too: the root is asked
    // for again at the next account change, as after a network error.
    if (!folder.error)
        m_browseLoaded = true;
    // Also called when the body did not read; the folder then carries its error flag with it.
    gotXmlForPath(folder);
}

void mwGui::shareReceived(const QString &path, const QByteArray &body, const Error &error)
{
    if (error.type() != Error::NoError) {
        // The user asked for this link, so the box stays until it is closed.
        showNetworkError(error, false);
        return;
    }
    MWFile file;
    QXmlStreamReader reader(body);
    file.readXml(reader);
    const QString link = file.publicSharePath;
    // An answer without a link is passed on with the flag false, not treated as an error.
    gotShareInformation(path, link, !link.isEmpty(), false);
}

// ---- Sync page test ----

bool mwGui::isInternalDrivePath(const QString &path)
{
    // Fixed drives pass, removable and optical ones do not. When the type is unknown the answer
    // comes from the network test, so an unknown drive is accepted only if its path is local.
    // refuseSyncLocation relies on this for the sync folder.
    switch (drive_type(path)) {
    case DriveFixed:
        return true;
    case DriveRemovable:
    case DriveOptical:
        return false;
    case DriveUnknown:
        break;
    }
    return is_network_path(path) == DriveKindLocal;
}
