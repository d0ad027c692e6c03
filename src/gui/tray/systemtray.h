#pragma once

#include "foundation/count.h"
#include "foundation/error.h"
#include "foundation/settings/settingstypes.h"
#include "gui/tray/traydecision.h"
#include "gui/tray/trayrequesthandler.h"
#include "mftp/linktasks.h"
#include "state/accountinfo.h"
#include "state/traymessage.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class SyncQuestions;
class UploadErrorModel;
class UploadErrorWidget;
class transformmodel;
class transformerrorwidget;

namespace MNote {
class MNotification;
class mnote;
} // namespace MNote

namespace MSync {
struct BlockState;
}

// The notification-area icon: the program's state in one place. Its slots
// keep a state record (set-up, pause, network, transfers, scanning, sync,
// account, blocks, problem models); after every change one decision
// (decideTrayLook) picks the icon, the animation, the status lines and the
// idle signal, and the tray applies it to the icon, the menu's lines and
// the tooltip. It also shows balloons and keeps the brand's links.
//
// One process-wide instance on the GUI thread, made by tray_icon_create and
// never deleted; the application connects its state hub's signals to the
// slots below. links() may be called from any thread. Log tag "TRAY".
class MWSystemTray : public QSystemTrayIcon
{
    Q_OBJECT

public:
    explicit MWSystemTray(QObject *parent = nullptr);
    ~MWSystemTray() override;

    int runState() const { return m_runState; }
    bool isScannerIdle() const { return !m_state.scanning; }
    bool isTransferring() const { return m_state.transferring(); }
    bool isException() const { return m_state.exception; }
    // Whether the icon is wanted. Without a notification area Qt can show
    // nothing (and complains), so the wish is kept and applied once one is
    // there (TaskBarCreated).
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible);
    QString exceptionText() const { return m_state.exceptionMessage; }
    // The state record the decision last ran on.
    const MTray::TrayState &state() const { return m_state; }
    // The sync engine's blocked operations last reported; never null.
    std::shared_ptr<MSync::BlockState> blockState() const { return m_blockState; }
    // A copy of the brand's links; empty before the first good ones arrive.
    Mftp::Links links() const;
    // The account's upgrade page: the links' upgrade link, else the
    // edition's page (MTray::upgradePage). Any thread.
    QString upgradePage() const;
    static constexpr int LinksRetryMs = 30000;
    void setLinksRetryMs(int ms) { m_linksRetry.setInterval(ms); }
    static constexpr int FrameMs = 100;
    static constexpr int FrameCount = 19;
    static constexpr int BalloonMs = 10000;

    // The menu and its entries, for the menu's commands and for tests.
    QMenu *menu() const { return m_menu; }
    QAction *line1() const { return m_line1; }
    QAction *line2() const { return m_line2; }
    QAction *capacityEntry() const { return m_capacityEntry; }
    QAction *pauseEntry() const { return m_pauseEntry; }
    QAction *quitEntry() const { return m_quitEntry; }
    QAction *aboutEntry() const { return m_aboutEntry; }
    QAction *shareEntry() const { return m_shareEntry; }
    QAction *openFolderEntry() const { return m_openFolderEntry; }
    QAction *upgradeEntry() const { return m_upgradeEntry; }
    QAction *businessEntry() const { return m_businessEntry; }
    QAction *openAppEntry() const { return m_openAppEntry; }
    QAction *websiteEntry() const { return m_websiteEntry; }
    QAction *settingsEntry() const { return m_settingsEntry; }
    QMenu *helpMenu() const { return m_helpMenu; }

    // The share command's folder chooser: given the title and the folder
    // to start in, the folders chosen (none when cancelled). By default a
    // modal folder dialog.
    using FolderChooser = std::function<QStringList(const QString &title, const QString &start)>;
    void setFolderChooser(FolderChooser chooser) { m_folderChooser = std::move(chooser); }
    // The account's current lock, which the application state knows; by
    // default the lock of the last account information.
    using LockSource = std::function<Error()>;
    void setLockSource(LockSource source) { m_lockSource = std::move(source); }
    // The handler of the pages that need the login token.
    MTray::RequestHandler &requestHandler() { return m_requestHandler; }
    // The frame the animation shows now, 0 to 18.
    int frameIndex() const { return m_frameIndex; }
    bool isAnimating() const { return m_animation.isActive(); }
    // The icon kind shown last (TrayIcon values; 0 the animation).
    int iconKind() const { return m_iconKind; }
    // The two kept problem windows, null before their first need.
    UploadErrorWidget *uploadErrorWindow() const { return m_uploadErrorWindow; }
    transformerrorwidget *transformErrorWindow() const { return m_transformErrorWindow; }

