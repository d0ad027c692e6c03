// The token manager with its real network thread against the test service's
// identity provider: sign-in by authorization code, a refresh near expiry
// that stores the rotated token, the conversion of a stored legacy token,
// and the pace of refreshes for a token that names no lifetime.
#include "auth/clock.h"
#include "auth/manager.h"
#include "auth/networkthread.h"
#include "auth/token.h"
#include "mftp/net/tlsconfig.h"
#include "support/identityprovider.h"
#include "support/scriptednetwork.h"
#include "support/testservice.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using TestSupport::IdentityProvider;

namespace {

// tokenRequests() compares the whole path with this one, so requests to the provider's other
// addresses stay out of the count.
const char TokenPath[] = "/auth/realms/mivra/protocol/openid-connect/token";
// The key under which the manager reads and writes its token. Tests plant a token here before the
// manager starts, and parse what it left here afterwards.
const char TokenKey[] = "mauth.token";

} // namespace

// Takes tokens through sign-in, refresh and conversion against a provider that runs inside the
// test process, with only the time made up. The service and the provider are started once for all
// tests, while init() resets the clock, the stored token and the request log before each one, and
// cleanup() destroys its manager. A token goes from the provider through the manager to the
// token_created signal and into m_keys, and the tests compare the delivered token with the stored
// one. Time moves only when a test changes m_now, while the event loop runs in real time.
class SignInTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void signInByCodeThenRefreshNearExpiry();
    void legacyTokenConverts();
    void tokenWithoutLifetimeIsRefreshedEvery30s();

private:
    void makeManager();
    // Plays the set-up wizard: a loaded configuration with PKCE values and
    // the code the provider sent back to the loopback redirect.
    std::shared_ptr<mauth::openidcconfig> wizard(QString *code) const;
    // Signs in through the manager; the delivered token.
    std::shared_ptr<mauth::token> signIn();
    int tokenRequests() const;

    // Members are destroyed in reverse order, so the order matters: the manager goes before
    // m_keys, which its callbacks use, and the provider before the service it was built on.
    TestSupport::TestService m_service;
    std::unique_ptr<IdentityProvider> m_provider;
    TestSupport::MemoryKeyStore m_keys;
    std::unique_ptr<mauth::manager> m_manager;
    // Seconds since the epoch, held by a shared pointer because the clock function keeps its own
    // reference and so does not depend on this object's lifetime.
    std::shared_ptr<qint64> m_now = std::make_shared<qint64>(0);
};

void SignInTest::initTestCase()
{
    // QSignalSpy and signals queued between threads need these types registered, under the names
    // used in the signal's signature.
    qRegisterMetaType<std::shared_ptr<mauth::token>>("std::shared_ptr<mauth::token>");
    qRegisterMetaType<std::shared_ptr<mauth::error>>("std::shared_ptr<mauth::error>");
    QVERIFY(m_service.start());
    QVERIFY(TLSConfig(m_service.authority().certificatePem()).isValid());
    // Has to follow start(), as the variable carries the port of the running service.
    qputenv("MIVRA_DEV_PORT", QByteArray::number(m_service.port()));
    m_provider = std::make_unique<IdentityProvider>(m_service);
    // The redirect is registered without a port, while wizard() signs in with port 50123, so the
    // provider has to accept the address with a port too.
    m_provider->addClient(QStringLiteral("desktop"),
                          QString(),
                          {QStringLiteral("http://localhost/callback")});
    m_provider->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
    m_provider->addLegacyClient(QStringLiteral("legacy-client"), QStringLiteral("ls"));
    m_provider->setSignedInUser(QStringLiteral("alice"));
    std::shared_ptr<qint64> clock = m_now;
    mauth::set_clock([clock] { return *clock; });
}

void SignInTest::init()
{
    *m_now = QDateTime::currentSecsSinceEpoch();
    // An empty value leaves the next manager without a stored token, whatever the test before it
    // saved.
    m_keys.write(QLatin1String(TokenKey), QByteArray());
    m_service.clearRequests();
}

void SignInTest::cleanup()
{
    // The manager goes first, so that none of its refreshes can run on into the next test, with
    // its new clock and emptied log.
    m_manager.reset();
    // Undoes the -1 of the test without a lifetime; the refresh test counts on 300 s.
    m_provider->setExpiresIn(300);
}

void SignInTest::makeManager()
{
    // The callbacks reach m_keys through this, so the manager must not outlive the test object.
    // The credentials carry a user name and no password.
    m_manager =
        std::make_unique<mauth::manager>([this](const QString &key) { return m_keys.read(key); },
                                         [this](const QString &key, const QByteArray &value) {
                                             m_keys.write(key, value);
                                         },
                                         [] {
                                             auto given = std::make_shared<mauth::credentials>();
                                             given->username = QStringLiteral("alice");
                                             return given;
                                         });
    mauth::mauthconfig config(QByteArrayLiteral("Test agent"),
                              QStringLiteral("https://") + m_service.hostAndPort(),
                              true);
    config.device_name = QStringLiteral("dev1");
    config.customer_group = QStringLiteral("QUELMO");
    m_manager->initialize(config);
}

