// The main window over models the test fills and a state it sets: what the
// construction leaves, navigation, closing, the account line and its links,
// pause, the start-up overlay, the forced update, the Browse root listing
// against the test service, the crash reporter, destruction, and screenshots.

#include "errors/crashwidgetcontainer.h"
#include "foundation/appdata.h"
#include "foundation/settings/mwsettings.h"
#include "gui/crash/crashuploadwindow.h"
#include "gui/mainwindow/emptyviewhint.h"
#include "gui/mainwindow/formwidgets.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/mainwindow/mwmainwbutton.h"
#include "gui/mainwindow/onhoverbutton.h"
#include "gui/mdialog.h"
#include "gui/startupwindow.h"
#include "gui/tray/systemtray.h"
#include "gui/windowtesting.h"
#include "mftp/servicefixture.h"
#include "mftp/stub.h"
#include "pagefixture.h"
#include "support/urlrecorder.h"
#include "trayopened.h"
#include "ui_mwgui.h"
#include "ui_mwsettingspage.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>

#include <atomic>

using namespace MainWindowTesting;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using WindowTesting::messageBox;

namespace {

// QPointer turns null by itself once the window is deleted, so the wait in crashUpload can test it
// at each try without touching a dead object. It is a file-level variable because the factory
// lambda in initTestCase captures nothing.
QPointer<CrashUploadWindow> s_crashWindow; // the last one the factory made

// file and javascript are listed although the window must refuse them: with a handler set, an
// address opened by mistake lands in m_urls and fails the case instead of starting a program.
// initTestCase sets the handlers and cleanupTestCase removes them over this same list.
const QStringList Schemes = {QStringLiteral("https"),
                             QStringLiteral("http"),
                             QStringLiteral("file"),
                             QStringLiteral("javascript")};

// The parent folders are made first because QFile::open creates a file but no missing folder. The
// result is true when write took the full length; a short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A missing file and an empty one both give an empty array, so a caller comparing two reads must
// first check that there was something to read.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The root listing the service gives for the account.
const QByteArray UserListing = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<user name=\"testuser\"><devices>"
                               "<device name=\"laptop\" type=\"laptop\"/></devices></user>";

} // namespace

// Qt Test runs each private slot as a case, with init before and cleanup after it, and a slot
// ending in _data fills the rows for its namesake. PageFixture brings buildWindow and the m_state
// and m_models a case changes to drive the window. The service, the URL recorder and the
// process-wide handlers live for the whole run, so whatever a case leaves in them has to be put
// back in init.
class MainWindowTest : public QObject, public PageFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void construction();
    void builtWhilePaused();
    void navigation_data();
    void navigation();
    void closing_data();
    void closing();
    void accountLine_data();
    void accountLine();
    void lockEndClosesDialog();
    void craftedEmail();
    void linkClicked_data();
    void linkClicked();
    void upgradeLink();
    void upgradeLinkWithoutTheServicesLink();
    void pauseButtonOnce();
    void overlay();
    void noOverlayWhenRunning();
    void forceUpdate_data();
    void forceUpdate();
    void browseRoot();
    void browseRootAfterSetup();
    void crashUpload();
    void destroyedWindowCallsNoHandler();
    void internalDrivePath();
    void screenshots();

private:
    bool shot(QWidget *widget, const QString &name);

    // One service answers the whole run. It is started in initTestCase before its base address is
    // read, and reset before each case so that one case does not see the requests of another.
    ServiceFixture m_service;
    TestSupport::UrlRecorder m_urls;
    // The HTTP status the root listing handler answers with; anything but 200 becomes an error
    // reply. It is atomic because a case writes it while the service may be reading it from
    // another thread.
    std::atomic<int> m_rootStatus{200};
    // Root listings asked for since init, refused ones included, as the handler counts before it
    // looks at the status.
    std::atomic<int> m_rootRequests{0};
};

