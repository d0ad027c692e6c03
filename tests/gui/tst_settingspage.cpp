// The main window's Settings page over a backup folder model whose
// backup-folder manager is a fake on its own thread: what each control
// stores (the settings file read back), the rate timers, the schedule editor
// both ways, the proxy test against a real local proxy, the password that
// is never shown nor logged, the log folder, the reset, and screenshots.

#include "fakefoldermanager.h"
#include "foundation/appdata.h"
#include "foundation/platform/autostart.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/text.h"
#include "foundation/whitelabel.h"
#include "gui/mainwindow/bandwidthlineedit.h"
#include "gui/mainwindow/formwidgets.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/mainwindow/mwmainwbutton.h"
#include "gui/mainwindow/onhoverbutton.h"
#include "gui/windowtesting.h"
#include "managers/backupmanager.h"
#include "mftp/net/proxy.h"
#include "pagefixture.h"
#include "support/logcapture.h"
#include "support/tinyproxy.h"
#include "support/urlrecorder.h"
#include "ui_mwsettingspage.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTranslator>

#include <memory>

using namespace MainWindowTesting;
using MScheduler::MSchedulerPeriod;
using WindowTesting::messageBox;
using Periods = QList<MSchedulerPeriod>;

namespace {

// The cases look for this whole string in widget texts, in the settings file and in captured log
// lines, so it has to be distinctive enough not to turn up there by chance. The proxy server and
// the form are both given it from here.
const QString ProxyPassword = QStringLiteral("pr0xy-Secret-771");

// The Norwegian catalogue the test installs: a few of the window's texts.
class NorskTranslator : public QTranslator
{
public:
    // No catalogue file is loaded, so the base class would report an empty translator. Qt sends no
    // LanguageChange event when an empty one is installed, and the window would then keep its
    // English texts.
    bool isEmpty() const override { return false; }
    // Context and disambiguation are ignored, so a listed text is translated wherever it is used.
    // The table is built once, on the first call.
    QString translate(const char *, const char *source, const char *, int) const override
    {
        static const QHash<QString, QString>
            texts{{QStringLiteral("Settings"), QStringLiteral("Innstillinger")},
                  {QStringLiteral("Monday"), QStringLiteral("Mandag")},
                  {QStringLiteral("Backup"), QStringLiteral("Sikkerhetskopi")},
                  {QStringLiteral("Unlimited"), QStringLiteral("Ubegrenset")}};
        // A text not in the table gives a null string, which Qt takes as "no translation" and
        // answers with the English source.
        return texts.value(QString::fromUtf8(source));
    }
};

// Cases compare the whole file byte for byte to show that nothing was written. A file that cannot
// be opened reads as empty, just like an empty one, so constructionWritesNothing() first checks
// that its copy holds something.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The value of a key as the settings file holds it.
QString stored(const QString &key)
{
    // This is a separate QSettings object, so the comparison does not depend on the values
    // MWSettings hands out through its getters. A missing key gives an empty string, and booleans
    // read as "true" or "false", which is why the data tables hold their expected values as text.
    QSettings file(MWSettings::instance()->storeFileName(), QSettings::NativeFormat);
    return file.value(key).toString();
}

// A click on the box or the circle of a check box or radio button: a click
// beside its text would miss it.
void clickIndicator(QAbstractButton *button)
{
    // A hidden button fails the test here, but QVERIFY returns only from this helper and the
    // calling case runs on. Later failures in the same case can therefore follow from this one.
    QVERIFY(button->isVisible());
    // Four pixels from the left edge at half the height lands on the indicator when the layout
    // runs left to right.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(4, button->height() / 2));
}

// Days run from 1 for Monday to 7 for Sunday, as the day boxes and the wrap in periods() use them.
MSchedulerPeriod period(int day, int hour, int minute, int endDay, int endHour, int endMinute)
{
    return MSchedulerPeriod::between({day, hour, minute}, {endDay, endHour, endMinute});
}

// One period per day of days, each from hour:minute for the duration.
Periods periods(const QList<int> &days,
                int hour,
                int minute,
                int endOffsetDays,
                int endHour,
                int endMinute)
{
    Periods list;
    // The end day wraps within 1 to 7. With an offset of 1, Friday 5 ends on (5 - 1 + 1) % 7 + 1 =
    // 6, and Sunday 7 ends on (7 - 1 + 1) % 7 + 1 = 1, Monday. With an offset of 0 the period ends
    // on its own day.
    for (int day : days)
        list << period(day, hour, minute, (day - 1 + endOffsetDays) % 7 + 1, endHour, endMinute);
    return list;
}

// Comparing these texts instead of the lists makes a failing QCOMPARE print both schedules. The
// mountpoint is part of the text, so a period sent with an unexpected one fails the comparison
// too.
QString describe(const Periods &list)
{
    QStringList parts;
    for (const MSchedulerPeriod &p : list)
        parts << QStringLiteral("%1 %2:%3-%4 %5:%6 (%7)")
                     .arg(p.startDay)
                     .arg(p.startHour)
                     .arg(p.startMinute)
                     .arg(p.endDay)
                     .arg(p.endHour)
                     .arg(p.endMinute)
                     .arg(p.mountpoint);
    return parts.join(QStringLiteral(", "));
}

// Every text the window's widgets show, as a person or a screen reader
// would read them.
QStringList shownTexts(QWidget *window)
{
    // findChildren() does not return the window itself, so its title is put in first.
    QStringList texts{window->windowTitle()};
    // The search goes through all levels and includes hidden widgets, so pages that are not in
    // front are covered as well. Line edits give displayText(), the masked form of a password
    // field; text() would return the password itself and make the check in proxyPasswordHidden()
    // fail.
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            texts << button->text();
        else if (auto *edit = qobject_cast<QLineEdit *>(widget))
            texts << edit->displayText();
        else if (auto *combo = qobject_cast<QComboBox *>(widget))
            texts << combo->currentText();
        // Tooltips and accessible texts are taken from each widget, whatever its type, because a
        // value could leak through them without being drawn.
        texts << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription();
    }
    return texts;
}

} // namespace

// The moc needs QObject as the first base class. The cases share one MWSettings instance and its
// file, so whatever a case stores stays there until init() sets it again. init() and cleanup() run
// around each data row, not just around each test function, so rows start from the same values
// too. A case may change settings before it builds the window, and most do so to make the later
// click a real change.
class SettingsPageTest : public QObject, public PageFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void constructionWritesNothing();
    void builtOnFirstShow();
    void controls_data();
    void controls();
    void language();
    void autostart();
    void unitLabels_data();
    void unitLabels();
    void tickLabelsOverTheirTicks_data();
    void tickLabelsOverTheirTicks();
    void proxyChoicesBesideTheirTexts();
    void bandwidth_data();
    void bandwidth();
    void onlyLastMoveStored();
    void typedRateWinsOverMove();
    void scheduleShown_data();
    void scheduleShown();
    void scheduleApplied_data();
    void scheduleApplied();
    void scheduleCustom();
    void scheduleContinuous();
    void scheduleRefused();
    void proxyApplyOnlyWithTheManualFields_data();
    void proxyApplyOnlyWithTheManualFields();
    void proxyVerified();
    void proxyTestDroppedByAnotherChoice();
    void proxyRefused();
    void proxyPasswordHidden();
    void logFolder();
    void reset();
    void screenshots();

private:
    // The Settings page's form, built first if the page never showed.
    Ui::mwSettingsPage *form() const { return m_window->settingsForm(); }
    // The index counts the tabs inside the Settings page: 0 general, 1 bandwidth, 2 schedule, 3
    // proxy.
    void showSettingsTab(int tab);
    // The manager's answer to the last schedule change: accepted or refused.
    void answerSchedules(const Periods &list, const Error &error = Error());

    QTcpServer m_target; // what the proxy test connects to through the proxy
    // Registered as the handler for file URLs for the whole run, so it has to live until
    // cleanupTestCase() removes it. init() empties its list, which lets logFolder() compare it
    // with exactly one URL.
    TestSupport::UrlRecorder m_urls;
    // Installed and removed by the languageChanged handler. Qt keeps only a pointer to it, so it
    // must stay alive while installed.
    NorskTranslator m_norsk;
    // Counts the calls of the reset handler, which takes the place of a real reset; init() sets it
    // back to 0.
    int m_resets = 0;
    // Replaced for each case, so received() starts empty and a case can wait for exactly one
    // request.
    std::unique_ptr<FakeFolderManager> m_manager;
};

