// The token manager with a scripted network thread and a clock of the
// test's: loading the stored token, expiry and refresh, waiting for new
// credentials, storing and reading back new tokens, and what a failed
// completion delivers.
#include "managerfixture.h"
#include "mftp/net/tlsconfig.h"
#include "support/fault.h"
#include "support/identityprovider.h"
#include "support/logcapture.h"
#include "support/testservice.h"

#include <QSignalSpy>
#include <QTest>

using TestSupport::LogCapture;

// Checks the manager's decisions by feeding it stored tokens, clock values and network results,
// and watching its signals, its store and the calls it makes. A test fills the fixture's store
// first and then calls initialize(), which loads the token; after that answer() plays a completed
// network request, and Deliveries records what callers receive. The scripted thread answers
// nothing by itself, so a request stays open until the test completes it. Waits of 600 ms let at
// least one 500 ms tick of the manager pass. The pacing test at the end stands apart: it uses the
// real network thread, a local provider and the real clock.
class TokenManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void loadsOnTheSecondRead();
    void waitsForCredentialsWithoutAStoredToken();
    void expiresThirtySecondsEarlyAndRefreshesOnTheNextTick();
    void noRefreshWhileCredentialsAreNeeded();
    void authenticationFailures_data();
    void authenticationFailures();
    void readBackMismatchKeepsThePreviousToken();
    void validTokenWithAFailureIsStoredAndDelivered();
    void tokenThatIsNotValidNeverSucceeds();
    void authenticationRequiredAnswersNothingAtOnce();
    void refusedTokenAsksForCredentialsOncePerToken();
    void setUsernameLeavesDeliveredTokensAlone();
    void logoutAndSessionName();
    void refreshPacing_data();
    void refreshPacing();
};

void TokenManagerTest::loadsOnTheSecondRead()
{
    LogCapture log;
    ManagerFixture fixture;
    const auto stored = ManagerFixture::makeToken(QStringLiteral("a1"), *fixture.now);
    // The first read gives the 7 bytes of "garbage", which is the length in the log line below.
    // The second read parses, so no "sds2" line is logged.
    fixture.keys.queueReads({QByteArray("garbage"), stored->to_json()});
    QSignalSpy loaded(fixture.manager.get(), &mauth::manager::initial_token_loaded);
    fixture.initialize();
    // The count is checked without running the event loop, so the signal has to be emitted within
    // initialize().
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(loaded.at(0).at(0).toBool(), true);
    QCOMPARE(log.count(QStringLiteral("sds1 failed with len: 7")), 1);
    QCOMPARE(log.count(QStringLiteral("sds2")), 0);

    // Served at once, with the user name of the credentials.
    Deliveries delivered(fixture.manager.get());
    fixture.manager->get();
    QCOMPARE(delivered.count(), 1);
    QCOMPARE(delivered.access(0), QStringLiteral("a1"));
    QCOMPARE(delivered.token(0)->username, QStringLiteral("alice"));
    QVERIFY(delivered.error(0)->ok());
    // A valid token is served from memory, without a call to the network.
    QCOMPARE(fixture.network->calls(), QStringList());
}

void TokenManagerTest::waitsForCredentialsWithoutAStoredToken()
{
    LogCapture log;
    ManagerFixture fixture;
    // "{}" is well-formed JSON but holds no token, so it fails to load just like text that is not
    // JSON. The logged lengths, 2 and 8, are those of these two values.
    fixture.keys.queueReads({QByteArray("{}"), QByteArray("not json")});
    QSignalSpy loaded(fixture.manager.get(), &mauth::manager::initial_token_loaded);
    fixture.initialize();
    QCOMPARE(loaded.at(0).at(0).toBool(), false);
    QCOMPARE(log.count(QStringLiteral("sds1 failed with len: 2")), 1);
    QCOMPARE(log.count(QStringLiteral("sds2 failed with len: 8")), 1);
    QCOMPARE(log.count(QStringLiteral("Need credentials")), 1);

    Deliveries delivered(fixture.manager.get());
    fixture.manager->get();
    // Without a token get() delivers nothing, not even an error; the request stays open until a
    // sign-in completes.
    QCOMPARE(delivered.count(), 0);
    // A sign-in completes: the waiting callers are served.
    fixture.network->answer(ManagerFixture::makeToken(QStringLiteral("new"), *fixture.now),
                            std::make_shared<mauth::error>());
    QCOMPARE(delivered.count(), 1);
    QCOMPARE(delivered.access(0), QStringLiteral("new"));
    QCOMPARE(fixture.stored().access_token, QStringLiteral("new"));
    QCOMPARE(fixture.stored().username, QStringLiteral("alice"));
}