void MainWindowTest::initTestCase()
{
    // Types carried by queued signals or recorded by a QSignalSpy must be known to the meta-object
    // system by name, so they are registered before a window or a spy exists.
    qRegisterMetaType<Qt::Key>("Qt::Key");
    Count::registerMetaTypes();
    qRegisterMetaType<Error>("Error");
    QVERIFY(m_service.start());
    // The roots are read, one entry is changed and the whole set is written back, which leaves the
    // other entries as they were. This comes before the worker starts, so that its first request
    // already goes to the test service.
    Mftp::ServerRoots roots = Mftp::server_roots();
    roots[QStringLiteral("tasks")][QStringLiteral("tasks")] = m_service.base();
    Mftp::set_server_roots(roots);
    Mftp::start_worker();
    // This name is part of the addresses checked later: the root handler below listens on
    // "/mfs/+testuser/?" and crashUpload expects its dump under "/diagnostics/upload/testuser/".
    // Changing it here means changing those too.
    MWSettings::instance()->setUname(QStringLiteral("testuser"));
    // The data folder is settled now, as the program does at start-up: the
    // first Browse listing's image loader would otherwise store it while a
    // case checks that building a window writes no setting.
    app_data_dir();
    // The Browse root: the account's listing, failing while told to.
    m_service.service.setHandler("GET",
                                 QStringLiteral("/mfs/+testuser/?"),
                                 [this](const RecordedRequest &) {
                                     // Counting comes before the status check, so that browseRoot
                                     // can tell a refused request from one that was not made.
                                     m_rootRequests.fetch_add(1);
                                     const int status = m_rootStatus.load();
                                     if (status != 200)
                                         return Reply::error(status, status, "refused");
                                     return Reply::ok(UserListing);
                                 });
    // Nothing leaves the test: every address the window opens comes here.
    for (const QString &scheme : Schemes)
        QDesktopServices::setUrlHandler(scheme, &m_urls, "open");
    // The upgrade link cases reach the tray through tray_icon(), so it has to exist before the
    // first of them runs.
    tray_icon_create();
    // The factory hands out a plain pointer and keeps just a guarded one, so s_crashWindow does
    // not own the window. It is how crashUpload gets at a window that the program code creates.
    CrashWidgetContainer::setWindowFactory([] {
        s_crashWindow = new CrashUploadWindow;
        return s_crashWindow.data();
    });
    // Long enough for a test to see the box on a loaded machine before it
    // clicks itself; far shorter than the program's ten seconds.
    mwGui::setNetworkErrorBoxMs(2000);
}

void MainWindowTest::cleanupTestCase()
{
    // URL handlers belong to the process, not to this object, so they are taken away explicitly
    // while m_urls still exists.
    for (const QString &scheme : Schemes)
        QDesktopServices::unsetUrlHandler(scheme);
    Mftp::stop_worker();
}

// Puts back what cases change outside their own window: overlay and screenshots set the start-up
// mode, browseRootAfterSetup marks the set-up incomplete, browseRoot makes the listing fail. It
// runs before the case builds its window, so the window starts from a finished set-up and a
// working listing.
void MainWindowTest::init()
{
    startCase();
    MWSettings *settings = MWSettings::instance();
    settings->setStartupMode(StartupMode::Done);
    settings->setupCompleted();
    m_rootStatus = 200;
    m_rootRequests = 0;
    m_urls.urls.clear();
    m_service.reset();
}

void MainWindowTest::cleanup()
{
    // The template arguments name the box classes that cases here bring up, such as the forced
    // update question and the account locked dialog.
    endCase<QMessageBox, MDialog>();
}

bool MainWindowTest::shot(QWidget *widget, const QString &name)
{
    return WindowTesting::saveScreenshot(widget, name);
}

// Building the window writes no setting, and leaves it at its least size on
// the Backup folders page under the edition's heading.
void MainWindowTest::construction()
{
    MWSettings *settings = MWSettings::instance();
    // The settings are changed first so that there is a file with content to compare, and posted
    // events are delivered so that a save queued by the setters is on disk before the snapshot is
    // taken.
    settings->setUploadRate(8192);
    settings->setDownloadRate(0);
    QCoreApplication::sendPostedEvents();
    const QString file = settings->storeFileName();
    const QByteArray before = readFile(file);
    // readFile gives an empty array for a missing file; without this check the comparison below
    // could pass by comparing nothing with nothing.
    QVERIFY(!before.isEmpty());

    mwGui *window = buildWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Work the window posted to itself while being built and shown is carried out here, so a
    // setting written late would still show up in the comparison.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(readFile(file), before);
    // The pages the first look does not show are filled when first shown.
    QVERIFY(!window->isSettingsPageBuilt());
    // This has to stay ahead of the settingsForm() call further down, which reaches this very
    // widget: by then the page's widgets are there.
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("tabWidget_2")));
    QVERIFY(!window->form()->uploadTableView->model());
    QVERIFY(!window->form()->downloadTableView->model());

    // The size is compared with the minimum as well as with the number, so the window neither
    // opens larger than its least size nor may be made smaller than 745 by 550.
    QCOMPARE(window->size(), QSize(745, 550));
    QCOMPARE(window->minimumSize(), QSize(745, 550));
    QCOMPARE(window->form()->stackedWidget->currentIndex(), 0);
    QCOMPARE(window->form()->tabWidget->currentIndex(), 0);
    QCOMPARE(window->settingsForm()->tabWidget_2->currentIndex(), 0);
    QCOMPARE(window->windowTitle(), WhiteLabel::instance()->productHeading());
    QVERIFY(window->tabButtons().first()->isSelected());
    QVERIFY(!window->form()->pushButton_2->isEnabled());
    QVERIFY(!window->form()->startDownloadButton->isEnabled());
    QVERIFY(window->form()->debug_button->isHidden());
    // Finished transfers leave the lists: the empty lists say so.
    for (QTableView *list : {window->form()->uploadTableView, window->form()->downloadTableView}) {
        // The hint is looked up among the table's own children and must already be shown, although
        // the table has no model at this point.
        auto *hint = list->findChild<EmptyViewHint *>(QStringLiteral("emptyTransfersHint"));
        QVERIFY(hint);
        QVERIFY(hint->isShown());
        QCOMPARE(hint->text(), QStringLiteral("No transfers running"));
    }
}

