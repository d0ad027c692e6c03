// The sync front object with its sync thread and the real engine (push
// server, the program's event factory with scripted confirmations): starts,
// stops, moves and queries in every order the application can ask them,
// each callback once and in order.

#include "enginerun.h"
#include "support/logcapture.h"
#include "sync/core/sync.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace SyncTest;

// Drives MSync::Sync from the main thread and writes down each callback as a line of text in the
// order it runs. The requests test reads a script of steps per row and compares that journal, the
// engine starts found in the log and the abort signals with the row's columns. The other test
// holds one engine event open, so that two stops are asked while it runs. The push side of the
// fixture is started once for the whole run, while its init and cleanup surround each row.
class TestFront : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void requests_data();
    void requests();
    void stopWhileAnEventRuns();

private:
    EngineFixture m_engine;
};

void TestFront::initTestCase()
{
    QVERIFY(m_engine.startPush());
}

void TestFront::init()
{
    QVERIFY(m_engine.init());
}

void TestFront::cleanup()
{
    m_engine.cleanup();
}

void TestFront::cleanupTestCase()
{
    MNote::stop();
}

// steps: what the application asks, in one go unless "settle" waits for
// every answer so far: start, stop, move (to a new parent), holdmove (a
// move held until release), query:<name>. answers: the callbacks in the
// order they ran, with the error code (and message where one is given) and
// a query's state.
void TestFront::requests_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("engineStarts");
    QTest::addColumn<int>("aborts");

    QTest::newRow("two starts") << "start start settle stop settle"
                                << QStringList{"start 0", "start 0", "stop 0"} << 1 << 1;
    QTest::newRow("stop during start")
        << "start stop settle" << QStringList{"start 0", "stop 0"} << 1 << 1;
    QTest::newRow("stop while idle") << "stop settle" << QStringList{"stop 0"} << 0 << 0;
    // The start is refused while the move is held, so its answer comes first. The move ends only
    // after release, with the Cancelled error that the held work returns. The engine never starts,
    // hence no engine start and no abort.
    QTest::newRow("start while moving")
        << "holdmove start release settle"
        << QStringList{"start 20 sync is moving. cannot start yet", "move 14"} << 0 << 0;
    // The move is refused with 20, so its work is never called. This row has no release, and an
    // accepted move would block in that work.
    QTest::newRow("move while running") << "start settle move settle stop settle"
                                        << QStringList{"start 0", "move 20", "stop 0"} << 1 << 1;
    // The two queries for the same name are not merged: each has its own answer.
    QTest::newRow("queries running")
        << "start settle query:a query:a query:b settle stop settle"
        << QStringList{"start 0", "query a 0 2", "query a 0 2", "query b 0 2", "stop 0"} << 1 << 1;
    QTest::newRow("queries stopped") << "start settle stop settle query:a settle"
                                     << QStringList{"start 0", "stop 0", "query a 29 2"} << 1 << 1;
    QTest::newRow("start again after a stop")
        << "start settle stop settle start settle stop settle"
        << QStringList{"start 0", "stop 0", "start 0", "stop 0"} << 2 << 2;
}

