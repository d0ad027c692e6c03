/*
 * Creates, shows and disposes of the main and About windows, and stands between the main window
 * and the rest of the program. Requests come up from the window as signals connected in
 * buildMainWindow; results and state go down through the slots, which check m_window first. That
 * pointer is the shared state: showMainWindow fills it through the factory, stop clears it, and
 * the next showing then builds a fresh window. The factory has to be installed before the first
 * showing, or no main window appears.
 */
#include "gui/windowmanager.h"

#include "download/browse/mwfile.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "gui/aboutwindow.h"
#include "gui/mountpointcreatedialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QList>
#include <QMetaType>
#include <QScreen>

namespace {

const Log::LoggerRef windowManagerLog("WMN");

// The steps by which a window too large for the screen shrinks.
constexpr int FitStep = 100;

} // namespace

// The models are only stored here and handed to the factory at each build. The braces fill the
// record by position, so their order has to match its fields.
WindowManager::WindowManager(UploadModel *uploads,
                             UploadErrorModel *uploadErrors,
                             MountpointModel *folders,
                             DownloadModel *downloads,
                             DownloadQueueModel *downloadQueue,
                             transformmodel *transformErrors,
                             QObject *parent)
    : QObject(parent)
    , m_models{uploads, uploadErrors, folders, downloads, downloadQueue, transformErrors}
{
    // The main window's search hands its results on in queued signals.
    qRegisterMetaType<QList<MWFile *>>();
    // Direct: the location changes on the GUI thread, and the window follows
    // before anything else reads it.
    connect(
        MWSettings::instance(),
        &MWSettings::syncFolderLocationChanged,
        this,
        [this](const QString &location) {
            if (m_window)
                m_window->syncFolderLocationChange(location);
        },
        Qt::DirectConnection);
}

WindowManager::~WindowManager()
{
    // The guarded pointer is null after stop or once the window is gone, and deleting null does
    // nothing. A plain delete also needs no event loop, unlike deleteLater.
    delete m_window.data();
    // The About window is made without a parent, so nothing else in this class's object tree would
    // free it.
    delete m_about;
}

// Takes effect at the next build; a main window that already exists stays.
void WindowManager::setWindowFactory(MainWindowInterface::Factory factory)
{
    m_factory = std::move(factory);
}

void WindowManager::setAccountSource(AccountSource source)
{
    m_account = std::move(source);
}

void WindowManager::showMainWindow()
{
    if (!m_window)
        buildMainWindow();
    // Building can fail and leave the pointer null. Only the window steps are skipped then; the
    // set-up check, the push signal and the e-mail subscription below still run.
    if (MainWindowInterface *window = m_window) {
        fitToScreen();
        // Minimized alone comes back; a window minimized from the maximized
        // state keeps that state.
        if (window->windowState() == Qt::WindowMinimized)
            window->setWindowState((window->windowState() & ~Qt::WindowMinimized)
                                   | Qt::WindowActive);
        window->show();
        window->raise();
        // A desktop may refuse the focus; asking is all we can do.
        window->activateWindow();
        window->showAccountFullDialog();
        if (!m_forcedUpdateMessage.isEmpty())
            window->forceUpdate(m_forcedUpdateMessage, m_forcedUpdateInformative);
    }
    if (!MWSettings::instance()->isSetupCompleted())
        return;
    emit please_push_intercom();
    if (!m_account.subscribe)
        return;
    // The callback runs later: a window closed meanwhile (deleted, or only
    // scheduled for deletion) is never touched.
    QPointer<WindowManager> self(this);
    QPointer<MainWindowInterface> window = m_window;
    m_account.subscribe([self, window] {
        // Comparing with the current window matters after stop: a window awaiting deletion still
        // has a live guarded pointer, but m_window is already null or names its successor.
        if (!self || !window || window != self->m_window || !self->m_account.email)
            return;
        window->setEmail(self->m_account.email());
    });
}

