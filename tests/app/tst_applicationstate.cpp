/*
 * Tests the process-wide state hub: its connection, synching, lock and pause bits, the account
 * summary, and the texts and lock messages derived from them. A fresh hub is built for each test,
 * changed through static setters, and the event loop is then run by hand, since the bit and
 * summary changes are announced by queued signals. A recorder connected to the hub's signals shows
 * what arrived and in which order. The links for lock messages are fed in through a tray icon
 * created once at the start. Some tests drive the hub from several threads, one of them while it
 * is being deleted.
 */
#include "app/applicationstate.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/text.h"
#include "foundation/whitelabel.h"
#include "gui/tray/systemtray.h"
#include "mftp/linktasks.h"
#include "support/logcapture.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using Mivra::AccountInfo;
using Mivra::ApplicationState;
using Mivra::TrayMessage;
using LinkUrls = QHash<int, QString>;

namespace {

// Every signal of the hub, by name, in the order it arrived, with the
// thread it arrived on.
class SignalLog : public QObject
{
    Q_OBJECT

public:
    // Goes through the signals ApplicationState itself declares; starting at methodOffset leaves
    // out those inherited from QObject. The shared slot takes no arguments and so cannot name its
    // signal, which is why each signal gets a child relay that carries the name.
    explicit SignalLog(ApplicationState *state)
    {
        const QMetaObject *meta = state->metaObject();
        // The lookup goes by the slot's exact text: if record is renamed or gains a parameter, the
        // index becomes -1 and the connections below fail.
        const QMetaMethod record =
            staticMetaObject.method(staticMetaObject.indexOfSlot("record()"));
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal)
                continue;
            // One relay per signal names it; the arguments are not needed.
            auto *relay = new SignalLog(QString::fromLatin1(method.name()), this);
            // The connection type is automatic and the relay lives on the thread that built the
            // log. A signal emitted on that thread is recorded at once; one emitted elsewhere
            // waits for this thread's event loop.
            connect(state, method, relay, record);
        }
    }

    // Both lists grow together, one entry per signal, and only in the outer log; those of the
    // relays stay empty.
    QStringList names;
    QList<QThread *> threads;

private slots:
    void record()
    {
        // The slot runs on a relay, and the private constructor makes the outer log its parent, so
        // the cast holds. It must not be connected on the outer log itself, which has no parent.
        auto *log = static_cast<SignalLog *>(parent());
        log->names.append(m_name);
        log->threads.append(QThread::currentThread());
    }

private:
    SignalLog(const QString &name, SignalLog *log)
        : QObject(log)
        , m_name(name)
    {}

    // Empty in the outer log. In a relay it is the bare signal name without arguments, such as
    // "AccountInfoChanged".
    QString m_name;
};

// Fields not set here keep AccountInfo's defaults, so a test that needs a lock adds it afterwards.
// A capacity of -1 means unlimited and 0 means unknown.
AccountInfo summary(bool received, qint64 capacity, qint64 usage)
{
    AccountInfo info;
    info.received = received;
    info.capacity = capacity;
    info.usage = usage;
    return info;
}

} // namespace

// Qt Test calls the private slots in the order they are declared, and runs init and cleanup around
// each test and each row of a _data table, so no two rows share a hub.
class TestApplicationState : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void trayMessages();
    void signalOrder();
    void bits_data();
    void bits();
    void withoutHub();
    void setterOnWorkerThread();
    void concurrentChanges();
    void statusText_data();
    void statusText();
    void accountInfo_data();
    void accountInfo();
    void setUser();
    void lockedMessage_data();
    void lockedMessage();
    void breachLink_data();
    void breachLink();
    void passwordNeverShown();
    void postWhileAnotherThreadDeletes();

private:
    // Owns the hub that the static functions of ApplicationState act on. Tests reset it early to
    // reach the state without a hub.
    std::unique_ptr<ApplicationState> m_state;
};

