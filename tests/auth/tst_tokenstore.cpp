// The token handles: a store answers each request once, later, with the next
// delivery, on its own thread; the request layer's token source answers the
// same way and waits again after a failure or while the token has expired;
// logouts and the process-wide set-up.
#include "auth/error.h"
#include "auth/manager.h"
#include "auth/mauth.h"
#include "auth/store.h"
#include "auth/token.h"
#include "foundation/timeutils.h"
#include "mftp/token/tokensource.h"
#include "support/scriptednetwork.h"
#include "support/testtoken.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace TestSupport;

// Drives token stores and the request layer's token source against one process-wide manager, which
// is started once and shared by all tests here. Most tests first hand the manager a fresh token,
// an expired one or a failure, then ask through a handle and run the event loop until the callback
// has answered. The manager keeps its token between tests, so a test that depends on one sets it
// itself. Where timing matters, work is queued or blocked on the manager's thread. Shutting down
// is tried in a child process, because it would end the manager for the other tests.
class TokenStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storeWaitsForTheNextDelivery();
    void requestsMadeByACallbackWaitForTheNextOne();
    void tokenSourceAnswersLaterWithTheToken();
    void tokenSourceWaitsAfterAFailureAndWhileExpired();
    void storesOnTwoThreadsShareOneDelivery();
    void freshTokenComesWithoutTheManager();
    void handleLetGoOnTheManagersThread();
    void authenticationRequiredWaitsForTheNextDelivery();
    void twoLogoutsEndWithOneLoggedOut();
    void secondSetupReturnsTheSameManager();
    void exitsWhileTheAuthThreadIsBusy();

private:
    // What one request has received so far. It is shared between the test and the callback, so an
    // answer that comes after a failed check has left the test still writes to live memory.
    struct Answer
    {
        // Counted, not just flagged, so that a second answer to the same request is noticed.
        int calls = 0;
        QByteArray authorization;
        Error result;
        Mftp::TokenInfo info;
    };
    static void ask(Mftp::TokenSource &source, std::shared_ptr<Answer> answer);
};

void TokenStoreTest::initTestCase()
{
    startTokenManager();
}

void TokenStoreTest::ask(Mftp::TokenSource &source, std::shared_ptr<Answer> answer)
{
    // The lambda holds its own reference to answer, which keeps the record alive for as long as
    // the source keeps the callback.
    source.get([answer](const Mftp::TokenSource::Authorizer &authorize,
                        const Error &result,
                        const Mftp::TokenInfo &info) {
        answer->info = info;
        ++answer->calls;
        answer->result = result;
        // A failed request comes with an empty authorizer, and calling that would throw. The
        // header then stays empty, which the tests read as no authorization given.
        if (authorize) {
            QNetworkRequest request;
            authorize(request);
            answer->authorization = request.rawHeader("Authorization");
        }
    });
}

void TokenStoreTest::storeWaitsForTheNextDelivery()
{
    // An expired token cannot answer a request, so both stores have to wait until the manager
    // delivers a new one.
    giveExpiredToken(QStringLiteral("old"));
    std::shared_ptr<mauth::store> first = mauth::get_store();
    std::shared_ptr<mauth::store> second = mauth::get_store();
    QCOMPARE(first->username(), QStringLiteral("testuser"));
    QStringList answers;
    first->get([&](std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> error) {
        answers << QStringLiteral("first ") + token->access_token + (error->ok() ? "" : " failed");
    });
    second->get([&](std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error>) {
        answers << QStringLiteral("second ") + token->access_token;
    });
    // Gives a wrong early answer the chance to arrive; without running events the next check would
    // pass whatever the stores did.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QVERIFY(answers.isEmpty());
    giveToken(QStringLiteral("fresh"));
    QTRY_COMPARE(answers.size(), 2);
    // Both stores live on this thread and are answered in the order they asked. A failure would
    // have added a word to the first text, so this also checks that the delivery succeeded.
    QCOMPARE(answers, QStringList({QStringLiteral("first fresh"), QStringLiteral("second fresh")}));
}

void TokenStoreTest::requestsMadeByACallbackWaitForTheNextOne()
{
    giveToken(QStringLiteral("t1"));
    std::shared_ptr<mauth::store> store = mauth::get_store();
    QStringList answers;
    store->get([&](std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error>) {
        answers << token->access_token;
        // Asks again while the store is still handing out its first answer. The new request must
        // neither be dropped with the finished round nor replace it: the list ends as t1, then
        // again t1.
        store->get([&](std::shared_ptr<mauth::token> again, std::shared_ptr<mauth::error>) {
            answers << QStringLiteral("again ") + again->access_token;
        });
    });
    QTRY_COMPARE(answers.size(), 2);
    QCOMPARE(answers, QStringList({QStringLiteral("t1"), QStringLiteral("again t1")}));
}

