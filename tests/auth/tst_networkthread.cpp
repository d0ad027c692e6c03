// The authentication network thread against the test service and its
// identity provider: what each grant puts on the wire, how each reply is
// reported through token_ready, the retry queue for failed refreshes, the
// conversion of a legacy token, logout and session names.
#include "auth/networkthread.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/net/tlsconfig.h"
#include "mftp/request/requestcore.h"
#include "support/fault.h"
#include "support/identityprovider.h"
#include "support/logcapture.h"
#include "support/testservice.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using TestSupport::Fault;
using TestSupport::IdentityProvider;
using TestSupport::RecordedRequest;

namespace {

// Used both to put faults on the token endpoint and to pick its requests from the record, so a
// fault set here also meets the sign-in that openidToken makes.
const char TokenPath[] = "/auth/realms/mivra/protocol/openid-connect/token";
const char LogoutPath[] = "/auth/realms/mivra/protocol/openid-connect/logout";

// When no signal arrives in time, both pointers stay null and emitted stays 0. Tests that must
// tell a missing answer from a wrong one check error or token before using them.
struct Result
{
    std::shared_ptr<mauth::token> token;
    std::shared_ptr<mauth::error> error;
    int emitted = 0;
};

QByteArray jsonBody(const char *text)
{
    return QByteArray(text);
}

} // namespace

// Most tests follow one path: make() builds a network thread for the shared service, openidToken()
// or legacyToken() supplies a token, a fault or provider switch sets the reply, and run() starts
// the operation and collects its token_ready. The results are then compared with what the service
// recorded. Operations with a callback of their own count its calls instead. cleanup() puts the
// shared service and provider back to their defaults.
class NetworkThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void codeExchangeOnTheWire();
    void passwordGrantOnTheWire();
    void legacyRefreshOnTheWire();
    void oneSessionIdPerProcess();
    void formValuesRoundTrip_data();
    void formValuesRoundTrip();
    void refreshReplies_data();
    void refreshReplies();
    void codeExchangeReplies_data();
    void codeExchangeReplies();
    void oneTimeGrantRefusalCarriesTheDescription();
    void conversion_data();
    void conversion();
    void userInformation();
    void sessionName_data();
    void sessionName();
    void refreshWithoutIdTokenStaysOpenId();
    void hostileReplies_data();
    void hostileReplies();
    void logout_data();
    void logout();
    void secretsGoOnlyToHttps();
    void secretsAreNotLogged();
    void nineRetriesThenTheOldToken();
    void noSecondRefreshWhileOneRunsOrWaits();
    void silentServiceIsAbortedAndTheManagerReplaced();

private:
    // Retrying is off by default, so a failed refresh is reported at once. The tests of the retry
    // queue ask for it.
    std::shared_ptr<mauth::networkthread> make(bool retry = false,
                                               const QString &group = QStringLiteral("QUELMO"));
    // Runs `start` and waits for the one token_ready.
    Result run(mauth::networkthread &thread, const std::function<void()> &start);
    std::shared_ptr<mauth::openidcconfig> config() const;
    std::shared_ptr<mauth::token> openidToken(mauth::networkthread &thread);
    std::shared_ptr<mauth::token> legacyToken() const;
    std::shared_ptr<mauth::registration> legacyRegistration() const;
    QList<RecordedRequest> requestsTo(const QByteArray &path) const;
    QString codeFor(const QString &verifier) const;

    TestSupport::TestService m_service;
    std::unique_ptr<IdentityProvider> m_provider;
};

// The service has to run before its port is known, and the port goes into the environment before
// the first network thread is made.
void NetworkThreadTest::initTestCase()
{
    // QSignalSpy stores signal arguments as variants, which needs these pointer types to be
    // registered. Without that, run() could not read the token and error back.
    qRegisterMetaType<std::shared_ptr<mauth::token>>("std::shared_ptr<mauth::token>");
    qRegisterMetaType<std::shared_ptr<mauth::error>>("std::shared_ptr<mauth::error>");
    QVERIFY(m_service.start());
    QVERIFY(TLSConfig(m_service.authority().certificatePem()).isValid());
    qputenv("MIVRA_DEV_PORT", QByteArray::number(m_service.port()));
    m_provider = std::make_unique<IdentityProvider>(m_service);
    m_provider->addClient(QStringLiteral("desktop"),
                          QString(),
                          {QStringLiteral("http://localhost/callback")});
    // The secret contains a space so that legacyRefreshOnTheWire can see it escaped as %20.
    m_provider->addLegacyClient(QStringLiteral("legacy-client"), QStringLiteral("legacy secret"));
    // The password holds a space and a plus sign, the two characters form encoding most easily
    // confuses: an unescaped plus would be read as a space and the sign-in refused.
    m_provider->addUser(QStringLiteral("alice"), QStringLiteral("pass word+1"));
    m_provider->setSignedInUser(QStringLiteral("alice"));
}

void NetworkThreadTest::init()
{
    m_service.clearRequests();
}

void NetworkThreadTest::cleanup()
{
    m_service.clearFaults();
    // A stalled request is held by the service until it is released. Doing so here keeps a
    // connection from one test from reaching into the next.
    m_service.releaseStalls();
    // These are the provider's normal settings. Tests that change them rely on this reset, also
    // when a failed check makes them return early.
    m_provider->setRotateRefreshTokens(true);
    m_provider->setRevocationListed(true);
    m_provider->setExpiresIn(300);
}

// The group decides which configuration the thread looks up. Tests pass another one to reach a
// different brand or, with "NOSUCH", none.
std::shared_ptr<mauth::networkthread> NetworkThreadTest::make(bool retry, const QString &group)
{
    mauth::mauthconfig cfg(QByteArrayLiteral("Test agent"),
                           QStringLiteral("https://") + m_service.hostAndPort(),
                           retry);
    cfg.customer_group = group;
    cfg.device_name = QStringLiteral("dev1");
    auto thread = std::make_shared<mauth::networkthread>(cfg);
    thread->init();
    return thread;
}

