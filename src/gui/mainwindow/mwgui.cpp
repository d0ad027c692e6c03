// The main window's construction, its own texts and its destruction. The
// order of the steps matters: the form comes first, the controls are filled
// while the initialising flag and the change guards keep the settings page's
// slots from writing, and the account line and the start-up overlay come
// last, from the state as it is then. The Settings page's steps run when
// that page is first shown or reached (mwgui_settingsbuild.cpp), in the same
// order among themselves.
#include "gui/mainwindow/mwgui.h"

#include "download/browse/treemodel.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/browse/searchbutton.h"
#include "gui/mainwindow/browsedelegates.h"
#include "gui/mainwindow/emptyviewhint.h"
#include "gui/mainwindow/formwidgets.h"
#include "gui/mainwindow/mainwindowresources.h"
#include "gui/mainwindow/mwfolderdelegate.h"
#include "gui/mainwindow/mwmainwbutton.h"
#include "gui/mainwindow/mwsettingspage.h"
#include "gui/mainwindow/smallwidgets.h"
#include "gui/mainwindow/transferdelegates.h"
#include "gui/models/downloadmodel.h"
#include "gui/models/mountpointmodel.h"
#include "gui/models/uploadmodel.h"
#include "gui/startupwindow.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/stub.h"
#include "ui_mwgui.h"
#include "ui_mwsettingspage.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QScreen>
#include <QSignalMapper>
#include <QStyle>
#include <QTimer>

namespace {

constexpr int MinimumWidth = 745;
constexpr int MinimumHeight = 550;

// The Browse table: no check-box images, the edition's selection and link
// colours, link-like buttons turning pink under the mouse.
QString browseTableStyle()
{
    const WhiteLabel *edition = WhiteLabel::instance();
    const QString indicators =
        QStringLiteral("QTableView::indicator:unchecked { image: none; }"
                       "QTableView::indicator:unchecked:hover { image: none; }"
                       "QTableView::indicator:unchecked:pressed { image: none; }"
                       "QTableView::indicator:checked { image: none; }"
                       "QTableView::indicator:checked:hover { image: none; }"
                       "QTableView::indicator:checked:pressed { image: none; }"
                       "QTableView::indicator:indeterminate { image: none; }"
                       "QTableView::indicator:indeterminate:hover { image: none; }"
                       "QTableView::indicator:indeterminate:pressed { image: none; }");
    const QString selection =
        QStringLiteral("QTableView { selection-background-color: %1; selection-color: #333333; }"
                       "QTableView::item:focus:selected { color: white; }"
                       "QTableView::item { margin-top: 25px; }"
                       "QTooltip { border: 2px solid darkkhaki; padding: 5px; border-radius: 3px;"
                       " font-size: 20px; }")
            .arg(edition->selectionColor());
    const QString buttons =
        QStringLiteral("QTableView QPushButton { border: none; background: transparent;"
                       " text-align: left; color: %1; text-decoration: underline; }"
                       "QTableView QPushButton:hover { color: #DB165E; }")
            .arg(edition->accentColor());
    return indicators + selection + buttons;
}

} // namespace

