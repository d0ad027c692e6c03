// The warning pop-up behind the warning station, offscreen: its texts and
// the link its button opens by lock code, its place above the notification
// area, dragging only until the post-show step, the edition's colours,
// every way it goes (none left alive), and the deleted-device box. Writes
// screenshots under its home ("screenshots/").
#include "errors/errorstation.h"
#include "foundation/text.h"
#include "foundation/whitelabel.h"
#include "gui/tray/systemtray.h"
#include "gui/warnings/devicedeleteddialog.h"
#include "gui/warnings/notificationwidget.h"
#include "gui/warnings/trianglewidget.h"
#include "gui/warnings/warningtexts.h"
#include "support/logcapture.h"
#include "trayopened.h"
#include "windowtesting.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

namespace {

// The address the expected texts are built with. init() puts it back into m_email before each row,
// so a test that greets someone else cannot affect the next one.
const QString kEmail = QStringLiteral("anna@example.com");
const qint64 kUsage = 3 * 1024 * 1024 + 512 * 1024; // "3.50 MB"

// This build's edition with other colours and the brand code of the edition
// whose buttons are round.
class RoundEdition : public wl_quelmo
{
public:
    // The brand code, not a colour, decides the corner shape: theme() expects a 20px radius with
    // this edition and 8px with the build's own.
    QString brandCode() const override { return QStringLiteral("SORVIN"); }
    // Colours are six hex digits without a "#". The pop-up's style sheet adds it, so "112233" is
    // looked for as "#112233".
    QString notificationButtonColor() const override { return QStringLiteral("112233"); }
    QString notificationButtonTextColor() const override { return QStringLiteral("aabbcc"); }
    QString notificationLinkColor() const override { return QStringLiteral("445566"); }
    QString notificationTextColor() const override { return QStringLiteral("778899"); }
};

using LinkUrls = QHash<int, QString>;

// Builds the answer of a successful link fetch, ready for the tray's receiveLinks(). A link kind
// that has no entry in the hash counts as unknown, which the row "42 without a card link" relies
// on.
Mftp::Links links(const LinkUrls &urls)
{
    Mftp::Links record;
    record.ok = true;
    record.urls = urls;
    return record;
}

// Delivers one left-button mouse event at a screen position. The widget position is worked out at
// each call, so it stays right when an earlier event of the same drag has moved the window.
void sendMouse(QWidget *widget, QEvent::Type type, const QPoint &global)
{
    // The button that caused the event and the buttons held during it differ: a press has left and
    // left, a move has none and left, a release has left and none.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type,
                      QPointF(widget->mapFromGlobal(global)),
                      QPointF(global),
                      button,
                      held,
                      Qt::NoModifier);
    // sendEvent() handles the event before it returns and does not take ownership, so the event
    // can live on the stack and the caller can check the widget's position on the next line.
    QCoreApplication::sendEvent(widget, &event);
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, so each row gets a new station with
// fresh hooks and records. A test calls report() to raise a lock; the station then makes the
// pop-up through the factory set in init(). What follows is read from m_opened, which the URL
// handler fills, and m_events, which the usage reporter fills.
class TestWarningPopup : public QObject
{
    Q_OBJECT

public slots:
    // The tray hands the browser a page that leads to the address.
    void open(const QUrl &url) { m_opened << TrayTesting::openedAddress(url).address.toString(); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void textsAndLink_data();
    void textsAndLink();
    void placement();
    void dragOnlyBeforePostShow();
    void theme();
    void dismissals_data();
    void dismissals();
    void screenshots_data();
    void screenshots();
    void deviceBox_data();
    void deviceBox();

private:
    // Reports the lock to the station, whose core stops at once; the
    // pop-up it shows, or null.
    notificationwidget *report(int code, qint64 usage = kUsage);
    // Finds a child at any depth by its object name. The result is null when there is none, and
    // the tests use it unchecked, so renaming a child in the pop-up breaks them here.
    QLabel *label(notificationwidget *popup, const char *name) const
    {
        return popup->findChild<QLabel *>(QLatin1String(name));
    }
    QPushButton *button(notificationwidget *popup, const char *name) const
    {
        return popup->findChild<QPushButton *>(QLatin1String(name));
    }
    bool noPopupLeft() const;

    // A member because installTranslator() keeps only a pointer: the catalogue has to outlive its
    // use by the application.
    QTranslator m_catalogue;
    // One directory for the whole run; the station of each row is given the same path.
    QTemporaryDir m_appData;
    std::unique_ptr<errorstation> m_station;
    // Read by the pop-up factory at the moment a pop-up is made, so a change counts only when it
    // comes before report().
    QString m_email = kEmail;
    // Addresses in the order they were opened, already unwrapped from the page the tray hands to
    // the browser.
    QStringList m_opened;
    QStringList m_events;
};

void TestWarningPopup::initTestCase()
{
    // The environment has to name the translation file. When it cannot be loaded, the failure in
    // initTestCase() keeps all the tests from running, rather than each one failing on its texts.
    const QString catalogue = qEnvironmentVariable("MIVRA_EN_CATALOGUE");
    QVERIFY2(m_catalogue.load(catalogue), qPrintable(catalogue));
    QCoreApplication::installTranslator(&m_catalogue);
    // Comes before the uses of tray_icon() below and in init().
    tray_icon_create();
    // Nothing leaves the test: every address the pop-up opens comes here.
    for (const char *scheme : {"https", "http", "mailto", "file"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    // The web portal's pages get a login token.
    tray_icon()->requestHandler().setTokenFetch(
        [](const void *, MTray::RequestHandler::TokenCallback callback) {
            // The token is delivered inside the fetch call itself, with an empty error. Opening a
            // page that needs one therefore finishes without a network or a wait, and a test can
            // look at m_opened straight after its click.
            MToken token;
            token.valid = true;
            token.authToken = QStringLiteral("tok");
            callback(token, Error());
        });
}

void TestWarningPopup::cleanupTestCase()
{
    // The handlers name this object as their receiver, so they are taken back before it is
    // destroyed.
    for (const char *scheme : {"https", "http", "mailto", "file"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

void TestWarningPopup::init()
{
    m_opened.clear();
    m_events.clear();
    m_email = kEmail;
    // The hooks are static, shared by all stations, and have to be in place before the row's first
    // report. The factory reads m_email when it runs, not when it is set here.
    errorstation::setWarningPopupFactory([this](const Error &lock, const Mftp::User &user) {
        return make_notification_popup(lock, user, m_email);
    });
    errorstation::setUsageReporter([this](const QString &event) { m_events << event; });
    m_station = std::make_unique<errorstation>(m_appData.path());
    // With each of these signals the station passes a function that carries on its work once the
    // core has stopped or started. Calling it at once plays a core that needs no time, so the
    // pop-up can be there when report_lock_error() returns.
    const auto stopNow = [](errorstation::after_func after) {
        after();
    };
    connect(m_station.get(), &errorstation::stop_everything, this, stopNow);
    connect(m_station.get(), &errorstation::stop_only_sync, this, stopNow);
    connect(m_station.get(), &errorstation::start_everything, this, stopNow);
    // The default links hold no support e-mail address. textsAndLink() replaces them with the set
    // of its row.
    tray_icon()->receiveLinks(links({{Mftp::Links::ChangeCreditCard, "https://pay.example/card"},
                                     {Mftp::Links::RenewSubscription, "https://pay.example/renew"},
                                     {Mftp::Links::Support, "https://help.example/"}}));
}

void TestWarningPopup::cleanup()
{
    m_station.reset();
    WhiteLabel::setInstance(nullptr);
    // The lambdas capture this object and the hooks outlive the station, so they are emptied after
    // each row. Only deviceBox() sets the dialog hook, but clearing it here covers a row that ends
    // early on a failed check.
    errorstation::setWarningPopupFactory({});
    errorstation::setUsageReporter({});
    errorstation::setDeviceDeletedDialog({});
    // Turns each test into a leak check as well: a pop-up that is still alive when the wait runs
    // out fails the row, even if the test's own checks passed.
    QTRY_VERIFY(noPopupLeft());
}

bool TestWarningPopup::noPopupLeft() const
{
    // Objects given to deleteLater() exist until this event reaches them. Sending it now, for all
    // receivers, keeps a pop-up that is already on its way out from being counted as left over.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QWidgetList windows = QApplication::topLevelWidgets();
    // topLevelWidgets() lists hidden windows too, so a pop-up that was closed but not deleted
    // still counts.
    return std::none_of(windows.cbegin(), windows.cend(), [](QWidget *window) {
        return qobject_cast<notificationwidget *>(window) != nullptr;
    });
}

notificationwidget *TestWarningPopup::report(int code, qint64 usage)
{
    Mftp::User user;
    user.usage = usage;
    // The error carries the bare code and no message, so the texts can only come from the code,
    // the user and the address.
    m_station->report_lock_error(Error(Error::ErrorType(code), QString()), user);
    // The cast gives null both when the station shows nothing and when it shows something of
    // another type; callers check before use.
    return dynamic_cast<notificationwidget *>(m_station->popup());
}

void TestWarningPopup::textsAndLink_data()
{
    QTest::addColumn<int>("code");
    // The alias is needed by QFETCH: the comma in QHash<int, QString> would be taken as a
    // separator between macro arguments.
    QTest::addColumn<LinkUrls>("urls");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<QString>("opened");

    // Taken from the edition instead of written out, so the rows hold for whatever name this build
    // carries.
    const QString product = WhiteLabel::instance()->productName();
    // Matches the usage that report() sends by default; a row that reported another amount would
    // need its own size text.
    const QString size = format_size(kUsage);
    const LinkUrls all{{Mftp::Links::ChangeCreditCard, "https://pay.example/card"},
                       {Mftp::Links::RenewSubscription, "https://pay.example/renew"},
                       {Mftp::Links::Support, "https://help.example/"}};
    // The support page stays in this set, so the row that uses it shows that the e-mail address
    // wins over the page.
    LinkUrls withMail = all;
    withMail.insert(Mftp::Links::SupportEmail, QStringLiteral("help@example.com"));
    LinkUrls noCard = all;
    noCard.remove(Mftp::Links::ChangeCreditCard);

    // The three-argument arg() fills all places in one pass, so a "%" followed by a digit inside a
    // value is not replaced again.
    QTest::newRow("42") << 42 << all << "Payment problem"
                        << QStringLiteral(
                               "Hi %1!\n\nWe were not able to renew your %2 subscription because "
                               "there was a problem with your credit card.\n\nYou currently store "
                               "%3 in %2. Please update your credit card information to continue "
                               "your subscription.")
                               .arg(kEmail, product, size)
                        << "Update Credit Card"
                        << "https://pay.example/card";
    // The two spaces before the last "Please" belong to the expected text, since the body is
    // compared exactly.
    QTest::newRow("43") << 43 << all << "Backup has stopped"
                        << QStringLiteral(
                               "Hi %1!\n\nYour %2 subscription has expired, and backup has "
                               "stopped. Soon, you will lose access to your files and photos on "
                               "%2. To continue protecting your data, you have to renew your "
                               "subscription.\n\nYou currently store %3 in %2.  Please update "
                               "your credit card information to continue your subscription.")
                               .arg(kEmail, product, size)
                        << "Renew subscription"
                        << "https://pay.example/renew";
    // The space at the end is part of the expected text too.
    const QString locked =
        QStringLiteral("Your account is locked due to violation of terms and conditions ");
    QTest::newRow("45 with a support address")
        << 45 << withMail << "Your account is locked" << locked << "Contact support"
        << "mailto:help@example.com";
    QTest::newRow("45 without") << 45 << all << "Your account is locked" << locked
                                << "Contact support"
                                << "https://help.example/";
    // The places are numbered differently here: %2 is the size and %3 the product, hence the other
    // order of arguments.
    const QString deleted =
        QStringLiteral("Hi %1!\n\nYour %3 subscription expired several weeks ago and all your "
                       "files and photos will soon be deleted permanently from your "
                       "account.\n\nYou currently store %2 in %3. To continue backing up your "
                       "files and photos, please renew your subscription by updating your "
                       "creditcard information.")
            .arg(kEmail, size, product);
    // Codes 50 and 51 share title, body and button text and differ only in the link: 50 opens the
    // renewal page, 51 the card page.
    QTest::newRow("50") << 50 << all << "Your backup will soon be deleted" << deleted
                        << "Update Credit Card"
                        << "https://pay.example/renew";
    QTest::newRow("51") << 51 << all << "Your backup will soon be deleted" << deleted
                        << "Update Credit Card"
                        << "https://pay.example/card";
    // Without texts of its own the code still gets a pop-up, and its button with an empty label
    // still opens the card page.
    QTest::newRow("44 has no texts") << 44 << all << ""
                                     << ""
                                     << ""
                                     << "https://pay.example/card";
    // With no card link known, the button falls back to the edition's upgrade address.
    QTest::newRow("42 without a card link")
        << 42 << noCard << "Payment problem"
        << QStringLiteral("Hi %1!\n\nWe were not able to renew your %2 subscription because "
                          "there was a problem with your credit card.\n\nYou currently store %3 "
                          "in %2. Please update your credit card information to continue your "
                          "subscription.")
               .arg(kEmail, product, size)
        << "Update Credit Card" << WhiteLabel::instance()->upgradeUrl();
}

void TestWarningPopup::textsAndLink()
{
    QFETCH(int, code);
    QFETCH(LinkUrls, urls);
    QFETCH(QString, title);
    QFETCH(QString, body);
    QFETCH(QString, buttonText);
    QFETCH(QString, opened);
    // Replaces the links from init() before the report, so both the making of the pop-up and the
    // click see the row's set.
    tray_icon()->receiveLinks(links(urls));

    notificationwidget *popup = report(code);
    QVERIFY(popup);
    QVERIFY(popup->isVisible());
    QCOMPARE(label(popup, "title")->text(), title);
    QCOMPARE(label(popup, "bodyRichText")->text(), body);
    QCOMPARE(button(popup, "updateButton")->text(), buttonText);

    QTest::mouseClick(button(popup, "updateButton"), Qt::LeftButton);
    // Compares the whole list, so a second opening from the same click would fail as well.
    QCOMPARE(m_opened, QStringList{opened});
    // The station lets go of the pop-up at once, while the window itself may last until its
    // deferred deletion, which cleanup() waits for.
    QVERIFY(!m_station->popup());
    QCOMPARE(m_events, (QStringList{"warningwidget.presented", "warningwidget.dismissed"}));
}

void TestWarningPopup::placement()
{
    // At x 1490 a 400 wide pop-up ends at 1890, 30 short of the area's 1920. At y 746 a 300 high
    // one ends at 1046, 6 past the area's 1040.
    QCOMPARE(warning_popup_position(QRect(0, 0, 1920, 1040), QSize(400, 300)), QPoint(1490, 746));
    // Measured from the origin, whatever the area's corner.
    QCOMPARE(warning_popup_position(QRect(100, 50, 1920, 1040), QSize(400, 300)),
             QPoint(1490, 746));

    // Starts before the report, because the lines checked below are written while the pop-up is
    // being placed and shown.
    TestSupport::LogCapture log;
    notificationwidget *popup = report(42);
    QVERIFY(popup);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Uses the size the pop-up really got, which depends on its texts and fonts, so no fixed
    // coordinates are expected.
    const QPoint place = warning_popup_position(available, popup->size());
    QCOMPARE(popup->pos(), place);
    QVERIFY(popup->size().width() <= 450);
    // The offscreen tray has no geometry: the pointer's offset is from 0.
    QCOMPARE(popup->pointer(trianglewidget::Bottom)->side(), int(trianglewidget::Bottom));
    // The offset is counted from the pop-up's left edge. With the tray at 0 and the pop-up at x
    // 300, for example, it is -300 + 12 = -288, to the left of the window.
    QCOMPARE(popup->pointer(trianglewidget::Bottom)->offset(), -place.x() + 12);
    // isVisibleTo() asks whether the pointer would show along with the pop-up. Of the two checked,
    // only the bottom one may.
    QVERIFY(!popup->pointer(trianglewidget::Top)->isVisibleTo(popup));
    QVERIFY(popup->pointer(trianglewidget::Bottom)->isVisibleTo(popup));
    QCOMPARE(log.count(QStringLiteral("TRACE WARNWIDGET - traypos    point{ x:0 y:0 }")), 1);
    QCOMPARE(log.count(QStringLiteral("TRACE WARNWIDGET - traypos(n) Bottom")), 1);
    // The ratio is logged as a whole number, cut off rather than rounded: 1.5 would read 1.
    QCOMPARE(log.count(QStringLiteral("TRACE WARNWIDGET - pixelratio %1")
                           .arg(int(qApp->devicePixelRatio()))),
             1);
    QCOMPARE(log.count(QStringLiteral("TRACE WARNWIDGET - this.pos   point{ x:%1 y:%2 }")
                           .arg(place.x())
                           .arg(place.y())),
             1);
    QCOMPARE(log.count(QStringLiteral("TRACE WARNWIDGET - ") + QString(55, QLatin1Char('-'))), 1);
    // This line comes from the station and must name the final place and size.
    QCOMPARE(log.count(QStringLiteral("WARN ES - presenting warning widget for "
                                      "Error::WritePaymentLock @ rect { x:%1 y:%2 - w:%3 h:%4 }")
                           .arg(place.x())
                           .arg(place.y())
                           .arg(popup->width())
                           .arg(popup->height())),
             1);

    // The post-show step's own press and moves leave it where it was.
    QTRY_VERIFY(popup->isDragLocked());
    QCOMPARE(popup->pos(), place);
    QVERIFY(popup->isVisible());
}

void TestWarningPopup::dragOnlyBeforePostShow()
{
    notificationwidget *popup = report(46);
    QVERIFY(popup);
    // Holds only because no event loop has run since report(). A wait placed before the drag would
    // let the post-show step lock it first.
    QVERIFY(!popup->isDragLocked());
    const QPoint start = popup->pos();
    const QPoint grip = popup->mapToGlobal(QPoint(20, 20));
    sendMouse(popup, QEvent::MouseButtonPress, grip);
    sendMouse(popup, QEvent::MouseMove, grip - QPoint(50, 40));
    sendMouse(popup, QEvent::MouseButtonRelease, grip - QPoint(50, 40));
    // The window follows the pointer by the same distance: from (300, 200) it would go to (250,
    // 160).
    QCOMPARE(popup->pos(), start - QPoint(50, 40));

    // The post-show step puts it back and locks dragging.
    QTRY_VERIFY(popup->isDragLocked());
    QCOMPARE(popup->pos(), start);
    // Taken anew after the pop-up has gone back, so that the second press lands inside it again.
    const QPoint again = popup->mapToGlobal(QPoint(20, 20));
    sendMouse(popup, QEvent::MouseButtonPress, again);
    sendMouse(popup, QEvent::MouseMove, again - QPoint(50, 40));
    sendMouse(popup, QEvent::MouseButtonRelease, again - QPoint(50, 40));
    QCOMPARE(popup->pos(), start);
}

void TestWarningPopup::theme()
{
    notificationwidget *plain = report(42);
    QVERIFY(plain);
    const QString plainButton = button(plain, "updateButton")->styleSheet();
    QVERIFY2(plainButton.contains(QLatin1String("border-radius: 8px;")), qPrintable(plainButton));
    QVERIFY(plainButton.contains(QLatin1String("background-color: #5F52BD;")));
    QVERIFY(plainButton.contains(QLatin1String("color: #ffffff;")));
    QCOMPARE(label(plain, "title")->styleSheet(), QStringLiteral("color: #5F52BD;"));
    QCOMPARE(label(plain, "bodyRichText")->styleSheet(), QStringLiteral("color: #45434c"));
    m_station->report_lock_error(Error(), Mftp::User()); // the lock ends: no delay

    RoundEdition edition;
    WhiteLabel::setInstance(&edition);
    notificationwidget *round = report(42);
    QVERIFY(round);
    const QString roundButton = button(round, "updateButton")->styleSheet();
    QVERIFY2(roundButton.contains(QLatin1String("border-radius: 20px;")), qPrintable(roundButton));
    // The background colour stands twice in the sheet, and both places have to take the edition's
    // value.
    QCOMPARE(roundButton.count(QLatin1String("background-color: #112233;")), 2);
    QVERIFY(roundButton.contains(QLatin1String("color: #aabbcc;")));
    QCOMPARE(label(round, "title")->styleSheet(), QStringLiteral("color: #445566;"));
    QCOMPARE(label(round, "bodyRichText")->styleSheet(), QStringLiteral("color: #778899"));
    // The heading really is drawn in the edition's colour.
    const QImage heading = label(round, "title")->grab().toImage();
    // Looks for one pixel of exactly the edition's link colour. One is enough, as the smoothed
    // edges of letters blend with the background; the search stops at the first match.
    bool found = false;
    for (int y = 0; y < heading.height() && !found; ++y) {
        for (int x = 0; x < heading.width() && !found; ++x)
            found = heading.pixelColor(x, y) == QColor(0x44, 0x55, 0x66);
    }
    QVERIFY(found);
    round->closePopup();
}

void TestWarningPopup::dismissals_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("events");
    const QString presented = QStringLiteral("warningwidget.presented");
    const QString dismissed = QStringLiteral("warningwidget.dismissed");
    QTest::newRow("close button") << "close button" << QStringList{presented, dismissed};
    QTest::newRow("action button") << "action button" << QStringList{presented, dismissed};
    QTest::newRow("window close") << "window close" << QStringList{presented, dismissed};
    // The station ending the lock is the one path that adds a third event, and it comes after the
    // dismissal.
    QTest::newRow("lock cleared") << "lock cleared"
                                  << QStringList{presented, dismissed, "warningwidget.resolved"};
}

void TestWarningPopup::dismissals()
{
    QFETCH(QString, path);
    QFETCH(QStringList, events);
    notificationwidget *popup = report(43);
    QVERIFY(popup);
    // Turns null when the pop-up is destroyed. The plain pointer does not, so it may be used only
    // until the event loop runs again.
    QPointer<notificationwidget> guard(popup);
    QSignalSpy closed(popup, &notificationwidget::closed);
    if (path == QLatin1String("close button"))
        QTest::mouseClick(button(popup, "closeButton"), Qt::LeftButton);
    else if (path == QLatin1String("action button"))
        QTest::mouseClick(button(popup, "updateButton"), Qt::LeftButton);
    else if (path == QLatin1String("window close"))
        QVERIFY(popup->close());
    else
        m_station->report_lock_error(Error(), Mftp::User());
    // The window is still there while its own event or signal unwinds.
    QVERIFY(guard);
    // A click on a button also closes the window, yet the signal must come once on each path, not
    // once for the click and once for the close.
    QCOMPARE(closed.count(), 1);
    QVERIFY(!popup->isVisible());
    QVERIFY(!m_station->popup());
    QCOMPARE(m_events, events);
    // Lets the event loop run, which is when the deferred deletion takes place.
    QTRY_VERIFY(guard.isNull());
}

void TestWarningPopup::screenshots_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("name");
    QTest::newRow("42") << 42 << kEmail << "warning-42";
    QTest::newRow("45") << 45 << kEmail << "warning-45";
    QTest::newRow("50") << 50 << kEmail << "warning-50";
    QTest::newRow("44, no texts") << 44 << kEmail << "warning-44";
    QTest::newRow("42, long address")
        << 42
        << QStringLiteral("maximilian.alexander.von-und-zu-lichtenberg-"
                          "haussmann@accounting.example-company.co.uk")
        << "warning-42-long-address";
}

void TestWarningPopup::screenshots()
{
    QFETCH(int, code);
    QFETCH(QString, email);
    QFETCH(QString, name);
    // Set before report(), since the factory reads it while making the pop-up.
    m_email = email;
    // 123 GiB is 132070244352 bytes, too many for a 32-bit int; the LL suffix makes the whole
    // product 64 bits wide.
    notificationwidget *popup = report(code, 123LL * 1024 * 1024 * 1024);
    QVERIFY(popup);
    // Waits for the post-show step, so the picture shows the pop-up in its settled state.
    QTRY_VERIFY(popup->isDragLocked());
    QVERIFY(popup->width() <= 450);
    QVERIFY(WindowTesting::saveScreenshot(popup, name));
    // The long address wraps inside the pop-up instead of widening it.
    QLabel *body = label(popup, "bodyRichText");
    QVERIFY(body->geometry().right() <= popup->width());
    popup->closePopup();
}

void TestWarningPopup::deviceBox_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("resets");
    QTest::addColumn<int>("kills");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("Reset") << "Reset" << 1 << 0
                           << "WARN ES - Starting reset after everything closed";
    QTest::newRow("Close") << "Close" << 0 << 1
                           << "WARN ES - Stopping application after everything closed";
    // Leaving the box with Escape has to act like Close: the application stops and nothing is
    // reset.
    QTest::newRow("Escape") << "Escape" << 0 << 1
                            << "WARN ES - Stopping application after everything closed";
}

void TestWarningPopup::deviceBox()
{
    QFETCH(QString, answer);
    QFETCH(int, resets);
    QFETCH(int, kills);
    QFETCH(QString, logLine);
    // Gives the station the real dialog for this test; cleanup() takes it away again.
    errorstation::setDeviceDeletedDialog(run_device_deleted_dialog);
    // Only the spies listen to these two signals here, so the reset and the stop are counted and
    // not carried out.
    QSignalSpy resetSpy(m_station.get(), &errorstation::reset_application);
    QSignalSpy killSpy(m_station.get(), &errorstation::kill_application);
    TestSupport::LogCapture log;

    // Answers the box once it is up, after a screenshot of it.
    QPointer<QMessageBox> seen;
    // Needed next to the guarded pointer, which is null both when the box never came up and when
    // it has gone again.
    bool shown = false;
    // Copied while the box is up, because the box no longer exists when the text is compared.
    QString informative;
    QTimer answering;
    // report_device_deleted() does not return while the modal box is open, so the answer has to
    // come from a timer that fires in the box's own event loop.
    answering.setInterval(10);
    connect(&answering, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped before the answer is given, so no later tick can answer a second time.
        answering.stop();
        seen = box;
        shown = true;
        informative = box->informativeText();
        QVERIFY(WindowTesting::saveScreenshot(box, QStringLiteral("device-deleted")));
        if (answer == QLatin1String("Escape")) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        // Buttons are matched by their visible text. The click only ends the box's loop; the box
        // is destroyed after this handler has returned.
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == answer)
                button->click();
        }
    });
    answering.start();
    m_station->report_device_deleted();
    // The second report must not ask or act again: the timer has stopped, so nothing would answer
    // another box, and the counts below still allow just one signal and one log line.
    m_station->report_device_deleted();
    QVERIFY(shown);
    QVERIFY(seen.isNull()); // closed and gone with the dialog's scope
    QCOMPARE(informative,
             QStringLiteral("The device has been deleted on the server.\n\nIn order to continue "
                            "operation the application configuration needs to be reset."));
    QCOMPARE(resetSpy.count(), resets);
    QCOMPARE(killSpy.count(), kills);
    QCOMPARE(log.count(logLine), 1);
}

// Widgets need a full QApplication, which this macro creates before the tests run.
QTEST_MAIN(TestWarningPopup)
#include "tst_warningpopup.moc"
