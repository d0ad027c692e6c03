// The Settings page's General, Bandwidth and Proxy tabs, the log folder and
// the reset: every control writes its setting the moment it changes, but
// for the manual proxy, stored only after a test connection succeeds. The
// slots marked guarded below write nothing while the window fills the
// controls itself. The Backup schedule tab lives in mwgui_schedule.cpp.
#include "foundation/appdata.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/text.h"
#include "foundation/whitelabel.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/mainwindow/smallwidgets.h"
#include "ui_mwsettingspage.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

namespace {

// Passes changes of the settings controls on to the settings store. Rates take a longer way: a
// slider move waits for a trigger timer, which fixes the rate, and then for a shorter timer, which
// stores it, while a typed rate starts at the second step. Slider and rate field are kept in step
// under m_sliderGuard, and m_initialising and m_comboGuard do the same service for the other
// controls. The proxy buttons meet in showProxyMode(), which also ends a running test when the
// mode is no longer manual.
const Log::LoggerRef mwGuiSettingsLog("GUI");

// The slider's right end, which means no limit and is stored as rate 0.
constexpr int UnlimitedPosition = 100;
// Restarted by each slider move, so a drag fixes no rate until the slider has rested for a second.
constexpr int TriggerMs = 1000;
// Gathers rate changes that follow closely into one write to the settings.
constexpr int StoreMs = 250;

std::function<void()> &resetHandler()
{
    // A local static is built on first use, so the handler can be set at any time, even before a
    // window exists.
    static std::function<void()> handler;
    return handler;
}

} // namespace

void mwGui::setResetHandler(std::function<void()> handler)
{
    resetHandler() = std::move(handler);
}

// ---- General ----

void mwGui::fillLanguageList()
{
    // Read before the list is rebuilt. clear() and the first addItem() change the current index,
    // and unless m_initialising is set the slot takes that for the user's choice.
    const QString current = MWSettings::instance()->language();
    QComboBox *list = settingsForm()->s_languageCombobox;
    list->clear();
    for (const QString &code : enabledLanguages())
        list->addItem(languageName(code), code);
    // findData() gives -1 when the stored language is not among the enabled ones; the first entry
    // is then shown.
    const int index = list->findData(current);
    list->setCurrentIndex(index < 0 ? 0 : index);
}

void mwGui::on_s_languageCombobox_currentIndexChanged(int index)
{
    if (m_initialising || index < 0)
        return;
    // The settings store announces a new language; the application then
    // installs its catalogue and the window retranslates on the event.
    const QString code = settingsForm()->s_languageCombobox->itemData(index).toString();
    if (code != MWSettings::instance()->language())
        MWSettings::instance()->setLanguage(code);
}

void mwGui::on_s_launchatStartUpCheckbox_clicked(bool checked)
{
    if (m_initialising)
        return;
    MWSettings::instance()->setRunAtStartUp(checked);
    // Read back instead of copied from the checkbox, so the window holds what the settings report
    // after the attempt.
    m_runAtStartUp = MWSettings::instance()->isRunAtStartUp();
}

void mwGui::on_s_includehiddenfilesCheckbox_clicked(bool checked)
{
    if (m_initialising)
        return;
    m_includeHidden = checked;
    MWSettings::instance()->setIncludeHidden(checked);
}

// Needs no guard: clicked() comes from a click, not from setChecked() while the window fills the
// page.
void mwGui::on_s_notifyOnCompletedTransferCheckBox_clicked(bool checked)
{
    m_notifyOnCompletedTransfer = checked;
    MWSettings::instance()->setNotifyOnCompletedTransfer(checked);
}

void mwGui::on_s_transferrateCombobox_currentIndexChanged(int index)
{
    if (m_initialising || index < 0)
        return;
    MWSettings::instance()->setUseKiloBits(index != 0);
    m_useBits = MWSettings::instance()->useBytes();
    fillBandwidthTexts();
    // The rates are handed over unchanged: the unit alters how a rate reads, not its amount.
    settingsForm()->ulRateChanger->setRate(m_uploadRate);
    settingsForm()->dlRateChanger->setRate(m_downloadRate);
}

