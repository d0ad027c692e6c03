/*
 * Keeps the tray's state record current and hands over to checkAndChange, which decides what the
 * user sees. Slots fed by settings, sync, network, transfer and account signals write fields of
 * m_state, in several cases returning early when nothing changed. The menu is edited in place as
 * setup completes, the account becomes known or questions come and go, so the positions of its
 * entries relative to one another matter. Two locks are in play: m_linksMutex guards the stored
 * links, and g_trayLock serialises the free functions at the end, which create, show and hide the
 * one process-wide tray.
 */
#include "gui/tray/systemtray.h"

#include "foundation/log/logger.h"
#include "foundation/platform/sleepmanager.h"
#include "foundation/platform/windowseventcatcher.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/models/transformmodel.h"
#include "gui/models/uploaderrormodel.h"
#include "gui/tray/syncquestions.h"
#include "gui/tray/trayicons.h"
#include "gui/tray/traytexts.h"
#include "mftp/mnote/mnote.h"
#include "sync/core/blockitem.h"

#include <QAction>
#include <QMenu>
#include <QMutexLocker>
#include <QUrl>

#include <atomic>

namespace {

const Log::LoggerRef systemTrayLog("TRAY");

// The tray lives until the process ends; the GUI thread creates it, any
// thread may read the pointer (for links()).
std::atomic<MWSystemTray *> g_tray{nullptr};
// The tray lock: serialises creating, showing and hiding.
QMutex g_trayLock;

} // namespace

// The block state starts as an empty object, not null, because BlockStateUpdated dereferences the
// previous state on its very first call.
MWSystemTray::MWSystemTray(QObject *parent)
    : QSystemTrayIcon(parent)
    , m_blockState(std::make_shared<MSync::BlockState>())
{
    connect(MWindowsEventCatcher::instance(),
            &MWindowsEventCatcher::TaskBarCreated,
            this,
            &MWSystemTray::TaskBarCreated);
    // Setup and pause are read before the menu and the first status line are made, so a program
    // started while paused says so at once instead of showing the start-up text.
    MWSettings *settings = MWSettings::instance();
    m_state.setupCompleted = settings->isSetupCompleted();
    m_state.paused = settings->isPaused();
    // Registers the type under this name so that links can travel as an argument of a queued
    // connection between threads.
    qRegisterMetaType<Mftp::Links>("MivraLinks");

    m_appIcon = MTray::trayPicture(MTray::Picture::App);
    m_errorIcon = MTray::trayPicture(MTray::Picture::Error);
    m_completeIcon = MTray::trayPicture(MTray::Picture::Complete);
    m_attentionIcon = MTray::trayPicture(MTray::Picture::Attention);
    m_frames = MTray::trayFrames();
    m_animation.setInterval(FrameMs);
    connect(&m_animation, &QTimer::timeout, this, &MWSystemTray::workingAnimation);

    // The menu's pointers are null until this runs, so it has to come before the status line and
    // the first checkAndChange.
    buildMenu();
    setIconKind(int(MTray::TrayIcon::Error));

    setStatusLine(m_state.paused ? tr("mwsystray.status.paused") : tr("mwsystray.status.startup"));
    applyRunState(0);
    checkAndChange();

    // One retry at a time: bad records arriving while one waits start no
    // second chain of requests; a good record stops it.
    m_linksRetry.setSingleShot(true);
    m_linksRetry.setInterval(LinksRetryMs);
    connect(&m_linksRetry, &QTimer::timeout, this, [this] {
        if (!MWSettings::instance()->isPaused())
            emit requestLinks();
    });
    connect(settings, &MWSettings::startupModeChanged, this, &MWSystemTray::startupModeChanged);
    m_pushListener = MNote::make_mnote();
}

MWSystemTray::~MWSystemTray()
{
    // The two menus have no parent.
    delete m_helpMenu;
    delete m_menu;
}

void MWSystemTray::setVisible(bool visible)
{
    m_visible = visible;
    // Hiding is always passed on, but showing only when a notification area exists. Otherwise just
    // m_visible records the wish.
    if (!visible || QSystemTrayIcon::isSystemTrayAvailable())
        QSystemTrayIcon::setVisible(visible);
}

void MWSystemTray::setErrorModel(UploadErrorModel *model)
{
    m_errorModel = model;
    if (model)
        connect(model, &UploadErrorModel::errors_updated, this, [this] { checkAndChange(); });
}

void MWSystemTray::setTransformModel(transformmodel *model)
{
    m_transformModel = model;
    if (model)
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { checkAndChange(); });
}