void SettingsPageTest::initTestCase()
{
    if (!WhiteLabel::isDevelopmentEdition())
        QSKIP("needs the development edition, whose service host is 127.0.0.1");
    // A signal carries its arguments from one thread to another through the event queue only if
    // their types are registered, and the fake manager lives on its own thread. QSignalSpy also
    // needs known types to record them.
    Count::registerMetaTypes();
    Mountpoint::registerMetaTypes();
    MExcluder::registerMetaTypes();
    MScheduler::registerMetaTypes();
    qRegisterMetaType<Error>("Error");
    qRegisterMetaType<Qt::Key>("Qt::Key");
    // The proxy test reaches the "service" through the proxy: a listener
    // on 127.0.0.1 stands for it.
    QVERIFY(m_target.listen(QHostAddress::LocalHost));
    // listen() was given no port, so the system picked a free one. It has to be passed on before a
    // case starts a proxy test, and proxyVerified() later looks for a tunnel to this same port.
    qputenv("MIVRA_DEV_PORT", QByteArray::number(m_target.serverPort()));
    TestSupport::clearProxyEnvironment();
    // QDesktopServices now hands file URLs to the recorder's open slot, so no file manager starts
    // during the run.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_urls, "open");
    // Confirming the reset question ends up here and only counts, so the settings survive and the
    // test process goes on.
    mwGui::setResetHandler([this] { ++m_resets; });
    // Half a second lets scheduleRefused() see the box close by itself well within its ten second
    // wait.
    mwGui::setScheduleErrorBoxMs(500);
    // What the application does on a new language.
    connect(MWSettings::instance(),
            &MWSettings::languageChanged,
            this,
            [this](const QString &code) {
                // Removing first makes the text fall back to English for any code other than "nb",
                // and keeps the translator from being installed twice when "nb" is announced
                // again.
                QCoreApplication::removeTranslator(&m_norsk);
                if (code == QLatin1String("nb"))
                    QCoreApplication::installTranslator(&m_norsk);
            });
}

void SettingsPageTest::cleanupTestCase()
{
    // The URL handler points to a member of this object and the reset handler captures it, so both
    // are taken out before the object goes away.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    mwGui::setResetHandler({});
}

void SettingsPageTest::init()
{
    // The values are set before the window exists, because the page fills itself from them when it
    // is built. Each one is a known starting point that a case then moves away from; a control
    // already at its target would emit no change and store nothing.
    MWSettings *settings = MWSettings::instance();
    settings->setStartupMode(StartupMode::Done);
    settings->setupCompleted();
    settings->setLanguage(QStringLiteral("en"));
    settings->setUseKiloBits(false);
    settings->setIncludeHidden(false);
    settings->setNotifyOnCompletedTransfer(true);
    settings->setRunAtStartUp(false);
    // Both sliders start between their ends.
    settings->setUploadRate(100 * 1024);
    // The slider cases need this start: QSlider reports only real changes, so a slider already at
    // 0 or 100 would ignore a move to that end. 400 KB/s puts the download slider in between, as
    // 100 KB/s does for upload.
    settings->setDownloadRate(400 * 1024);
    // The thread lists count from one thread at index 0, so 3 shows as index 2.
    settings->setMaxUploads(3);
    settings->setMaxDownloads(3);
    // The stored proxy choice is 0 for automatic, 1 for no proxy and 2 for manual. Starting at 1
    // lets a case see that the manual choice alone stores nothing, because the value stays "1"
    // until a test has succeeded.
    settings->setUseProxy(1);
    settings->setUseProxyAuth(false);
    // Names ending in .invalid are reserved and never resolve, so a case that forgets to enter its
    // own host cannot reach a real proxy.
    settings->setProxyHost(QStringLiteral("proxy.invalid"));
    m_urls.urls.clear();
    m_resets = 0;
    startCase();
    // The window and its models stay on the test's thread while the fake answers from its own.
    // Requests therefore reach it a little later, and cases wait for received() with QTRY_COMPARE
    // instead of reading it at once.
    m_manager = std::make_unique<FakeFolderManager>();
    BackupManager::connectFolderModel(&m_models->folders, m_manager.get());
}

void SettingsPageTest::cleanup()
{
    endCase<QMessageBox>();
    m_manager.reset();
    // A case can end in Norwegian, and the next one compares English texts. Removing a translator
    // that is not installed does nothing.
    QCoreApplication::removeTranslator(&m_norsk);
}

void SettingsPageTest::showSettingsTab(int tab)
{
    // The window has to be on screen first: mouse clicks are sent to widget positions, and
    // clickIndicator() fails on a button that is not visible. A failed wait leaves only this
    // helper, not the case that called it.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The main window's fourth tab button is Settings. A real click takes the same path as the
    // user and shows the page, which builds it if it was not built yet.
    QTest::mouseClick(m_window->tabButtons().at(3)->iconButton(), Qt::LeftButton);
    form()->tabWidget_2->setCurrentIndex(tab);
    // The tab's layout is laid out on the next turn of the event loop.
    QCoreApplication::processEvents();
}

void SettingsPageTest::answerSchedules(const Periods &list, const Error &error)
{
    // The list and the error are captured by value because the lambda runs with the manager,
    // beyond the reach of the caller's temporaries. Callers read the widgets straight after this
    // returns, so they count on the answer having reached the window by then.
    m_manager->send([list, error](FakeFolderManager *m) { emit m->schedules(list, error); });
}

// Building the window fills every control from the settings, a manual proxy
// among them, and writes nothing back.
void SettingsPageTest::constructionWritesNothing()
{
    MWSettings *settings = MWSettings::instance();
    settings->setProxyHost(QStringLiteral("127.0.0.1"));
    settings->setProxyPort(3128);
    settings->setUseProxy(2);
    // Manual proxy and Kbit/s are not the first entries of their controls, so filling the form
    // moves them and sets off their change signals. A slot that stored on such a signal would be
    // caught here.
    settings->setUseKiloBits(true);
    // Taken after the last setter, since the setters themselves write to the file.
    const QByteArray before = readFile(settings->storeFileName());
    QVERIFY(!before.isEmpty());
    QSignalSpy changes(settings, &MWSettings::settingsChanged);
    buildWindow();
    form(); // the Settings page, built on its first use
    QCoreApplication::processEvents();
    QCOMPARE(readFile(settings->storeFileName()), before);
    // The byte comparison would miss a value written again unchanged; the signal count adds a
    // second view of whether the settings were touched.
    QCOMPARE(changes.count(), 0);
    QVERIFY(form()->s_p_manualproxyRadioButton->isChecked());
    QCOMPARE(form()->s_p_portLineedit->text(), QStringLiteral("3128"));
    QCOMPARE(form()->s_transferrateCombobox->currentIndex(), 1);
    // Three upload threads from init() are the third entry, index 2.
    QCOMPARE(form()->comboBox_3->currentIndex(), 2);
    QCOMPARE(form()->s_languageCombobox->currentText(), QStringLiteral("English"));
    QVERIFY(!form()->s_UseScheduleApplyButtonWidget->isVisible());
}

