#pragma once

#include "backup/mountpoint/mscheduler.h"
#include "download/browse/mwfile.h"
#include "download/browse/mwfolder.h"
#include "download/browse/treeitem.h"
#include "foundation/count.h"
#include "foundation/error.h"
#include "foundation/settings/settingstypes.h"
#include "gui/mainwindowinterface.h"
#include "gui/restore/msharedfiledialog.h"
#include "mftp/net/proxy.h"
#include "state/accountinfo.h"

#include <QHash>
#include <QItemSelection>
#include <QList>
#include <QMetaObject>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTime>
#include <QVector>

#include <functional>
#include <memory>

class DownloadModel;
class DownloadQueueModel;
class DownloadQueueWidget;
class MBreadCrumb;
class MDialog;
class MSharedFileDelegate;
class MNetworkAccessManager;
class Mountpoint;
class MWMainWButton;
class MWMainWButtonManager;
class MountpointModel;
class QAction;
class QCheckBox;
class QCloseEvent;
class QGridLayout;
class QLabel;
class QMenu;
class QMessageBox;
class QSignalMapper;
class QTimer;
class StartupWindow;
class UploadErrorModel;
class UploadModel;
class mwDownloadItemDelegate;
class mwDownloadWizardContinue;
class mwFolderDelegate;
class mwModelFilterProxy;
class mwSettingsPage;
class mwTableViewDelegate;
class mwUploadItemDelegate;
class searchButton;
class transformmodel;
class treeModel;

namespace Mftp {
class stub;
}

namespace Ui {
class mwGui;
class mwSettingsPage;
}

// The program's main window: a menu bar with the edition's logo, four tab
// buttons and the Browse search box, the account line, the stack of pages
// (Backup folders, Browse, Transfers, Settings with the Sync tab) and a
// footer with an upload and a download bar. Its widgets come from the form
// (mwgui.ui), reached by object name; slots named on_<object>_<signal> are
// connected by name when the form is set up. The Settings page has a form
// of its own (mwsettingspage.ui), built when the page is first shown or
// first reached through settingsForm(): it is most of the window's widgets,
// and most windows never show it.
//
// Built on demand without a parent by the window manager, which deletes it
// once the user closes it; nothing of a closed window survives but what the
// models and the settings hold. GUI thread only; logs as "GUI".
//
// The window's own behaviour (construction, navigation, account line, pause,
// start-up overlay, forced update, crash reporter, closing, language change)
// lives in mwgui.cpp and mwgui_window.cpp; each page's slots live in a file
// of their own (mwgui_backup.cpp, mwgui_transfers.cpp, mwgui_browse.cpp,
// mwgui_settings.cpp with mwgui_schedule.cpp, mwgui_sync.cpp) and are
// declared in that page's section below.
class mwGui : public MainWindowInterface
{
    Q_OBJECT

public:
    // The Browse actions, by their place in browseActions().
    enum BrowseAction {
        QueueAction,
        RefreshAction,
        DownloadAction,
        ChangeRateAction,
        CancelAction,
        ViewDetailsAction,
        SelectAllAction,
        ClearAction,
        ShareAction,
        CopyUrlAction,
        RestoreAction,
        DeleteAction,
    };

    mwGui(UploadModel *uploads,
          UploadErrorModel *uploadErrors,
          MountpointModel *folders,
          DownloadModel *downloads,
          DownloadQueueModel *downloadQueue,
          transformmodel *transformErrors,
          QWidget *parent = nullptr);
    ~mwGui() override;

    // The factory the application installs in the window manager.
    static MainWindowInterface::Factory factory();

