/*
 * Feeds errors, lock causes, station signals and exceptions into one MivraWorld and checks what
 * comes out: log lines, the tray icon's exception flag, the folder model's lock error and counters
 * in fakes. The account manager and the sync are fakes put straight into the world's members, and
 * the account fake lives on a thread of its own, so its calls arrive queued. The world is built
 * once in initTestCase and shared, so settings, connection state and handlers left by one test
 * function are seen by the next. Effects that cross threads or the event loop are awaited with
 * QTRY macros or by settling the account thread.
 */
#include "app/mivraworld.h"
#include "auth/accountmanager.h"
#include "errors/errorhub.h"
#include "errors/errorstation.h"
#include "foundation/settings/mwsettings.h"
#include "gui/models/mountpointmodel.h"
#include "gui/tray/systemtray.h"
#include "support/logcapture.h"
#include "sync/core/sync.h"
#include "worldmodels.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

// Counts the queued force_poke calls on a thread of its own; marker()
// shows that every call queued before it has arrived.
class FakeAccountManager : public AccountManager
{
    Q_OBJECT

public:
    // Atomic because the slots write on the account thread while the test thread reads and resets.
    std::atomic<int> pokes{0};
    std::atomic<int> markers{0};
    std::atomic<QThread *> pokeThread{nullptr};

public slots:
    void force_poke()
    {
        // Stored before the count goes up, so a reader that sees the new count also sees the
        // thread that made it.
        pokeThread = QThread::currentThread();
        ++pokes;
    }
    void marker() { ++markers; }
};

// A sync front that runs until the test lets its stop complete.
class FakeSync : public MSync::Sync
{
public:
    FakeSync()
        : MSync::Sync(QString(), QString(), QString())
    {}

    bool isRunning() const override { return running; }
    // Keeps the callback instead of calling it, and leaves running as it is; the test decides when
    // the stop is done by calling pendingStop itself.
    void stop(std::function<void(Error)> done) override { pendingStop = std::move(done); }

    bool running = false;
    std::function<void(Error)> pendingStop;
};

// Takes the exceptions of the given types; records what it was asked.
class FakeHandler : public ExceptionHandler
{
public:
    // The asked list is not owned and must outlive the handler. Several handlers share one list,
    // so it shows the order of questions across them.
    FakeHandler(const QString &handlerName, QList<int> types, QStringList *asked)
        : m_name(handlerName)
        , m_types(std::move(types))
        , m_asked(asked)
    {}

    // Notes the question even when the answer is no, which lets a test see who was passed over.
    bool canHandle(const Exception &exception) const override
    {
        m_asked->append(m_name);
        return m_types.contains(exception.type());
    }
    // Takes ownership of the exception and keeps it after the dispatch returns, so that its type
    // and data can be examined; a later one replaces and deletes it.
    void handle(Exception *exception) override
    {
        taken.reset(exception);
        ++takenCount;
    }
    QString name() const override { return m_name; }

    std::unique_ptr<Exception> taken;
    int takenCount = 0;

private:
    QString m_name;
    QList<int> m_types;
    QStringList *m_asked;
};

} // namespace

// QTest runs these slots in the order declared, and init() before every data row as well, not just
// once per function.
class TestErrorIntake : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void newError_data();
    void newError();
    void repeatError();
    void hubToWorld();
    void lockRelay();
    void stopOnlySync();
    void startEverything();
    void processException_data();
    void processException();
    void defaultHandler();

private:
    // Every force_poke queued so far has arrived.
    void settleAccountManager();

    std::unique_ptr<MivraWorld> m_world;
    // Handed over to the world's m_accountManager; this plain pointer remains for reading the
    // fake's counters.
    FakeAccountManager *m_accounts = nullptr;
    QThread m_accountThread;
    std::shared_ptr<FakeSync> m_sync;
};

