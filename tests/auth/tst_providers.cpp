// The OpenID provider table against the test service: the realm lookup's
// exact request, loading a discovery document once per process, and each
// way a lookup or a discovery fetch can fail.
#include "auth/openidcconfigmaintainer.h"
#include "foundation/whitelabel.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/net/tlsconfig.h"
#include "support/testservice.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <atomic>

using TestSupport::RecordedRequest;
using TestSupport::Reply;

// Drives the process-wide config maintainer through its two steps: a lookup under /rest/ returns a
// realmUrl, then the discovery document is fetched from below that URL. init() resets both answers
// and the request log before each test or data row, and a test that needs another answer sets it
// before calling load(). A loaded entry stays for the rest of the process, so tests that expect
// requests use codes that no earlier test has loaded. load() returns a Result that the callback
// fills, possibly later, so tests check its call count before reading the rest.
class ProvidersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void loadsOnceWithTheExactLookup();
    void unknownCodeSendsNothing();
    void lookupWithoutUrlFails_data();
    void lookupWithoutUrlFails();
    void realmKeyIsASetting();
    void realmUrlWithSlashGetsADoubleSlash();
    void discoveryNotFoundFails();
    void unusableDiscoveryIsNotKept_data();
    void unusableDiscoveryIsNotKept();
    void oneEntryLoadedFromTwoThreads();

private:
    struct Result
    {
        // Stays 0 until the callback runs; comparing with exactly 1 also catches a callback that
        // has come twice.
        int calls = 0;
        bool ok = false;
        std::shared_ptr<mauth::openidcconfig> cfg;
    };
    // Loads and waits for the callback.
    std::shared_ptr<Result> load(const QString &code);
    void answerRealm(const QByteArray &body, int status = 200);
    void answerDiscovery(const QByteArray &body, int status = 200);
    void answer(const QString &pathPattern, const QByteArray &body, int status);
    QList<RecordedRequest> requestsTo(const QString &pathStart) const;

    // Declared before m_nam, so it is destroyed after the manager that talks to it.
    TestSupport::TestService m_service;
    std::shared_ptr<MNetworkAccessManager> m_nam;
};

void ProvidersTest::initTestCase()
{
    QVERIFY(m_service.start());
    QVERIFY(TLSConfig(m_service.authority().certificatePem()).isValid());
    // The port is taken from the started service, and the variable is set before the first manager
    // is created.
    qputenv("MIVRA_DEV_PORT", QByteArray::number(m_service.port()));
    m_nam = std::make_shared<MNetworkAccessManager>();
}

// QTest runs this before each test and each data row; unusableDiscoveryIsNotKept() also calls it
// halfway to return to good answers and an empty log.
void ProvidersTest::init()
{
    m_service.clearRequests();
    answerRealm(QByteArray("{\"realmUrl\":\"")
                + m_service.url(QStringLiteral("/auth/realms/q")).toString().toUtf8() + "\"}");
    answerDiscovery(R"({"issuer":"q","token_endpoint":"https://id/token",
                        "end_session_endpoint":"https://id/logout"})");
}

void ProvidersTest::answerRealm(const QByteArray &body, int status)
{
    answer(QStringLiteral("/rest/info/linksByBrand/.*"), body, status);
}

void ProvidersTest::answerDiscovery(const QByteArray &body, int status)
{
    answer(QStringLiteral("/auth/realms/.*"), body, status);
}

// Tests call this again with a pattern init() has already used and rely on the newer handler
// answering. Body and status are captured by value because the handler runs long after this call
// has returned.
void ProvidersTest::answer(const QString &pathPattern, const QByteArray &body, int status)
{
    m_service.setHandler("GET", pathPattern, [body, status](const RecordedRequest &) {
        // Even the HTML bodies go out as application/json, so those rows fail on their content and
        // not on the declared type.
        Reply reply = Reply::ok(body, "application/json");
        reply.status = status;
        return reply;
    });
}

// Filters by path prefix, in recorded order: "/rest/" gives the realm lookups and "/auth/" the
// discovery fetches.
QList<RecordedRequest> ProvidersTest::requestsTo(const QString &pathStart) const
{
    QList<RecordedRequest> found;
    for (const RecordedRequest &request : m_service.requests()) {
        if (request.path.startsWith(pathStart.toUtf8()))
            found.append(request);
    }
    return found;
}

