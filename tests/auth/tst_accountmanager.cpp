// Account polling against the test service, with a clock the test moves:
// the spacing of pokes, the checking guard, the poll timer, failures, and
// the thread the answers run on.
#include "auth/accountmanager.h"
#include "foundation/settings/mwsettings.h"
#include "mftp/net/tlsconfig.h"
#include "mftp/request/requestcore.h"
#include "mftp/stub.h"
#include "support/logcapture.h"
#include "support/testservice.h"
#include "support/testtoken.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

using TestSupport::Fault;
using TestSupport::RecordedRequest;
using TestSupport::Reply;

namespace {

// The user name in it is the one set in initTestCase(), and pokesAreSpaced() expects the usage of
// 250 in the value that updated() carries, so the text and that test change together.
const QByteArray AccountXml = "<user><username>testuser</username><capacity>1000</capacity>"
                              "<usage>250</usage></user>";
// Serves as the handler's route, the key of the faults and the filter of accountRequests(). Its
// last part has to equal the user name given to MWSettings.
const char AccountPath[] = "/mfs/testuser";

// Time stands still until the test moves it; delayed calls run when it
// passes their due time.
struct FakeClock : AccountManager::Clock
{
    // Keeps the delay as asked for beside the due time, so a test can compare the exact wait
    // without knowing what the clock read at that moment.
    struct Call
    {
        qint64 due;
        int delay;
        QPointer<QObject> context;
        std::function<void()> call;
    };

    qint64 elapsedMs() const override { return now; }
    void singleShot(int ms, QObject *context, std::function<void()> call) override
    {
        // With the clock at 601000 (ten minutes after the start value of 1000) and a delay of
        // 1200000, the call is due at 1801000.
        calls.append({now + ms, ms, context, std::move(call)});
    }
    void advance(qint64 ms)
    {
        now += ms;
        // The index stays put after a removal, because takeAt() moves the next entry into its
        // place. The size is read anew in each round, so a call may append another one while it
        // runs; that one is looked at in the same pass.
        for (int i = 0; i < calls.size();) {
            if (calls.at(i).due <= now) {
                const Call due = calls.takeAt(i);
                // A context object that has been destroyed turns the pointer null, and its call is
                // dropped, as with a real single-shot timer.
                if (due.context)
                    due.call();
            } else {
                ++i;
            }
        }
    }

    qint64 now = 1000;
    QList<Call> calls;
};

// 64 bits wide, as the clock is; the recorded delays are int, hence the casts where the two are
// compared.
constexpr qint64 Minute = 60 * 1000;

} // namespace

// Most tests pair a manager with a FakeClock of their own and judge it by three things: the
// delayed calls the clock holds, the updated() signal, and the number of account requests the
// shared service has seen.
class AccountManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void pokesAreSpaced();
    void pokeAfterThirtyOneMinutesChecksAtOnce();
    void refreshesAMinuteApart();
    void forcePokeWhileCheckingRestartsSpacing();
    void startTwiceKeepsOneTimer();
    void failedRequestEmitsNothing();
    void answersRunOnTheAccountThread();

private:
    int accountRequests() const;
    // A manager on this thread whose check has been answered.
    std::unique_ptr<AccountManager> checkedManager(std::shared_ptr<FakeClock> clock);

    TestSupport::TestService m_service;
};

void AccountManagerTest::initTestCase()
{
    QVERIFY(m_service.start());
    QVERIFY(TLSConfig(m_service.authority().certificatePem()).isValid());
    const QString base = QStringLiteral("https://") + m_service.hostAndPort();
    Mftp::ServerRoots roots;
    roots[QStringLiteral("default")][QStringLiteral("default")] = base;
    Mftp::set_server_roots(roots);
    Mftp::set_user_agent("Desktop_Test 1.0");
    TestSupport::startTokenManager();
    TestSupport::giveToken(QStringLiteral("token-1"));
    Mftp::start_worker();
    MWSettings::instance()->setUname(QStringLiteral("testuser"));
    m_service.setHandler("GET", QString::fromLatin1(AccountPath), [](const RecordedRequest &) {
        return Reply::ok(AccountXml);
    });
}

// Runs before each test, so request counts start from zero and neither a fault nor a held-back
// reply of an earlier test reaches the next one.
void AccountManagerTest::init()
{
    m_service.clearFaults();
    m_service.releaseStalls();
    m_service.clearRequests();
}

// Counts the account path alone; whatever else the program asks of the service, such as tokens,
// does not disturb the expected numbers.
int AccountManagerTest::accountRequests() const
{
    int count = 0;
    for (const RecordedRequest &request : m_service.requests())
        count += request.path == AccountPath ? 1 : 0;
    return count;
}

