/*
 * Tests the stage that holds a watch's events back before handing them on. The tests emit
 * Watch::changed by hand, and the stage takes each event in at once and emits it through its own
 * changed signal after the wait, while the test runs the event loop. They check timing, order,
 * unchanged content, and what happens to held events when the stage is destroyed. The last test
 * covers make_event on its own. Beyond the type registration the tests share no state, so each can
 * run alone.
 */
#include "backup/watcher/filesystemwatcherdelayer.h"
#include "backup/watcher/watch.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {

// newEventWhileOlderFallDue splits this in half, so half of it must still be enough to keep two
// events' due times apart.
constexpr int kWait = 100; // ms, in place of the real ten seconds

Event eventFor(const QString &path, int type = Event::Updated)
{
    Event event;
    event.watchId = 1;
    event.type = type;
    event.path = path;
    return event;
}

// A QSignalSpy is itself such a list: one entry per emission, holding that emission's arguments,
// with the event as argument 0.
QStringList pathsOf(const QList<QList<QVariant>> &calls)
{
    QStringList paths;
    for (const QList<QVariant> &call : calls)
        paths.append(call.at(0).value<Event>().path);
    return paths;
}

} // namespace

class TestWatchDelay : public QObject
{
    Q_OBJECT

private slots:
    // The spies keep each Event in a QVariant and the tests read it back with value<Event>(), so
    // the type is registered before the first test.
    void initTestCase() { register_event_meta_type(); }

    // One event: handed on unchanged once older than the wait, and only then.
    void oneEvent()
    {
        Watch watch(7, QStringLiteral("/w"), 1);
        FilesystemWatcherDelayer delayer(&watch, kWait);
        QSignalSpy spy(&delayer, &FilesystemWatcherDelayer::changed);
        // The id, type, folder flag and second path all differ from what eventFor sets or leaves
        // alone, so a field lost on the way shows up below.
        Event event = eventFor(QStringLiteral("/w/a"), Event::Moved);
        event.watchId = 7;
        event.isDir = true;
        event.secondPath = QStringLiteral("/w/b");
        QElapsedTimer held;
        // Started before the emit, so the time measured is never shorter than the time the event
        // was held.
        held.start();
        emit watch.changed(event);
        QCOMPARE(delayer.heldCount(), 1);
        QVERIFY(spy.wait(5000));
        // The stage counts whole milliseconds as this timer does: an event
        // let go at 100.1 ms may read 100 here.
        QVERIFY(held.elapsed() >= kWait);
        QCOMPARE(spy.count(), 1);
        const Event out = spy.at(0).at(0).value<Event>();
        QCOMPARE(out.watchId, 7);
        QCOMPARE(out.type, int(Event::Moved));
        QVERIFY(out.isDir);
        QCOMPARE(out.path, QStringLiteral("/w/a"));
        QCOMPARE(out.secondPath, QStringLiteral("/w/b"));
        QCOMPARE(delayer.heldCount(), 0);
    }

    // Three events for one file: all three, in arrival order, nothing merged.
    void threeForOneFile()
    {
        Watch watch(1, QStringLiteral("/w"), 1);
        FilesystemWatcherDelayer delayer(&watch, kWait);
        QSignalSpy spy(&delayer, &FilesystemWatcherDelayer::changed);
        emit watch.changed(eventFor(QStringLiteral("/w/f"), Event::Added));
        emit watch.changed(eventFor(QStringLiteral("/w/f"), Event::Updated));
        emit watch.changed(eventFor(QStringLiteral("/w/f"), Event::Deleted));
        // Waits for the count, as spy.wait() would return at the first of the three signals.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 3, 5000);
        QCOMPARE(spy.at(0).at(0).value<Event>().type, int(Event::Added));
        QCOMPARE(spy.at(1).at(0).value<Event>().type, int(Event::Updated));
        QCOMPARE(spy.at(2).at(0).value<Event>().type, int(Event::Deleted));
    }

