// The main window's construction, its own texts and its destruction. The
// order of the steps matters: the form comes first, the controls are filled
// while the initialising flag and the change guards keep the settings page's
// slots from writing, and the account line and the start-up overlay come
// last, from the state as it is then. The Settings page's steps run when
// that page is first shown or reached (buildSettingsPage), in the same
// order among themselves.
#include "gui/mainwindow/mwgui.h"

#include "download/browse/treemodel.h"
#include "foundation/log/logger.h"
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

const Log::LoggerRef logger("GUI");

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

Ui::mwSettingsPage *mwGui::settingsForm()
{
    return m_settingsPage->form();
}

bool mwGui::isSettingsPageBuilt() const
{
    return m_settingsPage->isBuilt();
}

void mwGui::buildSettingsPage()
{
    MWSettings *settings = MWSettings::instance();
    Ui::mwSettingsPage *page = settingsForm();
    m_initialising = true;

    // The handlers named after their controls, in the order the form's
    // set-up connected them when the page was part of it: before the
    // window's own connections to the same signals.
    const auto clicked = &QAbstractButton::clicked;
    connect(page->s_languageCombobox,
            QOverload<int>::of(&QComboBox::currentIndexChanged),
            this,
            &mwGui::on_s_languageCombobox_currentIndexChanged);
    connect(page->s_launchatStartUpCheckbox,
            clicked,
            this,
            &mwGui::on_s_launchatStartUpCheckbox_clicked);
    connect(page->s_includehiddenfilesCheckbox,
            clicked,
            this,
            &mwGui::on_s_includehiddenfilesCheckbox_clicked);
    connect(page->s_notifyOnCompletedTransferCheckBox,
            clicked,
            this,
            &mwGui::on_s_notifyOnCompletedTransferCheckBox_clicked);
    connect(page->s_transferrateCombobox,
            QOverload<int>::of(&QComboBox::currentIndexChanged),
            this,
            &mwGui::on_s_transferrateCombobox_currentIndexChanged);
    connect(page->horizontalSlider_3,
            &QSlider::valueChanged,
            this,
            &mwGui::on_horizontalSlider_3_valueChanged);
    connect(page->horizontalSlider_2,
            &QSlider::valueChanged,
            this,
            &mwGui::on_horizontalSlider_2_valueChanged);
    connect(page->comboBox_3,
            QOverload<int>::of(&QComboBox::currentIndexChanged),
            this,
            &mwGui::on_comboBox_3_currentIndexChanged);
    connect(page->comboBox,
            QOverload<int>::of(&QComboBox::currentIndexChanged),
            this,
            &mwGui::on_comboBox_currentIndexChanged);
    const struct
    {
        QAbstractButton *button;
        void (mwGui::*handler)();
    } buttons[] = {
        {page->s_p_automaticproxyRadioButton, &mwGui::on_s_p_automaticproxyRadioButton_clicked},
        {page->s_p_noproxyRadiobutton, &mwGui::on_s_p_noproxyRadiobutton_clicked},
        {page->s_p_manualproxyRadioButton, &mwGui::on_s_p_manualproxyRadioButton_clicked},
        {page->s_p_manualProxyApplyButton, &mwGui::on_s_p_manualProxyApplyButton_clicked},
        {page->s_p_automaticBackup, &mwGui::on_s_p_automaticBackup_clicked},
        {page->s_p_scheduledBackup, &mwGui::on_s_p_scheduledBackup_clicked},
        {page->s_ScheduledBackupApplyButton, &mwGui::on_s_ScheduledBackupApplyButton_clicked},
        {page->s_ScheduledBackupCancelChangesButton,
         &mwGui::on_s_ScheduledBackupCancelChangesButton_clicked},
        {page->showLogButton, &mwGui::on_showLogButton_clicked},
        {page->s_unlinkPushbutton, &mwGui::on_s_unlinkPushbutton_clicked},
        {page->syncToggleCheckbox, &mwGui::on_syncToggleCheckbox_clicked},
        {page->ChangeSyncFolderSelectLocationButton,
         &mwGui::on_ChangeSyncFolderSelectLocationButton_clicked},
    };
    for (const auto &button : buttons)
        connect(button.button, clicked, this, button.handler);
    connect(page->s_p_authenticationCheckbox,
            clicked,
            this,
            &mwGui::on_s_p_authenticationCheckbox_clicked);
    connect(page->comboBox_2,
            QOverload<int>::of(&QComboBox::activated),
            this,
            &mwGui::on_comboBox_2_activated);
    connect(page->s_ScheduledStartAtTimeEdit,
            &QDateTimeEdit::timeChanged,
            this,
            &mwGui::on_s_ScheduledStartAtTimeEdit_timeChanged);
    connect(page->s_ScheduledStopAfterNHoursTimeEdit,
            &QDateTimeEdit::timeChanged,
            this,
            &mwGui::on_s_ScheduledStopAfterNHoursTimeEdit_timeChanged);

    // 2. Sync page.
    page->syncToggleCheckbox->setChecked(settings->isSyncSetup() && settings->isSyncEnabled());
    page->SyncFolderLocationLineedit->setText(settings->syncLocalLocation());
    page->SyncFolderLocationLineedit->setReadOnly(true);
    const bool syncOn = page->syncToggleCheckbox->isChecked();
    page->SyncFolderLocationLineedit->setEnabled(syncOn);
    page->ChangeSyncFolderSelectLocationButton->setEnabled(syncOn);

    // 4.
    connect(page->showLogButton, &OnHoverButton::ctrl_clicked, this, &mwGui::show_crash_reporter);

    // 5.
    page->s_launchatStartUpCheckbox->setChecked(settings->isRunAtStartUp());
    connect(page->comboBox_2,
            QOverload<int>::of(&QComboBox::activated),
            this,
            QOverload<int>::of(&mwGui::checkSetChanged));

    // 8.
    connect(page->ulRateChanger,
            &BandwidthLineEdit::setBytes,
            this,
            &mwGui::ulRateChangedByChanger);
    connect(page->dlRateChanger,
            &BandwidthLineEdit::setBytes,
            this,
            &mwGui::dlRateChangedByChanger);

    // 9-15.
    buildSettingsControls();

    // 32.
    page->macRunAsAgentWidget->hide();
    page->trayIconWidget->hide();

    // 35.
    page->s_UseScheduleApplyButtonWidget->hide();
    connect(page->hovertab, &OnHoverWidget::key_toggle, this, &mwGui::key_toggle);
    m_initialising = false;

    // 36.
    page->s_use_windows_scaling_checkbox->setChecked(settings->useDesktopScaling());
    keep(connect(page->s_use_windows_scaling_checkbox,
                 &QCheckBox::toggled,
                 this,
                 [this](bool checked) { desktopScalingToggled(checked); }));

    // 30, for the page: its first tab.
    page->tabWidget_2->setCurrentIndex(0);

    // 25, for the page's widgets: no focus rectangle on any of them.
    for (QWidget *widget : m_settingsPage->findChildren<QWidget *>())
        widget->setAttribute(Qt::WA_MacShowFocusRect, false);

    // 37.
    setSettingsTexts();
}