void MainWindowTest::builtWhilePaused()
{
    // The flag is set before the window is built and no signal goes with it, so the Resume text
    // can come from nothing but the window reading the state during construction.
    m_state->paused = true;
    mwGui *window = buildWindow();
    window->show();
    QCOMPARE(window->form()->pauseButton->text(),
             QStringLiteral("Resume %1...").arg(WhiteLabel::instance()->productName()));
    QVERIFY(window->form()->pauseButton->isEnabled());
    QVERIFY(!window->form()->uploadbar->isVisible());
    QVERIFY(!window->form()->downloadBar->isVisible());

    // The flag stays true while the signal is sent by hand: the text going back to Pause shows
    // that the button follows the signal and not a fresh look at the flag.
    emit m_state->ApplicationResumed();
    QCOMPARE(window->form()->pauseButton->text(),
             QStringLiteral("Pause %1...").arg(WhiteLabel::instance()->productName()));
}

// A tab button shows its page; a footer bar the Transfers page's tab.
void MainWindowTest::navigation_data()
{
    // "tab N" clicks the tab button at index N; any other text is the object name of a footer bar.
    // page is the index in the main stack, transfersTab the tab inside the Transfers page, and
    // selectedTab the one button that must look selected. The download bar, for example, leads to
    // page 2 with inner tab 1 and button 2 selected.
    QTest::addColumn<QString>("click");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("transfersTab");
    QTest::addColumn<int>("selectedTab");

    QTest::newRow("Restore") << "tab 1" << 1 << 0 << 1;
    QTest::newRow("Transfers") << "tab 2" << 2 << 0 << 2;
    QTest::newRow("Settings") << "tab 3" << 3 << 0 << 3;
    QTest::newRow("Backup again") << "tab 0" << 0 << 0 << 0;
    QTest::newRow("upload bar") << "footerParentWidgetUpload" << 2 << 0 << 2;
    QTest::newRow("download bar") << "footerParentWidget" << 2 << 1 << 2;
}

void MainWindowTest::navigation()
{
    QFETCH(QString, click);
    QFETCH(int, page);
    QFETCH(int, transfersTab);
    QFETCH(int, selectedTab);

    mwGui *window = buildWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Start elsewhere, so that every row changes the page.
    QTest::mouseClick(window->tabButtons().at(3)->iconButton(), Qt::LeftButton);
    // The row for Settings would otherwise begin on its own page and pass without any change, so
    // it goes back to the first page before its real click.
    if (click == QLatin1String("tab 3"))
        QTest::mouseClick(window->tabButtons().at(0)->iconButton(), Qt::LeftButton);
    // The number starts at the fifth character: for "tab 2", mid(4) gives "2", and the button at
    // index 2 is clicked.
    if (click.startsWith(QLatin1String("tab "))) {
        QTest::mouseClick(window->tabButtons().at(click.mid(4).toInt())->iconButton(),
                          Qt::LeftButton);
    } else {
        QWidget *bar = window->findChild<QWidget *>(click);
        // QTest clicks the centre of a widget unless told otherwise; the point is in the bar's own
        // coordinates, close to its top left corner.
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    }
    QCOMPARE(window->form()->stackedWidget->currentIndex(), page);
    QCOMPARE(window->form()->tabWidget->currentIndex(), transfersTab);
    // The Transfers tables took their models, with the first column
    // stretched, as their page was first shown.
    const bool transfersShown = page == 2;
    // The models are held as QAbstractItemModel pointers because that is the type model() returns,
    // and QCOMPARE needs the same type on both sides. A page that was not visited must still have
    // no model at all.
    QAbstractItemModel *const uploads = &m_models->uploads;
    QAbstractItemModel *const downloads = &m_models->downloads;
    QCOMPARE(window->form()->uploadTableView->model(), transfersShown ? uploads : nullptr);
    QCOMPARE(window->form()->downloadTableView->model(), transfersShown ? downloads : nullptr);
    if (transfersShown) {
        QCOMPARE(window->form()->uploadTableView->horizontalHeader()->sectionResizeMode(0),
                 QHeaderView::Stretch);
    }
    // All four buttons are checked, so a button that stays selected after another is clicked fails
    // as well.
    for (int tab = 0; tab < 4; ++tab)
        QCOMPARE(window->tabButtons().at(tab)->isSelected(), tab == selectedTab);
}

void MainWindowTest::closing_data()
{
    QTest::addColumn<QString>("how");
    // The number of windowClosedByUser signals expected, not a yes or no: a close reported twice
    // fails too.
    QTest::addColumn<int>("closes");
    QTest::newRow("Ctrl+W") << "ctrl+w" << 1;
    // Escape closes lists and boxes, never the window.
    QTest::newRow("Escape") << "escape" << 0;
    QTest::newRow("close button") << "close" << 1;
}