// The spy is attached before start() runs. wait() needs a signal that arrives while it waits, so
// the operation has to answer from the event loop: a token_ready emitted inside start() would be
// recorded but not end the wait. The call returns after the first signal, and emitted is the
// number seen by then.
Result NetworkThreadTest::run(mauth::networkthread &thread, const std::function<void()> &start)
{
    QSignalSpy ready(&thread, &mauth::networkthread::token_ready);
    start();
    Result result;
    if (!ready.wait(10000))
        return result;
    result.emitted = ready.size();
    result.token = ready.first().at(0).value<std::shared_ptr<mauth::token>>();
    result.error = ready.first().at(1).value<std::shared_ptr<mauth::error>>();
    return result;
}

// The port 4711 must be the one in codeFor, since the redirect address of the exchange has to
// equal the one the code was issued for.
std::shared_ptr<mauth::openidcconfig> NetworkThreadTest::config() const
{
    return m_provider->clientConfig(QStringLiteral("desktop"), 4711);
}

QString NetworkThreadTest::codeFor(const QString &verifier) const
{
    return m_provider->signInCode(QStringLiteral("desktop"),
                                  QStringLiteral("http://localhost:4711/callback"),
                                  verifier);
}

// This makes a real password grant at the provider, so it leaves one POST to TokenPath in the
// record; tests that count requests clear them afterwards. On failure it returns an empty token
// and not a null pointer, so callers can ask valid() directly.
std::shared_ptr<mauth::token> NetworkThreadTest::openidToken(mauth::networkthread &thread)
{
    const Result result = run(thread, [&] {
        thread.setup_from_mfstoken(QStringLiteral("alice"),
                                   QStringLiteral("pass word+1"),
                                   config());
    });
    return result.error && result.error->ok() ? result.token : std::make_shared<mauth::token>();
}

// Each call issues new tokens. A test that later compares with them has to keep the returned token
// and not call this again. The user name is filled in here because the createToken path of the
// conversion contains it.
std::shared_ptr<mauth::token> NetworkThreadTest::legacyToken() const
{
    auto legacy = std::make_shared<mauth::token>(
        m_provider->issueLegacyTokens(QStringLiteral("alice"), QStringLiteral("legacy-client")));
    legacy->username = QStringLiteral("alice");
    return legacy;
}

// The id and secret must match those given to addLegacyClient, or the provider refuses the legacy
// refresh.
std::shared_ptr<mauth::registration> NetworkThreadTest::legacyRegistration() const
{
    auto reg = std::make_shared<mauth::registration>();
    reg->client_id = QStringLiteral("legacy-client");
    reg->client_secret = QStringLiteral("legacy secret");
    return reg;
}

QList<RecordedRequest> NetworkThreadTest::requestsTo(const QByteArray &path) const
{
    QList<RecordedRequest> found;
    for (const RecordedRequest &request : m_service.requests()) {
        if (request.path == path)
            found.append(request);
    }
    return found;
}

void NetworkThreadTest::codeExchangeOnTheWire()
{
    const auto thread = make();
    const QString verifier = IdentityProvider::makeVerifier();
    const QString code = codeFor(verifier);
    QVERIFY(!code.isEmpty());
    auto cfg = config();
    cfg->code_verifier = verifier;
    const Result result = run(*thread, [&] { thread->create_token(cfg, code); });
    QVERIFY(result.error);
    QCOMPARE(result.error->code(), 0);
    QVERIFY(result.token->valid() && result.token->is_openid());
    // This compares pointers: the new token must share the very configuration object it was
    // created with, not hold an equal copy.
    QCOMPARE(result.token->openidcfg, cfg);
    QVERIFY(!m_provider->verifiedClaims(result.token->id_token).isEmpty());

    const QList<RecordedRequest> sent = requestsTo(TokenPath);
    QCOMPARE(sent.size(), 1);
    const RecordedRequest &post = sent.first();
    QCOMPARE(post.method, QByteArray("POST"));
    QCOMPARE(post.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(post.header("Accept"), QByteArray("application/json"));
    QCOMPARE(post.header("User-Agent"), QByteArray("Test agent"));
    QCOMPARE(post.header("Content-Length"), QByteArray::number(post.body.size()));
    // The client identifies itself by fields in the body, so no Authorization header may go along.
    QVERIFY(!post.hasHeader("Authorization"));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$"))
                .match(QString::fromLatin1(post.header("X-Client-SessionID")))
                .hasMatch());
    // The body is split but not decoded, so the checks below see the exact bytes sent. The
    // redirect address therefore appears with its colons and slashes unescaped.
    const QList<QByteArray> fields = post.body.split('&');
    QVERIFY(fields.contains("redirect_uri=http://localhost:4711/callback"));
    // A client without a secret still sends the field, with nothing after the equals sign.
    QVERIFY(fields.contains("client_secret="));
    QVERIFY(fields.contains("client_id=desktop"));
    QVERIFY(fields.contains("grant_type=authorization_code"));
    QVERIFY(fields.contains("code_verifier=" + verifier.toLatin1()));
}

void NetworkThreadTest::passwordGrantOnTheWire()
{
    const auto thread = make();
    QVERIFY(openidToken(*thread)->valid());
    const QList<QByteArray> fields = requestsTo(TokenPath).first().body.split('&');
    QVERIFY(fields.contains("scope=offline_access%20openid"));
    QVERIFY(fields.contains("grant_type=password"));
    QVERIFY(fields.contains("username=alice"));
    // Worked through: "pass word+1" has its space written as %20 and its plus as %2B, which gives
    // "pass%20word%2B1".
    QVERIFY(fields.contains("password=pass%20word%2B1"));
    QVERIFY(fields.contains("client_secret="));
}