void MWSystemTray::setSyncQuestions(SyncQuestions *questions)
{
    // The former object is disconnected first, so its later changes can't rebuild the entries from
    // the new one.
    if (m_syncQuestions)
        m_syncQuestions->disconnect(this);
    m_syncQuestions = questions;
    if (questions)
        connect(questions, &SyncQuestions::changed, this, &MWSystemTray::applySyncQuestions);
    // Questions asked before this call have already sent their changed(), so they are picked up
    // here. A null argument takes the old entries out.
    applySyncQuestions();
}

void MWSystemTray::applySyncQuestions()
{
    // The entries belong to SyncQuestions, which may have deleted some since the last call. The
    // guarded pointers turn null then, and only surviving actions are removed from the menu.
    for (const QPointer<QAction> &entry : qAsConst(m_questionEntries)) {
        if (entry)
            m_menu->removeAction(entry);
    }
    m_questionEntries.clear();
    // Above the status lines, which stand above pause/continue (or
    // settings).
    QAction *below = m_line1Shown             ? m_line1
                     : m_line2Shown           ? m_line2
                     : isInMenu(m_pauseEntry) ? m_pauseEntry
                                              : m_settingsEntry;
    const QList<QAction *> entries =
        m_syncQuestions ? m_syncQuestions->entries() : QList<QAction *>();
    // Inserting each entry before the same action keeps the order asked: A, then B, gives A, B,
    // below.
    for (QAction *entry : entries) {
        m_menu->insertAction(below, entry);
        m_questionEntries.append(entry);
    }
    const bool waits = m_syncQuestions && m_syncQuestions->isWaiting();
    // The decision depends on whether a removal waits, not on the number of entries. A second away
    // folder changes the menu but ends here.
    if (waits == m_state.syncWaits)
        return;
    m_state.syncWaits = waits;
    checkAndChange();
}

void MWSystemTray::setRunState(int state)
{
    applyRunState(state);
    checkAndChange();
}

void MWSystemTray::setScannerIdle(bool idle)
{
    m_state.initializing = false;
    // scanning is the opposite of idle, so unequal values mean nothing changed: idle true with
    // scanning false returns, while idle true with scanning true goes on and clears scanning.
    if (idle != m_state.scanning)
        return;
    m_state.scanning = !idle;
    checkAndChange();
}

void MWSystemTray::setException(bool exception)
{
    m_state.exception = exception;
    checkAndChange();
}

void MWSystemTray::setException(bool exception, const QString &text)
{
    m_state.exception = exception;
    m_state.exceptionMessage = text;
    checkAndChange();
}

void MWSystemTray::setDeviceDeleted()
{
    m_state.deviceDeleted = true;
    checkAndChange();
}

void MWSystemTray::BlockStateUpdated(std::shared_ptr<MSync::BlockState> state)
{
    // A null report counts as nothing blocked, which keeps blockState() from ever returning null.
    if (!state)
        state = std::make_shared<MSync::BlockState>();
    // Only the change between empty and non-empty is logged, so the comparison must come before
    // the old state is replaced. Going from two blocks to three logs nothing.
    if (state->isEmpty() && !m_blockState->isEmpty())
        MLOG_TRACE(systemTrayLog, QStringLiteral("SyncState Resolved"));
    else if (!state->isEmpty() && m_blockState->isEmpty())
        MLOG_ERROR(systemTrayLog, QStringLiteral("SyncState Problem"));
    m_blockState = std::move(state);
    checkAndChange();
}

void MWSystemTray::uploadProgress(Count completed, Count total, qint64)
{
    // With 10 files in total and 4 completed, 6 remain and pushBytes sets uploading. At 10 of 10
    // it is cleared.
    m_remainingUploads = total - completed;
    m_uploadBytes = m_remainingUploads.bytes;
    pushBytes();
}

void MWSystemTray::downloadProgress(Count completed, Count total, qint64)
{
    m_remainingDownloads = total - completed;
    m_downloadBytes = m_remainingDownloads.bytes;
    pushBytes();
}

void MWSystemTray::pushBytes()
{
    // Files are counted rather than bytes, so a remaining empty file still counts as a transfer.
    m_state.uploading = m_remainingUploads.files > 0;
    m_state.downloading = m_remainingDownloads.files > 0;
    const bool transferring = m_state.uploading || m_state.downloading;
    // The machine stays awake exactly while files move.
    if (transferring != m_transferring)
        sleepmanager::instance()->setPreventSleep(!transferring);
    m_transferring = transferring;
    checkAndChange();
}