void TestFront::requests()
{
    QFETCH(QString, steps);
    QFETCH(QStringList, answers);
    QFETCH(int, engineStarts);
    QFETCH(int, aborts);

    TestSupport::LogCapture log;
    QStringList journal;
    // Counts the requests that owe a callback. A release owes none and is not counted. In "queries
    // running" the second settle waits for 1 start + 3 queries = 4 journal entries.
    int asked = 0;
    // Declared outside the inner block, like the log and the journal, because the move work and
    // the callbacks hold references to them and sync must be gone first.
    QSemaphore release;
    {
        MSync::Sync sync(QStringLiteral("https://127.0.0.1:1"), QString(), QString());
        QSignalSpy abortSpy(&sync, &MSync::Sync::abort_sync_downloads);
        QVERIFY(sync.loadSyncData(m_engine.folder->root()));
        // Stands in for the real move and waits for a permit. The semaphore keeps permits, so a
        // release that comes before the work has begun is not lost.
        sync.setMoveWork([&release](const MSync::syncdata &, const QString &, MSync::syncdata *) {
            release.acquire();
            return Error(Error::Cancelled, QStringLiteral("held"));
        });
        // Builds the callback for a start or a stop. The name is captured by value because the
        // callback outlives this call. A message is added for start alone, as in "start 20 sync is
        // moving. cannot start yet".
        const auto done = [&journal](const QString &what) {
            return [&journal, what](Error error) {
                journal.append(QStringLiteral("%1 %2").arg(what).arg(error.type())
                               + (what == QLatin1String("start") && !error.message().isEmpty()
                                      ? QStringLiteral(" ") + error.message()
                                      : QString()));
            };
        };
        for (const QString &step : steps.split(QLatin1Char(' '))) {
            if (step == QLatin1String("settle")) {
                // Runs the event loop until the answers have caught up. The loop over the steps
                // does not do so itself, so steps without a settle between them are asked back to
                // back.
                QTRY_COMPARE_WITH_TIMEOUT(journal.size(), asked, 15000);
            } else if (step == QLatin1String("start")) {
                ++asked;
                sync.start(done(QStringLiteral("start")));
            } else if (step == QLatin1String("stop")) {
                ++asked;
                sync.stop(done(QStringLiteral("stop")));
            } else if (step == QLatin1String("move") || step == QLatin1String("holdmove")) {
                ++asked;
                sync.move(m_engine.folder->path(QStringLiteral("elsewhere")),
                          [&journal](Error error, MSync::syncdata) {
                              journal.append(QStringLiteral("move %1").arg(error.type()));
                          });
            } else if (step == QLatin1String("release")) {
                release.release();
            } else if (step.startsWith(QLatin1String("query:"))) {
                ++asked;
                const QString name = step.mid(6);
                sync.query(m_engine.folder->root() + QLatin1Char('/') + name,
                           [&journal, name](Error error, QString, shellext::net::PathState state) {
                               journal.append(QStringLiteral("query %1 %2 %3")
                                                  .arg(name)
                                                  .arg(error.type())
                                                  .arg(int(state)));
                           });
            }
        }
        QCOMPARE(journal, answers);
        QCOMPARE(log.count(QStringLiteral("Starting with sync settings")), engineStarts);
        QCOMPARE(abortSpy.count(), aborts);
        QVERIFY(!sync.isRunning());
    }
    // Destroyed with its thread ended, never while it ran.
    QCOMPARE(log.count(QStringLiteral("did not end")), 0);
}

// A stop while an event runs: "sync is busy", the callback only after the
// event, the state file written again, abort_sync_downloads once.
void TestFront::stopWhileAnEventRuns()
{
    TestSupport::LogCapture log;
    Outcome held;
    held.hold = true;
    // Scripted before the start, so that the first event the engine makes is already a held one.
    m_engine.factory->script(held);
    MSync::Sync sync(QStringLiteral("https://127.0.0.1:1"), QString(), QString());
    QSignalSpy abortSpy(&sync, &MSync::Sync::abort_sync_downloads);
    QVERIFY(sync.loadSyncData(m_engine.folder->root()));
    bool started = false;
    sync.start([&started](Error error) { started = error.type() == Error::NoError; });
    QTRY_VERIFY_WITH_TIMEOUT(started, 10000);
    // A started event is needed here: a stop asked earlier would find nothing running and miss the
    // busy path.
    QTRY_VERIFY_WITH_TIMEOUT(m_engine.factory->last() && m_engine.factory->last()->hasStarted(),
                             10000);
    // With the file removed, its presence at the end can only come from a write made after this
    // point.
    QVERIFY(QFile::remove(m_engine.folder->stateFile()));

    int stops = 0;
    sync.stop([&stops](Error) { ++stops; });
    // The second stop is asked while the first is still pending. Both callbacks must run, hence
    // the 2 awaited below.
    sync.stop([&stops](Error) { ++stops; });
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("sync is busy. Will stop shortly")),
                              1,
                              10000);
    QCOMPARE(stops, 0);
    QVERIFY(sync.isRunning());

    OutcomeEvent *event = m_engine.factory->last();
    // Queued, so that complete() runs from the event loop of the thread the event lives in and not
    // from this one's call stack.
    QMetaObject::invokeMethod(
        event,
        [event] { event->complete(); },
        Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(stops, 2, 10000);
    QVERIFY(!sync.isRunning());
    QVERIFY(QFileInfo::exists(m_engine.folder->stateFile()));
    QCOMPARE(abortSpy.count(), 1);
    // Still the one held event: completing it while a stop is pending must not make the engine
    // begin another.
    QCOMPARE(m_engine.factory->count(), 1);
}

QTEST_GUILESS_MAIN(TestFront)
#include "tst_front.moc"