void WindowManager::buildMainWindow()
{
    if (!m_factory) {
        MLOG_WARN(windowManagerLog, QStringLiteral("no main window: no factory installed"));
        return;
    }
    MainWindowInterface *window = m_factory(m_models);
    if (!window) {
        MLOG_WARN(windowManagerLog, QStringLiteral("the factory made no main window"));
        return;
    }
    MLOG_DEBUG(windowManagerLog, QStringLiteral("main window created"));
    m_window = window;
    // These connections belong to this one window and end with it, so each new window has to be
    // connected again here.
    connect(window, &MainWindowInterface::paused_clicked, this, &WindowManager::paused_toggled);
    connect(window,
            &MainWindowInterface::windowClosedByUser,
            this,
            &WindowManager::windowClosedByUser);
    connect(window,
            &MainWindowInterface::download_job_started,
            this,
            &WindowManager::download_job_started);
    connect(window, &MainWindowInterface::sync_toggled, this, &WindowManager::sync_toggled);
    connect(window, &MainWindowInterface::move_sync_to, this, &WindowManager::move_sync_to);
    connect(window,
            &MainWindowInterface::update_button_clicked,
            this,
            &WindowManager::update_button_clicked);
}

// Needs an existing main window, as m_window is used without a check. Only a side that is too long
// shrinks.
void WindowManager::fitToScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QSize area = screen->availableGeometry().size();
    QSize size = m_window->size();
    const QSize before = size;
    // Whole steps can end below the limit: with 1040 available, a height of 1200 goes to 1100 and
    // then 1000.
    while (size.height() > area.height())
        size.setHeight(size.height() - FitStep);
    while (size.width() > area.width())
        size.setWidth(size.width() - FitStep);
    if (size != before)
        m_window->resize(size);
}

void WindowManager::windowClosedByUser()
{
    stop();
}

void WindowManager::stop()
{
    // The message boxes the program opened without a parent (an error of a
    // listing, a warning from the tray) delete themselves when closed: one
    // still open when the program ends is closed now, or it outlives the
    // application object.
    const QWidgetList windows = QApplication::topLevelWidgets();
    // The list is a snapshot, so windows closing during the loop do not disturb it. This sweep
    // comes before the main window check and so runs even when there is no main window.
    for (QWidget *window : windows) {
        if (window->testAttribute(Qt::WA_DeleteOnClose) && !window->parentWidget())
            window->close();
    }
    MainWindowInterface *window = m_window;
    if (!window)
        return;
    MLOG_DEBUG(windowManagerLog, QStringLiteral("main window closed"));
    if (!window->isHidden())
        window->hide();
    // Deletion waits for the event loop because this can run inside the window's own
    // windowClosedByUser signal; deleting at once would destroy the sender while its code is still
    // running.
    window->deleteLater();
    // Forgotten at once, not when the deletion happens, so a showing in between builds a new
    // window instead of reviving this one.
    m_window = nullptr;
}

void WindowManager::showAbout(const QString &version, std::function<void()> update)
{
    if (!m_about)
        m_about = new MWAboutWindow;
    // Set at every showing, so a reused About window gets the current version and action before it
    // appears.
    m_about->setUpdate(ClientVersion::fromString(version), std::move(update));
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

void WindowManager::updateAboutWindow(int major, int minor, int hotfix, int build, bool forced)
{
    m_available = {major, minor, hotfix, build, forced};
    if (m_about)
        m_about->setVersion(m_available);
}

void WindowManager::sync_toggle_result(Error error)
{
    // Outcomes are kept in order of arrival, repeats included.
    m_syncToggleResults.append(error);
    if (m_window)
        m_window->sync_toggle_result(error);
}

void WindowManager::move_sync_result(Error error)
{
    m_moveSyncResults.append(error);
    if (m_window)
        m_window->move_sync_result(error);
}

void WindowManager::setPauseButton(bool enabled, const QString &text)
{
    m_pauseButtonEnabled = enabled;
    m_pauseButtonText = text;
    if (m_window)
        m_window->setPauseButton(enabled, text);
}

void WindowManager::setForcedUpdateMessage(const QString &text, const QString &informativeText)
{
    // Only stored: a window already open shows it at the next showMainWindow call. An empty text
    // turns the message off.
    m_forcedUpdateMessage = text;
    m_forcedUpdateInformative = informativeText;
}

void WindowManager::mountpoint_new_name(QString path,
                                        QString defaultname,
                                        QString reason,
                                        std::function<void(QString, QString)> fn)
{
    // show() does not block, so this slot returns before the user has answered.
    auto *dialog = new MountpointCreateDialog(path, defaultname, reason, std::move(fn));
    dialog->show();
}
