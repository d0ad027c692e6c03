// The tray's look: the menu it builds, the decision applied to icon,
// animation, status lines and tooltip, and the run states.
#include "foundation/log/logger.h"
#include "foundation/text.h"
#include "foundation/whitelabel.h"
#include "gui/models/transformmodel.h"
#include "gui/models/uploaderrormodel.h"
#include "gui/problems/transformerrorwidget.h"
#include "gui/problems/uploaderrorwidget.h"
#include "gui/tray/custommenu.h"
#include "gui/tray/systemtray.h"
#include "gui/tray/traytexts.h"
#include "sync/core/blockitem.h"

#include <QAction>
#include <QMenu>

namespace {

const Log::LoggerRef systemTrayLookLog("TRAY");

QAction *disabledAction(const QString &text, QObject *parent)
{
    auto *action = new QAction(text, parent);
    action->setEnabled(false);
    return action;
}

} // namespace

// Creates every action first and then places part of them, because retranslate() at the end sets
// texts on all of them, placed or not. The upgrade and business entries wait for
// applyAccountEntries() and the second line for placeLines(). The capacity entry is not placed
// here; its text feeds the tooltip. m_blockState must already be set, since retranslate() reaches
// checkAndChange(), which dereferences it.
void MWSystemTray::buildMenu()
{
    m_openAppEntry = new QAction(this);
    m_openFolderEntry = new QAction(this);
    m_websiteEntry = disabledAction(QString(), this);
    m_shareEntry = new QAction(this);
    m_capacityEntry = disabledAction(QString(), this);
    m_line1 = disabledAction(QString(), this);
    m_line2 = disabledAction(QString(), this);
    m_pauseEntry = new QAction(this);
    m_settingsEntry = new QAction(this);
    m_aboutEntry = new QAction(this);
    m_quitEntry = new QAction(this);
    m_upgradeEntry = new QAction(this);
    m_businessEntry = new QAction(this);
    // The actions are children of the tray, but the two menus have no parent, and neither
    // setContextMenu() nor addMenu() takes ownership of them.
    m_menu = new custommenu;
    m_helpMenu = new QMenu;

    if (m_state.setupCompleted) {
        m_menu->addAction(m_openAppEntry);
        m_menu->addAction(m_openFolderEntry);
        m_menu->addSeparator();
        m_menu->addAction(m_websiteEntry);
        m_menu->addAction(m_shareEntry);
        m_menu->addSeparator();
    } else {
        m_line1->setText(tr("Waiting for setup to complete..."));
    }
    m_menu->addAction(m_line1);
    // Must agree with what is in the menu: forceToolTipText() goes by this flag and would
    // otherwise leave the line out of the tooltip.
    m_line1Shown = true;
    if (m_state.setupCompleted) {
        m_menu->addAction(m_pauseEntry);
        m_menu->addSeparator();
    }
    m_menu->addAction(m_settingsEntry);
    m_menu->addSeparator();
    m_menu->addMenu(m_helpMenu);
    showHelpWhenFilled();
    m_menu->addAction(m_aboutEntry);
    m_menu->addSeparator();
    m_menu->addAction(m_quitEntry);
    setContextMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, &MWSystemTray::logMenu);

    connectCommands();
    retranslate();
}

void MWSystemTray::logMenu()
{
    // What the user was offered, for reading a report: the entries shown, a
    // disabled one after "-", a submenu followed by ">".
    QStringList entries;
    const QList<QAction *> actions = m_menu->actions();
    for (const QAction *action : actions) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        QString entry = action->isEnabled() ? action->text() : QLatin1Char('-') + action->text();
        if (action->menu())
            entry += QStringLiteral(" >");
        entries << entry;
    }
    MLOG_TRACE(systemTrayLookLog,
               QStringLiteral("Menu shown: %1").arg(entries.join(QStringLiteral(" | "))));
}