void TestApplicationState::initTestCase()
{
    // lockedMessage and breachLink hand their links to tray_icon(), so the tray has to exist
    // before they run.
    tray_icon_create();
}

void TestApplicationState::init()
{
    // The settings outlast the hub, so a pause or switched-off notifications left by an earlier
    // test or row are undone here. This comes before the new hub is made, so that the change
    // cannot be mistaken for one the test made.
    MWSettings::instance()->setPaused(false);
    MWSettings::instance()->setNotifyOnCompletedTransfer(true);
    m_state = std::make_unique<ApplicationState>();
}

void TestApplicationState::cleanup()
{
    m_state.reset();
    // Whatever is still queued runs now, within the finished test, and not in the middle of the
    // next one.
    QCoreApplication::processEvents();
}

// Run first: the ids come from one process-wide counter.
void TestApplicationState::trayMessages()
{
    // Constructing a message takes an id, shown or not: the second gets 12346 before the first has
    // been shown, and the equal title and text make no difference. Any message constructed earlier
    // in the process would shift both numbers.
    const TrayMessage first(QStringLiteral("Title"), QStringLiteral("Text"), [] {});
    const TrayMessage second(QStringLiteral("Title"), QStringLiteral("Text"), [] {});
    QCOMPARE(first.id, QStringLiteral("12345"));
    QCOMPARE(second.id, QStringLiteral("12346"));

    SignalLog log(m_state.get());
    TestSupport::LogCapture capture;
    // No events are processed before the comparison: called on this thread, the tray message's
    // signal arrives inside the call, unlike the queued changes in bits().
    ApplicationState::showTrayMessage(first);
    QCOMPARE(log.names, QStringList{QStringLiteral("NewTrayMessage")});
    QCOMPARE(capture.count(QStringLiteral("INFO MApp - Notification Title - Text")), 1);

    // With notifications off, the message leaves a TRACE line and emits nothing. Events are
    // processed first so that a queued signal would be noticed too; the one name left in the log
    // is that of the first message.
    MWSettings::instance()->setNotifyOnCompletedTransfer(false);
    ApplicationState::showTrayMessage(second);
    QCoreApplication::processEvents();
    QCOMPARE(log.names.size(), 1);
    QCOMPARE(capture.count(QStringLiteral("TRACE MApp - Not showing Title - Text")), 1);
}

void TestApplicationState::signalOrder()
{
    // The meta-object lists signals in declaration order, and the comparison is exact. Adding,
    // removing or moving a signal, or changing an argument's type, therefore means changing this
    // list as well. Type names are spelled as in the declaration, with their namespace.
    const QStringList expected = {
        "DeviceDeleted()",
        "NewTrayMessage(Mivra::TrayMessage)",
        "SetupCompleted()",
        "AccountInfoChanged(Mivra::AccountInfo)",
        "AccountLocked()",
        "AccountUnlocked()",
        "ApplicationPaused()",
        "ApplicationResumed()",
        "ClearedCSIDError()",
        "NetConnected()",
        "NetDisconnected()",
        "MountpointCountChanged(int)",
        "StoppedSynching()",
        "StartedSynching()",
    };
    QStringList declared;
    const QMetaObject &meta = ApplicationState::staticMetaObject;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Signal)
            declared.append(QString::fromLatin1(meta.method(i).methodSignature()));
    }
    QCOMPARE(declared, expected);

    // The settings' set-up signal reaches SetupCompleted.
    SignalLog log(m_state.get());
    // This reaches the hub directly, so the name is in the log without running the event loop.
    MWSettings::instance()->setupCompleted();
    QCOMPARE(log.names, QStringList{QStringLiteral("SetupCompleted")});
}