mwGui::mwGui(UploadModel *uploads,
             UploadErrorModel *uploadErrors,
             MountpointModel *folders,
             DownloadModel *downloads,
             DownloadQueueModel *downloadQueue,
             transformmodel *transformErrors,
             QWidget *parent)
    : MainWindowInterface(parent)
    , m_uploadModel(uploads)
    , m_uploadErrorModel(uploadErrors)
    , m_mountpointModel(folders)
    , m_downloadModel(downloads)
    , m_downloadQueueModel(downloadQueue)
    , m_transformModel(transformErrors)
{
    // 1. The window's own parts and the form.
    // The network access is made when Browse or a crash report first needs
    // it: most windows never use it.
    m_proxyProbe = std::make_unique<ProxyProbe>();
    m_stub = Mftp::make_stub();
    m_ui = new Ui::mwGui;
    initMainWindowResources();
    m_ui->setupUi(this);
    MWSettings *settings = MWSettings::instance();
    // The Settings page is most of the window's widgets and most windows
    // never show it: it is built on its first show or use.
    m_settingsPage = m_ui->settingspage;
    m_settingsPage->setBuilder([this] { buildSettingsPage(); });
    // The footers' rate unit, which the Settings page's unit box changes.
    m_useBits = settings->useBytes();

    // 3.
    m_ui->debug_button->hide();
    m_ui->debug_button_2->hide();

    // 4.
    connect(m_mountpointModel, &MountpointModel::add_error, this, &mwGui::add_error);
    connect(m_mountpointModel, &MountpointModel::schedules, this, &mwGui::schedules);
    MainWindowInterface::attachToState(this);
    keep(connect(m_ui->clearDownloadsButton, &QPushButton::clicked, this, [this] {
        openDownloadQueue();
    }));

    // 5.
    m_ui->pauseButton->setText(tr("Pause %1...").arg(WhiteLabel::instance()->productName()));

    // 6. The Browse table's style sheet and the Transfers tables' models
    // come when their page is first shown: set at construction, for tables
    // the first look does not show, they slowed every window's first paint
    // (the style sheet parsed and polished, a header section for each of
    // the thousands of transfer rows). The page is current, not yet painted,
    // when the signal comes.
    keep(connect(m_ui->stackedWidget, &QStackedWidget::currentChanged, this, [this] {
        QWidget *page = m_ui->stackedWidget->currentWidget();
        if (page == m_ui->stackedWidgetPage1 && m_ui->tableView->styleSheet().isEmpty())
            m_ui->tableView->setStyleSheet(browseTableStyle());
        if (page == m_ui->stackedWidgetPage2)
            attachTransferModels();
    }));

    // 7. The pause signals came with the state hub's attachment above.

    // 8. The rate timers; their intervals are given when they start.
    m_uploadTriggerTimer = new QTimer(this);
    m_downloadTriggerTimer = new QTimer(this);
    m_uploadPerformTimer = new QTimer(this);
    m_downloadPerformTimer = new QTimer(this);
    for (QTimer *timer : {m_uploadTriggerTimer,
                          m_downloadTriggerTimer,
                          m_uploadPerformTimer,
                          m_downloadPerformTimer}) {
        // A rate is stored no earlier than the page promises: coarse
        // timers may fire a little early.
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(true);
    }
    connect(m_uploadTriggerTimer, &QTimer::timeout, this, &mwGui::s_uploadRateChangeTrigger);
    connect(m_downloadTriggerTimer, &QTimer::timeout, this, &mwGui::s_downloadRateChangeTrigger);
    connect(m_uploadPerformTimer, &QTimer::timeout, this, &mwGui::rateChangePerformUpload);
    connect(m_downloadPerformTimer, &QTimer::timeout, this, &mwGui::rateChangePerformDownload);

    // 15, the Transfers page's part; the rest of 9-15 is the Settings page's.
    m_ui->uploadTableViewButton1->hide();

    // 16-31. The pages, the menu bar and the actions.
    buildPages();

    // 33.
    AccountInfoChanged(MainWindowInterface::stateAccountInfo());
    if (MainWindowInterface::stateIsPaused())
        ApplicationPaused();

    // 34. The settings store reads the mode under its mutex.
    connect(settings, &MWSettings::startupModeChanged, this, &mwGui::startupChanged);
    startupChanged(settings->startupMode());

    // 35. The Settings page sets the flag again while it fills itself.
    m_initialising = false;

    // 37.
    setOwnTexts();
    init();
}

