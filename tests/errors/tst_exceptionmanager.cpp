/*
 * Drives ExceptionManager with hand-made messages and checks its signals, log lines and published
 * messages. Most tests build a Bus, which wires fake publishers to the manager and the manager to
 * a journal reader on one thread. Results are compared right after a send with no event loop
 * turning, so delivery there has to be synchronous. The last test instead lets a BackupManager on
 * a thread of its own create the manager, and follows one connection failure through to the
 * stopped managers.
 */
#include "errors/exceptionmanager.h"
#include "managers/backupmanager.h"
#include "managers/backuprecorders.h"
#include "managers/busfixture.h"
#include "managers/message.h"
#include "managers/messages/downloadmanagermessage.h"
#include "managers/messages/exceptionmanagermessage.h"
#include "managers/messages/networkmanagermessage.h"
#include "support/logcapture.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// Reads what the exception manager publishes, into a journal shared with
// the test: "published <action> <error code>".
class LockReader : public PublishSubscribe
{
public:
    // The journal is borrowed, so it has to outlive the reader.
    explicit LockReader(QStringList *journal)
        : m_journal(journal)
    {}

protected:
    void processInbox() override
    {
        // Drains the inbox until take() returns null, since one call may find several messages
        // waiting. The type and the content pointer are both checked before content is read, and
        // anything else still leaves an entry, so an unexpected message fails the journal
        // comparison.
        while (const Message *message = take()) {
            const auto *content = message->contentAs<ExceptionManagerMessage>();
            m_journal->append(message->type() == Message::ExceptionManager && content
                                  ? QStringLiteral("published %1 %2")
                                        .arg(content->action)
                                        .arg(content->error.type())
                                  : QStringLiteral("published something else"));
        }
    }

private:
    QStringList *m_journal;
};

// The exception manager with the managers that publish to it, all on the
// test thread as they share the backup thread in the program.
struct Bus
{
    // The reader is given the address of journal, which already exists at that point because
    // members are built in declaration order.
    Bus()
        : downloads(Message::Downloader)
        , network(Message::NetworkManager)
        , scans(Message::ScanManager)
        , reader(&journal)
    {
        // Messages flow one way: the three publishers feed the manager, and the manager feeds the
        // reader.
        for (FakePublisher *publisher : {&downloads, &network, &scans})
            publisher->addSubscriber(&em);
        em.addSubscriber(&reader);
    }

    // One step, as "<publisher> <action> <code>" or "clear":
    // dl: the download manager; net: the network manager; scan: another
    // manager publishing a network manager's failure.
    void apply(const QString &step)
    {
        // Handled before the split, because "clear" has no second or third word and w.at(1) would
        // be out of range.
        if (step == QLatin1String("clear")) {
            em.clearQueued();
            return;
        }
        const QStringList w = step.split(QLatin1Char(' '));
        const int action = w.at(1).toInt();
        // The cast lets a row use any numeric code. The text "failure" is what the manager's "No
        // handler" line is expected to repeat.
        const Error error(Error::ErrorType(w.at(2).toInt()), QStringLiteral("failure"));
        if (w.at(0) == QLatin1String("dl")) {
            auto content = std::make_unique<DownloadManagerMessage>(error);
            content->action = action;
            downloads.send(std::move(content));
        } else {
            // A "scan" step sends the same content as a "net" step, so only the publisher's type
            // can make the manager treat them differently. Any word other than "dl" and "net" ends
            // up here as scans.
            FakePublisher &publisher = w.at(0) == QLatin1String("net") ? network : scans;
            publisher.send(std::make_unique<NetworkManagerMessage>(action, error));
        }
    }

    // Declared first so that it is built before the reader that points to it and destroyed after
    // it.
    QStringList journal;
    ExceptionManager em;
    FakePublisher downloads;
    FakePublisher network;
    FakePublisher scans;
    LockReader reader;
};

// The lines the exception manager wrote, "LEVEL EM - text".
QStringList emLines(const TestSupport::LogCapture &capture)
{
    // Other components may log during a capture. Anchoring on the EM tag keeps the exact list
    // comparison limited to the manager's own lines, at any level.
    static const QRegularExpression own(QStringLiteral("^[A-Z]+ EM - "));
    QStringList out;
    for (const QString &line : capture.lines()) {
        if (own.match(line).hasMatch())
            out.append(line);
    }
    return out;
}

} // namespace

// Qt Test feeds the rows of a slot ending in _data to the slot of the same name without that
// ending, so both names of a pair have to change together.
class TestExceptionManager : public QObject
{
    Q_OBJECT

private slots:
    void inbox_data();
    void inbox();
    void infoEquality_data();
    void infoEquality();
    void lockState();
    void inboxPurgesWhatAllHaveRead();
    void infoName_data();
    void infoName();
    void emergencyStopThroughBackupManager();
};

