// The tray menu's commands: the Help entries that the service's links
// bring, the web pages with and without the login token, the sync folder,
// pause, quit, the double click and sharing a folder of the sync folder.
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/tray/redirectpage.h"
#include "gui/tray/systemtray.h"
#include "gui/tray/trayurls.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>

namespace {

const Log::LoggerRef trayCommandsLog("TRAY");

// The Help entries in the order they are appended: link kind and text.
struct HelpEntry
{
    int kind;
    const char *text;
};
const HelpEntry HelpEntries[] = {
    {Mftp::Links::Facebook, QT_TRANSLATE_NOOP("MWSystemTray", "mwsystray.facebookLink")},
    {Mftp::Links::Faq, QT_TRANSLATE_NOOP("MWSystemTray", "mwsystray.support.faq")},
    {Mftp::Links::Forum, QT_TRANSLATE_NOOP("MWSystemTray", "mwsystray.support.forum")},
    {Mftp::Links::Support, QT_TRANSLATE_NOOP("MWSystemTray", "mwsystray.support.weblink")},
};

QStringList chooseWithDialog(const QString &title, const QString &start)
{
    QFileDialog dialog(nullptr, title, start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (dialog.exec() != QDialog::Accepted)
        return QStringList();
    return dialog.selectedFiles();
}

} // namespace

void MWSystemTray::connectCommands()
{
    m_folderChooser = chooseWithDialog;
    m_lockSource = [this] {
        return m_accountInfo.lockCause;
    };
    m_requestHandler.setLinksSource([this] { return links(); });

    m_settingsEntry->setShortcut(QKeySequence::Preferences);
    m_settingsEntry->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_openAppEntry, &QAction::triggered, this, &MWSystemTray::showMainGui);
    connect(m_settingsEntry, &QAction::triggered, this, &MWSystemTray::showMainGui);
    connect(m_aboutEntry, &QAction::triggered, this, &MWSystemTray::showAbout);
    connect(m_openFolderEntry, &QAction::triggered, this, &MWSystemTray::openSyncFolder);
    connect(m_websiteEntry, &QAction::triggered, this, &MWSystemTray::loginActionClicked);
    connect(m_shareEntry, &QAction::triggered, this, &MWSystemTray::TrayShareTriggered);
    connect(m_pauseEntry, &QAction::triggered, this, &MWSystemTray::pausedActionTriggered);
    connect(m_quitEntry, &QAction::triggered, this, &MWSystemTray::quit_slot);
    connect(m_upgradeEntry, &QAction::triggered, this, &MWSystemTray::openUpgrade);
    connect(m_businessEntry, &QAction::triggered, this, &MWSystemTray::openBusinessSettingsSlot);
    connect(this, &QSystemTrayIcon::activated, this, &MWSystemTray::openOnDblClick);
}

void MWSystemTray::applyLinks(const Mftp::Links &links)
{
    // Each Help entry comes with the first record that has its link and
    // stays; later records only add the ones still missing, at the end.
    for (const HelpEntry &entry : HelpEntries) {
        if (links.url(entry.kind).isEmpty() || m_helpEntries.contains(entry.kind))
            continue;
        auto *action = new QAction(this);
        m_helpEntries.insert(entry.kind, action);
        m_helpMenu->addAction(action);
        const int kind = entry.kind;
        connect(action, &QAction::triggered, this, [this, kind] { openLink(kind); });
    }
    showHelpWhenFilled();
    if (!links.url(Mftp::Links::HomePage).isEmpty())
        m_websiteEntry->setEnabled(true);
    retranslate();
}

void MWSystemTray::showHelpWhenFilled()
{
    // An empty submenu opens nothing, by click or key: the Help entry stands
    // in the menu only once a link gave it an entry.
    m_helpMenu->menuAction()->setVisible(!m_helpEntries.isEmpty());
}

void MWSystemTray::retranslateHelpEntries()
{
    for (const HelpEntry &entry : HelpEntries) {
        if (QAction *action = m_helpEntries.value(entry.kind))
            action->setText(tr(entry.text));
    }
}

void MWSystemTray::openLink(int kind)
{
    const QString address = links().url(kind);
    const QUrl url(address);
    if (!MTray::RequestHandler::mayOpen(url))
        return;
    if (QDesktopServices::openUrl(url))
        MLOG_INFO(trayCommandsLog, QStringLiteral("Opened: ") + address);
    else
        MLOG_INFO(trayCommandsLog, QStringLiteral("Failed to open: ") + address);
}

