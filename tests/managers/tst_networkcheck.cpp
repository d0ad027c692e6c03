/*
 * Takes a worker's credential check through its states one step at a time. While the current pair
 * differs from the verified one, a step sends one request; when the reply is in, the next step
 * either adopts the pair or starts a quarantine. The check runs on the worker's thread, so the
 * tests send each check call there and wait for it to return. Each test gets a new worker and
 * counts the requests that reached the test service.
 */
#include "managers/abstractnetworkmanagerworker.h"
#include "servicefixture.h"

#include <QElapsedTimer>
#include <QTest>

#include <functional>

using TestSupport::RecordedRequest;
using TestSupport::Reply;

namespace {

class CheckWorker : public AbstractNetworkManagerWorker
{
public:
    // The worker starts with an empty password, and its current and verified pairs are equal until
    // a test sets another pair.
    CheckWorker()
        : AbstractNetworkManagerWorker(QStringLiteral("TestUser"), QString(), Mftp::Device())
    {}
    // Stops the thread here, while the overrides below still exist; by the time the base
    // destructor runs they are gone.
    ~CheckWorker() override { stop(true); }

protected:
    // Left empty so that the worker's own step does not move the check on between two calls of
    // step().
    void workStep() override {}
    bool gracefulStopDone() override { return true; }
};

} // namespace

// The connectivity check, one step at a time, run on the worker's thread
// against the test service standing in for the web host.
class TestNetworkCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void equalPairsSendNothing();
    void successAdoptsThePair();
    void failureQuarantines();

private:
    // Runs fn on the worker thread and waits for it.
    void onWorker(const std::function<void()> &fn);
    int state();
    void step()
    {
        onWorker([this] { m_worker->checkConnectivity(); });
    }
    bool waitForState(int wanted, int ms = 10000);
    int checkRequests() const;

    ServiceFixture m_fixture;
    std::unique_ptr<CheckWorker> m_worker;
};

void TestNetworkCheck::initTestCase()
{
    QVERIFY(m_fixture.start());
    // The port is asked for once the service has started, and set before init() creates the first
    // worker.
    qputenv("MIVRA_DEV_PORT", QByteArray::number(m_fixture.service.port()));
}

void TestNetworkCheck::init()
{
    m_fixture.reset();
    // The tests set different replies for the same path, so a handler from an earlier test must
    // not remain.
    m_fixture.service.clearHandlers();
    m_worker = std::make_unique<CheckWorker>();
    m_worker->start();
    // onWorker() blocks until the worker's thread serves the call, so the thread has to be running
    // first.
    QTRY_COMPARE(m_worker->state().state, int(AbstractManagerWorker::Running));
}

void TestNetworkCheck::cleanup()
{
    QVERIFY(m_worker->stop(true));
    m_worker.reset();
}

void TestNetworkCheck::onWorker(const std::function<void()> &fn)
{
    // Since the call returns after fn has finished, the lambdas may capture locals by reference.
    // Calling this from the worker's own thread would deadlock.
    QVERIFY(QMetaObject::invokeMethod(m_worker.get(), fn, Qt::BlockingQueuedConnection));
}

int TestNetworkCheck::state()
{
    int value = -1;
    onWorker([&] { value = m_worker->checkState(); });
    return value;
}

bool TestNetworkCheck::waitForState(int wanted, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        // Each look is a blocking call into the worker. This suits states that last until the next
        // step(); one shorter than the 10 ms pause could be missed.
        if (state() == wanted)
            return true;
        QTest::qWait(10);
    }
    return false;
}

int TestNetworkCheck::checkRequests() const
{
    int count = 0;
    for (const RecordedRequest &request : m_fixture.service.requests())
        count += request.path.startsWith("/mfs/") ? 1 : 0;
    return count;
}

void TestNetworkCheck::equalPairsSendNothing()
{
    for (int i = 0; i < 3; ++i)
        step();
    QCOMPARE(state(), int(AbstractNetworkManagerWorker::CheckIdle));
    // Gives a request sent by mistake time to arrive before counting.
    QTest::qWait(50);
    QCOMPARE(checkRequests(), 0);
}

void TestNetworkCheck::successAdoptsThePair()
{
    m_fixture.service.setHandler("GET",
                                 QStringLiteral("/mfs/testuser"),
                                 [](const RecordedRequest &) { return Reply::ok("<mfs/>"); });
    // The name has capitals, yet path and header below carry "testuser", while the adopted pair
    // keeps the original spelling. The colon in the password is harmless because Basic
    // authentication splits at the first colon.
    const AbstractNetworkManagerWorker::Credentials pair(QStringLiteral("TestUser"),
                                                         QStringLiteral("p:ss"));
    onWorker([&] { m_worker->setCurrentCredentials(pair); });

    step();
    QCOMPARE(state(), int(AbstractNetworkManagerWorker::CheckInFlight));
    step(); // in flight: nothing more goes out
    // At this point the pair has passed but is not yet verified; that takes one more step.
    QVERIFY(waitForState(AbstractNetworkManagerWorker::CheckSucceeded));
    QCOMPARE(checkRequests(), 1);

    const RecordedRequest request = m_fixture.service.lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QByteArray("/mfs/testuser"));
    QCOMPARE(request.header("Accept"), QByteArray("application/xml"));
    QCOMPARE(request.header("User-Agent"), QByteArray("Desktop_Client"));
    QCOMPARE(request.header("Authorization"),
             QByteArray("Basic ") + QByteArray("testuser:p:ss").toBase64());

    step(); // adopts the pair
    QCOMPARE(state(), int(AbstractNetworkManagerWorker::CheckIdle));
    AbstractNetworkManagerWorker::Credentials verified;
    onWorker([&] { verified = m_worker->verifiedCredentials(); });
    QCOMPARE(verified, pair);
    // Both pairs are equal again, so this step sends nothing and the count stays at 1.
    step();
    QTest::qWait(50);
    QCOMPARE(checkRequests(), 1);
}

void TestNetworkCheck::failureQuarantines()
{
    m_fixture.service.setHandler("GET",
                                 QStringLiteral("/mfs/testuser"),
                                 [](const RecordedRequest &) {
                                     return Reply::error(401, 401, "Unauthorized");
                                 });
    onWorker([&] {
        // Short enough for the test to see the quarantine end.
        m_worker->setQuarantineMsecs(300);
        m_worker->setCurrentCredentials({QStringLiteral("testuser"), QStringLiteral("wrong")});
    });
    step();
    QVERIFY(waitForState(AbstractNetworkManagerWorker::CheckFailed));
    step();
    QCOMPARE(state(), int(AbstractNetworkManagerWorker::CheckQuarantined));
    step(); // quarantined: nothing goes out
    QCOMPARE(checkRequests(), 1);
    // Waiting does not call step(), so the quarantine ends through time alone.
    QVERIFY(waitForState(AbstractNetworkManagerWorker::CheckIdle, 5000));
    step(); // the pairs still differ: a new request
    QTRY_COMPARE_WITH_TIMEOUT(checkRequests(), 2, 10000);
    AbstractNetworkManagerWorker::Credentials verified;
    onWorker([&] { verified = m_worker->verifiedCredentials(); });
    // The refused pair was not adopted: the verified password is still the empty one from the
    // constructor.
    QCOMPARE(verified.second, QString());
}

QTEST_GUILESS_MAIN(TestNetworkCheck)
#include "tst_networkcheck.moc"