// The window's first look holds no Settings controls. The page builds
// itself when it is first shown: filled from the settings, writing nothing,
// and in the language chosen while it was not built.
void SettingsPageTest::builtOnFirstShow()
{
    MWSettings *settings = MWSettings::instance();
    settings->setMaxUploads(5);
    settings->setUseProxy(0);
    // makeWindow() leaves the Settings page unbuilt. Until the click below, the case must search
    // with findChild() and not call form(), because form() would build the page itself and there
    // would be nothing left to test.
    makeWindow();
    QCoreApplication::processEvents();
    QVERIFY(!m_window->findChild<QTabWidget *>(QStringLiteral("tabWidget_2")));
    QVERIFY(!m_window->findChild<QComboBox *>(QStringLiteral("s_languageCombobox")));

    settings->setLanguage(QStringLiteral("nb"));
    // Qt posts the LanguageChange event to the windows, so the caption changes on a later turn of
    // the event loop and has to be waited for.
    QTRY_COMPARE(m_window->tabButtons().at(3)->caption()->text(), QStringLiteral("Innstillinger"));
    // The change of language must not build the page either.
    QVERIFY(!m_window->findChild<QTabWidget *>(QStringLiteral("tabWidget_2")));

    // Read only now, because setLanguage() has just written to the file.
    const QByteArray before = readFile(settings->storeFileName());
    QSignalSpy changes(settings, &MWSettings::settingsChanged);
    QTest::mouseClick(m_window->tabButtons().at(3)->iconButton(), Qt::LeftButton);
    auto *tabs = m_window->findChild<QTabWidget *>(QStringLiteral("tabWidget_2"));
    QVERIFY(tabs);
    QVERIFY(tabs->isVisible());
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(m_window->findChild<QComboBox *>(QStringLiteral("s_languageCombobox"))->isVisible());
    // Five upload threads are index 4. init() stores 3, so this shows that the page read the value
    // set in this case.
    QCOMPARE(form()->comboBox_3->currentIndex(), 4);
    QVERIFY(form()->s_p_automaticproxyRadioButton->isChecked());
    QVERIFY(!form()->s_p_manualproxyBox->isVisible());
    QCOMPARE(form()->s_languageCombobox->currentText(), QStringLiteral("Norsk"));
    // The first day box in Norwegian shows that a page built after the change of language is
    // translated as well, though it never received the event itself.
    QCOMPARE(form()->s_WeekDayWidget->findChildren<QCheckBox *>().first()->text(),
             QStringLiteral("Mandag"));
    QCoreApplication::processEvents();
    QCOMPARE(readFile(settings->storeFileName()), before);
    QCOMPARE(changes.count(), 0);
}

// Each row of controls_data() names the control to operate. The values are cast to int because the
// data column is of type int.
enum Control {
    HiddenFiles,
    Notifications,
    UnitBits,
    UnitBytes,
    UploadThreads,
    DownloadThreads,
    NoProxy,
    AutomaticProxy
};

void SettingsPageTest::controls_data()
{
    // A row gives the control, the key it writes and the text expected under that key. The key
    // useBytes reads "true" for Kbit/s and "false" for KB/s. The thread rows expect the number of
    // threads, not the index: index 0 stores "1" and index 5 stores "6".
    QTest::addColumn<int>("control");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("hidden files") << int(HiddenFiles) << "includeHidden"
                                  << "true";
    QTest::newRow("notifications off") << int(Notifications) << "notifyOnCompletedTransfer"
                                       << "false";
    QTest::newRow("unit Kbit/s") << int(UnitBits) << "useBytes"
                                 << "true";
    QTest::newRow("unit KB/s") << int(UnitBytes) << "useBytes"
                               << "false";
    QTest::newRow("upload threads 1") << int(UploadThreads) << "network/maxuploadthreads"
                                      << "1";
    QTest::newRow("download threads 6") << int(DownloadThreads) << "network/maxdownloadthreads"
                                        << "6";
    QTest::newRow("no proxy") << int(NoProxy) << "network/useproxy"
                              << "1";
    QTest::newRow("automatic proxy") << int(AutomaticProxy) << "network/useproxy"
                                     << "0";
}

// Each control stores its value the moment it changes.
void SettingsPageTest::controls()
{
    QFETCH(int, control);
    QFETCH(QString, key);
    QFETCH(QString, value);
    MWSettings *settings = MWSettings::instance();
    // init() leaves the unit at KB/s and the proxy at "no proxy", so these two rows begin from the
    // other choice. Otherwise the control would not change and the expected value would be in the
    // file from the start.
    if (control == UnitBytes)
        settings->setUseKiloBits(true);
    if (control == NoProxy)
        settings->setUseProxy(0);
    buildWindow();
    showSettingsTab(0);
    Ui::mwSettingsPage *ui = form();
    switch (control) {
    case HiddenFiles:
        clickIndicator(ui->s_includehiddenfilesCheckbox);
        break;
    case Notifications:
        clickIndicator(ui->s_notifyOnCompletedTransferCheckBox);
        break;
    case UnitBits:
        // For a combo box a change of index from code also emits currentIndexChanged, so the slot
        // runs as it would for a user. For a check box the click is needed to go through the
        // indicator.
        ui->s_transferrateCombobox->setCurrentIndex(1);
        break;
    case UnitBytes:
        ui->s_transferrateCombobox->setCurrentIndex(0);
        break;
    case UploadThreads:
        ui->comboBox_3->setCurrentIndex(0);
        break;
    case DownloadThreads:
        ui->comboBox->setCurrentIndex(5);
        break;
    case NoProxy:
        // The proxy buttons are on another inner tab and are not visible until it is in front.
        showSettingsTab(3);
        clickIndicator(ui->s_p_noproxyRadiobutton);
        QVERIFY(!ui->s_p_manualproxyBox->isVisible());
        break;
    case AutomaticProxy:
        showSettingsTab(3);
        clickIndicator(ui->s_p_automaticproxyRadioButton);
        break;
    }
    // Read without waiting: these controls must write during the change itself, unlike the rates,
    // which wait for a timer.
    QCOMPARE(stored(key), value);
}

// The Apply button tests and stores the manual proxy's fields: it shows
// with those fields only, never beside the automatic or no-proxy choice
// (where it would test fields the user cannot see).
void SettingsPageTest::proxyApplyOnlyWithTheManualFields_data()
{
    // An empty button name means that the stored choice is looked at as it is. The later rows
    // switch between choices, so both ways of arriving at a state are covered.
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<bool>("shown");
    QTest::newRow("automatic as stored") << 0 << QString() << false;
    QTest::newRow("no proxy as stored") << 1 << QString() << false;
    QTest::newRow("manual as stored") << 2 << QString() << true;
    QTest::newRow("manual, then automatic") << 2 << "s_p_automaticproxyRadioButton" << false;
    QTest::newRow("manual, then no proxy") << 2 << "s_p_noproxyRadiobutton" << false;
    QTest::newRow("automatic, then manual") << 0 << "s_p_manualproxyRadioButton" << true;
}

void SettingsPageTest::proxyApplyOnlyWithTheManualFields()
{
    // In this method the fetched value hides the helper stored(), so the settings file cannot be
    // read by that name here.
    QFETCH(int, stored);
    QFETCH(QString, clicked);
    QFETCH(bool, shown);
    MWSettings *settings = MWSettings::instance();
    settings->setProxyHost(QStringLiteral("127.0.0.1"));
    settings->setProxyPort(3128);
    settings->setUseProxy(stored);
    buildWindow();
    showSettingsTab(3);
    Ui::mwSettingsPage *ui = form();
    if (!clicked.isEmpty())
        clickIndicator(m_window->findChild<QRadioButton *>(clicked));
    // isVisible() is true only if all parents are visible too, so the proxy tab must be in front
    // for the "shown" rows to pass.
    QCOMPARE(ui->s_p_manualproxyBox->isVisible(), shown);
    QCOMPARE(ui->s_p_manualProxyApplyButton->isVisible(), shown);
}

// Another language is stored and the window speaks it at once; the same
// language again writes nothing.
void SettingsPageTest::language()
{
    buildWindow();
    showSettingsTab(0);
    QComboBox *list = form()->s_languageCombobox;
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->itemText(0), QStringLiteral("English"));
    QCOMPARE(list->itemText(1), QStringLiteral("Norsk"));
    // The entry carries the language code as its data, the same code that is stored and that the
    // languageChanged handler compares.
    QCOMPARE(list->itemData(1).toString(), QStringLiteral("nb"));
    QCOMPARE(m_window->tabButtons().at(3)->caption()->text(), QStringLiteral("Settings"));

    MWSettings *settings = MWSettings::instance();
    QSignalSpy changed(settings, &MWSettings::languageChanged);
    // The value is stored and the signal sent before this call returns; only the translation of
    // the window takes another turn of the event loop.
    list->setCurrentIndex(1);
    QCOMPARE(stored(QStringLiteral("locale/language")), QStringLiteral("nb"));
    QCOMPARE(changed.count(), 1);
    QTRY_COMPARE(m_window->tabButtons().at(3)->caption()->text(), QStringLiteral("Innstillinger"));
    QCOMPARE(form()->s_WeekDayWidget->findChildren<QCheckBox *>().first()->text(),
             QStringLiteral("Mandag"));
    // Translating the page must not move the list's selection, which could store a language again.
    QCOMPARE(list->currentIndex(), 1);

    // The same item chosen again.
    const QByteArray before = readFile(settings->storeFileName());
    // Setting the combo box to the index it already has emits nothing, so the slot is called
    // directly to reach its check for an unchanged language.
    m_window->on_s_languageCombobox_currentIndexChanged(1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(readFile(settings->storeFileName()), before);
    QVERIFY(WindowTesting::saveScreenshot(m_window.get(), QStringLiteral("settings-norsk")));
}