void MWSystemTray::StartedSynching()
{
    if (m_state.synching)
        return;
    m_state.initializing = false;
    m_state.synching = true;
    checkAndChange();
}

void MWSystemTray::StoppedSynching()
{
    if (!m_state.synching)
        return;
    m_state.synching = false;
    checkAndChange();
}

void MWSystemTray::MountpointCountChanged(int count)
{
    // Only crossing zero matters: 2 to 3 folders returns here, 1 to 0 sets noBackupFolders.
    if (m_state.noBackupFolders == (count == 0))
        return;
    m_state.noBackupFolders = count == 0;
    checkAndChange();
}

void MWSystemTray::NetConnected()
{
    if (m_state.netConnected)
        return;
    m_state.netConnected = true;
    checkAndChange();
}

void MWSystemTray::NetDisconnected()
{
    if (!m_state.netConnected)
        return;
    m_state.netConnected = false;
    checkAndChange();
}

void MWSystemTray::ApplicationPaused()
{
    if (m_state.paused)
        return;
    m_state.paused = true;
    applyRunState(3);
    checkAndChange();
    m_uploadBytes = 0;
    m_downloadBytes = 0;
    if (m_transferring) {
        m_transferring = false;
        m_state.uploading = false;
        m_state.downloading = false;
        m_animation.stop();
        sleepmanager::instance()->setPreventSleep(true);
    }
    // The first run above still saw the transfer flags. This one decides again after they are
    // cleared.
    checkAndChange();
}

void MWSystemTray::ApplicationResumed()
{
    if (!m_state.paused)
        return;
    m_state.paused = false;
    // Set before checkAndChange, so that the decision has the last word on the icon.
    setIconKind(int(MTray::TrayIcon::Error));
    checkAndChange();
}

void MWSystemTray::AccountInfoChanged(Mivra::AccountInfo info)
{
    m_accountInfo = info;
    // Lock cause and user name are taken even from an invalid record. Capacity, the full flag and
    // the account entries change only with a valid one.
    m_state.lockCause = info.lockCause.type();
    m_requestHandler.setUsername(info.username);
    if (!info.isValid())
        return;
    // Account information arrives repeatedly, so the capacity line is inserted just the first time
    // and afterwards only gets new text.
    if (!isInMenu(m_capacityEntry))
        m_menu->insertAction(m_line1, m_capacityEntry);
    const bool full = info.isFull();
    if (!m_state.accountFull && full)
        MLOG_TRACE(systemTrayLog, QStringLiteral("Capacity error..."));
    else if (m_state.accountFull && !full)
        MLOG_TRACE(systemTrayLog, QStringLiteral("Capacity fixed?"));
    m_state.accountFull = full;
    m_capacityEntry->setText(MTray::capacityText(info.usage, info.capacity));
    applyAccountEntries(info);
    checkAndChange();
}

void MWSystemTray::NewTrayMessage(Mivra::TrayMessage message)
{
    // A click on the balloon does nothing: the action is not kept.
    showMessage(message.title, message.message, QSystemTrayIcon::Information, BalloonMs);
}

void MWSystemTray::SetupCompleted()
{
    MLOG_DEBUG(systemTrayLog, QStringLiteral("Setup completed"));
    // A second run would insert further separators, so setup is applied once. It is also skipped
    // when the settings already reported it at construction.
    if (m_state.setupCompleted)
        return;
    m_state.setupCompleted = true;
    // The set-up-dependent entries go at the top, above the capacity line
    // or, before the account is known, above line1 (never at the bottom
    // below Quit); pause/continue above settings.
    QAction *above = m_menu->actions().value(0);
    // The first action is looked up once and stays the anchor. Looking it up again after each
    // insertion would return the entry just added and reverse the order.
    m_menu->insertAction(above, m_openAppEntry);
    m_menu->insertAction(above, m_openFolderEntry);
    m_menu->insertSeparator(above);
    m_menu->insertAction(above, m_websiteEntry);
    m_menu->insertAction(above, m_shareEntry);
    m_menu->insertSeparator(above);
    m_menu->insertAction(m_settingsEntry, m_pauseEntry);
    m_menu->insertSeparator(m_settingsEntry);
    m_settingsEntry->setText(tr("Settings..."));
    checkAndChange();
}