void MainWindowTest::closing()
{
    QFETCH(QString, how);
    QFETCH(int, closes);
    mwGui *window = buildWindow();
    window->show();
    // Key events and shortcuts depend on the window being active, so the case waits for that and
    // not just for the window to be exposed.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QSignalSpy closed(window, &MainWindowInterface::windowClosedByUser);
    if (how == QLatin1String("ctrl+w"))
        QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    else if (how == QLatin1String("escape"))
        QTest::keyClick(window, Qt::Key_Escape);
    else
        window->close();
    QCOMPARE(closed.size(), closes);
    if (closes == 0)
        QVERIFY(window->isVisible());
}

// The account line and the upgrade link follow the account summary.
void MainWindowTest::accountLine_data()
{
    QTest::addColumn<bool>("received");
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<bool>("upgradeShown");
    QTest::addColumn<QString>("line");

    QTest::newRow("not received") << false << qint64(0) << false
                                  << QStringLiteral("Connecting to server...");
    // The capacity is in bytes: 5 shifted left by 30 is 5368709120, that is 5 GB. A capacity of -1
    // stands for unlimited, where there is nothing to buy and the upgrade link stays hidden.
    QTest::newRow("limited") << true << (qint64(5) << 30) << true
                             << QStringLiteral("Account: me@example.invalid | 1.00 GB used");
    QTest::newRow("unlimited") << true << qint64(-1) << false
                               << QStringLiteral("Account: me@example.invalid | 1.00 GB used");
}

void MainWindowTest::accountLine()
{
    QFETCH(bool, received);
    QFETCH(qint64, capacity);
    QFETCH(bool, upgradeShown);
    QFETCH(QString, line);

    mwGui *window = buildWindow();
    window->show();
    // The address is known in every row, yet the row that is not received still expects the
    // connecting text: the account summary decides, not the e-mail. The empty address that follows
    // must not wipe out the first one.
    window->setEmail(QStringLiteral("me@example.invalid"));
    window->setEmail(QString()); // ignored
    Mivra::AccountInfo info = receivedAccount(capacity);
    // receivedAccount supplies a filled record; the flag is overwritten so that the first row can
    // pass one that has not been received.
    info.received = received;
    m_state->setAccount(info);
    QTRY_COMPARE(window->form()->UpgradeLinkLabel->isVisible(), upgradeShown);
    QTextDocument shown;
    // The label holds rich text. Reading it through a document compares what the user sees,
    // without tying the case to the exact markup.
    shown.setHtml(window->form()->AccountInfoLabel->text());
    QCOMPARE(shown.toPlainText(), line);
    if (upgradeShown) {
        const QString link = window->form()->UpgradeLinkLabel->text();
        QVERIFY(link.contains(QStringLiteral("Buy more storage")));
        QVERIFY(link.contains(WhiteLabel::instance()->accentColor()));
        // The address sits inside HTML, so it is compared in its escaped form; an ampersand in it,
        // for example, appears as &amp; in the label's text.
        QVERIFY(link.contains(WhiteLabel::instance()->upgradeUrl().toHtmlEscaped()));
    }
}

void MainWindowTest::lockEndClosesDialog()
{
    mwGui *window = buildWindow();
    window->show();
    // The guarded pointer tells later whether the dialog was deleted, which a plain pointer could
    // not.
    QPointer<MDialog> dialog = new MDialog(QStringLiteral("Locked"), QStringLiteral("Locked"));
    dialog->createButtons();
    window->setAccountLockedDialog(dialog);
    // An account carrying the payment lock error brings the dialog up; the same account without
    // the error, set below, ends the lock.
    m_state->setAccount(receivedAccount(qint64(5) << 30, Error(Error::WritePaymentLock, "")));
    QCoreApplication::sendPostedEvents();
    QVERIFY(dialog && dialog->isVisible());
    m_state->setAccount(receivedAccount(qint64(5) << 30));
    // The window lets go of the dialog at once, while the object itself may be deleted later from
    // the event loop, hence a plain check here and a waiting one next.
    QVERIFY(!window->accountLockedDialog());
    QTRY_VERIFY(dialog.isNull());
}

// An e-mail made to look like a link stays text: nothing to click, nothing
// opened.
void MainWindowTest::craftedEmail()
{
    mwGui *window = buildWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    m_state->setAccount(receivedAccount(qint64(5) << 30));
    const QString email = QStringLiteral("x<a href=\"file:///bin/sh\">click here</a>");
    window->setEmail(email);
    QLabel *label = window->form()->AccountInfoLabel;
    QTextDocument shown;
    shown.setHtml(label->text());
    // The whole address, tags included, must be readable in the plain text. Had the markup been
    // taken as HTML, the text would show "xclick here" and this would fail.
    QVERIFY(shown.toPlainText().contains(email));
    QVERIFY(WindowTesting::clickLink(label).isNull());
    QVERIFY(m_urls.urls.isEmpty());
}

