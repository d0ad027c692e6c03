// The main window's form: every widget by its object name and class, the
// wheel-proof boxes and sliders, the hover page's keys, and retranslation.

#include "foundation/settings/mwsettings.h"
#include "gui/mainwindow/formwidgets.h"
#include "gui/mainwindow/mwgui.h"
#include "mainwindowfixture.h"
#include "ui_mwgui.h"
#include "ui_mwsettingspage.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QWheelEvent>

#include <memory>

using namespace MainWindowTesting;

// Runs its checks against a single mwGui, which initTestCase builds from a fake state and a set of
// models and cleanupTestCase takes down in the reverse order. QtTest calls the private slots in
// declaration order and repeats a test once for each row of its _data companion, so what one test
// changes in the window is still there for the next. Widgets are reached by object name through
// the window's children, or as members through form() and settingsForm(). Events are sent straight
// to the widgets, so no real mouse, wheel or keyboard is involved.
class MainWindowFormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void objectNames_data();
    void objectNames();
    void pagesAndTabs();
    void wheelIgnored_data();
    void wheelIgnored();
    void hoverKeys();
    void retranslation();

private:
    // Touched only by initTestCase and cleanupTestCase. Holding it as a member keeps it alive for
    // as long as the models and the window exist.
    std::unique_ptr<FakeState> m_state;
    // The window is built from the pointers this object hands out, so it has to outlive m_window.
    std::unique_ptr<Models> m_models;
    // Shared by all the test functions. Members are destroyed in reverse order of declaration, so
    // standing last makes the window go before the models and the state even if cleanupTestCase
    // has not reset it.
    std::unique_ptr<mwGui> m_window;
};

// Runs once, before the first test. The steps depend on their order: the start-up mode is set
// before the window is constructed, and the state and the models exist before the window receives
// pointers to them.
void MainWindowFormTest::initTestCase()
{
    // QSignalSpy keeps signal arguments as QVariants and needs the metatype of each one. hoverKeys
    // spies on a signal that carries a Qt::Key and reads it back with value<Qt::Key>(), so the
    // type is registered before any spy is made.
    qRegisterMetaType<Qt::Key>("Qt::Key");
    // Running: no start-up overlay with widgets of its own.
    MWSettings::instance()->setStartupMode(StartupMode::Done);
    m_state = std::make_unique<FakeState>();
    m_models = std::make_unique<Models>();
    // factory() returns a callable that makes the window from the models. The static_cast has no
    // run-time check, so the callable must really produce an mwGui. From here m_window owns the
    // result and deletes it on reset.
    m_window.reset(static_cast<mwGui *>(mwGui::factory()(m_models->pointers())));
}

// Takes the objects down in the opposite order to initTestCase, so the window never outlives the
// models whose pointers it was given, nor the models the state. Keep this order when adding
// another object.
void MainWindowFormTest::cleanupTestCase()
{
    m_window.reset();
    m_models.reset();
    m_state.reset();
}