// An operation is a bit name with + to set or - to clear it, or "pause" or "resume". Setting a bit
// to the value it already has announces nothing, so "net+", "net+" gives a single NetConnected.
void TestApplicationState::bits_data()
{
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QStringList>("signalNames");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("paused");

    QTest::newRow("connected twice")
        << QStringList{"net+", "net+"} << QStringList{"NetConnected"} << true << false;
    QTest::newRow("clear bit cleared") << QStringList{"net-"} << QStringList{} << false << false;
    QTest::newRow("connect, disconnect")
        << QStringList{"net+", "net-", "net-"} << QStringList{"NetConnected", "NetDisconnected"}
        << false << false;
    QTest::newRow("synching") << QStringList{"sync+", "sync+", "sync-"}
                              << QStringList{"StartedSynching", "StoppedSynching"} << false
                              << false;
    QTest::newRow("account lock") << QStringList{"lock+", "lock-", "lock-"}
                                  << QStringList{"AccountLocked", "AccountUnlocked"} << false
                                  << false;
    // Pausing also clears the connection bit, and says so before it announces the pause. Resuming
    // does not restore the bit, so this row ends unconnected.
    QTest::newRow("pause while connected, resume")
        << QStringList{"net+", "pause", "resume"}
        << QStringList{"NetConnected", "NetDisconnected", "ApplicationPaused", "ApplicationResumed"}
        << false << false;
    // With no connection to drop, the pause announces only itself, and the repeated pause adds
    // nothing.
    QTest::newRow("pause while disconnected")
        << QStringList{"pause", "pause"} << QStringList{"ApplicationPaused"} << false << true;
    QTest::newRow("resume while running")
        << QStringList{"resume"} << QStringList{} << false << false;
    // A pause does not refuse a later connection: both bits end up set.
    QTest::newRow("connect while paused")
        << QStringList{"pause", "net+"} << QStringList{"ApplicationPaused", "NetConnected"} << true
        << true;
}

void TestApplicationState::bits()
{
    QFETCH(QStringList, operations);
    QFETCH(QStringList, signalNames);
    QFETCH(bool, connected);
    QFETCH(bool, paused);

    SignalLog log(m_state.get());
    for (const QString &operation : operations) {
        // "pause" and "resume" carry no sign and fall through to the last branch, which ignores
        // this value and goes through the settings, not a setter of the hub.
        const bool on = operation.endsWith(QLatin1Char('+'));
        if (operation.startsWith(QLatin1String("net")))
            QVERIFY(ApplicationState::setNetConnected(on));
        else if (operation.startsWith(QLatin1String("sync")))
            QVERIFY(ApplicationState::setSynching(on));
        else if (operation.startsWith(QLatin1String("lock")))
            QVERIFY(ApplicationState::setAccountLocked(on));
        else
            MWSettings::instance()->setPaused(operation == QLatin1String("pause"));
    }
    // Queued: nothing ran inside the callers.
    QVERIFY(log.names.isEmpty());
    // Posted events are delivered in the order they were posted, so the recorded names follow the
    // order of the operations.
    QCoreApplication::processEvents();
    QCOMPARE(log.names, signalNames);
    QCOMPARE(ApplicationState::isNetConnected(), connected);
    QCOMPARE(ApplicationState::isPaused(), paused);
}

// The static functions must work with no hub: setters return false, getters return empty or false
// values, and showing a tray message simply returns.
void TestApplicationState::withoutHub()
{
    m_state.reset();
    QVERIFY(!ApplicationState::instance());
    QVERIFY(!ApplicationState::setNetConnected(true));
    QVERIFY(!ApplicationState::setSynching(true));
    QVERIFY(!ApplicationState::setAccountLocked(true));
    // The refused summary carries a lock, so the getters below also show that no part of it was
    // kept.
    AccountInfo info = summary(true, 10, 5);
    info.writeLocked = true;
    info.lockCause = Error(Error::WritePaymentLock, QString());
    QVERIFY(!ApplicationState::setAccountInfo(info));
    QVERIFY(!ApplicationState::accountInfo().received);
    QCOMPARE(ApplicationState::lockError().type(), 0);
    QVERIFY(!ApplicationState::isWriteLocked());
    QVERIFY(!ApplicationState::isPaused());
    QVERIFY(!ApplicationState::isNetConnected());
    QCOMPARE(ApplicationState::statusText(QStringLiteral("u")), QString());
    ApplicationState::showTrayMessage(TrayMessage(QStringLiteral("t"), QStringLiteral("m"), [] {}));

    // A second hub is refused and leaves the first in place.
    m_state = std::make_unique<ApplicationState>();
    TestSupport::LogCapture capture;
    // Constructing it logs the error and nothing more. As a local it is destroyed at the end of
    // this test, before cleanup releases the first hub.
    ApplicationState second;
    QCOMPARE(ApplicationState::instance(), m_state.get());
    QCOMPARE(capture.count(QStringLiteral("ERROR MApp - Already initialized")), 1);
}

