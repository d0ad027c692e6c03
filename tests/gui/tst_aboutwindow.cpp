// The About window: its texts, the update offer as a table of the updates
// switch, the running and the offered version, when the status row is
// refreshed, the install button and Ctrl+W; screenshots under the test's
// home, once more at twice the scale.
#include "foundation/platform/registry.h"
#include "foundation/whitelabel.h"
#include "gui/aboutwindow.h"
#include "gui/windowmanager.h"
#include "support/editioninplace.h"
#include "ui_aboutwindow.h"
#include "windowtesting.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

const QString Running = QStringLiteral("3.2.90.974");
const char UpdatesSwitch[] = "QrWtZbNcJyHsKmVfGeUi";

// The hidden switch as an administrator sets it: absent, on or off.
void setUpdatesSwitch(const QString &value)
{
    // An empty value removes the whole organization key instead of storing an empty string,
    // because absent is a state of its own, and offer_data() expects it to behave like "true".
    const QString key = Registry::organizationKey();
    if (value.isEmpty())
        Registry::removeKey(key);
    else
        Registry::setValue(key, QString::fromLatin1(UpdatesSwitch), value);
}

} // namespace

class TestAboutWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each test function and, for offer(), around each
    // row of its table.
    void init();
    void cleanup();
    void texts();
    void offer_data();
    void offer();
    void setUpdateWaitsForTheShowing();
    void installRunsTheUpdateOnce();
    void ctrlWHidesAndUpdatesGoOn();
    void screenshots();

private:
    static QString status(MWAboutWindow *window) { return window->form()->statusLabel->text(); }
    static QPushButton *button(MWAboutWindow *window) { return window->form()->pushButton; }
};

// The version is set anew for each case, since offer() replaces it with the row's own and one row
// runs as 3.2.90.
void TestAboutWindow::init()
{
    QCoreApplication::setApplicationVersion(Running);
    setUpdatesSwitch(QString());
}

// Also runs after a failed check, so a switch left at "false" reaches neither the next case nor
// the next run.
void TestAboutWindow::cleanup()
{
    setUpdatesSwitch(QString());
}

void TestAboutWindow::texts()
{
    MWAboutWindow window;
    WhiteLabel *edition = WhiteLabel::instance();
    // Equal size, minimum and maximum mean that the user cannot resize the window.
    QCOMPARE(window.size(), QSize(500, 230));
    QCOMPARE(window.minimumSize(), QSize(500, 230));
    QCOMPARE(window.maximumSize(), QSize(500, 230));
    QCOMPARE(window.windowTitle(), QStringLiteral("About %1").arg(edition->productName()));
    QCOMPARE(window.form()->label_3->text(), edition->productHeading());
    QVERIFY(window.form()->label->text().contains(edition->companyName()));
    QCOMPARE(window.form()->label_2->text(), QStringLiteral("Version ") + Running);
    QVERIFY(window.form()->terms_label->text().contains(QStringLiteral("Terms of use")));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Asked after the showing on purpose: showing a window also shows those children that were not
    // hidden explicitly, so a label still hidden here was hidden by the window itself.
    QVERIFY(window.form()->terms_label->isHidden());
    // The icon at the window's pixel ratio.
    const QPixmap icon = window.form()->label_4->pixmap(Qt::ReturnByValue);
    QVERIFY(!icon.isNull());
    // At twice the scale the pixmap must report a ratio of 2, or it would be drawn from too few
    // pixels.
    QCOMPARE(icon.devicePixelRatio(), window.devicePixelRatioF());
}

void TestAboutWindow::offer_data()
{
    QTest::addColumn<QString>("updatesSwitch");
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("button");

    const QString ready = QStringLiteral("Version 3.2.90.975 is ready to install");
    QTest::newRow("switch absent, build one higher")
        << "" << Running << "3.2.90.975" << ready << true;
    QTest::newRow("switch on, build one higher")
        << "true" << Running << "3.2.90.975" << ready << true;
    QTest::newRow("switch off, build one higher") << "false" << Running << "3.2.90.975"
                                                  << "Up to date!" << false;
    QTest::newRow("equal") << "" << Running << Running << "Up to date!" << false;
    // The numbers are compared from the left: 1 against 2 decides, and 95 against 90 no longer
    // counts.
    QTest::newRow("older minor, larger patch") << "" << Running << "3.1.95.0"
                                               << "Up to date!" << false;
    // 4 against 3 decides at once, although all the numbers after it are smaller than the running
    // ones.
    QTest::newRow("next major, smaller rest") << "" << Running << "4.0.0.0"
                                              << "Version 4.0.0.0 is ready to install" << true;
    // Without a fourth number the running version counts as unknown, so even a higher offer is not
    // made.
    QTest::newRow("running of three numbers") << ""
                                              << "3.2.90"
                                              << "3.2.90.975"
                                              << "Up to date!" << false;
    // One unreadable part makes the whole offer unknown; the leading 4 alone would have been
    // higher.
    QTest::newRow("offered with an unknown build") << "" << Running << "4.0.0.x"
                                                   << "Up to date!" << false;
    QTest::newRow("nothing offered") << "" << Running << "Unknown"
                                     << "Up to date!" << false;
}

