// The test service's identity provider on its own, over real HTTPS: the
// discovery document, a PKCE code flow with a verifiable ID token, the
// refusals the standards require, refresh-token rotation and logout.
#include "support/identityprovider.h"
#include "support/testservice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>
#include <QUrlQuery>

using TestSupport::IdentityProvider;

namespace {

// One HTTP reply, copied out of the QNetworkReply so that it outlives it. The status stays 0 when
// no HTTP answer came, and `json` is an empty object when the body is not a JSON object.
struct Answer
{
    int status = 0;
    QByteArray body;
    QJsonObject json;
    // Works in any letter case because send() stores the names in lower case too.
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    QHash<QByteArray, QByteArray> headers;
};

} // namespace

// All tests share one service and one provider, set up once in initTestCase(). A test that changes
// a setting of the provider has to put it back, since nothing resets it between tests.
class IdentityProviderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void discoveryNamesTheEndpoints();
    void codeFlowWithPkce();
    void loopbackRedirectMatchesAnyPort();
    void formSignIn_data();
    void formSignIn();
    void refusals_data();
    void refusals();
    void refreshTokensRotate();
    void logoutRevokesTheRefreshToken();
    void formDecoderIsTheStandardOne();

private:
    Answer send(const QString &url, const QByteArray &form = {}, bool post = true);
    Answer tokenRequest(const QList<QPair<QString, QString>> &fields);
    // A code for the client "desktop" and the given redirect and verifier.
    QString codeFor(const QString &redirect, const QString &verifier);

    // Declared before m_provider, which is built on it: members are destroyed in reverse order, so
    // the provider goes first.
    TestSupport::TestService m_service;
    std::unique_ptr<IdentityProvider> m_provider;
    QNetworkAccessManager m_nam;
};

void IdentityProviderTest::initTestCase()
{
    QVERIFY(m_service.start());
    m_provider = std::make_unique<IdentityProvider>(m_service);
    // A client with an empty secret and a redirect without a port. The tests use ports such as
    // 4711 and 65000 with it, which is how they show that the port does not matter.
    m_provider->addClient(QStringLiteral("desktop"),
                          QString(),
                          {QStringLiteral("http://localhost/callback")});
    // The one client with a secret; the refusals use it to tell a wrong or empty secret from a
    // good one.
    m_provider->addClient(QStringLiteral("secret-client"), QStringLiteral("s3cret"), {});
    m_provider->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
    m_provider->addUser(QStringLiteral("bob"), QStringLiteral("bobs pw"));
    // codeFor() names no user, so its codes are for this one; codeFlowWithPkce() expects "alice"
    // as the subject.
    m_provider->setSignedInUser(QStringLiteral("alice"));
}

Answer IdentityProviderTest::send(const QString &url, const QByteArray &form, bool post)
{
    QNetworkRequest request{QUrl(url)};
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the list of accepted authorities by the service's own, so that its certificate
    // verifies without any change to the system's list.
    tls.setCaCertificates({m_service.authorityCertificate()});
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QNetworkReply *reply = post ? m_nam.post(request, form) : m_nam.get(request);
    // The spy exists before the check, so a reply that finishes later is not missed. After 10
    // seconds without an end the code goes on, and the caller's check of the status fails.
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        done.wait(10000);
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.json = QJsonDocument::fromJson(answer.body).object();
    for (const auto &pair : reply->rawHeaderPairs())
        answer.headers.insert(pair.first.toLower(), pair.second);
    // Everything needed has been copied into `answer` by now; the reply itself goes when the event
    // loop next runs.
    reply->deleteLater();
    return answer;
}

// Encodes each value before it enters the query, because QUrlQuery leaves a "+" as it is and a
// form decoder would read it as a space. "bobs pw" becomes "bobs%20pw" and "a+b" becomes "a%2Bb".
Answer IdentityProviderTest::tokenRequest(const QList<QPair<QString, QString>> &fields)
{
    QUrlQuery form;
    for (const auto &field : fields)
        form.addQueryItem(field.first, QString::fromLatin1(QUrl::toPercentEncoding(field.second)));
    return send(m_provider->tokenEndpoint(), form.query(QUrl::FullyEncoded).toLatin1());
}

// Returns an empty string when the provider grants no code, which loopbackRedirectMatchesAnyPort()
// relies on.
QString IdentityProviderTest::codeFor(const QString &redirect, const QString &verifier)
{
    return m_provider->signInCode(QStringLiteral("desktop"), redirect, verifier);
}