// Start with the system writes the autostart entry and removes it again.
void SettingsPageTest::autostart()
{
    const QString entry = Autostart::entryPath(WhiteLabel::instance()->runValueName());
    QVERIFY(!entry.isEmpty());
    // An entry left over from elsewhere would otherwise pass for the one that this case creates.
    QVERIFY(!QFile::exists(entry));
    buildWindow();
    showSettingsTab(0);
    QCheckBox *box = form()->s_launchatStartUpCheckbox;
    // The setting and the system's entry are checked together after each click, so they cannot
    // drift apart unnoticed.
    clickIndicator(box);
    QCOMPARE(stored(QStringLiteral("runatstartup")), QStringLiteral("true"));
    QVERIFY(QFile::exists(entry));
    QVERIFY(MWSettings::instance()->isRunAtStartUp());
    clickIndicator(box);
    QCOMPARE(stored(QStringLiteral("runatstartup")), QStringLiteral("false"));
    QVERIFY(!QFile::exists(entry));
}

void SettingsPageTest::unitLabels_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    // Each label is tried in both units, giving twenty rows. The labels are compared as they
    // stand, including the leading space in " 64 Kbit/s" and " 32KB/s". "Unlimited" reads the same
    // in both units.
    const struct
    {
        const char *label;
        const char *bits;
        const char *bytes;
    } rows[] = {{"l_bw_u_8", " 64 Kbit/s", "8 KB/s"},
                {"l_bw_u_128", "1024 Kbit/s", "128 KB/s"},
                {"l_bw_u_256", "2 Mbit/s", "256 KB/s"},
                {"l_bw_u_655", "5.12 Mbit/s", "655 KB/s"},
                {"l_bw_d_32", "256 Kbit/s", " 32KB/s"},
                {"l_bw_d_512", "4 Mbit/s", "512 KB/s"},
                {"l_bw_d_1024", "8 Mbit/s", "1024 KB/s"},
                {"l_bw_d_2560", "20.48 Mbit/s", "2.56 MB/s"},
                {"l_bw_u_u", "Unlimited", "Unlimited"},
                {"l_bw_d_u", "Unlimited", "Unlimited"}};
    for (const auto &row : rows) {
        QTest::addRow("%s bits", row.label) << 1 << row.label << row.bits;
        QTest::addRow("%s bytes", row.label) << 0 << row.label << row.bytes;
    }
}

// The unit relabels the ticks exactly and shows both rates in it again.
void SettingsPageTest::unitLabels()
{
    QFETCH(int, unit);
    QFETCH(QString, label);
    QFETCH(QString, text);
    // Starts in the opposite unit. For the bits row the page opens in KB/s and index 1 is a
    // change; opening it in the wanted unit would emit nothing and prove nothing.
    MWSettings::instance()->setUseKiloBits(unit == 0);
    buildWindow();
    // The rate is shown on a push button inside the entry, found by its object name.
    auto rateText = [](BandwidthLineEdit *entry) {
        return entry->findChild<QPushButton *>(QStringLiteral("pushButton"))->text();
    };
    const QString uploadBefore = rateText(form()->ulRateChanger);
    form()->s_transferrateCombobox->setCurrentIndex(unit);
    QCOMPARE(m_window->findChild<QLabel *>(label)->text(), text);
    const QString uploadAfter = rateText(form()->ulRateChanger);
    // The rate itself has not changed, only its unit, so a text that stays the same means the
    // entry was not refreshed.
    QVERIFY2(uploadAfter != uploadBefore, qPrintable(uploadAfter));
    QCOMPARE(uploadAfter.contains(QLatin1String("bit")), unit == 1);
    QCOMPARE(rateText(form()->dlRateChanger).contains(QLatin1String("bit")), unit == 1);
}

void SettingsPageTest::tickLabelsOverTheirTicks_data()
{
    QTest::addColumn<int>("unit");
    QTest::addRow("bytes") << 0;
    QTest::addRow("bits") << 1;
}

// Each tick label stands over its tick, all within the slider's width, in
// order, none over its neighbour.
void SettingsPageTest::tickLabelsOverTheirTicks()
{
    QFETCH(int, unit);
    buildWindow();
    form()->s_transferrateCombobox->setCurrentIndex(unit);
    // Shown after the change of unit, because the labels differ in width between the units and the
    // layout has to settle before positions are measured.
    showSettingsTab(1);
    const struct
    {
        mSlider *slider;
        QList<QLabel *> labels;
    } rows[] = {{form()->horizontalSlider_3,
                 {form()->l_bw_u_8, form()->l_bw_u_128, form()->l_bw_u_256, form()->l_bw_u_655,
                  form()->l_bw_u_u}},
                {form()->horizontalSlider_2,
                 {form()->l_bw_d_32, form()->l_bw_d_512, form()->l_bw_d_1024, form()->l_bw_d_2560,
                  form()->l_bw_d_u}}};
    for (const auto &row : rows) {
        // Slider, labels and ticks are all mapped to window coordinates, since they need not share
        // a parent widget.
        const QRect slider(row.slider->mapTo(m_window.get(), QPoint()), row.slider->size());
        // Starts null for each slider, so the first label of a row has no neighbour to be compared
        // with.
        QRect previous;
        for (int i = 0; i < row.labels.size(); ++i) {
            QLabel *label = row.labels.at(i);
            const QRect shown(label->mapTo(m_window.get(), QPoint()), label->size());
            // Five labels cover the positions 0, 25, 50, 75 and 100, so label i belongs to
            // position i * 25.
            const int tick = row.slider->mapTo(m_window.get(),
                                               QPoint(row.slider->tickCentre(i * 25), 0))
                                 .x();
            // The text carries all the measured positions, so a failure on another screen or font
            // can be understood from the log alone.
            const QString where = QStringLiteral("%1: %2..%3, tick %4, slider %5..%6")
                                      .arg(label->objectName())
                                      .arg(shown.left())
                                      .arg(shown.right())
                                      .arg(tick)
                                      .arg(slider.left())
                                      .arg(slider.right());
            QVERIFY2(label->isVisible(), qPrintable(where));
            QVERIFY2(shown.left() <= tick && tick <= shown.right(), qPrintable(where));
            // One pixel of rounding is allowed at either end.
            QVERIFY2(shown.left() >= slider.left() - 1 && shown.right() <= slider.right() + 1,
                     qPrintable(where));
            // QRect::right() is the last pixel inside the rectangle, so "less than" demands that
            // two labels share no column.
            QVERIFY2(previous.isNull() || previous.right() < shown.left(), qPrintable(where));
            previous = shown;
        }
    }
}

// A proxy choice's button stands right beside its text, not across the box.
void SettingsPageTest::proxyChoicesBesideTheirTexts()
{
    // The case measures the gap between the end of the drawn circle and the start of its text. The
    // widget itself may be stretched wider by the layout, which is why its width is not used.
    buildWindow();
    showSettingsTab(3);
    const QPair<QWidget *, QWidget *> choices[] = {
        {form()->s_p_automaticproxyRadioButton, form()->autoProxyLabel},
        {form()->s_p_noproxyRadiobutton, form()->noProxyLabel},
        {form()->s_p_manualproxyRadioButton, form()->label_14}};
    for (const auto &[button, text] : choices) {
        // The button's own drawing (it has no text) is as wide as its size hint.
        const int buttonRight = button->mapTo(m_window.get(), QPoint(button->sizeHint().width(), 0))
                                    .x();
        const int textLeft = text->mapTo(m_window.get(), QPoint()).x();
        QVERIFY2(textLeft - buttonRight <= 20,
                 qPrintable(QStringLiteral("%1 ends at %2, %3 begins at %4")
                                .arg(button->objectName())
                                .arg(buttonRight)
                                .arg(text->objectName())
                                .arg(textLeft)));
    }
}