// Each row gives the steps, the kinds expected from stopManagers in order, and the exact log
// lines. A repeated failure must log that it was ignored and add no stop.
void TestExceptionManager::inbox_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("stops");
    QTest::addColumn<QStringList>("lines");

    const QString checking =
        QStringLiteral("TRACE EM - network manager reported an error, checking 5");
    const QString down = QStringLiteral(
        "ERROR EM - ConnectionError reported by NetworkManager, treating this as NetworkDown");
    const QString downQueued = QStringLiteral(
        "TRACE EM - ExceptionInfoNetworkDownError has already been queued, ignoring it");
    const QString auth = QStringLiteral(
        "ERROR EM - AuthenticationError reported by NetworkManager, stopping the system");
    const QString authQueued = QStringLiteral(
        "TRACE EM - ExceptionInfoAuthenticationError has already been queued, ignoring it");
    const QString dlAuth =
        QStringLiteral("INFO EM - emitting stopManagers with ExceptionInfoAuthenticationError");
    // This text carries a trailing 1 that the network path's text lacks. Lines are compared
    // literally, so the two constants cannot be merged.
    const QString dlAuthQueued = QStringLiteral(
        "TRACE EM - ExceptionInfoAuthenticationError1 has already been queued, ignoring it");

    // The first "net 5 7" logs the check and the error and emits kind 5. The second finds kind 5
    // already queued, so two steps give four lines but one stop.
    QTest::newRow("two connection failures in a row")
        << QStringList{"net 5 7", "net 5 7"} << QList<int>{5}
        << QStringList{checking, down, checking, downQueued};
    // clearQueued forgets the earlier kind 5, so the same failure stops the managers a second
    // time.
    QTest::newRow("a stop again after clearQueued")
        << QStringList{"net 5 7", "clear", "net 5 7"} << QList<int>{5, 5}
        << QStringList{checking, down, checking, down};
    // Kinds are remembered separately: a queued 5 does not hold back the first 1, while the second
    // code 11 is ignored, giving stops 5 and 1.
    QTest::newRow("a connection, then an authentication failure")
        << QStringList{"net 5 7", "net 5 11", "net 5 11"} << QList<int>{5, 1}
        << QStringList{checking, down, checking, auth, checking, authQueued};
    QTest::newRow("download failure with code 11")
        << QStringList{"dl 1 11", "dl 1 11"} << QList<int>{1} << QStringList{dlAuth, dlAuthQueued};
    // Both paths share one queued set. The download failure queues kind 1, and the network failure
    // with code 11 then meets it there.
    QTest::newRow("authentication from both: one stop")
        << QStringList{"dl 1 11", "net 5 11"} << QList<int>{1}
        << QStringList{dlAuth, checking, authQueued};
    // Code 7 stops the managers when the network manager reports it, but from the download manager
    // it has no effect and leaves no log line.
    QTest::newRow("download failure with another code")
        << QStringList{"dl 1 7", "dl 1 26"} << QList<int>{} << QStringList{};
    QTest::newRow("download message of another action")
        << QStringList{"dl 2 11", "dl 3 11"} << QList<int>{} << QStringList{};
    QTest::newRow("network failure with code 26")
        << QStringList{"net 5 26"} << QList<int>{}
        << QStringList{checking, "TRACE EM - No handler for error: failure"};
    // "scan 5 7" equals the stopping "net 5 7" except for its sender. Not even the "checking" line
    // appears, so the sender is tested before the error is looked at.
    QTest::newRow("other network actions and other publishers")
        << QStringList{"net 2 7", "net 6 11", "scan 5 7"} << QList<int>{} << QStringList{};
}

void TestExceptionManager::inbox()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, stops);
    QFETCH(QStringList, lines);

    Bus bus;
    QList<int> stopped;
    connect(&bus.em, &ExceptionManager::stopManagers, this, [&](ExceptionInfo info) {
        stopped.append(info.kind);
    });
    // Starts after the Bus is built, so lines logged during construction stay out of the
    // comparison.
    TestSupport::LogCapture capture;
    for (const QString &step : steps)
        bus.apply(step);

    QCOMPARE(stopped, stops);
    QCOMPARE(emLines(capture), lines);
    QCOMPARE(bus.journal, QStringList()); // failures are not announced on the bus
}