// The status row and the button follow the switch and the whole version
// order; an unknown version, running or offered, is never an offer.
void TestAboutWindow::offer()
{
    QFETCH(QString, updatesSwitch);
    QFETCH(QString, running);
    QFETCH(QString, offered);
    QFETCH(QString, status);
    QFETCH(bool, button);
    // QFETCH names its variables after the columns, so status and button hide the helpers of the
    // same names here. Hence these copies and the class name before the helper calls below.
    const QString expectedStatus = status;
    const bool offered_ = button;
    setUpdatesSwitch(updatesSwitch);
    QCoreApplication::setApplicationVersion(running);

    // The six objects the manager is built on may be null because these cases call nothing but its
    // About functions.
    WindowManager manager(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    manager.showAbout(offered, [] {});
    MWAboutWindow *window = manager.aboutWindow();
    QVERIFY(window && window->isVisible());
    if (running != Running)
        QCOMPARE(window->form()->label_2->text(), QStringLiteral("Version Unknown"));
    QCOMPARE(TestAboutWindow::status(window), expectedStatus);
    // isVisible() is also false for a child of a hidden window; the window was found visible
    // above, so a false here is the button's own state.
    QCOMPARE(TestAboutWindow::button(window)->isVisible(), offered_);
    QCOMPARE(TestAboutWindow::button(window)->isEnabled(), offered_);
    if (offered_)
        QCOMPARE(TestAboutWindow::button(window)->text(), QStringLiteral("Install update"));
}

// setUpdate redraws nothing until the next showing; setVersion at once,
// and the switch is read anew each time.
void TestAboutWindow::setUpdateWaitsForTheShowing()
{
    WindowManager manager(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Offering the running version itself gives an open window without an offer to start from.
    manager.showAbout(Running, [] {});
    MWAboutWindow *window = manager.aboutWindow();
    QCOMPARE(status(window), QStringLiteral("Up to date!"));

    window->setUpdate(ClientVersion::fromString(QStringLiteral("3.3.0.0")), [] {});
    QCOMPARE(status(window), QStringLiteral("Up to date!"));
    QVERIFY(!button(window)->isVisible());
    // Nor does another About command while it is open.
    manager.showAbout(QStringLiteral("3.3.0.0"), [] {});
    QCOMPARE(status(window), QStringLiteral("Up to date!"));
    // Closed and opened again, the same window shows the offer.
    window->close();
    manager.showAbout(QStringLiteral("3.3.0.0"), [] {});
    // The manager keeps the closed window and shows it again, so the pointer taken above stays
    // valid.
    QCOMPARE(manager.aboutWindow(), window);
    QVERIFY(window->isVisible());
    QCOMPARE(status(window), QStringLiteral("Version 3.3.0.0 is ready to install"));

    manager.updateAboutWindow(3, 4, 0, 0, false);
    QCOMPARE(status(window), QStringLiteral("Version 3.4.0.0 is ready to install"));
    QVERIFY(button(window)->isEnabled());

    setUpdatesSwitch(QStringLiteral("false"));
    manager.updateAboutWindow(3, 5, 0, 0, false);
    QCOMPARE(status(window), QStringLiteral("Up to date!"));
    QVERIFY(!button(window)->isVisible());
    QVERIFY(!button(window)->isEnabled());
}

void TestAboutWindow::installRunsTheUpdateOnce()
{
    WindowManager manager(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    int runs = 0;
    // 91 against 90 makes this an offer, although its build 0 is below 974.
    manager.showAbout(QStringLiteral("3.2.91.0"), [&runs] { ++runs; });
    MWAboutWindow *window = manager.aboutWindow();
    // The click goes to the button's centre, so the window must be on screen and laid out first.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTest::mouseClick(button(window), Qt::LeftButton);
    QCOMPARE(runs, 1);
    // The window stays open.
    QVERIFY(window->isVisible());
}

// Ctrl+W only hides the window; it keeps following the offers.
void TestAboutWindow::ctrlWHidesAndUpdatesGoOn()
{
    WindowManager manager(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Before any About command an offer has no window to go to.
    manager.updateAboutWindow(9, 0, 0, 0, false);
    // An update alone must not create the window; that is left to showAbout().
    QVERIFY(!manager.aboutWindow());

    manager.showAbout(Running, [] {});
    MWAboutWindow *window = manager.aboutWindow();
    // A shortcut is matched in the active window, so a key sent earlier could be lost.
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    QVERIFY(window->isHidden());
    QCOMPARE(manager.aboutWindow(), window);

    manager.updateAboutWindow(3, 2, 91, 0, false);
    QCOMPARE(status(window), QStringLiteral("Version 3.2.91.0 is ready to install"));
    // The new text must not bring the hidden window back to the screen.
    QVERIFY(window->isHidden());
}

void TestAboutWindow::screenshots()
{
    {
        // The block ends this manager and its window before the edition changes below, so the long
        // heading is tested on a window built under the new one.
        WindowManager manager(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        manager.showAbout(Running, [] {});
        QVERIFY(QTest::qWaitForWindowExposed(manager.aboutWindow()));
        QVERIFY(WindowTesting::saveScreenshot(manager.aboutWindow(), "about-up-to-date"));
        manager.updateAboutWindow(3, 3, 0, 0, false);
        QVERIFY(WindowTesting::saveScreenshot(manager.aboutWindow(), "about-update-offered"));
    }
    // Declared before the manager and therefore destroyed after it: the replaced edition stays in
    // place as long as the window exists.
    TestSupport::EditionInPlace edition(QString(60, QLatin1Char('W')));
    WindowManager manager(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    manager.showAbout(QStringLiteral("3.3.0.0"), [] {});
    QVERIFY(QTest::qWaitForWindowExposed(manager.aboutWindow()));
    // Sixty wide letters in the heading must not stretch the fixed window.
    QCOMPARE(manager.aboutWindow()->size(), QSize(500, 230));
    QVERIFY(WindowTesting::saveScreenshot(manager.aboutWindow(), "about-long-heading"));
}

// Supplies main() with an application object and runs the private slots. The .moc include below is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestAboutWindow)
#include "tst_aboutwindow.moc"
