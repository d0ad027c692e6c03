// The conversion of a stored legacy token into an OpenID Connect token,
// with a scripted network thread and a short retry interval: the order of
// the steps, retries without authentication errors, the customer-group
// refusal and a legacy token that has expired.
#include "managerfixture.h"
#include "support/logcapture.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using TestSupport::LogCapture;

// The network only records calls; a test plays the server by invoking the callbacks itself, so
// each step of the conversion happens when the test says so. The clock is the fixture's too, which
// lets a token expire without waiting.
class ConversionTest : public QObject
{
    Q_OBJECT

private slots:
    void convertsWhileTheLegacyTokenServes();
    void retriesFailuresWithoutAuthenticationErrors();
    void refusesAnotherCustomerGroup();
    void expiredLegacyTokenIsRefreshedThenConverted();

private:
    static std::shared_ptr<mauth::openidcconfig> loadedConfig();
    static void start(ManagerFixture &fixture, const std::shared_ptr<mauth::token> &legacy);
};

// Builds what a successful configuration load hands over: marked as loaded, with a token endpoint
// that can be recognised later in a delivered token.
std::shared_ptr<mauth::openidcconfig> ConversionTest::loadedConfig()
{
    auto cfg = std::make_shared<mauth::openidcconfig>(QStringLiteral("https://id/wk"),
                                                      QStringLiteral("/callback"),
                                                      QStringLiteral("desktop"),
                                                      QString(),
                                                      0);
    cfg->ptr = std::make_shared<mauth::identityobj>();
    cfg->ptr->token_endpoint = QStringLiteral("https://id/token");
    cfg->loaded = true;
    return cfg;
}

// The order matters: initialize() acts at once on the token it finds stored, and the short retry
// interval must be set before the first step can fail. 50 keeps the retries well within the five
// seconds QTRY_COMPARE waits by default.
void ConversionTest::start(ManagerFixture &fixture, const std::shared_ptr<mauth::token> &legacy)
{
    fixture.store(legacy);
    fixture.manager->set_patch_retry_interval(50);
    fixture.initialize(QStringLiteral("QUELMO"));
}

void ConversionTest::convertsWhileTheLegacyTokenServes()
{
    ManagerFixture fixture;
    start(fixture, ManagerFixture::makeToken(QStringLiteral("legacy"), *fixture.now, false));
    // Initialising alone starts the conversion; no caller has asked for a token yet.
    QCOMPARE(fixture.network->calls(), QStringList{QStringLiteral("load_config QUELMO")});

    Deliveries delivered(fixture.manager.get());
    fixture.manager->get();
    QCOMPARE(delivered.access(0), QStringLiteral("legacy"));

    // From here on the legacy token is delivered with the loaded configuration attached, though
    // its access token is unchanged.
    fixture.network->configCallback()(loadedConfig(), true);
    fixture.manager->get();
    QCOMPARE(delivered.access(1), QStringLiteral("legacy"));
    QCOMPARE(delivered.token(1)->openidcfg->ptr->token_endpoint,
             QStringLiteral("https://id/token"));
    QVERIFY(!delivered.token(0)->openidcfg); // a token handed out earlier is left alone

    // The group matches the "QUELMO" given to initialize(), so the conversion may go on to
    // patch_token with the user name from this answer.
    fixture.network->answerUserInfo(QStringLiteral("QUELMO"),
                                    QStringLiteral("alice@example"),
                                    Error());
    // Comparing the whole list shows that the three steps ran once each and in this order.
    QCOMPARE(fixture.network->calls(),
             QStringList({QStringLiteral("load_config QUELMO"),
                          QStringLiteral("get_user_info_for_patch legacy"),
                          QStringLiteral("patch_token dev1 legacy alice@example cfg")}));

    auto converted = ManagerFixture::makeToken(QStringLiteral("openid"), *fixture.now, true);
    fixture.network->answer(converted, std::make_shared<mauth::error>());
    // get() was called twice, so the third delivery is the manager announcing the converted token
    // by itself.
    QCOMPARE(delivered.count(), 3);
    QCOMPARE(delivered.access(2), QStringLiteral("openid"));
    QVERIFY(fixture.stored().is_openid());
    QCOMPARE(fixture.stored().access_token, QStringLiteral("openid"));
    // Four times the retry interval, long enough for a retry left running by mistake to show up as
    // a fourth call.
    QTest::qWait(200);
    QCOMPARE(fixture.network->calls().size(), 3); // nothing runs again
}