void IdentityProviderTest::discoveryNamesTheEndpoints()
{
    const Answer discovery = send(m_provider->discoveryUrl(), {}, false);
    QCOMPARE(discovery.status, 200);
    // The key is passed on as the message, so a failure says which endpoint is missing or wrong.
    for (const char *key :
         {"issuer", "authorization_endpoint", "token_endpoint", "jwks_uri", "end_session_endpoint"})
        QVERIFY2(discovery.json.value(QLatin1String(key))
                     .toString()
                     .startsWith("https://127.0.0.1:"),
                 key);
    QCOMPARE(discovery.json.value("issuer").toString(), m_provider->issuer());
    QCOMPARE(discovery.json.value("code_challenge_methods_supported").toArray(),
             QJsonArray{QStringLiteral("S256")});
    QVERIFY(discovery.json.value("response_types_supported").toArray().contains("code"));
    QVERIFY(discovery.json.value("subject_types_supported").isArray());
    QVERIFY(
        discovery.json.value("id_token_signing_alg_values_supported").toArray().contains("RS256"));
    // Takes the address from the discovery document rather than from the provider object, so the
    // test follows the same way a client would.
    const Answer keys = send(discovery.json.value("jwks_uri").toString(), {}, false);
    QCOMPARE(keys.json.value("keys").toArray().first().toObject().value("kty").toString(),
             QStringLiteral("RSA"));
}

void IdentityProviderTest::codeFlowWithPkce()
{
    const QString verifier = IdentityProvider::makeVerifier();
    const QString redirect = QStringLiteral("http://localhost:4711/callback");
    const QString code = codeFor(redirect, verifier);
    QVERIFY(!code.isEmpty());
    // Repeats the redirect the code was issued for and reveals the verifier behind its challenge;
    // refusals() shows that a change to either is refused.
    const Answer answer = tokenRequest({{"grant_type", "authorization_code"},
                                        {"code", code},
                                        {"redirect_uri", redirect},
                                        {"client_id", "desktop"},
                                        {"client_secret", ""},
                                        {"code_verifier", verifier}});
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.header("Cache-Control"), QByteArray("no-store"));
    // A JSON number is required here; the same digits as a string would fail.
    QVERIFY(answer.json.value("expires_in").isDouble());
    QVERIFY(!answer.json.value("access_token").toString().isEmpty());
    QVERIFY(!answer.json.value("refresh_token").toString().isEmpty());
    // Yields the claims when the signature verifies and an empty object when it does not, as the
    // forged token below shows.
    const QJsonObject claims = m_provider->verifiedClaims(answer.json.value("id_token").toString());
    QCOMPARE(claims.value("iss").toString(), m_provider->issuer());
    QCOMPARE(claims.value("aud").toString(), QStringLiteral("desktop"));
    QCOMPARE(claims.value("sub").toString(), QStringLiteral("alice"));
    // A token with its signature changed does not verify.
    QString forged = answer.json.value("id_token").toString();
    // Changes the last character but one, since the last may carry unused bits. With a signature
    // of 256 bytes, for example, the 342nd base64url character holds 2 bits of signature and 4 of
    // filling, so a change there could decode to the same bytes.
    forged[forged.size() - 2] = forged.at(forged.size() - 2) == 'A' ? 'B' : 'A';
    QVERIFY(m_provider->verifiedClaims(forged).isEmpty());
}

void IdentityProviderTest::loopbackRedirectMatchesAnyPort()
{
    const QString verifier = IdentityProvider::makeVerifier();
    // Ports near both ends of the range, neither of them registered.
    QVERIFY(!codeFor(QStringLiteral("http://localhost:1/callback"), verifier).isEmpty());
    QVERIFY(!codeFor(QStringLiteral("http://localhost:65000/callback"), verifier).isEmpty());
    // Another path or host is no match, and gets no redirect at all.
    QVERIFY(codeFor(QStringLiteral("http://localhost:5/other"), verifier).isEmpty());
    QVERIFY(codeFor(QStringLiteral("http://example.org:5/callback"), verifier).isEmpty());
}

// The login form's POST signs in the user it names, for that one code; wrong
// credentials get the form's refusal and no redirect.
void IdentityProviderTest::formSignIn_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    // The rows name bob while alice is the provider's signed-in user, so a success can only come
    // from the form.
    QTest::newRow("right password") << QStringLiteral("bob") << QStringLiteral("bobs pw") << 302;
    // "pw" is alice's password: a password that is right for another user must not do.
    QTest::newRow("wrong password") << QStringLiteral("bob") << QStringLiteral("pw") << 401;
    QTest::newRow("unknown user") << QStringLiteral("carol") << QStringLiteral("pw") << 401;
    QTest::newRow("no user") << QString() << QString() << 401;
}

