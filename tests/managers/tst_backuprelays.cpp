/*
 * Drives a BackupManager on a second thread by queued calls and emitted signals, then checks what
 * comes out: journal lines of the recording managers, notices kept by the recording state,
 * captured log text and relayed signals. Each test gets a fresh recorder, state and manager from
 * init(), which also runs "prepare"; tests that need the managers call startManagers() themselves.
 * Two kinds of waiting are used: drain() for work on the backup thread, and the QTRY macros for
 * signals that come back through the test thread's event loop. The service, the push server and
 * the MNote channel are set up once and shared by the whole run.
 */
#include "backuprecorders.h"
#include "managers/backupmanager.h"
#include "mftp/mnote/mnote.h"
#include "mftp/pushfixture.h"
#include "reuploadfixture.h"
#include "support/logcapture.h"
#include "support/pushserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <limits>
#include <memory>

// BackupManager's relays on a thread of its own, with recording managers.
class TestBackupRelays : public QObject
{
    Q_OBJECT

private:
    // The manager is given a pointer to the state and factories from the recorder, so both are
    // declared before it and outlive it; cleanup() resets them in the matching order.
    std::unique_ptr<RecordingFactories> rec;
    std::unique_ptr<RecordingState> state;
    std::unique_ptr<BackupManager> bm;
    // One thread object serves every test: init() starts it and cleanup() ends its event loop and
    // joins it.
    QThread thread;

    // Queues "start" and spins the test thread's event loop until the started signal has been
    // delivered here. A blocking wait would not do, because the slot runs on this thread.
    void startManagers()
    {
        int count = 0;
        connect(bm.get(), &BackupManager::started, this, [&count] { ++count; });
        QVERIFY(QMetaObject::invokeMethod(bm.get(), "start", Qt::QueuedConnection));
        QTRY_COMPARE_WITH_TIMEOUT(count, 1, 10000);
    }
    // Waits until every call queued to the backup thread so far has run.
    void drain()
    {
        // Calls queued to one thread run in order, so this empty call returns when those posted
        // before it are done. It blocks the caller, so it must not be made from the backup thread
        // itself, where it would deadlock.
        QMetaObject::invokeMethod(
            bm.get(),
            [] {},
            Qt::BlockingQueuedConnection);
        // A call that ran before the first fence may have queued another one behind that fence;
        // the second round trip waits for that follow-up too.
        QMetaObject::invokeMethod(
            bm.get(),
            [] {},
            Qt::BlockingQueuedConnection);
    }
    // Emits an account record from the test thread. The backup thread takes it in later, so
    // callers drain() or queue further work behind it before they look at the result. A locked
    // record carries error type 45, seen in the journal as "lock 1 45"; an unlocked one gives
    // "lock 0 0".
    void sendAccount(qint64 capacity, bool locked)
    {
        Mivra::AccountInfo info;
        info.capacity = capacity;
        info.writeLocked = locked;
        info.lockCause = locked ? Error(Error::ErrorType(45), QString()) : Error();
        emit state->AccountInfoChanged(info);
    }

    // The test service (server roots, maintenance host, token) and the push
    // server beside it with the same authority.
    ReuploadFixture::Service service;
    TestSupport::PushServer push;
    // The application's own dispatcher: its listening starts the channel.
    std::shared_ptr<MNote::mnote> listener;

