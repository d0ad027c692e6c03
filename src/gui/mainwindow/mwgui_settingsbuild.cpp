// The Settings page's construction: its form is set up on the page the first
// time it is shown or reached (settingsForm), then its controls are filled
// from the settings and connected, in the order the window once did this in
// its constructor, while the initialising flag keeps the slots from writing.
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/mainwindow/bandwidthlineedit.h"
#include "gui/mainwindow/formwidgets.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/mainwindow/mwsettingspage.h"
#include "gui/mainwindow/onhoverbutton.h"
#include "gui/mainwindow/smallwidgets.h"
#include "gui/models/mountpointmodel.h"
#include "ui_mwsettingspage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QIntValidator>
#include <QLineEdit>
#include <QSlider>

// Hands out the Settings form and fills it. buildSettingsPage connects the controls' handlers
// first and loads the values afterwards, passing most of the loading to buildSettingsControls and
// ending with setSettingsTexts. Since the handlers are already live by then, signals that also
// fire on a change made in code would reach them during the fill, so m_initialising, m_sliderGuard
// and m_comboGuard are raised around such changes. Members such as m_uploadRate, m_useBits and
// m_weekdayBoxes get their values here for the window's other slots to use.
Ui::mwSettingsPage *mwGui::settingsForm()
{
    return m_settingsPage->form();
}

// Asks the page directly and not through settingsForm, so the question does not itself request the
// form.
bool mwGui::isSettingsPageBuilt() const
{
    return m_settingsPage->isBuilt();
}

// Meant to run once per window: the connections are plain ones, so a second run would make every
// handler answer a signal twice. m_initialising is raised before the first value is set and
// lowered only when the values with live handlers are in place.
void mwGui::buildSettingsPage()
{
    MWSettings *settings = MWSettings::instance();
    Ui::mwSettingsPage *page = settingsForm();
    m_initialising = true;

    // The handlers named after their controls, in the order the form's
    // set-up connected them when the page was part of it: before the
    // window's own connections to the same signals.
    const auto clicked = &QAbstractButton::clicked;
    // currentIndexChanged also fires when code changes the index or fills an empty box, as
    // fillLanguageList may do, so this handler depends on m_initialising to tell loading from a
    // user's choice.
    connect(page->s_languageCombobox,
            QOverload<int>::of(&QComboBox::currentIndexChanged),
            this,
            &mwGui::on_s_languageCombobox_currentIndexChanged);
    // clicked comes from a click and not from setChecked, so the stored state can be loaded into a
    // check box later without running its slot.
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
    // Check boxes, radio buttons and push buttons share one table through their common base class.
    // The handlers take no argument, so the checked state that clicked carries is dropped, and a
    // slot that needs it reads the control itself.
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
    // activated fires only when the user picks an entry, even the current one again, so setting
    // this box from code does not reach the slot.
    connect(page->comboBox_2,
            QOverload<int>::of(&QComboBox::activated),
            this,
            &mwGui::on_comboBox_2_activated);
    // timeChanged also fires when code sets a different time, unlike clicked and activated.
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
    // The folder line and its button follow the box, not the settings one by one. With sync set up
    // but paused the box is off, so both are disabled although a folder is shown.
    const bool syncOn = page->syncToggleCheckbox->isChecked();
    page->SyncFolderLocationLineedit->setEnabled(syncOn);
    page->ChangeSyncFolderSelectLocationButton->setEnabled(syncOn);

    // 4.
    connect(page->showLogButton, &OnHoverButton::ctrl_clicked, this, &mwGui::show_crash_reporter);

    // 5.
    page->s_launchatStartUpCheckbox->setChecked(settings->isRunAtStartUp());
    // A second slot on the same signal as on_comboBox_2_activated. Qt calls slots in the order
    // they were connected, so checkSetChanged runs after that handler.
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
    // Key presses seen by the hover tab reach the log button through mwGui::key_toggle, which
    // tells it whether Ctrl is held.
    connect(page->hovertab, &OnHoverWidget::key_toggle, this, &mwGui::key_toggle);
    // buildSettingsControls raises the flag as well and does not lower it, so this has to come
    // after that call. From here on a change counts as the user's.
    m_initialising = false;

    // 36.
    page->s_use_windows_scaling_checkbox->setChecked(settings->useDesktopScaling());
    // Connected only after the stored value is set: toggled, unlike clicked, also fires on
    // setChecked, and desktopScalingToggled would then write the setting and show its restart
    // message while the page is being built.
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

// Runs inside buildSettingsPage, after the handlers are connected. It must not run twice, because
// it appends seven boxes to m_weekdayBoxes and adds connections without clearing earlier ones.
void mwGui::buildSettingsControls()
{
    MWSettings *settings = MWSettings::instance();
    Ui::mwSettingsPage *page = settingsForm();
    // 9.
    m_uploadRate = settings->uploadRate();
    m_downloadRate = settings->downloadRate();
    page->ulRateChanger->setRate(m_uploadRate);
    page->dlRateChanger->setRate(m_downloadRate);
    // setValue emits valueChanged, and the handlers of both sliders are already connected. The
    // guard marks these moves as loading, so the rates just read are not taken for new ones
    // derived from a slider position.
    m_sliderGuard = true;
    page->horizontalSlider_3->setValue(sliderPositionForRate(m_uploadRate, 1));
    page->horizontalSlider_2->setValue(sliderPositionForRate(m_downloadRate, 4));
    m_sliderGuard = false;

    // 10.
    m_comboGuard = true;
    // Entries count from one and indexes from zero: a setting of 4 uploads selects index 3. A
    // setting of 0 would give index -1, which leaves the box with no selection.
    page->comboBox_3->setCurrentIndex(settings->maxUploads() - 1);
    page->comboBox->setCurrentIndex(settings->maxDownloads() - 1);
    m_comboGuard = false;

    // 11.
    m_notifyOnCompletedTransfer = settings->notifyOnCompletedTransfer();
    page->s_notifyOnCompletedTransferCheckBox->setChecked(m_notifyOnCompletedTransfer);
    // Already raised by buildSettingsPage. Raising it here too keeps the language and rate boxes
    // covered during their filling whatever the caller did.
    m_initialising = true;
    fillLanguageList();
    m_useBits = settings->useBytes();
    // True selects the second entry. The same member is later passed to format_rate for the
    // transfer footers, so it has to be loaded even if the user never touches this box.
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
    // The mode is shown before the fields are connected: textChanged fires on setText too, so any
    // text set during this call does not count as an edit by the user.
    showProxyMode(m_useProxy);
    for (QLineEdit *field : {page->s_p_hostLineedit,
                             page->s_p_passwordLineedit,
                             page->s_p_portLineedit,
                             page->s_p_usernameLineedit})
        connect(field, &QLineEdit::textChanged, this, &mwGui::manualProxyChanged);
    // A change of the authentication box brings the Apply button back, and proxyVerified hides it
    // again once the proxy has answered.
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
        // Each box runs two slots per click, the day selector first. The empty QOverload picks the
        // checkSetChanged that takes no argument, while comboBox_2 uses the one that takes an int.
        connect(box, &QCheckBox::clicked, this, &mwGui::s_UpdateWeekDaySelector);
        connect(box, &QCheckBox::clicked, this, QOverload<>::of(&mwGui::checkSetChanged));
        // Appending in loop order makes the list index the day number: index 0 is Monday and index
        // 6 is Sunday. Code that reads the list by position relies on this.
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

// Sets texts and makes no connections, so it can be called again when the texts must be renewed.
// It needs the weekday boxes to exist, which is why buildSettingsPage calls it last.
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
