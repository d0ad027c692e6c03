#include "errors/errorhub.h"
#include "support/logcapture.h"

#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The hub counts for the life of the process, so a case that needs codes
// never reported before, or the hub not yet created, runs in a fresh process:
// the test program again, for that one function and row.
const char FreshVariable[] = "MIVRA_ERRORHUB_FRESH";

bool inFreshProcess()
{
    return qEnvironmentVariableIsSet(FreshVariable);
}

// Runs slot on the thread that emits the hub's signal.
template<typename Signal, typename Slot>
void onSignal(Errorhub *hub, Signal signal, QObject *scope, Slot slot)
{
    QObject::connect(hub, signal, scope, std::move(slot), Qt::DirectConnection);
}

// Records the hub's signals, on the thread that emits them, as
// "new <code> <message> (<context>)" and "repeat ...".
struct SignalLog
{
    explicit SignalLog(Errorhub *hub)
    {
        using Signal = void (Errorhub::*)(const Error &, const QString &);
        const std::pair<Signal, QLatin1String> kinds[] = {
            {&Errorhub::new_error, QLatin1String("new")},
            {&Errorhub::repeat_error, QLatin1String("repeat")},
        };
        for (const auto &entry : kinds) {
            onSignal(hub,
                     entry.first,
                     &scope,
                     [this, kind = entry.second](const Error &error, const QString &context) {
                         lines.append(QStringLiteral("%1 %2 %3 (%4)")
                                          .arg(kind)
                                          .arg(error.type())
                                          .arg(error.toString(), context));
                     });
        }
    }

    QStringList lines;
    QObject scope; // goes first, and disconnects the recording
};

// Lets the threads of a case go at the same moment.
class StartLine
{
public:
    void wait(int runners)
    {
        m_ready.fetch_add(1);
        while (m_ready.load() < runners)
            std::this_thread::yield();
    }

private:
    std::atomic<int> m_ready{0};
};

} // namespace

class TestErrorhub : public QObject
{
    Q_OBJECT

private slots:
    void firstAndRepeat_data();
    void firstAndRepeat();
    void concurrentFirstReports();
    void receiversComingAndGoing();
    void receiverReportsAgain();
    void slowReceiverHoldsUpOnlyItsThread();
    void instanceOnTwoThreads();
    void reportEvent_data();
    void reportEvent();

private:
    // Runs the current function and row in a fresh process and checks that
    // it passed there.
    void runFresh();
};

void TestErrorhub::runFresh()
{
    QString selection = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        selection += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(FreshVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {selection});
    QVERIFY2(child.waitForFinished(60000), qPrintable(selection));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
}

// Reports in, in one fresh process: "<code>|<message>|<context>"; signals out.
void TestErrorhub::firstAndRepeat_data()
{
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QStringList>("signalLines");

    QTest::newRow("26, then 26 with another message and context")
        << QStringList{"26|account full|sync-upload", "26|still full|"}
        << QStringList{"new 26 account full (sync-upload)", "repeat 26 still full ()"};
    QTest::newRow("26 and 42, each new") << QStringList{"26|full|a", "42|payment|b"}
                                         << QStringList{"new 26 full (a)", "new 42 payment (b)"};
    QTest::newRow("code 0 counted like any other")
        << QStringList{"0|none|x", "0|none|y"}
        << QStringList{"new 0 none (x)", "repeat 0 none (y)"};

    // Many reports of one code, with every kind of message and context: the
    // first is new, and no later one ever is.
    QStringList many;
    QStringList manySignals{QStringLiteral("new 7 down 0 (ctx 0)")};
    many.append(QStringLiteral("7|down 0|ctx 0"));
    for (int i = 1; i < 300; ++i) {
        many.append(
            QStringLiteral("7|down %1|ctx %2").arg(i).arg(i % 3 ? QString::number(i) : QString()));
        manySignals.append(QStringLiteral("repeat 7 down %1 (ctx %2)")
                               .arg(i)
                               .arg(i % 3 ? QString::number(i) : QString()));
    }
    QTest::newRow("after many reports of 7, never new again") << many << manySignals;
}

void TestErrorhub::firstAndRepeat()
{
    if (!inFreshProcess()) {
        runFresh();
        return;
    }
    QFETCH(QStringList, reports);
    QFETCH(QStringList, signalLines);

    const std::shared_ptr<Errorhub> hub = Errorhub::instance();
    SignalLog log(hub.get());
    QHash<int, int> expectedCounts;
    for (const QString &report : reports) {
        const QStringList parts = report.split(QLatin1Char('|'));
        const int code = parts.at(0).toInt();
        ++expectedCounts[code];
        Errorhub::instance()->report(Error(Error::ErrorType(code), parts.at(1)), parts.at(2));
    }
    QCOMPARE(log.lines, signalLines);
    for (auto it = expectedCounts.cbegin(); it != expectedCounts.cend(); ++it)
        QCOMPARE(hub->count(it.key()), it.value());
}

