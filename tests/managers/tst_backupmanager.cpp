/*
 * Runs a BackupManager on its own thread and checks how it builds, connects, starts and stops the
 * other managers. Every test gets fresh objects from init, calls slots through the event queue and
 * waits for the started or stopped signal. The recording objects write to one shared journal, so
 * the order of calls across managers can be compared as a list of lines. cleanup ends the thread
 * before the objects go.
 */
#include "managers/backupmanager.h"
#include "managers/backupservices.h"
#include "managers/messages/exceptioninfo.h"
#include "managers/networkmanager.h"

#include "backuprecorders.h"
#include "support/logcapture.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

// BackupManager on a thread of its own, with recording managers from the
// factories and a recording state.
class TestBackupManager : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<RecordingFactories> rec;
    std::unique_ptr<RecordingState> state;
    std::unique_ptr<BackupManager> bm;
    QThread thread;

    // Queued by name, as the object lives on the other thread; the call returns without waiting
    // for the slot. A failing QVERIFY here leaves only this helper, not the test that called it.
    void invoke(const char *slot)
    {
        QVERIFY(QMetaObject::invokeMethod(bm.get(), slot, Qt::QueuedConnection));
    }
    // Starts and waits for the answer.
    void startAndWait(QSignalSpy &started, int count)
    {
        invoke("start");
        // The spy counts from its creation, so the wait for a second start on the same spy needs
        // count 2, not 1.
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), count, 10000);
        QCOMPARE(started.last().at(0).value<Error>().type(), 0);
    }
    QList<PublishSubscribe *> nine() const
    {
        QList<PublishSubscribe *> out;
        for (int type : {1, 2, 3, 4, 6, 7, 9, 10, 11})
            out.append(bm->manager(type));
        return out;
    }
    // The journal lines of starts, stops and lock states, in order.
    QStringList steps() const
    {
        QStringList out;
        for (const QString &line : rec->journal.lines()) {
            if (!line.startsWith(QLatin1String("made")) && !line.startsWith(QLatin1String("setDevice")))
                out.append(line);
        }
        return out;
    }