// A setter called on another thread must not run listeners there. This thread is blocked in join
// meanwhile, so it delivers nothing, and the worker can read the log without racing against it.
void TestApplicationState::setterOnWorkerThread()
{
    SignalLog log(m_state.get());
    // Starts at -1, so a worker that never stored a count cannot pass for one that saw no signals.
    std::atomic<int> seenByWorker{-1};
    std::thread worker([&] {
        ApplicationState::setNetConnected(true);
        ApplicationState::setAccountInfo(summary(true, 1, 1));
        seenByWorker = log.names.size();
    });
    worker.join();
    QCOMPARE(seenByWorker.load(), 0);
    QCoreApplication::processEvents();
    // Both changes arrive only now, in the order the worker made them.
    QCOMPARE(log.names, (QStringList{"NetConnected", "AccountInfoChanged"}));
    for (QThread *thread : log.threads)
        QCOMPARE(thread, QThread::currentThread());
}

// Eight threads change bits and the summary while the GUI thread reads and a
// listener reads back inside AccountInfoChanged.
void TestApplicationState::concurrentChanges()
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    SignalLog log(m_state.get());
    int listenerCalls = 0;
    // The listener calls back into the hub, which would deadlock if the hub emitted while holding
    // a plain mutex that the getters also take. A failing QVERIFY returns only from the lambda,
    // before the count goes up, so the total below would be short as well.
    connect(m_state.get(), &ApplicationState::AccountInfoChanged, this, [&](AccountInfo info) {
        QVERIFY(ApplicationState::accountInfo().received);
        QVERIFY(!ApplicationState::statusText(QStringLiteral("u")).isEmpty());
        QVERIFY(info.received);
        ++listenerCalls;
    });

    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Here all threads ask for the same value in the same round. Synching adds the
                // thread number to set neighbours against each other: in round 0, thread 0 sets
                // the bit and thread 1 clears it.
                ApplicationState::setNetConnected(round % 2 == 0);
                ApplicationState::setSynching((round + t) % 2 == 0);
                ApplicationState::setAccountInfo(summary(true, 100, round));
            }
            --running;
        });
    }
    // Delivering events while the workers are still running makes delivery, reading and posting
    // overlap. The values read are dropped; the calls are made only for that overlap.
    while (running > 0) {
        ApplicationState::accountInfo();
        ApplicationState::statusText(QString());
        ApplicationState::isNetConnected();
        QCoreApplication::processEvents();
    }
    for (std::thread &thread : threads)
        thread.join();
    // After the joins nothing more is posted, so this run empties the queue before anything is
    // counted.
    QCoreApplication::processEvents();

    // Unlike the bits, a summary is announced on each call, even when it equals the one before: 8
    // threads times 200 rounds make 1600 signals.
    QCOMPARE(listenerCalls, kThreads * kRounds);
    // One signal per change: connect and disconnect alternate, and what is
    // left matches the bit.
    for (const QString &pair : {QStringLiteral("Net"), QStringLiteral("Synching")}) {
        // "Net" selects NetConnected and NetDisconnected, "Synching" selects StartedSynching and
        // StoppedSynching. Two equal neighbours would mean that a change was announced twice, or
        // that signals were posted in a different order from the changes.
        QStringList changes;
        for (const QString &name : log.names) {
            if (name.contains(pair) && name != QLatin1String("AccountInfoChanged"))
                changes.append(name);
        }
        QVERIFY(!changes.isEmpty());
        for (int i = 1; i < changes.size(); ++i)
            QVERIFY2(changes[i] != changes[i - 1], qPrintable(changes[i]));
    }
    const int connects = log.names.count(QStringLiteral("NetConnected"));
    const int disconnects = log.names.count(QStringLiteral("NetDisconnected"));
    // The bit starts clear and its signals alternate, so the difference can only be 0 or 1: five
    // connects and four disconnects leave it set, five of each leave it clear.
    QCOMPARE(connects - disconnects, ApplicationState::isNetConnected() ? 1 : 0);
}