void mwGui::buildSettingsControls()
{
    MWSettings *settings = MWSettings::instance();
    Ui::mwSettingsPage *page = settingsForm();
    // 9.
    m_uploadRate = settings->uploadRate();
    m_downloadRate = settings->downloadRate();
    page->ulRateChanger->setRate(m_uploadRate);
    page->dlRateChanger->setRate(m_downloadRate);
    m_sliderGuard = true;
    page->horizontalSlider_3->setValue(sliderPositionForRate(m_uploadRate, 1));
    page->horizontalSlider_2->setValue(sliderPositionForRate(m_downloadRate, 4));
    m_sliderGuard = false;

    // 10.
    m_comboGuard = true;
    page->comboBox_3->setCurrentIndex(settings->maxUploads() - 1);
    page->comboBox->setCurrentIndex(settings->maxDownloads() - 1);
    m_comboGuard = false;

    // 11.
    m_notifyOnCompletedTransfer = settings->notifyOnCompletedTransfer();
    page->s_notifyOnCompletedTransferCheckBox->setChecked(m_notifyOnCompletedTransfer);
    m_initialising = true;
    fillLanguageList();
    m_useBits = settings->useBytes();
    page->s_transferrateCombobox->setCurrentIndex(m_useBits ? 1 : 0);
    // Each bandwidth label stands over its slider's tick.
    new TickLabels(page->horizontalSlider_3,
                   page->horizontalLayout_t1,
                   {page->l_bw_u_8,
                    page->l_bw_u_128,
                    page->l_bw_u_256,
                    page->l_bw_u_655,
                    page->l_bw_u_u});
    new TickLabels(page->horizontalSlider_2,
                   page->horizontalLayout_t2,
                   {page->l_bw_d_32,
                    page->l_bw_d_512,
                    page->l_bw_d_1024,
                    page->l_bw_d_2560,
                    page->l_bw_d_u});
    fillBandwidthTexts();
    m_includeHidden = settings->includeHidden();
    page->s_includehiddenfilesCheckbox->setChecked(m_includeHidden);
    m_runAtStartUp = settings->isRunAtStartUp();
    page->s_launchatStartUpCheckbox->setText(
        tr("Launch %1 at startup").arg(WhiteLabel::instance()->productName()));

    // 12.
    page->s_p_portLineedit->setValidator(new QIntValidator(0, 65535, this));
    m_useProxy = settings->useProxy();
    showProxyMode(m_useProxy);
    for (QLineEdit *field : {page->s_p_hostLineedit,
                             page->s_p_passwordLineedit,
                             page->s_p_portLineedit,
                             page->s_p_usernameLineedit})
        connect(field, &QLineEdit::textChanged, this, &mwGui::manualProxyChanged);
    connect(page->s_p_authenticationCheckbox,
            &QCheckBox::clicked,
            page->s_p_manualProxyApplyButton,
            &QWidget::show);

    // 13.
    m_hasSchedules = !m_mountpointModel->scheduleList().isEmpty();

    // 14. Box k stands for day k + 1, Monday first.
    auto *days = new FlowLayout(-1, -1, -1);
    for (int day = 0; day < 7; ++day) {
        auto *box = new QCheckBox(page->s_WeekDayWidget);
        connect(box, &QCheckBox::clicked, this, &mwGui::s_UpdateWeekDaySelector);
        connect(box, &QCheckBox::clicked, this, QOverload<>::of(&mwGui::checkSetChanged));
        m_weekdayBoxes.append(box);
        days->addWidget(box);
    }
    setWeekdayTexts();
    page->s_WeekDayWidget->setLayout(days);
    toggleSchedulingWigdets(true);
    showSchedules(false);

    // 15.
    if (m_hasSchedules)
        page->s_UseScheduleApplyButtonWidget->hide();
    page->s_ScheduleStatusLastCompletedUploadLabel->hide();
    page->s_ScheduleStatusLastCompletedLabel->hide();
    page->s_ScheduleStatusNextScheduledLabel->hide();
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
    addEscapeAction();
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

void mwGui::setSettingsTexts()
{
    const QString product = WhiteLabel::instance()->productName();
    Ui::mwSettingsPage *page = settingsForm();
    // 1.
    page->s_use_windows_scaling_checkbox->setText(tr("Use windows desktop scaling"));
    // 4.
    page->run_scheduled_backup_for_label->setText(tr("Run for"));
    page->l_bw_d_u->setText(tr("Unlimited"));
    page->l_bw_u_u->setText(tr("Unlimited"));
    // 6.
    page->syncToggleGroupBox->setTitle(
        tr("Enable the %1 Sync folder on this computer").arg(product));
    page->syncToggleCheckbox->setText(tr("Sync %1 to this computer").arg(product));
    page->syncFolderLocationGroupBox->setTitle(tr("Location of the sync folder"));
    page->ChangeSyncFolderSelectLocationButton->setText(tr("Change..."));
    // The form's own tab text is a translation key, not for the user.
    page->tabWidget_2->setTabText(page->tabWidget_2->indexOf(page->syncTab), tr("Sync"));
    // 8.
    setWeekdayTexts();
    // 9.
    page->s_launchatStartUpCheckbox->setText(tr("Launch %1 at startup").arg(product));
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