// Names both the direction and the way a rate is entered; bandwidth() picks the slider and the
// entry from it.
enum RateInput { UploadSlider, DownloadSlider, UploadTyped, DownloadTyped };

void SettingsPageTest::bandwidth_data()
{
    // For upload, position 0 is 8192 bytes, the 8 KB/s of the lowest tick. Position 100 means
    // unlimited and is stored as rate 0, so a typed 0 also moves the slider to 100. One byte above
    // 1048576, the rate of position 99, belongs to 100 as well, yet it is stored as typed and not
    // as unlimited.
    QTest::addColumn<int>("input");
    QTest::addColumn<qint64>("value"); // a slider position or a typed rate
    QTest::addColumn<QString>("key");
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<int>("position");
    const QString up = QStringLiteral("network/uploadrate");
    const QString down = QStringLiteral("network/downloadrate");
    // Position 99 is 1024 KB/s up; 300 KB/s is first reached at 52
    // (302.08 KB/s), 75 KB/s down at 4 (4 x 20.48 KB/s; 3 is 4 x 15.36).
    QTest::newRow("upload slider 0") << int(UploadSlider) << qint64(0) << up << qint64(8192) << 0;
    QTest::newRow("download slider 0")
        << int(DownloadSlider) << qint64(0) << down << qint64(32768) << 0;
    QTest::newRow("upload slider 100")
        << int(UploadSlider) << qint64(100) << up << qint64(0) << 100;
    QTest::newRow("download slider 100")
        << int(DownloadSlider) << qint64(100) << down << qint64(0) << 100;
    QTest::newRow("typed 0") << int(UploadTyped) << qint64(0) << up << qint64(0) << 100;
    QTest::newRow("typed above position 99")
        << int(UploadTyped) << qint64(1048577) << up << qint64(1048577) << 100;
    QTest::newRow("typed position 99")
        << int(UploadTyped) << qint64(1048576) << up << qint64(1048576) << 99;
    QTest::newRow("typed 300 KB/s")
        << int(UploadTyped) << qint64(307200) << up << qint64(307200) << 52;
    QTest::newRow("typed 75 KB/s down")
        << int(DownloadTyped) << qint64(76800) << down << qint64(76800) << 4;
}

// A slider position or a typed rate stores its rate and places the slider.
void SettingsPageTest::bandwidth()
{
    QFETCH(int, input);
    QFETCH(qint64, value);
    QFETCH(QString, key);
    QFETCH(qint64, rate);
    QFETCH(int, position);
    buildWindow();
    Ui::mwSettingsPage *ui = form();
    const bool upload = input == UploadSlider || input == UploadTyped;
    QSlider *slider = upload ? ui->horizontalSlider_3 : ui->horizontalSlider_2;
    BandwidthLineEdit *entry = upload ? ui->ulRateChanger : ui->dlRateChanger;
    // QSlider emits nothing when set to the value it has, so the rows for 0 and 100 need a start
    // between the ends.
    QVERIFY(slider->value() > 0 && slider->value() < 100);
    if (input == UploadSlider || input == DownloadSlider) {
        // The entry must show the new rate at once, although storing it is delayed.
        slider->setValue(int(value));
        QCOMPARE(entry->rate(), rate);
    } else {
        // Emitted in place of the entry's own typing, with the rate in bytes per second.
        emit entry->setBytes(value);
    }
    // Placing the slider must not replace the typed rate by the slider's own: a typed 307200
    // stands at position 52, whose rate is 302.08 KB/s, and 307200 is still what has to be stored
    // below.
    QCOMPARE(slider->value(), position);
    // Storing waits for the window's timers, so the file is polled, with a limit that leaves room
    // for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(stored(key), QString::number(rate), 10000);
}

// Three quick moves: only the last is stored, no earlier than 1.25 s after
// it, on the window's timers.
void SettingsPageTest::onlyLastMoveStored()
{
    buildWindow();
    QSlider *slider = form()->horizontalSlider_3;
    QSignalSpy stores(MWSettings::instance(), &MWSettings::uploadRateChanged);
    slider->setValue(10);
    // Running the events between the moves makes them separate steps, as in a real drag, and gives
    // a timer that was already due the chance to fire wrongly.
    QCoreApplication::processEvents();
    slider->setValue(20);
    QCoreApplication::processEvents();
    slider->setValue(30);
    QElapsedTimer sinceLast;
    // Started after the last move, so the measured time can be slightly shorter than the real
    // delay. The check below therefore allows one millisecond less than 1250.
    sinceLast.start();
    QVERIFY(stores.wait(10000));
    const qint64 waited = sinceLast.elapsed();
    QVERIFY2(waited >= 1249, qPrintable(QString::number(waited)));
    // The slider function gives KB/s; the store holds bytes per second, cut to a whole number.
    const qint64 expected = qint64(bandwidth_slider_value(30) * 1024);
    QCOMPARE(stores.count(), 1);
    QCOMPARE(stores.first().first().toLongLong(), expected);
    QCOMPARE(stored(QStringLiteral("network/uploadrate")), QString::number(expected));
    // Nothing else follows.
    QVERIFY(!stores.wait(1500));
}

// A rate typed while a slider move still waits for its trigger is the one
// stored; the move does not overwrite it later.
void SettingsPageTest::typedRateWinsOverMove()
{
    buildWindow();
    QSignalSpy stores(MWSettings::instance(), &MWSettings::uploadRateChanged);
    // The move starts its delay, and the typed rate comes before that has run out.
    form()->horizontalSlider_3->setValue(10);
    emit form()->ulRateChanger->setBytes(307200);
    QVERIFY(stores.wait(10000));
    QCOMPARE(stores.first().first().toLongLong(), qint64(307200));
    // Waits past the slider's delay: had the move stayed pending, its store would arrive in this
    // time.
    QVERIFY(!stores.wait(2000));
    QCOMPARE(stored(QStringLiteral("network/uploadrate")), QStringLiteral("307200"));
    QCOMPARE(form()->horizontalSlider_3->value(), 52);
}

void SettingsPageTest::scheduleShown_data()
{
    // The start is that of the periods and the duration is worked out from start and end. From
    // 22:30 to 02:15 is 3:45 over midnight, and from 8:15 to 10:05 is 1:50, where the minutes
    // borrow an hour. The presets are 0 everyday, 1 weekdays, 2 weekends and 3 custom. A whole day
    // would need 24:00, which a QTime cannot hold.
    QTest::addColumn<Periods>("stored");
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("duration");
    QTest::addColumn<int>("preset");
    QTest::addColumn<QList<int>>("days");
    QTest::newRow("weekdays 22:30 to 02:15 next day")
        << periods({1, 2, 3, 4, 5}, 22, 30, 1, 2, 15) << QTime(22, 30) << QTime(3, 45) << 1
        << QList<int>{1, 2, 3, 4, 5};
    QTest::newRow("weekends with a borrowed hour")
        << periods({6, 7}, 8, 15, 0, 10, 5) << QTime(8, 15) << QTime(1, 50) << 2
        << QList<int>{6, 7};
    QTest::newRow("a whole day reads 23 hours")
        << periods({3}, 10, 0, 1, 10, 0) << QTime(10, 0) << QTime(23, 0) << 3 << QList<int>{3};
    QTest::newRow("everyday") << periods({1, 2, 3, 4, 5, 6, 7}, 0, 0, 0, 23, 59) << QTime(0, 0)
                              << QTime(23, 59) << 0 << QList<int>{1, 2, 3, 4, 5, 6, 7};
}