    // A META event of the subtype, with the checksums when there are any.
    static QString metaEvent(const QString &subtype, const QStringList *checksums)
    {
        // A null pointer leaves the "checksums" key out, while an empty list would still write it
        // as an empty array. "D" itself is present in both cases.
        QJsonObject d;
        if (checksums)
            d.insert(QStringLiteral("checksums"), QJsonArray::fromStringList(*checksums));
        // Each event gets a uuid of its own; the other header values are constant.
        const QJsonObject event{{"T", "META"},
                                {"ST", subtype},
                                {"TS", "1700000000000"},
                                {"U", "testuser"},
                                {"A", "Web"},
                                {"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                {"D", d}};
        return QString::fromUtf8(
            QJsonDocument(QJsonObject{{"EVENT", event}}).toJson(QJsonDocument::Compact));
    }

private slots:
    // The order matters: the service's authority issues the push server's certificate, the
    // identity is set before the push server starts, and its address is passed to MNote::setup
    // after that.
    void initTestCase()
    {
        QVERIFY(service.start());
        using TestSupport::TestCertificate;
        const TestCertificate leaf = TestCertificate::issued(service.service.authority(),
                                                             QStringLiteral("127.0.0.1"),
                                                             {QStringLiteral("localhost")},
                                                             {QStringLiteral("127.0.0.1")});
        push.setIdentity(service.service.authority(), TestSupport::TlsIdentity{leaf, {}});
        QVERIFY(push.start());
        // Every BackupManager of this test gets a dispatcher on this channel.
        MNote::setup(QStringLiteral("Desktop_Test 1.0.0.1 Linux x86_64"),
                     push.address(),
                     true,
                     PushFixture::periods());
    }

    void cleanupTestCase()
    {
        // The dispatcher is released before the channel it listens on is stopped.
        listener.reset();
        MNote::stop();
    }

    // Builds the recorder and state first, since the manager's constructor takes both, and returns
    // only after "prepare" has run on the backup thread.
    void init()
    {
        rec = std::make_unique<RecordingFactories>();
        state = std::make_unique<RecordingState>();
        bm = std::make_unique<BackupManager>(nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             state.get(),
                                             rec->factories());
        thread.start();
        // moveToThread has to be called from the thread that owns the object, which is still this
        // one. From here on the manager is reached through queued calls.
        bm->moveToThread(&thread);
        // The check covers only that a method of this name exists and the call was queued, not how
        // it went.
        QVERIFY(QMetaObject::invokeMethod(bm.get(), "prepare", Qt::QueuedConnection));
        drain();
    }

    void cleanup()
    {
        // The loop must have ended and the thread been joined before the manager is deleted from
        // this thread; otherwise one of its slots could still be running.
        thread.quit();
        QVERIFY(thread.wait(20000));
        bm.reset();
        state.reset();
        rec.reset();
    }

    // "earlier" holds capacities sent first to set the baseline, "capacity" is the record under
    // test, and "retries" is how many "retry 26" lines that record alone must cause.
    void capacityGrowth_data()
    {
        QTest::addColumn<bool>("started");
        QTest::addColumn<QList<qint64>>("earlier");
        QTest::addColumn<qint64>("capacity");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("retries");
        // With no earlier record the growth counts from 0: 1000000001 is one above the limit and
        // retries, while 1000000000 in the next row does not.
        QTest::newRow("grows above the limit")
            << true << QList<qint64>{} << qint64(1000000001) << false << 1;
        QTest::newRow("grows by exactly the limit")
            << true << QList<qint64>{} << qint64(1000000000) << true << 0;
        // The difference is 0 here, yet a retry is expected: -1 means unlimited and does not go
        // through the plain growth comparison.
        QTest::newRow("unlimited to unlimited")
            << true << QList<qint64>{-1} << qint64(-1) << false << 1;
        // Values at the ends of the range: the growth saturates.
        QTest::newRow("unlimited to the maximum")
            << true << QList<qint64>{-1} << std::numeric_limits<qint64>::max() << false << 1;
        // The true difference is 2^64 - 1. Wrapped to 64 bits it would be -1 and no retry would
        // follow; held at the maximum it stays above the limit.
        QTest::newRow("minimum to the maximum")
            << true << QList<qint64>{std::numeric_limits<qint64>::min()}
            << std::numeric_limits<qint64>::max() << false << 1;
        // The opposite end: the growth is hugely negative, where a wrapped subtraction would give
        // +1.
        QTest::newRow("maximum to the minimum")
            << true << QList<qint64>{std::numeric_limits<qint64>::max()}
            << std::numeric_limits<qint64>::min() << false << 0;
        // 1500000000 would exceed the limit if counted from 0, so the missing retry shows that the
        // comparison is with the previous 3000000000.
        QTest::newRow("shrinks") << true << QList<qint64>{3000000000} << qint64(1500000000) << false
                                 << 0;
        // The growth is 500, far below the limit, although the capacity itself is well above it.
        QTest::newRow("grows from the stored capacity")
            << true << QList<qint64>{2000000000} << qint64(2000000500) << false << 0;
        // A growth of 2000000000 would normally retry, but no managers have been started. The lock
        // line is still expected.
        QTest::newRow("before the first start")
            << false << QList<qint64>{} << qint64(2000000000) << true << 0;
    }

    void capacityGrowth()
    {
        QFETCH(bool, started);
        QFETCH(QList<qint64>, earlier);
        QFETCH(qint64, capacity);
        QFETCH(bool, locked);
        QFETCH(int, retries);
        if (started)
            startManagers();
        for (qint64 c : earlier)
            sendAccount(c, false);
        // The baseline records have to be processed before the journal is cleared; otherwise their
        // retry and lock lines would be counted with those of the record under test.
        drain();
        rec->journal.clear();
        sendAccount(capacity, locked);
        drain();
        QStringList expected;
        for (int i = 0; i < retries; ++i)
            expected.append(QStringLiteral("retry 26"));
        QCOMPARE(rec->journal.starting(QStringLiteral("retry ")), expected);
        // Comparing the whole list also proves that the record was passed on exactly once, whether
        // or not a retry came with it.
        QCOMPARE(rec->journal.starting(QStringLiteral("lock ")),
                 QStringList({locked ? QStringLiteral("lock 1 45") : QStringLiteral("lock 0 0")}));
    }

    // A record that arrives before the managers exist must still become the baseline. If it were
    // lost, the next one would count as growth from 0 to 2000000500 and cause a retry.
    void accountStoredBeforeTheFirstStart()
    {
        sendAccount(2000000000, false);
        // The account is queued ahead of "start", so the manager handles it first.
        startManagers();
        rec->journal.clear();
        sendAccount(2000000500, false); // grows by 500 from the stored record
        drain();
        QVERIFY(rec->journal.starting(QStringLiteral("retry ")).isEmpty());
    }

    // Sizes are given in bytes by the test and expected in readable form: 2048 becomes "2.00 KB".
    void completionNotice_data()
    {
        QTest::addColumn<int>("errorFiles");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("no errors")
            << 0 << QString() << QStringLiteral("3 files 2.00 KB was downloaded");
        QTest::newRow("errors") << 2 << QString()
                                << QStringLiteral(
                                       "3 files 2.00 KB was downloaded, but there were errors. "
                                       "2 files 2.00 KB errors");
        // The reason follows on a line of its own.
        QTest::newRow("errors with their reason")
            << 2 << QStringLiteral("Unable to write in /restored : Permission denied")
            << QStringLiteral("3 files 2.00 KB was downloaded, but there were errors. "
                              "2 files 2.00 KB errors\n"
                              "Unable to write in /restored : Permission denied");
    }

    // Runs without startManagers(), so the notice must not depend on the managers being there.
    void completionNotice()
    {
        QFETCH(int, errorFiles);
        QFETCH(QString, failure);
        QFETCH(QString, text);
        // The uri, name and path all differ, so the subtitle check can tell that the path was the
        // one used.
        DownloadJobDescription job;
        job.failure = failure;
        job.uri = QStringLiteral("/remote");
        job.name = QStringLiteral("dljdb.1700000000.db");
        job.path = QStringLiteral("/restored");
        // Arguments are matched by the type names in Q_ARG, and a queued call copies them, so
        // these types must be known to Qt's meta-type system.
        QVERIFY(QMetaObject::invokeMethod(bm.get(),
                                          "download_job_completed",
                                          Qt::QueuedConnection,
                                          Q_ARG(Count, Count(3, 2048)),
                                          Q_ARG(Count, Count(errorFiles, errorFiles ? 2048 : 0)),
                                          Q_ARG(DownloadJobDescription, job)));
        drain();
        // The size is checked first because a failed QCOMPARE leaves the test, which keeps at(0)
        // from reading an empty list.
        QCOMPARE(state->notices.size(), 1);
        QCOMPARE(state->notices.at(0).title, QStringLiteral("Download completed!"));
        QCOMPARE(state->notices.at(0).message, text);
        QCOMPARE(state->notices.at(0).subtitle, QStringLiteral("/restored"));
        // The id only has to be present; its value is not compared.
        QVERIFY(!state->notices.at(0).id.isEmpty());
    }

    // Makes the same calls twice, before and after the managers are started: first they must be
    // logged or answered as failed, then each must reach its manager.
    void forwarding()
    {
        // Capturing starts before the first call, so the counts below cover both rounds.
        TestSupport::LogCapture log;
        SyncManagerMessage::SyncFile file;
        file.remotepath = QStringLiteral("/remote/a.txt");
        // The forwarding calls a caller makes, queued as from another thread.
        const auto forward = [&](const QStringList &plain) {
            QVERIFY(QMetaObject::invokeMethod(bm.get(),
                                              "set_sync_root",
                                              Qt::QueuedConnection,
                                              Q_ARG(QString, "/sync")));
            QVERIFY(QMetaObject::invokeMethod(bm.get(),
                                              "includeHiddenChanged",
                                              Qt::QueuedConnection,
                                              Q_ARG(bool, true)));
            for (const QString &method : plain)
                QVERIFY(
                    QMetaObject::invokeMethod(bm.get(), qPrintable(method), Qt::QueuedConnection));
            QVERIFY(QMetaObject::invokeMethod(bm.get(),
                                              "download_please",
                                              Qt::QueuedConnection,
                                              Q_ARG(SyncManagerMessage::SyncFile, file)));
            QVERIFY(QMetaObject::invokeMethod(bm.get(),
                                              "sync_path_query_response",
                                              Qt::QueuedConnection,
                                              Q_ARG(QString, "/sync/a.txt"),
                                              Q_ARG(shellext::net::PathState,
                                                    shellext::net::Excluded)));
        };
        // A download asked for before the managers exist is answered at
        // once, as failed: the sync engine waits for every answer.
        QList<QPair<SyncManagerMessage::SyncFile, Error>> answers;
        // With the test object as context the lambda runs on the test thread, so the list is
        // touched by that thread alone.
        connect(bm.get(),
                &BackupManager::download_completed,
                this,
                [&answers](SyncManagerMessage::SyncFile answered, Error error) {
                    answers.append({answered, error});
                });
        forward({QStringLiteral("retry_errors")});
        drain();
        // drain() does not deliver signals to this thread; the wait here runs its event loop so
        // that the answer can arrive.
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 5000);
        QCOMPARE(answers.at(0).first.remotepath, file.remotepath);
        QCOMPARE(int(answers.at(0).second.type()), int(Error::InvalidState));
        QCOMPARE(log.count(QStringLiteral("No shellmanager for set_sync_root")), 1);
        QCOMPARE(log.count(QStringLiteral("No shellmanager for path query response")), 1);
        QVERIFY(rec->journal.starting(QStringLiteral("sync root")).isEmpty());
        QVERIFY(rec->journal.starting(QStringLiteral("retry")).isEmpty());

        startManagers();
        // The sync folder told before the managers were made reaches the
        // mountpoint manager as it is made.
        QVERIFY(rec->journal.lines().contains(QStringLiteral("setSyncRoot /sync")));
        // Drops what the start itself wrote, including its "setSyncRoot /sync", so the one
        // expected below comes from the second round.
        rec->journal.clear();
        forward({QStringLiteral("retry_errors"),
                 QStringLiteral("accountLocked"),
                 QStringLiteral("abort_sync_downloads")});
        drain();
        // Each reaches its manager once; the queued ones in any order.
        // The tick runs on the scan worker's own thread, after the flag is set.
        QTRY_VERIFY_WITH_TIMEOUT(rec->journal.lines().contains("scan tick"), 5000);
        QStringList lines = rec->journal.lines();
        // Checked before sorting destroys the order. A missing "includeHidden 1" would give index
        // -1 and pass here, but the full comparison below catches it.
        QVERIFY(lines.indexOf("includeHidden 1") < lines.indexOf("scan tick"));
        lines.sort();
        // Written in sorted order to match; the comparison also rules out duplicates and extra
        // lines. The 3 after the path is the numeric value of Excluded.
        QCOMPARE(lines,
                 QStringList({"abort_sync_downloads",
                              "accountLocked",
                              "download /remote/a.txt",
                              "includeHidden 1",
                              "path /sync/a.txt 3",
                              "retry 26",
                              "scan tick",
                              "setSyncRoot /sync",
                              "sync root /sync"}));
        QCOMPARE(log.count(QStringLiteral("=> TODO")), 2);
        QVERIFY(rec->scanWorker->includeHidden);
        // Handed to the download manager now, which answers.
        QCOMPARE(answers.size(), 1);
    }

    // Pushed events 37 and 38 start the task manager's re-upload task: with
    // a pushed checksum list it looks those up at once, backup files going
    // over the bus and sync files out through please_reupload; without one
    // it has the list fetched (action 4).
    void pushedChecksumEventsReachTheTaskManager_data()
    {
        // "busMessages" are lines of an action number, followed for a look-up by checksum=path;
        // "syncFiles" are the pairs expected from please_reupload in the same form.
        QTest::addColumn<QString>("subtype");
        QTest::addColumn<bool>("withList");
        QTest::addColumn<QStringList>("busMessages");
        QTest::addColumn<QStringList>("syncFiles");

        const QStringList fetch{QStringLiteral("4")};
        QTest::newRow("37") << "VERIFY_MISSING_CHECKSUMS" << false << fetch << QStringList();
        // Event 37 has the list fetched even when one was pushed with it; only 38 uses the pushed
        // checksums.
        QTest::newRow("37 with a list")
            << "VERIFY_MISSING_CHECKSUMS" << true << fetch << QStringList();
        // One checksum is known from the scan records and one from the sync records, so the list
        // must be split: scan-1 goes out as action 6 and sync-1 by the signal.
        QTest::newRow("38 with a list")
            << "MISSING_CHECKSUMS" << true
            << QStringList({QStringLiteral("6 scan-1=/home/u/backup/s.txt")})
            << QStringList({QStringLiteral("sync-1=/home/u/sync/a.txt")});
        QTest::newRow("38 without a list")
            << "MISSING_CHECKSUMS" << false << fetch << QStringList();
    }

    void pushedChecksumEventsReachTheTaskManager()
    {
        QFETCH(QString, subtype);
        QFETCH(bool, withList);
        QFETCH(QStringList, busMessages);
        QFETCH(QStringList, syncFiles);

        using namespace ReuploadFixture;
        // The records that map the two checksums to paths must be in place before the event is
        // sent, because the look-up follows it directly.
        service.reset();
        QVERIFY(writeScan({{QStringLiteral("scan-1"), QStringLiteral("/home/u/backup/s.txt")}}));
        QVERIFY(writeSync({{QStringLiteral("sync-1"), QStringLiteral("/home/u/sync/a.txt")}}));
        // Made by the first row and kept for the later ones; cleanupTestCase() releases it.
        if (!listener) {
            listener = MNote::make_mnote();
            listener->listen([](std::shared_ptr<MNote::MNotification>) {},
                             [](std::shared_ptr<MNote::subscription>) {});
        }
        // An event sent before the channel has subscribed would reach nobody, and
        // sendToSubscribers() below must report at least one receiver.
        QTRY_VERIFY_WITH_TIMEOUT(push.subscriberCount() > 0, 10000);

        QStringList reuploaded;
        connect(bm.get(),
                &BackupManager::please_reupload,
                this,
                [&reuploaded](std::vector<QPair<QString, QString>> files) {
                    for (const auto &file : files)
                        reuploaded.append(file.first + QLatin1Char('=') + file.second);
                });
        // Managers are looked up by name only after this, since they are made during the start.
        startManagers();
        RecordingManager *sm = rec->find(QStringLiteral("sm"));
        const QStringList list{QStringLiteral("scan-1"), QStringLiteral("sync-1")};
        QVERIFY(push.sendToSubscribers(metaEvent(subtype, withList ? &list : nullptr)) > 0);

        QTRY_COMPARE_WITH_TIMEOUT(sm->taskMessages.lines(), busMessages, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(reuploaded, syncFiles, 10000);
        // Every other manager saw the same.
        for (RecordingManager *m : rec->made)
            QTRY_COMPARE_WITH_TIMEOUT(m->taskMessages.lines(), busMessages, 5000);
    }

    // The download manager's finished sync download reaches the GUI side
    // through BackupManager, with its record and its error.
    void downloadCompletedIsRelayed()
    {
        startManagers();
        QList<QPair<QString, int>> completed;
        connect(bm.get(),
                &BackupManager::download_completed,
                this,
                [&completed](SyncManagerMessage::SyncFile file, Error error) {
                    completed.append({file.remotepath, error.type()});
                });
        RecordingManager *dlm = rec->find(QStringLiteral("dlm"));
        SyncManagerMessage::SyncFile file;
        file.remotepath = QStringLiteral("/remote/b.txt");
        // The signal is emitted through the manager's own event loop, as real work would do it.
        // Pointer and record are captured by value because the lambda runs after this statement
        // has returned.
        QMetaObject::invokeMethod(
            dlm,
            [dlm, file] {
                emit dlm->download_completed(file,
                                             Error(Error::ErrorType(9), QStringLiteral("gone")));
            },
            Qt::QueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 5000);
        QCOMPARE(completed.at(0), qMakePair(QStringLiteral("/remote/b.txt"), 9));
    }
};

// Gives the test a QCoreApplication, whose event loop the QTRY waits need, without requiring a
// display.
QTEST_GUILESS_MAIN(TestBackupRelays)
#include "tst_backuprelays.moc"