std::shared_ptr<ProvidersTest::Result> ProvidersTest::load(const QString &code)
{
    auto result = std::make_shared<Result>();
    // The lambda holds the Result by shared pointer, so a callback that arrives after the test has
    // given up still writes to live memory.
    mauth::openidcconfigmaintainer::instance()->load(
        m_nam,
        code,
        [result](std::shared_ptr<mauth::openidcconfig> cfg, bool ok) {
            ++result->calls;
            result->ok = ok;
            result->cfg = cfg;
        },
        0);
    return result;
}

void ProvidersTest::loadsOnceWithTheExactLookup()
{
    const std::shared_ptr<Result> first = load(QStringLiteral("CUST"));
    QTRY_COMPARE_WITH_TIMEOUT(first->calls, 1, 10000);
    QVERIFY(first->ok);
    QVERIFY(first->cfg->loaded);
    QVERIFY(first->cfg->ptr);
    QCOMPARE(first->cfg->ptr->token_endpoint, QStringLiteral("https://id/token"));
    // The url is the realmUrl from the lookup with "/.well-known/openid-configuration" appended.
    QCOMPARE(first->cfg->url,
             m_service.url(QStringLiteral("/auth/realms/q/.well-known/openid-configuration"))
                 .toString());
    // Neither reply contains these three values, so they come from the maintainer's own entry for
    // CUST.
    QCOMPARE(first->cfg->clientid, QStringLiteral("desktop"));
    QCOMPARE(first->cfg->callback, QStringLiteral("/callback"));
    QCOMPARE(first->cfg->clientsecret, QStringLiteral("5e0b7d21-96fa-4c38-a0d4-7f1e93b26c58"));

    const QList<RecordedRequest> lookups = requestsTo(QStringLiteral("/rest/"));
    QCOMPARE(lookups.size(), 1);
    // Compared byte for byte, so the order of the query parameters counts too.
    QCOMPARE(lookups[0].target,
             QByteArray("/rest/info/linksByBrand/CUST?APIKEY=VRESNALT&language=EN&country=FI"));
    QCOMPARE(lookups[0].header("Accept"), QByteArray("application/json"));
    QCOMPARE(lookups[0].header("User-Agent"), QByteArray("TestUserAgentMAuthThing"));
    QVERIFY(!lookups[0].hasHeader("Authorization"));
    const QList<RecordedRequest> fetches = requestsTo(QStringLiteral("/auth/"));
    QCOMPARE(fetches.size(), 1);
    QCOMPARE(fetches[0].header("User-Agent"), QByteArray("TestUserAgentMAuthThing"));

    // Loaded: the entry at once, nothing sent; each caller gets a copy of
    // its own, which it may change without changing anyone else's.
    const std::shared_ptr<Result> second = load(QStringLiteral("CUST"));
    // No wait here: the count must already be 1 when load() returns, which shows the callback ran
    // inside the call.
    QCOMPARE(second->calls, 1);
    QVERIFY(second->ok);
    // Compares the pointers, while the next line compares the contents: two objects with equal
    // values.
    QVERIFY(second->cfg != first->cfg);
    QCOMPARE(second->cfg->to_json(), first->cfg->to_json());
    second->cfg->code_verifier = QStringLiteral("mine");
    QVERIFY(load(QStringLiteral("CUST"))->cfg->code_verifier.isEmpty());
    // Three loads in all, yet only the first one's lookup and fetch were sent.
    QCOMPARE(m_service.requestCount(), 2);
}

void ProvidersTest::unknownCodeSendsNothing()
{
    // The expected message has to be announced before the load that logs it, and the test fails if
    // it never appears.
    QTest::ignoreMessage(QtWarningMsg, "No such provider: NOPE");
    const std::shared_ptr<Result> result = load(QStringLiteral("NOPE"));
    QCOMPARE(result->calls, 1);
    QVERIFY(!result->ok);
    QVERIFY(result->cfg && !result->cfg->loaded && result->cfg->url.isEmpty());
    // CUST is a known code, so this shows that codes are matched by case.
    QTest::ignoreMessage(QtWarningMsg, "No such provider: cust");
    QCOMPARE(load(QStringLiteral("cust"))->calls, 1);
    // Runs the event loop briefly, so a request sent by mistake would have time to reach the
    // service and be counted.
    QTest::qWait(50);
    QCOMPARE(m_service.requestCount(), 0);
}