// Leaves the clock where it stood at the check, so callers can read every later advance() as time
// since the last check. One request has been counted by then. A check without an answer gives
// null, which callers must test before use.
std::unique_ptr<AccountManager> AccountManagerTest::checkedManager(std::shared_ptr<FakeClock> clock)
{
    auto manager = std::make_unique<AccountManager>(clock);
    // The spy has to exist before check(), or an early signal would be lost.
    QSignalSpy updated(manager.get(), &AccountManager::updated);
    manager->check();
    if (!updated.wait(10000))
        return nullptr;
    return manager;
}

void AccountManagerTest::pokesAreSpaced()
{
    auto clock = std::make_shared<FakeClock>();
    std::unique_ptr<AccountManager> manager = checkedManager(clock);
    QVERIFY(manager);
    QSignalSpy updated(manager.get(), &AccountManager::updated);
    QCOMPARE(accountRequests(), 1);

    clock->advance(10 * Minute);
    manager->poke();
    QCOMPARE(clock->calls.size(), 1);
    // Half an hour between checks, less the ten minutes that have passed.
    QCOMPARE(clock->calls.first().delay, int(20 * Minute));
    clock->advance(5 * Minute);
    manager->poke();
    manager->poke();
    QCOMPARE(clock->calls.size(), 1); // one delayed check covers them all

    // 10 + 5 + 15 minutes reach the due time exactly, and a call due now already runs.
    clock->advance(15 * Minute);
    QVERIFY(updated.wait(10000));
    QCOMPARE(accountRequests(), 2);
    QCOMPARE(updated.first().first().value<Mftp::User>().usage, qint64(250));

    // The delayed check counts as a check: the next poke waits again.
    clock->advance(Minute);
    manager->poke();
    QCOMPARE(clock->calls.size(), 1);
    // 30 minutes less the one since the delayed check. The list holds one call again because
    // advance() took the earlier one out.
    QCOMPARE(clock->calls.first().delay, int(29 * Minute));
    // Gives a request sent by mistake the time to arrive before the count is compared.
    QTest::qWait(50);
    QCOMPARE(accountRequests(), 2);
}

void AccountManagerTest::pokeAfterThirtyOneMinutesChecksAtOnce()
{
    auto clock = std::make_shared<FakeClock>();
    std::unique_ptr<AccountManager> manager = checkedManager(clock);
    QVERIFY(manager);
    QSignalSpy updated(manager.get(), &AccountManager::updated);
    clock->advance(31 * Minute);
    manager->poke();
    // 31 minutes are past the half hour, so the check goes out directly and nothing is left with
    // the clock.
    QVERIFY(clock->calls.isEmpty());
    QVERIFY(updated.wait(10000));
    QCOMPARE(accountRequests(), 2);
}

// A refresh after work that changed the account (a backup or a sync burst
// ended) reads it at once when the last read is a minute old; sooner, once
// at the minute mark for every refresh in between.
void AccountManagerTest::refreshesAMinuteApart()
{
    auto clock = std::make_shared<FakeClock>();
    std::unique_ptr<AccountManager> manager = checkedManager(clock);
    QVERIFY(manager);
    QSignalSpy updated(manager.get(), &AccountManager::updated);

    // By name, as the program calls it (queued, from the GUI thread).
    const auto refresh = [&] {
        // The manager lives on this thread, so the call runs before invokeMethod() returns and the
        // clock can be looked at right after. The result is false when no such invokable method
        // exists, which catches a renamed one.
        return QMetaObject::invokeMethod(manager.get(), "refresh");
    };
    clock->advance(20 * 1000);
    QVERIFY(refresh());
    QVERIFY(refresh());
    QCOMPARE(clock->calls.size(), 1);
    // One minute less the 20 seconds since the last read; the second refresh adds no call of its
    // own.
    QCOMPARE(clock->calls.first().delay, 40 * 1000);
    QTest::qWait(50);
    QCOMPARE(accountRequests(), 1);
    clock->advance(40 * 1000);
    QVERIFY(updated.wait(10000));
    QCOMPARE(accountRequests(), 2);

    clock->advance(61 * 1000);
    QVERIFY(refresh());
    QCOMPARE(clock->calls.size(), 0);
    QVERIFY(updated.wait(10000));
    QCOMPARE(accountRequests(), 3);
    // A poke still keeps its own half hour from the last read.
    manager->poke();
    QCOMPARE(clock->calls.size(), 1);
    // The clock has not moved since the read just answered, so the full spacing remains.
    QCOMPARE(clock->calls.first().delay, int(30 * Minute));
}