    // The form, for the pages and for tests.
    Ui::mwGui *form() const { return m_ui; }
    // The Settings page's form (its five tabs, Sync among them), built
    // first if the page was never shown (mwgui.cpp).
    Ui::mwSettingsPage *settingsForm();
    bool isSettingsPageBuilt() const;
    StartupWindow *startupWindow() const { return m_startupWindow; }
    bool isSizeLocked() const { return m_sizeLocked; }
    bool isBrowseLoaded() const { return m_browseLoaded; }
    // The folder actions: suspend/resume, scan, exclude, remove, show errors.
    QList<QAction *> folderActions() const;
    QList<MWMainWButton *> tabButtons() const;
    QList<QAction *> browseActions() const { return m_browseActions; }
    // The account-locked dialog while it is open (the Backup folders page
    // opens it); the window closes it once the lock ends.
    void setAccountLockedDialog(MDialog *dialog);
    MDialog *accountLockedDialog() const;

    // The milliseconds after which the network-error box of a failed listing
    // clicks its Ok button itself (10000; tests shorten it).
    static void setNetworkErrorBoxMs(int ms);
    // Whether a path lies on a fixed drive of this computer: removable and
    // optical drives are not; a drive of unknown kind is when its file
    // system is local. The sync folder may only move to such a path.
    static bool isInternalDrivePath(const QString &path);
    // The application reset that the Settings page's "Unlink account"
    // starts once the user confirms; the application installs it (tests
    // their own). Without one the button only asks.
    static void setResetHandler(std::function<void()> handler);
    // The milliseconds after which the box of a refused schedule clicks its
    // Ok button itself (10000; tests shorten it).
    static void setScheduleErrorBoxMs(int ms);

    // MainWindowInterface.
    void setPauseButton(bool enabled, const QString &text) override;
    void forceUpdate(const QString &text, const QString &informativeText) override;
    void setEmail(const QString &email) override;
    void showAccountFullDialog() override;
    void sync_toggle_result(Error error) override;
    void move_sync_result(Error error) override;
    void syncFolderLocationChange(const QString &path) override;

public slots:
    void AccountInfoChanged(Mivra::AccountInfo info) override;
    void ApplicationPaused() override;
    void ApplicationResumed() override;
    void setAcountInfoText();
    void linkClicked(const QString &s);
    void on_UpgradeLinkLabel_clicked();
    void on_AccountInfoLabel_clicked();
    void startupChanged(StartupMode mode);
    void launchStartupWindow(StartupMode mode);
    void init();
    void show_crash_reporter(bool force);
    void key_toggle(Qt::Key key, bool down);

    // ---- Backup folders page (mwgui_backup.cpp) ----
    void on_addFolderButtpn_clicked();
    void on_pushButton_2_clicked();
    void on_pushButton_3_clicked();
    void launchExcludeGuiAtPath(const QString &path);
    void on_folderView_customContextMenuRequested(const QPoint &pos);
    void on_pauseButton_clicked(bool checked);
    void add_error(Error err);
    void folderListSelectionChanged(const QItemSelection &selected,
                                    const QItemSelection &deselected);
    void folderView_doubleClicked();
    // ---- end of the Backup folders page ----

    // ---- Transfers page (mwgui_transfers.cpp) ----
    void uploadProgressSlot(Count completed, Count total, qint64 bps);
    void downloadProgressSlot(Count completed, Count total, qint64 bps);
    void disconnect_downloadqueue_window();
    // ---- end of the Transfers page ----