// Eight threads report one new code at once, many times each: exactly one
// new_error, emitted first, the rest repeat_error; the signals never overlap,
// and each thread's reports come out in the order it made them.
void TestErrorhub::concurrentFirstReports()
{
    constexpr int Threads = 8;
    constexpr int Reports = 250;
    const int code = Error::Invalidated; // reported by no other case here
    const std::shared_ptr<Errorhub> hub = Errorhub::instance();
    QCOMPARE(hub->count(code), 0);

    std::atomic<int> emitted{0};
    std::atomic<int> newAt{-1};
    std::atomic<int> news{0};
    std::atomic<int> repeats{0};
    std::atomic<bool> inSlot{false};
    std::atomic<int> overlaps{0};
    // Written by one slot at a time: the overlap check shows it.
    std::vector<int> lastSeen(Threads, -1);
    std::atomic<int> outOfOrder{0};
    const auto enter = [&](const QString &context) {
        if (inSlot.exchange(true))
            ++overlaps;
        QThread::yieldCurrentThread(); // widens the window for an overlap
        const QStringList parts = context.split(QLatin1Char(' '));
        int &last = lastSeen[size_t(parts.at(0).toInt())];
        if (parts.at(1).toInt() != last + 1)
            ++outOfOrder;
        last = parts.at(1).toInt();
    };
    const auto leave = [&] {
        inSlot.store(false);
    };
    QObject scope;
    onSignal(hub.get(), &Errorhub::new_error, &scope, [&](const Error &, const QString &context) {
        enter(context);
        newAt = emitted++;
        ++news;
        leave();
    });
    onSignal(hub.get(),
             &Errorhub::repeat_error,
             &scope,
             [&](const Error &, const QString &context) {
                 enter(context);
                 ++emitted;
                 ++repeats;
                 leave();
             });

    StartLine start;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            start.wait(Threads);
            for (int i = 0; i < Reports; ++i)
                hub->report(Error(Error::ErrorType(code), QString()),
                            QStringLiteral("%1 %2").arg(t).arg(i));
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    // Every report was emitted before its reporter, or the thread that
    // emitted it for that reporter, returned.
    QCOMPARE(news.load(), 1);
    QCOMPARE(newAt.load(), 0);
    QCOMPARE(repeats.load(), Threads * Reports - 1);
    QCOMPARE(hub->count(code), Threads * Reports);
    QCOMPARE(overlaps.load(), 0);
    QCOMPARE(outOfOrder.load(), 0);
}

// Reports made while nobody listens are counted all the same; a receiver
// connected later hears the next ones (a code seen before as a repeat),
// also after other receivers went, by disconnection or destruction.
void TestErrorhub::receiversComingAndGoing()
{
    if (!inFreshProcess()) {
        runFresh();
        return;
    }
    const std::shared_ptr<Errorhub> hub = Errorhub::instance();
    const auto report = [&hub](int code, const char *context) {
        hub->report(Error(Error::ErrorType(code), QStringLiteral("m")), QLatin1String(context));
    };
    report(26, "unheard");
    report(26, "unheard");
    QCOMPARE(hub->count(26), 2);
    {
        SignalLog log(hub.get());
        report(26, "heard");
        report(42, "heard");
        QCOMPARE(log.lines, (QStringList{"repeat 26 m (heard)", "new 42 m (heard)"}));
    }
    report(42, "after a destroyed receiver");
    QStringList lines;
    const auto record = [&lines](const Error &error, const QString &context) {
        lines.append(QStringLiteral("%1 (%2)").arg(error.type()).arg(context));
    };
    QObject first;
    QObject::connect(hub.get(), &Errorhub::new_error, &first, record);
    QObject::connect(hub.get(), &Errorhub::repeat_error, &first, record);
    report(7, "one receiver");
    QVERIFY(QObject::disconnect(hub.get(), &Errorhub::new_error, &first, nullptr));
    QVERIFY(QObject::disconnect(hub.get(), &Errorhub::repeat_error, &first, nullptr));
    report(7, "after a disconnection");
    QObject second;
    QObject::connect(hub.get(), &Errorhub::repeat_error, &second, record);
    report(7, "another receiver");
    QCOMPARE(lines, (QStringList{"7 (one receiver)", "7 (another receiver)"}));
    QCOMPARE(hub->count(7), 3);
    QCOMPARE(hub->count(26), 3);
    QCOMPARE(hub->count(42), 2);
}