void TokenStoreTest::tokenSourceAnswersLaterWithTheToken()
{
    giveToken(QStringLiteral("abc"));
    std::shared_ptr<Mftp::TokenSource> source = Mftp::make_token_source();
    QVERIFY(source);
    auto answer = std::make_shared<Answer>();
    ask(*source, answer);
    // Even with a fresh token at hand the callback must not run inside get, so callers may finish
    // setting up their state after asking.
    QCOMPARE(answer->calls, 0);
    QTRY_COMPARE(answer->calls, 1);
    QCOMPARE(answer->result.type(), int(Error::NoError));
    QCOMPARE(answer->authorization, QByteArray("Bearer abc"));
    QCOMPARE(answer->info.userName, QStringLiteral("testuser"));
    QCOMPARE(answer->info.accessToken, QStringLiteral("abc"));
    // One more round of events, to catch an answer that would be delivered twice.
    QCoreApplication::processEvents();
    QCOMPARE(answer->calls, 1);
}

void TokenStoreTest::tokenSourceWaitsAfterAFailureAndWhileExpired()
{
    giveToken(QStringLiteral("before"));
    failToken(QStringLiteral("refused"));
    std::shared_ptr<Mftp::TokenSource> source = Mftp::make_token_source();
    auto afterFailure = std::make_shared<Answer>();
    ask(*source, afterFailure);
    // The manager still holds the earlier token and answers with it.
    QTRY_COMPARE(afterFailure->calls, 1);
    QCOMPARE(afterFailure->authorization, QByteArray("Bearer before"));

    giveExpiredToken(QStringLiteral("stale"));
    auto whileExpired = std::make_shared<Answer>();
    ask(*source, whileExpired);
    // Runs the events that are due, so that an answer with the expired token would show up here.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QCOMPARE(whileExpired->calls, 0);
    // A failure ends the wait as well: the request is answered with the error instead of staying
    // open until a token arrives.
    failToken(QStringLiteral("no credentials"));
    QTRY_COMPARE(whileExpired->calls, 1);
    QCOMPARE(whileExpired->result.type(), int(Error::UnkownError));
    QCOMPARE(whileExpired->result.message(), QStringLiteral("no credentials"));
    // On failure neither the header nor the info may carry anything of the expired token that the
    // manager was last given.
    QVERIFY(whileExpired->authorization.isEmpty());
    QVERIFY(whileExpired->info.userName.isEmpty());
    QVERIFY(whileExpired->info.accessToken.isEmpty());
}

void TokenStoreTest::storesOnTwoThreadsShareOneDelivery()
{
    giveExpiredToken(QStringLiteral("waiting"));
    QThread other;
    other.start();
    QObject onOther;
    // Calls queued to this object now run on the other thread, which is how the test gets a store
    // that belongs there.
    onOther.moveToThread(&other);
    std::shared_ptr<mauth::store> remote;
    std::atomic<QThread *> answeredOn{nullptr};
    std::atomic<int> remoteCalls{0};
    // Blocks until the remote store has made its request, so both stores are waiting before the
    // one token is given below.
    QMetaObject::invokeMethod(
        &onOther,
        [&] {
            remote = mauth::get_store();
            remote->get([&](std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error>) {
                if (token->access_token == QLatin1String("shared"))
                    answeredOn = QThread::currentThread();
                ++remoteCalls;
            });
        },
        Qt::BlockingQueuedConnection);
    std::shared_ptr<mauth::store> local = mauth::get_store();
    QThread *localThread = nullptr;
    local->get([&](std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> error) {
        // A failed check leaves only this lambda. localThread then stays null, and the wait below
        // fails the test.
        QVERIFY(error->ok());
        QCOMPARE(token->access_token, QStringLiteral("shared"));
        localThread = QThread::currentThread();
    });
    giveToken(QStringLiteral("shared"));
    QTRY_VERIFY(localThread && answeredOn.load());
    QCOMPARE(localThread, QThread::currentThread());
    QCOMPARE(answeredOn.load(), &other);
    QCOMPARE(remoteCalls.load(), 1);
    // The store is let go on the thread it was made on, and while that thread still runs its event
    // loop.
    QMetaObject::invokeMethod(
        &onOther,
        [&] { remote.reset(); },
        Qt::BlockingQueuedConnection);
    other.quit();
    // The thread must have ended before the QThread object goes out of scope, as destroying a
    // running one aborts the program.
    QVERIFY(other.wait(5000));
}