void MWSystemTray::loginActionClicked()
{
    QString address = links().url(Mftp::Links::Host);
    if (address.isEmpty())
        address = QStringLiteral("https://") + WhiteLabel::instance()->portalHost();
    m_requestHandler.addRequest(QUrl(address + QStringLiteral("/login")));
}

void MWSystemTray::openBusinessSettingsSlot()
{
    m_requestHandler.addRequest(QUrl(WhiteLabel::instance()->businessDashboardUrl()));
}

QString MWSystemTray::upgradePage() const
{
    return MTray::upgradePage(links().url(Mftp::Links::Upgrade));
}

void MWSystemTray::openUpgrade()
{
    m_requestHandler.addRequest(QUrl(upgradePage()));
}

void MWSystemTray::openSyncFolder()
{
    const QUrl url = QUrl::fromLocalFile(MWSettings::instance()->syncLocalLocation());
    MLOG_TRACE(trayCommandsLog, QStringLiteral("Opening %1").arg(url.toString()));
    QDesktopServices::openUrl(url);
}

void MWSystemTray::pausedActionTriggered()
{
    // A breached account stays stopped until the service lifts the lock.
    if (m_lockSource().isBreachLock())
        return;
    emit paused();
}

void MWSystemTray::quit_slot()
{
    // Once: the entry stays disabled while the program shuts down.
    if (!m_quitEntry->isEnabled())
        return;
    m_websiteEntry->setEnabled(false);
    m_shareEntry->setEnabled(false);
    m_quitEntry->setText(tr("Quitting... Please wait"));
    m_quitEntry->setEnabled(false);
    emit quit();
}

void MWSystemTray::openOnDblClick(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick && m_settingsEntry->isEnabled())
        emit showMainGui();
}

void MWSystemTray::TrayShareTriggered()
{
    const QString root = MWSettings::instance()->syncLocalLocation();
    const QStringList chosen = m_folderChooser(tr("Choose a folder to share"), root);
    if (chosen.isEmpty())
        return;
    if (chosen.size() > 1) {
        showShareMessage(tr("You can only share one folder at a time"),
                         tr("Try selecting only one folder when sharing. You can repeat the "
                            "process if you want to share multiple folders"));
        return;
    }
    // Without a sync folder nothing is inside it (every path starts with
    // an empty root).
    const QString path = chosen.first();
    if (!root.isEmpty() && is_path_inside(root, path)) {
        MLOG_DEBUG(trayCommandsLog, QStringLiteral("Sharing folder %1").arg(path));
        emit GotShareCommand(path);
        return;
    }
    showShareMessage(tr("Invalid folder"),
                     tr("You can only share subfolders of your %1 folder")
                         .arg(WhiteLabel::instance()->productName()));
}

void MWSystemTray::showShareMessage(const QString &text, const QString &informative)
{
    // Application-modal without blocking the tray's event loop.
    auto *box = new QMessageBox(QMessageBox::Warning, QString(), text);
    box->setInformativeText(informative);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

void MWSystemTray::openUrl(const QString &text)
{
    m_requestHandler.addRequest(
        MTray::webAddressOf(text, MWSettings::instance()->uname(), links().url(Mftp::Links::Host)));
}

void MWSystemTray::openUrl(const QUrl &url)
{
    if (!MTray::RequestHandler::mayOpen(url))
        return;
    if (url.scheme() == QLatin1String("mailto")) {
        QDesktopServices::openUrl(url);
        return;
    }
    if (!MTray::isAccountPagePath(url.path())) {
        // A link of the service's own list is a page that needs no login.
        const Mftp::Links stored = links();
        const QString text = url.toString();
        for (const QString &link : stored.urls) {
            if (link == text) {
                MLOG_TRACE(trayCommandsLog,
                           QStringLiteral("this request needs no token %1").arg(text));
                openWithRedirectPage(url, WhiteLabel::instance()->productName());
                return;
            }
        }
    }
    m_requestHandler.addRequest(url);
}

void MWSystemTray::StartTrayRequest(const QUrl &url)
{
    m_requestHandler.addRequest(url);
}
