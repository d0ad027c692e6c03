// The warning station between the application core and the warning pop-up:
// which stop it asks for, when the pop-up appears (after the core has
// carried the stop out), what the dismissal history holds back on its
// clock, and the answer to a deleted device. The pop-up is a recording
// stand-in behind the installed factory; the core is a small stand-in that
// handles the four requests as the application object does, over a sync
// front that stops when the test says so.
#include "errors/errorstation.h"
#include "support/logcapture.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Records what the station does with it; emits closed when closed.
class RecordingPopup : public QObject, public errorstation::WarningPopup
{
    Q_OBJECT

public:
    explicit RecordingPopup(int code)
        : lockCode(code)
    {}

    void present() override { ++presented; }
    QRect popupGeometry() const override { return QRect(1490, 746, 400, 300); }
    void closePopup() override
    {
        ++closes;
        emit closed();
    }
    QMetaObject::Connection onClosed(QObject *context, std::function<void()> handler) override
    {
        return connect(this, &RecordingPopup::closed, context, std::move(handler));
    }

    // What the user's close does: the window emits closed, and goes on
    // using itself afterwards.
    void userCloses()
    {
        emit closed();
        touchedAfterClose = lockCode;
    }

    const int lockCode;
    int presented = 0;
    int closes = 0;
    int touchedAfterClose = 0;

signals:
    void closed();
};

// The application core's handling of the four requests: everything stops
// at once (the step runs right away), sync only once the sync front has
// stopped (at once when it is idle), and the step of a start runs once the
// start has been asked for.
class FakeCore : public QObject
{
    Q_OBJECT

public:
    explicit FakeCore(errorstation *station)
    {
        connect(station,
                &errorstation::stop_everything,
                this,
                [this](errorstation::after_func after) {
                    requests << QStringLiteral("stop_everything");
                    after();
                });
        connect(station,
                &errorstation::stop_only_sync,
                this,
                [this](errorstation::after_func after) {
                    requests << QStringLiteral("stop_only_sync");
                    if (syncRunning)
                        pendingSyncStops.append(std::move(after));
                    else
                        after();
                });
        connect(station,
                &errorstation::start_everything,
                this,
                [this](errorstation::after_func after) {
                    requests << QStringLiteral("start_everything");
                    after();
                });
        connect(station, &errorstation::kill_application, this, [this] {
            requests << QStringLiteral("kill_application");
        });
    }

    // The sync front reports that it has stopped.
    void completeSyncStop()
    {
        syncRunning = false;
        for (const errorstation::after_func &after : std::exchange(pendingSyncStops, {}))
            after();
    }

    bool syncRunning = false;
    QStringList requests;
    QList<errorstation::after_func> pendingSyncStops;
};

} // namespace

class TestErrorStation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void locks_data();
    void locks();
    void clearedLockForgetsDismissals();
    void delays_data();
    void delays();
    void dismissalInsideClosedSignal();
    void deletedDeviceAsksOnce_data();
    void deletedDeviceAsksOnce();

private:
    // Deletes the pop-ups the station let go of; true when none is left.
    bool popupsFreed();
    RecordingPopup *lastPopup() const { return m_popups.isEmpty() ? nullptr : m_popups.last(); }

    QList<QPointer<RecordingPopup>> m_popups;
    QStringList m_events;
    int m_notices = 0;
};

void TestErrorStation::init()
{
    m_popups.clear();
    m_events.clear();
    m_notices = 0;
    errorstation::setWarningPopupFactory([this](const Error &lock, const Mftp::User &) {
        auto *popup = new RecordingPopup(lock.type());
        m_popups.append(popup);
        QPointer<RecordingPopup> guard(popup);
        // As the real factory: freed later, never inside its own signal.
        return std::shared_ptr<errorstation::WarningPopup>(popup, [guard](auto *) {
            if (guard)
                guard->deleteLater();
        });
    });
    errorstation::setUsageReporter([this](const QString &event) { m_events << event; });
    errorstation::setDeviceDeletedNotice([this] { ++m_notices; });
}