// The rows fix which condition wins. Until a summary is received only the pause counts. After that
// a write lock hides the pause, and a pause hides the capacity, even of a limited account. Only
// with neither of them does the capacity decide the form.
void TestApplicationState::statusText_data()
{
    QTest::addColumn<AccountInfo>("info");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("expected");

    // Expected sizes come from format_size, so the rows do not depend on its units or rounding.
    const QString used = format_size(5000);
    AccountInfo locked = summary(true, 10000, 5000);
    locked.writeLocked = true;
    // Stays write-locked, to show that a lock has no effect on the text before a summary is
    // received.
    AccountInfo neverReceived = locked;
    neverReceived.received = false;

    QTest::newRow("never received") << neverReceived << false << "ann"
                                    << "Connecting to server...";
    QTest::newRow("never received, paused") << neverReceived << true << "ann"
                                            << "Paused";
    QTest::newRow("write-locked while paused")
        << locked << true << "ann"
        << QStringLiteral("Account: ann | %1 used ( account locked )").arg(used);
    QTest::newRow("paused") << summary(true, 10000, 5000) << true << "ann"
                            << QStringLiteral("(Paused) Account: ann | %1 used").arg(used);
    QTest::newRow("unlimited") << summary(true, -1, 5000) << false << "ann"
                               << QStringLiteral("Account: ann | %1 used").arg(used);
    // Only this form ends in a bar.
    QTest::newRow("limited")
        << summary(true, 10000, 5000) << false << "ann"
        << QStringLiteral("Account: ann | %1 of %2 used |").arg(used, format_size(10000));
    // An empty user name falls back to the name in the settings, which statusText() sets to
    // "stored".
    QTest::newRow("stored user name") << summary(true, -1, 5000) << false << ""
                                      << QStringLiteral("Account: stored | %1 used").arg(used);
}

void TestApplicationState::statusText()
{
    QFETCH(AccountInfo, info);
    QFETCH(bool, paused);
    QFETCH(QString, userName);
    QFETCH(QString, expected);

    MWSettings::instance()->setUname(QStringLiteral("stored"));
    // Set on the hub itself, where bits() goes through the settings. No events are run before the
    // text is read, because statusText uses the stored state and not the signals.
    m_state->setPaused(paused);
    QVERIFY(ApplicationState::setAccountInfo(info));
    QCOMPARE(ApplicationState::statusText(userName), expected);
}

// Free space is capacity minus usage, except for the two special capacities, -1 for unlimited and
// 0 for unknown.
void TestApplicationState::accountInfo_data()
{
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<qint64>("usage");
    QTest::addColumn<bool>("quotaWriteLocked");
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("freeSpace");

    QTest::newRow("unlimited") << qint64(-1) << qint64(1) << false << false << "Unlimited";
    // An unknown capacity does not count as full, and its free space is formatted from -1. With
    // the quota lock set, the account counts as full with 0 left.
    QTest::newRow("unknown capacity")
        << qint64(0) << qint64(1) << false << false << format_size(-1);
    QTest::newRow("unknown capacity, quota lock")
        << qint64(0) << qint64(0) << true << true << format_size(0);
    QTest::newRow("room left") << qint64(2048) << qint64(1024) << false << false
                               << format_size(1024);
    QTest::newRow("used up") << qint64(2048) << qint64(2048) << false << true << format_size(0);
    // The result is not raised to zero: 2048 - 4096 is passed on as -2048.
    QTest::newRow("over quota") << qint64(2048) << qint64(4096) << false << true
                                << format_size(-2048);
    // The largest value minus the smallest does not fit in 64 bits, so the free space has to stop
    // at the maximum and not wrap to a negative number.
    QTest::newRow("extreme numbers")
        << std::numeric_limits<qint64>::max() << std::numeric_limits<qint64>::min() << false
        << false << format_size(std::numeric_limits<qint64>::max());
}