void mwGui::buildPages()
{
    // 16. Backup folders page.
    m_folderDelegate = new mwFolderDelegate(m_mountpointModel);
    m_folderDelegate->setView(m_ui->folderView);
    connect(m_ui->folderView,
            &mwFolderView::pathDropped,
            m_mountpointModel,
            &MountpointModel::drop);
    keep(connect(m_ui->folderView, &mwFolderView::write_locked, this, [this] {
        writeLockedDrop();
    }));
    m_ui->folderView->setModel(m_mountpointModel);
    m_ui->folderView->setItemDelegate(m_folderDelegate);

    // 17.
    m_closeAction = new QAction(this);
    m_closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    addAction(m_closeAction);
    connect(m_closeAction, &QAction::triggered, this, &mwGui::windowClosedByUser);
    // Escape closes what it is meant for (a drop-down list, a box, the
    // panels over the window), never the window itself: no shortcut of the
    // window takes it.
    setAcountInfoText();

    // 18. Transfers page; the tables take their models and delegates when
    // the page is first shown (attachTransferModels).
    m_downloadDelegate = new mwDownloadItemDelegate;
    m_downloadDelegate->setModel(m_downloadModel);
    connect(m_downloadModel, &DownloadModel::downloadProgress, this, &mwGui::downloadProgressSlot);
    m_uploadDelegate = new mwUploadItemDelegate;
    m_uploadDelegate->setModel(m_uploadModel);
    connect(m_uploadModel, &UploadModel::uploadProgress, this, &mwGui::uploadProgressSlot);
    // Finished transfers leave the lists: an empty list says so.
    for (QTableView *table : {m_ui->uploadTableView, m_ui->downloadTableView}) {
        auto *hint = new EmptyViewHint(table, tr("No transfers running"));
        hint->setObjectName(QStringLiteral("emptyTransfersHint"));
    }

    // 19-21. The tab buttons, the search box and the menu bar.
    buildMenuBar();

    // 22. Footer.
    m_ui->currentBpsLabel->clear();
    m_ui->totalProgressValueLabel->clear();
    m_ui->currentBpsLabel_up->clear();
    m_ui->totalProgressValueLabel_up->clear();
    for (QProgressBar *bar : {m_ui->totalProgressbar, m_ui->totalProgressbar_up}) {
        bar->setRange(0, 100);
        bar->setValue(0);
    }

    // 23, 26. Folder and Browse actions.
    buildActions();

    // 24.
    m_ui->stackedWidget->setCurrentIndex(0);
    m_ui->tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_ui->downloadTableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ui->tableView,
            &QWidget::customContextMenuRequested,
            this,
            &mwGui::contextMenuRequestedList);

    // 25.
    const QList<QWidget *> widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets)
        widget->setAttribute(Qt::WA_MacShowFocusRect, false);

    // 26 (end).
    connect(m_ui->folderView,
            &mwFolderView::doubleClickedManually,
            this,
            &mwGui::folderView_doubleClicked);

    // 27.
    m_ui->downloadBar->hide();
    m_ui->uploadbar->hide();
    connect(m_ui->footerParentWidget, &mouseoverWidget::mouseClicked, this, [this] {
        showTransfersTab(1);
    });
    connect(m_ui->footerParentWidgetUpload, &mouseoverWidget::mouseClicked, this, [this] {
        showTransfersTab(0);
    });

    // 28 comes with the models (attachTransferModels).

    // 29.
    if (!m_backupTab->isSelected())
        m_backupTab->forceClickEvent();
    m_ui->startDownloadButton->setEnabled(false);
    m_ui->pushButton_3->setEnabled(false);
    m_ui->pushButton_2->setEnabled(false);
    connect(m_ui->folderView->selectionModel(),
            &QItemSelectionModel::selectionChanged,
            this,
            &mwGui::folderListSelectionChanged);
    m_ui->AccountInfoLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(m_ui->AccountInfoLabel, &QLabel::linkActivated, this, &mwGui::linkClicked);

    // 30.
    setWindowTitle(WhiteLabel::instance()->productHeading());
    // The form's own least size is larger: lowered first, so that the
    // resize is not held back by it.
    setMinimumSize(MinimumWidth, MinimumHeight);
    resize(MinimumWidth, MinimumHeight);
    m_ui->tabWidget->setCurrentIndex(0);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight,
                                        Qt::AlignCenter,
                                        size(),
                                        screen->availableGeometry()));

    // 31. Browse page.
    m_tableDelegate = new mwTableViewDelegate;
    m_ui->tableView->setItemDelegate(m_tableDelegate);
    m_ui->tableView->setIconSize(QSize(30, 30));
    m_ui->tableView->verticalHeader()->setMinimumSectionSize(40);
    auto *crumbs = new FlowLayout(0, 0, 0);
    crumbs->setSpacing(0);
    m_ui->breadCrumbView->setLayout(crumbs);
    m_ui->breadCrumbView->setStyleSheet(QStringLiteral("padding:0px;"));
    m_breadCrumbMapper = new QSignalMapper(this);
    connect(m_breadCrumbMapper, &QSignalMapper::mappedInt, this, &mwGui::b_BreadCrumbClicked);
}