void TestErrorIntake::initTestCase()
{
    // lockRelay starts from a set-up that is not complete and switches it over itself.
    MWSettings::instance()->setupIncomplete();
    m_world = std::make_unique<MivraWorld>();
    m_world->setup_appdir();
    m_world->setup_errorhub();
    m_world->setup_models();
    attachModelTesters(*m_world);
    tray_icon_create();

    m_accountThread.setObjectName(QStringLiteral("fake-account"));
    m_accounts = new FakeAccountManager;
    // Moved before the world gets it, so every queued call runs on the account thread. An object
    // with a parent could not be moved.
    m_accounts->moveToThread(&m_accountThread);
    m_accountThread.start();
    m_world->m_accountManager.reset(m_accounts);

    // Shared with the world, so the test can flip running and complete the stop while the world
    // holds the same object.
    m_sync = std::make_shared<FakeSync>();
    m_world->m_sync = m_sync;
}

void TestErrorIntake::cleanupTestCase()
{
    // The thread has to end before the world goes, because the world deletes the fake that lives
    // on it.
    m_accountThread.quit();
    m_accountThread.wait();
    m_world.reset();
}

void TestErrorIntake::init()
{
    // A poke still in the queue would otherwise land after the reset and be counted for the next
    // test.
    settleAccountManager();
    m_accounts->pokes = 0;
    tray_icon()->setException(false);
}

void TestErrorIntake::settleAccountManager()
{
    // Queued calls from one thread to one receiver are delivered in order, so the marker comes
    // after the pokes posted earlier from this thread. The count is never reset: with 3 markers
    // seen so far, this waits for the fourth.
    const int expected = m_accounts->markers + 1;
    QMetaObject::invokeMethod(m_accounts, "marker", Qt::QueuedConnection);
    QTRY_COMPARE(m_accounts->markers.load(), expected);
}

void TestErrorIntake::newError_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<int>("pokes");

    const QString checkFull = QStringLiteral("Checking if account is full");
    const QString checkWrite = QStringLiteral("Checking if write locked");
    const QString checkRead = QStringLiteral("Checking if read locked");
    QTest::newRow("26 capacity") << 26 << QStringList{checkFull} << 1;
    QTest::newRow("42 write payment lock") << 42 << QStringList{checkWrite} << 1;
    QTest::newRow("45 write breach lock") << 45 << QStringList{checkWrite} << 1;
    QTest::newRow("46 read payment lock") << 46 << QStringList{checkRead} << 1;
    QTest::newRow("47 read expire lock") << 47 << QStringList{checkRead} << 1;
    QTest::newRow("51 termination lock") << 51 << QStringList{checkRead} << 1;
    // From here on the rows expect the error's own line and nothing else: no check and no poke,
    // not even for 52.
    QTest::newRow("7 connection") << 7 << QStringList{} << 0;
    QTest::newRow("52 locked") << 52 << QStringList{} << 0;
    QTest::newRow("0 no error") << 0 << QStringList{} << 0;
}

void TestErrorIntake::newError()
{
    QFETCH(int, type);
    QFETCH(QStringList, warnings);
    QFETCH(int, pokes);

    TestSupport::LogCapture capture;
    m_world->new_error(Error(Error::ErrorType(type), QStringLiteral("msg")), QStringLiteral("ctx"));
    settleAccountManager();

    // Row 42, for example, expects two lines, "NEW ERR: msg (ctx)" and then "Checking if write
    // locked", and one poke. The whole list is compared, so an additional warning or another order
    // fails.
    QStringList expected{QStringLiteral("WARN MW - NEW ERR: msg (ctx)")};
    for (const QString &warning : warnings)
        expected.append(QStringLiteral("WARN MW - ") + warning);
    QCOMPARE(capture.matching(QStringLiteral("WARN MW")), expected);
    QCOMPARE(m_accounts->pokes.load(), pokes);
    // Shows that the poke was queued to the manager's thread and not called directly. Rows without
    // a poke skip this, since pokeThread still holds the value of an earlier row.
    if (pokes)
        QCOMPARE(m_accounts->pokeThread.load(), &m_accountThread);
}

// A capacity error pokes the account manager when it is new; repeated, it is logged and nothing
// more.
void TestErrorIntake::repeatError()
{
    TestSupport::LogCapture capture;
    m_world->repeat_error(Error(Error::CapacityError, QStringLiteral("full")),
                          QStringLiteral("up"));
    settleAccountManager();
    QCOMPARE(capture.matching(QStringLiteral("WARN MW")),
             QStringList{QStringLiteral("WARN MW - REP ERR: full (up)")});
    QCOMPARE(m_accounts->pokes.load(), 0);
}

