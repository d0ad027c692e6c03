// The token record, the OpenID Connect records and the authentication
// errors: how they read replies and stored JSON, what they write back, and
// the texts callers show.
#include "auth/clock.h"
#include "auth/error.h"
#include "auth/openid.h"
#include "auth/token.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QTest>

// Builds the token, OpenID Connect and error records from JSON or by hand and compares their
// fields, their written form and their texts. Data-driven tests take their rows from the matching
// _data slot, and Qt Test runs init and cleanup around every row, so each row starts with the
// clock fixed at 5000 seconds. A test that needs another time installs its own clock after init. A
// filled token with nested records serves the round-trip and header tests, and all of it runs
// without an event loop.
class TokenRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // A reply without created_at takes its time from this clock, so the expected values in the
        // rows hold only while it is fixed.
        mauth::set_clock([] { return qint64(5000); });
    }
    void cleanup() { mauth::set_clock({}); }

    void readsTokenReplies_data();
    void readsTokenReplies();
    void expiresThirtySecondsEarly_data();
    void expiresThirtySecondsEarly();
    void roundTripKeepsAllButTheScope();
    void writesSortedIndentedJson();
    void authorizeAndEndpoint();

    void readsProviderConfigurations_data();
    void readsProviderConfigurations();
    void readsDiscoveryDocuments();
    void registrationExpiryIsAlwaysWritten();

    void errorsFromReplies_data();
    void errorsFromReplies();
    void errorTexts_data();
    void errorTexts();
};

void TokenRecordsTest::readsTokenReplies_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("expiresIn");
    QTest::addColumn<qint64>("createdAt");
    QTest::addColumn<qint64>("expiresAt");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("expired");

    // Without created_at the token counts from the clock: 5000 + 3600 = 8600, well ahead of now,
    // so it has not expired.
    QTest::newRow("reply without created_at")
        << QByteArray(R"({"access_token":"a","refresh_token":"r","expires_in":3600})")
        << qint64(3600) << qint64(5000) << qint64(8600) << true << false;
    // The expires_at in the reply is not believed but worked out again: 4000 + 3600 = 7600, not
    // 99.
    QTest::newRow("stale expires_at")
        << QByteArray(R"({"access_token":"a","refresh_token":"r","expires_in":3600,)"
                      R"("created_at":4000,"expires_at":99})")
        << qint64(3600) << qint64(4000) << qint64(7600) << true << false;
    // A number sent as text is not converted. expires_in becomes 0, so the token ends at 4000 and
    // has expired by 5000, yet it stays valid because validity does not look at the times.
    QTest::newRow("numbers as text")
        << QByteArray(R"({"access_token":"a","refresh_token":"r","expires_in":"3600",)"
                      R"("created_at":4000})")
        << qint64(0) << qint64(4000) << qint64(4000) << true << true;
    // 12.5 is not a whole number and reads as 0. 1e12 is too large for created_at, which falls
    // back to the clock, giving 5000 + 0 = 5000.
    QTest::newRow("fraction and out of range")
        << QByteArray(R"({"access_token":"a","refresh_token":"r","expires_in":12.5,)"
                      R"("created_at":1e12})")
        << qint64(0) << qint64(5000) << qint64(5000) << true << true;
    // The end time of 8600 is still ahead, but a token without an access token is not valid, and
    // an invalid token counts as expired whatever its times say.
    QTest::newRow("refresh token only")
        << QByteArray(R"({"refresh_token":"r","expires_in":3600})") << qint64(3600) << qint64(5000)
        << qint64(8600) << false << true;
    // A body that cannot be parsed gives an empty token, not a failure. created_at still comes
    // from the clock.
    QTest::newRow("not json") << QByteArray("<html>") << qint64(0) << qint64(5000) << qint64(5000)
                              << false << true;
}