// A receiver on the reporting thread reports again from its slot: the report
// returns, and the nested one is emitted after the outer signal, in order.
void TestErrorhub::receiverReportsAgain()
{
    const std::shared_ptr<Errorhub> hub = Errorhub::instance();
    QStringList order;
    QObject scope;
    onSignal(hub.get(), &Errorhub::new_error, &scope, [&](const Error &error) {
        order.append(QStringLiteral("in %1").arg(error.type()));
        if (error.type() == Error::DataChanged)
            Errorhub::instance()->report(Error(Error::NotOpen, QString()),
                                         QStringLiteral("nested"));
        order.append(QStringLiteral("out %1").arg(error.type()));
    });

    QSemaphore done;
    std::thread reporter([&] {
        hub->report(Error(Error::DataChanged, QString()), QStringLiteral("outer"));
        done.release();
    });
    if (!done.tryAcquire(1, 20000)) {
        reporter.detach(); // stuck on the hub: nothing left to wait for
        QFAIL("a report made from a receiver's slot did not return");
    }
    reporter.join();
    QCOMPARE(order, (QStringList{"in 16", "out 16", "in 29", "out 29"}));
}

// While a direct receiver is busy on one thread, another thread's report
// returns at once; the busy thread emits it when its slot has returned.
void TestErrorhub::slowReceiverHoldsUpOnlyItsThread()
{
    const std::shared_ptr<Errorhub> hub = Errorhub::instance();
    QSemaphore entered;
    QSemaphore release;
    std::atomic<QThread *> quickEmittedOn{nullptr};
    QObject scope;
    onSignal(hub.get(), &Errorhub::new_error, &scope, [&](const Error &error) {
        if (error.type() == Error::DoesNotExist) {
            entered.release();
            release.tryAcquire(1, 20000);
        } else if (error.type() == Error::Cancelled) {
            quickEmittedOn = QThread::currentThread();
        }
    });

    std::atomic<QThread *> slowThread{nullptr};
    std::thread slow([&] {
        slowThread = QThread::currentThread();
        hub->report(Error(Error::DoesNotExist, QString()), QStringLiteral("slow"));
    });
    if (!entered.tryAcquire(1, 20000)) {
        slow.join(); // the slot never ran: the report has returned
        QFAIL("the slow report was not announced");
    }

    QSemaphore quickDone;
    std::thread quick([&] {
        hub->report(Error(Error::Cancelled, QString()), QStringLiteral("quick"));
        quickDone.release();
    });
    const bool returnedWhileBusy = quickDone.tryAcquire(1, 20000);
    QThread *const emittedWhileBusy = quickEmittedOn.load();
    release.release();
    slow.join();
    quick.join();
    QVERIFY(returnedWhileBusy);
    QCOMPARE(emittedWhileBusy, nullptr); // waited behind the slow one
    QCOMPARE(quickEmittedOn.load(), slowThread.load());
    QCOMPARE(hub->count(Error::Cancelled), 1);
}

// Two first calls at once, in a process where no hub exists yet.
void TestErrorhub::instanceOnTwoThreads()
{
    if (!inFreshProcess()) {
        runFresh();
        return;
    }
    StartLine start;
    std::shared_ptr<Errorhub> hubs[2];
    std::thread first([&] {
        start.wait(2);
        hubs[0] = Errorhub::instance();
    });
    std::thread second([&] {
        start.wait(2);
        hubs[1] = Errorhub::instance();
    });
    first.join();
    second.join();
    QVERIFY(hubs[0]);
    QCOMPARE(hubs[0], hubs[1]);
    QCOMPARE(Errorhub::instance(), hubs[0]);
}

void TestErrorhub::reportEvent_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("details");
    QTest::addColumn<QString>("line");

    QTest::newRow("JSON details")
        << "sync.download.invalidreturn.file"
        << QByteArray(R"({"message":"rename failed","additional":"Ærø/ä.txt"})")
        << QString::fromUtf8(
               R"(WARN ERRHUB - sync.download.invalidreturn.file [{"message":"rename failed","additional":"Ærø/ä.txt"}])");
    QTest::newRow("empty details") << "id" << QByteArray() << "WARN ERRHUB - id []";
}

// One WARN line; no signal and no count.
void TestErrorhub::reportEvent()
{
    QFETCH(QString, id);
    QFETCH(QByteArray, details);
    QFETCH(QString, line);

    const std::shared_ptr<Errorhub> hub = Errorhub::instance();
    QSignalSpy news(hub.get(), &Errorhub::new_error);
    QSignalSpy repeats(hub.get(), &Errorhub::repeat_error);
    TestSupport::LogCapture capture;
    hub->report_event(id, details);
    QCOMPARE(capture.matching(QStringLiteral("ERRHUB")), QStringList{line});
    QCOMPARE(news.count(), 0);
    QCOMPARE(repeats.count(), 0);
}

QTEST_GUILESS_MAIN(TestErrorhub)
#include "tst_errorhub.moc"