void mwGui::attachTransferModels()
{
    if (m_ui->uploadTableView->model())
        return;
    // 18.
    m_ui->downloadTableView->setModel(m_downloadModel);
    m_ui->downloadTableView->setItemDelegate(m_downloadDelegate);
    m_ui->uploadTableView->setModel(m_uploadModel);
    m_ui->uploadTableView->setItemDelegate(m_uploadDelegate);
    // 28.
    for (QTableView *table : {m_ui->uploadTableView, m_ui->downloadTableView}) {
        QHeaderView *header = table->horizontalHeader();
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column <= 4 && column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::Interactive);
    }
}

void mwGui::buildMenuBar()
{
    // 19.
    m_pageMapper = new QSignalMapper(this);
    connect(m_pageMapper,
            &QSignalMapper::mappedInt,
            m_ui->stackedWidget,
            &QStackedWidget::setCurrentIndex);
    m_tabGroup = new MWMainWButtonManager;
    auto *logo = new QLabel(this);
    logo->setFixedSize(115, 71);
    logo->setMargin(0);
    logo->setAlignment(Qt::AlignCenter);
    logo->setPixmap(QPixmap(QStringLiteral(":/images/appicons/images/appicons/gui_logo_left.png"))
                        .scaled(115, 71));
    const struct
    {
        const char *name;
        MWMainWButton **button;
    } tabs[] = {{"General", &m_backupTab},
                {"Browse", &m_browseTab},
                {"Downloads", &m_transfersTab},
                {"Settings", &m_settingsTab}};
    for (int page = 0; page < 4; ++page) {
        auto *button = new MWMainWButton(QString::fromLatin1(tabs[page].name), this);
        *tabs[page].button = button;
        m_tabGroup->addButton(button);
        m_pageMapper->setMapping(button, page);
        connect(button,
                &MWMainWButton::mouseClicked,
                m_pageMapper,
                QOverload<>::of(&QSignalMapper::map));
    }

    // 20.
    m_searchBox = new searchButton(this);
    connect(m_searchBox,
            &searchButton::searchResultNeedsPresentation,
            this,
            &mwGui::search_searchResultReady);

    // 21.
    m_menuLayout = new QGridLayout;
    m_menuLayout->setSpacing(0);
    m_menuLayout->setContentsMargins(0, 0, 0, 0);
    int column = 0;
    if (WhiteLabel::instance()->showsMenuLogo())
        m_menuLayout->addWidget(logo, 0, column++, Qt::AlignLeft);
    else
        logo->hide();
    for (MWMainWButton *button : tabButtons())
        m_menuLayout->addWidget(button, 0, column++, Qt::AlignLeft);
    m_menuLayout->addWidget(m_searchBox, 0, column, Qt::AlignRight);
    // The frame's style before its children: they are polished once, as
    // the layout takes them in, not again for a style sheet set after.
    m_ui->menuFrame->setStyleSheet(
        WhiteLabel::instance()->hasCustomImages()
            ? QStringLiteral("#menuFrame{ background-image: "
                             "url(:/images/images/buttons/toolbar_bg.png);alignment:justify; }")
            : QStringLiteral("#menuFrame{ background-image: "
                             "url(:/images/non-wl-images/guibuttons/toolbar_bg.png);"
                             "alignment:justify; }"));
    m_ui->menuFrame->setLayout(m_menuLayout);
}