void TokenRecordsTest::readsTokenReplies()
{
    QFETCH(QByteArray, json);
    const mauth::token read(json);
    QTEST(read.expires_in, "expiresIn");
    QTEST(read.created_at, "createdAt");
    QTEST(read.expires_at, "expiresAt");
    QTEST(read.valid(), "valid");
    QTEST(read.expired(), "expired");
    // For an invalid token this text takes the place of the seconds, even in the refresh-only row,
    // whose end time lies ahead.
    if (!read.valid())
        QCOMPARE(read.expiry_text(), QStringLiteral("Invalid token"));
}

void TokenRecordsTest::expiresThirtySecondsEarly_data()
{
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<QString>("text");
    // The token ends at 1000 + 3600 = 4600, so at 4569 there are 31 seconds left, one more than
    // the grace.
    QTest::newRow("before the grace")
        << qint64(4569) << false << QStringLiteral("token expires in 31 seconds");
    // At exactly 30 seconds left the token already counts as expired, while the text goes on
    // counting down to the real end. Flag and text therefore disagree between 4570 and 4600.
    QTest::newRow("grace begins") << qint64(4570) << true
                                  << QStringLiteral("token expires in 30 seconds");
    QTest::newRow("past the end") << qint64(4700) << true
                                  << QStringLiteral("token expired 100 seconds ago");
}

void TokenRecordsTest::expiresThirtySecondsEarly()
{
    QFETCH(qint64, now);
    // Replaces the clock that init installed; cleanup takes this one away after the row. The JSON
    // carries its own created_at, so only the expiry checks depend on now.
    mauth::set_clock([now] { return now; });
    const mauth::token read(QByteArray(
        R"({"access_token":"a","refresh_token":"r","expires_in":3600,"created_at":1000})"));
    QTEST(read.expired(), "expired");
    QTEST(read.expiry_text(), "text");
}

namespace {

// Fills every field that the round trip compares with its own value, so that a field lost or
// swapped on the way shows up.
mauth::token fullToken()
{
    mauth::token full;
    full.refresh_token = QStringLiteral("refresh");
    full.access_token = QStringLiteral("access");
    full.username = QStringLiteral("alice");
    full.scope = QStringLiteral("openid offline_access");
    full.token_type = QStringLiteral("Bearer");
    full.id_token = QStringLiteral("id");
    full.session_state = QStringLiteral("state");
    full.expires_in = 300;
    full.refresh_expires_in = 1800;
    full.created_at = 4000;
    // Must equal created_at + expires_in, 4000 + 300. Reading works the sum out again, so another
    // value here would not survive the round trip.
    full.expires_at = 4300;
    full.identityobj = std::make_shared<mauth::identityobj>();
    full.identityobj->token_endpoint = QStringLiteral("https://id.example/token");
    full.identityobj->scopes_supported = QStringList{QStringLiteral("openid")};
    full.identityobj->claims_parameter_supported = true;
    full.openidcfg = std::make_shared<mauth::openidcconfig>(QStringLiteral("https://id.example/wk"),
                                                            QStringLiteral("/callback"),
                                                            QStringLiteral("desktop"),
                                                            QStringLiteral("secret"),
                                                            8080);
    full.openidcfg->loaded = true;
    // The configuration and the token share one discovery record, so a change through either
    // pointer is seen through both.
    full.openidcfg->ptr = full.identityobj;
    full.registration = std::make_shared<mauth::registration>();
    full.registration->client_id = QStringLiteral("legacy");
    full.registration->client_secret = QStringLiteral("legacy-secret");
    full.registration->redirect_uris = QStringList{QStringLiteral("http://localhost/cb")};
    return full;
}

} // namespace

