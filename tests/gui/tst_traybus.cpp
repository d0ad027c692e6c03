// The tray on a desktop's session bus, wired by the application object as
// the program wires it: Qt's status-notifier item registered with a stand-in
// watcher whose host reads its tooltip, registered again when the watcher
// restarts; balloons as "Notify" calls to a stand-in notification service;
// the sleep inhibitor taken from a stand-in logind while files move; photo
// notices of the push channel once the start-up is done.
//
// Qt's tray speaks the status-notifier protocol only through the platform
// theme of a desktop platform, which the offscreen platform does not have:
// this test runs on Qt's X11 platform against an X server of its own, with a
// message bus of its own as session and system bus.
#include "../mftp/pushfixture.h"
#include "app/applicationstate.h"
#include "app/mivraworld.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/tray/systemtray.h"
#include "mftp/mnote/mnote.h"
#include "notifications/notificationcenter.h"
#include "support/fakedesktop.h"
#include "support/fakelogind.h"
#include "support/logcapture.h"
#include "support/privatebus.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <atomic>
#include <memory>

class TestTrayBus : public QObject
{
    Q_OBJECT

public:
    explicit TestTrayBus(const QString &busAddress)
        : m_busAddress(busAddress)
    {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void itemRegistersAndToolTipFollows();
    void restartedWatcherGetsIconAgain();
    void oneInhibitorPerTransferRun();
    void backupBalloon_data();
    void backupBalloon();
    void photoNoticesOnceStarted();

private:
    // Shows a balloon of its own and waits for its "Notify": every one sent
    // before it has arrived by then. The "Notify" calls from `from` on, the
    // marker's last; empty when it did not come.
    QList<TestSupport::FakeDesktop::Notification> notificationsUpToMarker(int from);

    QString m_busAddress;
    QTranslator m_catalogue;
    std::unique_ptr<TestSupport::FakeDesktop> m_desktop;
    std::unique_ptr<QDBusConnection> m_logindConnection;
    TestSupport::FakeLogind m_logind;
    PushFixture m_push;
    std::atomic<qint64> m_now{1700000000000};
    std::unique_ptr<MivraWorld> m_world;
    MWSystemTray *m_tray = nullptr;
    QString m_item; // the tray's item name on the bus
};

namespace {

const QString markerTitle = QStringLiteral("marker");

} // namespace

void TestTrayBus::initTestCase()
{
    if (m_busAddress.isEmpty())
        QSKIP("Xvfb or dbus-daemon is not installed or did not start: no desktop to test on");
    QVERIFY(m_catalogue.load(qEnvironmentVariable("MIVRA_EN_CATALOGUE")));
    QVERIFY(QCoreApplication::installTranslator(&m_catalogue));

    // The desktop first: Qt looks for a tray host once, when the first tray
    // icon of the process is made.
    m_desktop = std::make_unique<TestSupport::FakeDesktop>(m_busAddress);
    QVERIFY(m_desktop->start());
    m_logindConnection = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(m_busAddress, QStringLiteral("fake-logind")));
    QVERIFY(m_logind.registerOn(*m_logindConnection));

    QVERIFY(m_push.start());
    MNote::setup(QStringLiteral("Desktop_Test 1.0.0.1 Linux x86_64"),
                 m_push.server.address(),
                 true,
                 PushFixture::periods());
    // The centre's timer runs; only its clock is the test's.
    notifications::notificationcenter::instance()->setClock([this] { return m_now.load(); });

    m_world = std::make_unique<MivraWorld>();
    QVERIFY(m_world->setup_appdir());
    m_world->setup_errorhub();
    m_world->setup_models();
    m_world->setup_tray();
    m_tray = tray_icon();
    QVERIFY(m_tray);
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
}

void TestTrayBus::cleanupTestCase()
{
    m_world.reset();
    MNote::stop();
}

QList<TestSupport::FakeDesktop::Notification> TestTrayBus::notificationsUpToMarker(int from)
{
    const int sent = m_desktop->notifications().size();
    m_tray->NewTrayMessage(Mivra::TrayMessage(markerTitle, QStringLiteral("-"), [] {}));
    const bool marked = QTest::qWaitFor(
        [this, sent] {
            const auto all = m_desktop->notifications();
            return all.size() > sent && all.last().summary == markerTitle;
        },
        30000);
    return marked ? m_desktop->notifications().mid(from)
                  : QList<TestSupport::FakeDesktop::Notification>();
}

void TestTrayBus::itemRegistersAndToolTipFollows()
{
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop->registrations().size(), 1, 30000);
    m_item = m_desktop->registrations().first();
    QVERIFY2(m_item.startsWith(QLatin1String("org.kde.StatusNotifierItem-")), qPrintable(m_item));
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop->toolTip(m_item), m_tray->toolTip(), 30000);

    m_tray->SetupCompleted();
    // The hub raises its signals queued.
    QVERIFY(Mivra::ApplicationState::setNetConnected(true));
    m_tray->setScannerIdle(true);
    m_tray->setRunState(1);
    QTRY_COMPARE(m_tray->line1()->text(), QStringLiteral("Up to date"));
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop->toolTip(m_item), m_tray->toolTip(), 30000);
    QVERIFY(m_tray->toolTip().endsWith(QLatin1String("Up to date")));

    QVERIFY(Mivra::ApplicationState::setNetConnected(false));
    QTRY_COMPARE(m_tray->line1()->text(), QStringLiteral("Not connected"));
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop->toolTip(m_item), m_tray->toolTip(), 30000);
    QVERIFY(Mivra::ApplicationState::setNetConnected(true));
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop->toolTip(m_item), m_tray->toolTip(), 30000);
    QVERIFY(m_desktop->iconReads() > 0);
}