void TestApplicationState::accountInfo()
{
    QFETCH(qint64, capacity);
    QFETCH(qint64, usage);
    QFETCH(bool, quotaWriteLocked);
    QFETCH(bool, full);
    QFETCH(QString, freeSpace);

    AccountInfo info = summary(true, capacity, usage);
    info.quotaWriteLocked = quotaWriteLocked;
    QCOMPARE(info.isFull(), full);
    QCOMPARE(info.freeSpaceText(), freeSpace);
    QCOMPARE(info.isUnlimited(), capacity == -1);
}

// Each field gets a recognisable value, so one that setUser fails to copy shows up. The summary
// keeps the whole record in user and repeats its fields beside it.
void TestApplicationState::setUser()
{
    Mftp::User user;
    user.username = QStringLiteral("ann");
    user.capacity = 100;
    user.usage = 40;
    user.readLocked = true;
    user.writeLocked = true;
    user.lockCause = Error(Error::ReadExpireLock, QString());
    user.maxDevices = 3;
    user.businessRole = Mftp::User::BusinessAdmin;
    user.businessName = QStringLiteral("Firm");
    user.quotaWriteLocked = true;
    Mftp::Device device;
    device.name = QStringLiteral("laptop");
    user.devices = {device};

    AccountInfo info;
    // These two are set before the call because setUser must leave them alone.
    info.password = QStringLiteral("secret");
    info.deviceName = QStringLiteral("desk");
    info.setUser(user);
    QCOMPARE(info.user.username, QStringLiteral("ann"));
    QCOMPARE(info.username, QStringLiteral("ann"));
    QCOMPARE(info.capacity, qint64(100));
    QCOMPARE(info.usage, qint64(40));
    QVERIFY(info.readLocked && info.writeLocked && info.quotaWriteLocked);
    QCOMPARE(info.lockCause.type(), int(Error::ReadExpireLock));
    QCOMPARE(info.maxDevices, 3);
    // The record's one device limit fills both maxDevices and deviceLimit.
    QCOMPARE(info.deviceLimit, 3);
    QVERIFY(info.isBusiness());
    QCOMPARE(info.businessName, QStringLiteral("Firm"));
    // Of each device, only the name is taken over here.
    QCOMPARE(info.devices, QStringList{QStringLiteral("laptop")});
    // Left as they were.
    QVERIFY(!info.isValid());
    QCOMPARE(info.password, QStringLiteral("secret"));
    QCOMPARE(info.deviceName, QStringLiteral("desk"));
}

