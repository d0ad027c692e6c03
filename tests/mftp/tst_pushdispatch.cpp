/*
 * Checks that dispatchers living on different threads share one push connection and call their
 * listeners on their own threads. Each Owner runs a thread on which its dispatcher is made, used
 * and destroyed, while the test thread drives them through blocking calls. The listeners write to
 * a common Journal, which the test polls. Order matters: setup comes before the first dispatcher,
 * setup_ok lets the connection open, and stop comes last.
 */
#include "mftp/mnote/mnote.h"
#include "pushfixture.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using namespace MNote;

namespace {

// What the listeners saw, in the order they ran, from any thread.
struct Journal
{
    mutable QMutex mutex; // guards entries
    QStringList entries;

    void add(const QString &entry)
    {
        QMutexLocker lock(&mutex);
        entries.append(entry);
    }
    // Hands out a copy made under the lock, so the caller can walk through it while other threads
    // go on adding.
    QStringList all() const
    {
        QMutexLocker lock(&mutex);
        return entries;
    }
    // Counts by prefix, so "app-sub" matches both "app-sub 1" and "app-sub 0". Whether the thread
    // was the right one has to be checked on the full entry.
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &entry : all())
            n += entry.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

// A thread that owns one dispatcher, made and used there.
class Owner
{
public:
    explicit Owner(const QString &name)
    {
        m_thread.setObjectName(name);
        // Functions invoked on m_context run on the thread it belongs to, so it is moved before
        // any call is made.
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }
    ~Owner()
    {
        // The dispatcher goes first, on its own thread. After quit no event loop would be left to
        // run this call, and it would block for good.
        run([this] { m_mnote.reset(); });
        m_thread.quit();
        m_thread.wait(5000);
    }
    // Runs f on the owner's thread and waits for it.
    void run(const std::function<void()> &f)
    {
        // Blocks until f is done, so f may refer to the caller's locals. Calling this from the
        // owner's own thread would deadlock.
        QMetaObject::invokeMethod(&m_context, f, Qt::BlockingQueuedConnection);
    }
    void make()
    {
        run([this] { m_mnote = make_mnote(); });
    }
    // Null until make has run. The test uses the pointer only inside run, and so on the owner's
    // thread.
    mnote *get() const { return m_mnote.get(); }
    QThread *thread() { return &m_thread; }
    bool isConnected()
    {
        bool result = false;
        run([&] { result = m_mnote->isConnected(); });
        return result;
    }

private:
    QThread m_thread;
    QObject m_context;
    std::shared_ptr<mnote> m_mnote;
};

} // namespace

class TestPushDispatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void dispatchersOnThreeThreads();

private:
    PushFixture m_push;
};

void TestPushDispatch::initTestCase()
{
    QVERIFY(m_push.start());
    // Set-up not completed yet: nothing connects until setup_ok.
    MNote::setup(QStringLiteral("Desktop_Test 1.0"),
                 m_push.server.address(),
                 false,
                 PushFixture::periods());
}

void TestPushDispatch::cleanupTestCase()
{
    // The owners are locals of the test function, so their dispatchers are gone before this runs.
    MNote::stop();
}

void TestPushDispatch::dispatchersOnThreeThreads()
{
    // Declared before the owners and so destroyed after them; the listeners hold a reference to
    // it.
    Journal journal;
    Owner app(QStringLiteral("app"));
    Owner sync(QStringLiteral("sync"));
    // Has a thread but no dispatcher yet; it gets one further down, once the connection is up.
    Owner tray(QStringLiteral("tray"));
    app.make();
    sync.make();
    QVERIFY(!app.isConnected());

    const auto onThread = [](Owner &owner) {
        return QThread::currentThread() == owner.thread();
    };
    app.run([&] {
        // Added before listen, yet it has to run after the listener, as the order check below
        // shows. The thread test prints as 1 or 0 at the end of an entry.
        app.get()->add_subscription_callback(AccountLocked, [&](std::shared_ptr<MNotification> e) {
            journal.add(QStringLiteral("app-21 %1 %2").arg(e->subtype()).arg(onThread(app)));
        });
        app.get()->listen(
            [&](std::shared_ptr<MNotification> e) {
                journal.add(QStringLiteral("app-event %1 %2").arg(e->subtype()).arg(onThread(app)));
            },
            [&](std::shared_ptr<subscription>) {
                journal.add(QStringLiteral("app-sub %1").arg(onThread(app)));
            });
    });
    sync.run([&] {
        sync.get()->listen(
            [&](std::shared_ptr<MNotification> e) {
                journal.add(
                    QStringLiteral("sync-event %1 %2").arg(e->subtype()).arg(onThread(sync)));
            },
            [&](std::shared_ptr<subscription>) {
                journal.add(QStringLiteral("sync-sub %1").arg(onThread(sync)));
            });
    });

    QTest::qWait(2 * PushFixture::periods().setupRetry);
    QCOMPARE(m_push.server.connectionCount(), 0);
    MNote::setup_ok();
    QTRY_COMPARE_WITH_TIMEOUT(journal.count("app-sub"), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(journal.count("sync-sub"), 1, 10000);
    QVERIFY(journal.all().contains("app-sub 1") && journal.all().contains("sync-sub 1"));
    QVERIFY(app.isConnected());

    // An event: every listener on its owner's thread, then the callback.
    QCOMPARE(m_push.server.sendToSubscribers(
                 PushFixture::eventText("META", "ACCOUNT_READ_LOCKED", QUuid::createUuid())),
             1);
    QTRY_COMPARE_WITH_TIMEOUT(journal.count("app-21"), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(journal.count("sync-event"), 1, 10000);
    // One snapshot for the checks that follow, so the positions compared come from the same list.
    const QStringList seen = journal.all();
    // indexOf gives -1 for a missing entry, which would pass the comparison on the next line, so
    // presence is checked first.
    QVERIFY(seen.indexOf("app-event 21 1") >= 0);
    QVERIFY(seen.indexOf("app-event 21 1") < seen.indexOf("app-21 21 1"));
    QVERIFY(seen.contains("sync-event 21 1"));

    // A dispatcher made now starts connected; its late listen announces the
    // current subscription to every dispatcher.
    tray.make();
    QVERIFY(tray.isConnected());
    tray.run([&] {
        tray.get()->listen(
            [&](std::shared_ptr<MNotification>) { journal.add(QStringLiteral("tray-event")); },
            [&](std::shared_ptr<subscription>) { journal.add(QStringLiteral("tray-sub")); });
    });
    // The counts are totals: tray hears its first announcement while app and sync hear their
    // second.
    QTRY_COMPARE_WITH_TIMEOUT(journal.count("tray-sub"), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(journal.count("app-sub"), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(journal.count("sync-sub"), 2, 10000);
    QCOMPARE(m_push.server.connectionCount(), 1);
}

QTEST_GUILESS_MAIN(TestPushDispatch)
#include "tst_pushdispatch.moc"