void TokenRecordsTest::roundTripKeepsAllButTheScope()
{
    const mauth::token original = fullToken();
    const mauth::token back(original.to_json());
    // fullToken sets a scope, yet it comes back empty. Since both tokens also write the same bytes
    // below, the scope is left out when writing, not lost when reading.
    QCOMPARE(back.scope, QString());
    QCOMPARE(back.refresh_token, original.refresh_token);
    QCOMPARE(back.access_token, original.access_token);
    QCOMPARE(back.username, original.username);
    QCOMPARE(back.token_type, original.token_type);
    QCOMPARE(back.id_token, original.id_token);
    QCOMPARE(back.session_state, original.session_state);
    QCOMPARE(back.expires_in, original.expires_in);
    QCOMPARE(back.refresh_expires_in, original.refresh_expires_in);
    QCOMPARE(back.created_at, original.created_at);
    QCOMPARE(back.expires_at, original.expires_at);
    // The next lines dereference these pointers; a failed QVERIFY leaves the test before they do.
    QVERIFY(back.identityobj && back.openidcfg && back.registration);
    // Compared through their JSON because comparing the shared pointers would compare addresses,
    // and reading creates new records.
    QCOMPARE(back.identityobj->to_json(), original.identityobj->to_json());
    QCOMPARE(back.openidcfg->to_json(), original.openidcfg->to_json());
    QCOMPARE(back.registration->to_json(), original.registration->to_json());
    // Equal values, equal bytes: the manager compares what storage returns.
    QCOMPARE(back.to_json(), original.to_json());
    // A second trip must change nothing more, so a token can be stored and read again any number
    // of times.
    QCOMPARE(mauth::token(back.to_json()).to_json(), original.to_json());
}

void TokenRecordsTest::writesSortedIndentedJson()
{
    mauth::token small;
    small.access_token = QStringLiteral("a");
    small.refresh_token = QStringLiteral("r");
    small.created_at = 10;
    small.expires_in = 20;
    small.expires_at = 30;
    // The exact bytes matter: keys in alphabetical order, four spaces of indent and a final
    // newline. Empty strings and absent records write no key, while a number is written even when
    // it is 0, as refresh_expires_in shows.
    QCOMPARE(small.to_json(),
             QByteArray("{\n"
                        "    \"access_token\": \"a\",\n"
                        "    \"created_at\": 10,\n"
                        "    \"expires_at\": 30,\n"
                        "    \"expires_in\": 20,\n"
                        "    \"refresh_expires_in\": 0,\n"
                        "    \"refresh_token\": \"r\"\n"
                        "}\n"));
}

void TokenRecordsTest::authorizeAndEndpoint()
{
    mauth::token empty;
    QNetworkRequest request;
    empty.authorize(request);
    // authorize does not check validity: an empty token still sets the header, with nothing after
    // the space. Callers that must not send such a header have to check the token first.
    QCOMPARE(request.rawHeader("Authorization"), QByteArray("Bearer "));
    // Uses the same request again on purpose: the second call must replace the header value, not
    // add to it.
    fullToken().authorize(request);
    QCOMPARE(request.rawHeader("Authorization"), QByteArray("Bearer access"));

    QCOMPARE(fullToken().token_endpoint(), QStringLiteral("https://id.example/token"));
    // Without a discovery record the token falls back to a built-in address. Only its scheme and
    // path are checked, so the host may change without touching this test.
    QVERIFY(empty.token_endpoint().startsWith(QLatin1String("https://")));
    QVERIFY(empty.token_endpoint().endsWith(QLatin1String("/auth/v1/token")));
    QVERIFY(fullToken().is_openid());
    QVERIFY(!empty.is_openid());
}

void TokenRecordsTest::readsProviderConfigurations_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("hasDocument");

    QTest::newRow("port as number") << QByteArray(R"({"port":8080})") << 8080 << false << false;
    // As in the token, a number sent as text is not converted, so the port is 0 and not 8080.
    QTest::newRow("port as text") << QByteArray(R"({"port":"8080"})") << 0 << false << false;
    // Only a JSON true sets the flag; the number 1 leaves it false.
    QTest::newRow("loaded as 1") << QByteArray(R"({"loaded":1})") << 0 << false << false;
    // loaded is read by itself and does not promise a document. Code that sees loaded as true must
    // still check ptr before using it.
    QTest::newRow("loaded without ptr") << QByteArray(R"({"loaded":true})") << 0 << true << false;
    // A ptr that is not an object leaves the pointer null instead of making an empty record.
    QTest::newRow("ptr as text") << QByteArray(R"({"ptr":"x","loaded":true})") << 0 << true
                                 << false;
    QTest::newRow("with ptr") << QByteArray(R"({"ptr":{"issuer":"i"},"loaded":true})") << 0 << true
                              << true;
}