void TestErrorStation::cleanup()
{
    errorstation::setDeviceDeletedDialog({});
    errorstation::setWarningPopupFactory({});
    errorstation::setUsageReporter({});
    errorstation::setDeviceDeletedNotice({});
    QVERIFY(popupsFreed());
}

bool TestErrorStation::popupsFreed()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<RecordingPopup> &popup : std::as_const(m_popups)) {
        if (popup)
            return false;
    }
    return true;
}

void TestErrorStation::locks_data()
{
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<bool>("syncRunning");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<int>("popupsBeforeSyncStop");
    QTest::addColumn<QList<int>>("popupCodes");
    QTest::addColumn<bool>("popupUp");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("currentLock");
    QTest::addColumn<int>("alreadyDisplayed");

    const QString stopSync = QStringLiteral("stop_only_sync");
    const QString presented = QStringLiteral("warningwidget.presented");
    QTest::newRow("42 with sync running, pop-up after the sync stop")
        << QList<int>{42} << true << QStringList{stopSync} << 0 << QList<int>{42} << true
        << QStringList{presented} << 42 << 0;
    // A user without sync: the core runs the step at once.
    QTest::newRow("42 with sync off")
        << QList<int>{42} << false << QStringList{stopSync} << 1 << QList<int>{42} << true
        << QStringList{presented} << 42 << 0;
    QTest::newRow("46 stops everything, pop-up at once")
        << QList<int>{46} << true << QStringList{"stop_everything"} << 1 << QList<int>{46} << true
        << QStringList{presented} << 46 << 0;
    QTest::newRow("52, a pop-up without texts")
        << QList<int>{52} << false << QStringList{stopSync} << 1 << QList<int>{52} << true
        << QStringList{presented} << 52 << 0;
    QTest::newRow("the same lock while the pop-up is up")
        << QList<int>{42, 42} << false << QStringList{stopSync, stopSync} << 1 << QList<int>{42}
        << true << QStringList{presented} << 42 << 1;
    QTest::newRow("another lock while the pop-up is up keeps it")
        << QList<int>{42, 46} << false << QStringList{stopSync, "stop_everything"} << 1
        << QList<int>{42} << true << QStringList{presented} << 46 << 1;
    QTest::newRow("0 while locked with the pop-up up")
        << QList<int>{42, 0} << false << QStringList{stopSync, "start_everything"} << 1
        << QList<int>{42} << false
        << QStringList{presented, "warningwidget.dismissed", "warningwidget.resolved"} << 0 << 0;
    QTest::newRow("0 when not locked") << QList<int>{0} << false << QStringList{} << 0
                                       << QList<int>{} << false << QStringList{} << 0 << 0;
}

void TestErrorStation::locks()
{
    QFETCH(QList<int>, codes);
    QFETCH(bool, syncRunning);
    QFETCH(QStringList, requests);
    QFETCH(int, popupsBeforeSyncStop);
    QFETCH(QList<int>, popupCodes);
    QFETCH(bool, popupUp);
    QFETCH(QStringList, events);
    QFETCH(int, currentLock);
    QFETCH(int, alreadyDisplayed);

    QTemporaryDir appData;
    errorstation station(appData.path());
    FakeCore core(&station);
    core.syncRunning = syncRunning;
    TestSupport::LogCapture log;

    for (int code : std::as_const(codes))
        station.report_lock_error(Error(Error::ErrorType(code), QString()), Mftp::User());
    QCOMPARE(m_popups.size(), popupsBeforeSyncStop);
    core.completeSyncStop();

    QCOMPARE(core.requests, requests);
    QList<int> shown;
    for (const QPointer<RecordingPopup> &popup : std::as_const(m_popups)) {
        shown << popup->lockCode;
        QCOMPARE(popup->presented, 1);
    }
    QCOMPARE(shown, popupCodes);
    QCOMPARE(station.popup() != nullptr, popupUp);
    QCOMPARE(m_events, events);
    QCOMPARE(station.currentLockError().type(), currentLock);
    if (!popupCodes.isEmpty()) {
        const QString presenting = QStringLiteral("WARN ES - presenting warning widget for ");
        QCOMPARE(log.matching(presenting).size(), 1);
        QVERIFY(log.matching(presenting)
                    .first()
                    .endsWith(QStringLiteral(" @ rect { x:1490 y:746 - w:400 h:300 }")));
    }
    QCOMPARE(log.count(QStringLiteral("TRACE ES - already a warning displayed")), alreadyDisplayed);
    if (!popupUp)
        QVERIFY(popupsFreed());
}