    // ---- Browse page (mwgui_browse*.cpp) ----
    // Listings and navigation (mwgui_browse.cpp).
    void gotXmlForPath(MWFolder folder);
    void getFile(const QString &path, const QModelIndex &index);
    void listDoubleclicked(const QModelIndex &i);
    void listClicked(const QModelIndex &i);
    void b_BreadCrumbClicked(int index);
    void updateListModel(treeItem *newroot, const QModelIndex &index);
    void tableviewSelectionChanged(const QItemSelection &selected,
                                   const QItemSelection &deselected);
    void contextMenuRequestedList(const QPoint &pos);
    void menuRequestSelectAll();
    void menuRequestClearSearch();
    void menuRequestRestoreFileOrFolder();
    void menuRequestDeleteFileOrFolder();
    // Restore and file details (mwgui_browse_restore.cpp).
    void menuRequestDirectDownload();
    void on_startDownloadButton_clicked();
    void launchDownloadContinueWindow(QModelIndexList indexlist, bool createParentpath);
    void downloadRevisionRequest(const QModelIndex &index);
    void menuRequestViewDetails();
    void launchFileDetailWindow(const QModelIndex &index, treeItem *file);
    void fileDetailWindowClosedByUser();
    // Sharing (mwgui_browse_share.cpp).
    void menuRequestShare();
    void menuRequestCopyPublicUrl();
    void shareLinkClicked(int row);
    void shareDialogWindowLaunchRequested(const QModelIndex &idx, treeItem *item);
    void shareDialogWindowLaunchRequestedByFiledetailDialog(const QModelIndex &idx, treeItem *item);
    void stopSharingRequested(const QModelIndex &idx, treeItem *item);
    void shareDialogWindowClosedByUser();
    void getShareRequestPrepare(QString path, bool enable);
    void gotShareInformation(QString path, QString publicurl, bool isShared, bool error);
    // Search (mwgui_browse_search.cpp).
    void search_searchResultReady(QList<MWFile *> files, bool ok, QString searchString);
    // "load more" of a search node: its next page of results.
    void search_extraSearchRequested(treeItem *node);
    void search_extraSearchResultReady(QList<MWFile *> files, bool ok, QString searchString);
    // ---- end of the Browse page ----

    // ---- Settings page (mwgui_settings.cpp, its schedule in mwgui_schedule.cpp) ----
    void schedules(QList<MScheduler::MSchedulerPeriod> intervals, Error error);
    void checkSetChanged();
    void checkSetChanged(int whatever);
    void s_UpdateWeekDaySelector(bool toggled);
    void s_uploadRateChangeTrigger();
    void s_downloadRateChangeTrigger();
    void rateChangePerformUpload();
    void rateChangePerformDownload();
    void ulRateChangedByChanger(qint64 newbps);
    void dlRateChangedByChanger(qint64 newbps);
    void manualProxyChanged(const QString &text);
    void toggleSchedulingWigdets(bool enabled);
    // ---- end of the Settings page ----

public:
    // ---- Settings and Sync pages: the handlers of their controls ----
    // Named after the control and its signal, as the form's own slots are,
    // but not slots: the pages are built on their first show, so the
    // form's set-up could not connect them by name; buildSettingsPage
    // connects them (mwgui_settings.cpp, mwgui_schedule.cpp, mwgui_sync.cpp).
    void on_s_languageCombobox_currentIndexChanged(int index);
    void on_s_launchatStartUpCheckbox_clicked(bool checked);
    void on_s_includehiddenfilesCheckbox_clicked(bool checked);
    void on_s_notifyOnCompletedTransferCheckBox_clicked(bool checked);
    void on_s_transferrateCombobox_currentIndexChanged(int index);
    void on_horizontalSlider_3_valueChanged(int value);
    void on_horizontalSlider_2_valueChanged(int value);
    void on_comboBox_3_currentIndexChanged(int index);
    void on_comboBox_currentIndexChanged(int index);
    void on_s_p_automaticproxyRadioButton_clicked();
    void on_s_p_noproxyRadiobutton_clicked();
    void on_s_p_manualproxyRadioButton_clicked();
    void on_s_p_authenticationCheckbox_clicked(bool checked);
    void on_s_p_manualProxyApplyButton_clicked();
    void on_s_p_automaticBackup_clicked();
    void on_s_p_scheduledBackup_clicked();
    // The preset by its index (0 Everyday, 1 Weekdays, 2 Weekends, 3 Custom).
    void on_comboBox_2_activated(int index);
    void on_s_ScheduledStartAtTimeEdit_timeChanged(const QTime &time);
    void on_s_ScheduledStopAfterNHoursTimeEdit_timeChanged(const QTime &time);
    void on_s_ScheduledBackupApplyButton_clicked();
    void on_s_ScheduledBackupCancelChangesButton_clicked();
    void on_showLogButton_clicked();
    void on_s_unlinkPushbutton_clicked();
    void on_syncToggleCheckbox_clicked();
    void on_ChangeSyncFolderSelectLocationButton_clicked();
    // ---- end of the handlers ----

signals:
    // An open file-detail window refreshes itself (Browse page).
    void modelRefreshed(QModelIndex index);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Construction, in parts (mwgui.cpp).
    // The Settings page on its first show or use: its controls filled from
    // the settings and connected (steps 2-15, 32, 35 and 36 of the
    // construction, done late).
    void buildSettingsPage();
    void buildSettingsControls();
    void buildPages();
    // The Transfers tables' models, delegates and column modes (steps 18
    // and 28), given when that page is first shown; once.
    void attachTransferModels();
    void buildMenuBar();
    void buildActions();
    // The texts the window sets itself, after the form's; those of the
    // Settings page once it is built.
    void setOwnTexts();
    void setSettingsTexts();
    void lockSize();
    void unlockSize();
    // Highlights the Transfers button and shows that tab (0 uploads, 1
    // downloads): a click on a footer bar.
    void showTransfersTab(int tab);
    // Handlers of the window's actions (mwgui_window.cpp).
    void suspendFolder();
    void scanFolder();
    void excludeFolder();
    void removeFolder();
    void showFolderErrors();
    void writeLockedDrop();
    void openDownloadQueue();
    void proxyVerified(const Error &error);
    void desktopScalingToggled(bool checked);
    // The error box of a failed Browse request: "Network error..." unless
    // the service answered that the path is not there.
    void showNetworkError(const Error &error, bool clickItself);
    // The heading of that box; notFound: the service said the path is not there.
    static QString failedRequestHeading(bool notFound);