void TokenRecordsTest::readsProviderConfigurations()
{
    QFETCH(QByteArray, json);
    const mauth::openidcconfig read(QJsonDocument::fromJson(json).object());
    QTEST(read.port, "port");
    QTEST(read.loaded, "loaded");
    QTEST(bool(read.ptr), "hasDocument");

    // Written back, it reads the same; an empty secret writes no key.
    const QJsonObject written = read.to_json();
    QVERIFY(!written.contains(QLatin1String("clientsecret")));
    QCOMPARE(mauth::openidcconfig(written).to_json(), written);
    QCOMPARE(QJsonDocument::fromJson(read.to_json_text()).object(), written);
}

void TokenRecordsTest::readsDiscoveryDocuments()
{
    const mauth::identityobj read(QJsonDocument::fromJson(R"({
        "issuer": "https://id.example/realms/q",
        "token_endpoint": "https://id.example/token",
        "end_session_endpoint": "https://id.example/logout",
        "scopes_supported": "openid",
        "grant_types_supported": ["password", "refresh_token"],
        "claims_parameter_supported": "yes",
        "request_parameter_supported": true
    })")
                                      .object());
    // The document gives one text where a list belongs. It is not taken as a list of one but
    // leaves the list empty, and the other fields are still read.
    QCOMPARE(read.scopes_supported, QStringList());
    QCOMPARE(read.token_endpoint, QStringLiteral("https://id.example/token"));
    QCOMPARE(read.end_session_endpoint, QStringLiteral("https://id.example/logout"));
    QCOMPARE(read.grant_types_supported,
             QStringList({QStringLiteral("password"), QStringLiteral("refresh_token")}));
    QVERIFY(!read.claims_parameter_supported);
    QVERIFY(read.request_parameter_supported);

    const QJsonObject empty = mauth::identityobj().to_json();
    // A default record writes just its three flags, since false is written while empty texts and
    // lists are left out. A new field that is written when empty would break this comparison.
    QCOMPARE(empty,
             QJsonObject({{QStringLiteral("claims_parameter_supported"), false},
                          {QStringLiteral("request_parameter_supported"), false},
                          {QStringLiteral("request_uri_parameter_supported"), false}}));
}

void TokenRecordsTest::registrationExpiryIsAlwaysWritten()
{
    // Missing, zero and text all end as a written 0, so the key is there for whoever reads the
    // stored record, unlike the other fields, which vanish when empty.
    for (const QByteArray &json : {QByteArray(R"({"client_id":"c"})"),
                                   QByteArray(R"({"client_secret_expires_at":0})"),
                                   QByteArray(R"({"client_secret_expires_at":"12"})")}) {
        const mauth::registration read(QJsonDocument::fromJson(json).object());
        QCOMPARE(read.to_json().value(QLatin1String("client_secret_expires_at")),
                 QJsonValue(qint64(0)));
    }
    const mauth::registration read(
        QJsonDocument::fromJson(R"({"client_id":"c","client_secret_expires_at":-5,
                                   "redirect_uris":["a","b"],"grant_types":"x"})")
            .object());
    // A negative time is kept as it came, neither clamped to 0 nor treated as missing.
    QCOMPARE(read.client_secret_expires_at, qint64(-5));
    QCOMPARE(read.redirect_uris, QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    QVERIFY(read.grant_types.isEmpty());
    QCOMPARE(mauth::registration(read.to_json()).to_json(), read.to_json());

    mauth::registration secret;
    secret.client_id = QStringLiteral("legacy-client");
    secret.client_secret = QStringLiteral("s3cr3t");
    secret.registration_access_token = QStringLiteral("r3g");
    // The text names the client so that it can be told apart, but must leave out both the client
    // secret and the registration access token.
    QVERIFY(secret.text().contains(QLatin1String("legacy-client")));
    QVERIFY(!secret.text().contains(QLatin1String("s3cr3t")));
    QVERIFY(!secret.text().contains(QLatin1String("r3g")));
}