// Bits are eight times the bytes: 128 KB/s reads as 1024 Kbit/s. The download ticks are about four
// times the upload ones, 32 to 8 and 512 to 128, which fits the factor 4 passed for the download
// slider.
void mwGui::fillBandwidthTexts()
{
    Ui::mwSettingsPage *page = settingsForm();
    // The tick labels as the two units read them; the leading space and the
    // missing one before "KB/s" are the labels' own.
    const struct
    {
        QLabel *label;
        const char *bits;
        const char *bytes;
    } ticks[] = {{page->l_bw_u_8, " 64 Kbit/s", "8 KB/s"},
                 {page->l_bw_u_128, "1024 Kbit/s", "128 KB/s"},
                 {page->l_bw_u_256, "2 Mbit/s", "256 KB/s"},
                 {page->l_bw_u_655, "5.12 Mbit/s", "655 KB/s"},
                 {page->l_bw_d_32, "256 Kbit/s", " 32KB/s"},
                 {page->l_bw_d_512, "4 Mbit/s", "512 KB/s"},
                 {page->l_bw_d_1024, "8 Mbit/s", "1024 KB/s"},
                 {page->l_bw_d_2560, "20.48 Mbit/s", "2.56 MB/s"}};
    for (const auto &tick : ticks)
        tick.label->setText(QString::fromLatin1(m_useBits ? tick.bits : tick.bytes));
}

// ---- Bandwidth ----

qint64 mwGui::rateForSliderPosition(int position, int factor)
{
    if (position >= UnlimitedPosition)
        return 0;
    return static_cast<qint64>(bandwidth_slider_value(position) * factor * 1024);
}

// Finds the first position whose rate reaches the given one, so a rate between two positions
// rounds up. This relies on rates rising with the position. A rate above that of position 99 puts
// the slider at the right end.
int mwGui::sliderPositionForRate(qint64 rate, int factor)
{
    if (rate <= 0)
        return UnlimitedPosition;
    for (int position = 0; position < UnlimitedPosition; ++position) {
        if (rateForSliderPosition(position, factor) >= rate)
            return position;
    }
    return UnlimitedPosition;
}

// The rate field follows the slider at once; m_uploadRate and the stored setting wait for the
// timers.
void mwGui::on_horizontalSlider_3_valueChanged(int value)
{
    if (m_sliderGuard)
        return;
    m_uploadTriggerTimer->start(TriggerMs);
    settingsForm()->ulRateChanger->setRate(rateForSliderPosition(value, 1));
}

void mwGui::on_horizontalSlider_2_valueChanged(int value)
{
    if (m_sliderGuard)
        return;
    m_downloadTriggerTimer->start(TriggerMs);
    settingsForm()->dlRateChanger->setRate(rateForSliderPosition(value, 4));
}

// Reads the slider when the timer fires, so the position it came to rest on counts, not the one
// that started the timer.
void mwGui::s_uploadRateChangeTrigger()
{
    m_uploadRate = rateForSliderPosition(settingsForm()->horizontalSlider_3->value(), 1);
    m_uploadPerformTimer->start(StoreMs);
}

void mwGui::s_downloadRateChangeTrigger()
{
    m_downloadRate = rateForSliderPosition(settingsForm()->horizontalSlider_2->value(), 4);
    m_downloadPerformTimer->start(StoreMs);
}

// Stores the member, not the slider position, so a typed rate is kept exactly even when the slider
// has no position for it.
void mwGui::rateChangePerformUpload()
{
    MWSettings::instance()->setUploadRate(m_uploadRate);
}

void mwGui::rateChangePerformDownload()
{
    MWSettings::instance()->setDownloadRate(m_downloadRate);
}