void TokenManagerTest::expiresThirtySecondsEarlyAndRefreshesOnTheNextTick()
{
    ManagerFixture fixture;
    *fixture.now = 4569;
    // The token is made at 1000 and lives 3600 s, so it counts as expired from 1000 + 3600 - 30 =
    // 4570. The clock starts one second before that, where get() still serves it.
    fixture.store(ManagerFixture::makeToken(QStringLiteral("t"), 1000));
    fixture.initialize();
    Deliveries delivered(fixture.manager.get());
    fixture.manager->get();
    QCOMPARE(delivered.count(), 1);
    QTest::qWait(600); // a tick passes without a refresh
    QCOMPARE(fixture.network->count(QStringLiteral("refresh_token")), 0);

    *fixture.now = 4570; // created_at + expires_in - 30
    // At least one call, not exactly one: the request is left unanswered, so further ticks may ask
    // again before the check looks.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.network->count(QStringLiteral("refresh_token t")) >= 1, 5000);
    fixture.network->clearCalls();
    fixture.manager->get();
    QCOMPARE(delivered.count(), 1); // the caller waits for the refresh
    // The calls were cleared and the event loop has not run since, so this refresh was asked for
    // by get() itself and not by a tick.
    QCOMPARE(fixture.network->calls().value(0), QStringLiteral("refresh_token t"));

    // Made at 4570, the new token counts as valid until 4570 + 3570 = 8140, so the tick that
    // follows has nothing to refresh.
    fixture.network->answer(ManagerFixture::makeToken(QStringLiteral("t2"), 4570),
                            std::make_shared<mauth::error>());
    QCOMPARE(delivered.count(), 2);
    QCOMPARE(delivered.access(1), QStringLiteral("t2"));
    fixture.network->clearCalls();
    QTest::qWait(600);
    QCOMPARE(fixture.network->count(QStringLiteral("refresh_token")), 0);
}

void TokenManagerTest::noRefreshWhileCredentialsAreNeeded()
{
    ManagerFixture fixture;
    fixture.store(ManagerFixture::makeToken(QStringLiteral("old"), 1000));
    fixture.initialize();
    QSignalSpy refused(fixture.manager.get(), &mauth::manager::authentication_error);
    // An invalid token with code 2 is how a refused refresh ends. It raises authentication_error
    // and puts the manager in the state of waiting for credentials.
    fixture.network->answer(std::make_shared<mauth::token>(), std::make_shared<mauth::error>(2));
    QCOMPARE(refused.count(), 1);

    fixture.network->clearCalls();
    Deliveries delivered(fixture.manager.get());
    // The old token has run out, so it is not served, and asking the provider again with refused
    // credentials is held back as well. The caller waits until the sign-in below completes.
    fixture.manager->get();
    QTest::qWait(600);
    QCOMPARE(fixture.network->calls(), QStringList());
    QCOMPARE(delivered.count(), 0);

    fixture.network->answer(ManagerFixture::makeToken(QStringLiteral("signed-in"), *fixture.now),
                            std::make_shared<mauth::error>());
    QCOMPARE(delivered.count(), 1);
    QCOMPARE(delivered.access(0), QStringLiteral("signed-in"));
    // The new token ends the waiting without another authentication_error.
    QCOMPARE(refused.count(), 1);
}

