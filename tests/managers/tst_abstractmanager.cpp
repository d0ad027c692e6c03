/*
 * Checks the life cycle of a manager and its worker thread: start, graceful and immediate stop,
 * restart, failure, the periodic tick and destruction. A TestWorker counts its hook calls in a
 * Record that the test owns, and its atomic switches make the next work step fail, block or run
 * long. A TestManager counts the hooks on the manager's side. A typical test starts the worker,
 * waits for a first step, may flip a switch, stops, and then compares the counters with the
 * reported state. The Record has to be declared before the worker, since hooks write to it until
 * the thread ends.
 */
#include "managers/abstractmanager.h"
#include "support/logcapture.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

namespace {

// What a worker did, kept outside it so that a test can read it after the
// worker is gone.
struct Record
{
    std::atomic<int> inits{0};
    std::atomic<int> cleanups{0};
    std::atomic<int> steps{0};
    std::atomic<int> immediateStops{0};
    std::atomic<int> gracefulBegins{0};
    std::atomic<int> gracefulPolls{0};
    std::atomic<QThread *> stepThread{nullptr};
};

class TestWorker : public AbstractManagerWorker
{
public:
    explicit TestWorker(Record *record)
        : m_record(record)
    {}
    // The thread must end while this class is still whole: the hooks and the switches belong to
    // it, and a step that ran on into the base destructor would find them gone.
    ~TestWorker() override { stop(true); }

    // gracefulStopDone answers true from this poll on; -1: never.
    std::atomic<int> donePoll{1};
    // The next work step reports this failure, when set.
    std::atomic<int> failWith{-1};
    // The next work step waits for this semaphore.
    std::atomic<bool> blockStep{false};
    // Starts with no permits, so a blocked step waits until the test releases one.
    QSemaphore release;
    // The next work step runs until an immediate stop is asked for.
    std::atomic<bool> longStep{false};
    std::atomic<bool> longStepAborted{false};

protected:
    void init() override { m_record->inits.fetch_add(1); }
    void cleanup() override { m_record->cleanups.fetch_add(1); }
    void immediateStop() override { m_record->immediateStops.fetch_add(1); }
    void beginGracefulStop() override { m_record->gracefulBegins.fetch_add(1); }
    bool gracefulStopDone() override
    {
        // Polls count from 1. With donePoll 3 the first two calls answer false and the third true,
        // leaving gracefulPolls at 3; with -1 no poll succeeds.
        const int poll = m_record->gracefulPolls.fetch_add(1) + 1;
        const int done = donePoll.load();
        return done >= 0 && poll >= done;
    }
    void workStep() override
    {
        m_record->stepThread.store(QThread::currentThread());
        m_record->steps.fetch_add(1);
        // Each switch is taken with exchange, so it works for one step only, and a test that sees
        // it reset knows the step has picked it up. The step counter goes up first, so by then it
        // already includes this step.
        const int failure = failWith.exchange(-1);
        if (failure >= 0)
            emit workerFailure(static_cast<WorkerErrors>(failure));
        if (blockStep.exchange(false))
            release.acquire();
        if (longStep.exchange(false)) {
            // Looks at the stop flag every 5 ms. A graceful stop alone doesn't end this loop.
            while (!isImmediateStop())
                QThread::msleep(5);
            longStepAborted = true;
        }
    }

private:
    Record *m_record;
};

class TestManager : public AbstractManager
{
public:
    explicit TestManager(AbstractManagerWorker *worker)
        : AbstractManager(worker)
    {}
    std::atomic<int> preStarts{0};
    std::atomic<int> postStops{0};
    std::atomic<int> managerTicks{0};

protected:
    void processInbox() override
    {
        while (take()) {
        }
    }
    void preStart() override { preStarts.fetch_add(1); }
    void postStop() override { postStops.fetch_add(1); }
    void managerTick() override { managerTicks.fetch_add(1); }
};

class Content : public MessageContent
{
public:
    // The counter belongs to the test and must outlive the message, as the destructor writes to
    // it.
    explicit Content(std::atomic<int> *deaths)
        : m_deaths(deaths)
    {}
    ~Content() override { m_deaths->fetch_add(1); }
    bool hasPayload() const override { return false; }

private:
    std::atomic<int> *m_deaths;
};

// Takes plain ints so that a test can also compare with raw numbers, as in the 0, 0 of a manager
// whose worker is gone.
bool sameState(const AbstractManagerWorker::State &state, int run, int stopResult)
{
    return state.state == run && state.stopResult == stopResult;
}

} // namespace