void NetworkThreadTest::legacyRefreshOnTheWire()
{
    const auto thread = make();
    const auto legacy = legacyToken();
    const Result result =
        run(*thread, [&] { thread->refresh_token(legacy, legacyRegistration()); });
    QCOMPARE(result.error->code(), 0);
    QVERIFY(result.token->valid());
    QVERIFY(!result.token->is_openid());
    // A legacy token is refreshed at its own endpoint and not at the provider's TokenPath. Its
    // grant type is written in capitals, unlike the lower-case names of the OpenID requests.
    const QList<RecordedRequest> sent = requestsTo("/auth/v1/token");
    QCOMPARE(sent.size(), 1);
    const QList<QByteArray> fields = sent.first().body.split('&');
    QVERIFY(fields.contains("grant_type=REFRESH_TOKEN"));
    QVERIFY(fields.contains("client_id=legacy-client"));
    QVERIFY(fields.contains("client_secret=legacy%20secret"));
    QVERIFY(fields.contains("refresh_token=" + legacy->refresh_token.toLatin1()));
}

// Two separate threads must send the same session id, since it belongs to the process and not to
// the object. Both sign-ins are in the record, so the loop compares the header of two requests
// with the static value.
void NetworkThreadTest::oneSessionIdPerProcess()
{
    const auto first = make();
    const auto second = make();
    QVERIFY(openidToken(*first)->valid());
    QVERIFY(openidToken(*second)->valid());
    const QByteArray id = mauth::networkthread::client_session_id();
    QCOMPARE(id.size(), 40);
    for (const RecordedRequest &post : requestsTo(TokenPath))
        QCOMPARE(post.header("X-Client-SessionID"), id);
}

// The table fixes which characters are escaped: space, plus, ampersand, equals sign and non-ASCII
// are, while letters, digits, "-._~" and also ":" and "/" stay as they are.
void NetworkThreadTest::formValuesRoundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("space") << "a b" << QByteArray("a%20b");
    QTest::newRow("plus") << "a+b" << QByteArray("a%2Bb");
    QTest::newRow("ampersand and equals") << "a&b=c" << QByteArray("a%26b%3Dc");
    // The two characters are encoded as UTF-8 before escaping, two bytes for the first and three
    // for the second, hence five escaped bytes.
    QTest::newRow("non-ASCII") << QString::fromUtf8("\xC3\xA4\xE2\x82\xAC")
                               << QByteArray("%C3%A4%E2%82%AC");
    QTest::newRow("address") << "http://localhost:1/cb" << QByteArray("http://localhost:1/cb");
    QTest::newRow("unreserved") << "A-z.0_~" << QByteArray("A-z.0_~");
}

void NetworkThreadTest::formValuesRoundTrip()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, encoded);
    mauth::networkthread::form_fields form;
    // The field name has a space as well, so names must be escaped like values. For the "space"
    // row the whole body is "k%20y=a%20b&n=-12".
    form.add(QStringLiteral("k y"), value);
    form.add(QStringLiteral("n"), qint64(-12));
    const QByteArray body = mauth::networkthread::encode_form(form);
    QCOMPARE(body, "k%20y=" + encoded + "&n=-12");
    // Decoding with the service's own reader proves that the encoding is understood on the other
    // side, not just that it has the expected look.
    const QHash<QString, QString> decoded = TestSupport::decodeForm(body);
    QCOMPARE(decoded.value(QStringLiteral("k y")), value);
    QCOMPARE(decoded.value(QStringLiteral("n")), QStringLiteral("-12"));
}

// A refused grant gives code 2 and an empty token, since the old one is of no more use. A
// connection that breaks or stays silent gives code 3 and hands the old token back, so the session
// survives a passing fault. A reply without tokens and an unknown host give code 3 with an empty
// token.
void NetworkThreadTest::refreshReplies_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    // new: a new valid token; old: the token given; empty: not valid
    QTest::addColumn<QString>("token");
    QTest::newRow("200") << "ok" << 0 << "new";
    QTest::newRow("200 without tokens") << "notokens" << 3 << "empty";
    QTest::newRow("without refresh token") << "norotate" << 0 << "new";
    QTest::newRow("without expires_in") << "noexpiry" << 0 << "new";
    QTest::newRow("400 invalid_grant") << "400" << 2 << "empty";
    QTest::newRow("401 invalid_client") << "401" << 2 << "empty";
    QTest::newRow("host not found") << "nohost" << 3 << "empty";
    QTest::newRow("reset") << "reset" << 3 << "old";
    QTest::newRow("silence") << "silence" << 3 << "old";
}