void mwGui::ulRateChangedByChanger(qint64 newbps)
{
    // The typed rate is the latest word: a slider move still waiting for
    // its trigger would otherwise overwrite it a second later.
    m_uploadTriggerTimer->stop();
    m_uploadRate = newbps;
    m_uploadPerformTimer->start(StoreMs);
    // setValue() emits valueChanged() at once. Without the guard that slot would start the trigger
    // timer again and replace the typed rate with the rounded one of the slider position.
    m_sliderGuard = true;
    settingsForm()->horizontalSlider_3->setValue(sliderPositionForRate(newbps, 1));
    m_sliderGuard = false;
}

// Same order as for upload, with the download slider's factor 4.
void mwGui::dlRateChangedByChanger(qint64 newbps)
{
    m_downloadTriggerTimer->stop();
    m_downloadRate = newbps;
    m_downloadPerformTimer->start(StoreMs);
    m_sliderGuard = true;
    settingsForm()->horizontalSlider_2->setValue(sliderPositionForRate(newbps, 4));
    m_sliderGuard = false;
}

// Entry 0 stands for one upload, so the stored number is the index plus one; -1 means that no
// entry is selected.
void mwGui::on_comboBox_3_currentIndexChanged(int index)
{
    if (m_comboGuard || index == -1)
        return;
    MWSettings::instance()->setMaxUploads(index + 1);
}

void mwGui::on_comboBox_currentIndexChanged(int index)
{
    if (m_comboGuard || index == -1)
        return;
    MWSettings::instance()->setMaxDownloads(index + 1);
}

// ---- Proxy ----

void mwGui::showProxyMode(int mode)
{
    Ui::mwSettingsPage *page = settingsForm();
    if (mode != 2) {
        page->s_p_manualproxyBox->hide();
        // Apply tests and stores the manual fields: it goes with them. A
        // test still running would store the manual proxy over this choice.
        page->s_p_manualProxyApplyButton->hide();
        // The probe goes first, so no answer can arrive once the verification has been ended.
        if (m_proxyProbe) {
            m_proxyProbe.reset();
            endProxyVerification();
        }
        (mode == 0 ? page->s_p_automaticproxyRadioButton : page->s_p_noproxyRadiobutton)
            ->setChecked(true);
        if (!m_initialising)
            MWSettings::instance()->setUseProxy(mode);
        return;
    }
    // The fields are filled from the settings, so entries typed but not applied are replaced when
    // the mode is chosen again.
    const MWSettings *settings = MWSettings::instance();
    page->s_p_manualproxyRadioButton->setChecked(true);
    page->s_p_manualproxyBox->show();
    page->s_p_hostLineedit->setText(settings->proxyHost());
    page->s_p_portLineedit->setText(QString::number(settings->proxyPort()));
    const bool authenticate = settings->useProxyAuth();
    page->s_p_authenticationCheckbox->setChecked(authenticate);
    page->s_p_usernameLineedit->setEnabled(authenticate);
    page->s_p_passwordLineedit->setEnabled(authenticate);
    // The stored password goes back into a field that never shows it.
    page->s_p_passwordLineedit->setEchoMode(QLineEdit::Password);
    page->s_p_passwordLineedit->setText(settings->proxyPass());
    page->s_p_usernameLineedit->setText(settings->proxyUname());
    page->s_p_manualProxyApplyButton->show();
}

// m_useProxy follows the choice at once, even for manual, where the setting itself has to wait for
// the test.
void mwGui::proxyModeChosen(int mode)
{
    m_useProxy = mode;
    showProxyMode(mode);
}

void mwGui::on_s_p_automaticproxyRadioButton_clicked()
{
    proxyModeChosen(0);
}

void mwGui::on_s_p_noproxyRadiobutton_clicked()
{
    proxyModeChosen(1);
}

void mwGui::on_s_p_manualproxyRadioButton_clicked()
{
    proxyModeChosen(2);
}

void mwGui::on_s_p_authenticationCheckbox_clicked(bool checked)
{
    settingsForm()->s_p_usernameLineedit->setEnabled(checked);
    settingsForm()->s_p_passwordLineedit->setEnabled(checked);
}