    // ---- Backup folders page: private members ----
    // Asks whether to remove the folders and, unless the answer is Cancel
    // (Escape and the close button count as Cancel), removes them in order.
    void askToRemoveFolders(const QList<QPersistentModelIndex> &folders);
    // Fills the folder menu for the folder and gives its actions their texts.
    void fillFolderMenu(const Mountpoint &folder);
    // The dialogs of showAccountFullDialog.
    void showAccountLockedDialog(const Error &lock);
    void showCapacityDialog(int capacityErrors);

    QMenu *m_folderMenu = nullptr;            // made on the first right click
    QAction *m_folderMenuSeparator = nullptr; // before "Show errors"
    QPointer<MDialog> m_accountFullDialog;    // the last one shown
    // ---- end of the Backup folders page ----

    // ---- Transfers page: private members ----
    // A footer's texts for a progress report: the counts and sizes in
    // format, the rate label shown with the rate or hidden without one. A
    // report without files hides the footer and clears its labels: false.
    bool showFooter(QWidget *footer,
                    QLabel *progress,
                    QLabel *rate,
                    const QString &format,
                    const Count &completed,
                    const Count &total,
                    qint64 bps);
    // ---- end of the Transfers page ----

    // ---- Browse page: private members ----
public:
    // The page's state, for tests.
    treeModel *browseModel() const { return m_treeModel; }
    mwModelFilterProxy *browseProxy() const { return m_browseProxy; }
    QList<MBreadCrumb *> breadCrumbs() const { return m_breadCrumbs; }
    QWidget *fileDetailWindow() const { return m_fileDetailWindow; }
    MSharedFileDialog *shareDialog() const { return m_shareDialog; }
    // Paths whose listing is requested and not answered yet.
    QSet<QString> pendingListings() const { return m_pendingListings; }

private:
    // Opens a folder: asks for the listing of a path, the index remembered
    // until it arrives (once while one is pending); without an index only
    // the listing is asked for (the root).
    void getPath(const QString &path, const QModelIndex &index = QModelIndex());
    // Sends the listing request unless one for the path is on its way.
    void requestListing(const QString &path);
    // The reply handlers of the two Browse requests (mwgui_window.cpp).
    void listingReceived(const QString &path, const QByteArray &body, const Error &error);
    void shareReceived(const QString &path, const QByteArray &body, const Error &error);
    // A listing that failed: logged, and its path no longer awaited, so that
    // it can be asked for again.
    void forgetFailedListing(const MWFolder &folder);
    // The first listing: the tree model, the proxy, the share editors' delegate,
    // the header and the root crumb.
    void createBrowseModel(const MWFolder &userListing);
    // The node behind a view index, and the view's current node.
    treeItem *nodeAtView(const QModelIndex &viewIndex) const;
    treeItem *currentNode() const;
    // The tree model's index of the level the view shows.
    QModelIndex shownSourceRoot() const;
    // The share editors of the file rows of the level shown that are in
    // sight; closed for every row below a tree model index.
    void openShareEditors();
    void closeShareEditors(const QModelIndex &sourceParent);
    void addBreadCrumb(const QString &text);
    void removeLastBreadCrumb();
    // Removes the shown search node and its crumb (a crumb left of it was
    // clicked, or a new search replaces it).
    void removeShownSearch();
    // The top-level search node of a search text, or null.
    treeItem *searchNode(const QString &searchText, QModelIndex *index) const;
    // The child windows (download wizards, file details, share dialog): while
    // any is open the window keeps its size.
    void enterChildWindowMode(QWidget *child);
    void leaveChildWindowMode(QWidget *child);
    void closeDownloadWizard(mwDownloadWizardContinue *wizard, bool started);
    // Sharing: the record of a request by the node's server path, and the
    // share switch request.
    void recordShare(treeItem *node, const QModelIndex &index);
    void sendShareSwitch(const QString &path, bool enable);
    void reopenShareEditor(const QModelIndex &sourceIndex);