class TestAbstractManager : public QObject
{
    Q_OBJECT

private slots:
    void startTwiceGivesOneThread();
    void immediateStop();
    void gracefulStop();
    void gracefulStopThatHangsBecomesImmediate();
    void longWorkStepAbortsWhenStopTurnsImmediate();
    void stuckWorkerStopIsBounded();
    void stopWithoutStart();
    void restartAfterStop();
    void managerStartAndStop();
    void workerFailure_data();
    void workerFailure();
    void workerDeletedFromOutside();
    void firstTickWithoutStart();
    void managerDestroyedWithWorkerRunning();
    void managerDestroyedWithAStuckWorker();
};

void TestAbstractManager::startTwiceGivesOneThread()
{
    Record record;
    TestWorker worker(&record);
    worker.start();
    worker.start();
    QTRY_VERIFY(record.steps.load() >= 2);
    QCOMPARE(record.inits.load(), 1);
    // The worker object is itself the thread, so its steps must run there and not on the caller's
    // thread.
    QCOMPARE(record.stepThread.load(), static_cast<QThread *>(&worker));
    QVERIFY(record.stepThread.load() != QThread::currentThread());
    // While the worker runs, the stop result already reads StoppedGracefully, so it has to be read
    // together with the state.
    QVERIFY(sameState(worker.state(),
                      AbstractManagerWorker::Running,
                      AbstractManagerWorker::StoppedGracefully));
    QVERIFY(worker.stop(true));
    QCOMPARE(record.inits.load(), 1);
    QCOMPARE(record.cleanups.load(), 1);
}

void TestAbstractManager::immediateStop()
{
    Record record;
    TestWorker worker(&record);
    worker.start();
    QTRY_VERIFY(record.steps.load() >= 1);

    QVERIFY(worker.stop(true));
    QVERIFY(worker.isFinished());
    QCOMPARE(record.immediateStops.load(), 1);
    // An immediate stop skips the graceful phase and goes straight to the immediate hook and the
    // cleanup.
    QCOMPARE(record.gracefulBegins.load(), 0);
    QCOMPARE(record.cleanups.load(), 1);
    QVERIFY(sameState(worker.state(),
                      AbstractManagerWorker::Stopped,
                      AbstractManagerWorker::StoppedImmediately));
}

void TestAbstractManager::gracefulStop()
{
    Record record;
    TestWorker worker(&record);
    worker.donePoll = 3;
    worker.start();
    QTRY_VERIFY(record.steps.load() >= 1);

    QVERIFY(worker.stop(false));
    QVERIFY(worker.isFinished());
    QCOMPARE(record.gracefulBegins.load(), 1);
    QCOMPARE(record.gracefulPolls.load(), 3);
    QCOMPARE(record.immediateStops.load(), 0);
    QCOMPARE(record.cleanups.load(), 1);
    QVERIFY(!worker.isImmediateStop());
    QVERIFY(sameState(worker.state(),
                      AbstractManagerWorker::Stopped,
                      AbstractManagerWorker::StoppedGracefully));
}

void TestAbstractManager::gracefulStopThatHangsBecomesImmediate()
{
    Record record;
    TestWorker worker(&record);
    worker.donePoll = -1; // in-flight work that never finishes
    // The graceful phase gets 600 ms, the immediate one after it up to 5000 ms. No step holds the
    // thread up here, so the whole stop ends well below 5 s.
    worker.setStopLimits(600, 5000);
    worker.start();
    QTRY_VERIFY(record.steps.load() >= 1);

    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(worker.stop(false));
    QVERIFY(elapsed.elapsed() < 5000);
    QVERIFY(worker.isFinished());
    // Both stop hooks run once here, since the stop begins gracefully and turns immediate at the
    // limit.
    QCOMPARE(record.gracefulBegins.load(), 1);
    QVERIFY(record.gracefulPolls.load() >= 1);
    QCOMPARE(record.immediateStops.load(), 1);
    QCOMPARE(record.cleanups.load(), 1);
    QVERIFY(sameState(worker.state(),
                      AbstractManagerWorker::Stopped,
                      AbstractManagerWorker::StoppedImmediately));
}

void TestAbstractManager::longWorkStepAbortsWhenStopTurnsImmediate()
{
    Record record;
    TestWorker worker(&record);
    worker.setStopLimits(400, 5000);
    worker.start();
    QTRY_VERIFY(record.steps.load() >= 1);
    worker.longStep = true;
    QTRY_VERIFY(!worker.longStep.load()); // the long step has begun

    // donePoll is 1 here, so an idle worker would stop gracefully at its first poll. The long step
    // keeps the thread from getting there, the 400 ms run out, and the flag that the loop looks at
    // turns true.
    QVERIFY(worker.stop(false));
    QVERIFY(worker.longStepAborted.load());
    QCOMPARE(record.immediateStops.load(), 1);
    QVERIFY(sameState(worker.state(),
                      AbstractManagerWorker::Stopped,
                      AbstractManagerWorker::StoppedImmediately));
}