// One row for each expected widget: its object name, repeated as the row's tag so that a failure
// report names the widget, and the exact class its meta-object must report. A widget renamed in a
// form, or promoted to another class, needs its row changed here as well.
void MainWindowFormTest::objectNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("className");
    QTest::newRow("menuFrame") << QStringLiteral("menuFrame") << QByteArray("QFrame");
    QTest::newRow("AccountInfoLabel")
        << QStringLiteral("AccountInfoLabel") << QByteArray("MLabelButton");
    QTest::newRow("UpgradeLinkLabel")
        << QStringLiteral("UpgradeLinkLabel") << QByteArray("MLabelButton");
    QTest::newRow("stackedWidget")
        << QStringLiteral("stackedWidget") << QByteArray("QStackedWidget");
    QTest::newRow("backuppage") << QStringLiteral("backuppage") << QByteArray("QWidget");
    // A promoted widget is listed under its own class, not its Qt base. If the form fell back to
    // the base class, the name would still be found but the class comparison would fail.
    QTest::newRow("folderView") << QStringLiteral("folderView") << QByteArray("mwFolderView");
    // The spelling has to be the one used in the form, odd or not, because the lookup compares
    // names exactly.
    QTest::newRow("addFolderButtpn")
        << QStringLiteral("addFolderButtpn") << QByteArray("QPushButton");
    QTest::newRow("pushButton_2") << QStringLiteral("pushButton_2") << QByteArray("QPushButton");
    QTest::newRow("pushButton_3") << QStringLiteral("pushButton_3") << QByteArray("QPushButton");
    QTest::newRow("pauseButton") << QStringLiteral("pauseButton") << QByteArray("QPushButton");
    QTest::newRow("debug_button_2")
        << QStringLiteral("debug_button_2") << QByteArray("QPushButton");
    QTest::newRow("debug_button") << QStringLiteral("debug_button") << QByteArray("QPushButton");
    QTest::newRow("stackedWidgetPage1")
        << QStringLiteral("stackedWidgetPage1") << QByteArray("QWidget");
    QTest::newRow("breadCrumbView") << QStringLiteral("breadCrumbView") << QByteArray("QWidget");
    QTest::newRow("tableView") << QStringLiteral("tableView") << QByteArray("QTableView");
    QTest::newRow("startDownloadButton")
        << QStringLiteral("startDownloadButton") << QByteArray("QPushButton");
    QTest::newRow("stackedWidgetPage2")
        << QStringLiteral("stackedWidgetPage2") << QByteArray("QWidget");
    QTest::newRow("tabWidget") << QStringLiteral("tabWidget") << QByteArray("QTabWidget");
    QTest::newRow("uploadTab") << QStringLiteral("uploadTab") << QByteArray("QWidget");
    QTest::newRow("uploadTableView")
        << QStringLiteral("uploadTableView") << QByteArray("QTableView");
    QTest::newRow("uploadTableViewButton1")
        << QStringLiteral("uploadTableViewButton1") << QByteArray("QPushButton");
    QTest::newRow("downloadTab") << QStringLiteral("downloadTab") << QByteArray("QWidget");
    QTest::newRow("downloadTableView")
        << QStringLiteral("downloadTableView") << QByteArray("QTableView");
    QTest::newRow("clearDownloadsButton")
        << QStringLiteral("clearDownloadsButton") << QByteArray("QPushButton");
    // This page has a class of its own, while the other three pages of stackedWidget are plain
    // QWidget rows.
    QTest::newRow("settingspage") << QStringLiteral("settingspage") << QByteArray("mwSettingsPage");
    QTest::newRow("scrollArea") << QStringLiteral("scrollArea") << QByteArray("QScrollArea");
    QTest::newRow("scrollAreaWidgetContents")
        << QStringLiteral("scrollAreaWidgetContents") << QByteArray("QWidget");
    QTest::newRow("settingsWidget") << QStringLiteral("settingsWidget") << QByteArray("QWidget");
    QTest::newRow("tabWidget_2") << QStringLiteral("tabWidget_2") << QByteArray("QTabWidget");
    // hoverKeys looks this page up by the same name and needs it to be an OnHoverWidget, since it
    // spies on that class's key_toggle signal.
    QTest::newRow("hovertab") << QStringLiteral("hovertab") << QByteArray("OnHoverWidget");
    QTest::newRow("groupBox_4") << QStringLiteral("groupBox_4") << QByteArray("QGroupBox");
    QTest::newRow("s_g_box") << QStringLiteral("s_g_box") << QByteArray("QWidget");
    QTest::newRow("label_2") << QStringLiteral("label_2") << QByteArray("QLabel");
    // The mComboBox and mSlider rows matter to wheelIgnored too: each widget it turns the wheel
    // over is listed here with one of these two classes.
    QTest::newRow("s_languageCombobox")
        << QStringLiteral("s_languageCombobox") << QByteArray("mComboBox");
    QTest::newRow("label_3") << QStringLiteral("label_3") << QByteArray("QLabel");
    QTest::newRow("s_launchatStartUpCheckbox")
        << QStringLiteral("s_launchatStartUpCheckbox") << QByteArray("QCheckBox");
    QTest::newRow("label_4") << QStringLiteral("label_4") << QByteArray("QLabel");
    QTest::newRow("s_includehiddenfilesCheckbox")
        << QStringLiteral("s_includehiddenfilesCheckbox") << QByteArray("QCheckBox");
    QTest::newRow("label_7") << QStringLiteral("label_7") << QByteArray("QLabel");
    QTest::newRow("s_notifyOnCompletedTransferCheckBox")
        << QStringLiteral("s_notifyOnCompletedTransferCheckBox") << QByteArray("QCheckBox");
    // Rows named after a platform, like this one and windows_use_scaling_widget, carry no
    // condition, so the widgets must exist wherever the test runs. Hidden ones count as well,
    // because the search goes by parentage and not by visibility.
    QTest::newRow("macRunAsAgentWidget")
        << QStringLiteral("macRunAsAgentWidget") << QByteArray("QWidget");
    QTest::newRow("label_11") << QStringLiteral("label_11") << QByteArray("QLabel");
    QTest::newRow("s_macAgentStatusCheckbox")
        << QStringLiteral("s_macAgentStatusCheckbox") << QByteArray("QCheckBox");
    QTest::newRow("trayIconWidget") << QStringLiteral("trayIconWidget") << QByteArray("QWidget");
    QTest::newRow("label_10") << QStringLiteral("label_10") << QByteArray("QLabel");
    QTest::newRow("trayColorCheckbox")
        << QStringLiteral("trayColorCheckbox") << QByteArray("QCheckBox");
    // The name is matched whole, not as a prefix: this row finds "label" alone and is not confused
    // by label_2 or label_10. The same goes for "widget", "groupBox", "comboBox" and "tab_2"
    // beside their numbered relatives.
    QTest::newRow("label") << QStringLiteral("label") << QByteArray("QLabel");
    QTest::newRow("s_transferrateCombobox")
        << QStringLiteral("s_transferrateCombobox") << QByteArray("mComboBox");
    QTest::newRow("windows_use_scaling_widget")
        << QStringLiteral("windows_use_scaling_widget") << QByteArray("QWidget");
    QTest::newRow("l_use_windows_scaling")
        << QStringLiteral("l_use_windows_scaling") << QByteArray("QLabel");
    QTest::newRow("s_use_windows_scaling_checkbox")
        << QStringLiteral("s_use_windows_scaling_checkbox") << QByteArray("QCheckBox");
    QTest::newRow("groupBox_6") << QStringLiteral("groupBox_6") << QByteArray("QGroupBox");
    QTest::newRow("widget_2") << QStringLiteral("widget_2") << QByteArray("QWidget");
    QTest::newRow("label_12") << QStringLiteral("label_12") << QByteArray("QLabel");
    QTest::newRow("showLogButton")
        << QStringLiteral("showLogButton") << QByteArray("OnHoverButton");
    QTest::newRow("label_13") << QStringLiteral("label_13") << QByteArray("QLabel");
    QTest::newRow("s_unlinkPushbutton")
        << QStringLiteral("s_unlinkPushbutton") << QByteArray("QPushButton");
    QTest::newRow("tab_3") << QStringLiteral("tab_3") << QByteArray("QWidget");
    QTest::newRow("groupBox_5") << QStringLiteral("groupBox_5") << QByteArray("QGroupBox");
    QTest::newRow("label_6") << QStringLiteral("label_6") << QByteArray("QLabel");
    QTest::newRow("l_bw_u_8") << QStringLiteral("l_bw_u_8") << QByteArray("QLabel");
    QTest::newRow("widget_14") << QStringLiteral("widget_14") << QByteArray("QWidget");
    QTest::newRow("l_bw_u_128") << QStringLiteral("l_bw_u_128") << QByteArray("QLabel");
    QTest::newRow("widget_15") << QStringLiteral("widget_15") << QByteArray("QWidget");
    QTest::newRow("l_bw_u_256") << QStringLiteral("l_bw_u_256") << QByteArray("QLabel");
    QTest::newRow("widget_16") << QStringLiteral("widget_16") << QByteArray("QWidget");
    QTest::newRow("l_bw_u_655") << QStringLiteral("l_bw_u_655") << QByteArray("QLabel");
    QTest::newRow("widget_17") << QStringLiteral("widget_17") << QByteArray("QWidget");
    QTest::newRow("l_bw_u_u") << QStringLiteral("l_bw_u_u") << QByteArray("QLabel");
    QTest::newRow("horizontalSlider_3")
        << QStringLiteral("horizontalSlider_3") << QByteArray("mSlider");
    QTest::newRow("ulRateChanger")
        << QStringLiteral("ulRateChanger") << QByteArray("BandwidthLineEdit");
    QTest::newRow("comboBox_3") << QStringLiteral("comboBox_3") << QByteArray("mComboBox");
    QTest::newRow("d_maxThreadLabel_3")
        << QStringLiteral("d_maxThreadLabel_3") << QByteArray("QLabel");
    QTest::newRow("groupBox_3") << QStringLiteral("groupBox_3") << QByteArray("QGroupBox");
    QTest::newRow("label_5") << QStringLiteral("label_5") << QByteArray("QLabel");
    QTest::newRow("l_bw_d_32") << QStringLiteral("l_bw_d_32") << QByteArray("QLabel");
    QTest::newRow("widget_10") << QStringLiteral("widget_10") << QByteArray("QWidget");
    QTest::newRow("l_bw_d_512") << QStringLiteral("l_bw_d_512") << QByteArray("QLabel");
    QTest::newRow("widget_11") << QStringLiteral("widget_11") << QByteArray("QWidget");
    QTest::newRow("l_bw_d_1024") << QStringLiteral("l_bw_d_1024") << QByteArray("QLabel");
    QTest::newRow("widget_12") << QStringLiteral("widget_12") << QByteArray("QWidget");
    QTest::newRow("l_bw_d_2560") << QStringLiteral("l_bw_d_2560") << QByteArray("QLabel");
    QTest::newRow("widget_13") << QStringLiteral("widget_13") << QByteArray("QWidget");
    QTest::newRow("l_bw_d_u") << QStringLiteral("l_bw_d_u") << QByteArray("QLabel");
    QTest::newRow("horizontalSlider_2")
        << QStringLiteral("horizontalSlider_2") << QByteArray("mSlider");
    QTest::newRow("dlRateChanger")
        << QStringLiteral("dlRateChanger") << QByteArray("BandwidthLineEdit");
    QTest::newRow("comboBox") << QStringLiteral("comboBox") << QByteArray("mComboBox");
    QTest::newRow("d_maxThreadLabel_2")
        << QStringLiteral("d_maxThreadLabel_2") << QByteArray("QLabel");
    QTest::newRow("tab_4") << QStringLiteral("tab_4") << QByteArray("QWidget");
    QTest::newRow("groupBox_2") << QStringLiteral("groupBox_2") << QByteArray("QGroupBox");
    QTest::newRow("verticalWidget_3")
        << QStringLiteral("verticalWidget_3") << QByteArray("QWidget");
    QTest::newRow("s_p_automaticBackup")
        << QStringLiteral("s_p_automaticBackup") << QByteArray("QRadioButton");
    QTest::newRow("s_p_scheduledBackup")
        << QStringLiteral("s_p_scheduledBackup") << QByteArray("QRadioButton");
    QTest::newRow("s_ScheduledBackupBox")
        << QStringLiteral("s_ScheduledBackupBox") << QByteArray("QGroupBox");
    QTest::newRow("dendervetjegikkeenda")
        << QStringLiteral("dendervetjegikkeenda") << QByteArray("QWidget");
    QTest::newRow("comboBox_2") << QStringLiteral("comboBox_2") << QByteArray("mComboBox");
    QTest::newRow("s_WeekDayWidget") << QStringLiteral("s_WeekDayWidget") << QByteArray("QWidget");
    QTest::newRow("label_8") << QStringLiteral("label_8") << QByteArray("QLabel");
    QTest::newRow("s_ScheduledStartAtTimeEdit")
        << QStringLiteral("s_ScheduledStartAtTimeEdit") << QByteArray("QTimeEdit");
    QTest::newRow("run_scheduled_backup_for_label")
        << QStringLiteral("run_scheduled_backup_for_label") << QByteArray("QLabel");
    QTest::newRow("s_ScheduledStopAfterNHoursTimeEdit")
        << QStringLiteral("s_ScheduledStopAfterNHoursTimeEdit") << QByteArray("QTimeEdit");
    QTest::newRow("label_9") << QStringLiteral("label_9") << QByteArray("QLabel");
    QTest::newRow("s_ScheduledBackupStatusLabelWidget")
        << QStringLiteral("s_ScheduledBackupStatusLabelWidget") << QByteArray("QWidget");
    QTest::newRow("s_ScheduleStatusLastCompletedLabel")
        << QStringLiteral("s_ScheduleStatusLastCompletedLabel") << QByteArray("QLabel");
    QTest::newRow("s_ScheduleStatusLastCompletedUploadLabel")
        << QStringLiteral("s_ScheduleStatusLastCompletedUploadLabel") << QByteArray("QLabel");
    QTest::newRow("s_ScheduleStatusNextScheduledLabel")
        << QStringLiteral("s_ScheduleStatusNextScheduledLabel") << QByteArray("QLabel");
    QTest::newRow("s_UseScheduleApplyButtonWidget")
        << QStringLiteral("s_UseScheduleApplyButtonWidget") << QByteArray("QWidget");
    QTest::newRow("s_ScheduledBackupCancelChangesButton")
        << QStringLiteral("s_ScheduledBackupCancelChangesButton") << QByteArray("QPushButton");
    QTest::newRow("s_ScheduledBackupApplyButton")
        << QStringLiteral("s_ScheduledBackupApplyButton") << QByteArray("QPushButton");
    QTest::newRow("tab_2") << QStringLiteral("tab_2") << QByteArray("QWidget");
    QTest::newRow("groupBox") << QStringLiteral("groupBox") << QByteArray("QGroupBox");
    QTest::newRow("widget") << QStringLiteral("widget") << QByteArray("QWidget");
    QTest::newRow("s_p_automaticproxyRadioButton")
        << QStringLiteral("s_p_automaticproxyRadioButton") << QByteArray("QRadioButton");
    QTest::newRow("autoProxyLabel") << QStringLiteral("autoProxyLabel") << QByteArray("QLabel");
    QTest::newRow("s_p_noproxyRadiobutton")
        << QStringLiteral("s_p_noproxyRadiobutton") << QByteArray("QRadioButton");
    QTest::newRow("noProxyLabel") << QStringLiteral("noProxyLabel") << QByteArray("QLabel");
    QTest::newRow("s_p_manualproxyRadioButton")
        << QStringLiteral("s_p_manualproxyRadioButton") << QByteArray("QRadioButton");
    QTest::newRow("label_14") << QStringLiteral("label_14") << QByteArray("QLabel");
    // Expected as a plain QWidget despite its name, whereas s_ScheduledBackupBox above is a real
    // QGroupBox. The class column follows the form, not the wording of the name.
    QTest::newRow("s_p_manualproxyBox")
        << QStringLiteral("s_p_manualproxyBox") << QByteArray("QWidget");
    QTest::newRow("label_15") << QStringLiteral("label_15") << QByteArray("QLabel");
    QTest::newRow("s_p_hostLineedit")
        << QStringLiteral("s_p_hostLineedit") << QByteArray("QLineEdit");
    QTest::newRow("label_16") << QStringLiteral("label_16") << QByteArray("QLabel");
    QTest::newRow("s_p_portLineedit")
        << QStringLiteral("s_p_portLineedit") << QByteArray("QLineEdit");
    QTest::newRow("s_p_authenticationCheckbox")
        << QStringLiteral("s_p_authenticationCheckbox") << QByteArray("QCheckBox");
    QTest::newRow("label_17") << QStringLiteral("label_17") << QByteArray("QLabel");
    QTest::newRow("s_p_usernameLineedit")
        << QStringLiteral("s_p_usernameLineedit") << QByteArray("QLineEdit");
    QTest::newRow("label_18") << QStringLiteral("label_18") << QByteArray("QLabel");
    QTest::newRow("s_p_passwordLineedit")
        << QStringLiteral("s_p_passwordLineedit") << QByteArray("QLineEdit");
    QTest::newRow("s_p_manualProxyApplyButton")
        << QStringLiteral("s_p_manualProxyApplyButton") << QByteArray("QPushButton");
    QTest::newRow("syncTab") << QStringLiteral("syncTab") << QByteArray("QWidget");
    QTest::newRow("syncToggleGroupBox")
        << QStringLiteral("syncToggleGroupBox") << QByteArray("QGroupBox");
    QTest::newRow("widget_3") << QStringLiteral("widget_3") << QByteArray("QWidget");
    QTest::newRow("syncToggleCheckbox")
        << QStringLiteral("syncToggleCheckbox") << QByteArray("QCheckBox");
    QTest::newRow("syncFolderLocationGroupBox")
        << QStringLiteral("syncFolderLocationGroupBox") << QByteArray("QGroupBox");
    QTest::newRow("horizontalWidget")
        << QStringLiteral("horizontalWidget") << QByteArray("QWidget");
    QTest::newRow("syncFolderLocationImageLabel")
        << QStringLiteral("syncFolderLocationImageLabel") << QByteArray("QLabel");
    QTest::newRow("SyncFolderLocationLineedit")
        << QStringLiteral("SyncFolderLocationLineedit") << QByteArray("QLineEdit");
    QTest::newRow("ChangeSyncFolderSelectLocationButton")
        << QStringLiteral("ChangeSyncFolderSelectLocationButton") << QByteArray("QPushButton");
    // Both footers, this one and footerParentWidget, are mouseoverWidget objects, while the bars
    // uploadbar and downloadBar are plain widgets.
    QTest::newRow("footerParentWidgetUpload")
        << QStringLiteral("footerParentWidgetUpload") << QByteArray("mouseoverWidget");
    QTest::newRow("uploadbar") << QStringLiteral("uploadbar") << QByteArray("QWidget");
    QTest::newRow("totalProgressValueLabel_up")
        << QStringLiteral("totalProgressValueLabel_up") << QByteArray("QLabel");
    QTest::newRow("currentBpsLabel_up")
        << QStringLiteral("currentBpsLabel_up") << QByteArray("QLabel");
    QTest::newRow("totalProgressbar_up")
        << QStringLiteral("totalProgressbar_up") << QByteArray("QProgressBar");
    QTest::newRow("footerParentWidget")
        << QStringLiteral("footerParentWidget") << QByteArray("mouseoverWidget");
    QTest::newRow("downloadBar") << QStringLiteral("downloadBar") << QByteArray("QWidget");
    QTest::newRow("totalProgressValueLabel")
        << QStringLiteral("totalProgressValueLabel") << QByteArray("QLabel");
    QTest::newRow("currentBpsLabel") << QStringLiteral("currentBpsLabel") << QByteArray("QLabel");
    QTest::newRow("totalProgressbar")
        << QStringLiteral("totalProgressbar") << QByteArray("QProgressBar");
}