void TokenManagerTest::authenticationFailures_data()
{
    QTest::addColumn<std::shared_ptr<mauth::error>>("failure");
    // True where the failure means that the credentials were refused, so that authentication_error
    // is due. Server trouble and time-outs must not send the user to a new sign-in.
    QTest::addColumn<bool>("refused");
    using mauth::error;
    const QString empty;
    QTest::newRow("code 2") << std::make_shared<error>(2) << true;
    QTest::newRow("invalid_grant")
        << std::make_shared<error>(QStringLiteral("invalid_grant"), QStringLiteral("x"), empty)
        << true;
    QTest::newRow("resource owner")
        << std::make_shared<error>(QStringLiteral("Error validating resource owner: bad")) << true;
    // The error name is empty here, so the description alone has to give the refusal away.
    QTest::newRow("grant text in the description")
        << std::make_shared<error>(empty,
                                   QStringLiteral(
                                       "The provided authorization grant (e.g., authorization "
                                       "code, resource owner credentials) or refresh token is "
                                       "invalid, expired or revoked"),
                                   empty)
        << true;
    // The name is compared with regard to case, so this spelling is not taken for "invalid_grant".
    QTest::newRow("other case") << std::make_shared<error>(QStringLiteral("Invalid_Grant"))
                                << false;
    QTest::newRow("server error")
        << std::make_shared<error>(QStringLiteral("temporarily_unavailable"), empty, empty)
        << false;
    // The argument's type picks the constructor: the number 1 is an error code, while true in the
    // next row makes a time-out. Swapping the literals would change what is tested.
    QTest::newRow("code 1") << std::make_shared<error>(1) << false;
    QTest::newRow("time-out") << std::make_shared<error>(true) << false;
}

void TokenManagerTest::authenticationFailures()
{
    QFETCH(std::shared_ptr<mauth::error>, failure);
    QFETCH(bool, refused);
    ManagerFixture fixture;
    // Made at the current time, so it is still valid when the failure arrives; that is why get()
    // can serve it at the end.
    fixture.store(ManagerFixture::makeToken(QStringLiteral("kept"), *fixture.now));
    fixture.initialize();
    QSignalSpy authError(fixture.manager.get(), &mauth::manager::authentication_error);
    Deliveries delivered(fixture.manager.get());
    fixture.network->answer(std::make_shared<mauth::token>(), failure);
    QCOMPARE(authError.count(), refused ? 1 : 0);
    // The failure reaches the callers as received; the stored token is current.
    QCOMPARE(delivered.count(), 1);
    // Compares the pointers, so the very same error object has to be passed on, not a new one with
    // the same text.
    QCOMPARE(delivered.error(0), failure);
    QVERIFY(!delivered.token(0)->valid());
    // A second recorder starts from zero, which keeps the answer to get() apart from the failure
    // delivered before.
    Deliveries after(fixture.manager.get());
    fixture.manager->get();
    QCOMPARE(after.count(), 1);
    QCOMPARE(after.access(0), QStringLiteral("kept"));
}

void TokenManagerTest::readBackMismatchKeepsThePreviousToken()
{
    LogCapture log;
    ManagerFixture fixture;
    fixture.store(ManagerFixture::makeToken(QStringLiteral("previous"), *fixture.now));
    fixture.initialize();
    // Switched on only after initialize(), so that "previous" is loaded undamaged and just the
    // write of "next" is spoiled.
    fixture.keys.setCorruptWrites(true);
    Deliveries delivered(fixture.manager.get());
    fixture.network->answer(ManagerFixture::makeToken(QStringLiteral("next"), *fixture.now),
                            std::make_shared<mauth::error>());
    QCOMPARE(delivered.count(), 1);
    // The manager reads back what it wrote and finds a difference. It then drops "next" and
    // delivers the token it had, together with error 3, although the network reported success.
    QCOMPARE(delivered.access(0), QStringLiteral("previous"));
    QCOMPARE(delivered.error(0)->code(), 3);
    QCOMPARE(delivered.error(0)->text(), QStringLiteral("Unable to persist token."));
    QCOMPARE(log.count(QStringLiteral("WARN MAUTHM - Unable to persist new token. Failing")), 1);
    fixture.manager->get();
    QCOMPARE(delivered.count(), 2);
    QCOMPARE(delivered.access(1), QStringLiteral("previous"));
    // The error belonged to that one completion: a later request gets the previous token without
    // it.
    QVERIFY(delivered.error(1)->ok());
}