// What counts as equal depends on the kind: 1 and 5 compare by kind alone, 4 also by value, 255
// also by first and numbers, and 7 equals nothing.
void TestExceptionManager::infoEquality_data()
{
    QTest::addColumn<ExceptionInfo>("a");
    QTest::addColumn<ExceptionInfo>("b");
    QTest::addColumn<bool>("equal");

    const auto info = [](int kind, QVariant value = {}, int first = 0, QSet<qint32> numbers = {}) {
        ExceptionInfo made(kind);
        made.value = std::move(value);
        made.first = first;
        made.numbers = std::move(numbers);
        return made;
    };
    ExceptionInfo noted = info(1, true, 3, {4});
    // Together with value, first and numbers this makes noted differ from a plain kind 1 info in
    // four members, yet the two must still be equal.
    noted.texts = QStringList{"never compared"};

    QTest::newRow("kind 1") << info(1) << info(1) << true;
    QTest::newRow("kind 1, other members differ") << info(1) << noted << true;
    QTest::newRow("kind 5") << info(5) << info(5) << true;
    QTest::newRow("kinds 1 and 5") << info(1) << info(5) << false;
    // Values of kind 4 are compared by their truth: true matches 1 here, and an invalid QVariant
    // matches false in the next row.
    QTest::newRow("kind 4, equal values") << info(4, true) << info(4, 1) << true;
    QTest::newRow("kind 4, both read as false") << info(4) << info(4, false) << true;
    QTest::newRow("kind 4, different values") << info(4, true) << info(4, false) << false;
    QTest::newRow("255, equal numbers and set")
        << info(255, {}, 7, {1, 2}) << info(255, true, 7, {2, 1}) << true;
    QTest::newRow("255, different numbers") << info(255, {}, 7) << info(255, {}, 8) << false;
    QTest::newRow("255, different set") << info(255, {}, 7, {1}) << info(255, {}, 7, {2}) << false;
    // Since such an info does not even equal its twin, a set keeps both and a repeat is not
    // recognised as one.
    QTest::newRow("7, never equal to itself") << info(7) << info(7) << false;
}

// As the queued set uses them: equal infos hash alike and collapse.
void TestExceptionManager::infoEquality()
{
    QFETCH(ExceptionInfo, a);
    QFETCH(ExceptionInfo, b);
    QFETCH(bool, equal);

    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
    QCOMPARE(a != b, !equal);
    // The hash may use only the kind, because equal infos can differ in other members and QSet
    // needs equal hashes for them. Infos such as 255 with 7 and 255 with 8 then share a hash, and
    // only operator== keeps them apart.
    QCOMPARE(qHash(a), qHash(a.kind));
    QCOMPARE(qHash(b), qHash(b.kind));
    QSet<ExceptionInfo> queued{a};
    queued.insert(b);
    QCOMPARE(queued.size(), equal ? 1 : 2);
}

// Only a change publishes, action 3 for 1 and 4 otherwise, with the cause;
// locked follows each.
void TestExceptionManager::lockState()
{
    Bus bus;
    connect(&bus.em, &ExceptionManager::locked, this, [&](Error cause) {
        bus.journal.append(QStringLiteral("locked %1").arg(cause.type()));
    });

    // The manager starts in state 0, so setting 0 is no change and the journal stays empty.
    bus.em.setLockState(0, Error());
    QCOMPARE(bus.journal, QStringList());
    bus.em.setLockState(1, Error(Error::WritePaymentLock, QStringLiteral("pay")));
    // Both entries go into one journal, which shows the order: the message reaches the reader
    // before locked is emitted.
    QCOMPARE(bus.journal, (QStringList{"published 3 42", "locked 42"}));
    // Only the state decides whether something changed. A new cause for the same state 1 is
    // dropped, and the journal keeps its two entries.
    bus.em.setLockState(1, Error(Error::WriteExpireLock, QString()));
    QCOMPARE(bus.journal.size(), 2);
    bus.em.setLockState(0, Error());
    QCOMPARE(bus.journal,
             (QStringList{"published 3 42", "locked 42", "published 4 0", "locked 0"}));
    QCOMPARE(bus.em.lockState(), 0);

    // Another state than 1 is "not write-locked": a change, with its cause.
    bus.journal.clear();
    bus.em.setLockState(2, Error(Error::ReadPaymentLock, QString()));
    QCOMPARE(bus.journal, (QStringList{"published 4 46", "locked 46"}));
}

// Having read its messages, the exception manager deletes those of its own
// that every subscriber has taken: a subscriber that comes later never sees
// them.
void TestExceptionManager::inboxPurgesWhatAllHaveRead()
{
    Bus bus;
    // The only subscriber takes this message at once, but it stays with the manager until its
    // inbox next runs.
    bus.em.setLockState(1, Error(Error::WritePaymentLock, QString()));
    bus.apply(QStringLiteral("scan 2 0")); // any message runs the inbox

    QStringList lateJournal;
    LockReader late(&lateJournal);
    QVERIFY(bus.em.addSubscriber(&late));
    bus.em.setLockState(0, Error());
    // Had the purge not happened, the late subscriber would also have received "published 3 42".
    QCOMPARE(lateJournal, QStringList{"published 4 0"});
    QCOMPARE(bus.journal, (QStringList{"published 3 42", "published 4 0"}));
}