void NetworkThreadTest::refreshReplies()
{
    QFETCH(QString, kind);
    QFETCH(int, code);
    QFETCH(QString, token);
    // With retries off, the failures in this table come straight back through token_ready and do
    // not enter the queue.
    const auto thread = make(false);
    // Only the silent service is meant to meet the time-out.
    thread->set_timing(10, kind == QLatin1String("silence") ? 300 : 30000);
    // The token is fetched before a fault is set, because the sign-in uses the same path and would
    // meet the fault itself.
    auto old = openidToken(*thread);
    QVERIFY(old->valid());
    if (kind == QLatin1String("notokens"))
        m_service.setFault(TokenPath, Fault::status(200, "{}", "application/json"));
    if (kind == QLatin1String("norotate"))
        m_provider->setRotateRefreshTokens(false);
    if (kind == QLatin1String("noexpiry"))
        m_provider->setExpiresIn(-1);
    if (kind == QLatin1String("400"))
        m_service.setFault(TokenPath,
                           Fault::status(400,
                                         jsonBody(R"({"error":"invalid_grant"})"),
                                         "application/json"));
    // The challenge header makes Qt handle the 401 as a request for authentication. The reply must
    // still be read as a refusal, code 2, and not wait for credentials.
    if (kind == QLatin1String("401"))
        m_service.setFault(TokenPath,
                           Fault::status(401,
                                         jsonBody(R"({"error":"invalid_client"})"),
                                         "application/json")
                               .withHeader("WWW-Authenticate", "Basic realm=\"mivra\""));
    // Tokens share their identity object by pointer, so both are copied before the endpoint is
    // changed. The .invalid domain is reserved and does not resolve, which makes the host lookup
    // fail on a normal network.
    if (kind == QLatin1String("nohost")) {
        old = std::make_shared<mauth::token>(*old);
        old->identityobj = std::make_shared<mauth::identityobj>(*old->identityobj);
        old->identityobj->token_endpoint = QStringLiteral("https://nohost.invalid/token");
    }
    if (kind == QLatin1String("reset"))
        m_service.setFault(TokenPath, Fault::reset());
    if (kind == QLatin1String("silence"))
        m_service.setFault(TokenPath, Fault::stallAfterHeaders());

    const Result result = run(*thread, [&] { thread->refresh_token(old, {}); });
    QCOMPARE(result.emitted, 1);
    QVERIFY(result.token);
    QCOMPARE(result.error->code(), code);
    // For "old" the comparison is by pointer: the caller gets back the object it passed in. For
    // "empty" there is still an object, but it is not valid.
    if (token == QLatin1String("old")) {
        QCOMPARE(result.token, old);
    } else if (token == QLatin1String("empty")) {
        QVERIFY(!result.token->valid());
    } else {
        QVERIFY(result.token->valid());
        QVERIFY(result.token->access_token != old->access_token);
        // A refresh reply brings tokens but no configuration, so the new token has to take over
        // the configuration and identity objects of the old one. Without them it could not be
        // refreshed again.
        QCOMPARE(result.token->openidcfg, old->openidcfg);
        QCOMPARE(result.token->identityobj, old->identityobj);
    }
    if (kind == QLatin1String("ok"))
        QVERIFY(result.token->refresh_token != old->refresh_token);
    // With rotation off, the old refresh token stays in use and must be carried into the new
    // token.
    if (kind == QLatin1String("norotate"))
        QCOMPARE(result.token->refresh_token, old->refresh_token);
    // The provider leaves expires_in out for -1, and the token then holds 0, not a leftover value
    // from before.
    if (kind == QLatin1String("noexpiry"))
        QCOMPARE(result.token->expires_in, qint64(0));
}

// The body decides as much as the status. A 401 with an OAuth error in JSON gives 4, one with
// plain text 2; a 5xx with such an error gives 4, one with HTML 3. The wrong or missing second
// factor has its own code 5, so that it can be told from other 400 replies.
void NetworkThreadTest::codeExchangeReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::newRow("second factor")
        << 400 << QByteArray(R"({"error":"invalid_client_or_otp_missing_or_wrong"})") << 5;
    QTest::newRow("other 400") << 400 << QByteArray(R"({"error":"invalid_grant"})") << 2;
    QTest::newRow("400 without error") << 400 << QByteArray("{}") << 2;
    // The same 401 with invalid_client gives 2 for a refresh, as refreshReplies_data shows. The
    // exchange reports 4 here, so the two tables must not be merged.
    QTest::newRow("401 with JSON") << 401 << QByteArray(R"({"error":"invalid_client"})") << 4;
    QTest::newRow("401 without JSON") << 401 << QByteArray("Unauthorized") << 2;
    QTest::newRow("empty body") << 200 << QByteArray() << 3;
    QTest::newRow("200 without tokens") << 200 << QByteArray("{}") << 3;
    QTest::newRow("5xx") << 502 << QByteArray("<html>bad gateway</html>") << 3;
    QTest::newRow("5xx with OAuth error")
        << 503 << QByteArray(R"({"error":"temporarily_unavailable"})") << 4;
}

void NetworkThreadTest::codeExchangeReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    const auto thread = make();
    // The fault answers in place of the provider, so the code "c" is not looked at and need not be
    // a real one.
    m_service.setFault(TokenPath, Fault::status(status, body, "application/json"));
    const Result result =
        run(*thread, [&] { thread->create_token(config(), QStringLiteral("c")); });
    QCOMPARE(result.emitted, 1);
    // A failed exchange still delivers a token object. Receivers may call valid() on it without
    // testing for null.
    QVERIFY(result.token);
    QVERIFY(!result.token->valid());
    QCOMPARE(result.error->code(), code);
}

void NetworkThreadTest::oneTimeGrantRefusalCarriesTheDescription()
{
    const auto thread = make();
    m_service.setFault(
        TokenPath,
        Fault::status(401,
                      R"({"error":"invalid_grant","error_description":"Invalid user credentials"})",
                      "application/json"));
    const Result result = run(*thread, [&] {
        thread->setup_from_mfstoken(QStringLiteral("alice"), QStringLiteral("ott"), config());
    });
    QVERIFY(result.token && !result.token->valid());
    // The status is 401, yet this grant reports code 3 and not a refusal code. The text is a fixed
    // beginning followed by the provider's error_description.
    QCOMPARE(result.error->code(), 3);
    QCOMPARE(result.error->text(),
             QStringLiteral(
                 "Unable to initialize openid from ott grant: Invalid user credentials"));
}

// The conversion has several stages: a one-time token is created with the legacy token, the
// configuration is loaded, and the one-time token is used for a password grant. Each failing row
// stops at a different stage and is told apart by its text alone, as the code is 3 for all three.
void NetworkThreadTest::conversion_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("converts") << "ok" << QString();
    QTest::newRow("no authToken") << "noauthtoken"
                                  << "Unable to do_patch";
    QTest::newRow("createToken not 200") << "createtoken"
                                         << "Unable to create_intermediate_token";
    QTest::newRow("no configuration") << "noconfig"
                                      << "Unable to do_patch. Could not load config";
}

