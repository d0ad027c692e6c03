/*
 * Tests staying awake, suspend and resume notices and tray area restarts against a private D-Bus
 * daemon, on which the test itself plays logind and the tray watcher. Setup points the process at
 * that bus, opens a second connection for the fake services and sends the log to a file. The tests
 * then drive the real classes, wait for the answer to cross the bus, and compare signal counts,
 * the fake's records and fresh log lines. Qt Test runs the slots in declaration order, and
 * withoutLogind must come before the first slot that registers the fake.
 */
#include "foundation/log/logger.h"
#include "foundation/log/logsetup.h"
#include "foundation/platform/logind.h"
#include "foundation/platform/registry.h"
#include "foundation/platform/sleepmanager.h"
#include "foundation/platform/windowseventcatcher.h"
#include "foundation/platform/winpowermanager.h"
#include "foundation/whitelabel.h"
#include "support/fakelogind.h"
#include "support/privatebus.h"

#include <QDBusConnection>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestPower : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void withoutLogind();
    void keepsAwakeWithLogind();
    void quickToggleLeavesNoLock();
    void disabledManagerOnlyWarns();
    void suspendAndResume();
    void otherPowerEvents_data();
    void otherPowerEvents();
    void trayAreaRestart();

private:
    QStringList logLines();
    bool registerFakeLogind();

    QTemporaryDir m_dir;
    std::unique_ptr<TestSupport::PrivateBus> m_bus;
    std::unique_ptr<QDBusConnection> m_fakeConnection;
    TestSupport::FakeLogind m_logind;
    // Bytes of the log already read. It is applied to the raw bytes before decoding, so it must
    // not be counted in characters.
    int m_logOffset = 0;
};

void TestPower::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_bus = std::make_unique<TestSupport::PrivateBus>();
    if (!m_bus->start(m_dir.path()))
        QSKIP("dbus-daemon is not installed or did not start: no private bus to test on");
    // Before anything in this process opens a bus.
    m_bus->useForThisProcess();
    m_fakeConnection = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(m_bus->address, QStringLiteral("fake-services")));
    QVERIFY(m_fakeConnection->isConnected());
    // Opens the shared system bus connection, which Qt keeps for the whole process, so it may come
    // only after the switch to the private bus.
    QVERIFY(QDBusConnection::systemBus().isConnected());

    QVERIFY(setup_log4qt(1,
                         10 * 1024 * 1024,
                         m_dir.path() + QStringLiteral("/test.log"),
                         static_cast<int>(Log::Level::Debug),
                         LogToFile));
    logLines(); // skips the start-up lines
}

// The lines logged since the last call, without their time and thread.
QStringList TestPower::logLines()
{
    QFile file(m_dir.path() + QStringLiteral("/test.log"));
    // The offset stays as it is here, so a later call still returns the lines missed now.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    const QString fresh = QString::fromUtf8(text.mid(m_logOffset));
    m_logOffset = text.size();
    QStringList lines;
    for (const QString &line : fresh.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Cuts through the first "] ": in "[x] INFO a" it stands at 2, and the text from 4 on is
        // kept. simplified() then reduces padding to single spaces, which the expected lines rely
        // on.
        const int at = line.indexOf(QLatin1String("] "));
        lines << line.mid(at + 2).simplified();
    }
    return lines;
}

bool TestPower::registerFakeLogind()
{
    return m_logind.registerOn(*m_fakeConnection);
}