// Only web pages are opened, with backslashes and quotes taken out.
void MainWindowTest::linkClicked_data()
{
    // An empty opened column means that the link must be refused and nothing reach the recorder.
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("opened");

    QTest::newRow("https") << "https://portal.example.invalid/account"
                           << "https://portal.example.invalid/account";
    QTest::newRow("http") << "http://portal.example.invalid/"
                          << "http://portal.example.invalid/";
    // Without the C++ escapes the path reads /\"up\"grade; taking out both backslashes and both
    // quotes leaves /upgrade.
    QTest::newRow("escaped quotes") << "https://portal.example.invalid/\\\"up\\\"grade"
                                    << "https://portal.example.invalid/upgrade";
    QTest::newRow("local program") << "file:///bin/sh" << QString();
    QTest::newRow("script") << "javascript:alert(1)" << QString();
    QTest::newRow("no scheme") << "/bin/sh" << QString();
}

void MainWindowTest::linkClicked()
{
    QFETCH(QString, link);
    QFETCH(QString, opened);
    mwGui *window = buildWindow();
    window->linkClicked(link);
    if (opened.isEmpty()) {
        QVERIFY(m_urls.urls.isEmpty());
        return;
    }
    QCOMPARE(m_urls.urls.size(), 1);
    QCOMPARE(m_urls.urls.first().toString(), opened);
}

// The upgrade link goes through the tray with the brand's upgrade address.
void MainWindowTest::upgradeLink()
{
    // The record is handed straight to the tray, so no request is needed. It holds two addresses,
    // which lets the case tell whether the Upgrade one was picked.
    Mftp::Links links;
    links.ok = true;
    links.urls.insert(Mftp::Links::Upgrade, QStringLiteral("https://portal.example.invalid/up"));
    links.urls.insert(Mftp::Links::Support, QStringLiteral("https://portal.example.invalid/help"));
    tray_icon()->receiveLinks(links);
    mwGui *window = buildWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    // Unlimited: the link is hidden and a click does nothing.
    m_state->setAccount(receivedAccount(-1));
    // The slot is called directly because the label is hidden for an unlimited account and could
    // not be clicked.
    window->on_UpgradeLinkLabel_clicked();
    QVERIFY(m_urls.urls.isEmpty());

    m_state->setAccount(receivedAccount(qint64(5) << 30));
    QTRY_VERIFY(window->form()->UpgradeLinkLabel->isVisible());
    QTest::mouseClick(window->form()->UpgradeLinkLabel, Qt::LeftButton);
    QCOMPARE(m_urls.urls.size(), 1);
    // A stored link opens through the tray's page, without the login token.
    const TrayTesting::Opened opened = TrayTesting::openedAddress(m_urls.urls.first());
    QCOMPARE(opened.address.toString(), QStringLiteral("https://portal.example.invalid/up"));
    QVERIFY(opened.token.isEmpty());
}

// Without the service's upgrade link (no links record yet, or one without
// it) "Buy more storage" opens the edition's upgrade page, signed in, as
// its link's own address names it.
void MainWindowTest::upgradeLinkWithoutTheServicesLink()
{
    Mftp::Links links;
    links.ok = true;
    links.urls.insert(Mftp::Links::Support, QStringLiteral("https://portal.example.invalid/help"));
    tray_icon()->receiveLinks(links);
    // The callback is called at once with a valid token, so no login service is needed. Finding
    // "tok-9" in the opened address proves that it passed through this fetch.
    tray_icon()->requestHandler().setTokenFetch(
        [](const void *, MTray::RequestHandler::TokenCallback callback) {
            MToken token;
            token.valid = true;
            token.authToken = QStringLiteral("tok-9");
            callback(token, Error());
        });
    mwGui *window = buildWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    m_state->setAccount(receivedAccount(qint64(5) << 30));
    QTRY_VERIFY(window->form()->UpgradeLinkLabel->isVisible());
    QTest::mouseClick(window->form()->UpgradeLinkLabel, Qt::LeftButton);
    // The page is opened after a token fetch, so the case waits for the address rather than
    // expecting it straight after the click.
    QTRY_COMPARE(m_urls.urls.size(), 1);
    const TrayTesting::Opened opened = TrayTesting::openedAddress(m_urls.urls.first());
    QCOMPARE(opened.address.toString(), WhiteLabel::instance()->upgradeUrl());
    QCOMPARE(opened.token, QStringLiteral("tok-9"));
}

// The text changes with the enabled state only.
void MainWindowTest::pauseButtonOnce()
{
    mwGui *window = buildWindow();
    QPushButton *pause = window->form()->pauseButton;
    window->setPauseButton(false, QStringLiteral("Pausing..."));
    QCOMPARE(pause->text(), QStringLiteral("Pausing..."));
    QVERIFY(!pause->isEnabled());
    // The text is changed behind the window's back as a marker. The second call has the same
    // enabled state, so the marker must survive; the third one enables the button and replaces it.
    pause->setText(QStringLiteral("unchanged"));
    window->setPauseButton(false, QStringLiteral("Pausing..."));
    QCOMPARE(pause->text(), QStringLiteral("unchanged"));
    window->setPauseButton(true, QStringLiteral("Resume"));
    QCOMPARE(pause->text(), QStringLiteral("Resume"));
    QVERIFY(pause->isEnabled());
}