void TestAbstractManager::stuckWorkerStopIsBounded()
{
    Record record;
    TestWorker worker(&record);
    worker.setStopLimits(200, 300);
    worker.start();
    QTRY_VERIFY(record.steps.load() >= 1);
    worker.blockStep = true;
    QTRY_VERIFY(!worker.blockStep.load()); // the step now waits

    // The step sits in the semaphore and can't see the stop, so stop gives up after its limits and
    // returns false with the state still Running.
    QVERIFY(!worker.stop(true));
    QVERIFY(!worker.isFinished());
    QCOMPARE(worker.state().state, int(AbstractManagerWorker::Running));

    // Without this permit the thread would never leave the step, and the second stop would fail as
    // well.
    worker.release.release();
    QVERIFY(worker.stop(true));
    QVERIFY(sameState(worker.state(),
                      AbstractManagerWorker::Stopped,
                      AbstractManagerWorker::StoppedImmediately));
}

void TestAbstractManager::stopWithoutStart()
{
    Record record;
    TestWorker worker(&record);
    // On a worker that never ran, stop succeeds and the result simply follows the argument. No
    // hook runs, as the three zero counters below show.
    QVERIFY(worker.stop(false));
    QVERIFY(sameState(worker.state(),
                      AbstractManagerWorker::Stopped,
                      AbstractManagerWorker::StoppedGracefully));
    QVERIFY(worker.stop(true));
    QVERIFY(sameState(worker.state(),
                      AbstractManagerWorker::Stopped,
                      AbstractManagerWorker::StoppedImmediately));
    QCOMPARE(record.inits.load(), 0);
    QCOMPARE(record.immediateStops.load(), 0);
    QCOMPARE(record.cleanups.load(), 0);
}

void TestAbstractManager::restartAfterStop()
{
    Record record;
    TestWorker worker(&record);
    worker.start();
    QTRY_VERIFY(record.steps.load() >= 1);
    QVERIFY(worker.stop(true));

    // The counters run on across restarts, so new steps show only against this earlier value.
    const int stepsBefore = record.steps.load();
    worker.start();
    // The new start puts the StoppedImmediately of the last stop back to StoppedGracefully.
    QVERIFY(sameState(worker.state(),
                      AbstractManagerWorker::Running,
                      AbstractManagerWorker::StoppedGracefully));
    QTRY_VERIFY(record.steps.load() > stepsBefore);
    QCOMPARE(record.inits.load(), 2);
    QVERIFY(worker.stop(false));
    QCOMPARE(record.cleanups.load(), 2);
}

void TestAbstractManager::managerStartAndStop()
{
    Record record;
    TestManager manager(new TestWorker(&record));
    QSignalSpy started(&manager, &AbstractManager::started);
    QSignalSpy stopped(&manager, &AbstractManager::stopped);
    QVERIFY(!manager.isRunning());

    manager.start();
    // No event loop has run since start, so the signal and preStart come from within the call
    // itself.
    QCOMPARE(started.count(), 1);
    QCOMPARE(manager.preStarts.load(), 1);
    QVERIFY(manager.isRunning());
    QVERIFY(sameState(manager.workerState(),
                      AbstractManagerWorker::Running,
                      AbstractManagerWorker::StoppedGracefully));
    QTRY_VERIFY(record.steps.load() >= 1);

    manager.stop(true);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(manager.postStops.load(), 1);
    QVERIFY(sameState(manager.workerState(),
                      AbstractManagerWorker::Stopped,
                      AbstractManagerWorker::StoppedImmediately));
    QVERIFY(manager.isRunning()); // cleared only by the orchestration
    QVERIFY(!manager.hasFailed());
}

void TestAbstractManager::workerFailure_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("fatal");
    // Code 0 is the fatal one: the manager emits unrecoverableError and counts as failed. Code 1
    // does neither.
    QTest::newRow("fatal") << 0 << true;
    QTest::newRow("other code") << 1 << false;
}