void NetworkThreadTest::conversion()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    // No configuration can be found for the group "NOSUCH", which makes the loading stage fail
    // while the other requests would still work.
    const auto thread = make(false,
                             kind == QLatin1String("noconfig") ? QStringLiteral("NOSUCH")
                                                               : QStringLiteral("QUELMO"));
    const QString createToken = QStringLiteral("/rest/token/alice/createToken");
    if (kind == QLatin1String("noauthtoken"))
        m_service.setFault(createToken,
                           Fault::status(200, "<token><username>alice</username></token>"));
    if (kind == QLatin1String("createtoken"))
        m_service.setFault(createToken, Fault::status(500, "<error/>"));
    const auto legacy = legacyToken();
    const Result result =
        run(*thread, [&] { thread->patch_token(QStringLiteral("dev1"), legacy); });
    QCOMPARE(result.emitted, 1);
    QVERIFY(result.token);
    if (message.isEmpty()) {
        QCOMPARE(result.error->code(), 0);
        QVERIFY(result.token->valid() && result.token->is_openid());
        QVERIFY(result.token->openidcfg && result.token->identityobj);
        QVERIFY(!m_provider->verifiedClaims(result.token->id_token).isEmpty());
        const QList<RecordedRequest> grant = requestsTo(TokenPath);
        // One grant is enough, and it is made with the new client "desktop", not with the client
        // the legacy token was issued to.
        QCOMPARE(grant.size(), 1);
        QVERIFY(grant.first().body.split('&').contains("client_id=desktop"));
        QVERIFY(!grant.first().hasHeader("Authorization"));
        const QList<RecordedRequest> created = requestsTo(createToken.toUtf8());
        // The one-time token is requested under the legacy access token, the only credential the
        // client holds at that point.
        QCOMPARE(created.first().header("Authorization"),
                 "Bearer " + legacy->access_token.toLatin1());
        return;
    }
    QVERIFY(!result.token->valid());
    QCOMPARE(result.error->code(), 3);
    QCOMPARE(result.error->text(), message);
    if (kind == QLatin1String("noauthtoken")) {
        // A reply with status 200 but no authToken does not stop the conversion before the grant.
        // The password is sent empty, and it is the provider's refusal that produces the message.
        const QList<QByteArray> fields = requestsTo(TokenPath).first().body.split('&');
        QVERIFY(fields.contains("password="));
    }
}

void NetworkThreadTest::userInformation()
{
    const auto thread = make();
    QString brand;
    QString name;
    int calls = 0;
    // The outcome starts as an error and the count as zero, so a callback that does not come
    // cannot pass for success.
    Error outcome(Error::InvalidState, QString());
    auto answer = [&](std::shared_ptr<mauth::token>, QString b, QString n, Error e) {
        brand = b;
        name = n;
        outcome = e;
        ++calls;
    };
    thread->get_user_info_for_patch(legacyToken(), answer);
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 10000);
    QCOMPARE(outcome.type(), Error::NoError);
    QCOMPARE(brand, QStringLiteral("QUELMO"));
    QCOMPARE(name, QStringLiteral("alice"));

    // Only the access token is replaced, by one the service does not know. The second answer then
    // has to overwrite brand and name from the first with empty strings.
    auto stranger = std::make_shared<mauth::token>(*legacyToken());
    stranger->access_token = QStringLiteral("unknown");
    thread->get_user_info_for_patch(stranger, answer);
    QTRY_COMPARE_WITH_TIMEOUT(calls, 2, 10000);
    QCOMPARE(outcome.type(), Error::UnkownError);
    QVERIFY(brand.isEmpty() && name.isEmpty());
}

// Only status 200 counts as success. A 201 is reported as UnkownError, although HTTP places it
// among the successful replies.
void NetworkThreadTest::sessionName_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("ok");
    QTest::newRow("200") << 200 << true;
    QTest::newRow("201") << 201 << false;
}

void NetworkThreadTest::sessionName()
{
    QFETCH(int, status);
    QFETCH(bool, ok);
    const auto thread = make();
    // For 200 no fault is set, so the service's own handler answers. The other row replaces that
    // answer.
    if (status != 200)
        m_service.setFault(QStringLiteral("/usersessions/v1/sessions"),
                           Fault::status(status, "{}"));
    int calls = 0;
    Error outcome(Error::InvalidState, QString());
    // The literal is split after \xBC because the following "c" is itself a hexadecimal digit and
    // would otherwise be read as part of the escape.
    thread->set_session_name(legacyToken(),
                             QString::fromUtf8("K\xC3\xBC"
                                               "che 1"),
                             [&](Error e) {
                                 outcome = e;
                                 ++calls;
                             });
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 10000);
    QCOMPARE(outcome.type() == Error::NoError, ok);
    if (!ok)
        QCOMPARE(outcome.type(), Error::UnkownError);
    const RecordedRequest sent = requestsTo("/usersessions/v1/sessions").first();
    QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
    QVERIFY(sent.hasHeader("X-Client-SessionID"));
    // The body is parsed as JSON and the name compared as text, so the non-ASCII letter has to
    // arrive as correct UTF-8.
    QCOMPARE(QJsonDocument::fromJson(sent.body).object().value("device_name").toString(),
             QString::fromUtf8("K\xC3\xBC"
                               "che 1"));
}