// Codes 42 to 47 produce a message; the others leave it invalid. Nothing after the "=" means that
// the button has no link.
void TestApplicationState::lockedMessage_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("summaryStart");
    QTest::addColumn<QStringList>("buttons"); // "label=link"

    const QString upgrade = QStringLiteral("https://up.example/");
    const QString card = QStringLiteral("https://card.example/");
    // The label is the same as for code 46, but the link differs: the upgrade address here, the
    // card address there.
    QTest::newRow("42 write payment") << 42 << true << QStringLiteral("We’re unable to renew")
                                      << QStringList{"Change payment card=" + upgrade, "Not now="};
    QTest::newRow("43 write expire")
        << 43 << true << QStringLiteral("Your subscription has expired")
        << QStringList{"Register payment card=" + card, "Not now="};
    QTest::newRow("44 write business")
        << 44 << true << QStringLiteral("Your ") << QStringList{"Close="};
    QTest::newRow("45 write breach")
        << 45 << true << QStringLiteral("Your account is locked due") << QStringList{"Close="};
    QTest::newRow("46 read payment") << 46 << true << QStringLiteral("We’re unable to renew")
                                     << QStringList{"Change payment card=" + card, "Not now="};
    QTest::newRow("47 read expire") << 47 << true << QStringLiteral("Your subscription is expired")
                                    << QStringList{"Register payment card=" + card, "Not now="};
    // Takes the codes just above the range, and two below it.
    for (int code : {48, 49, 50, 51, 52, 0, 26})
        QTest::newRow(qPrintable(QStringLiteral("%1 invalid").arg(code)))
            << code << false << QString() << QStringList{};
}

void TestApplicationState::lockedMessage()
{
    QFETCH(int, code);
    QFETCH(bool, valid);
    QFETCH(QString, summaryStart);
    QFETCH(QStringList, buttons);

    Mftp::Links links;
    links.ok = true;
    links.urls.insert(Mftp::Links::Upgrade, QStringLiteral("https://up.example/"));
    links.urls.insert(Mftp::Links::ChangeCreditCard, QStringLiteral("https://card.example/"));
    links.urls.insert(Mftp::Links::Support, QStringLiteral("https://help.example/"));
    // accountLockedMessage takes its addresses from the links the tray received last, so they have
    // to be delivered before it is asked.
    tray_icon()->receiveLinks(links);

    const QString product = WhiteLabel::instance()->productName();
    const Mivra::AccountLockedMessage message =
        ApplicationState::accountLockedMessage(Error(Error::ErrorType(code), QString()));
    QCOMPARE(message.valid, valid);
    QStringList seen;
    for (const auto &button : message.buttons)
        seen.append(button.label + QLatin1Char('=') + button.link);
    QCOMPARE(seen, buttons);
    if (!valid) {
        // An invalid message must carry no text either, and the checks after this block apply only
        // to valid ones.
        QVERIFY(message.title.isEmpty() && message.summary.isEmpty() && message.details.isEmpty());
        return;
    }
    QCOMPARE(message.title, QStringLiteral("Your account is locked"));
    QVERIFY2(message.summary.startsWith(summaryStart), qPrintable(message.summary));
    // Every placeholder filled.
    for (const QString &text : {message.summary, message.details})
        QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("%\\d"))), qPrintable(text));
    // Code 45 is left out because its details are HTML with the product name escaped, which may
    // differ from the plain name. breachLink() compares that text in full.
    if (code != 45)
        QVERIFY(message.details.contains(product));
    // The name belongs in several places here, so it is counted; a plain search would be satisfied
    // by the first.
    if (code == 44) {
        QCOMPARE(message.summary.count(product), 1);
        QCOMPARE(message.details.count(product), 2);
    }
}

// A support e-mail address wins over the support link and becomes a mailto address. With neither,
// the href stays empty.
void TestApplicationState::breachLink_data()
{
    QTest::addColumn<LinkUrls>("urls");
    QTest::addColumn<QString>("href");

    QTest::newRow("support e-mail") << LinkUrls{{Mftp::Links::SupportEmail, "help@example.org"},
                                                {Mftp::Links::Support, "https://help.example/"}}
                                    << "mailto:help@example.org";
    // The address goes into an HTML attribute, so its "&" must come out as "&amp;".
    QTest::newRow("support link only")
        << LinkUrls{{Mftp::Links::Support, "https://help.example/?a=1&b=2"}}
        << "https://help.example/?a=1&amp;b=2";
    QTest::newRow("no links") << LinkUrls{} << "";
    // Unescaped, the quote would end the href and the rest would be read as another attribute.
    QTest::newRow("quote in address")
        << LinkUrls{{Mftp::Links::Support, "x\" onclick=\"y"}} << "x&quot; onclick=&quot;y";
}