public slots:
    void setErrorModel(UploadErrorModel *model);
    void setTransformModel(transformmodel *model);
    // Follows the sync engine's questions (not owned; it outlives the
    // tray's use of it): their entries stand above the status lines, and
    // while a removal question waits the status says that sync waits.
    void setSyncQuestions(SyncQuestions *questions);
    // 0 starting, 1 running, 2 pausing, 3 paused, 6 quitting.
    void setRunState(int state);
    // The scanner's look: idle, or busy with the backup folders.
    void setScannerIdle(bool idle);
    // Switches the exception look on or off; the stored message stays.
    void setException(bool exception);
    // Switches it and replaces the stored message.
    void setException(bool exception, const QString &text);
    // The service no longer knows this computer; never cleared.
    void setDeviceDeleted();
    // A good record replaces the stored one; a bad one is dropped, and
    // while no good one is stored the links are asked for again after
    // the retry interval (not while paused), one retry at a time.
    void receiveLinks(const Mftp::Links &links);
    // Opens a text as a web page: an address, or a server path of the
    // user's own, which becomes its page in the web application; login
    // pages of the service get the token (requestHandler()).
    void openUrl(const QString &text);
    // Opens an address from our pages: mailto at once, an account page and
    // any address other than a stored link with the token where its host
    // allows, a stored link without.
    void openUrl(const QUrl &url);
    // Hands a page that needs the token to the request handler.
    void StartTrayRequest(const QUrl &url);
    // A double click opens the main window while Settings is enabled.
    void openOnDblClick(QSystemTrayIcon::ActivationReason reason);
    // The sync engine's blocked operations changed.
    void BlockStateUpdated(std::shared_ptr<MSync::BlockState> state);
    // The overall progress of uploads and downloads; bps is not used.
    void uploadProgress(Count completed, Count total, qint64 bps);
    void downloadProgress(Count completed, Count total, qint64 bps);

    // The application state hub's signals.
    void StartedSynching();
    void StoppedSynching();
    void MountpointCountChanged(int count);
    void NetConnected();
    void NetDisconnected();
    void ApplicationPaused();
    void ApplicationResumed();
    void AccountInfoChanged(Mivra::AccountInfo info);
    void NewTrayMessage(Mivra::TrayMessage message);
    void SetupCompleted();
    // Start-up done (mode 6) hooks the photo notices of the push channel,
    // once for the process.
    void startupModeChanged(StartupMode mode);
    // The notification area came back (a status-notifier watcher
    // registered): show the icon again.
    void TaskBarCreated();
    // Re-applies the menu's texts; the language itself is not used.
    void changeLanguage(const QString &language);
    // Runs the decision again; the argument is not used.
    void checkAndChange(const QString &reason = QString());

signals:
    // The brand's links are wanted (the application object fetches them).
    void requestLinks();
    // The menu's commands: open the main window, quit, pause (toggle),
    // About, share a folder of the sync folder.
    void showMainGui();
    void quit();
    void paused();
    void showAbout();
    void GotShareCommand(QString path);
    // True when the decision settles on the all-clear or the no-folders
    // status, false from the other branches that say so and whenever the
    // animation starts.
    void idle(bool idle);
    // Emitted by tray_icon_hide before the icon goes.
    void stop();