// A stored schedule as the editor shows it.
void SettingsPageTest::scheduleShown()
{
    // As a local value this hides the helper stored() within the method.
    QFETCH(Periods, stored);
    QFETCH(QTime, start);
    QFETCH(QTime, duration);
    QFETCH(int, preset);
    QFETCH(QList<int>, days);
    buildWindow();
    showSettingsTab(2);
    Ui::mwSettingsPage *ui = form();
    // Before the manager has answered, the page shows continuous backup; the answer below has to
    // switch it over.
    QVERIFY(ui->s_p_automaticBackup->isChecked());
    answerSchedules(stored);
    QCOMPARE(ui->s_ScheduledStartAtTimeEdit->time(), start);
    QCOMPARE(ui->s_ScheduledStopAfterNHoursTimeEdit->time(), duration);
    QCOMPARE(ui->comboBox_2->currentIndex(), preset);
    // findChildren() gives the boxes in the order of the parent's children, which runs from Monday
    // to Sunday. Box 0 is day 1, so a day number is always one more than its index here.
    const QList<QCheckBox *> boxes = ui->s_WeekDayWidget->findChildren<QCheckBox *>();
    QCOMPARE(boxes.size(), 7);
    for (int box = 0; box < 7; ++box)
        QCOMPARE(boxes.at(box)->isChecked(), days.contains(box + 1));
    QVERIFY(ui->s_p_scheduledBackup->isChecked());
    QVERIFY(ui->s_ScheduledBackupBox->isVisible());
    // Unchanged: no Apply.
    QVERIFY(!ui->s_UseScheduleApplyButtonWidget->isVisible());
}

void SettingsPageTest::scheduleApplied_data()
{
    // The expected periods come from start plus duration. Sunday 23:00 plus 2:00 is 25:00, which
    // becomes 01:00 on day 1. 9:50 plus 1:15 has 65 minutes, which becomes 11:05 on the same day.
    // 22:30 plus 3:45 ends at 02:15 on the next day.
    QTest::addColumn<int>("preset"); // -1: the days below, clicked
    QTest::addColumn<QList<int>>("days");
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("duration");
    QTest::addColumn<Periods>("sent");
    QTest::newRow("weekdays 22:30 for 03:45") << 1 << QList<int>() << QTime(22, 30) << QTime(3, 45)
                                              << periods({1, 2, 3, 4, 5}, 22, 30, 1, 2, 15);
    QTest::newRow("sunday 23:00 for 02:00 wraps to monday")
        << -1 << QList<int>{7} << QTime(23, 0) << QTime(2, 0) << Periods{period(7, 23, 0, 1, 1, 0)};
    QTest::newRow("weekends 09:50 for 01:15 carries the minutes")
        << 2 << QList<int>() << QTime(9, 50) << QTime(1, 15) << periods({6, 7}, 9, 50, 0, 11, 5);
    QTest::newRow("everyday same day") << 0 << QList<int>() << QTime(1, 0) << QTime(4, 0)
                                       << periods({1, 2, 3, 4, 5, 6, 7}, 1, 0, 0, 5, 0);
}

// The editor's periods go to the manager; its answer is shown again as
// unchanged.
void SettingsPageTest::scheduleApplied()
{
    QFETCH(int, preset);
    QFETCH(QList<int>, days);
    QFETCH(QTime, start);
    QFETCH(QTime, duration);
    QFETCH(Periods, sent);
    buildWindow();
    showSettingsTab(2);
    Ui::mwSettingsPage *ui = form();
    clickIndicator(ui->s_p_scheduledBackup);
    QVERIFY(ui->s_ScheduledBackupBox->isVisible());
    const QList<QCheckBox *> boxes = ui->s_WeekDayWidget->findChildren<QCheckBox *>();
    if (preset >= 0) {
        ui->comboBox_2->setCurrentIndex(preset);
        // QComboBox emits activated only when a user picks an entry, not when the index is set
        // from code. It is emitted by hand so the day boxes follow the preset.
        emit ui->comboBox_2->activated(preset);
    }
    // A click toggles, so this relies on all the boxes being clear in a new editor.
    for (int day : days)
        boxes.at(day - 1)->click();
    ui->s_ScheduledStartAtTimeEdit->setTime(start);
    ui->s_ScheduledStopAfterNHoursTimeEdit->setTime(duration);
    QVERIFY(ui->s_UseScheduleApplyButtonWidget->isVisible());
    QVERIFY(ui->s_ScheduledBackupApplyButton->isEnabled());

    QSignalSpy requests(&m_models->folders, &MountpointModel::set_schedules);
    // The model's signal is sent during the click and can be counted at once. The fake receives it
    // on its own thread, so that part is waited for.
    QTest::mouseClick(ui->s_ScheduledBackupApplyButton, Qt::LeftButton);
    QCOMPARE(requests.count(), 1);
    const Periods got = requests.first().first().value<Periods>();
    QCOMPARE(describe(got), describe(sent));
    QTRY_COMPARE(m_manager->received().size(), 1);
    // The fake notes the number of periods and the first start day: "setSchedules 5 1" for the
    // weekdays, "setSchedules 1 7" for the Sunday row.
    QCOMPARE(m_manager->received().first(),
             QStringLiteral("setSchedules %1 %2").arg(sent.size()).arg(sent.first().startDay));

    // The manager answers with the list it was sent. The editor must recognise it as its own
    // contents and hide Apply, which also shows that the conversion works both ways, even across
    // the end of the week.
    answerSchedules(got);
    QVERIFY(!ui->s_UseScheduleApplyButtonWidget->isVisible());
    QCOMPARE(ui->s_ScheduledStartAtTimeEdit->time(), start);
    QCOMPARE(ui->s_ScheduledStopAfterNHoursTimeEdit->time(), duration);
    QVERIFY(ui->s_p_scheduledBackup->isChecked());
}

// "Weekdays" then Friday unchecked is "Custom"; Friday again is "Weekdays".
void SettingsPageTest::scheduleCustom()
{
    buildWindow();
    showSettingsTab(2);
    Ui::mwSettingsPage *ui = form();
    clickIndicator(ui->s_p_scheduledBackup);
    ui->comboBox_2->setCurrentIndex(1);
    emit ui->comboBox_2->activated(1);
    const QList<QCheckBox *> boxes = ui->s_WeekDayWidget->findChildren<QCheckBox *>();
    // Index 4 is Friday and index 5 Saturday, so these two mark where "Weekdays" ends.
    QCOMPARE(boxes.at(4)->isChecked(), true);
    QCOMPARE(boxes.at(5)->isChecked(), false);
    boxes.at(4)->click();
    // The preset follows from the boxes after each click and is not remembered, so the same five
    // days lead back to index 1.
    QCOMPARE(ui->comboBox_2->currentIndex(), 3);
    QCOMPARE(ui->comboBox_2->currentText(), QStringLiteral("Custom"));
    boxes.at(4)->click();
    QCOMPARE(ui->comboBox_2->currentIndex(), 1);
}

// Continuous backup clears the list and the editor.
void SettingsPageTest::scheduleContinuous()
{
    buildWindow();
    showSettingsTab(2);
    Ui::mwSettingsPage *ui = form();
    // Starts from an accepted schedule, so that the change to continuous has something to clear.
    answerSchedules(periods({1, 2}, 8, 0, 0, 12, 0));
    QVERIFY(ui->s_p_scheduledBackup->isChecked());
    QSignalSpy requests(&m_models->folders, &MountpointModel::set_schedules);
    clickIndicator(ui->s_p_automaticBackup);
    QCOMPARE(requests.count(), 1);
    // An empty list is how continuous backup is expressed; there is no separate request for it.
    // The fake notes it as zero periods with start day 0.
    QVERIFY(requests.first().first().value<Periods>().isEmpty());
    QTRY_COMPARE(m_manager->received(), QStringList{QStringLiteral("setSchedules 0 0")});
    QVERIFY(!ui->s_ScheduledBackupBox->isVisible());
    for (QCheckBox *box : ui->s_WeekDayWidget->findChildren<QCheckBox *>())
        QVERIFY(!box->isChecked());
    QVERIFY(!ui->s_ScheduledBackupApplyButton->isEnabled());
    // The empty answer confirms the change, after which the choice must be selected and usable.
    answerSchedules({});
    QVERIFY(ui->s_p_automaticBackup->isChecked());
    QVERIFY(ui->s_p_automaticBackup->isEnabled());
}