void IdentityProviderTest::formSignIn()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, status);
    const QString verifier = IdentityProvider::makeVerifier();
    const QString redirect = QStringLiteral("http://localhost:4712/callback");
    // The authorization request travels in the URL's query, as for a browser that opens the login
    // page, while the credentials go in the body of the POST.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), QStringLiteral("desktop"));
    query.addQueryItem(QStringLiteral("redirect_uri"), redirect);
    query.addQueryItem(QStringLiteral("state"), QStringLiteral("s1"));
    query.addQueryItem(QStringLiteral("scope"), QStringLiteral("openid"));
    // Only the challenge is sent here; the verifier follows with the token request, which proves
    // that both come from the same client.
    query.addQueryItem(QStringLiteral("code_challenge"), IdentityProvider::challengeOf(verifier));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("username"), user);
    form.addQueryItem(QStringLiteral("password"),
                      QString::fromLatin1(QUrl::toPercentEncoding(password)));
    const Answer signIn = send(m_provider->authorizationEndpoint() + QLatin1Char('?')
                                   + query.query(QUrl::FullyEncoded),
                               form.query(QUrl::FullyEncoded).toLatin1());
    QCOMPARE(signIn.status, status);
    // The refused rows end here: without a Location header there is no code to exchange.
    if (status != 302) {
        QVERIFY(signIn.header("Location").isEmpty());
        return;
    }
    const QUrl back = QUrl::fromEncoded(signIn.header("Location"));
    // Compares without the query, which holds the code and the state; the port 4712 must have
    // survived.
    QCOMPARE(back.toString(QUrl::RemoveQuery), redirect);
    const QUrlQuery returned(back);
    QCOMPARE(returned.queryItemValue(QStringLiteral("state")), QStringLiteral("s1"));
    const Answer token = tokenRequest({{"grant_type", "authorization_code"},
                                       {"code", returned.queryItemValue(QStringLiteral("code"))},
                                       {"redirect_uri", redirect},
                                       {"client_id", "desktop"},
                                       {"client_secret", ""},
                                       {"code_verifier", verifier}});
    QCOMPARE(token.status, 200);
    const QJsonObject claims = m_provider->verifiedClaims(token.json.value("id_token").toString());
    // The subject is the user from the form, not alice.
    QCOMPARE(claims.value("sub").toString(), user);
}

void IdentityProviderTest::refusals_data()
{
    // `kind` names the one thing refusals() spoils in a request that would otherwise succeed; the
    // other columns are the answer it must get.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("wrong verifier") << "verifier" << 400 << "invalid_grant";
    QTest::newRow("reused code") << "reused" << 400 << "invalid_grant";
    QTest::newRow("other redirect") << "redirect" << 400 << "invalid_grant";
    QTest::newRow("used refresh token") << "refresh" << 400 << "invalid_grant";
    // Failed client authentication answers 401, while a bad grant or request answers 400.
    QTest::newRow("wrong secret") << "secret" << 401 << "invalid_client";
    QTest::newRow("empty secret of a confidential client")
        << "emptysecret" << 401 << "invalid_client";
    QTest::newRow("unknown grant") << "grant" << 400 << "unsupported_grant_type";
    QTest::newRow("no code") << "nocode" << 400 << "invalid_request";
}

void IdentityProviderTest::refusals()
{
    QFETCH(QString, kind);
    QFETCH(int, status);
    QFETCH(QString, error);
    const QString verifier = IdentityProvider::makeVerifier();
    const QString redirect = QStringLiteral("http://localhost:4711/callback");
    const QString code = codeFor(redirect, verifier);
    // The order matters: the cases below change fields by position, 0 for the grant type, 1 for
    // the code, 2 for the redirect and 4 for the verifier.
    QList<QPair<QString, QString>> fields{{"grant_type", "authorization_code"},
                                          {"code", code},
                                          {"redirect_uri", redirect},
                                          {"client_id", "desktop"},
                                          {"code_verifier", verifier}};
    if (kind == QLatin1String("verifier"))
        fields[4].second = IdentityProvider::makeVerifier();
    // Differs from the issued redirect in the port alone. Any port is accepted when a code is
    // requested, but the code is then tied to the exact redirect.
    if (kind == QLatin1String("redirect"))
        fields[2].second = QStringLiteral("http://localhost:4712/callback");
    // Spends the code once with success, so that the request below is its second use.
    if (kind == QLatin1String("reused"))
        QCOMPARE(tokenRequest(fields).status, 200);
    // Trades the code for a refresh token and uses that once. The request below presents it again,
    // after rotation has replaced it.
    if (kind == QLatin1String("refresh")) {
        const QString refresh = tokenRequest(fields).json.value("refresh_token").toString();
        fields = {{"grant_type", "refresh_token"},
                  {"refresh_token", refresh},
                  {"client_id", "desktop"}};
        QCOMPARE(tokenRequest(fields).status, 200);
    }
    // User name and password are right, so only the client's secret can cause the refusal. The
    // empty secret makes sure that a confidential client does not pass as one without a secret.
    if (kind == QLatin1String("secret") || kind == QLatin1String("emptysecret"))
        fields = {{"grant_type", "password"},
                  {"username", "alice"},
                  {"password", "pw"},
                  {"client_id", "secret-client"},
                  {"client_secret", kind == QLatin1String("secret") ? "wrong" : ""}};
    if (kind == QLatin1String("grant"))
        fields[0].second = QStringLiteral("client_credentials");
    // Without the field the request itself is malformed, hence invalid_request and not the
    // invalid_grant of a bad code.
    if (kind == QLatin1String("nocode"))
        fields.removeAt(1);
    const Answer answer = tokenRequest(fields);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.json.value("error").toString(), error);
    QCOMPARE(answer.header("Cache-Control"), QByteArray("no-store"));
    // HTTP requires a 401 to say how to authenticate.
    if (status == 401)
        QVERIFY(!answer.header("WWW-Authenticate").isEmpty());
}