private:
    // The menu's commands (traycommands.cpp).
    void connectCommands();
    void applyLinks(const Mftp::Links &links);
    void retranslateHelpEntries();
    void showHelpWhenFilled();
    void openLink(int kind);
    void loginActionClicked();
    void openBusinessSettingsSlot();
    void openUpgrade();
    void openSyncFolder();
    void pausedActionTriggered();
    void quit_slot();
    void TrayShareTriggered();
    void showShareMessage(const QString &text, const QString &informative);

    void buildMenu();
    void logMenu();
    void retranslate();
    void applyRunState(int state);
    void applyAccountEntries(const Mivra::AccountInfo &info);
    void applyLook(const MTray::TrayLook &look);
    void applyEntries(bool enabled);
    void pushBytes();
    void updateBytes(qint64 up, qint64 down);
    void setIconKind(int kind);
    void startAnimation();
    void workingAnimation();
    void setStatusLine(const QString &text, bool force = false);
    void setStatusLink(const QString &text, std::function<void()> action);
    void placeLines(bool one, bool two);
    void setTransferLines(qint64 upload, qint64 download);
    void setTransferLine(bool upload, qint64 bytes);
    void forceToolTipText();
    void showUploadErrors();
    void showTransformErrors();
    bool isInMenu(QAction *action) const;
    // Puts the questions' entries in the menu and their state in the record.
    void applySyncQuestions();
    // A photos event of the push channel becomes a balloon.
    void onPushEvent(std::shared_ptr<MNote::MNotification> event);

    MTray::TrayState m_state;
    int m_runState = 0;
    bool m_visible = false;
    bool m_transferring = false; // as last told to the sleep manager
    bool m_line1Shown = false;
    bool m_line2Shown = false;
    Count m_remainingUploads;
    Count m_remainingDownloads;
    qint64 m_uploadBytes = 0;
    qint64 m_downloadBytes = 0;
    Mivra::AccountInfo m_accountInfo;
    std::shared_ptr<MSync::BlockState> m_blockState;
    std::shared_ptr<MNote::mnote> m_pushListener; // the tray's own, on the GUI thread
    bool m_pushHooked = false;
    // Not owned; the tray outlives the application object that owns them.
    QPointer<UploadErrorModel> m_errorModel;
    QPointer<transformmodel> m_transformModel;
    UploadErrorWidget *m_uploadErrorWindow = nullptr;
    transformerrorwidget *m_transformErrorWindow = nullptr;

    QIcon m_appIcon;
    QIcon m_errorIcon;
    QIcon m_completeIcon;
    QIcon m_attentionIcon;
    QList<QIcon> m_frames;
    int m_frameIndex = 0;
    int m_iconKind = -1;
    qint64 m_shownIcon = 0; // cache key of the icon handed to QSystemTrayIcon
    QTimer m_animation;

    QMenu *m_menu = nullptr;
    QMenu *m_helpMenu = nullptr;
    QAction *m_openAppEntry = nullptr;
    QAction *m_openFolderEntry = nullptr;
    QAction *m_websiteEntry = nullptr;
    QAction *m_shareEntry = nullptr;
    QAction *m_capacityEntry = nullptr;
    QAction *m_line1 = nullptr;
    QAction *m_line2 = nullptr;
    QAction *m_pauseEntry = nullptr;
    QAction *m_settingsEntry = nullptr;
    QAction *m_aboutEntry = nullptr;
    QAction *m_upgradeEntry = nullptr;
    QAction *m_businessEntry = nullptr;
    QAction *m_quitEntry = nullptr;
    // The status said by a menu entry of its own instead of the lines
    // (StatusKind::QuestionEntry), for the tooltip; cleared when a line shows.
    QString m_unlinedStatus;
    QMetaObject::Connection m_line1Action; // the status link's click, one at a time
    QHash<int, QAction *> m_helpEntries;   // by link kind, made on the first link of each
    QPointer<SyncQuestions> m_syncQuestions;
    QList<QPointer<QAction>> m_questionEntries; // the questions' entries now in the menu

    MTray::RequestHandler m_requestHandler;
    FolderChooser m_folderChooser;
    LockSource m_lockSource;

    QTimer m_linksRetry;         // asks for the links again while none are stored
    mutable QMutex m_linksMutex; // guards m_links
    Mftp::Links m_links;
};

// Creates the process-wide tray once; GUI thread. Returns true.
bool tray_icon_create();
// Shows the icon, creating the tray when needed.
bool tray_icon_show();
// Emits the tray's stop(), then hides the icon; false without a tray.
bool tray_icon_hide();
// The process-wide tray, null before tray_icon_create. Takes no lock.
MWSystemTray *tray_icon();
// Hands a page that needs the login token to the tray's request handler;
// false without a tray.
bool tray_icon_startRequest(const QUrl &url);