// OpenID Connect lets a refresh reply leave the id token out: the token
// stays an OpenID one and its next refresh goes to the provider again.
void NetworkThreadTest::refreshWithoutIdTokenStaysOpenId()
{
    const auto thread = make(false);
    const auto old = openidToken(*thread);
    QVERIFY(old->is_openid());
    // The reply repeats the still valid refresh token and leaves out the id token. It is given
    // once, so the second refresh reaches the real provider with a token it accepts.
    m_service.setFault(TokenPath,
                       Fault::status(200,
                                     R"({"access_token":"a2","refresh_token":")"
                                         + old->refresh_token.toLatin1() + R"(","expires_in":300})",
                                     "application/json")
                           .times(1));
    const Result first = run(*thread, [&] { thread->refresh_token(old, {}); });
    QVERIFY(first.error && first.error->ok());
    QCOMPARE(first.token->access_token, QStringLiteral("a2"));
    QVERIFY(first.token->is_openid());
    QCOMPARE(first.token->id_token, old->id_token);

    // The record is cleared so that the counts below belong to the second refresh alone. It must
    // go to TokenPath and not to the legacy endpoint, which is where a token that lost its OpenID
    // nature would be sent.
    m_service.clearRequests();
    const Result second = run(*thread, [&] { thread->refresh_token(first.token, {}); });
    QVERIFY(second.error && second.error->ok());
    QVERIFY(second.token->valid());
    QCOMPARE(requestsTo(TokenPath).size(), 1);
    QVERIFY(requestsTo("/auth/v1/token").isEmpty());
}

void NetworkThreadTest::hostileReplies_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("endless");
    const QList<QPair<QString, QString>> operations{
        {QStringLiteral("customer GET"), QStringLiteral("/account/v1/customer")},
        {QStringLiteral("createToken"), QStringLiteral("/rest/token/alice/createToken")},
        {QStringLiteral("token POST"), QLatin1String(TokenPath)},
        {QStringLiteral("realm lookup"), QStringLiteral("/rest/info/linksByBrand/NIKAL")},
        {QStringLiteral("discovery"),
         QStringLiteral("/auth/realms/mivra/.well-known/openid-configuration")},
    };
    // Each operation is tried with both kinds of reply, so the five entries give ten rows.
    for (const auto &operation : operations) {
        QTest::addRow("%s, stall after headers", qPrintable(operation.first))
            << operation.first << operation.second << false;
        QTest::addRow("%s, endless body", qPrintable(operation.first))
            << operation.first << operation.second << true;
    }
}

// A reply that stalls ends after the idle limit, one that never ends once it
// passes the cap: one failure each, and nothing past the cap is kept.
void NetworkThreadTest::hostileReplies()
{
    QFETCH(QString, operation);
    QFETCH(QString, path);
    QFETCH(bool, endless);
    TestSupport::LogCapture log;
    // The group is the brand in the realm lookup's path. With another one, the fault on
    // linksByBrand/NIKAL would not be met.
    const auto thread = make(false, QStringLiteral("NIKAL"));
    // The sign-in comes before the fault and the short idle limit, as the token POST row puts its
    // fault on the same path.
    const auto old = openidToken(*thread);
    QVERIFY(old->valid());
    // The idle limit is global to the process, so the old value is kept and put back. A limit of 1
    // second gives the "1000 ms" in the log line checked at the end.
    const int idleLimit = Mftp::request_idle_limit();
    Mftp::set_request_idle_limit(1);
    m_service.setFault(path, endless ? Fault::endless(64 * 1024, 1) : Fault::stallAfterHeaders());

    // Some operations answer through a callback, others through token_ready. Their sum is what
    // must be exactly 1, whichever way the answer takes.
    int answers = 0;
    bool failed = false;
    QSignalSpy ready(thread.get(), &mauth::networkthread::token_ready);
    QElapsedTimer clock;
    clock.start();
    if (operation == QLatin1String("customer GET")) {
        thread->get_user_info_for_patch(old,
                                        [&](std::shared_ptr<mauth::token>,
                                            QString,
                                            QString,
                                            Error e) {
                                            ++answers;
                                            failed = e.type() != Error::NoError;
                                        });
    } else if (operation == QLatin1String("createToken")) {
        thread->patch_token(QStringLiteral("dev1"), legacyToken());
    } else if (operation == QLatin1String("token POST")) {
        thread->refresh_token(old, {});
    } else {
        // The realm lookup and the discovery document are two steps of loading a configuration, so
        // one call serves both rows and the fault's path decides which step suffers.
        thread->load_config(QStringLiteral("NIKAL"),
                            [&](std::shared_ptr<mauth::openidcconfig>, bool ok) {
                                ++answers;
                                failed = !ok;
                            });
    }
    QTRY_VERIFY_WITH_TIMEOUT(answers + ready.size() >= 1, 15000);
    const qint64 took = clock.elapsed();
    // The pause gives a second, wrong answer time to arrive before the count is compared.
    QTest::qWait(300);
    m_service.releaseStalls();
    // Put back before the first check, because a failing QCOMPARE returns from the test and would
    // leave the short limit in force for the tests after it.
    Mftp::set_request_idle_limit(idleLimit);
    QCOMPARE(answers + ready.size(), 1);
    if (!ready.isEmpty()) {
        const auto error = ready.first().at(1).value<std::shared_ptr<mauth::error>>();
        failed = !error->ok();
    }
    QVERIFY(failed);
    // The bound is stricter than the 15-second wait above. The operation has to end by its own
    // limit, well before the test would give up.
    QVERIFY2(took < 10000, qPrintable(QString::number(took)));
    if (endless)
        QCOMPARE(log.count(QStringLiteral("Reply larger than 1048576 bytes, aborted")), 1);
    else
        QCOMPARE(log.count(QStringLiteral("No progress for 1000 ms, aborted")), 1);
}

// The rows differ in where the revocation endpoint can be found: in the token itself, in the
// provider's current document only, or nowhere.
void NetworkThreadTest::logout_data()
{
    QTest::addColumn<QString>("listed"); // "token", "provider" or "" (nowhere)
    QTest::addColumn<QString>("group");
    QTest::newRow("with revocation endpoint")
        << QStringLiteral("token") << QStringLiteral("QUELMO");
    // A token signed in before the endpoint was read: the provider's
    // current document lists it.
    QTest::newRow("listed by the provider since")
        << QStringLiteral("provider") << QStringLiteral("SORVIN");
    QTest::newRow("without revocation endpoint") << QString() << QStringLiteral("ZORP");
}