void AccountManagerTest::forcePokeWhileCheckingRestartsSpacing()
{
    TestSupport::LogCapture log;
    auto clock = std::make_shared<FakeClock>();
    AccountManager manager(clock);
    QSignalSpy updated(&manager, &AccountManager::updated);
    // The reply stops after its headers, which keeps the first check open while the clock moves
    // on.
    m_service.setFault(QString::fromLatin1(AccountPath), Fault::stallAfterHeaders(AccountXml));
    manager.check();
    QTRY_COMPARE_WITH_TIMEOUT(m_service.activeStalls(), 1, 10000);

    clock->advance(20 * Minute);
    manager.force_poke();
    QCOMPARE(log.count(QStringLiteral("TRACE ACMNGR - Already checking")), 1);
    // 31 minutes after the first check, but 11 after the forced one.
    clock->advance(11 * Minute);
    manager.poke();
    QCOMPARE(clock->calls.size(), 1);
    // 30 less 11. Counted from the first check, the 31 minutes would have left nothing to wait
    // for.
    QCOMPARE(clock->calls.first().delay, int(19 * Minute));

    m_service.releaseStalls();
    QVERIFY(updated.wait(10000));
    QCOMPARE(updated.size(), 1);
    // The forced poke met the guard: it moved the start of the spacing but sent no request.
    QCOMPARE(accountRequests(), 1);
}

void AccountManagerTest::startTwiceKeepsOneTimer()
{
    TestSupport::LogCapture log;
    AccountManager manager(std::make_shared<FakeClock>());
    manager.stop(); // before any start: nothing
    manager.start();
    manager.start();
    QList<QTimer *> timers = manager.findChildren<QTimer *>();
    QCOMPARE(timers.size(), 1);
    QVERIFY(timers.first()->isActive());
    QCOMPARE(timers.first()->interval(), AccountManager::PollIntervalMs);
    // Logged once for two calls, so the second start() found the polling already running.
    QCOMPARE(log.count(QStringLiteral("starting polling every 7200 seconds")), 1);

    manager.stop();
    QVERIFY(!timers.first()->isActive());
    manager.start();
    QCOMPARE(manager.findChildren<QTimer *>().size(), 1);
    // The timer found earlier is active again: a restart reuses it instead of making another.
    QVERIFY(timers.first()->isActive());
    QTest::qWait(100);
    QCOMPARE(accountRequests(), 0); // starting never checks at once
}

void AccountManagerTest::failedRequestEmitsNothing()
{
    TestSupport::LogCapture log;
    AccountManager manager(std::make_shared<FakeClock>());
    QSignalSpy updated(&manager, &AccountManager::updated);
    // The fault is used up by one request, so the second check below reaches the normal handler.
    m_service.setFault(QString::fromLatin1(AccountPath), Fault::status(500).times(1));
    manager.check();
    // A failure emits no signal to wait for; the log line is the sign that it has been dealt with.
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("WARN ACMNGR - Unable to start account "
                                                       "check : ")),
                              1,
                              10000);
    QCOMPARE(updated.size(), 0);
    // The guard is down again: the next check goes out.
    manager.check();
    QVERIFY(updated.wait(10000));
}

void AccountManagerTest::answersRunOnTheAccountThread()
{
    QThread accountThread;
    accountThread.setObjectName(QStringLiteral("account"));
    accountThread.start();
    // Made without a parent, since moveToThread() refuses an object that has one.
    auto *manager = new AccountManager(std::make_shared<FakeClock>());
    manager->moveToThread(&accountThread);
    QThread *emittedOn = nullptr;
    QAtomicInt emitted;
    // The direct connection matters: the slot runs on whichever thread emits. A queued one would
    // run on the manager's thread in any case and prove nothing.
    connect(
        manager,
        &AccountManager::updated,
        manager,
        [&emittedOn, &emitted](const Mftp::User &) {
            emittedOn = QThread::currentThread();
            // The thread is stored before this ordered increment, so once the test reads 1 with
            // loadAcquire() it also sees the pointer.
            emitted.fetchAndAddOrdered(1);
        },
        Qt::DirectConnection);
    // Queued, so that start() runs on the manager's thread; a QTimer can only be started from the
    // thread it lives in.
    QMetaObject::invokeMethod(manager, "start", Qt::QueuedConnection);
    QMetaObject::invokeMethod(manager, "force_poke", Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(emitted.loadAcquire(), 1, 10000);
    QCOMPARE(emittedOn, &accountThread);
    QMetaObject::invokeMethod(manager, "deleteLater", Qt::QueuedConnection);
    accountThread.quit();
    // A QThread must not be destroyed while it still runs.
    QVERIFY(accountThread.wait(10000));
}

QTEST_MAIN(AccountManagerTest)
#include "tst_accountmanager.moc"