// Reports from another thread reach the slots on the GUI thread: the first
// report of a code as new, later ones (any message) as repeated.
void TestErrorIntake::hubToWorld()
{
    // The code must not have reached the hub before, or the first report would already count as
    // repeated. The earlier tests call the world's slots directly and so leave the hub untouched.
    TestSupport::LogCapture capture;
    std::thread reporter([] {
        Errorhub::instance()->report(Error(Error::ReadPaymentLock, QStringLiteral("a")),
                                     QStringLiteral("one"));
        Errorhub::instance()->report(Error(Error::ReadPaymentLock, QStringLiteral("b")),
                                     QStringLiteral("two"));
    });
    reporter.join();
    // Waiting for the second report is enough: the first was made before it on the same thread.
    // One poke in total comes from the new report, none from the repeated one.
    QTRY_COMPARE(capture.count(QStringLiteral("WARN MW - REP ERR: b (two)")), 1);
    QCOMPARE(capture.count(QStringLiteral("WARN MW - NEW ERR: a (one)")), 1);
    settleAccountManager();
    QCOMPARE(m_accounts->pokes.load(), 1);
}

// Follows a lock cause from the account info to the folder model and the error station, through
// unlocked, locked before set-up, locked after set-up, and unlocked again.
void TestErrorIntake::lockRelay()
{
    // Travels in the account info through every step, so that the last loop can check that no
    // captured line contains it.
    const QString password = QStringLiteral("hunter2-secret");
    QSignalSpy stops(m_world->m_errorstation.get(), &errorstation::stop_everything);
    TestSupport::LogCapture capture;

    // Unlocked: the folder list is cleared, nothing is logged.
    m_world->m_mountpointModel->setLockError(Error(Error::WritePaymentLock, QString()));
    Mivra::AccountInfo info;
    info.password = password;
    QVERIFY(Mivra::ApplicationState::setAccountInfo(info));
    // The model was given a write lock above, so reaching 0 proves that the account info cleared
    // it.
    QTRY_COMPARE(m_world->m_mountpointModel->lockError().type(), 0);
    QCOMPARE(capture.count(QStringLiteral("processing lock error")), 0);

    // Locked before set-up completed: the folders show it, the station
    // hears nothing.
    info.lockCause = Error(Error::ReadPaymentLock, QStringLiteral("pay"));
    Mivra::ApplicationState::setAccountInfo(info);
    QTRY_COMPARE(m_world->m_mountpointModel->lockError().type(), int(Error::ReadPaymentLock));
    QCOMPARE(capture.count(QStringLiteral("WARN MW - processing lock error pay")), 1);
    QCOMPARE(m_world->m_errorstation->currentLockError().type(), 0);
    QCOMPARE(stops.count(), 0);

    // Once set-up has completed the station acts: a read lock stops all.
    MWSettings::instance()->setupCompleted();
    // The same info is set again, unchanged; it is still passed on, and the completed set-up alone
    // makes the station act.
    Mivra::ApplicationState::setAccountInfo(info);
    QTRY_COMPARE(stops.count(), 1);
    QCOMPARE(m_world->m_errorstation->currentLockError().type(), int(Error::ReadPaymentLock));
    QVERIFY(tray_icon()->isException());
    QCOMPARE(capture.count(QStringLiteral("TRACE MW - stop_everything called by errorstation")), 1);

    // The lock ends: everything starts again.
    info.lockCause = Error();
    Mivra::ApplicationState::setAccountInfo(info);
    QTRY_VERIFY(!tray_icon()->isException());
    QCOMPARE(m_world->m_errorstation->currentLockError().type(), 0);
    // Puts back the state that initTestCase chose, for the tests that follow.
    MWSettings::instance()->setupIncomplete();

    for (const QString &line : capture.lines())
        QVERIFY2(!line.contains(password), qPrintable(line));
}