// Fails the conversion at three points in turn. After each failure it starts again from
// load_config, so the count of those calls goes from 1 to 4.
void ConversionTest::retriesFailuresWithoutAuthenticationErrors()
{
    LogCapture log;
    ManagerFixture fixture;
    start(fixture, ManagerFixture::makeToken(QStringLiteral("legacy"), *fixture.now, false));
    QSignalSpy authError(fixture.manager.get(), &mauth::manager::authentication_error);

    fixture.network->configCallback()(std::make_shared<mauth::openidcconfig>(), false);
    QCOMPARE(log.count(
                 QStringLiteral("WARN MAUTHM - Unable to load config for mauth => openidc path")),
             1);
    // The retry comes from a timer, so this has to run the event loop until the second call
    // appears.
    QTRY_COMPARE(fixture.network->count(QStringLiteral("load_config")), 2);

    fixture.network->configCallback()(loadedConfig(), true);
    fixture.network->answerUserInfo(QString(),
                                    QString(),
                                    Error(Error::UnkownError, QStringLiteral("offline")));
    // The text says 30s even though the test has set a shorter interval; the wording does not
    // follow the setting.
    QCOMPARE(log.count(QStringLiteral("patch failed [offline] retrying in 30s")), 1);
    QTRY_COMPARE(fixture.network->count(QStringLiteral("load_config")), 3);

    // A refused refresh while converting is retried, not reported.
    Deliveries delivered(fixture.manager.get());
    // This answer arrives while the third configuration load is still open.
    fixture.network->answer(std::make_shared<mauth::token>(),
                            std::make_shared<mauth::error>(QStringLiteral("invalid_grant"),
                                                           QString(),
                                                           QString()));
    QCOMPARE(log.count(QStringLiteral("patch failed [invalid_grant] retrying in 30s")), 1);
    QTRY_COMPARE(fixture.network->count(QStringLiteral("load_config")), 4);
    // No user needs to sign in again: the legacy token still works, as the get() below shows.
    QCOMPARE(authError.count(), 0);
    QCOMPARE(delivered.count(), 0);
    fixture.manager->get();
    QCOMPARE(delivered.access(0), QStringLiteral("legacy"));
}

// The client was initialised for one customer group and the user belongs to another. That ends the
// conversion for good, unlike the failures above, which are retried.
void ConversionTest::refusesAnotherCustomerGroup()
{
    LogCapture log;
    ManagerFixture fixture;
    start(fixture, ManagerFixture::makeToken(QStringLiteral("legacy"), *fixture.now, false));
    QSignalSpy mismatch(fixture.manager.get(), &mauth::manager::customer_group_mismatch);
    fixture.network->configCallback()(loadedConfig(), true);
    fixture.network->answerUserInfo(QStringLiteral("ZORP"), QStringLiteral("bob"), Error());
    QCOMPARE(mismatch.count(), 1);
    // The client's group comes first in the signal, the user's second.
    QCOMPARE(mismatch.at(0).at(0).toString(), QStringLiteral("QUELMO"));
    QCOMPARE(mismatch.at(0).at(1).toString(), QStringLiteral("ZORP"));
    QCOMPARE(log.count(QStringLiteral(
                 "TRACE MAUTHM - Customer group mismatch for client: client[QUELMO] user[ZORP] "
                 "Aborting")),
             1);

    // Expired now, but no timer asks for a refresh or a new conversion.
    fixture.network->clearCalls();
    *fixture.now += 7200;
    // Fourteen times the retry interval. The calls were cleared before, so a single refresh or
    // load_config in this time would make the list differ from the empty one.
    QTest::qWait(700);
    QCOMPARE(fixture.network->calls(), QStringList());
    QCOMPARE(mismatch.count(), 1);
}

// An expired legacy token cannot be converted directly: it is first refreshed with the legacy
// client's registration, and the fresh token then goes through the usual steps.
void ConversionTest::expiredLegacyTokenIsRefreshedThenConverted()
{
    ManagerFixture fixture;
    mauth::registration legacyClient;
    legacyClient.client_id = QStringLiteral("legacy-client");
    legacyClient.client_secret = QStringLiteral("legacy-secret");
    // Must be written before start(), because initialize() sends the refresh immediately and needs
    // the registration for it.
    fixture.keys.write(QStringLiteral("mauth.registration"),
                       QJsonDocument(legacyClient.to_json()).toJson());
    // Dated 7200 seconds back, so the token has already expired when it is loaded.
    start(fixture, ManagerFixture::makeToken(QStringLiteral("stale"), *fixture.now - 7200, false));
    // Only the refresh is sent; the configuration load has to wait for its answer.
    QCOMPARE(fixture.network->calls(), QStringList{QStringLiteral("refresh_token stale")});
    QCOMPARE(fixture.network->lastRegistration()->client_id, QStringLiteral("legacy-client"));

    Deliveries delivered(fixture.manager.get());
    fixture.manager->get();
    QCOMPARE(delivered.count(), 0); // expired: the caller waits

    fixture.network->clearCalls();
    // One answer has three effects checked below: the fresh token is stored, the waiting caller
    // receives it without an error, and the conversion begins.
    fixture.network->answer(ManagerFixture::makeToken(QStringLiteral("fresh"), *fixture.now, false),
                            std::make_shared<mauth::error>());
    QCOMPARE(fixture.stored().access_token, QStringLiteral("fresh"));
    QCOMPARE(delivered.count(), 1);
    QCOMPARE(delivered.access(0), QStringLiteral("fresh"));
    QVERIFY(delivered.error(0)->ok());
    QCOMPARE(fixture.network->calls(), QStringList{QStringLiteral("load_config QUELMO")});

    fixture.network->configCallback()(loadedConfig(), true);
    fixture.network->answerUserInfo(QStringLiteral("QUELMO"), QStringLiteral("alice"), Error());
    // patch_token is called with "fresh", so the conversion works on the refreshed token and not
    // on the one loaded at the start.
    QCOMPARE(fixture.network->calls(),
             QStringList({QStringLiteral("load_config QUELMO"),
                          QStringLiteral("get_user_info_for_patch fresh"),
                          QStringLiteral("patch_token dev1 fresh alice cfg")}));
    fixture.network->answer(ManagerFixture::makeToken(QStringLiteral("openid"), *fixture.now),
                            std::make_shared<mauth::error>());
    QCOMPARE(fixture.stored().access_token, QStringLiteral("openid"));
}

// The test needs an event loop for its timers but no windows, so a core application is enough.
QTEST_GUILESS_MAIN(ConversionTest)
#include "tst_conversion.moc"