void mwGui::buildActions()
{
    // 23. Their texts, but the last one's, come when the folder menu opens.
    m_suspendAction = new QAction(this);
    m_scanAction = new QAction(this);
    m_excludeAction = new QAction(this);
    m_removeAction = new QAction(this);
    m_showErrorsAction = new QAction(tr("Show errors"), this);
    keep(connect(m_suspendAction, &QAction::triggered, this, [this] { suspendFolder(); }));
    keep(connect(m_scanAction, &QAction::triggered, this, [this] { scanFolder(); }));
    keep(connect(m_excludeAction, &QAction::triggered, this, [this] { excludeFolder(); }));
    keep(connect(m_removeAction, &QAction::triggered, this, [this] { removeFolder(); }));
    keep(connect(m_showErrorsAction, &QAction::triggered, this, [this] { showFolderErrors(); }));

    // 26. The restore and delete actions have no text.
    const QStringList texts = {tr("Queue for download"),
                               tr("Refresh"),
                               tr("Download"),
                               tr("Change download rate"),
                               tr("Cancel download"),
                               tr("View detailed file information"),
                               tr("Select all"),
                               tr("Clear"),
                               tr("Share file"),
                               tr("Copy public url"),
                               QString(),
                               QString()};
    for (const QString &text : texts)
        m_browseActions.append(new QAction(text, this));
    const struct
    {
        int action;
        void (mwGui::*slot)();
    } handlers[] = {{ViewDetailsAction, &mwGui::menuRequestViewDetails},
                    {DownloadAction, &mwGui::menuRequestDirectDownload},
                    {SelectAllAction, &mwGui::menuRequestSelectAll},
                    {ClearAction, &mwGui::menuRequestClearSearch},
                    {ShareAction, &mwGui::menuRequestShare},
                    {CopyUrlAction, &mwGui::menuRequestCopyPublicUrl},
                    {RestoreAction, &mwGui::menuRequestRestoreFileOrFolder},
                    {DeleteAction, &mwGui::menuRequestDeleteFileOrFolder}};
    for (const auto &handler : handlers)
        connect(m_browseActions.at(handler.action), &QAction::triggered, this, handler.slot);
}

void mwGui::setOwnTexts()
{
    const QString product = WhiteLabel::instance()->productName();
    // 1.
    m_ui->clearDownloadsButton->setText(tr("Manage downloads..."));
    // 2.
    m_backupTab->caption()->setText(tr("Backup"));
    m_browseTab->caption()->setText(tr("Restore"));
    m_transfersTab->caption()->setText(tr("Transfers"));
    m_settingsTab->caption()->setText(tr("Settings"));
    // 3.
    m_ui->pauseButton->setText(tr("Pause %1...").arg(product));
    // 5.
    m_searchBox->resetText();
    // 7.
    m_browseActions.at(ViewDetailsAction)->setText(tr("View detailed file information"));
    m_browseActions.at(SelectAllAction)->setText(tr("Select all"));
    // 10.
    setWindowTitle(WhiteLabel::instance()->productHeading());
    // 11.
    m_ui->pauseButton->setText(MainWindowInterface::stateIsPaused()
                                   ? tr("Resume %1...").arg(product)
                                   : tr("Pause %1...").arg(product));
    // 12.
    AccountInfoChanged(MainWindowInterface::stateAccountInfo());
}

MNetworkAccessManager *mwGui::networkManager()
{
    if (!m_manager)
        m_manager = std::make_unique<MNetworkAccessManager>();
    return m_manager.get();
}

void mwGui::closeEvent(QCloseEvent *event)
{
    emit windowClosedByUser();
    event->accept();
}

void mwGui::changeEvent(QEvent *event)
{
    MainWindowInterface::changeEvent(event);
    if (event->type() != QEvent::LanguageChange || !m_ui)
        return;
    m_ui->retranslateUi(this);
    if (m_settingsPage->isBuilt()) {
        settingsForm()->retranslateUi(m_settingsPage);
        setSettingsTexts();
    }
    setOwnTexts();
    if (m_treeModel)
        m_treeModel->retranslate();
}

mwGui::~mwGui()
{
    // No function-object handler may run on a half-destroyed window.
    for (const QMetaObject::Connection &connection : qAsConst(m_connections))
        disconnect(connection);
    m_connections.clear();
    delete m_ui;
    m_ui = nullptr;
    // What the window made without itself as parent, or what others may
    // still hold. The menu bar's layout belongs to its frame, which goes
    // with the window.
    if (m_treeModel)
        m_treeModel->deleteLater();
    m_tabGroup->deleteLater();
    m_folderDelegate->deleteLater();
    m_uploadDelegate->deleteLater();
    m_downloadDelegate->deleteLater();
    m_tableDelegate->deleteLater();
    // A crash report still running keeps the network access it was given.
    if (m_crashTask)
        m_manager.release()->setParent(m_crashTask);
}