// The end-session POST goes out as before; where the provider lists a
// revocation endpoint the refresh token is revoked there too, and refused
// afterwards. The end-session endpoint answers as a standard provider's
// browser endpoint does by default (404), so only revocation ends the grant.
void NetworkThreadTest::logout()
{
    QFETCH(QString, listed);
    QFETCH(QString, group);
    const bool revocation = !listed.isEmpty();
    const auto thread = make(false, group);
    int calls = 0;
    // A legacy token: nothing is sent, the callback comes at once.
    thread->logout(legacyToken(), [&] { ++calls; });
    QCOMPARE(calls, 1);

    auto openid = openidToken(*thread);
    // The switch is set after the sign-in, which took place while the endpoint was listed. The
    // token therefore knows the endpoint, and the rows that need it absent clear it in a copy.
    m_provider->setRevocationListed(revocation);
    if (listed != QLatin1String("token")) {
        // Both the token and its identity object are copied, since the identity is shared by
        // pointer and clearing the endpoint would change the original as well.
        openid = std::make_shared<mauth::token>(*openid);
        openid->identityobj = std::make_shared<mauth::identityobj>(*openid->identityobj);
        openid->identityobj->revocation_endpoint.clear();
    }
    // Checked beforehand so that the inactive state found later can only come from the logout.
    QVERIFY(m_provider->isRefreshTokenActive(openid->refresh_token));
    m_service.clearRequests();
    m_service.setFault(LogoutPath, Fault::status(404, "<html>Not Found</html>", "text/html"));
    // The provider keeps revocations from earlier rows, so the expected number is this count plus
    // one, or the same count where no endpoint is listed.
    const int revocations = m_provider->revocations().size();
    thread->logout(openid, [&] { ++calls; });
    // The expected count is 2 because the logout of the legacy token has already raised it to 1.
    QTRY_COMPARE_WITH_TIMEOUT(calls, 2, 10000);
    const RecordedRequest sent = requestsTo(LogoutPath).first();
    QCOMPARE(sent.header("Authorization"), "Bearer " + openid->access_token.toLatin1());
    const QList<QByteArray> fields = sent.body.split('&');
    QVERIFY(fields.contains("client_id=desktop"));
    QVERIFY(fields.contains("refresh_token=" + openid->refresh_token.toLatin1()));
    QCOMPARE(requestsTo(LogoutPath).size(), 1);
    QCOMPARE(m_provider->revocations().size(), revocations + (revocation ? 1 : 0));
    // The end-session request answers 404 in each row, so the refresh token stays active exactly
    // where no revocation was possible.
    QCOMPARE(m_provider->isRefreshTokenActive(openid->refresh_token), !revocation);
    if (revocation) {
        const RecordedRequest revoke = m_provider->revocations().last();
        const QHash<QString, QString> form = TestSupport::decodeForm(revoke.body);
        QCOMPARE(form.value(QStringLiteral("token")), openid->refresh_token);
        QCOMPARE(form.value(QStringLiteral("token_type_hint")), QStringLiteral("refresh_token"));
        QCOMPARE(form.value(QStringLiteral("client_id")), QStringLiteral("desktop"));
        // The revocation names the client in its body. Unlike the end-session request, it carries
        // no access token.
        QVERIFY(!revoke.hasHeader("Authorization"));
    }
    // The revoked grant is refused at the provider.
    const Result refreshed = run(*thread, [&] { thread->refresh_token(openid, {}); });
    // A revoked grant is refused with code 2. Without revocation the same refresh token still
    // works and gives 0.
    QCOMPARE(refreshed.error->code(), revocation ? 2 : 0);

    // Whatever the outcome, the callback comes.
    m_service.setFault(LogoutPath, Fault::status(500, "oops"));
    // A new sign-in is needed because the earlier token has been revoked or refreshed. Even a 500
    // from the end-session endpoint must lead to the callback, which brings the count to 3.
    thread->logout(openidToken(*thread), [&] { ++calls; });
    QTRY_COMPARE_WITH_TIMEOUT(calls, 3, 10000);
}

void NetworkThreadTest::secretsGoOnlyToHttps()
{
    const auto thread = make();
    // The endpoint is changed in copies of the token and its identity. It keeps the service's
    // host, port and path, so the scheme is the one thing that can make the client hold back.
    auto plain = std::make_shared<mauth::token>(*openidToken(*thread));
    plain->identityobj = std::make_shared<mauth::identityobj>(*plain->identityobj);
    plain->identityobj->token_endpoint =
        QStringLiteral("http://%1%2").arg(m_service.hostAndPort(), QLatin1String(TokenPath));
    m_service.clearRequests();
    const Result refreshed = run(*thread, [&] { thread->refresh_token(plain, {}); });
    // The refusal is reported like a failed request, code 3 with an invalid token, and not as a
    // silent loss of the answer.
    QCOMPARE(refreshed.error->code(), 3);
    QVERIFY(refreshed.token && !refreshed.token->valid());

    auto cfg = config();
    // create_token takes its endpoint from the configuration and a refresh from the token's
    // identity, so the rule has to be checked in both places.
    cfg->ptr->token_endpoint = plain->identityobj->token_endpoint;
    const Result created = run(*thread, [&] { thread->create_token(cfg, QStringLiteral("c")); });
    QCOMPARE(created.error->code(), 3);
    QCOMPARE(m_service.requestCount(), 0);
    QCOMPARE(m_service.connectionCount() > 0, true); // the service was there all along
}

void NetworkThreadTest::secretsAreNotLogged()
{
    TestSupport::LogCapture log;
    const auto thread = make();
    const auto legacy = legacyToken();
    QCOMPARE(run(*thread, [&] { thread->refresh_token(legacy, legacyRegistration()); })
                 .error->code(),
             0);
    const QString lines = log.lines().join(QLatin1Char('\n'));
    // The registration must have been logged at all, or the absence of the secret and the tokens
    // would prove nothing.
    QVERIFY(lines.contains(QStringLiteral("Reg ")));
    QVERIFY(!lines.contains(QStringLiteral("legacy secret")));
    QVERIFY(!lines.contains(legacy->refresh_token));
    QVERIFY(!lines.contains(legacy->access_token));
}