    struct PendingShare
    {
        QPointer<treeItem> node;
        QPersistentModelIndex index; // the node's share column
    };
    mwModelFilterProxy *m_browseProxy = nullptr;
    MSharedFileDelegate *m_shareDelegate = nullptr;
    QHash<QString, QPersistentModelIndex> m_pendingFolderOpens;
    QHash<QString, QPersistentModelIndex> m_pendingRevisionLoads;
    QList<MBreadCrumb *> m_breadCrumbs;
    bool m_lastCrumbIsSearch = false;
    QHash<QString, PendingShare> m_pendingShares;
    QPointer<MSharedFileDialog> m_shareDialog;
    bool m_shareDialogOpen = false;
    QPointer<treeItem> m_shareNode;
    QPersistentModelIndex m_shareIndex;
    QPointer<QWidget> m_fileDetailWindow;
    QHash<QString, QString> m_lazySearches; // search text -> search node's server path
    QList<QPointer<QWidget>> m_childWindows;
    // ---- end of the Browse page ----

    // ---- Settings page: private members ----
    // The window's own filling of the page at construction.
    void fillLanguageList();
    void fillBandwidthTexts();
    void showProxyMode(int mode);
    // The manual proxy's controls usable again after a test.
    void endProxyVerification();
    void showSchedules(bool force);
    // The weekday boxes' texts, Monday first.
    void setWeekdayTexts();
    // The slider position of a rate (factor 1 upload, 4 download).
    static int sliderPositionForRate(qint64 rate, int factor);
    // The rate of a slider position: 0 at the maximum (unlimited).
    static qint64 rateForSliderPosition(int position, int factor);
    // Stores the proxy mode 0 or 1 (not while initialising) or shows the
    // manual one, after a radio was clicked.
    void proxyModeChosen(int mode);
    // Whether the schedule editor differs from the stored list.
    bool scheduleEdited();
    // The periods the editor describes, one per checked day.
    QList<MScheduler::MSchedulerPeriod> editedSchedule();
    // ---- end of the Settings page ----