// With a bus but no logind on it, the lines are logged and nothing else
// happens.
void TestPower::withoutLogind()
{
    Platform::LogindSleepInhibitor inhibitor;
    QSignalSpy held(&inhibitor, &Platform::LogindSleepInhibitor::heldChanged);
    // acquire only starts the request, so it succeeds even here; the failure comes back later
    // through the event loop, which the wait keeps running.
    QVERIFY(inhibitor.acquire(QStringLiteral("test"), QStringLiteral("testing")));
    QTRY_VERIFY_WITH_TIMEOUT(!inhibitor.isPending(), 30000);
    QVERIFY(!inhibitor.isHeld());
    QCOMPARE(held.count(), 0);
    QVERIFY(
        logLines()
            .filter(QStringLiteral("WARN preventsleep - Unable to inhibit sleep through logind"))
            .size()
        == 1);

    sleepmanager manager;
    QVERIFY(manager.isEnabled());
    // The argument reads the other way round from the log: false asks to stay awake and logs
    // "enabled", true allows sleep and logs "disabled".
    manager.setPreventSleep(false);
    manager.setPreventSleep(true);
    QCOMPARE(logLines(),
             QStringList({QStringLiteral("INFO preventsleep - enabled"),
                          QStringLiteral("INFO preventsleep - disabled")}));
}

void TestPower::keepsAwakeWithLogind()
{
    QVERIFY(registerFakeLogind());
    m_logind.calls.clear();
    sleepmanager manager;

    // A repeated request in the same direction must add neither a second lock nor a second log
    // line.
    manager.setPreventSleep(false);
    manager.setPreventSleep(false);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.heldLocks, 1, 30000);
    QCOMPARE(m_logind.calls.size(), 1);
    QCOMPARE(m_logind.calls.first().what, QStringLiteral("sleep:idle"));
    QCOMPARE(m_logind.calls.first().mode, QStringLiteral("block"));
    QVERIFY(!m_logind.calls.first().why.isEmpty());
    QCOMPARE(logLines(), QStringList{QStringLiteral("INFO preventsleep - enabled")});

    manager.setPreventSleep(true);
    manager.setPreventSleep(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.heldLocks, 0, 30000);
    QCOMPARE(logLines(), QStringList{QStringLiteral("INFO preventsleep - disabled")});

    // A new transfer takes a new lock.
    manager.setPreventSleep(false);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.heldLocks, 1, 30000);
    QCOMPARE(m_logind.calls.size(), 2);
    manager.setPreventSleep(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.heldLocks, 0, 30000);
    QCOMPARE(logLines(),
             QStringList({QStringLiteral("INFO preventsleep - enabled"),
                          QStringLiteral("INFO preventsleep - disabled")}));
}

// Allowing sleep again before logind has answered must not leave the lock
// held once the answer comes.
void TestPower::quickToggleLeavesNoLock()
{
    QVERIFY(registerFakeLogind());
    m_logind.calls.clear();
    Platform::LogindSleepInhibitor inhibitor;
    QSignalSpy held(&inhibitor, &Platform::LogindSleepInhibitor::heldChanged);
    QVERIFY(inhibitor.acquire(QStringLiteral("test"), QStringLiteral("testing")));
    // No event loop runs between the two calls, so the answer cannot have been handled yet.
    inhibitor.release();
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.calls.size(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!inhibitor.isPending(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.heldLocks, 0, 30000);
    QVERIFY(!inhibitor.isHeld());
    QCOMPARE(held.count(), 0);

    // The same object must still work after the cancelled request.
    QVERIFY(inhibitor.acquire(QStringLiteral("test"), QStringLiteral("testing")));
    QVERIFY(held.wait(30000));
    QCOMPARE(held.last().first().toBool(), true);
    QVERIFY(inhibitor.isHeld());
    QCOMPARE(m_logind.heldLocks, 1);
    inhibitor.release();
    // The inhibitor reports its own release at once, within the call, while the fake's count may
    // follow later.
    QCOMPARE(held.last().first().toBool(), false);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.heldLocks, 0, 30000);
}