void NetworkThreadTest::nineRetriesThenTheOldToken()
{
    const auto thread = make(true);
    // The delays are multiples of the first value, here 10 ms, and 2000 ms is the time-out of a
    // request. The nine delays then add up to 770 ms, which fits easily into the 10 seconds run()
    // waits.
    thread->set_timing(10, 2000);
    const auto old = openidToken(*thread);
    m_service.setFault(TokenPath, Fault::reset());
    // Qt may send a POST once more on a new connection after a reset, so
    // the thread's own POSTs are counted in its log.
    TestSupport::LogCapture log;
    QList<int> delays;
    // The signal comes when a retry has been scheduled, so the delay read here is the one about to
    // begin. The thread's failure count must equal the number of retries noted so far.
    connect(thread.get(), &mauth::networkthread::retried, this, [&] {
        delays.append(thread->last_retry_delay());
        QCOMPARE(thread->failed_refreshes(), delays.size());
    });
    const Result result = run(*thread, [&] { thread->refresh_token(old, {}); });
    // The steps are 1, 2, 3, 6 and 11 to 15 times the base of 10 ms. After the ninth retry fails
    // too, the thread gives up and returns the old token with code 3.
    QCOMPARE(delays, (QList<int>{10, 20, 30, 60, 110, 120, 130, 140, 150}));
    QCOMPARE(result.token, old);
    QCOMPARE(result.error->code(), 3);
    QCOMPARE(thread->failed_refreshes(), 0);
    // Ten POSTs are the first attempt and its nine retries. The capture was opened after the
    // sign-in, so that POST is not among them.
    QCOMPARE(log.count(QStringLiteral("MAUTHNT - POST https")), 10);

    // The count and the delays start again from the beginning.
    delays.clear();
    // A single reset is followed by a normal reply, so one retry suffices. Its delay must be 10 ms
    // again, which shows that giving up has set the count back to zero.
    m_service.setFault(TokenPath, Fault::reset().times(1));
    const Result next = run(*thread, [&] { thread->refresh_token(old, {}); });
    QCOMPARE(delays, QList<int>{10});
    QCOMPARE(next.error->code(), 0);
}

void NetworkThreadTest::noSecondRefreshWhileOneRunsOrWaits()
{
    const auto thread = make(true);
    // Retry delay and time-out are both one minute, far longer than the test, so neither can fire
    // and send a request of its own.
    thread->set_timing(60000, 60000);
    const auto old = openidToken(*thread);
    m_service.clearRequests();
    m_service.setFault(TokenPath, Fault::stallAfterHeaders("{}"));
    QSignalSpy ready(thread.get(), &mauth::networkthread::token_ready);
    QSignalSpy retried(thread.get(), &mauth::networkthread::retried);
    thread->refresh_token(old, {});
    // The second refresh may be tried only once the first is known to be held at the service.
    // Without this wait it could be called before the first is under way.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.activeStalls(), 1, 10000);
    thread->refresh_token(old, {});
    m_service.releaseStalls();
    QVERIFY(ready.wait(10000));
    QCOMPARE(ready.size(), 1);
    // The held reply ends as "{}", which has no tokens and is reported at once, not queued. One
    // request and one signal show that the second call was dropped.
    QCOMPARE(m_service.requestCount(), 1);

    // A failure waits for its retry: refreshes meanwhile send nothing.
    TestSupport::LogCapture log;
    m_service.setFault(TokenPath, Fault::reset());
    thread->refresh_token(old, {});
    // retried is emitted when the retry is scheduled, not when it is sent, so it arrives within
    // the 10 seconds although the delay is a minute.
    QVERIFY(retried.wait(10000));
    thread->refresh_token(old, {});
    thread->refresh_token(old, {});
    QTest::qWait(200);
    QCOMPARE(log.count(QStringLiteral("MAUTHNT - POST https")), 1);
    // Both calls made during the wait are logged and dropped. The signal counts stay at 1: ready
    // still holds the answer from the first half, and the failure waiting here has not been
    // reported.
    QCOMPARE(log.count(QStringLiteral("waiting to retry failed refresh")), 2);
    QCOMPARE(ready.size(), 1);
    QCOMPARE(retried.size(), 1);
}

void NetworkThreadTest::silentServiceIsAbortedAndTheManagerReplaced()
{
    const auto thread = make(true);
    // Long enough for the retry to get its answer on a loaded machine.
    thread->set_timing(10, 1500);
    const auto old = openidToken(*thread);
    m_service.clearRequests();
    // Only the first POST stalls. After the time-out the retry meets the normal service and has to
    // succeed.
    m_service.setFault(TokenPath, Fault::stallAfterHeaders().times(1));
    QSignalSpy retried(thread.get(), &mauth::networkthread::retried);
    // Holding the shared pointer keeps the old manager alive, so its address cannot be reused by
    // the new one and the comparison at the end is reliable.
    const std::shared_ptr<MNetworkAccessManager> before = thread->network_access_manager();
    const Result result = run(*thread, [&] { thread->refresh_token(old, {}); });
    QCOMPARE(retried.size(), 1);
    QCOMPARE(result.error->code(), 0);
    QVERIFY(result.token->valid());
    // The retry has to run on a new manager, so that it does not share a connection with the
    // request that hung.
    QVERIFY(thread->network_access_manager() != before);
}

// The macro defines main() with a QCoreApplication, so this test is a program of its own that
// needs no display.
QTEST_GUILESS_MAIN(NetworkThreadTest)
#include "tst_networkthread.moc"