void MWSystemTray::startupModeChanged(StartupMode mode)
{
    switch (mode) {
    case StartupMode::Migrating:
        setStatusLine(tr("Patching client..."));
        break;
    case StartupMode::Maintenance:
        setStatusLine(tr("Performing maintannce..."));
        break;
    case StartupMode::NewVersion:
        setStatusLine(tr("Downloading update..."));
        break;
    case StartupMode::Done:
        MLOG_TRACE(systemTrayLog, QStringLiteral("hooking into mnote"));
        // The mode comes back to Done after every resume: a second listener
        // would show every photo notice twice.
        if (!m_pushHooked) {
            m_pushHooked = true;
            m_pushListener->on_subscribed(
                [this](std::shared_ptr<MNote::MNotification> event) { onPushEvent(event); });
        }
        // Runs on every return to Done, unlike the hook, so the decision can replace the status
        // text left by an earlier mode.
        checkAndChange();
        break;
    default:
        break;
    }
}

void MWSystemTray::onPushEvent(std::shared_ptr<MNote::MNotification> event)
{
    if (!event || event->kind() != MNote::PHOTOS)
        return;
    const QString address =
        links().url(Mftp::Links::PhotosHost) + QStringLiteral("/share/") + event->shareUri();
    NewTrayMessage(Mivra::TrayMessage(WhiteLabel::instance()->photoAppName(),
                                      event->localizedText(MWSettings::instance()->language()),
                                      [this, address] { openUrl(address); }));
}

void MWSystemTray::TaskBarCreated()
{
    MLOG_TRACE(systemTrayLog,
               QStringLiteral("Windows explorer crashed or restarted. Show tray icon again"));
    setVisible(true);
}

void MWSystemTray::changeLanguage(const QString &)
{
    retranslate();
}

Mftp::Links MWSystemTray::links() const
{
    // Returns a copy made under the lock, so callers on other threads never see a record half
    // replaced.
    QMutexLocker lock(&m_linksMutex);
    return m_links;
}

void MWSystemTray::receiveLinks(const Mftp::Links &links)
{
    QMutexLocker lock(&m_linksMutex);
    if (links.ok) {
        m_links = links;
        // QMutex is not recursive, so the lock is released first: a call to links() from within
        // applyLinks would otherwise deadlock.
        lock.unlock();
        m_linksRetry.stop();
        applyLinks(links);
        return;
    }
    // A bad record never displaces a good one, and needs no retry once one is stored.
    if (m_links.ok)
        return;
    lock.unlock();
    // With the default interval, a bad record at 0 s starts the timer and another at 10 s returns
    // here, so the request still goes out at 30 s.
    if (m_linksRetry.isActive())
        return;
    MLOG_TRACE(systemTrayLog, QStringLiteral("invalid links returned. Queuing retry in 30s"));
    m_linksRetry.start();
}

bool tray_icon_create()
{
    QMutexLocker lock(&g_trayLock);
    if (!g_tray.load()) {
        auto *tray = new MWSystemTray;
        QObject::connect(MWSettings::instance(),
                         &MWSettings::languageChanged,
                         tray,
                         &MWSystemTray::changeLanguage);
        // Stored only after construction and the language connection, so tray_icon(), which takes
        // no lock, can't hand out a half-made tray.
        g_tray.store(tray);
    }
    return true;
}

bool tray_icon_show()
{
    // Called before the lock is taken, because tray_icon_create takes the same non-recursive lock
    // itself.
    tray_icon_create();
    QMutexLocker lock(&g_trayLock);
    g_tray.load()->setVisible(true);
    return true;
}

bool tray_icon_hide()
{
    QMutexLocker lock(&g_trayLock);
    MWSystemTray *tray = g_tray.load();
    if (!tray)
        return false;
    // Slots connected directly to stop() run while the tray lock is held, so they must not call
    // the functions here that take it.
    emit tray->stop();
    tray->setVisible(false);
    return true;
}

MWSystemTray *tray_icon()
{
    return g_tray.load();
}

bool tray_icon_startRequest(const QUrl &url)
{
    MWSystemTray *tray = nullptr;
    {
        // The lock covers just reading the pointer. On the tray's own thread the call below runs
        // at once, and would otherwise run under the lock.
        QMutexLocker lock(&g_trayLock);
        tray = g_tray.load();
    }
    if (!tray)
        return false;
    // On the tray's thread, whoever asks; the tray is never deleted.
    QMetaObject::invokeMethod(tray, [tray, url] { tray->StartTrayRequest(url); });
    // True means the address was handed over, not that the page opened. From another thread the
    // request may still be queued, which is why the lambda holds its own copy of the address.
    return true;
}