void TestExceptionManager::infoName_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");

    QTest::newRow("1") << 1 << "ExceptionInfoAuthenticationError";
    QTest::newRow("2") << 2 << "ExceptionInfoAccountLocked";
    QTest::newRow("3") << 3 << "ExceptionInfoAccountWriteLocked";
    QTest::newRow("4") << 4 << "ExceptionInfoServerConnectionError";
    QTest::newRow("5") << 5 << "ExceptionInfoNetworkDownError";
    QTest::newRow("6") << 6 << "ExceptionInfoDeviceDeleted";
    QTest::newRow("255") << 255 << "ExceptionInfoSpuriousTransition";
    // 7 and 254 are the values right next to the named ones, so a range check in place of exact
    // matches would show here.
    QTest::newRow("7") << 7 << "ExceptionInfoUnknown";
    QTest::newRow("254") << 254 << "ExceptionInfoUnknown";
}

void TestExceptionManager::infoName()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    QCOMPARE(ExceptionManager::infoName(kind), name);
}

// The program's road: BackupManager on its thread made the exception
// manager; a network manager's connection failure stops every manager there.
void TestExceptionManager::emergencyStopThroughBackupManager()
{
    RecordingFactories rec;
    RecordingState state;
    BackupFactories factories = rec.factories();
    // Atomic because the factory can write it on the backup thread while the test thread reads it.
    // It is declared before bm, so the reference held by the factory stays valid for as long as bm
    // exists.
    std::atomic<ExceptionManager *> em{nullptr};
    factories.exceptionManager = [&em] {
        em = new ExceptionManager;
        return em.load();
    };
    auto bm =
        std::make_unique<BackupManager>(nullptr, nullptr, nullptr, nullptr, &state, factories);
    // The spies are attached before anything is started, so neither signal can be missed.
    QSignalSpy started(bm.get(), &BackupManager::started);
    QSignalSpy stopped(bm.get(), &BackupManager::stopped);
    QThread thread;
    thread.start();
    // An object can only be pushed to another thread from the one it lives in, so the moves happen
    // here. The publisher goes along so that it sends on the thread of the manager it feeds.
    bm->moveToThread(&thread);
    auto network = std::make_unique<FakePublisher>(Message::NetworkManager);
    network->moveToThread(&thread);
    // Runs on early returns from failed checks too. The thread must have ended before the objects
    // living on it are deleted from the test thread.
    const auto finish = qScopeGuard([&] {
        thread.quit();
        thread.wait();
        network.reset();
        bm.reset();
    });

    // Queued calls to one object run in the order they were posted, so prepare is done before
    // start begins.
    QVERIFY(QMetaObject::invokeMethod(bm.get(), "prepare", Qt::QueuedConnection));
    QVERIFY(QMetaObject::invokeMethod(bm.get(), "start", Qt::QueuedConnection));
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 20000);
    // Type 0 is what a default Error carries, meaning the start reported no failure.
    QCOMPARE(started.at(0).at(0).value<Error>().type(), 0);
    QVERIFY(em.load());
    QVERIFY(network->addSubscriber(em.load()));

    // Begins only after the start, so the counts below cover just the emergency stop.
    TestSupport::LogCapture capture;
    FakePublisher *publisher = network.get();
    QMetaObject::invokeMethod(
        publisher,
        [publisher] {
            publisher->send(std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::Failure,
                                                                    Error(Error::ConnectionError,
                                                                          QStringLiteral("down"))));
        },
        Qt::QueuedConnection);
    // The signal may be emitted before the stopping method has returned. The empty blocking call
    // after it returns only once the backup thread is back in its event loop and has worked off
    // what was queued for bm earlier.
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 20000);
    // The running flags are cleared after the stop's own steps.
    QMetaObject::invokeMethod(
        bm.get(),
        [] {},
        Qt::BlockingQueuedConnection);

    QCOMPARE(
        capture.count(QStringLiteral(
            "TRACE BackupManager - emergency stop called, info: ExceptionInfoNetworkDownError")),
        1);
    QCOMPARE(capture.count(QStringLiteral("ERROR EM - ConnectionError reported by NetworkManager")),
             1);
    for (int type : {1, 2, 3, 4, 6, 7, 9, 10, 11}) {
        // Checked first because isRunning is called through this pointer in the next line.
        QVERIFY(bm->manager(type));
        QVERIFY2(!bm->manager(type)->isRunning(), qPrintable(QString::number(type)));
    }
}

// The guiless main supplies the QCoreApplication whose events the waiting macros process. The moc
// file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestExceptionManager)
#include "tst_exceptionmanager.moc"