std::shared_ptr<mauth::openidcconfig> SignInTest::wizard(QString *code) const
{
    // The port comes back in the redirect address below. A code is bound to the redirect it was
    // requested with, so the two must agree.
    const auto cfg = m_provider->clientConfig(QStringLiteral("desktop"), 50123);
    // The S256 challenge is a hash of the verifier. The same verifier has to be used for the code
    // and kept in the configuration, or the later exchange is refused.
    cfg->code_verifier = IdentityProvider::makeVerifier();
    cfg->code_challenge = IdentityProvider::challengeOf(cfg->code_verifier);
    cfg->code_challenge_method = QStringLiteral("S256");
    *code = m_provider->signInCode(cfg->clientid,
                                   QStringLiteral("http://localhost:50123/callback"),
                                   cfg->code_verifier);
    return cfg;
}

std::shared_ptr<mauth::token> SignInTest::signIn()
{
    // The spy is attached before the request, so the answer cannot be missed. An empty code, a
    // time-out and a reported error all give a null pointer, which callers have to check.
    QSignalSpy created(m_manager.get(), &mauth::manager::token_created);
    QString code;
    const auto cfg = wizard(&code);
    if (code.isEmpty())
        return {};
    m_manager->create_new_token(cfg, code);
    if (!created.wait(10000))
        return {};
    const auto error = created.first().at(1).value<std::shared_ptr<mauth::error>>();
    if (!error->ok())
        return {};
    return created.first().at(0).value<std::shared_ptr<mauth::token>>();
}

// Counts since init() cleared the log. The exchange of the code counts as well as the refreshes,
// so one sign-in followed by one refresh gives 2.
int SignInTest::tokenRequests() const
{
    int count = 0;
    for (const auto &request : m_service.requests())
        count += request.path == TokenPath ? 1 : 0;
    return count;
}

void SignInTest::signInByCodeThenRefreshNearExpiry()
{
    makeManager();
    const auto first = signIn();
    QVERIFY(first);
    QVERIFY(first->valid() && first->is_openid());
    QCOMPARE(first->username, QStringLiteral("alice"));
    QCOMPARE(mauth::token(m_keys.read(QLatin1String(TokenKey))).refresh_token,
             first->refresh_token);

    // 280 s into a 300 s lifetime the token counts as expired: the manager
    // refreshes it on its own and stores the rotated refresh token.
    QSignalSpy created(m_manager.get(), &mauth::manager::token_created);
    *m_now += 280;
    // Expiry is set 30 s before the end, so a lifetime of 300 s runs out at 270 s and 280 s is
    // past it. Nothing here asks for a token, and the spy is new, so the signal can only come from
    // the manager's own refresh.
    QVERIFY(created.wait(10000));
    const auto next = created.first().at(0).value<std::shared_ptr<mauth::token>>();
    QVERIFY(created.first().at(1).value<std::shared_ptr<mauth::error>>()->ok());
    QVERIFY(next->refresh_token != first->refresh_token);
    QVERIFY(next->is_openid());
    // The provider retires the old refresh token once it is used. A manager that kept the old one
    // in its store could not refresh after a restart, hence the comparison with the stored token
    // below.
    QVERIFY(!m_provider->isRefreshTokenActive(first->refresh_token));
    QVERIFY(m_provider->isRefreshTokenActive(next->refresh_token));
    const mauth::token stored(m_keys.read(QLatin1String(TokenKey)));
    QCOMPARE(stored.refresh_token, next->refresh_token);
    QCOMPARE(stored.access_token, next->access_token);
}

void SignInTest::legacyTokenConverts()
{
    mauth::token legacy(
        m_provider->issueLegacyTokens(QStringLiteral("alice"), QStringLiteral("legacy-client")));
    legacy.username = QStringLiteral("alice");
    // The manager reads the store when it is initialized, so the legacy token has to be there
    // before makeManager().
    m_keys.write(QLatin1String(TokenKey), legacy.to_json());
    m_manager = nullptr;
    makeManager();
    // The spy comes after initialize(), which is early enough: the network thread's result arrives
    // through the event loop, and that first runs in wait(). No call asks for the conversion; the
    // loaded token alone sets it off.
    QSignalSpy created(m_manager.get(), &mauth::manager::token_created);
    QVERIFY(created.wait(10000));
    const auto converted = created.first().at(0).value<std::shared_ptr<mauth::token>>();
    QVERIFY(created.first().at(1).value<std::shared_ptr<mauth::error>>()->ok());
    QVERIFY(converted->is_openid());
    QVERIFY(!m_provider->verifiedClaims(converted->id_token).isEmpty());
    const mauth::token stored(m_keys.read(QLatin1String(TokenKey)));
    QVERIFY(stored.is_openid());
    QCOMPARE(stored.access_token, converted->access_token);
    // A refresh takes its endpoint from identityobj, so the stored copy needs these objects as
    // well as the tokens.
    QVERIFY(stored.openidcfg && stored.identityobj);
}

void SignInTest::tokenWithoutLifetimeIsRefreshedEvery30s()
{
    // With -1 the provider leaves "expires_in" out of its answers.
    m_provider->setExpiresIn(-1);
    makeManager();
    QVERIFY(signIn());
    // Without "expires_in" the token counts as expired at once; the manager
    // asks once, then waits 30 s before it asks again.
    QTRY_COMPARE_WITH_TIMEOUT(tokenRequests(), 2, 10000);
    // The made-up clock stands still during these 1.5 s, so the manager's ticks find no time
    // passed. The 2 requests are the code exchange and the first refresh.
    QTest::qWait(1500);
    QCOMPARE(tokenRequests(), 2);
    *m_now += 31;
    // 31 s is just beyond the 30 s pause, so one more refresh makes 3.
    QTRY_COMPARE_WITH_TIMEOUT(tokenRequests(), 3, 10000);
}

QTEST_GUILESS_MAIN(SignInTest)
#include "tst_signin.moc"