// Also run after the menu is built, for example when applyLinks() adds Help entries, so it has to
// restore the whole state and not just the words. Texts that depend on state are rewritten by the
// calls at the end.
void MWSystemTray::retranslate()
{
    const QString product = WhiteLabel::instance()->productName();
    m_openAppEntry->setText(tr("Open %1 application...").arg(product));
    m_openFolderEntry->setText(tr("Open %1 folder...").arg(product));
    m_websiteEntry->setText(tr("Open %1 website...").arg(product));
    m_shareEntry->setText(tr("Share folder..."));
    m_settingsEntry->setText(m_state.setupCompleted ? tr("Settings...") : tr("Show setup..."));
    m_helpMenu->setTitle(tr("mwsystray.support"));
    m_aboutEntry->setText(tr("mwsystray.about"));
    m_quitEntry->setText(tr("mwsystray.quit"));
    m_upgradeEntry->setText(tr("mwsysttray.UpgradeAccount"));
    m_businessEntry->setText(tr("Open %1 business settings...").arg(m_accountInfo.businessName));
    retranslateHelpEntries();
    // applyRunState() below replaces this pause text in run states 0 to 3 and 6, so it lasts only
    // in the others.
    if (m_state.paused) {
        m_pauseEntry->setText(tr("mwsystray.connect"));
        setIconKind(int(MTray::TrayIcon::Error));
    }
    checkAndChange();
    applyRunState(m_runState);
    // Needed a second time because applyRunState() goes by the run state alone. With run state 1
    // and an exception that has its own message, it enables pause, and this call disables it
    // again.
    checkAndChange();
    if (m_accountInfo.isValid())
        m_capacityEntry->setText(MTray::capacityText(m_accountInfo.usage, m_accountInfo.capacity));
    // Comes last because the tooltip is put together from the capacity text and the status lines
    // set above.
    forceToolTipText();
}

// Stores the state both for applyEntries() and, in m_state, for the next decision, but does not
// run that decision itself. From the texts set here, 0 is connecting, 1 running, 2 pausing, 3
// paused and 6 quitting. Another value is stored and leaves the entries as they are.
void MWSystemTray::applyRunState(int state)
{
    m_runState = state;
    m_state.runState = state;
    switch (state) {
    case 0:
        m_pauseEntry->setEnabled(false);
        m_quitEntry->setEnabled(true);
        m_line2->setText(tr("Connecting..."));
        m_pauseEntry->setText(tr("Starting..."));
        break;
    case 1:
        m_pauseEntry->setEnabled(true);
        m_quitEntry->setEnabled(true);
        m_pauseEntry->setText(tr("mwsystray.disconnect"));
        break;
    case 2:
        m_pauseEntry->setEnabled(false);
        // quit_slot() tests this flag too, so no quit signal goes out through it while pausing is
        // under way.
        m_quitEntry->setEnabled(false);
        setStatusLine(tr("Disconnecting..."));
        m_pauseEntry->setText(tr("Pausing..."));
        break;
    case 3:
        m_pauseEntry->setEnabled(true);
        m_quitEntry->setEnabled(true);
        m_pauseEntry->setText(tr("mwsystray.connect"));
        break;
    case 6:
        m_pauseEntry->setEnabled(false);
        m_quitEntry->setEnabled(false);
        m_pauseEntry->setText(tr("Quitting..."));
        break;
    default:
        break;
    }
}

void MWSystemTray::applyAccountEntries(const Mivra::AccountInfo &info)
{
    const bool limited = !info.isUnlimited();
    if (!info.isBusiness()) {
        // The account data can arrive repeatedly; an upgrade entry that is already in the menu
        // keeps its place.
        if (limited && !isInMenu(m_upgradeEntry))
            m_menu->insertAction(m_aboutEntry, m_upgradeEntry);
        else if (!limited)
            m_menu->removeAction(m_upgradeEntry);
        return;
    }
    // Business users do not buy space themselves; administrators get their
    // settings page and the upgrade.
    if (info.businessRole == 2 && limited)
        m_menu->removeAction(m_upgradeEntry);
    if (info.businessRole == 1) {
        m_businessEntry->setText(tr("Open %1 business settings...").arg(info.businessName));
        // Each insertion lands directly above About, so the order becomes business settings,
        // upgrade, About. Inserting an action the menu already holds moves it, so repeated calls
        // make no duplicates.
        m_menu->insertAction(m_aboutEntry, m_businessEntry);
        m_menu->insertAction(m_aboutEntry, m_upgradeEntry);
    }
}

// Refreshes the parts of m_state that are owned elsewhere, then decides and applies the look. The
// text argument is ignored. A model that is not there counts as having no rows.
void MWSystemTray::checkAndChange(const QString &)
{
    m_state.runState = m_runState;
    m_state.blocks = *m_blockState;
    m_state.uploadErrorRows = m_errorModel ? m_errorModel->rowCount() : 0;
    m_state.transformRows = m_transformModel ? m_transformModel->rowCount() : 0;
    // Kept apart from the row count: rows alone are enough for the attention icon, while the link
    // to the details also needs one of these counts to be at least 1.
    m_state.transformProblems = false;
    if (m_transformModel) {
        const transformmodel::BlockCounts counts = m_transformModel->blockCounts();
        m_state.transformProblems = counts.deleteFiles >= 1 || counts.deleteFolders >= 1
                                    || counts.downloads >= 1 || counts.uploads >= 1
                                    || counts.other >= 1;
    }
    applyLook(MTray::decideTrayLook(m_state));
}