void ProvidersTest::lookupWithoutUrlFails_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty realmUrl") << QByteArray(R"({"realmUrl":""})");
    QTest::newRow("no realmUrl") << QByteArray(R"({"realm":"q"})");
    QTest::newRow("realmUrl not a string") << QByteArray(R"({"realmUrl":7})");
    QTest::newRow("not json") << QByteArray("<html>maintenance</html>");
}

// All four rows can share the code TIRVEL because a failed load leaves nothing behind that would
// answer the next one.
void ProvidersTest::lookupWithoutUrlFails()
{
    QFETCH(QByteArray, body);
    answerRealm(body);
    QTest::ignoreMessage(QtDebugMsg, "No url in result");
    const std::shared_ptr<Result> result = load(QStringLiteral("TIRVEL"));
    QTRY_COMPARE_WITH_TIMEOUT(result->calls, 1, 10000);
    QVERIFY(!result->ok);
    QVERIFY(!result->cfg->loaded);
    QCOMPARE(requestsTo(QStringLiteral("/auth/")).size(), 0);
}

void ProvidersTest::realmKeyIsASetting()
{
    QSettings store(QSettings::NativeFormat,
                    QSettings::UserScope,
                    WhiteLabel::currentOrganizationName(),
                    WhiteLabel::currentApplicationName());
    store.setValue(QStringLiteral("security/realmapikey"), QStringLiteral("OTHERKEY"));
    // Writes the key out before the load, so that another QSettings object can see it.
    store.sync();
    const std::shared_ptr<Result> result = load(QStringLiteral("ZORP"));
    QTRY_COMPARE_WITH_TIMEOUT(result->calls, 1, 10000);
    // The lookup has been answered, so the key can go; left in place it would also be sent by
    // later lookups.
    store.remove(QStringLiteral("security/realmapikey"));
    store.sync();
    QVERIFY(result->ok);
    // value(0) yields a default request when the list is empty, so a missing lookup fails the
    // comparison instead of indexing out of range.
    QCOMPARE(requestsTo(QStringLiteral("/rest/"))
                 .value(0)
                 .query()
                 .queryItemValue(QStringLiteral("APIKEY")),
             QStringLiteral("OTHERKEY"));
}

// The suffix is appended without trimming: "/auth/realms/slash/" plus "/.well-known/..." gives
// "slash//.well-known", both in the stored url and in the request as sent.
void ProvidersTest::realmUrlWithSlashGetsADoubleSlash()
{
    answerRealm(QByteArray("{\"realmUrl\":\"")
                + m_service.url(QStringLiteral("/auth/realms/slash/")).toString().toUtf8() + "\"}");
    const std::shared_ptr<Result> result = load(QStringLiteral("NIKAL"));
    QTRY_COMPARE_WITH_TIMEOUT(result->calls, 1, 10000);
    QVERIFY(result->ok);
    QVERIFY(result->cfg->url.endsWith(
        QLatin1String("/auth/realms/slash//.well-known/openid-configuration")));
    QCOMPARE(requestsTo(QStringLiteral("/auth/")).value(0).target,
             QByteArray("/auth/realms/slash//.well-known/openid-configuration"));
}

void ProvidersTest::discoveryNotFoundFails()
{
    answerDiscovery("missing", 404);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^OPS: 404 => .* for get request$"));
    const std::shared_ptr<Result> result = load(QStringLiteral("SORVIN"));
    QTRY_COMPARE_WITH_TIMEOUT(result->calls, 1, 10000);
    QVERIFY(!result->ok);
    QVERIFY(!result->cfg->loaded);
    // The error body is not parsed into a document, so ptr stays null.
    QVERIFY(!result->cfg->ptr);
}