    // An event that arrives while older ones fall due waits its own time.
    void newEventWhileOlderFallDue()
    {
        Watch watch(1, QStringLiteral("/w"), 1);
        FilesystemWatcherDelayer delayer(&watch, kWait);
        QSignalSpy spy(&delayer, &FilesystemWatcherDelayer::changed);
        QElapsedTimer clock;
        clock.start();
        emit watch.changed(eventFor(QStringLiteral("/w/old")));
        // The old event arrives at about 0 ms and the new one at about 50, so the old falls due at
        // about 100, when the new is only half way through its wait, and the new at about 150.
        QTest::qWait(kWait / 2);
        const qint64 newArrived = clock.elapsed();
        emit watch.changed(eventFor(QStringLiteral("/w/new")));
        QVERIFY(spy.wait(5000));
        QCOMPARE(pathsOf(spy), QStringList{QStringLiteral("/w/old")});
        // Shows that the old event came out before the new one could be due; otherwise the check
        // on the paths would prove nothing.
        QVERIFY(clock.elapsed() - newArrived <= kWait);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 5000);
        QVERIFY(clock.elapsed() - newArrived > kWait);
        QCOMPARE(pathsOf(spy), (QStringList{QStringLiteral("/w/old"), QStringLiteral("/w/new")}));
    }

    // A stage destroyed while holding events delivers none of them.
    void destroyedWhileHolding()
    {
        Watch watch(1, QStringLiteral("/w"), 1);
        int delivered = 0;
        auto *delayer = new FilesystemWatcherDelayer(&watch, kWait);
        connect(delayer, &FilesystemWatcherDelayer::changed, this, [&delivered]() { ++delivered; });
        emit watch.changed(eventFor(QStringLiteral("/w/a")));
        emit watch.changed(eventFor(QStringLiteral("/w/b")));
        delete delayer;
        // The watch outlives the stage, whose connection ended with it, so this event must reach
        // nobody.
        emit watch.changed(eventFor(QStringLiteral("/w/c")));
        QTest::qWait(3 * kWait);
        QCOMPARE(delivered, 0);
    }

    // A receiver that destroys the stage stops the delivery there.
    void receiverDestroysStage()
    {
        Watch watch(1, QStringLiteral("/w"), 1);
        int delivered = 0;
        auto *delayer = new FilesystemWatcherDelayer(&watch, kWait);
        // Deletes the sender inside its own signal: once this returns, the stage may not touch its
        // members or go on to the second event.
        connect(delayer, &FilesystemWatcherDelayer::changed, this, [&delivered, delayer]() {
            ++delivered;
            delete delayer;
        });
        emit watch.changed(eventFor(QStringLiteral("/w/a")));
        emit watch.changed(eventFor(QStringLiteral("/w/b")));
        QTRY_COMPARE_WITH_TIMEOUT(delivered, 1, 5000);
        // Gives the second event time to come out, had it survived the stage.
        QTest::qWait(2 * kWait);
        QCOMPARE(delivered, 1);
    }

    void manyEventsInOrder()
    {
        constexpr int kCount = 100000;
        Watch watch(1, QStringLiteral("/w"), 1);
        FilesystemWatcherDelayer delayer(&watch, kWait);
        int delivered = 0;
        bool ordered = true;
        connect(&delayer, &FilesystemWatcherDelayer::changed, this, [&](const Event &event) {
            // The sequence number in reserved must equal the count delivered so far. If event 1
            // came first, 1 would be compared with 0 and ordered would stay false from then on.
            ordered = ordered && event.reserved == delivered;
            ++delivered;
        });
        Event event = eventFor(QStringLiteral("/w/f"));
        for (int i = 0; i < kCount; ++i) {
            event.reserved = i;
            emit watch.changed(event);
        }
        QTRY_COMPARE_WITH_TIMEOUT(delivered, kCount, 30000);
        QVERIFY(ordered);
        QCOMPARE(delayer.heldCount(), 0);
    }

    // An event made this way belongs to no watch yet (id -1), and the second path is kept for a
    // move but dropped for an addition.
    void makeEvent()
    {
        const auto moved =
            make_event(Event::Moved, QStringLiteral("/a"), true, QStringLiteral("/b"));
        QCOMPARE(moved->watchId, -1);
        QCOMPARE(moved->secondPath, QStringLiteral("/b"));
        QVERIFY(moved->isDir);
        const auto added =
            make_event(Event::Added, QStringLiteral("/a"), false, QStringLiteral("/b"));
        QVERIFY(added->secondPath.isEmpty());
        QCOMPARE(added->reserved, 0);
    }
};

QTEST_GUILESS_MAIN(TestWatchDelay)
#include "tst_watchdelay.moc"