void TestAbstractManager::workerFailure()
{
    QFETCH(int, code);
    QFETCH(bool, fatal);
    Record record;
    auto *worker = new TestWorker(&record);
    TestManager manager(worker);
    QSignalSpy unrecoverable(&manager, &AbstractManager::unrecoverableError);
    manager.start();
    QTRY_VERIFY(record.steps.load() >= 1);

    worker->failWith = code;
    QTRY_VERIFY(worker->failWith.load() < 0); // reported from the worker thread
    // The report crosses to the manager's thread; the worker's next steps
    // come after it in the manager's queue.
    const int steps = record.steps.load();
    // With 5 steps counted this waits for the 7th. A later step can only begin once the failing
    // one has returned, so the signal has been emitted by then.
    QTRY_VERIFY(record.steps.load() > steps + 1);
    // Delivers what is still queued for this thread. Without it the row for the other code could
    // pass just because the report hadn't arrived yet.
    QTest::qWait(0);
    QCOMPARE(unrecoverable.count(), fatal ? 1 : 0);
    QCOMPARE(manager.hasFailed(), fatal);
    manager.stop(true);
}

void TestAbstractManager::workerDeletedFromOutside()
{
    Record record;
    auto *worker = new TestWorker(&record);
    TestManager manager(worker);
    QSignalSpy unrecoverable(&manager, &AbstractManager::unrecoverableError);

    // The manager notices the loss within the delete itself, with no event loop in between, and
    // turns it into an unrecoverable error.
    delete worker;
    QCOMPARE(unrecoverable.count(), 1);
    QVERIFY(manager.hasFailed());
    QVERIFY(!manager.worker());
    QVERIFY(sameState(manager.workerState(), 0, 0));

    // Start and stop go on without a worker.
    QSignalSpy started(&manager, &AbstractManager::started);
    QSignalSpy stopped(&manager, &AbstractManager::stopped);
    manager.start();
    manager.stop(false);
    QCOMPARE(started.count(), 1);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(record.inits.load(), 0);
}

// The tick runs from construction on, started or not: it purges the store
// and then calls managerTick.
void TestAbstractManager::firstTickWithoutStart()
{
    std::atomic<int> deaths{0};
    Record record;
    TestManager manager(new TestWorker(&record));
    // Nobody subscribes, yet the content lives on in the store until the tick purges it.
    manager.publish(std::make_unique<Message>(Message::None, std::make_unique<Content>(&deaths)));
    QCOMPARE(deaths.load(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(manager.managerTicks.load(), 1, 20000);
    // Needs no wait, because the purge came before the managerTick just counted.
    QCOMPARE(deaths.load(), 1);
    QCOMPARE(record.inits.load(), 0);
}

void TestAbstractManager::managerDestroyedWithWorkerRunning()
{
    Record record;
    {
        // The inner scope destroys the manager while the worker still runs; the Record outside it
        // keeps the counts readable.
        TestManager manager(new TestWorker(&record));
        manager.start();
        QTRY_VERIFY(record.steps.load() >= 1);
    }
    QCOMPARE(record.immediateStops.load(), 1);
    QCOMPARE(record.cleanups.load(), 1);
}

// A work step that outlives both stop limits: the thread is detached, never
// destroyed running (which would abort the process), and the worker goes once
// its step returns.
void TestAbstractManager::managerDestroyedWithAStuckWorker()
{
    Record record;
    auto *worker = new TestWorker(&record);
    worker->setStopLimits(100, 100);
    bool deleted = false;
    // Direct, so the flag is set at the moment the worker is destroyed and not when a queued call
    // gets handled.
    connect(
        worker,
        &QObject::destroyed,
        this,
        [&deleted] { deleted = true; },
        Qt::DirectConnection);
    TestSupport::LogCapture log;
    {
        TestManager manager(worker);
        manager.start();
        QTRY_VERIFY(record.steps.load() >= 1);
        worker->blockStep = true;
        QTRY_VERIFY(!worker->blockStep.load()); // the step now waits
    }
    QCOMPARE(log.count(QStringLiteral("its thread still runs; detached")), 1);
    // The worker pointer stays usable after the manager is gone, because the waiting step keeps
    // the worker alive until the release below. The order matters: the flag is checked before the
    // pointer is used.
    QVERIFY(!deleted);
    QVERIFY(worker->isRunning());
    QCOMPARE(record.cleanups.load(), 0);

    worker->release.release();
    // The stop asked for by the manager's destructor still stands: once the step returns, the
    // immediate stop and the cleanup run, and the worker is deleted.
    QTRY_VERIFY_WITH_TIMEOUT(deleted, 20000);
    QCOMPARE(record.cleanups.load(), 1);
    QCOMPARE(record.immediateStops.load(), 1);
}

QTEST_GUILESS_MAIN(TestAbstractManager)
#include "tst_abstractmanager.moc"