// Runs once per row of objectNames_data. It checks only that the widget is present, unique and of
// the right class; place and text are left to pagesAndTabs and retranslation.
void MainWindowFormTest::objectNames()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, className);
    // The Settings page's widgets come with its first use.
    m_window->settingsForm();
    // The search is recursive by default, so it covers the whole tree under the window, whatever
    // page or tab a widget sits on.
    const QList<QWidget *> found = m_window->findChildren<QWidget *>(name);
    // Exactly one match is required: 0 means the widget is missing or was renamed, 2 means the
    // name is used twice and a lookup by name would be ambiguous. QCOMPARE returns from the
    // function when it fails, so first() below is never called on an empty list.
    QCOMPARE(found.size(), 1);
    // className() gives the most derived class that has the Q_OBJECT macro. A subclass without the
    // macro would report its base's name instead.
    QCOMPARE(QByteArray(found.first()->metaObject()->className()), className);
}

// The pages in their order, and the tabs of the two tab widgets.
void MainWindowFormTest::pagesAndTabs()
{
    // Both forms are fetched up front. The settingsForm() call also makes sure the settings
    // widgets exist before they are read, even when this test is run by itself.
    Ui::mwGui *form = m_window->form();
    Ui::mwSettingsPage *settings = m_window->settingsForm();
    // The position in the list is the page's index in stackedWidget, so backuppage must be 0 and
    // settingspage 3. Inserting a page in the middle shifts those after it and fails here.
    const QStringList pages = {QStringLiteral("backuppage"),
                               QStringLiteral("stackedWidgetPage1"),
                               QStringLiteral("stackedWidgetPage2"),
                               QStringLiteral("settingspage")};
    // Comparing the counts first guards the loop: widget(i) returns null past the last page, and a
    // failed QCOMPARE leaves the function before such a pointer could be used.
    QCOMPARE(form->stackedWidget->count(), pages.size());
    for (int i = 0; i < pages.size(); ++i)
        QCOMPARE(form->stackedWidget->widget(i)->objectName(), pages.at(i));
    // The order on screen does not follow the numbers in the names: tab_2 comes fourth, after
    // tab_3 and tab_4. The index 4 used for the "Sync" text further down is the position of
    // syncTab in this list.
    const QStringList settingsTabs = {QStringLiteral("hovertab"),
                                      QStringLiteral("tab_3"),
                                      QStringLiteral("tab_4"),
                                      QStringLiteral("tab_2"),
                                      QStringLiteral("syncTab")};
    QCOMPARE(settings->tabWidget_2->count(), settingsTabs.size());
    for (int i = 0; i < settingsTabs.size(); ++i)
        QCOMPARE(settings->tabWidget_2->widget(i)->objectName(), settingsTabs.at(i));
    QCOMPARE(form->tabWidget->widget(0), form->uploadTab);
    QCOMPARE(form->tabWidget->widget(1), form->downloadTab);
    QCOMPARE(form->tabWidget->tabText(0), QStringLiteral("Uploads"));
    QCOMPARE(settings->tabWidget_2->tabText(4), QStringLiteral("Sync"));
    // The index of the unit is fixed along with its text: 0 is KB/s and 1 is Kbit/s. Swapping the
    // entries would fail here even though both texts were still present.
    QCOMPARE(settings->s_transferrateCombobox->itemText(0), QStringLiteral("KB/s"));
    QCOMPARE(settings->s_transferrateCombobox->itemText(1), QStringLiteral("Kbit/s"));
    for (QComboBox *threads : {static_cast<QComboBox *>(settings->comboBox),
                               static_cast<QComboBox *>(settings->comboBox_3)}) {
        // The entries count from one while the index counts from zero, so entry 5, the last of the
        // six, must read "6". Only the count and this last text are checked, for both boxes alike.
        QCOMPARE(threads->count(), 6);
        QCOMPARE(threads->itemText(5), QStringLiteral("6"));
    }
    // The form leaves the duration disabled; the window enables the
    // scheduling widgets once it has built the week-day boxes.
    QVERIFY(settings->s_ScheduledStopAfterNHoursTimeEdit->isEnabled());
    // The minimum keeps the editor from holding less than one hour: a time such as 0:30 would be
    // raised to 1:00. The isEnabled() check above covers the parents too, as a Qt widget counts as
    // disabled while a widget around it is.
    QCOMPARE(settings->s_ScheduledStopAfterNHoursTimeEdit->minimumTime(), QTime(1, 0));
    QVERIFY(!form->tableView->showDropIndicator());
}