    // ---- Sync page: private members ----
    // The first switch-on: asks where, sets the sync folder up and stores
    // the sync settings; a cancel or a failure unchecks the box.
    void setUpSync();
    // The directory the user picks for the sync folder; empty when the
    // dialog was cancelled or the directory does not exist.
    QString askSyncDirectory();
    // True, after showing the box that says why, when the sync folder may
    // not move into the directory; the directory comes back with "/"
    // separators.
    bool refuseSyncLocation(QString *directory);
    // The sync folder's navigation-pane entry at "sync/local/location".
    void registerSyncEntry();
    void removeSyncEntry();
    // ---- end of the Sync page ----

    // The window's network access, made on first use.
    MNetworkAccessManager *networkManager();
    // Connections to function objects, broken first thing at destruction.
    void keep(const QMetaObject::Connection &connection) { m_connections.append(connection); }

    Ui::mwGui *m_ui = nullptr;
    mwSettingsPage *m_settingsPage = nullptr; // the form's settingspage
    UploadModel *m_uploadModel;
    UploadErrorModel *m_uploadErrorModel;
    MountpointModel *m_mountpointModel;
    DownloadModel *m_downloadModel;
    DownloadQueueModel *m_downloadQueueModel;
    transformmodel *m_transformModel;
    std::unique_ptr<MNetworkAccessManager> m_manager;
    std::shared_ptr<Mftp::stub> m_stub;
    std::unique_ptr<ProxyProbe> m_proxyProbe;
    Mivra::AccountInfo m_accountInfo;
    QString m_email;
    bool m_browseLoaded = false;
    bool m_sizeLocked = false;
    bool m_initialising = true;
    bool m_comboGuard = false;
    bool m_sliderGuard = false;
    QSet<QString> m_pendingListings;
    QPersistentModelIndex m_contextFolderIndex;
    QSignalMapper *m_pageMapper = nullptr;
    MWMainWButtonManager *m_tabGroup = nullptr;
    MWMainWButton *m_backupTab = nullptr;
    MWMainWButton *m_browseTab = nullptr;
    MWMainWButton *m_transfersTab = nullptr;
    MWMainWButton *m_settingsTab = nullptr;
    searchButton *m_searchBox = nullptr;
    QGridLayout *m_menuLayout = nullptr;
    mwFolderDelegate *m_folderDelegate = nullptr;
    mwUploadItemDelegate *m_uploadDelegate = nullptr;
    mwDownloadItemDelegate *m_downloadDelegate = nullptr;
    mwTableViewDelegate *m_tableDelegate = nullptr;
    QAction *m_closeAction = nullptr;
    QAction *m_suspendAction = nullptr;
    QAction *m_scanAction = nullptr;
    QAction *m_excludeAction = nullptr;
    QAction *m_removeAction = nullptr;
    QAction *m_showErrorsAction = nullptr;
    QList<QAction *> m_browseActions;
    QTimer *m_uploadTriggerTimer = nullptr;
    QTimer *m_downloadTriggerTimer = nullptr;
    QTimer *m_uploadPerformTimer = nullptr;
    QTimer *m_downloadPerformTimer = nullptr;
    qint64 m_uploadRate = 0;
    qint64 m_downloadRate = 0;
    bool m_useBits = true;
    bool m_includeHidden = false;
    bool m_notifyOnCompletedTransfer = true;
    bool m_runAtStartUp = false;
    int m_useProxy = 0;
    bool m_hasSchedules = false;
    QVector<QCheckBox *> m_weekdayBoxes;
    QSignalMapper *m_breadCrumbMapper = nullptr;
    treeModel *m_treeModel = nullptr;
    StartupWindow *m_startupWindow = nullptr;
    DownloadQueueWidget *m_downloadQueueWindow = nullptr;
    QPointer<MDialog> m_accountLockedDialog;
    QPointer<QObject> m_crashTask; // the crash-report task this window started
    QVector<QMetaObject::Connection> m_connections;
};