void TokenManagerTest::validTokenWithAFailureIsStoredAndDelivered()
{
    ManagerFixture fixture;
    fixture.store(ManagerFixture::makeToken(QStringLiteral("old"), 1000));
    fixture.initialize();
    // The network thread gave up retrying and returns the token it had.
    const auto gaveUp = std::make_shared<mauth::error>(QStringLiteral("Connection refused"));
    const auto returned = ManagerFixture::makeToken(QStringLiteral("returned"), *fixture.now);
    Deliveries delivered(fixture.manager.get());
    // Both a usable token and an error are passed in. The token's validity decides that it is
    // stored, and the error still reaches the callers unchanged.
    fixture.network->answer(returned, gaveUp);
    QCOMPARE(delivered.count(), 1);
    QCOMPARE(delivered.access(0), QStringLiteral("returned"));
    QCOMPARE(delivered.error(0), gaveUp);
    QCOMPARE(fixture.stored().access_token, QStringLiteral("returned"));
    // Credentials are not needed: a later expiry is refreshed again.
    *fixture.now += 4000;
    // The clock has moved by 4000 s, beyond the 3570 s for which the returned token counts as
    // valid, so get() has to ask for a refresh.
    fixture.network->clearCalls();
    fixture.manager->get();
    QCOMPARE(fixture.network->calls().value(0), QStringLiteral("refresh_token returned"));
}

void TokenManagerTest::tokenThatIsNotValidNeverSucceeds()
{
    ManagerFixture fixture;
    fixture.store(ManagerFixture::makeToken(QStringLiteral("stored"), *fixture.now));
    fixture.initialize();
    Deliveries delivered(fixture.manager.get());
    // An access token without a refresh token does not count as valid, even when the error passed
    // with it says that all went well.
    auto halfToken = std::make_shared<mauth::token>();
    halfToken->access_token = QStringLiteral("no-refresh");
    fixture.network->answer(halfToken, std::make_shared<mauth::error>());
    // Null for both is accepted as well, and is turned into an empty token and an error, so
    // receivers may use the two pointers without checking them.
    fixture.network->answer(nullptr, nullptr);
    QCOMPARE(delivered.count(), 2);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(delivered.token(i));
        QCOMPARE(delivered.error(i)->code(), 3);
        QVERIFY(!delivered.error(i)->ok());
    }
    // Neither completion may overwrite the good token in the store.
    QCOMPARE(fixture.stored().access_token, QStringLiteral("stored"));
}

void TokenManagerTest::authenticationRequiredAnswersNothingAtOnce()
{
    ManagerFixture fixture;
    fixture.store(ManagerFixture::makeToken(QStringLiteral("refused-one"), *fixture.now));
    fixture.initialize();
    Deliveries delivered(fixture.manager.get());
    fixture.manager->authentication_required();
    // No event loop runs between the call and these checks, so they cover only what happens before
    // authentication_required() returns.
    QCOMPARE(delivered.count(), 0);
    QCOMPARE(fixture.network->calls(), QStringList());
}

// The service refused the token (HTTP 401): one authentication_error for the
// requests that were under way with it, no refresh of it, and a token made
// afterwards is judged afresh.
void TokenManagerTest::refusedTokenAsksForCredentialsOncePerToken()
{
    ManagerFixture fixture;
    fixture.store(ManagerFixture::makeToken(QStringLiteral("refused-one"), *fixture.now));
    fixture.initialize();
    QSignalSpy refused(fixture.manager.get(), &mauth::manager::authentication_error);
    fixture.manager->authentication_required();
    // Stands for a second request that was under way with the same token. The refusal is
    // remembered for that token, so the signal is not repeated.
    fixture.manager->authentication_required();
    QCOMPARE(refused.count(), 1);

    *fixture.now += 7200;
    QTest::qWait(600); // a refresh tick would ask for one here
    // The clock is now 7200 s on, well past the token's 3570 s, so the refusal alone is what holds
    // the refresh back.
    QCOMPARE(fixture.network->count(QStringLiteral("refresh_token")), 0);

    fixture.network->answer(ManagerFixture::makeToken(QStringLiteral("signed-in"), *fixture.now),
                            std::make_shared<mauth::error>());
    // The new token has cleared the remembered refusal, so refusing this one raises the signal
    // again, 2 in all.
    fixture.manager->authentication_required();
    QCOMPARE(refused.count(), 2);
}

