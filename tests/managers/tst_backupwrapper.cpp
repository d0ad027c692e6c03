/*
 * Checks the facade that answers start and stop through callbacks while a BackupManager does the
 * work on another thread. Tests call setUpWith() with the factories they need, then issue requests
 * and inspect the collected answers both straight after the call and after running the event loop.
 * That tells a refusal given inside the call from an answer that made the trip to the backup
 * thread and back. The recorded managers serve both as evidence, through their journal, and as a
 * source of signals for the way back.
 */
#include "backuprecorders.h"
#include "managers/backupmanager.h"
#include "managers/backupwrapper.h"
#include "managers/messages/exceptioninfo.h"

#include <QTest>
#include <QThread>

#include <memory>

// The facade on the test's (GUI) thread in front of a BackupManager on a
// thread of its own, with recording managers.
class TestBackupWrapper : public QObject
{
    Q_OBJECT

private:
    // One callback invocation. Type 0 means success, so the default is -1 and cannot be mistaken
    // for it; the thread tells where the callback ran.
    struct Answer
    {
        int type = -1;
        QString message;
        QThread *thread = nullptr;
    };

    std::unique_ptr<RecordingFactories> rec;
    std::unique_ptr<RecordingState> state;
    std::unique_ptr<BackupManager> bm;
    // Declared after the manager it points to, so it is destroyed first.
    std::unique_ptr<backupwrapper> facade;
    QThread thread;

    // A callback that appends its answer to the list.
    static backupwrapper::Callback into(QList<Answer> &answers)
    {
        // The list is held by reference, so it must outlive the request whose callback fills it.
        return [&answers](Error e) {
            answers.append({e.type(), e.message(), QThread::currentThread()});
        };
    }

    // Separate from init() because the factories differ between tests: recording ones, or none for
    // a start that must fail.
    void setUpWith(BackupFactories factories)
    {
        bm = std::make_unique<BackupManager>(nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             state.get(),
                                             std::move(factories));
        thread.start();
        bm->moveToThread(&thread);
        // Not waited for: "prepare" is queued before the facade exists, so it runs ahead of
        // whatever the facade sends to the same thread.
        QVERIFY(QMetaObject::invokeMethod(bm.get(), "prepare", Qt::QueuedConnection));
        facade = std::make_unique<backupwrapper>(bm.get());
    }

private slots:
    void init()
    {
        rec = std::make_unique<RecordingFactories>();
        state = std::make_unique<RecordingState>();
    }

    void cleanup()
    {
        // The facade goes first, while its manager still exists; the manager is deleted only once
        // its thread has finished.
        facade.reset();
        thread.quit();
        QVERIFY(thread.wait(20000));
        bm.reset();
        state.reset();
        rec.reset();
    }

    // A start that is still under way already blocks a second one, and the refusal must not
    // disturb the first.
    void secondQuickStartIsRefusedAtOnce()
    {
        setUpWith(rec->factories());
        QList<Answer> first, second;
        facade->start(into(first));
        facade->start(into(second));
        // No event loop has run since the calls, so this answer was given inside start() itself,
        // while the first list is still empty.
        QCOMPARE(second.size(), 1);
        QCOMPARE(second.at(0).type, int(Error::AlreadyStarted));
        QCOMPARE(second.at(0).message, QStringLiteral("Backup was already started"));
        QVERIFY(first.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(first.size(), 1, 10000);
        QCOMPARE(first.at(0).type, 0);
        // The work happens on the backup thread, but the callback must run on the thread that owns
        // the facade.
        QCOMPARE(first.at(0).thread, QThread::currentThread());
        QVERIFY(facade->is_running());
        QTest::qWait(50); // a late second answer would arrive here
        QCOMPARE(first.size(), 1);
        QCOMPARE(second.size(), 1);
    }

    // Nothing was started, so the facade refuses by itself, within the call and with an empty
    // message.
    void stopBeforeStartIsRefused()
    {
        setUpWith(rec->factories());
        QList<Answer> answers;
        facade->stop(into(answers));
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.at(0).type, int(Error::InvalidState));
        QVERIFY(answers.at(0).message.isEmpty());
    }