// A wheel turn over a box or a slider goes on to the page around it.
void MainWindowFormTest::wheelIgnored_data()
{
    // Only the object name is needed; wheelIgnored finds out for itself whether it has a box or a
    // slider. The row tags are just labels for the test report.
    QTest::addColumn<QString>("name");
    QTest::newRow("language") << QStringLiteral("s_languageCombobox");
    QTest::newRow("rate unit") << QStringLiteral("s_transferrateCombobox");
    QTest::newRow("upload threads") << QStringLiteral("comboBox_3");
    QTest::newRow("schedule preset") << QStringLiteral("comboBox_2");
    QTest::newRow("upload slider") << QStringLiteral("horizontalSlider_3");
    QTest::newRow("download slider") << QStringLiteral("horizontalSlider_2");
}

// Prepares the widget so that a turn of the wheel could change it, sends one turn each way, and
// checks that neither was taken and the value stayed. It does not call settingsForm() itself;
// objectNames and pagesAndTabs run earlier and have done so.
void MainWindowFormTest::wheelIgnored()
{
    QFETCH(QString, name);
    QWidget *widget = m_window->findChild<QWidget *>(name);
    QVERIFY(widget);
    // At most one of the two casts gives a pointer, and the code below branches on it. A new row
    // must name a QComboBox or a QSlider: with any other widget both are null, and reading the
    // starting value would go through a null slider.
    auto *box = qobject_cast<QComboBox *>(widget);
    auto *slider = qobject_cast<QSlider *>(widget);
    // With fewer than two entries there is nothing for the wheel to move to, and an unchanged
    // index would prove nothing. A box that is already filled keeps its own entries.
    if (box && box->count() < 2)
        box->addItems({QStringLiteral("a"), QStringLiteral("b")});
    if (box)
        box->setCurrentIndex(0);
    if (slider)
        slider->setValue(50);
    // Read back from the widget rather than assumed, because a slider limits setValue to its range
    // and may not hold exactly 50.
    const int before = box ? box->currentIndex() : slider->value();
    const QPoint centre = widget->rect().center();
    // One notch of a common wheel is 120, in eighths of a degree, that is 15 degrees. The negative
    // turn comes first: with the box at index 0 it is the one that would step a stock QComboBox on
    // to index 1, while the positive one would have nowhere to go.
    for (int delta : {-120, 120}) {
        QWheelEvent wheel(centre,
                          widget->mapToGlobal(centre),
                          QPoint(),
                          QPoint(0, delta),
                          Qt::NoButton,
                          Qt::NoModifier,
                          Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(widget, &wheel);
        // A Qt event starts out accepted, so this passes only if it was actively ignored. It is
        // checked after each turn because the two are opposite: a widget that obeyed both could go
        // from 0 to 1 and back to 0, and the final comparison alone would not notice.
        QVERIFY(!wheel.isAccepted());
    }
    QCOMPARE(box ? box->currentIndex() : slider->value(), before);
}

// Keys go to key_toggle only while the mouse is over a child of the page.
void MainWindowFormTest::hoverKeys()
{
    // groupBox_6 stands for any child of the page. The parent check below makes sure it is a
    // direct child of hovertab, so if the form moves it elsewhere the test stops there and not in
    // a puzzling key failure.
    QWidget *child = m_window->settingsForm()->groupBox_6;
    auto *page = m_window->findChild<OnHoverWidget *>(QStringLiteral("hovertab"));
    QVERIFY(page);
    QCOMPARE(child->parentWidget(), page);
    // The spy counts from here on, so keys holds only signals caused by this test. Each record is
    // a list of the signal's arguments: the key first, then whether it was pressed.
    QSignalSpy keys(page, &OnHoverWidget::key_toggle);

    QTest::keyPress(child, Qt::Key_Control);
    QVERIFY(keys.isEmpty()); // not over it
    // The Enter event is made by hand and sent to the child, standing in for the pointer moving
    // over it. The Leave event further down undoes it, so the page is not left in the hovering
    // state for the next test.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(child, &enter);
    QTest::keyPress(child, Qt::Key_Control);
    QTest::keyRelease(child, Qt::Key_Control);
    // One signal for the press and one for the release, so two in all. The first record must carry
    // true and the second false; the key itself is compared on the first only.
    QCOMPARE(keys.size(), 2);
    QCOMPARE(keys.at(0).at(0).value<Qt::Key>(), Qt::Key_Control);
    QCOMPARE(keys.at(0).at(1).toBool(), true);
    QCOMPARE(keys.at(1).at(1).toBool(), false);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(child, &leave);
    QTest::keyPress(child, Qt::Key_Control);
    // Still the two signals from before: the press sent after the Leave event adds none.
    QCOMPARE(keys.size(), 2);
}

// Any number of language changes leaves the schedule presets in their order
// and the next-schedule line empty, and puts the window's own texts back.
void MainWindowFormTest::retranslation()
{
    Ui::mwGui *form = m_window->form();
    Ui::mwSettingsPage *settings = m_window->settingsForm();
    // This text and the one on pauseButton are planted so that the checks below cannot pass on
    // values left from construction. The label must come out empty and the button must get its
    // proper text back.
    settings->s_ScheduleStatusNextScheduledLabel->setText(QStringLiteral("Next backup Monday"));
    form->pauseButton->setText(QStringLiteral("something else"));
    // The event goes directly to the window, with no translator installed here, so the expected
    // texts are the English ones. Repeating it shows up anything that piles up: if each pass
    // appended the four presets without clearing, the box would end with 4 + 10 * 4 = 44 entries
    // and not 4.
    for (int i = 0; i < 10; ++i) {
        QEvent change(QEvent::LanguageChange);
        QApplication::sendEvent(m_window.get(), &change);
    }
    QCOMPARE(settings->comboBox_2->count(), 4);
    const QStringList presets = {QStringLiteral("Everyday"),
                                 QStringLiteral("Weekdays"),
                                 QStringLiteral("Weekends"),
                                 QStringLiteral("Custom")};
    for (int i = 0; i < presets.size(); ++i)
        QCOMPARE(settings->comboBox_2->itemText(i), presets.at(i));
    QCOMPARE(settings->s_ScheduleStatusNextScheduledLabel->text(), QString());
    // Taken from WhiteLabel at run time, so the expected texts follow the configured product and
    // are not tied to one name. The window title is compared with productHeading(), a separate
    // value.
    const QString product = WhiteLabel::instance()->productName();
    QCOMPARE(form->pauseButton->text(), QStringLiteral("Pause %1...").arg(product));
    QCOMPARE(form->clearDownloadsButton->text(), QStringLiteral("Manage downloads..."));
    QCOMPARE(settings->l_bw_u_u->text(), QStringLiteral("Unlimited"));
    QCOMPARE(settings->syncToggleCheckbox->text(),
             QStringLiteral("Sync %1 to this computer").arg(product));
    // The tab is found through indexOf(syncTab), so this check is about the text alone. Its
    // position is already fixed by pagesAndTabs.
    QCOMPARE(settings->tabWidget_2->tabText(settings->tabWidget_2->indexOf(settings->syncTab)),
             QStringLiteral("Sync"));
    QCOMPARE(m_window->windowTitle(), WhiteLabel::instance()->productHeading());
}

// Supplies main() with the application object that widgets need, then runs the slots of the class.
// The moc output is included below because a class with Q_OBJECT is defined in this source file
// and not in a header; it must come after the class definition.
QTEST_MAIN(MainWindowFormTest)
#include "tst_mainwindowform.moc"