void TokenManagerTest::setUsernameLeavesDeliveredTokensAlone()
{
    ManagerFixture fixture;
    fixture.store(ManagerFixture::makeToken(QStringLiteral("t"), *fixture.now));
    fixture.initialize();
    Deliveries delivered(fixture.manager.get());
    fixture.manager->get();
    // Receivers keep a shared pointer to the delivered token. The manager therefore has to put the
    // new name on another object, or the name would change in the hands of everyone who holds the
    // old one.
    const std::shared_ptr<mauth::token> held = delivered.token(0);
    fixture.manager->setUsername(QStringLiteral("bob"));
    QCOMPARE(held->username, QStringLiteral("alice"));
    QCOMPARE(fixture.manager->username(), QStringLiteral("bob"));
    fixture.manager->get();
    QCOMPARE(delivered.token(1)->username, QStringLiteral("bob"));
    // Only the user name differs; the access token is still the same.
    QCOMPARE(delivered.access(1), QStringLiteral("t"));
}

void TokenManagerTest::logoutAndSessionName()
{
    ManagerFixture fixture;
    // Nothing was stored, so logout() has no session to end and emits logged_out before it
    // returns.
    fixture.initialize();
    QSignalSpy loggedOut(fixture.manager.get(), &mauth::manager::logged_out);
    fixture.manager->logout(); // no valid token: nothing to send
    QCOMPARE(loggedOut.count(), 1);
    QCOMPARE(fixture.network->calls(), QStringList());

    fixture.network->answer(ManagerFixture::makeToken(QStringLiteral("t"), *fixture.now),
                            std::make_shared<mauth::error>());
    fixture.manager->logout();
    QCOMPARE(fixture.network->calls(), QStringList{QStringLiteral("logout")});
    // With a valid token the signal waits for the network thread: the count stays at 1 until
    // finishLogout() plays the end of the request.
    QCOMPARE(loggedOut.count(), 1);
    QVERIFY(fixture.network->finishLogout());
    QCOMPARE(loggedOut.count(), 2);

    QSignalSpy renamed(fixture.manager.get(), &mauth::manager::session_renamed);
    fixture.manager->rename_session(QStringLiteral("laptop"));
    // wait() sees only signals that come while it runs, so the result has to arrive through the
    // event loop and not within rename_session().
    QVERIFY(renamed.wait(5000));
    QCOMPARE(renamed.at(0).at(0).value<Error>().type(), int(Error::NoError));
    QCOMPARE(fixture.network->calls().last(), QStringLiteral("set_session_name laptop"));
}

void TokenManagerTest::refreshPacing_data()
{
    QTest::addColumn<int>("lifetime"); // of the refreshed token, seconds
    QTest::addColumn<QString>("fault");
    // False means only that the test does not look for a second refresh, not that none would come
    // later.
    QTest::addColumn<bool>("again"); // a second refresh comes after half the lifetime
    // With the 30 s margin, lifetimes of 0, 10 and 30 leave a token that counts as expired on
    // arrival, and 31 leaves one second. Without pacing, ticks would refresh such tokens over and
    // over.
    QTest::newRow("lifetime 0") << 0 << QString() << false;
    // Half of 10 s is 5 s, which is after the quiet 3 s and within the 10 s of waiting that
    // follow.
    QTest::newRow("lifetime 10") << 10 << QString() << true;
    QTest::newRow("lifetime 30") << 30 << QString() << false;
    QTest::newRow("lifetime 31") << 31 << QString() << false;
    QTest::newRow("lifetime 60") << 60 << QString() << false;
    // In the fault rows the refresh brings no token, so the 300 s never take effect and the retry
    // step sets the pace.
    QTest::newRow("200 without a token") << 300 << QStringLiteral("empty") << false;
    QTest::newRow("unknown host") << 300 << QStringLiteral("nohost") << false;
    QTest::newRow("non-https endpoint") << 300 << QStringLiteral("http") << false;
}