private slots:
    void init()
    {
        rec = std::make_unique<RecordingFactories>();
        state = std::make_unique<RecordingState>();
        // Works with state and the factories of rec, so both must exist first and outlive it;
        // cleanup resets the three in reverse order.
        bm = std::make_unique<BackupManager>(nullptr, nullptr, nullptr, nullptr, state.get(), rec->factories());
        Journal *journal = &rec->journal;
        // Direct: recorded on the backup thread, in order with the managers' lines.
        connect(bm.get(), &BackupManager::started, bm.get(), [journal](Error e) {
            journal->add(QStringLiteral("started %1").arg(e.type()));
        }, Qt::DirectConnection);
        connect(bm.get(), &BackupManager::stopped, bm.get(), [journal](Error e) {
            journal->add(QStringLiteral("stopped %1").arg(e.type()));
        }, Qt::DirectConnection);
        thread.start();
        bm->moveToThread(&thread);
        invoke("prepare");
        QTRY_VERIFY_WITH_TIMEOUT(rec->em != nullptr, 5000);
        // prepare already makes the exception manager, before any start. Waiting for both lines
        // keeps them from landing in a journal that a test has just cleared.
        QTRY_COMPARE_WITH_TIMEOUT(rec->journal.lines(), QStringList({"made em", "clearQueued"}), 5000);
    }

    void cleanup()
    {
        // The thread has to be finished before bm is deleted from here: Qt forbids destroying an
        // object from another thread while its own may still deliver events to it.
        thread.quit();
        QVERIFY(thread.wait(20000));
        bm.reset();
        state.reset();
        rec.reset();
    }

    void firstStartBuildsAndWiresOnce()
    {
        QVERIFY(bm->dispatcher() == nullptr);
        QSignalSpy started(bm.get(), &BackupManager::started);
        startAndWait(started, 1);
        MNote::mnote *dispatcher = bm->dispatcher();
        QVERIFY(dispatcher != nullptr);
        QStringList made = rec->journal.starting(QStringLiteral("made "));
        // The order of building isn't the order of starting: mm is made before sm, but sm starts
        // first.
        QCOMPARE(made, QStringList({"made em", "made mm", "made sm", "made uem", "made dlm", "made jm", "made shm"}));
        for (PublishSubscribe *m : nine())
            QVERIFY(m != nullptr);
        QVERIFY(qobject_cast<NetworkManager *>(bm->manager(4)));
        QCOMPARE(rec->scanWorker->tuningValue(), 100);
        QVERIFY(rec->scanWorker->path.endsWith(QLatin1String("/db/sm.db")));
        QVERIFY(rec->find("mm")->arguments.at(0).endsWith(QLatin1String("/db/mm.db")));

        // Each of the nine and the exception manager already subscribe to
        // every other one: a second subscription is refused.
        const QList<PublishSubscribe *> all = nine();
        for (PublishSubscribe *s : all) {
            for (PublishSubscribe *x : all) {
                // addSubscriber returns false for a link that exists, so this proves the wiring
                // without sending anything. Each of the nine is tried with the 8 others and both
                // ways with the exception manager, 90 checks in all.
                if (x != s)
                    QVERIFY(!s->addSubscriber(x));
            }
            QVERIFY(!s->addSubscriber(rec->em));
            QVERIFY(!rec->em->addSubscriber(s));
        }

        // Messages reach every other manager and the exception manager, never their sender.
        for (RecordingManager *m : rec->made)
            QMetaObject::invokeMethod(m, [m] { m->send(); }, Qt::QueuedConnection);
        RecordingExceptionManager *em = rec->em;
        // Queued, so that send runs on the thread the manager lives in and not on the test's.
        QMetaObject::invokeMethod(em, [em] { em->send(); }, Qt::QueuedConnection);
        for (RecordingManager *m : rec->made) {
            for (RecordingManager *other : rec->made) {
                if (other != m)
                    QTRY_VERIFY_WITH_TIMEOUT(m->inbox.types().contains(other->type), 5000);
            }
            QTRY_VERIFY_WITH_TIMEOUT(m->inbox.types().contains(Message::ExceptionManager), 5000);
            QTRY_VERIFY_WITH_TIMEOUT(em->inbox.types().contains(m->type), 5000);
            // Comes after the waits, since a missing type proves nothing before the messages have
            // gone round.
            QVERIFY(!m->inbox.types().contains(m->type));
        }

        // A second start creates nothing and subscribes nothing new.
        startAndWait(started, 2);
        // The journal still holds the lines of both starts, so anything built twice would show as
        // an eighth line.
        QCOMPARE(rec->journal.starting(QStringLiteral("made ")), made);
        QCOMPARE(rec->made.size(), 6);
        QCOMPARE(bm->dispatcher(), dispatcher);
    }

    void startOrderAndLockState_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::newRow("write-locked") << true;
        QTest::newRow("not locked") << false;
    }

    void startOrderAndLockState()
    {
        QFETCH(bool, locked);
        state->writeLocked = locked;
        // The locked row expects one line more, lock 1 45, after the last manager start and before
        // started 0. The other row goes straight to started 0.
        state->lock = locked ? Error(Error::ErrorType(45), QString()) : Error();
        rec->journal.clear();
        QSignalSpy started(bm.get(), &BackupManager::started);
        startAndWait(started, 1);
        QStringList expected{"start sm", "start mm", "start uem", "start shm", "clearQueued", "start dlm", "start jm"};
        if (locked)
            expected << QStringLiteral("lock 1 45");
        expected << QStringLiteral("started 0");
        QCOMPARE(steps(), expected);
    }

    void stopBeforeStart()
    {
        QSignalSpy stopped(bm.get(), &BackupManager::stopped);
        rec->journal.clear();
        invoke("stop");
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 5000);
        QCOMPARE(stopped.at(0).at(0).value<Error>().type(), int(Error::InvalidState));
        QVERIFY(stopped.at(0).at(0).value<Error>().message().isEmpty());
        // With no start before it, stop answers InvalidState (20) and reaches no recording
        // manager: the answer is the only line.
        QCOMPARE(steps(), QStringList({"stopped 20"}));
    }

    void orderedStop_data()
    {
        QTest::addColumn<bool>("shuttingDown");
        QTest::newRow("stop") << false;
        QTest::newRow("last stop") << true;
    }

    void orderedStop()
    {
        QFETCH(bool, shuttingDown);
        QSignalSpy started(bm.get(), &BackupManager::started);
        QSignalSpy stopped(bm.get(), &BackupManager::stopped);
        startAndWait(started, 1);
        rec->journal.clear();
        // Must be set before the stop, which passes it on: the journal then shows stopManagers 1
        // instead of 0.
        bm->setFinalStop(shuttingDown);
        // Opened after the start, so that only the lines of the stop are compared.
        TestSupport::LogCapture log;
        invoke("stop");
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 20000);
        const QStringList lines{"Stopping all", "Stopped managers", "Stopped managers1", "Stopped managers2",
                                "Stopped managers3", "Stopped managers6", "Stopped managers7",
                                "Stopped managers8", "Stopped managers9", "Stopped manager10",
                                "Stopped managers10", "Stopped all"};
        QStringList said;
        for (const QString &line : log.matching(QStringLiteral("BackupManager"))) {
            for (const QString &text : lines) {
                // endsWith keeps the similar texts apart: a line ending in "Stopped managers10"
                // matches neither "Stopped managers1" nor "Stopped manager10", so a line adds at
                // most one text.
                if (line.endsWith(text))
                    said.append(text);
            }
        }
        QCOMPARE(said, lines);
        QCOMPARE(stopped.at(0).at(0).value<Error>().type(), 0);
        // Of the recording managers only sm is stopped immediately; the other five stop gracefully
        // in this fixed order, and the answer comes last.
        QCOMPARE(steps(),
                 QStringList({"abort_sync_downloads",
                              QStringLiteral("stopManagers %1").arg(shuttingDown),
                              "stop sm now",
                              "stop mm graceful",
                              "stop uem graceful",
                              "stop dlm graceful",
                              "stop jm graceful",
                              "stop shm graceful",
                              "stopped 0"}));
    }

    void deferredStopWaitsForTheMountpointManager()
    {
        QSignalSpy started(bm.get(), &BackupManager::started);
        QSignalSpy stopped(bm.get(), &BackupManager::stopped);
        startAndWait(started, 1);
        RecordingManager *mm = rec->find("mm");
        // With this set mm doesn't report by itself, so the stop stays open until the test emits
        // stoppedManagers for it.
        mm->deferStop = true;
        invoke("stop");
        QTRY_VERIFY_WITH_TIMEOUT(rec->journal.lines().contains("stopManagers 0"), 5000);
        QCOMPARE(stopped.count(), 0);
        QMetaObject::invokeMethod(mm, [mm] { emit mm->stoppedManagers(); }, Qt::QueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 20000);
    }

    void emergencyStop_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("runningAfter");
        QTest::newRow("network down") << int(ExceptionInfo::NetworkDownError) << false;
        QTest::newRow("another kind") << 1 << true;
    }

    void emergencyStop()
    {
        QFETCH(int, kind);
        QFETCH(bool, runningAfter);
        QSignalSpy started(bm.get(), &BackupManager::started);
        QSignalSpy stopped(bm.get(), &BackupManager::stopped);
        startAndWait(started, 1);
        // All flags are on beforehand, so a cleared one afterwards can be put down to this stop.
        for (PublishSubscribe *m : nine())
            QVERIFY(static_cast<AbstractManager *>(m)->isRunning());
        RecordingExceptionManager *em = rec->em;
        QMetaObject::invokeMethod(em, [em, kind] { emit em->stopManagers(ExceptionInfo(kind)); }, Qt::QueuedConnection);
        // Both kinds lead to a full stop with its answer; they differ only in whether the running
        // flags are cleared.
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 20000);
        // The flags are cleared after the stop's own steps: wait for the slot to end.
        QMetaObject::invokeMethod(bm.get(), [] {}, Qt::BlockingQueuedConnection);
        for (PublishSubscribe *m : nine())
            QCOMPARE(static_cast<AbstractManager *>(m)->isRunning(), runningAfter);
        // The exception manager's start runs start again.
        QMetaObject::invokeMethod(em, [em] { emit em->startManagers(); }, Qt::QueuedConnection);
        // Expected in both rows: start must answer again even where the flags still say running.
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, 10000);
    }
};

QTEST_GUILESS_MAIN(TestBackupManager)
#include "tst_backupmanager.moc"