// A refused change shows the box, which closes itself, and the stored
// schedule again.
void SettingsPageTest::scheduleRefused()
{
    buildWindow();
    showSettingsTab(2);
    Ui::mwSettingsPage *ui = form();
    answerSchedules(periods({1, 2, 3, 4, 5}, 22, 30, 1, 2, 15));
    // Both the preset and the start time are changed, so the checks below can tell that the whole
    // editor went back and not just one field.
    ui->comboBox_2->setCurrentIndex(2);
    emit ui->comboBox_2->activated(2);
    ui->s_ScheduledStartAtTimeEdit->setTime(QTime(6, 0));
    QTest::mouseClick(ui->s_ScheduledBackupApplyButton, Qt::LeftButton);
    QTRY_COMPARE(m_manager->received().size(), 1);
    // The refusal carries an empty list. The editor must return to the schedule accepted before
    // and not take this list for continuous backup.
    answerSchedules({}, Error(Error::UnkownError, QStringLiteral("database is locked")));
    QMessageBox *box = messageBox(QStringLiteral("Error setting schedules"));
    QVERIFY(box);
    QCOMPARE(box->informativeText().contains(QLatin1String("database is locked")), true);
    QCOMPARE(box->windowTitle(), WhiteLabel::instance()->productName());
    QCOMPARE(box->icon(), QMessageBox::Warning);
    QVERIFY(WindowTesting::saveScreenshot(box, QStringLiteral("settings-schedule-refused")));
    QCOMPARE(ui->s_ScheduledStartAtTimeEdit->time(), QTime(22, 30));
    QCOMPARE(ui->comboBox_2->currentIndex(), 1);
    QVERIFY(ui->s_p_scheduledBackup->isChecked());
    QVERIFY(!ui->s_UseScheduleApplyButtonWidget->isVisible());
    // The box is looked up afresh at each try, because the pointer from above may not outlive its
    // closing.
    QTRY_VERIFY_WITH_TIMEOUT(!messageBox(QStringLiteral("Error setting schedules")), 10000);
}

// The manual proxy, tested through a real proxy that asks for the
// credentials, is stored only once the test succeeded.
// The user chooses automatic while the manual proxy is being tested: the
// test's success must not store the manual proxy over that choice.
void SettingsPageTest::proxyTestDroppedByAnotherChoice()
{
    TestSupport::TinyProxy proxy;
    QVERIFY(proxy.start());
    MWSettings::instance()->setUseProxy(0);
    buildWindow();
    showSettingsTab(3);
    Ui::mwSettingsPage *ui = form();
    clickIndicator(ui->s_p_manualproxyRadioButton);
    ui->s_p_hostLineedit->setText(QStringLiteral("127.0.0.1"));
    ui->s_p_portLineedit->setText(QString::number(proxy.port()));
    QTest::mouseClick(ui->s_p_manualProxyApplyButton, Qt::LeftButton);
    // The fields are locked while the test runs, which shows that it is under way before the other
    // choice is clicked.
    QVERIFY(!ui->s_p_hostLineedit->isEnabled());
    clickIndicator(ui->s_p_automaticproxyRadioButton);
    QCOMPARE(stored(QStringLiteral("network/useproxy")), QStringLiteral("0"));

    // A second test through the same proxy, begun after the first: once it
    // has ended the first has had its answer too.
    ProxyProbe later;
    // A box that must not appear cannot be waited for, so the end of this second test marks the
    // moment after which looking for it means something.
    later.setHost(QStringLiteral("127.0.0.1"));
    later.setPort(proxy.port());
    bool laterDone = false;
    later.verify([&laterDone](const Error &) { laterDone = true; });
    QTRY_VERIFY_WITH_TIMEOUT(laterDone, 30000);
    // Handles what the first test's end may have left in the event queue before its absence is
    // checked.
    QCoreApplication::processEvents();
    QVERIFY(!messageBox(QStringLiteral("Proxy settings verified")));
    QCOMPARE(stored(QStringLiteral("network/useproxy")), QStringLiteral("0"));
    // Manual again: the fields are usable, not held by the dropped test.
    clickIndicator(ui->s_p_manualproxyRadioButton);
    QVERIFY(ui->s_p_hostLineedit->isEnabled());
    QVERIFY(ui->s_p_manualProxyApplyButton->isEnabled());
}

void SettingsPageTest::proxyVerified()
{
    TestSupport::TinyProxy proxy;
    // The proxy asks for a user name and password, so success depends on the form passing both on.
    proxy.setCredentials(QStringLiteral("mivra"), ProxyPassword);
    QVERIFY(proxy.start());
    // Created before the window, so that lines logged while it is built are searched for the
    // password too.
    TestSupport::LogCapture log;
    buildWindow();
    showSettingsTab(3);
    Ui::mwSettingsPage *ui = form();
    clickIndicator(ui->s_p_manualproxyRadioButton);
    QVERIFY(ui->s_p_manualproxyBox->isVisible());
    // Choosing manual only opens the fields. The stored choice stays "1" from init() until the
    // test has succeeded.
    QCOMPARE(stored(QStringLiteral("network/useproxy")), QStringLiteral("1"));
    // The fields come filled from the store; the user types over them.
    for (QLineEdit *field : {ui->s_p_hostLineedit,
                             ui->s_p_portLineedit,
                             ui->s_p_usernameLineedit,
                             ui->s_p_passwordLineedit})
        field->clear();
    QTest::keyClicks(ui->s_p_hostLineedit, QStringLiteral("127.0.0.1"));
    QTest::keyClicks(ui->s_p_portLineedit, QString::number(proxy.port()));
    // The user name and password can be edited only with authentication ticked, so the box is
    // clicked before anything is typed; a disabled field would drop the keys.
    QVERIFY(!ui->s_p_usernameLineedit->isEnabled());
    clickIndicator(ui->s_p_authenticationCheckbox);
    QVERIFY(ui->s_p_usernameLineedit->isEnabled());
    QVERIFY(ui->s_p_passwordLineedit->isEnabled());
    QTest::keyClicks(ui->s_p_usernameLineedit, QStringLiteral("mivra"));
    QTest::keyClicks(ui->s_p_passwordLineedit, ProxyPassword);
    QVERIFY(ui->s_p_manualProxyApplyButton->isVisible());
    QVERIFY(WindowTesting::saveScreenshot(m_window.get(), QStringLiteral("settings-proxy-filled")));

    QTest::mouseClick(ui->s_p_manualProxyApplyButton, Qt::LeftButton);
    // Read right after the click, before the event loop runs again, so the test cannot have
    // finished and the state in between is seen for certain.
    QCOMPARE(ui->s_p_manualProxyApplyButton->text(), QStringLiteral("Verifying proxy settings..."));
    QVERIFY(!ui->s_p_manualProxyApplyButton->isEnabled());
    QVERIFY(!ui->s_p_passwordLineedit->isEnabled());
    // Nothing may be stored while the outcome is still open.
    QCOMPARE(stored(QStringLiteral("network/useproxy")), QStringLiteral("1"));
    QTRY_VERIFY_WITH_TIMEOUT(messageBox(QStringLiteral("Proxy settings verified")), 30000);
    QCOMPARE(stored(QStringLiteral("network/useproxy")), QStringLiteral("2"));
    QCOMPARE(stored(QStringLiteral("network/proxyhost")), QStringLiteral("127.0.0.1"));
    QCOMPARE(stored(QStringLiteral("network/proxyport")), QString::number(proxy.port()));
    QCOMPARE(stored(QStringLiteral("network/useproxyauth")), QStringLiteral("true"));
    QCOMPARE(stored(QStringLiteral("network/proxyuname")), QStringLiteral("mivra"));
    // The store keeps its encrypted form.
    QVERIFY(!stored(QStringLiteral("network/proxypasswd")).isEmpty());
    QVERIFY(stored(QStringLiteral("network/proxypasswd")) != ProxyPassword);
    // The getter gives back the plain password, so what is stored can be turned back into it.
    QCOMPARE(MWSettings::instance()->proxyPass(), ProxyPassword);
    QCOMPARE(ui->s_p_manualProxyApplyButton->text(), QStringLiteral("Apply"));
    // Apply hides once the fields match what is stored.
    QVERIFY(!ui->s_p_manualProxyApplyButton->isVisible());
    QVERIFY(ui->s_p_passwordLineedit->isEnabled());
    // Any edit offers Apply again.
    QTest::keyClicks(ui->s_p_usernameLineedit, QStringLiteral("x"));
    QVERIFY(ui->s_p_manualProxyApplyButton->isVisible());
    // The success box alone would not show which way the connection went. A tunnel to the
    // listener's port, counted by the proxy, proves that the test passed through it.
    QVERIFY(proxy.tunnelCount(QStringLiteral("127.0.0.1:%1").arg(m_target.serverPort())) >= 1);
    QVERIFY(log.matching(ProxyPassword).isEmpty());
}