// The real network thread against the test provider, with the real clock:
// whatever a refresh leaves, the 500 ms tick does not refresh again before
// half the new lifetime or the next retry step (5 s) has passed.
void TokenManagerTest::refreshPacing()
{
    QFETCH(int, lifetime);
    QFETCH(QString, fault);
    QFETCH(bool, again);
    TestSupport::TestService service;
    QVERIFY(service.start());
    QVERIFY(TLSConfig(service.authority().certificatePem()).isValid());
    qputenv("MIVRA_DEV_PORT", QByteArray::number(service.port()));
    TestSupport::IdentityProvider provider(service);
    provider.addClient(QStringLiteral("desktop"), QString());
    provider.addUser(QStringLiteral("alice"), QStringLiteral("pw"));

    // A signed-in token, expired long ago.
    mauth::mauthconfig config(QByteArrayLiteral("Test agent"),
                              QStringLiteral("https://") + service.hostAndPort(),
                              true);
    config.customer_group = QStringLiteral("QUELMO");
    // A network thread of the test's own fetches a genuine token; the manager below is not
    // involved yet.
    mauth::networkthread signIn(config);
    signIn.init();
    QSignalSpy signedIn(&signIn, &mauth::networkthread::token_ready);
    signIn.setup_from_mfstoken(QStringLiteral("alice"),
                               QStringLiteral("pw"),
                               provider.clientConfig(QStringLiteral("desktop"), 4711));
    QVERIFY(signedIn.wait(10000));
    // Copying the token copies its pointers, so identityobj would still be shared with the
    // delivered token. It gets a copy of its own below, before its endpoint is changed.
    auto stored = std::make_shared<mauth::token>(
        *signedIn.at(0).at(0).value<std::shared_ptr<mauth::token>>());
    QVERIFY(stored->valid());
    stored->created_at -= 100000;
    stored->identityobj = std::make_shared<mauth::identityobj>(*stored->identityobj);
    // Names under ".invalid" are reserved and never resolve, so this fails at the host lookup.
    if (fault == QLatin1String("nohost"))
        stored->identityobj->token_endpoint = QStringLiteral("https://nohost.invalid/token");
    if (fault == QLatin1String("http"))
        stored->identityobj->token_endpoint.replace(QStringLiteral("https:"),
                                                    QStringLiteral("http:"));
    // The answer is a success by its status but has no token in it. The fault is set after the
    // sign-in, which uses the same provider and has to succeed.
    if (fault == QLatin1String("empty"))
        service.setFault(QUrl(provider.tokenEndpoint()).path(),
                         TestSupport::Fault::status(200, "{}", "application/json"));
    // Set after the sign-in too, so it applies to the refreshed tokens and not to the stored one.
    provider.setExpiresIn(lifetime);

    TestSupport::MemoryKeyStore keys;
    keys.write(QStringLiteral("mauth.token"), stored->to_json());
    mauth::manager manager([&keys](const QString &key) { return keys.read(key); },
                           [&keys](const QString &key, const QByteArray &value) {
                               keys.write(key, value);
                           },
                           [] { return std::make_shared<mauth::credentials>(); });
    // Attached before initialize(), so the result of the first refresh cannot be missed. No get()
    // is called: the expired token in the store is enough to start it.
    Deliveries delivered(&manager);
    manager.initialize(config);
    QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 1, 10000);
    // Rows with a fault have to deliver an error, the others a success, whatever the lifetime.
    QCOMPARE(delivered.error(0)->ok(), fault.isEmpty());
    // 3 s lies below both the 5 s retry step and half of the 10 s lifetime, so the count has to
    // stay at 1 in all rows.
    QTest::qWait(3000); // six ticks
    QCOMPARE(delivered.count(), 1);
    if (again)
        QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 2, 10000);
}

QTEST_GUILESS_MAIN(TokenManagerTest)
#include "tst_tokenmanager.moc"