// Carries out a decision in a fixed order: animation and icon, idle signal, status lines, entries,
// and the tooltip last because it reads the texts set before it.
void MWSystemTray::applyLook(const MTray::TrayLook &look)
{
    using MTray::Animation;
    using MTray::StatusKind;
    if (!look.changes)
        return;
    if (look.invalid)
        MLOG_TRACE(systemTrayLookLog, QStringLiteral("Invalid tray state"));
    if (look.animation == Animation::Stop)
        m_animation.stop();
    // startAnimation() shows the current frame itself, so the icon of the decision is used only
    // when no animation starts.
    if (look.animation == Animation::Start)
        startAnimation();
    else if (look.icon != MTray::TrayIcon::Unchanged)
        setIconKind(int(look.icon));
    // Three values: negative sends nothing, 0 reports busy and 1 reports idle. The signal goes out
    // on each such decision, not only on a change.
    if (look.idle >= 0)
        emit idle(look.idle == 1);

    switch (look.status) {
    case StatusKind::Text:
        setStatusLine(look.statusText);
        break;
    case StatusKind::ForcedText:
        setStatusLine(look.statusText, true);
        break;
    case StatusKind::Transfers:
        // Shows the last known byte counts again, so the transfer lines return without waiting for
        // the next progress report.
        updateBytes(m_uploadBytes, m_downloadBytes);
        break;
    case StatusKind::UploadErrorLink:
        setStatusLink(look.statusText, [this] { showUploadErrors(); });
        break;
    case StatusKind::TransformLink:
        setStatusLink(look.statusText, [this] { showTransformErrors(); });
        break;
    case StatusKind::QuestionEntry:
        if (m_state.setupCompleted) {
            // Takes both lines out of the menu and keeps the text for the tooltip, which falls
            // back to m_unlinedStatus when no line is shown.
            placeLines(false, false);
            m_unlinedStatus = look.statusText;
        }
        break;
    case StatusKind::Unchanged:
        break;
    }
    if (look.removePauseEntry)
        m_menu->removeAction(m_pauseEntry);
    if (look.refreshCapacity)
        m_capacityEntry->setText(MTray::capacityText(m_accountInfo.usage, m_accountInfo.capacity));
    applyEntries(look.entriesEnabled);
    forceToolTipText();
}

// A disabled look overrides the run state; an enabled one hands pause back to it. For example,
// enabled with run state 3 allows the entry, with 0 it stays disabled, and with 4 it is left as it
// was.
void MWSystemTray::applyEntries(bool enabled)
{
    m_shareEntry->setEnabled(enabled);
    m_openFolderEntry->setEnabled(enabled);
    // Back from an exception, pause/continue is as the run state says.
    const bool runAllows = m_runState == 1 || m_runState == 3;
    if (!enabled)
        m_pauseEntry->setEnabled(false);
    else if (m_runState == 0 || m_runState == 1 || m_runState == 2 || m_runState == 3
             || m_runState == 6)
        m_pauseEntry->setEnabled(runAllows);
}

void MWSystemTray::updateBytes(qint64 up, qint64 down)
{
    // Progress that arrives while paused is dropped and the counts are cleared, so old figures do
    // not reappear after continuing.
    if (m_state.paused) {
        m_uploadBytes = 0;
        m_downloadBytes = 0;
        return;
    }
    // Stored before the transfer check, so that a later Transfers look has the figures even if
    // nothing counts as moving yet.
    m_downloadBytes = down;
    m_uploadBytes = up;
    if (!m_state.transferring())
        return;
    if (m_state.downloading && m_state.uploading)
        setTransferLines(up, down);
    else if (m_state.downloading)
        setTransferLine(false, down);
    else if (m_state.uploading)
        setTransferLine(true, up);
    forceToolTipText();
}

// applyLook() casts MTray::TrayIcon to this number, so the cases must keep matching the values of
// that enum. An unknown kind changes nothing, not even m_iconKind.
void MWSystemTray::setIconKind(int kind)
{
    const QIcon *icon = nullptr;
    switch (kind) {
    case 0:
        icon = &m_frames.at(m_frameIndex);
        break;
    case 1:
        icon = &m_attentionIcon;
        break;
    case 2:
        icon = &m_errorIcon;
        break;
    case 3:
        icon = &m_appIcon;
        break;
    case 4:
        icon = &m_completeIcon;
        break;
    default:
        return;
    }
    // Recorded before the early return below, so the kind is right even when the picture stays the
    // same.
    m_iconKind = kind;
    // The picture shown already (the animation's last frame twice, a still
    // icon the decision picks again) is not handed to the desktop again: the
    // panel would fetch and redraw it for nothing.
    if (icon->cacheKey() == m_shownIcon)
        return;
    m_shownIcon = icon->cacheKey();
    setIcon(*icon);
}