// Modes 2 and 4 share one overlay, which locks the size and Escape; mode 6
// takes it away.
void MainWindowTest::overlay()
{
    MWSettings *settings = MWSettings::instance();
    mwGui *window = buildWindow();
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QSignalSpy closed(window, &MainWindowInterface::windowClosedByUser);

    settings->setStartupMode(StartupMode::Maintenance);
    // The guarded pointer serves twice: to check that the next mode keeps the same object, and to
    // see at the end that it was deleted.
    QPointer<StartupWindow> overlay = window->startupWindow();
    QVERIFY(overlay);
    QVERIFY(window->isSizeLocked());
    // Equal least and greatest sizes are what keeps the user from resizing the window.
    QCOMPARE(window->minimumSize(), window->maximumSize());
    QVERIFY(!window->form()->AccountInfoLabel->isVisible());
    QTest::keyClick(window, Qt::Key_Escape);
    QCOMPARE(closed.size(), 0);

    settings->setStartupMode(StartupMode::Paused);
    QCOMPARE(window->startupWindow(), overlay.data());
    // Comparing the pointer alone would miss a second overlay created and left lying under the
    // window, so the children are counted too.
    QCOMPARE(window->findChildren<StartupWindow *>().size(), 1);
    QSignalSpy pauseClicks(window, &MainWindowInterface::paused_clicked);
    // The overlay's own signal is sent by hand; the window has to pass it on as its
    // paused_clicked, once.
    emit overlay->resumed();
    QCOMPARE(pauseClicks.size(), 1);
    QTest::keyClick(window, Qt::Key_Escape);
    QCOMPARE(closed.size(), 0);

    settings->setStartupMode(StartupMode::Done);
    // The window forgets the overlay and unlocks its size at once, but the overlay object may live
    // on for a while, which is why its deletion gets up to ten seconds below.
    QVERIFY(!window->startupWindow());
    QVERIFY(!window->isSizeLocked());
    QCOMPARE(window->minimumSize(), QSize(745, 550));
    QVERIFY(window->form()->AccountInfoLabel->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(overlay.isNull(), 10000);
    QTest::keyClick(window, Qt::Key_Escape);
    QCOMPARE(closed.size(), 0);
    // Ctrl+W still closes the window and is counted, which shows that the keys arrive and the spy
    // works, so the zero counts for Escape mean something.
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    QCOMPARE(closed.size(), 1);
}

void MainWindowTest::noOverlayWhenRunning()
{
    mwGui *window = buildWindow();
    window->show();
    // init leaves the start-up mode at Done, so neither the window's pointer nor its children may
    // show an overlay.
    QVERIFY(!window->startupWindow());
    QVERIFY(window->findChildren<StartupWindow *>().isEmpty());
    QVERIFY(window->form()->AccountInfoLabel->isVisible());
}

void MainWindowTest::forceUpdate_data()
{
    QTest::addColumn<bool>("byOk");
    QTest::newRow("Ok") << true;
    QTest::newRow("close button") << false;
}

void MainWindowTest::forceUpdate()
{
    QFETCH(bool, byOk);
    mwGui *window = buildWindow();
    window->show();
    QSignalSpy update(window, &MainWindowInterface::update_button_clicked);
    window->forceUpdate(QStringLiteral("Client requires update"),
                        QStringLiteral("This client version has been disabled. Please update."));
    QMessageBox *box = messageBox(QStringLiteral("Client requires update"));
    QVERIFY(box);
    QCOMPARE(box->button(QMessageBox::Ok)->text(), QStringLiteral("Update now"));
    // The controls are disabled as soon as the box is up, and stay so after the answer, as the
    // last check shows.
    QVERIFY(!window->form()->pauseButton->isEnabled());
    QVERIFY(!window->form()->addFolderButtpn->isEnabled());
    QVERIFY(!window->settingsForm()->ChangeSyncFolderSelectLocationButton->isEnabled());
    QCOMPARE(update.size(), 0);
    if (byOk)
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    else
        box->close();
    // Closing the box is no way out: either way of leaving it must ask for the update exactly
    // once.
    QTRY_COMPARE(update.size(), 1);
    QVERIFY(!window->form()->addFolderButtpn->isEnabled());
}

// A failed root listing shows a box that goes by itself, and the next
// account change asks again; once one arrived, none is asked for.
void MainWindowTest::browseRoot()
{
    // The failure is set before the window is built, as the window asks for the root by itself,
    // without a click.
    m_rootStatus = 500;
    mwGui *window = buildWindow();
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(messageBox(QStringLiteral("Network error...")), 10000);
    // More than one request may have gone out by now, so the later checks count from this number
    // instead of assuming one.
    const int asked = m_rootRequests.load();
    QVERIFY(asked >= 1);
    QVERIFY(!window->isBrowseLoaded());
    // The box clicks its own Ok after its time.
    QTRY_VERIFY_WITH_TIMEOUT(!messageBox(QStringLiteral("Network error...")), 10000);

    m_rootStatus = 200;
    m_state->setAccount(receivedAccount(qint64(5) << 30));
    QTRY_VERIFY_WITH_TIMEOUT(window->isBrowseLoaded(), 10000);
    // One account change makes one request: with one request asked before, the count is now 2, and
    // it stays at 2 after the next change.
    QCOMPARE(m_rootRequests.load(), asked + 1);

    // The window decides at once whether to ask: nothing is queued for the
    // request thread that could reach the service later.
    m_state->setAccount(receivedAccount(qint64(6) << 30));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(m_rootRequests.load(), asked + 1);
    QVERIFY(!messageBox(QStringLiteral("Network error...")));
}

// Before set-up there is no account to list; its completion asks once.
void MainWindowTest::browseRootAfterSetup()
{
    // Undoes what init set, before the window is built, so that the window sees an account arrive
    // while the set-up is still open.
    MWSettings::instance()->setupIncomplete();
    mwGui *window = buildWindow();
    window->show();
    m_state->setAccount(receivedAccount(qint64(5) << 30));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(m_rootRequests.load(), 0);
    MWSettings::instance()->setupCompleted();
    QTRY_VERIFY_WITH_TIMEOUT(window->isBrowseLoaded(), 10000);
    QCOMPARE(m_rootRequests.load(), 1);
}

// Ctrl held over the General tab turns the log button into the crash
// reporter's; its click uploads a stored crash dump once the user agrees.
void MainWindowTest::crashUpload()
{
    // The data folder is emptied so that the dump written next is the one there is to upload.
    QDir(app_data_dir()).removeRecursively();
    // The line is 16 bytes long, so the dump has 1600 bytes. The same bytes are compared with the
    // uploaded body at the end.
    const QByteArray dump = QByteArray("crash backtrace\n").repeated(100);
    QVERIFY(writeFile(app_data_dir() + QStringLiteral("/log/minidump_7.dmp"), dump));
    mwGui *window = buildWindow();
    window->show();
    window->form()->stackedWidget->setCurrentIndex(3);
    QVERIFY(QTest::qWaitForWindowExposed(window));

    OnHoverButton *button = window->settingsForm()->showLogButton;
    QWidget *group = window->settingsForm()->groupBox_6;
    // The enter event is sent by hand to the group and then to the button, so the case does not
    // depend on where the real mouse pointer is.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(group, &enter);
    QTest::keyPress(group, Qt::Key_Control);
    QCOMPARE(button->text(), QStringLiteral("Show crash reporter"));
    QApplication::sendEvent(button, &enter);
    QTest::keyPress(button, Qt::Key_Control);
    // The ctrl_clicked count shows that the click took the crash reporter's path; the window
    // itself is waited for separately.
    QSignalSpy ctrlClicks(button, &OnHoverButton::ctrl_clicked);
    QTest::mouseClick(button, Qt::LeftButton, Qt::ControlModifier);
    QCOMPARE(ctrlClicks.size(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(s_crashWindow && s_crashWindow->widget()
                                 && s_crashWindow->widget()->isVisible(),
                             10000);
    QWidget *consent = s_crashWindow->widget();
    // The agreement takes two presses. The button is looked up by name again for the second one,
    // so that it goes to the child that has the name by then.
    QTest::mouseClick(consent->findChild<QPushButton *>(QStringLiteral("dobutton")),
                      Qt::LeftButton);
    QTest::mouseClick(consent->findChild<QPushButton *>(QStringLiteral("dobutton")),
                      Qt::LeftButton);
    const QString dumpPath = QStringLiteral("/diagnostics/upload/testuser/crash/minidump_7.dmp");
    // The wait below runs this again and again over the whole list of uploads. Path and body must
    // match in the same upload, so another upload or an incomplete dump does not count.
    auto dumpUploaded = [this, &dumpPath, &dump] {
        for (const RecordedRequest &upload : m_service.service.maintenance().uploads()) {
            if (QString::fromUtf8(upload.path) == dumpPath && upload.body == dump)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(dumpUploaded(), 20000);
}

// The handlers of the folder actions are cut before the window's parts go:
// an action that outlives the window triggers nothing.
void MainWindowTest::destroyedWindowCallsNoHandler()
{
    // A folder is listed and made current so that the actions have something to act on; without
    // one, their silence after the window is gone would prove nothing.
    Mountpoint folder;
    folder.id = 1;
    folder.name = QStringLiteral("Documents");
    folder.path = QStringLiteral("/home/user/Documents");
    m_models->folders.list({folder});
    mwGui *window = buildWindow();
    window->form()->folderView->setCurrentIndex(m_models->folders.index(0, 0));
    // The actions would be deleted along with the window as its children. Giving them this parent
    // keeps them alive past the window, and they are deleted with it when the case ends.
    QObject keeper;
    QList<QPointer<QAction>> actions;
    for (QAction *action : window->folderActions()) {
        action->setParent(&keeper);
        actions << action;
    }
    QSignalSpy scans(&m_models->folders, &MountpointModel::scan);
    QSignalSpy suspends(&m_models->folders, &MountpointModel::suspend);
    // Destroying the window lowers this count. With 3 windows before and 2 after, a single box
    // opened by an action would bring it back to 3, and the check for fewer would fail.
    const int windowsBefore = QApplication::topLevelWidgets().size();
    // From here on the window pointer is dangling; the loop below uses the actions alone.
    m_window.reset();
    for (const QPointer<QAction> &action : qAsConst(actions)) {
        QVERIFY(action);
        action->trigger();
    }
    QCOMPARE(scans.size(), 0);
    QCOMPARE(suspends.size(), 0);
    // No exclusions editor, error list or question was opened.
    QVERIFY(QApplication::topLevelWidgets().size() < windowsBefore);
}

// Fixed drives are internal, removable and optical ones are not; the root
// file system of the test machine is taken as fixed or local.
void MainWindowTest::internalDrivePath()
{
    QVERIFY(mwGui::isInternalDrivePath(QDir::homePath()));
}

void MainWindowTest::screenshots()
{
    mwGui *window = buildWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    m_state->setAccount(receivedAccount(qint64(5) << 30));
    window->setEmail(QStringLiteral("someone@example.invalid"));
    // The order is that of the tab buttons, as the position in this list is also the index of the
    // button clicked.
    const QStringList pages = {QStringLiteral("backup"),
                               QStringLiteral("browse"),
                               QStringLiteral("transfers"),
                               QStringLiteral("settings")};
    for (int page = 0; page < pages.size(); ++page) {
        QTest::mouseClick(window->tabButtons().at(page)->iconButton(), Qt::LeftButton);
        QVERIFY(shot(window, QStringLiteral("mainwindow-%1-empty").arg(pages.at(page))));
    }
    QTabWidget *settingsTabs = window->settingsForm()->tabWidget_2;
    // Starts at 1 because the first settings tab is already in the picture of the settings page
    // taken above.
    for (int tab = 1; tab < settingsTabs->count(); ++tab) {
        settingsTabs->setCurrentIndex(tab);
        QVERIFY(shot(window, QStringLiteral("mainwindow-settings-tab%1").arg(tab)));
    }
    settingsTabs->setCurrentIndex(0);

    QList<Mountpoint> folders;
    for (int i = 1; i <= 4; ++i) {
        Mountpoint folder;
        folder.id = i;
        folder.name = QStringLiteral("Folder %1").arg(i);
        folder.path = QStringLiteral("/home/user/Folder %1").arg(i);
        folder.present = true;
        folder.status = Mountpoint::AllGood;
        folders << folder;
    }
    m_models->folders.list(folders);
    for (int i = 1; i <= 3; ++i) {
        // Each row gets its own id and a size of 1, 2 or 3 million bytes, so the rows can be told
        // apart in the picture.
        DownloadModelItem::Data row;
        row.id = i;
        row.name = QStringLiteral("photo-%1.jpg").arg(i);
        row.remotePath = QStringLiteral("/laptop/Pictures/photo-%1.jpg").arg(i);
        row.size = i * 1000000;
        m_models->downloads.addDownload(row);
    }
    QTest::mouseClick(window->tabButtons().at(0)->iconButton(), Qt::LeftButton);
    QVERIFY(shot(window, QStringLiteral("mainwindow-backup-filled")));
    QTest::mouseClick(window->tabButtons().at(2)->iconButton(), Qt::LeftButton);
    window->form()->tabWidget->setCurrentIndex(1);
    QVERIFY(shot(window, QStringLiteral("mainwindow-transfers-filled")));
    QTest::mouseClick(window->tabButtons().at(0)->iconButton(), Qt::LeftButton);

    // With 200 letters and the 16 characters after them the address is 216 long, which shows how
    // the account line copes with text far wider than the window.
    window->setEmail(QString(200, QLatin1Char('e')) + QStringLiteral("@example.invalid"));
    QVERIFY(shot(window, QStringLiteral("mainwindow-long-email")));

    MWSettings::instance()->setLanguage(QStringLiteral("nb"));
    // The event is sent straight to the window, so its texts are renewed before the picture is
    // taken and no translator needs to be installed by the case.
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(window, &change);
    QVERIFY(shot(window, QStringLiteral("mainwindow-norsk")));
    // The language goes back before the network error step below, which finds its box by the
    // English title.
    MWSettings::instance()->setLanguage(QStringLiteral("en"));

    MWSettings::instance()->setStartupMode(StartupMode::Maintenance);
    QTRY_VERIFY(window->startupWindow() && window->startupWindow()->isVisible());
    QVERIFY(shot(window, QStringLiteral("mainwindow-overlay")));
    MWSettings::instance()->setStartupMode(StartupMode::Done);

    // A window whose root listing has arrived does not ask again, as browseRoot checks, so a
    // second window is built to get the failure.
    m_rootStatus = 500;
    m_state->setAccount(receivedAccount(qint64(5) << 30));
    mwGui *second = buildWindow();
    second->show();
    QTRY_VERIFY_WITH_TIMEOUT(messageBox(QStringLiteral("Network error...")), 10000);
    // The box clicks itself away after the 2000 ms set in initTestCase, so the picture is taken as
    // soon as the box is found.
    QVERIFY(shot(messageBox(QStringLiteral("Network error...")),
                 QStringLiteral("mainwindow-network-error")));
}

// Builds the application object the widgets need and runs the slots. The generated moc file is
// included after it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