void TestApplicationState::breachLink()
{
    QFETCH(LinkUrls, urls);
    QFETCH(QString, href);

    Mftp::Links links;
    links.ok = true; // the tray keeps only good records
    links.urls = urls;
    // Replaces the links left by an earlier row or test; the "no links" row depends on this to get
    // an empty address.
    tray_icon()->receiveLinks(links);
    const Mivra::AccountLockedMessage message =
        ApplicationState::accountLockedMessage(Error(Error::WriteBreachLock, QString()));
    const QString product = WhiteLabel::instance()->productName().toHtmlEscaped();
    QCOMPARE(message.details,
             QStringLiteral("Your account is locked due to violation of terms and conditions. "
                            "Please contact <a href=\"%1\">%2 support</a> for details and how to "
                            "unlock your account.")
                 .arg(href, product));
}

void TestApplicationState::passwordNeverShown()
{
    const QString password = QStringLiteral("pa55-w0rd-xyz");
    QString debugText;
    // The QDebug is a temporary, so it is finished and its text complete by the end of this
    // statement.
    QDebug(&debugText) << [&] {
        AccountInfo info = summary(true, 10, 5);
        info.username = QStringLiteral("ann");
        info.password = password;
        return info;
    }();
    // Finding the user name first shows that the summary was really printed; an empty text would
    // pass the password check.
    QVERIFY(debugText.contains(QLatin1String("ann")));
    QVERIFY2(!debugText.contains(password), qPrintable(debugText));

    TestSupport::LogCapture capture;
    AccountInfo info = summary(true, 10, 5);
    info.password = password;
    ApplicationState::setAccountInfo(info);
    // Adds a log line, so the loop below has something to look through.
    ApplicationState::showTrayMessage(TrayMessage(QStringLiteral("t"), QStringLiteral("m"), [] {}));
    QCoreApplication::processEvents();
    QVERIFY(!capture.lines().isEmpty());
    for (const QString &line : capture.lines())
        QVERIFY2(!line.contains(password), qPrintable(line));
}

// Posters hammer the hub while a thread of its own creates and deletes it:
// no post may reach a hub that is being destroyed (under ASan a post after
// the unlock touched freed memory).
void TestApplicationState::postWhileAnotherThreadDeletes()
{
    // The hub from init() has to go first, or the one made by the owner thread would be refused as
    // a second.
    m_state.reset();
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> created{false};
        std::atomic<bool> stop{false};
        std::atomic<int> posts{0};
        std::thread owner([&] {
            auto *state = new ApplicationState;
            created = true;
            // Delete while the posters are at it.
            while (posts < 40)
                std::this_thread::yield();
            // Deletion begins after 40 posts, when the posters are certainly at work. stop is
            // raised only afterwards, so posting goes on during the destruction and beyond it.
            delete state;
            stop = true;
        });
        std::vector<std::thread> posters;
        for (int i = 0; i < 4; ++i) {
            posters.emplace_back([&] {
                AccountInfo info;
                while (!created)
                    std::this_thread::yield();
                // One balloon per round: each writes a log line.
                ApplicationState::showTrayMessage(
                    TrayMessage(QStringLiteral("t"), QStringLiteral("m"), [] {}));
                while (!stop) {
                    // The results are ignored because both are right: true while the hub exists,
                    // false once it is gone.
                    ApplicationState::setAccountInfo(info);
                    // The shared counter tells the owner when to delete, and its parity flips the
                    // bit so that posts keep carrying real changes.
                    ApplicationState::setNetConnected(posts++ % 2 == 0);
                }
            });
        }
        // The owner is joined first because it raises stop, which ends the posters' loops.
        owner.join();
        for (std::thread &poster : posters)
            poster.join();
    }
}

// The Q_OBJECT classes are defined in this source file, so the code moc generates for them is
// included after their definitions.
QTEST_MAIN(TestApplicationState)
#include "tst_applicationstate.moc"