// Does nothing while the animation runs, so repeated decisions during a transfer do not disturb
// it. After a stop it resumes at the frame where it was left.
void MWSystemTray::startAnimation()
{
    if (!m_animation.isActive()) {
        m_animation.start();
        setIconKind(0);
    }
}

void MWSystemTray::workingAnimation()
{
    // Wraps around: with 4 frames, index 3 is followed by 0. The list must not be empty, as the
    // remainder would divide by zero.
    m_frameIndex = (m_frameIndex + 1) % m_frames.size();
    setIconKind(0);
}

bool MWSystemTray::isInMenu(QAction *action) const
{
    return m_menu->actions().contains(action);
}

void MWSystemTray::placeLines(bool one, bool two)
{
    // The lines stand just above pause/continue; without it (before set-up,
    // or a deleted computer) just above settings.
    QAction *anchor = isInMenu(m_pauseEntry) ? m_pauseEntry : m_settingsEntry;
    if (one)
        m_menu->insertAction(anchor, m_line1);
    else
        m_menu->removeAction(m_line1);
    if (two)
        m_menu->insertAction(anchor, m_line2);
    else
        m_menu->removeAction(m_line2);
    m_line1Shown = one;
    m_line2Shown = two;
    // A line in the menu now carries the status, so the text kept for the tooltip alone is out of
    // date.
    if (one || two)
        m_unlinedStatus.clear();
}

void MWSystemTray::setStatusLine(const QString &text, bool force)
{
    // While files move the lines show the transfers; a locked account
    // (force) says so all the same.
    if (!m_state.setupCompleted)
        return;
    if (!force && m_state.transferring())
        return;
    placeLines(true, false);
    m_line1->setText(text);
    // Turns a former link back into plain text: its connection may still exist, but a disabled
    // action cannot be clicked.
    m_line1->setEnabled(false);
}

void MWSystemTray::setStatusLink(const QString &text, std::function<void()> action)
{
    if (!m_state.setupCompleted || m_state.transferring())
        return;
    placeLines(true, false);
    m_line1->setText(text);
    m_line1->setEnabled(true);
    // Drops the handler of the previous link. Without this, each decision would add another one,
    // and a click could open both error windows or run the same handler several times.
    disconnect(m_line1Action);
    m_line1Action = connect(m_line1, &QAction::triggered, this, std::move(action));
}

void MWSystemTray::setTransferLines(qint64 upload, qint64 download)
{
    placeLines(true, true);
    m_line1->setText(tr("Downloading: %1").arg(format_size(download)));
    m_line2->setText(tr("Uploading: %1").arg(format_size(upload)));
    m_line1->setEnabled(false);
}

void MWSystemTray::setTransferLine(bool upload, qint64 bytes)
{
    if (upload) {
        placeLines(false, true);
        m_line2->setText(tr("Uploading: %1").arg(format_size(bytes)));
    } else {
        placeLines(true, false);
        m_line1->setText(tr("Downloading: %1").arg(format_size(bytes)));
    }
    m_line1->setEnabled(false);
}

// The capacity comes first, then the lines that are in the menu. With an upload alone, the tip is
// the capacity, a line break and the "Uploading" text.
void MWSystemTray::forceToolTipText()
{
    QString tip = m_capacityEntry->text() + QLatin1Char('\n');
    if (m_line1Shown)
        tip += m_line1->text();
    if (m_line1Shown && m_line2Shown)
        tip += QLatin1Char('\n');
    if (m_line2Shown)
        tip += m_line2->text();
    if (!m_line1Shown && !m_line2Shown)
        tip += m_unlinedStatus;
    setToolTip(tip);
}

void MWSystemTray::showUploadErrors()
{
    // The window is created on first use and then shown again. The link leading here is chosen
    // only when the model reported rows, so m_errorModel was set at that time.
    if (!m_uploadErrorWindow)
        m_uploadErrorWindow = new UploadErrorWidget(-1, m_errorModel);
    m_uploadErrorWindow->show();
    m_uploadErrorWindow->raise();
}

void MWSystemTray::showTransformErrors()
{
    // Works like showUploadErrors(). Its link needs a block count from m_transformModel, and
    // upload errors take precedence when both models have rows.
    if (!m_transformErrorWindow)
        m_transformErrorWindow = new transformerrorwidget(m_transformModel);
    m_transformErrorWindow->show();
    m_transformErrorWindow->raise();
}