void TestTrayBus::restartedWatcherGetsIconAgain()
{
    QVERIFY(!m_item.isEmpty());
    TestSupport::LogCapture log;
    const int before = m_desktop->registrations().size();
    QVERIFY(m_desktop->restartWatcher());
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral(
                                  "Windows explorer crashed or restarted. Show tray icon again")),
                              1,
                              30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_desktop->registrations().size() > before, 30000);
    QCOMPARE(m_desktop->registrations().last(), m_item);
    QVERIFY(m_tray->isVisible());
}

// The machine stays awake while files move: one lock a run, released when
// the run ends or is paused.
void TestTrayBus::oneInhibitorPerTransferRun()
{
    m_logind.calls.clear();
    for (int run = 1; run <= 2; ++run) {
        m_tray->uploadProgress(Count(0, 0), Count(3, 3000), 0);
        m_tray->uploadProgress(Count(1, 1000), Count(3, 3000), 0);
        m_tray->downloadProgress(Count(0, 0), Count(1, 10), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_logind.heldLocks, 1, 30000);
        m_tray->downloadProgress(Count(1, 10), Count(1, 10), 0);
        m_tray->uploadProgress(Count(3, 3000), Count(3, 3000), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_logind.heldLocks, 0, 30000);
        QCOMPARE(m_logind.calls.size(), run);
    }
    QCOMPARE(m_logind.calls.first().what, QStringLiteral("sleep:idle"));
    QCOMPARE(m_logind.calls.first().mode, QStringLiteral("block"));

    m_tray->uploadProgress(Count(0, 0), Count(2, 20), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.heldLocks, 1, 30000);
    m_tray->ApplicationPaused();
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.heldLocks, 0, 30000);
    m_tray->uploadProgress(Count(2, 20), Count(2, 20), 0);
    m_tray->ApplicationResumed();
    QCOMPARE(m_logind.calls.size(), 3);
}

void TestTrayBus::backupBalloon_data()
{
    QTest::addColumn<bool>("notify");
    QTest::newRow("balloons on") << true;
    QTest::newRow("notifyOnCompletedTransfer false") << false;
}

// A backup's report through the notification centre and the application
// state to the desktop's notification service.
void TestTrayBus::backupBalloon()
{
    QFETCH(bool, notify);
    MWSettings::instance()->setNotifyOnCompletedTransfer(notify);
    TestSupport::LogCapture log;
    const int before = m_desktop->notifications().size();
    m_world->backup_finished(QStringLiteral("Documents"), Count(7, 7000));
    // Handed on at the centre's next tick once two quiet seconds have passed.
    m_now += 2001;
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Backup complete - ")), 1, 10000);
    MWSettings::instance()->setNotifyOnCompletedTransfer(true);

    const auto shown = notificationsUpToMarker(before);
    QVERIFY(!shown.isEmpty());
    if (!notify) {
        QCOMPARE(shown.size(), 1); // the marker alone
        return;
    }
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.first().summary, QStringLiteral("Backup complete"));
    QCOMPARE(shown.first().body, QStringLiteral("7 files were uploaded."));
    QCOMPARE(shown.first().timeout, 10000);
}

// Once the start-up is done the tray listens on the push channel: a photos
// event becomes one balloon titled with the photo application's name, other
// kinds none. Done again after a resume adds no second listener.
void TestTrayBus::photoNoticesOnceStarted()
{
    MWSettings *settings = MWSettings::instance();
    QCOMPARE(m_push.server.connectionCount(), 0);
    TestSupport::LogCapture log;
    settings->setStartupMode(StartupMode::Done);
    QCOMPARE(log.count(QStringLiteral("TRACE TRAY - hooking into mnote")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_push.server.subscriberCount(), 1, 30000);
    settings->setStartupMode(StartupMode::Paused);
    settings->setStartupMode(StartupMode::Done);

    const QJsonObject photos{{"share_uri", "a1b2c3"},
                             {"messages",
                              QJsonObject{{"en", "Anna shared 3 photos with you"},
                                          {"nb", "Anna delte 3 bilder med deg"}}}};
    const int before = m_desktop->notifications().size();
    QCOMPARE(m_push.server.sendToSubscribers(
                 PushFixture::eventText("PATH", "NEW_UPLOAD", QUuid::createUuid())),
             1);
    QCOMPARE(m_push.server.sendToSubscribers(
                 PushFixture::eventText("META", "SUBSCRIPTION_CHANGE", QUuid::createUuid())),
             1);
    QCOMPARE(m_push.server.sendToSubscribers(PushFixture::eventText("PHOTOS",
                                                                    "DesktopNotification",
                                                                    QUuid::createUuid(),
                                                                    photos)),
             1);
    QTRY_VERIFY_WITH_TIMEOUT(m_desktop->notifications().size() > before, 30000);
    const auto shown = notificationsUpToMarker(before);
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.first().summary, WhiteLabel::instance()->photoAppName());
    QCOMPARE(shown.first().body, QStringLiteral("Anna shared 3 photos with you"));
    QCOMPARE(shown.first().timeout, 10000);
}

int main(int argc, char **argv)
{
    // Before the application object, which opens the display and may open
    // the session bus as it starts.
    QTemporaryDir busFolder;
    TestSupport::PrivateDisplay display;
    TestSupport::PrivateBus bus;
    const bool ready = busFolder.isValid() && display.start() && bus.start(busFolder.path());
    if (ready) {
        qputenv("DISPLAY", display.display.toUtf8());
        qputenv("QT_QPA_PLATFORM", "xcb");
        bus.useForThisProcess();
    }
    QApplication app(argc, argv);
    TestTrayBus test(ready ? bus.address : QString());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_traybus.moc"