// A proxy that cannot be reached: the box says so and nothing is stored.
void SettingsPageTest::proxyRefused()
{
    // Listening and closing again gives a port number that was free a moment ago, so a connection
    // to it is refused quickly instead of running into a timeout.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    buildWindow();
    showSettingsTab(3);
    Ui::mwSettingsPage *ui = form();
    clickIndicator(ui->s_p_manualproxyRadioButton);
    ui->s_p_hostLineedit->setText(QStringLiteral("127.0.0.1"));
    ui->s_p_portLineedit->setText(QString::number(port));
    // Read after the fields are filled, so the comparison covers only what the failed test itself
    // might write.
    const QByteArray before = readFile(MWSettings::instance()->storeFileName());
    QTest::mouseClick(ui->s_p_manualProxyApplyButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(messageBox(QStringLiteral("Could not connect to proxy")), 30000);
    QCOMPARE(readFile(MWSettings::instance()->storeFileName()), before);
    QCOMPARE(stored(QStringLiteral("network/useproxy")), QStringLiteral("1"));
    // The entries stay and Apply can be pressed again, so the user can correct them and retry.
    QVERIFY(ui->s_p_manualProxyApplyButton->isVisible());
    QVERIFY(ui->s_p_manualProxyApplyButton->isEnabled());
    QVERIFY(ui->s_p_hostLineedit->isEnabled());
}

// The stored password goes into a field that never shows it, and into no
// text of the window nor the log.
void SettingsPageTest::proxyPasswordHidden()
{
    MWSettings *settings = MWSettings::instance();
    settings->setProxyHost(QStringLiteral("127.0.0.1"));
    settings->setProxyPort(3128);
    settings->setUseProxyAuth(true);
    settings->setProxyUname(QStringLiteral("mivra"));
    settings->setProxyPass(ProxyPassword);
    // The manual choice is stored last, with its host, port and credentials already in place for
    // the page to load.
    settings->setUseProxy(2);
    TestSupport::LogCapture log;
    buildWindow();
    showSettingsTab(3);
    QLineEdit *field = form()->s_p_passwordLineedit;
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    // The field does hold the password, so the checks that follow are about hiding it and would
    // not pass on an empty field.
    QCOMPARE(field->text(), ProxyPassword);
    QVERIFY(field->displayText() != ProxyPassword);
    QVERIFY(field->isEnabled());
    for (const QString &text : shownTexts(m_window.get()))
        QVERIFY2(!text.contains(ProxyPassword), qPrintable(text));
    // Switching modes back and forth refills it the same way.
    clickIndicator(form()->s_p_noproxyRadiobutton);
    clickIndicator(form()->s_p_manualproxyRadioButton);
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    QVERIFY(field->displayText() != ProxyPassword);
    QVERIFY(log.matching(ProxyPassword).isEmpty());
    // Without any captured line the search above would find nothing and pass for the wrong reason.
    QVERIFY(!log.lines().isEmpty());
}

// A click opens the log folder; a Ctrl-click does not.
void SettingsPageTest::logFolder()
{
    buildWindow();
    showSettingsTab(0);
    OnHoverButton *button = form()->showLogButton;
    // The Ctrl-click's crash reporter is the window's own, tested with it.
    disconnect(button, &OnHoverButton::ctrl_clicked, m_window.get(), nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    // The URL ends in a slash, and the comparison is exact, so the slash belongs to what the
    // button must open.
    const QUrl expected = QUrl::fromLocalFile(app_data_dir() + QStringLiteral("/log/"));
    QCOMPARE(m_urls.urls, QList<QUrl>{expected});
    // Three slashes mean an empty host followed by an absolute path.
    QVERIFY(expected.toString().startsWith(QLatin1String("file:///")));

    // The real pointer is not over the button, so the hover is sent as an event and the Ctrl key
    // is reported to the window by hand. The button shows its other text once both have arrived.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(button, &enter);
    m_window->key_toggle(Qt::Key_Control, true);
    QCOMPARE(button->text(), QStringLiteral("Show crash reporter"));
    QSignalSpy ctrlClicks(button, &OnHoverButton::ctrl_clicked);
    QTest::mouseClick(button, Qt::LeftButton, Qt::ControlModifier);
    QCOMPARE(ctrlClicks.count(), 1);
    // Still the one URL of the first click, so the Ctrl-click opened nothing more.
    QCOMPARE(m_urls.urls.size(), 1);
}

// Reset: Cancel does nothing, Ok starts the reset once.
void SettingsPageTest::reset()
{
    buildWindow();
    showSettingsTab(0);
    const QString product = WhiteLabel::instance()->productName();
    const QString question = QStringLiteral("Do you really want to reset %1?").arg(product);
    QTest::mouseClick(form()->s_unlinkPushbutton, Qt::LeftButton);
    QMessageBox *box = nullptr;
    // The click returns while the question is still open, which lets the test look for the box and
    // press its buttons. The assignment sits inside the condition, so the pointer is refreshed at
    // each try.
    QTRY_VERIFY((box = messageBox(question)));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QVERIFY(box->informativeText().contains(product));
    QVERIFY(WindowTesting::saveScreenshot(box, QStringLiteral("settings-reset-question")));
    // Clicking the box's own button goes through the same path as the user's answer.
    box->button(QMessageBox::Cancel)->click();
    QTRY_VERIFY(!messageBox(question));
    QCOMPARE(m_resets, 0);

    QTest::mouseClick(form()->s_unlinkPushbutton, Qt::LeftButton);
    // The question is asked again after a Cancel, and the pointer must be fetched anew because the
    // first box has been closed.
    QTRY_VERIFY((box = messageBox(question)));
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(!messageBox(question));
    // Lets anything still queued run first, so that a second start of the reset would show in the
    // count.
    QCoreApplication::processEvents();
    QCOMPARE(m_resets, 1);
}

// The first four tabs in both units, the schedule editor changed and the
// manual proxy.
void SettingsPageTest::screenshots()
{
    buildWindow();
    // The position of a name is the index of its inner tab, so the order must match the tabs of
    // the form.
    const char *tabs[] = {"general", "bandwidth", "schedule", "proxy"};
    for (int unit = 0; unit < 2; ++unit) {
        form()->s_transferrateCombobox->setCurrentIndex(unit);
        for (int tab = 0; tab < 4; ++tab) {
            showSettingsTab(tab);
            QVERIFY(WindowTesting::saveScreenshot(m_window.get(),
                                                  QStringLiteral("settings-%1-%2")
                                                      .arg(QLatin1String(tabs[tab]),
                                                           unit ? QStringLiteral("kbits")
                                                                : QStringLiteral("kbytes"))));
        }
    }
    showSettingsTab(2);
    answerSchedules(periods({1, 2, 3, 4, 5}, 22, 30, 1, 2, 15));
    // A start time other than the accepted 22:30 makes the editor differ from the stored schedule,
    // which brings up Apply for the picture.
    form()->s_ScheduledStartAtTimeEdit->setTime(QTime(7, 0));
    QVERIFY(form()->s_UseScheduleApplyButtonWidget->isVisible());
    QVERIFY(
        WindowTesting::saveScreenshot(m_window.get(), QStringLiteral("settings-schedule-changed")));
}

// Creates the application object and runs the private slots in the order of their declaration. The
// class is declared in a source file, so the moc output has to be included below it.
QTEST_MAIN(SettingsPageTest)
#include "tst_settingspage.moc"