// Emits the station's signal in its place. With the sync idle the continuation runs at once; with
// it running, only when the sync reports its stop as done.
void TestErrorIntake::stopOnlySync()
{
    errorstation *station = m_world->m_errorstation.get();
    int continued = 0;

    m_sync->running = false;
    emit station->stop_only_sync([&] { ++continued; });
    QCOMPARE(continued, 1);

    m_sync->running = true;
    emit station->stop_only_sync([&] { ++continued; });
    QCOMPARE(continued, 1);
    QVERIFY(m_sync->pendingStop);
    // Empties the fake before the call, so it keeps no callback referring to the local counter
    // after this function returns.
    std::exchange(m_sync->pendingStop, nullptr)(Error());
    QCOMPARE(continued, 2);

    // An empty continuation is skipped.
    m_sync->running = false;
    // Calling an empty std::function would throw, so getting past this line is the check.
    emit station->stop_only_sync({});
}

void TestErrorIntake::startEverything()
{
    errorstation *station = m_world->m_errorstation.get();
    TestSupport::LogCapture capture;
    QStringList ran;
    m_world->m_unlockQueue.append([&] { ran.append(QStringLiteral("first")); });
    m_world->m_unlockQueue.append([&] { ran.append(QStringLiteral("second")); });
    // Raised first, so that the cleared flag below is the work of start_everything.
    tray_icon()->setException(true);

    // The queued callbacks run in the order they were added, the signal's own continuation after
    // them, and the queue is left empty.
    emit station->start_everything([&] { ran.append(QStringLiteral("after")); });
    QCOMPARE(ran, (QStringList{"first", "second", "after"}));
    QVERIFY(m_world->m_unlockQueue.isEmpty());
    QVERIFY(!tray_icon()->isException());
    QCOMPARE(capture.count(QStringLiteral("start_everything called by errorstation. 2 callbacks")),
             1);
    // With callbacks queued, the components are not started and the connection is left alone.
    QCOMPARE(capture.count(QStringLiteral("start_components")), 0);
    QCOMPARE(capture.count(QStringLiteral("set_is_connected")), 0);

    // Nothing queued and not connected: connecting starts the components
    // (the push channel is up).
    m_world->m_pushConnected = [] { return true; };
    MWSettings::instance()->setSyncEnabled(false);
    Mivra::ApplicationState::setNetConnected(false);
    emit station->start_everything({});
    QCOMPARE(capture.count(QStringLiteral("start_everything called by errorstation. 0 callbacks")),
             1);
    QCOMPARE(capture.count(QStringLiteral("set_is_connected")), 1);
    QCOMPARE(capture.count(QStringLiteral("start_components")), 1);
    QVERIFY(Mivra::ApplicationState::isNetConnected());

    // Connected: the components start at once.
    emit station->start_everything({});
    // The capture spans all three calls: one start came through connecting, and this is the
    // second.
    QCOMPARE(capture.count(QStringLiteral("start_components")), 2);
    QCOMPARE(capture.count(QStringLiteral("INFO MW - Started after lock resolve")), 1);
}

// The kind is what the world is given, exceptionType is what the handler receives. Kinds 3, 255
// and 77 have no type of their own here and arrive as the plain type 0.
void TestErrorIntake::processException_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("exceptionType");
    QTest::addColumn<bool>("stops");
    QTest::addColumn<QString>("infoName");

    QTest::newRow("1 authentication")
        << 1 << QVariant() << 1 << true << "ExceptionInfoAuthenticationError";
    QTest::newRow("2 account locked")
        << 2 << QVariant() << 2 << true << "ExceptionInfoAccountLocked";
    // Has a type of its own yet stops nothing. Its value, true, must come out again as the flag in
    // the server exception's data.
    QTest::newRow("4 server connection")
        << 4 << QVariant(true) << 4 << false << "ExceptionInfoServerConnectionError";
    QTest::newRow("5 network down")
        << 5 << QVariant() << 5 << true << "ExceptionInfoNetworkDownError";
    QTest::newRow("3 write locked")
        << 3 << QVariant() << 0 << false << "ExceptionInfoAccountWriteLocked";
    QTest::newRow("255 spurious") << 255 << QVariant() << 0 << false
                                  << "ExceptionInfoSpuriousTransition";
    QTest::newRow("77 unknown") << 77 << QVariant() << 0 << false << "ExceptionInfoUnknown";
}