// A lock that ends forgets the dismissals: the same lock back at once is
// shown again at once.
void TestErrorStation::clearedLockForgetsDismissals()
{
    QTemporaryDir appData;
    errorstation station(appData.path());
    FakeCore core(&station);
    const Error lock(Error::WritePaymentLock, QString());

    station.report_lock_error(lock, Mftp::User());
    lastPopup()->userCloses();
    station.report_lock_error(lock, Mftp::User());
    QCOMPARE(m_popups.size(), 1); // delayed

    station.report_lock_error(Error(), Mftp::User());
    QCOMPARE(core.requests.last(), QStringLiteral("start_everything"));
    station.report_lock_error(lock, Mftp::User());
    QCOMPARE(m_popups.size(), 2);
    QVERIFY(station.popup());
    // Without a pop-up on screen the clear says nothing about it.
    QCOMPARE(m_events,
             (QStringList{"warningwidget.presented",
                          "warningwidget.dismissed",
                          "warningwidget.presented"}));
}

void TestErrorStation::delays_data()
{
    QTest::addColumn<int>("dismissedCode");
    QTest::addColumn<int>("dismissals");
    QTest::addColumn<int>("reportedCode");
    QTest::addColumn<qint64>("secondsLater");
    QTest::addColumn<bool>("newStation");
    QTest::addColumn<bool>("shown");

    const qint64 hour = 3600;
    QTest::newRow("one dismissal, 23 h") << 42 << 1 << 42 << 23 * hour << false << false;
    QTest::newRow("one dismissal, 24 h") << 42 << 1 << 42 << 24 * hour << false << true;
    QTest::newRow("two dismissals, 47 h") << 42 << 2 << 42 << 47 * hour << false << false;
    QTest::newRow("two dismissals, 48 h") << 42 << 2 << 42 << 48 * hour << false << true;
    QTest::newRow("three dismissals, 71 h") << 42 << 3 << 42 << 71 * hour << false << false;
    QTest::newRow("three dismissals, 72 h") << 42 << 3 << 42 << 72 * hour << false << true;
    QTest::newRow("four dismissals, 71 h") << 42 << 4 << 42 << 71 * hour << false << false;
    QTest::newRow("four dismissals, 72 h") << 42 << 4 << 42 << 72 * hour << false << true;
    QTest::newRow("42 dismissed, 46 shown") << 42 << 1 << 46 << qint64(0) << false << true;
    // The clock was set back an hour behind the dismissal.
    QTest::newRow("a dismissal in the future") << 42 << 1 << 42 << -hour << false << true;
    QTest::newRow("a new station forgets") << 42 << 3 << 42 << qint64(0) << true << true;
}

void TestErrorStation::delays()
{
    QFETCH(int, dismissedCode);
    QFETCH(int, dismissals);
    QFETCH(int, reportedCode);
    QFETCH(qint64, secondsLater);
    QFETCH(bool, newStation);
    QFETCH(bool, shown);

    QTemporaryDir appData;
    qint64 now = 1'800'000'000;
    auto station = std::make_unique<errorstation>(appData.path());
    station->setClock([&now] { return now; });
    auto core = std::make_unique<FakeCore>(station.get());
    const Error dismissed{Error::ErrorType(dismissedCode), QString()};
    for (int i = 0; i < dismissals; ++i) {
        now += 100 * 3600; // past any delay
        station->report_lock_error(dismissed, Mftp::User());
        QCOMPARE(m_popups.size(), i + 1);
        lastPopup()->userCloses();
        QVERIFY(!station->popup());
    }
    if (newStation) {
        station = std::make_unique<errorstation>(appData.path());
        station->setClock([&now] { return now; });
        core = std::make_unique<FakeCore>(station.get());
    }

    TestSupport::LogCapture log;
    now += secondsLater;
    station->report_lock_error(Error(Error::ErrorType(reportedCode), QString()), Mftp::User());
    QCOMPARE(station->popup() != nullptr, shown);
    QCOMPARE(m_popups.size(), dismissals + (shown ? 1 : 0));
    QCOMPARE(log.count(QStringLiteral("TRACE ES - delaying warning: ")), shown ? 0 : 1);
}