    // Holds a stop half finished to show that is_running() turns false when the stop is requested,
    // while the callback waits for its end.
    void notRunningWhileStopping()
    {
        setUpWith(rec->factories());
        QList<Answer> started, stopped;
        facade->start(into(started));
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 10000);
        RecordingManager *mm = rec->find(QStringLiteral("mm"));
        // Set before the stop is sent, so the recording manager withholds its stoppedManagers
        // signal until the test emits it below.
        mm->deferStop = true;
        facade->stop(into(stopped));
        QVERIFY(!facade->is_running());
        // Shows that the stop has reached the manager, so the missing answer checked next is due
        // to the held signal and not to a request still on its way.
        QTRY_VERIFY_WITH_TIMEOUT(rec->journal.lines().contains(QStringLiteral("stopManagers 0")),
                                 5000);
        QVERIFY(!facade->is_running());
        QVERIFY(stopped.isEmpty());
        QMetaObject::invokeMethod(
            mm,
            [mm] { emit mm->stoppedManagers(); },
            Qt::QueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 20000);
        QCOMPARE(stopped.at(0).type, 0);
        QCOMPARE(stopped.at(0).thread, QThread::currentThread());
        QVERIFY(!facade->is_running());
        // Idle again: a stop is refused, a start accepted.
        QList<Answer> again;
        facade->stop(into(again));
        QCOMPARE(again.size(), 1);
        QCOMPARE(again.at(0).type, int(Error::InvalidState));
        // The answer is appended to the same list as before, hence the size of 2 and the look at
        // index 1.
        facade->start(into(started));
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 2, 10000);
        QCOMPARE(started.at(1).type, 0);
    }

    void failedStartLetsTheNextThrough_data()
    {
        QTest::addColumn<bool>("stopQueued");
        QTest::newRow("start fails") << false;
        QTest::newRow("start fails, stop queued behind it") << true;
    }

    // After a failed start the facade must go back to idle, otherwise each later start would be
    // refused as AlreadyStarted.
    void failedStartLetsTheNextThrough()
    {
        QFETCH(bool, stopQueued);
        // Without factories the manager answers that nothing can run.
        setUpWith(BackupFactories());
        QList<Answer> first, stopped, second;
        facade->start(into(first));
        if (stopQueued) {
            // The start's failure is not known yet, so the stop is not refused on the spot as it
            // would be when idle.
            facade->stop(into(stopped));
            QVERIFY(stopped.isEmpty()); // sent on, behind the start
        }
        QTRY_COMPARE_WITH_TIMEOUT(first.size(), 1, 10000);
        QVERIFY(first.at(0).type != 0);
        if (stopQueued) {
            QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 10000);
            // Once the start has failed there is nothing to stop, and the queued request comes
            // back with InvalidState.
            QCOMPARE(stopped.at(0).type, int(Error::InvalidState));
        }
        QVERIFY(!facade->is_running());
        facade->start(into(second));
        // An immediate refusal would already be in the list; being empty, it shows that the
        // request was passed on to the manager.
        QVERIFY(second.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(second.size(), 1, 10000);
        QVERIFY(second.at(0).type != int(Error::AlreadyStarted));
        QCOMPARE(first.size(), 1);
    }

    // A stop of the managers for a network failure, which the facade did
    // not ask for, leaves it not running and is announced, so that the
    // program can start the backup again; another emergency stop (refused
    // credentials: the program signs in and starts again itself) and a stop
    // it asked for are not.
    void stopWithoutRequestIsAnnounced_data()
    {
        // A kind of -1 is this test's own mark for a stop requested through the facade; other
        // values are passed to ExceptionInfo.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("announced");
        QTest::newRow("network down") << int(ExceptionInfo::NetworkDownError) << true;
        QTest::newRow("refused credentials") << int(ExceptionInfo::AuthenticationError) << false;
        QTest::newRow("stop asked for") << -1 << false;
    }

    void stopWithoutRequestIsAnnounced()
    {
        QFETCH(int, kind);
        QFETCH(bool, announced);
        const bool asked = kind == -1;
        setUpWith(rec->factories());
        int notices = 0;
        connect(facade.get(), &backupwrapper::stopped_for_network, this, [&notices] { ++notices; });
        QList<Answer> started, stopped;
        facade->start(into(started));
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 10000);
        QVERIFY(facade->is_running());
        if (asked) {
            facade->stop(into(stopped));
        } else {
            // The exception manager's signal stands for an emergency stop raised inside the
            // backup. It is emitted through that object's event loop, with the kind captured by
            // value.
            RecordingExceptionManager *em = rec->em;
            QMetaObject::invokeMethod(
                em,
                [em, kind] { emit em->stopManagers(ExceptionInfo(kind)); },
                Qt::QueuedConnection);
        }
        // Both kinds of stop end up at this manager, so the same line marks progress for each row.
        QTRY_VERIFY_WITH_TIMEOUT(rec->journal.lines().contains(QStringLiteral("stop shm graceful")),
                                 20000);
        // Waited for separately, since an unrequested stop becomes known to the facade only when
        // its signal is delivered to this thread.
        QTRY_VERIFY_WITH_TIMEOUT(!facade->is_running(), 5000);
        QTest::qWait(50); // a late second notice would arrive here
        QCOMPARE(notices, announced ? 1 : 0);
        // An emergency stop has no callback to answer, so the list stays empty.
        QCOMPARE(stopped.size(), asked ? 1 : 0);
        // Started again, it runs; its next asked stop is not announced.
        facade->start(into(started));
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 2, 10000);
        QCOMPARE(started.at(1).type, 0);
        QVERIFY(facade->is_running());
        facade->stop(into(stopped));
        // The list already holds one answer when the first stop was asked for, and none otherwise;
        // this stop adds one.
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), asked ? 2 : 1, 20000);
        QTest::qWait(50);
        QCOMPARE(notices, announced ? 1 : 0);
    }

    // Requests reach the managers and notices come back, on the GUI thread.
    void forwardsBothWays()
    {
        setUpWith(rec->factories());
        QList<Answer> started;
        facade->start(into(started));
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 10000);
        QCOMPARE(started.at(0).type, 0);

        SyncManagerMessage::SyncFile file;
        file.remotepath = QStringLiteral("/remote/c.txt");
        facade->download_please(file);
        facade->sync_path_query_response(QStringLiteral("/sync/c.txt"), shellext::net::Updated);
        facade->set_sync_root(QStringLiteral("/sync"));
        // The three requests are checked by their own prefixes, so the order in which the managers
        // record them does not matter.
        QTRY_COMPARE_WITH_TIMEOUT(rec->journal.starting(QStringLiteral("download ")),
                                  QStringList({"download /remote/c.txt"}),
                                  5000);
        // The 1 is the numeric value of Updated.
        QTRY_COMPARE_WITH_TIMEOUT(rec->journal.starting(QStringLiteral("path ")),
                                  QStringList({"path /sync/c.txt 1"}),
                                  5000);
        QTRY_COMPARE_WITH_TIMEOUT(rec->journal.starting(QStringLiteral("sync root ")),
                                  QStringList({"sync root /sync"}),
                                  5000);

        // Storing the thread for each delivery lets one comparison check both that the signal came
        // once and that it came on this thread.
        QList<QThread *> completedOn;
        connect(facade.get(),
                &backupwrapper::download_completed,
                this,
                [&completedOn](SyncManagerMessage::SyncFile, Error) {
                    completedOn.append(QThread::currentThread());
                });
        QStringList queried;
        connect(facade.get(), &backupwrapper::sync_path_query, this, [&queried](QString path) {
            queried.append(path);
        });
        RecordingManager *dlm = rec->find(QStringLiteral("dlm"));
        QMetaObject::invokeMethod(
            dlm,
            [dlm, file] { emit dlm->download_completed(file, Error()); },
            Qt::QueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(completedOn, QList<QThread *>({QThread::currentThread()}), 5000);
        RecordingManager *shm = rec->find(QStringLiteral("shm"));
        // The query travels the other way: path_query from this manager must come out of the
        // facade as sync_path_query with the same path.
        QMetaObject::invokeMethod(
            shm,
            [shm] { emit shm->path_query(QStringLiteral("/sync/d.txt")); },
            Qt::QueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(queried, QStringList({"/sync/d.txt"}), 5000);
    }
};

QTEST_GUILESS_MAIN(TestBackupWrapper)
#include "tst_backupwrapper.moc"