void ProvidersTest::unusableDiscoveryIsNotKept_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("realm"); // empty: the service's own https realm
    QTest::addColumn<QByteArray>("discovery");
    QTest::addColumn<int>("fetches");
    QTest::newRow("not JSON") << QStringLiteral("PELLVORO") << QByteArray()
                              << QByteArray("<html><body>Welcome</body></html>") << 1;
    QTest::newRow("no token endpoint")
        << QStringLiteral("MARVUTOLEN") << QByteArray() << QByteArray(R"({"issuer":"q"})") << 1;
    QTest::newRow("http token endpoint")
        << QStringLiteral("QUELMO") << QByteArray()
        << QByteArray(R"({"issuer":"q","token_endpoint":"http://id/token"})") << 1;
    // The empty discovery field leaves the good document from init() in place; the load must fail
    // on the http realm alone, with 0 fetches.
    QTest::newRow("http realm") << QStringLiteral("HALVUN_NO")
                                << QByteArray("http://127.0.0.1:1/auth/realms/q") << QByteArray()
                                << 0;
}

// A failed load keeps nothing: the next load asks again and can succeed.
void ProvidersTest::unusableDiscoveryIsNotKept()
{
    QFETCH(QString, code);
    QFETCH(QByteArray, realm);
    QFETCH(QByteArray, discovery);
    QFETCH(int, fetches);
    if (!realm.isEmpty())
        answerRealm("{\"realmUrl\":\"" + realm + "\"}");
    if (!discovery.isEmpty())
        answerDiscovery(discovery);
    // Only rows that fetch a document expect this warning; announcing it for the http realm row
    // would fail that row when it did not come.
    if (fetches > 0)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^No discovery document with an https token"));
    const std::shared_ptr<Result> failed = load(code);
    QTRY_COMPARE_WITH_TIMEOUT(failed->calls, 1, 10000);
    QVERIFY(!failed->ok);
    QVERIFY(!failed->cfg->loaded);
    QCOMPARE(requestsTo(QStringLiteral("/auth/")).size(), fetches);

    // Restores the good answers and clears the log, so the counts below cover the second load
    // only.
    init();
    const std::shared_ptr<Result> again = load(code);
    QTRY_COMPARE_WITH_TIMEOUT(again->calls, 1, 10000);
    QVERIFY(again->ok);
    QCOMPARE(again->cfg->ptr->token_endpoint, QStringLiteral("https://id/token"));
    QCOMPARE(requestsTo(QStringLiteral("/rest/")).size(), 1);
    QCOMPARE(requestsTo(QStringLiteral("/auth/")).size(), 1);
}

// Two threads load one entry at once, each with its own network access
// manager; both get a loaded copy (the sanitizers watch the entry).
void ProvidersTest::oneEntryLoadedFromTwoThreads()
{
    // Atomic because callbacks for two threads update these counters while the test's thread reads
    // them.
    std::atomic<int> loaded{0};
    std::atomic<int> answered{0};
    QThread first;
    QThread second;
    // Each thread's manager lives and goes on its thread.
    struct Holder : QObject
    {
        std::shared_ptr<MNetworkAccessManager> nam;
    };
    for (QThread *thread : {&first, &second}) {
        auto *context = new Holder;
        context->moveToThread(thread);
        // Qt still handles deferred deletes after finished(), so the holder and its manager are
        // destroyed on their own thread.
        QObject::connect(thread, &QThread::finished, context, &QObject::deleteLater);
        thread->start();
        // The context already lives on the new thread, so the lambda is queued and runs there, not
        // here.
        QMetaObject::invokeMethod(context, [context, &loaded, &answered] {
            context->nam = std::make_shared<MNetworkAccessManager>();
            mauth::openidcconfigmaintainer::instance()->load(
                context->nam,
                QStringLiteral("DRAVENHOLM"),
                [&loaded, &answered](std::shared_ptr<mauth::openidcconfig> cfg, bool ok) {
                    if (ok && cfg->loaded && cfg->ptr
                        && cfg->ptr->token_endpoint == QLatin1String("https://id/token"))
                        ++loaded;
                    // Counted after loaded, so once answered reads 2 the value of loaded is final.
                    ++answered;
                },
                0);
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(answered.load(), 2, 10000);
    QCOMPARE(loaded.load(), 2);
    first.quit();
    second.quit();
    // A QThread must not be destroyed while running, and quit() only asks the event loop to end,
    // so wait for both.
    QVERIFY(first.wait(10000));
    QVERIFY(second.wait(10000));
}

QTEST_GUILESS_MAIN(ProvidersTest)
#include "tst_providers.moc"