// Every way a pop-up goes leaves none alive, and the pop-up that emitted
// closed goes on running after the station let go of it (ASan watches).
void TestErrorStation::dismissalInsideClosedSignal()
{
    QTemporaryDir appData;
    errorstation station(appData.path());
    FakeCore core(&station);
    TestSupport::LogCapture log;

    station.report_lock_error(Error(Error::ReadPaymentLock, QString()), Mftp::User());
    QPointer<RecordingPopup> first = lastPopup();
    first->userCloses();
    QVERIFY(!station.popup());
    QCOMPARE(first->touchedAfterClose, 46);
    QVERIFY(popupsFreed());
    QCOMPARE(log.count(QStringLiteral("WARN ES - warning widget dismissed")), 1);
    QCOMPARE(log.count(QStringLiteral("TRACE ESWH - adding new dismissal for warning: ")), 1);

    // A later closed of a pop-up let go of reaches nobody.
    station.report_lock_error(Error(Error::ReadExpireLock, QString()), Mftp::User());
    RecordingPopup *second = lastPopup();
    second->userCloses();
    second->userCloses();
    QCOMPARE(log.count(QStringLiteral("WARN ES - warning widget dismissed")), 2);

    // The lock ends with the pop-up up: closed through its slot.
    station.report_lock_error(Error(Error::ReadBrechLock, QString()), Mftp::User());
    QPointer<RecordingPopup> third = lastPopup();
    station.report_lock_error(Error(), Mftp::User());
    QCOMPARE(third->closes, 1);
    QVERIFY(!station.popup());
    QCOMPARE(log.count(QStringLiteral("TRACE ESWH - clearing warnings")), 1);
    QVERIFY(popupsFreed());
}

void TestErrorStation::deletedDeviceAsksOnce_data()
{
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<int>("resets");
    QTest::addColumn<int>("kills");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("Reset") << true << true << 1 << 0
                           << "WARN ES - Starting reset after everything closed";
    QTest::newRow("Close") << true << false << 0 << 1
                           << "WARN ES - Stopping application after everything closed";
    // Without a dialog (no windows) everything just stays stopped.
    QTest::newRow("no dialog") << false << false << 0 << 0
                               << "WARN ES - Device was deleted; everything stopped";
}

void TestErrorStation::deletedDeviceAsksOnce()
{
    QFETCH(bool, dialog);
    QFETCH(bool, reset);
    QFETCH(int, resets);
    QFETCH(int, kills);
    QFETCH(QString, logLine);
    QTemporaryDir appData;
    errorstation station(appData.path());
    int asked = 0;
    if (dialog)
        errorstation::setDeviceDeletedDialog([&asked, reset] {
            ++asked;
            return reset;
        });
    // The core runs the step once it has asked everything to stop.
    int stops = 0;
    connect(&station,
            &errorstation::stop_everything,
            this,
            [&stops](errorstation::after_func after) {
                ++stops;
                after();
            });
    QSignalSpy resetSpy(&station, &errorstation::reset_application);
    QSignalSpy killSpy(&station, &errorstation::kill_application);
    TestSupport::LogCapture log;

    station.report_device_deleted();
    station.report_device_deleted();
    QCOMPARE(stops, 2);
    QCOMPARE(asked, dialog ? 1 : 0);
    QCOMPARE(m_notices, 1); // the tray hears it once
    QCOMPARE(resetSpy.count(), resets);
    QCOMPARE(killSpy.count(), kills);
    QCOMPARE(log.count(logLine), 1);
}

QTEST_MAIN(TestErrorStation)
#include "tst_errorstation.moc"