void TestErrorIntake::processException()
{
    QFETCH(int, kind);
    QFETCH(QVariant, value);
    QFETCH(int, exceptionType);
    QFETCH(bool, stops);
    QFETCH(QString, infoName);

    // Two handlers take every typed exception; one takes the plain ones.
    QStringList asked;
    // Cleared here as well as at the end, because a failed check returns early and would leave
    // handlers of the previous row registered.
    m_world->m_handlers.clear();
    m_world->m_defaultHandler = nullptr;
    FakeHandler typedA(QStringLiteral("typedA"), {1, 2, 4, 5}, &asked);
    FakeHandler typedB(QStringLiteral("typedB"), {1, 2, 4, 5}, &asked);
    FakeHandler plain(QStringLiteral("plain"), {0}, &asked);
    for (FakeHandler *handler : {&typedA, &typedB, &plain})
        m_world->registerExceptionHandler(handler->name(), handler);

    TestSupport::LogCapture capture;
    ExceptionInfo info(kind);
    info.value = value;
    m_world->processException(info);

    QCOMPARE(capture.count(QStringLiteral("TRACE MW - Processing exception: ") + infoName), 1);
    // Stopping the components and raising the tray's exception flag go together; init() lowered
    // the flag before this row.
    QCOMPARE(capture.count(QStringLiteral("stop_components")), stops ? 1 : 0);
    QCOMPARE(tray_icon()->isException(), stops);

    // Exactly one handler took it: the last one asked.
    QCOMPARE(typedA.takenCount + typedB.takenCount + plain.takenCount, 1);
    // Either typed handler may be asked first, so the taker is worked out from the counts. For
    // kind 1 the list could be typedA alone, or plain and then typedB; in both the taker is last
    // and appears once.
    FakeHandler *taker = typedA.takenCount ? &typedA : typedB.takenCount ? &typedB : &plain;
    QCOMPARE(asked.last(), taker->name());
    QCOMPARE(asked.count(taker->name()), 1);
    QCOMPARE(taker->taken->type(), exceptionType);
    QCOMPARE(capture.count(
                 QStringLiteral("handler %1 can take care of this exception").arg(taker->name())),
             1);
    if (kind == 4) {
        auto *server = dynamic_cast<ServerException *>(taker->taken.get());
        QVERIFY(server);
        QVERIFY(server->data().flag);
    }
    // The handlers are locals, while the world lives on and keeps plain pointers to them.
    m_world->m_handlers.clear();
}

void TestErrorIntake::defaultHandler()
{
    QStringList asked;
    m_world->m_handlers.clear();
    m_world->m_defaultHandler = nullptr;
    FakeHandler typed(QStringLiteral("typed"), {1}, &asked);
    // Accepts no type, so it can receive an exception only as the default.
    FakeHandler fallback(QStringLiteral("fallback"), {}, &asked);
    m_world->registerExceptionHandler(typed.name(), &typed);

    // None accepts and there is no default: dropped (ASan checks the delete).
    m_world->processException(ExceptionInfo(4));
    QCOMPARE(typed.takenCount, 0);

    // This name makes it the default handler and keeps it out of the ones asked, as the check on
    // the asked list below confirms.
    m_world->registerExceptionHandler(QStringLiteral("default"), &fallback);
    TestSupport::LogCapture capture;
    m_world->processException(ExceptionInfo(1));
    QCOMPARE(typed.takenCount, 1);
    QCOMPARE(fallback.takenCount, 0);
    QCOMPARE(capture.count(QStringLiteral("Using the default handler")), 0);

    // typed accepts only type 1 and refuses this one, so it falls to the default, which takes it
    // without being asked.
    m_world->processException(ExceptionInfo(4));
    QCOMPARE(fallback.takenCount, 1);
    QCOMPARE(fallback.taken->type(), int(Exception::ServerConnection));
    QCOMPARE(capture.count(QStringLiteral("TRACE MW - Using the default handler")), 1);
    QVERIFY(!asked.contains(QStringLiteral("fallback")));
    m_world->m_handlers.clear();
    m_world->m_defaultHandler = nullptr;
}

QTEST_MAIN(TestErrorIntake)
#include "tst_errorintake.moc"