void TokenRecordsTest::errorsFromReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // The error key gives code 4 and becomes the text; the description does not show in text().
    QTest::newRow("invalid_grant")
        << QByteArray(R"({"error":"invalid_grant","error_description":"Token is not active"})") << 4
        << QStringLiteral("invalid_grant");
    // This one error name has a code of its own, 5, and its text is replaced by a fixed word that
    // callers can compare with.
    QTest::newRow("second factor")
        << QByteArray(R"({"error":"invalid_client_or_otp_missing_or_wrong"})") << 5
        << QStringLiteral("two_factor_auth_required");
    // Only the error key makes a reply an error. A description alone, or a body that is not JSON
    // as in the next row, gives code 0 and ok().
    QTest::newRow("description only")
        << QByteArray(R"({"error_description":"x"})") << 0 << QString();
    QTest::newRow("not json") << QByteArray("Bad Gateway") << 0 << QString();
    // The presence of the key decides the code, not its type: 42 still gives code 4, but there is
    // no text to show.
    QTest::newRow("error not a string") << QByteArray(R"({"error":42})") << 4 << QString();
}

void TokenRecordsTest::errorsFromReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    const std::shared_ptr<mauth::error> read = mauth::error::from_reply(body);
    QCOMPARE(read->code(), code);
    QCOMPARE(read->ok(), code == 0);
    QTEST(read->text(), "text");
}

void TokenRecordsTest::errorTexts_data()
{
    QTest::addColumn<std::shared_ptr<mauth::error>>("made");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    using mauth::error;
    QTest::newRow("success") << std::make_shared<error>() << 0 << QString();
    QTest::newRow("code 1") << std::make_shared<error>(1) << 1 << QString();
    QTest::newRow("code 2") << std::make_shared<error>(2) << 2 << QString();
    // The constructors choose the code: one text gives 3 with that message, and three texts give 4
    // with the first of them as text.
    QTest::newRow("message") << std::make_shared<error>(QStringLiteral("Unable to persist token."))
                             << 3 << QStringLiteral("Unable to persist token.");
    QTest::newRow("oauth") << std::make_shared<error>(QStringLiteral("server_busy"),
                                                      QStringLiteral("later"),
                                                      QStringLiteral("https://doc"))
                           << 4 << QStringLiteral("server_busy");
    // A bool marks a time-out. It shares code 3 with a plain message but has no text, so only
    // timed_out() tells the two apart.
    QTest::newRow("time-out") << std::make_shared<error>(true) << 3 << QString();
}

void TokenRecordsTest::errorTexts()
{
    QFETCH(std::shared_ptr<mauth::error>, made);
    QFETCH(int, code);
    QCOMPARE(made->code(), code);
    QCOMPARE(made->ok(), code == 0);
    QTEST(made->text(), "text");
    // Compares with the row's name, so renaming that row means changing this line too.
    QCOMPARE(made->timed_out(), QByteArray(QTest::currentDataTag()) == "time-out");
    // Every code from 0 to 6 has a text, success included; 6 gets the one for unknown errors.
    for (int each = 0; each <= 6; ++each)
        QVERIFY(!mauth::error::code_text(each).isEmpty());
    QCOMPARE(mauth::error::code_text(6), QStringLiteral("unknown error"));
}

QTEST_GUILESS_MAIN(TokenRecordsTest)
#include "tst_tokenrecords.moc"