// "sleepManagerEnabled" false when the manager is made: every request is
// refused with a warning, logind is never asked, and changing the setting
// later changes nothing for this manager.
void TestPower::disabledManagerOnlyWarns()
{
    QVERIFY(registerFakeLogind());
    m_logind.calls.clear();
    const QString key = Registry::applicationKey();
    QVERIFY(Registry::setValue(key, QStringLiteral("sleepManagerEnabled"), false));
    sleepmanager manager;
    // Set back right after construction: the manager must keep what it read then, and the managers
    // made later in this run must be enabled.
    QVERIFY(Registry::setValue(key, QStringLiteral("sleepManagerEnabled"), true));
    QVERIFY(!manager.isEnabled());

    manager.setPreventSleep(false);
    manager.setPreventSleep(true);
    QCoreApplication::processEvents();
    const QString warning = QStringLiteral("WARN preventsleep - Disregarding sleep toggle request "
                                           "because the sleepmanager is disabled");
    QCOMPARE(logLines(), QStringList({warning, warning}));

    // An enabled manager asks logind at once; the disabled one never did.
    sleepmanager enabled;
    enabled.setPreventSleep(false);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.calls.size(), 1, 30000);
    enabled.setPreventSleep(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.heldLocks, 0, 30000);
    QCOMPARE(m_logind.calls.first().who, WhiteLabel::instance()->productName());
    // Moves the offset past this manager's lines, so that they do not turn up in a later
    // comparison.
    logLines();
}

// The fake's PrepareForSleep crosses the bus as logind's would: true announces a suspend, false a
// resume. Each must raise its own signal once and leave the other alone.
void TestPower::suspendAndResume()
{
    QVERIFY(registerFakeLogind());
    sleepmanager manager;
    QSignalSpy suspended(&manager, &sleepmanager::windowsSuspended);
    QSignalSpy resumed(&manager, &sleepmanager::windowsResumed);
    QSignalSpy powerSuspended(MWinPowerManager::instance(), &MWinPowerManager::suspended);

    emit m_logind.PrepareForSleep(true);
    QVERIFY(suspended.wait(30000));
    QCOMPARE(resumed.count(), 0);
    QCOMPARE(powerSuspended.count(), 1);

    emit m_logind.PrepareForSleep(false);
    QVERIFY(resumed.wait(30000));
    QCOMPARE(suspended.count(), 1);
    QCOMPARE(resumed.count(), 1);
}

void TestPower::otherPowerEvents_data()
{
    QTest::addColumn<qulonglong>("event");
    QTest::addColumn<QString>("line");

    QTest::newRow("query suspend") << 0ULL << "PBT_APMQUERYSUSPEND";
    QTest::newRow("resume suspend") << 7ULL << "PBT_APMRESUMESUSPEND";
    QTest::newRow("resume automatic") << 18ULL << "PBT_APMRESUMEAUTOMATIC";
    // An event without a name here is logged with its number in decimal: 0x8013 is 32768 + 19 =
    // 32787.
    QTest::newRow("power setting change")
        << 0x8013ULL << "INVALID MESSAGE FROM POWER WATCHER 32787";
}

// Queued, as the platform's event source would post them.
void TestPower::otherPowerEvents()
{
    QFETCH(qulonglong, event);
    QFETCH(QString, line);
    // Must come before the call: Qt Test fails the slot if this exact debug message does not
    // appear by its end.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(line));
    // Returns false if the method does not exist or its argument type cannot be queued, so a
    // renamed method is noticed here.
    QVERIFY(QMetaObject::invokeMethod(MWinPowerManager::instance(),
                                      "windows_other",
                                      Qt::QueuedConnection,
                                      Q_ARG(WPARAM, static_cast<WPARAM>(event))));
    QCoreApplication::processEvents();
}

// The watcher's name appearing on the bus stands for the tray area coming up. The second round
// shows that the catcher goes on watching after the name has gone.
void TestPower::trayAreaRestart()
{
    MWindowsEventCatcher *catcher = MWindowsEventCatcher::instance();
    QCOMPARE(MWindowsEventCatcher::instance(), catcher);
    QSignalSpy created(catcher, &MWindowsEventCatcher::TaskBarCreated);
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    for (int round = 1; round <= 2; ++round) {
        QVERIFY(m_fakeConnection->registerService(watcher));
        QTRY_COMPARE_WITH_TIMEOUT(created.count(), round, 30000);
        QVERIFY(m_fakeConnection->unregisterService(watcher));
    }
}

QTEST_GUILESS_MAIN(TestPower)
#include "tst_power.moc"