void IdentityProviderTest::refreshTokensRotate()
{
    const Answer first = tokenRequest({{"grant_type", "password"},
                                       {"username", "alice"},
                                       {"password", "pw"},
                                       {"client_id", "desktop"},
                                       {"scope", "openid"}});
    const QString refresh = first.json.value("refresh_token").toString();
    // The first use of the token: it must bring a new one and end the old one, which the
    // provider's own record confirms below.
    const Answer second = tokenRequest(
        {{"grant_type", "refresh_token"}, {"refresh_token", refresh}, {"client_id", "desktop"}});
    QCOMPARE(second.status, 200);
    const QString rotated = second.json.value("refresh_token").toString();
    QVERIFY(!rotated.isEmpty() && rotated != refresh);
    QVERIFY(!m_provider->isRefreshTokenActive(refresh));
    QVERIFY(m_provider->isRefreshTokenActive(rotated));
    QVERIFY(!second.json.value("id_token").toString().isEmpty());

    // Without rotation the answer names no refresh token and the old one stays.
    m_provider->setRotateRefreshTokens(false);
    // With -1 the answer leaves out expires_in, checked below.
    m_provider->setExpiresIn(-1);
    const Answer third = tokenRequest(
        {{"grant_type", "refresh_token"}, {"refresh_token", rotated}, {"client_id", "desktop"}});
    // Both settings go back before the comparisons, because a failing QCOMPARE leaves the function
    // at once and the later tests would run with them changed.
    m_provider->setRotateRefreshTokens(true);
    m_provider->setExpiresIn(300);
    QCOMPARE(third.status, 200);
    QVERIFY(!third.json.contains("refresh_token"));
    QVERIFY(!third.json.contains("expires_in"));
    // Still active after having been used, since nothing replaced it.
    QVERIFY(m_provider->isRefreshTokenActive(rotated));
}

void IdentityProviderTest::logoutRevokesTheRefreshToken()
{
    const Answer tokens = tokenRequest({{"grant_type", "password"},
                                        {"username", "alice"},
                                        {"password", "pw"},
                                        {"client_id", "desktop"}});
    const QString refresh = tokens.json.value("refresh_token").toString();
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("client_id"), QStringLiteral("desktop"));
    form.addQueryItem(QStringLiteral("refresh_token"), refresh);
    // 204 is success without a body, so the effect is checked twice below: in the provider's
    // record and by the answer to a client that tries the token again.
    QCOMPARE(send(m_provider->endSessionEndpoint(), form.query(QUrl::FullyEncoded).toLatin1())
                 .status,
             204);
    QVERIFY(!m_provider->isRefreshTokenActive(refresh));
    const Answer refused = tokenRequest(
        {{"grant_type", "refresh_token"}, {"refresh_token", refresh}, {"client_id", "desktop"}});
    QCOMPARE(refused.json.value("error").toString(), QStringLiteral("invalid_grant"));
}

void IdentityProviderTest::formDecoderIsTheStandardOne()
{
    // Each field covers one rule: "+" is a space, "%2B" a real plus, "%26" and "%3D" do not split
    // fields, and "%C3%A4" is one UTF-8 letter. A name without "=" and one with nothing after it
    // both count as present.
    const QHash<QString, QString> fields =
        TestSupport::decodeForm("a=x+y&b=%2B%26%3D&c=%C3%A4%20&d&e=");
    QCOMPARE(fields.value("a"), QStringLiteral("x y"));
    QCOMPARE(fields.value("b"), QStringLiteral("+&="));
    QCOMPARE(fields.value("c"), QString::fromUtf8("\xC3\xA4 "));
    QVERIFY(fields.contains("d") && fields.value("d").isEmpty());
    QVERIFY(fields.contains("e"));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(IdentityProviderTest)
#include "tst_identityprovider.moc"