// Brings Apply back after an edit of the manual fields.
void mwGui::manualProxyChanged(const QString &)
{
    if (settingsForm()->s_p_manualProxyApplyButton->isHidden())
        settingsForm()->s_p_manualProxyApplyButton->show();
}

// Locks the fields for the length of the test, so what they show remains what is being tested.
void mwGui::on_s_p_manualProxyApplyButton_clicked()
{
    Ui::mwSettingsPage *page = settingsForm();
    const bool authenticate = page->s_p_authenticationCheckbox->isChecked();
    page->s_p_manualProxyApplyButton->setText(tr("Verifying proxy settings..."));
    page->s_p_manualProxyApplyButton->setEnabled(false);
    page->s_p_hostLineedit->setEnabled(false);
    page->s_p_portLineedit->setEnabled(false);
    page->s_p_authenticationCheckbox->setEnabled(false);
    // Without authentication these two fields are already disabled and can be left alone.
    if (authenticate) {
        page->s_p_usernameLineedit->setEnabled(false);
        page->s_p_passwordLineedit->setEnabled(false);
    }
    // A new probe: the one it replaces never calls back into the window.
    m_proxyProbe = std::make_unique<ProxyProbe>();
    m_proxyProbe->setHost(page->s_p_hostLineedit->text());
    // toInt() gives 0 for text that is not a number.
    m_proxyProbe->setPort(page->s_p_portLineedit->text().toInt());
    if (authenticate)
        m_proxyProbe->setCredentials(page->s_p_usernameLineedit->text(),
                                     page->s_p_passwordLineedit->text());
    // Logs host and port alone; user name and password stay out of the log.
    MLOG_TRACE(mwGuiSettingsLog,
               QStringLiteral("Verifying proxy %1:%2")
                   .arg(page->s_p_hostLineedit->text(), page->s_p_portLineedit->text()));
    // The probe lives in a member because the answer can come after this slot has returned; a
    // local one would be destroyed before that.
    m_proxyProbe->verify([this](const Error &error) { proxyVerified(error); });
}

// ---- Log folder and reset ----

void mwGui::on_showLogButton_clicked()
{
    // A Ctrl-click opens the crash reporter instead (ctrl_clicked).
    if (settingsForm()->showLogButton->ctrlClickInProgress())
        return;
    const QUrl url = QUrl::fromLocalFile(app_data_dir() + QStringLiteral("/log/"));
    if (QDesktopServices::openUrl(url))
        MLOG_TRACE(mwGuiSettingsLog,
                   QStringLiteral("Opened log file location %1").arg(url.toString()));
    else
        MLOG_TRACE(mwGuiSettingsLog,
                   QStringLiteral("Failed to open log file location %1").arg(url.toString()));
}

void mwGui::on_s_unlinkPushbutton_clicked()
{
    const QString product = WhiteLabel::instance()->productName();
    // Created on the heap, since open() returns at once and the box must outlive this slot; it
    // deletes itself when closed.
    auto *box = new QMessageBox(QMessageBox::Critical,
                                product,
                                tr("Do you really want to reset %1?").arg(product),
                                QMessageBox::Ok | QMessageBox::Cancel,
                                this);
    box->setInformativeText(
        tr("\nThis will remove all local settings and backup folders. \n\nIf you want to "
           "continue using %1 after the reset you will have to 're-add' your backupfolders "
           "etc..")
            .arg(product));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Escape and the close button count as Cancel.
    connect(box, &QMessageBox::finished, this, [](int answer) {
        if (answer == QMessageBox::Cancel)
            return;
        MLOG_INFO(mwGuiSettingsLog, QStringLiteral("Reset requested by the user"));
        // Calling an empty std::function throws, so without a handler the request is logged and
        // nothing more happens.
        if (resetHandler())
            resetHandler()();
    });
    // open() instead of exec(): no nested event loop runs here, and the answer arrives through
    // finished().
    box->open();
}