// A token still fresh is answered on the asker's thread while the
// authentication thread is busy, and only to the asker: a sign-in awaiting
// the manager's next delivery in another store is not answered by it.
void TokenStoreTest::freshTokenComesWithoutTheManager()
{
    giveToken(QStringLiteral("fresh"));
    std::shared_ptr<mauth::store> asker = mauth::get_store();
    std::shared_ptr<mauth::store> other = mauth::get_store();
    QStringList awaited;
    // Unlike get, this asks for the manager's next delivery and is not content with the token
    // already held.
    other->await_delivery([&](std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error>) {
        awaited << token->access_token;
    });
    std::shared_ptr<mauth::manager> manager = mauth::setup({}, {}, {}, mauth::mauthconfig());
    QSemaphore busy;
    QSemaphore release;
    QMetaObject::invokeMethod(
        manager.get(),
        [&] {
            busy.release();
            release.acquire();
        },
        Qt::QueuedConnection);
    // Waits until the authentication thread is really stuck. Asking earlier could let the manager
    // answer, and the test would prove nothing.
    busy.acquire();
    // A failed check returns early, and the authentication thread would then wait for good on a
    // semaphore that no longer exists. The guard is declared after the semaphores, so it releases
    // the thread before they are destroyed.
    auto releaseAuthThread = qScopeGuard([&] { release.release(); });

    QStringList answers;
    asker->get([&](std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> error) {
        answers << token->access_token + (error->ok() ? "" : " failed");
    });
    QVERIFY(answers.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(answers, QStringList{QStringLiteral("fresh")}, 5000);

    // From here the release is done by hand; the guard must not do it a second time.
    releaseAuthThread.dismiss();
    release.release();
    // Whatever the manager had queued has been delivered.
    QMetaObject::invokeMethod(
        manager.get(),
        [] {},
        Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
    QVERIFY(awaited.isEmpty());
    QCOMPARE(answers.size(), 1);
    // The sign-in hears of the manager's next delivery.
    giveToken(QStringLiteral("signed-in"));
    QTRY_COMPARE(awaited, QStringList{QStringLiteral("signed-in")});
}

// A callback that runs on the authentication thread (a session rename's)
// holds the last handle and lets go of it there, while a delivery for the
// store is queued on its own thread: the store goes on its own thread, after
// that delivery, never under it.
void TokenStoreTest::handleLetGoOnTheManagersThread()
{
    // With an expired token the request below stays open, so the new token has to be delivered to
    // this store while its handle is being let go.
    giveExpiredToken(QStringLiteral("before"));
    std::shared_ptr<mauth::store> handle = mauth::get_store();
    std::atomic<QThread *> destroyedOn{nullptr};
    // A direct connection runs the lambda on whichever thread destroys the store, and that is what
    // is being recorded. A queued one would report this thread in any case.
    connect(
        handle.get(),
        &QObject::destroyed,
        this,
        [&destroyedOn] { destroyedOn = QThread::currentThread(); },
        Qt::DirectConnection);
    handle->get([](std::shared_ptr<mauth::token>, std::shared_ptr<mauth::error>) {});
    std::atomic<bool> letGo{false};
    // The event dispatcher lives on the authentication thread, so a call queued to it runs there.
    // The handle is moved into the lambda, which leaves no other handle in this test.
    QMetaObject::invokeMethod(
        mauth::thread()->eventDispatcher(),
        [held = std::move(handle), &letGo]() mutable {
            held.reset();
            letGo = true;
        },
        Qt::QueuedConnection);
    giveToken(QStringLiteral("after"));
    QTRY_VERIFY(letGo.load() && destroyedOn.load());
    QCOMPARE(destroyedOn.load(), QThread::currentThread());
}

void TokenStoreTest::authenticationRequiredWaitsForTheNextDelivery()
{
    giveToken(QStringLiteral("refused"));
    std::shared_ptr<mauth::store> store = mauth::get_store();
    QStringList answers;
    // The token held is still fresh, but the caller reports it as refused, so answering with it
    // again would be of no use. The request waits for another token.
    store->authentication_required(
        [&](std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error>) {
            answers << token->access_token;
        });
    // The manager has the request (a blocking call behind it has returned)
    // and answers nothing by itself.
    QMetaObject::invokeMethod(
        mauth::setup({}, {}, {}, mauth::mauthconfig()).get(),
        [] {},
        Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
    QVERIFY(answers.isEmpty());
    giveToken(QStringLiteral("signed-in-again"));
    QTRY_COMPARE(answers, QStringList{QStringLiteral("signed-in-again")});
}

void TokenStoreTest::twoLogoutsEndWithOneLoggedOut()
{
    giveToken(QStringLiteral("to-log-out"));
    TestSupport::ScriptedNetwork *network = tokenManagerNetwork();
    std::shared_ptr<mauth::manager> manager = mauth::setup({}, {}, {}, mauth::mauthconfig());
    std::shared_ptr<mauth::store> store = mauth::get_store();
    QStringList done;
    store->logout([&] { done << QStringLiteral("first"); });
    store->logout([&] { done << QStringLiteral("second"); });
    // Both logouts reach the network, and neither callback runs until a reply has come.
    QTRY_COMPARE(network->count(QStringLiteral("logout")), 2);
    QVERIFY(done.isEmpty());

    // One logged_out runs both callbacks, once each.
    bool finished = false;
    // The reply is finished on the manager's thread, where the network is used. The call blocks,
    // so finished is set before it is read.
    QMetaObject::invokeMethod(
        manager.get(),
        [&] { finished = network->finishLogout(); },
        Qt::BlockingQueuedConnection);
    QVERIFY(finished);
    QTRY_COMPARE(done, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
    QMetaObject::invokeMethod(
        manager.get(),
        [&] { finished = network->finishLogout(); },
        Qt::BlockingQueuedConnection);
    QVERIFY(finished);
    // The second reply finds no callbacks left. The pause gives a wrong repeat time to arrive
    // before the count is checked.
    QTest::qWait(50);
    QCOMPARE(done.size(), 2);
}

void TokenStoreTest::secondSetupReturnsTheSameManager()
{
    std::shared_ptr<mauth::manager> first = mauth::setup({}, {}, {}, mauth::mauthconfig());
    mauth::mauthconfig other(QByteArrayLiteral("other"), QStringLiteral("https://x"), false);
    // All the arguments of a later call are ignored, the storage function included. Other tests
    // rely on this when they call setup with empty arguments just to reach the manager.
    std::shared_ptr<mauth::manager> second =
        mauth::setup([](const QString &) { return QByteArray("ignored"); }, {}, {}, other);
    QVERIFY(first);
    QCOMPARE(second, first);
    QCOMPARE(mauth::get_store()->username(), QStringLiteral("testuser"));
}

void TokenStoreTest::exitsWhileTheAuthThreadIsBusy()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--busy-auth-thread")});
    // 20 seconds is less than the 30 the child's thread sleeps, so a shutdown that waited for that
    // work to end would fail here.
    QVERIFY(child.waitForFinished(20000));
    // Tells a crash while the program ends apart from a normal exit with a code.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("shut down"));
}

// The child of exitsWhileTheAuthThreadIsBusy: the authentication thread is
// stuck in work when the program shuts down; shutting down waits 20 ms and
// the program still ends normally.
static int runWithBusyAuthThread(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    startTokenManager();
    std::atomic<bool> busy{false};
    QMetaObject::invokeMethod(
        mauth::setup({}, {}, {}, mauth::mauthconfig()).get(),
        [&busy] {
            busy = true;
            sleep_msecs(30000);
        },
        Qt::QueuedConnection);
    // Shutting down before the thread has begun its long work would only test an idle thread.
    while (!busy)
        sleep_msecs(1);
    QElapsedTimer timer;
    timer.start();
    mauth::shutdown();
    // The limit is far above the 20 ms so that a slow machine does not fail, yet far below the 30
    // seconds of the blocked work.
    if (timer.elapsed() > 2000)
        return 2;
    printf("shut down\n");
    fflush(stdout);
    return 0;
}

int main(int argc, char **argv)
{
    // Checked before anything else, because Qt Test would reject the unknown option and the child
    // creates its own application object, of which a process may have only one at a time.
    if (argc > 1 && qstrcmp(argv[1], "--busy-auth-thread") == 0)
        return runWithBusyAuthThread(argc, argv);
    QCoreApplication app(argc, argv);
    TokenStoreTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_tokenstore.moc"
