/*
 * Acts as an OpenID Connect provider inside the test process, answering over HTTP through handlers
 * set on the test service. A sign-in request becomes a one-time code, the token route trades the
 * code, a password or a refresh token for new tokens, and the account and session routes accept
 * the access tokens given out that way. Clients, users, codes, tokens and the switches that tests
 * set are shared between threads under one mutex. Public calls and route handlers take that mutex,
 * while the helpers that issue tokens, build errors or look up a bearer expect it to be held
 * already. Clients and users must be added before requests that name them.
 */
#include "support/identityprovider.h"

#include "support/testservice.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QUrlQuery>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace TestSupport {

namespace {

// JWT parts, JWK numbers and PKCE challenges all use this unpadded, URL-safe form. Three bytes
// become four characters, so 32 bytes give 43 characters once the padding is dropped.
QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Gives text that can go into a URL or a form without escaping. The length is in random bytes, not
// characters: 24 bytes give 32 characters and 48 give 64.
QString randomText(int bytes)
{
    QByteArray random(bytes, Qt::Uninitialized);
    // The buffer is filled in whole 32-bit words and starts uninitialized, so the byte count must
    // be a multiple of 4. For 24 bytes this writes 6 words.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), bytes / 4);
    return QString::fromLatin1(base64Url(random));
}

// The run's signing key, made once: RSA keys take a moment to make.
EVP_PKEY *runKey()
{
    // A function-local static is set up once even when several threads arrive together, so
    // signing, checking and the published key all use the same pair.
    static EVP_PKEY *key = EVP_RSA_gen(2048); // lives until the process ends
    return key;
}

// Reads one number of the public key as big-endian bytes with no leading zeros, the form a JWK
// wants before encoding. A 2048-bit modulus comes out as 256 bytes. A name the key does not have
// gives an empty array.
QByteArray bigNumber(const char *name)
{
    // Must start as null: OpenSSL then allocates the number itself, and the caller owns it and has
    // to free it.
    BIGNUM *number = nullptr;
    if (!EVP_PKEY_get_bn_param(runKey(), name, &number))
        return {};
    QByteArray bytes(BN_num_bytes(number), Qt::Uninitialized);
    BN_bn2bin(number, reinterpret_cast<unsigned char *>(bytes.data()));
    BN_free(number);
    return bytes;
}

// Makes an RS256 signature: SHA-256 with the RSA key's default PKCS#1 v1.5 padding. The one-shot
// call is made twice, first without a buffer to learn the size and then to write the signature.
QByteArray sign(const QByteArray &input)
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    size_t length = 0;
    QByteArray signature;
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, runKey()) == 1
        && EVP_DigestSign(context,
                          nullptr,
                          &length,
                          reinterpret_cast<const unsigned char *>(input.constData()),
                          static_cast<size_t>(input.size()))
               == 1) {
        // The size from the first call is an upper bound. The second call sets length to what was
        // written, which is why the array is resized again afterwards; for this key both are 256
        // bytes.
        signature.resize(static_cast<int>(length));
        if (EVP_DigestSign(context,
                           reinterpret_cast<unsigned char *>(signature.data()),
                           &length,
                           reinterpret_cast<const unsigned char *>(input.constData()),
                           static_cast<size_t>(input.size()))
            != 1)
            signature.clear();
        signature.resize(static_cast<int>(length));
    }
    EVP_MD_CTX_free(context);
    return signature;
}

// The counterpart of sign(), over the same key and digest. OpenSSL answers 1 for a match, 0 for a
// mismatch and possibly a negative number for an error, so comparing with 1 turns both failures
// into false.
bool verify(const QByteArray &input, const QByteArray &signature)
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    const bool good =
        EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, runKey()) == 1
        && EVP_DigestVerify(context,
                            reinterpret_cast<const unsigned char *>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char *>(input.constData()),
                            static_cast<size_t>(input.size()))
               == 1;
    EVP_MD_CTX_free(context);
    return good;
}

// Shared by the success and error answers that carry JSON. The two cache headers are what OAuth
// asks for on answers that hold tokens; the other JSON answers simply get them too.
Reply json(int status, const QJsonObject &object)
{
    Reply reply = Reply::ok(QJsonDocument(object).toJson(QJsonDocument::Compact),
                            QByteArrayLiteral("application/json"));
    reply.status = status;
    reply.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    reply.headers.append(qMakePair(QByteArray("Pragma"), QByteArray("no-cache")));
    return reply;
}

// QUrl gives an IPv6 host without its brackets, hence the bare form in the comparison. Only plain
// http counts, so an https URL on the same host is not treated as loopback.
bool isLoopback(const QUrl &url)
{
    return url.scheme() == QLatin1String("http")
           && (url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("localhost")
               || url.host() == QLatin1String("::1"));
}

// The PKCE rule for a verifier: 43 to 128 characters from the unreserved URL set. The 64
// characters of makeVerifier() fit, while an empty or missing verifier fails here before any hash
// is compared.
bool validVerifier(const QString &verifier)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9\\-._~]{43,128}$"));
    return allowed.match(verifier).hasMatch();
}

} // namespace

// Splits a form body into decoded fields. When a key comes twice the last value wins, and the key
// is noted in repeated if the caller passed a set; the token and revoke routes use that to refuse
// such requests. A key without an equals sign gets a null value but still counts as present.
QHash<QString, QString> decodeForm(const QByteArray &body, QSet<QString> *repeated)
{
    QHash<QString, QString> fields;
    for (QByteArray pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        // Has to come before percent-decoding, or an escaped plus would turn into a space too.
        // With this order "a=1+2%2B3" gives "1 2+3".
        pair.replace('+', ' ');
        // Only the first equals sign separates key from value, so a value may contain more of
        // them, as padded Base64 does.
        const int equals = pair.indexOf('=');
        const QString key = QString::fromUtf8(
            QByteArray::fromPercentEncoding(equals < 0 ? pair : pair.left(equals)));
        const QString value =
            equals < 0 ? QString()
                       : QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1)));
        if (fields.contains(key) && repeated)
            repeated->insert(key);
        fields.insert(key, value);
    }
    return fields;
}

// Sets up the routes. The handlers capture this object by pointer, so it has to stay alive for as
// long as the service may call them.
IdentityProvider::IdentityProvider(TestService &service, const QString &realm)
    : m_service(service)
    , m_realm(realm)
{
    // Route paths are regular expressions, so the realm is escaped to match literally; a dot in
    // its name would otherwise match any character. issuer() builds its URL from the unescaped
    // name.
    const QString base = QStringLiteral("/auth/realms/") + QRegularExpression::escape(m_realm);
    const QString oidc = base + QStringLiteral("/protocol/openid-connect");
    m_service.setHandler("GET",
                         base + QStringLiteral("/\\.well-known/openid-configuration"),
                         [this](const RecordedRequest &) { return discovery(); });
    m_service.setHandler("GET", oidc + QStringLiteral("/certs"), [this](const RecordedRequest &) {
        return jwks();
    });
    m_service.setHandler("GET",
                         oidc + QStringLiteral("/auth"),
                         [this](const RecordedRequest &request) {
                             return authorizeRoute(request);
                         });
    // The login form's answer: the same query, the user's credentials in the
    // body.
    m_service.setHandler("POST",
                         oidc + QStringLiteral("/auth"),
                         [this](const RecordedRequest &request) {
                             return authorizeRoute(request);
                         });
    m_service.setHandler("POST",
                         oidc + QStringLiteral("/token"),
                         [this](const RecordedRequest &request) {
                             return kept(token(request, false));
                         });
    m_service.setHandler("POST",
                         oidc + QStringLiteral("/logout"),
                         [this](const RecordedRequest &request) { return kept(logout(request)); });
    m_service.setHandler("POST",
                         oidc + QStringLiteral("/revoke"),
                         [this](const RecordedRequest &request) { return kept(revoke(request)); });
    // The path accepts any single segment after linksByBrand, and the answer is the same for each:
    // this provider's issuer.
    m_service.setHandler("GET",
                         QStringLiteral("/rest/info/linksByBrand/[^/]+"),
                         [this](const RecordedRequest &) {
                             QJsonObject realmUrl;
                             realmUrl.insert(QStringLiteral("realmUrl"), issuer());
                             return json(200, realmUrl);
                         });
    // The older token route shares token() with the OpenID one. The flag selects its own client
    // list and grant name, and keeps the tokens of the two routes apart.
    m_service.setHandler("POST",
                         QStringLiteral("/auth/v1/token"),
                         [this](const RecordedRequest &request) {
                             return kept(token(request, true));
                         });
    m_service.setHandler("GET",
                         QStringLiteral("/account/v1/customer"),
                         [this](const RecordedRequest &request) { return customer(request); });
    m_service.setHandler("GET",
                         QStringLiteral("/session/v1/customer"),
                         [this](const RecordedRequest &request) {
                             return customerLookup(request);
                         });
    m_service.setHandler("POST",
                         QStringLiteral("/usersessions/v1/sessions"),
                         [this](const RecordedRequest &request) { return sessions(request); });
}

// The base of every OpenID address given out here. Discovery, the client configuration and the iss
// claim of ID tokens all take it from this one place, so a client that compares them finds the
// same string.
QString IdentityProvider::issuer() const
{
    return m_service.url(QStringLiteral("/auth/realms/") + m_realm).toString();
}

QString IdentityProvider::discoveryUrl() const
{
    return issuer() + QStringLiteral("/.well-known/openid-configuration");
}

QString IdentityProvider::tokenEndpoint() const
{
    return issuer() + QStringLiteral("/protocol/openid-connect/token");
}

QString IdentityProvider::authorizationEndpoint() const
{
    return issuer() + QStringLiteral("/protocol/openid-connect/auth");
}

QString IdentityProvider::endSessionEndpoint() const
{
    return issuer() + QStringLiteral("/protocol/openid-connect/logout");
}

QString IdentityProvider::revocationEndpoint() const
{
    return issuer() + QStringLiteral("/protocol/openid-connect/revoke");
}

// Adding an id again replaces its secret and redirects. These clients serve the OpenID routes
// only; the older token route reads a separate list.
void IdentityProvider::addClient(const QString &clientId,
                                 const QString &secret,
                                 const QStringList &redirectUris)
{
    QMutexLocker locker(&m_mutex);
    m_clients.insert(clientId, {secret, redirectUris});
}

void IdentityProvider::addUser(const QString &username,
                               const QString &password,
                               const QString &brandCode)
{
    QMutexLocker locker(&m_mutex);
    // Writes the whole record, with the second factor off. Adding a user again therefore undoes an
    // earlier setSecondFactorRequired().
    m_users.insert(username, {password, brandCode, false});
}

// Stands for a browser that already has a session: GET sign-in requests get a code for this user
// without asking for credentials. An empty name means nobody is signed in, and such requests are
// sent back with login_required.
void IdentityProvider::setSignedInUser(const QString &username)
{
    QMutexLocker locker(&m_mutex);
    m_signedIn = username;
}

void IdentityProvider::addLegacyClient(const QString &clientId, const QString &secret)
{
    QMutexLocker locker(&m_mutex);
    // No redirects are kept because the sign-in route looks only at the other client list, so a
    // legacy client cannot obtain a code.
    m_legacyClients.insert(clientId, {secret, {}});
}

// Hands a test a ready token pair, as the JSON body the older token route would send. Neither the
// client nor the user is looked up here, but a later refresh still needs the client to be
// registered with addLegacyClient().
QByteArray IdentityProvider::issueLegacyTokens(const QString &username, const QString &clientId)
{
    QMutexLocker locker(&m_mutex);
    return issue(clientId, username, QString(), true).body;
}

// Changes only the expires_in number that clients are told; access tokens are not timed out on
// this side. A negative value leaves the field out of the answer.
void IdentityProvider::setExpiresIn(int seconds)
{
    QMutexLocker locker(&m_mutex);
    m_expiresIn = seconds;
}

void IdentityProvider::setRotateRefreshTokens(bool on)
{
    QMutexLocker locker(&m_mutex);
    m_rotate = on;
}

void IdentityProvider::setBareUnauthorized(bool on)
{
    QMutexLocker locker(&m_mutex);
    m_bareUnauthorized = on;
}

void IdentityProvider::setRevocationListed(bool listed)
{
    QMutexLocker locker(&m_mutex);
    m_revocationListed = listed;
}

void IdentityProvider::setSecondFactorRequired(const QString &username, bool required)
{
    QMutexLocker locker(&m_mutex);
    // Indexing creates a record for an unknown name, so call addUser() first.
    m_users[username].secondFactor = required;
}

void IdentityProvider::setCustomerLookupKey(const QString &key)
{
    QMutexLocker locker(&m_mutex);
    m_lookupKey = key;
}

// Sets the answer for one device name. Names without an entry get status 200 and no delay.
void IdentityProvider::setSessionRenameAnswer(const QString &name, int status, int delayMs)
{
    QMutexLocker locker(&m_mutex);
    m_renameAnswers.insert(name, {status, delayMs});
}

// The 64 characters lie well inside the range that validVerifier() accepts.
QString IdentityProvider::makeVerifier()
{
    return randomText(48);
}

// The S256 method: the hash is taken over the verifier's text, not over the bytes it encodes. The
// 32-byte digest always gives 43 characters.
QString IdentityProvider::challengeOf(const QString &verifier)
{
    return QString::fromLatin1(
        base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)));
}

// Returns the claims of a token signed with this run's key, and an empty object when the token
// does not have three parts or the signature does not match. Only the signature is tested, so a
// token past its exp still yields its claims. No lock is taken because no member is read.
QJsonObject IdentityProvider::verifiedClaims(const QString &jwt) const
{
    const QList<QByteArray> parts = jwt.toLatin1().split('.');
    if (parts.size() != 3)
        return {};
    const QByteArray signature = QByteArray::fromBase64(parts[2], QByteArray::Base64UrlEncoding);
    // The signature covers the encoded text of the first two parts with the dot between them,
    // exactly as received. Decoding and encoding again could change those bytes.
    if (!verify(parts[0] + '.' + parts[1], signature))
        return {};
    return QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding))
        .object();
}

bool IdentityProvider::isRefreshTokenActive(const QString &refreshToken) const
{
    QMutexLocker locker(&m_mutex);
    // value() returns a default grant for an unknown token, so contains() is what separates an
    // unknown token from a known one.
    return m_refreshTokens.value(refreshToken).active && m_refreshTokens.contains(refreshToken);
}

QStringList IdentityProvider::signedOutUsers() const
{
    QMutexLocker locker(&m_mutex);
    return m_signedOut;
}

QStringList IdentityProvider::sessionNames() const
{
    QMutexLocker locker(&m_mutex);
    return m_sessionNames;
}

Reply IdentityProvider::discovery() const
{
    const QString oidc = issuer() + QStringLiteral("/protocol/openid-connect");
    QJsonObject document;
    document.insert(QStringLiteral("issuer"), issuer());
    document.insert(QStringLiteral("authorization_endpoint"), oidc + QStringLiteral("/auth"));
    document.insert(QStringLiteral("token_endpoint"), oidc + QStringLiteral("/token"));
    document.insert(QStringLiteral("jwks_uri"), oidc + QStringLiteral("/certs"));
    document.insert(QStringLiteral("end_session_endpoint"), oidc + QStringLiteral("/logout"));
    bool listed = true;
    {
        // The lock covers just the read of the switch; the rest of the document is built from
        // values that no setter changes.
        QMutexLocker locker(&m_mutex);
        listed = m_revocationListed;
    }
    // Leaving the entry out only hides the endpoint. The revoke route stays in place and still
    // answers.
    if (listed)
        document.insert(QStringLiteral("revocation_endpoint"), oidc + QStringLiteral("/revoke"));
    document.insert(QStringLiteral("response_types_supported"), QJsonArray{QStringLiteral("code")});
    document.insert(QStringLiteral("subject_types_supported"),
                    QJsonArray{QStringLiteral("public")});
    document.insert(QStringLiteral("id_token_signing_alg_values_supported"),
                    QJsonArray{QStringLiteral("RS256")});
    document.insert(QStringLiteral("code_challenge_methods_supported"),
                    QJsonArray{QStringLiteral("S256")});
    document.insert(QStringLiteral("grant_types_supported"),
                    QJsonArray{QStringLiteral("authorization_code"),
                               QStringLiteral("password"),
                               QStringLiteral("refresh_token")});
    document.insert(QStringLiteral("token_endpoint_auth_methods_supported"),
                    QJsonArray{QStringLiteral("client_secret_post")});
    document.insert(QStringLiteral("scopes_supported"),
                    QJsonArray{QStringLiteral("openid"), QStringLiteral("offline_access")});
    return json(200, document);
}

Reply IdentityProvider::jwks() const
{
    QJsonObject key;
    key.insert(QStringLiteral("kty"), QStringLiteral("RSA"));
    key.insert(QStringLiteral("use"), QStringLiteral("sig"));
    key.insert(QStringLiteral("alg"), QStringLiteral("RS256"));
    // Has to equal the kid that idToken() puts in its header, since clients use it to pick the key
    // from the set.
    key.insert(QStringLiteral("kid"), QStringLiteral("run"));
    key.insert(QStringLiteral("n"),
               QString::fromLatin1(base64Url(bigNumber(OSSL_PKEY_PARAM_RSA_N))));
    // OpenSSL's default exponent is 65537, the bytes 01 00 01, which encode to "AQAB".
    key.insert(QStringLiteral("e"),
               QString::fromLatin1(base64Url(bigNumber(OSSL_PKEY_PARAM_RSA_E))));
    QJsonObject set;
    set.insert(QStringLiteral("keys"), QJsonArray{key});
    return json(200, set);
}

// Runs the sign-in route directly, with no network, and returns its status, body and redirect
// target. The request is a GET, so the result depends on setSignedInUser(). The location stays
// empty when the route refuses without a redirect.
IdentityProvider::Redirect IdentityProvider::authorize(const QUrlQuery &query)
{
    RecordedRequest request;
    request.method = "GET";
    // Only the query is read by the route, so the path is just a slash.
    request.target = "/?" + query.toString(QUrl::FullyEncoded).toLatin1();
    const Reply reply = authorizeRoute(request);
    Redirect result;
    result.status = reply.status;
    result.body = reply.body;
    for (const auto &header : reply.headers) {
        if (header.first == "Location")
            result.location = QUrl::fromEncoded(header.second);
    }
    return result;
}

// Walks through a whole sign-in and returns the code. The same client, redirect and verifier must
// then go into the token request, because the code is bound to all three. The result is empty when
// the sign-in is refused or redirected with an error.
QString IdentityProvider::signInCode(const QString &clientId,
                                     const QString &redirect,
                                     const QString &verifier,
                                     const QString &scope)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), redirect);
    query.addQueryItem(QStringLiteral("state"), QStringLiteral("st"));
    query.addQueryItem(QStringLiteral("scope"), scope);
    query.addQueryItem(QStringLiteral("code_challenge"), challengeOf(verifier));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    const Redirect back = authorize(query);
    const QUrlQuery returned(back.location);
    if (back.status != 302
        || returned.queryItemValue(QStringLiteral("state")) != QLatin1String("st"))
        return {};
    return returned.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
}

// Gives client code a filled configuration without a discovery request. The revocation endpoint is
// set here even when setRevocationListed() has taken it out of the discovery document.
std::shared_ptr<mauth::openidcconfig> IdentityProvider::clientConfig(const QString &clientId,
                                                                     int port) const
{
    auto cfg = std::make_shared<mauth::openidcconfig>(discoveryUrl(),
                                                      QStringLiteral("/callback"),
                                                      clientId,
                                                      QString(),
                                                      port);
    cfg->ptr = std::make_shared<mauth::identityobj>();
    cfg->ptr->issuer = issuer();
    cfg->ptr->authorization_endpoint = authorizationEndpoint();
    cfg->ptr->token_endpoint = tokenEndpoint();
    cfg->ptr->end_session_endpoint = endSessionEndpoint();
    cfg->ptr->revocation_endpoint = revocationEndpoint();
    cfg->loaded = true;
    return cfg;
}

bool IdentityProvider::redirectMatches(const Client &client, const QString &redirect) const
{
    const QUrl given(redirect);
    for (const QString &registered : client.redirects) {
        if (registered == redirect)
            return true;
        // RFC 8252 7.3: a loopback redirect matches on any port.
        const QUrl known(registered);
        // Host and path must still agree, and the given URL may carry no query or fragment. A
        // registered localhost URL with path /callback matches the same URL on port 51234, but not
        // one that names the loopback host by number.
        if (isLoopback(known) && isLoopback(given) && known.host() == given.host()
            && known.path() == given.path() && !given.hasQuery() && !given.hasFragment())
            return true;
    }
    return false;
}

// Checks a sign-in request and answers with a redirect that carries a code or an error. The order
// matters: the client and redirect are settled first, since every later error is sent to that
// redirect. The user is the signed-in one for a GET and the one from the form for a POST.
Reply IdentityProvider::authorizeRoute(const RecordedRequest &request)
{
    const QUrlQuery query = request.query();
    const QString clientId = query.queryItemValue(QStringLiteral("client_id"), QUrl::FullyDecoded);
    const QString redirect =
        query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    QMutexLocker locker(&m_mutex);
    // Without a known client and its redirect the provider must not redirect.
    if (!m_clients.contains(clientId) || !redirectMatches(m_clients.value(clientId), redirect)) {
        Reply refused = Reply::ok("unknown client or redirect", "text/plain");
        refused.status = 400;
        return refused;
    }
    QUrl target(redirect);
    QUrlQuery back;
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // Builds the 302 answer. A non-empty error replaces the code, and the state goes back only if
    // the request had one, even an empty one. It appends to the captured query, so it may run once
    // per request.
    auto answer = [&](const QString &code, const QString &error) {
        back.addQueryItem(error.isEmpty() ? QStringLiteral("code") : QStringLiteral("error"),
                          error.isEmpty() ? code : error);
        if (query.hasQueryItem(QStringLiteral("state")))
            back.addQueryItem(QStringLiteral("state"), state);
        target.setQuery(back);
        Reply reply = Reply::ok({}, "text/plain");
        reply.status = 302;
        reply.headers.append(qMakePair(QByteArray("Location"), QByteArray(target.toEncoded())));
        return reply;
    };
    if (query.queryItemValue(QStringLiteral("response_type")) != QLatin1String("code"))
        return answer({}, QStringLiteral("unsupported_response_type"));
    const QString challenge =
        query.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded);
    // PKCE is mandatory: a missing challenge or any method other than S256, including none at all,
    // ends the sign-in.
    if (challenge.isEmpty()
        || query.queryItemValue(QStringLiteral("code_challenge_method")) != QLatin1String("S256"))
        return answer({}, QStringLiteral("invalid_request"));
    QString user = m_signedIn;
    if (request.method == "POST") {
        // A form sign-in: wrong credentials show the form again, no redirect.
        const QHash<QString, QString> form = decodeForm(request.body);
        user = form.value(QStringLiteral("username"));
        // The three causes share one answer, so the client cannot tell an unknown user from a
        // wrong password.
        if (user.isEmpty() || !m_users.contains(user)
            || m_users.value(user).password != form.value(QStringLiteral("password"))) {
            Reply refused = Reply::ok("Invalid user credentials", "text/plain");
            refused.status = 401;
            return refused;
        }
    }
    if (user.isEmpty())
        return answer({}, QStringLiteral("login_required"));
    const QString code = randomText(24);
    // Keeps everything the token request must agree with, plus the user and scope to issue for.
    // The code lasts 60 seconds: made at second 1000 it is still accepted at 1060 and refused at
    // 1061.
    m_codes.insert(code,
                   {clientId,
                    redirect,
                    challenge,
                    user,
                    query.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded),
                    QDateTime::currentSecsSinceEpoch() + 60});
    return answer(code, {});
}

// Builds an OAuth error answer. Callers hold the mutex, because the bare switch is read here.
Reply IdentityProvider::oauthError(int status, const char *code, const QString &description) const
{
    // In this mode a 401 has an empty body and only the header, so a client has to cope without an
    // error code to parse. Other statuses keep their JSON body.
    if (status == 401 && m_bareUnauthorized) {
        Reply bare = Reply::ok({}, "text/plain");
        bare.status = 401;
        bare.headers.append(qMakePair(QByteArray("WWW-Authenticate"),
                                      QByteArray("Basic realm=\"" + m_realm.toUtf8() + "\"")));
        return bare;
    }
    QJsonObject body;
    body.insert(QStringLiteral("error"), QLatin1String(code));
    if (!description.isEmpty())
        body.insert(QStringLiteral("error_description"), description);
    Reply reply = json(status, body);
    if (status == 401)
        reply.headers.append(qMakePair(QByteArray("WWW-Authenticate"),
                                       QByteArray("Basic realm=\"" + m_realm.toUtf8() + "\"")));
    return reply;
}

// Serves both token routes. The checks run from the form of the request to the client, then the
// grant type, then the grant itself, so a wrong secret is reported before an unsupported grant.
// Each grant ends in issue(), which makes the tokens.
Reply IdentityProvider::token(const RecordedRequest &request, bool legacyEndpoint)
{
    QSet<QString> repeated;
    const QHash<QString, QString> form = decodeForm(request.body, &repeated);
    QMutexLocker locker(&m_mutex);
    // A prefix test, because the header may go on with a charset.
    if (!request.header("Content-Type").startsWith("application/x-www-form-urlencoded")
        || !repeated.isEmpty())
        return oauthError(400, "invalid_request");
    const QString grant = form.value(QStringLiteral("grant_type"));
    const QString clientId = form.value(QStringLiteral("client_id"));
    const QString secret = form.value(QStringLiteral("client_secret"));
    const QHash<QString, Client> &clients = legacyEndpoint ? m_legacyClients : m_clients;
    // Client authentication by the body; an empty secret is no secret.
    if (!clients.contains(clientId) || clients.value(clientId).secret != secret)
        return oauthError(401, "invalid_client", QStringLiteral("Invalid client credentials"));
    // The older route knows one grant, spelled in capitals. Both grant branches below compare with
    // lower-case names, so a legacy request falls through to the refresh part.
    if (legacyEndpoint
            ? grant != QLatin1String("REFRESH_TOKEN")
            : grant != QLatin1String("authorization_code") && grant != QLatin1String("password")
                  && grant != QLatin1String("refresh_token"))
        return oauthError(400, grant.isEmpty() ? "invalid_request" : "unsupported_grant_type");

    if (grant == QLatin1String("authorization_code")) {
        const QString codeText = form.value(QStringLiteral("code"));
        if (codeText.isEmpty() || !form.contains(QStringLiteral("redirect_uri")))
            return oauthError(400, "invalid_request");
        // Single use: the code is gone whatever the outcome.
        const Code code = m_codes.take(codeText);
        // take() returns a default entry for an unknown or already used code, which the empty
        // client reveals. The redirect must be the very text sent at sign-in; the loopback port
        // rule does not apply again here.
        if (code.client.isEmpty() || code.expiresAt < QDateTime::currentSecsSinceEpoch()
            || code.client != clientId
            || code.redirect != form.value(QStringLiteral("redirect_uri")))
            return oauthError(400, "invalid_grant", QStringLiteral("Code not valid"));
        const QString verifier = form.value(QStringLiteral("code_verifier"));
        // The client proves that it started the sign-in: the hash of its verifier has to equal the
        // challenge stored with the code.
        if (!validVerifier(verifier) || challengeOf(verifier) != code.challenge)
            return oauthError(400, "invalid_grant", QStringLiteral("PKCE verification failed"));
        if (m_users.value(code.user).secondFactor)
            return oauthError(400, "invalid_client_or_otp_missing_or_wrong");
        return issue(clientId, code.user, code.scope, false);
    }
    if (grant == QLatin1String("password")) {
        const QString user = form.value(QStringLiteral("username"));
        const QString password = form.value(QStringLiteral("password"));
        // The service's current share token also works as a password, once. The test for an empty
        // password keeps an empty share token from being accepted.
        const bool oneTime = !password.isEmpty() && !m_usedOneTime.contains(password)
                             && password == m_service.tree().shareToken();
        // Marked as used before the user is looked up, so an attempt with an unknown name spends
        // the token as well.
        if (oneTime)
            m_usedOneTime.insert(password);
        if (!m_users.contains(user) || (!oneTime && m_users.value(user).password != password))
            return oauthError(400, "invalid_grant", QStringLiteral("Invalid user credentials"));
        // A sign-in with the one-time token passes without the second factor; only the ordinary
        // password asks for it.
        if (!oneTime && m_users.value(user).secondFactor)
            return oauthError(400, "invalid_client_or_otp_missing_or_wrong");
        return issue(clientId, user, form.value(QStringLiteral("scope")), false);
    }
    const QString refresh = form.value(QStringLiteral("refresh_token"));
    if (refresh.isEmpty())
        return oauthError(400, "invalid_request");
    const Grant found = m_refreshTokens.value(refresh);
    // A refresh token works only for the client it was issued to and only on the kind of route it
    // came from, so a legacy token is refused by the OpenID route and the other way round.
    if (!m_refreshTokens.contains(refresh) || !found.active || found.client != clientId
        || found.legacy != legacyEndpoint)
        return oauthError(400, "invalid_grant", QStringLiteral("Token is not active"));
    // With rotation on, the old token is switched off but kept in the table, so using it again
    // gives the same error as a revoked one.
    if (m_rotate)
        m_refreshTokens[refresh].active = false;
    Reply reply = issue(clientId, found.user, found.scope, found.legacy);
    if (!m_rotate) {
        // The old refresh token stays; the answer names none.
        QJsonObject body = QJsonDocument::fromJson(reply.body).object();
        // issue() has already stored a new refresh token. It is dropped from the table as well as
        // from the answer, so no active token is left that the client was never told about.
        m_refreshTokens.remove(body.value(QStringLiteral("refresh_token")).toString());
        body.remove(QStringLiteral("refresh_token"));
        reply.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    return reply;
}

// Makes and stores an access and a refresh token for the user and builds the JSON answer. The
// caller has done the checks and holds the mutex.
Reply IdentityProvider::issue(const QString &client,
                              const QString &user,
                              const QString &scope,
                              bool legacy)
{
    // The serial grows once per pair and is shared by both names, so the first pair starts with
    // at-1- and rt-1-. It makes tokens unique and easy to match in a log; the random tail makes
    // them hard to guess.
    const QString access = QStringLiteral("at-%1-").arg(++m_serial) + randomText(24);
    const QString refresh = QStringLiteral("rt-%1-").arg(m_serial) + randomText(24);
    m_accessTokens.insert(access, {client, user, scope, legacy, true});
    m_refreshTokens.insert(refresh, {client, user, scope, legacy, true});
    QJsonObject body;
    body.insert(QStringLiteral("access_token"), access);
    body.insert(QStringLiteral("token_type"), QStringLiteral("Bearer"));
    body.insert(QStringLiteral("refresh_token"), refresh);
    if (m_expiresIn >= 0)
        body.insert(QStringLiteral("expires_in"), m_expiresIn);
    if (!scope.isEmpty())
        body.insert(QStringLiteral("scope"), scope);
    // The scope is split so that openid counts only as a whole word. Legacy answers get no ID
    // token whatever their scope.
    if (!legacy && scope.split(QLatin1Char(' ')).contains(QStringLiteral("openid")))
        body.insert(QStringLiteral("id_token"), idToken(client, user));
    return json(200, body);
}

QString IdentityProvider::idToken(const QString &client, const QString &user) const
{
    QJsonObject header;
    header.insert(QStringLiteral("alg"), QStringLiteral("RS256"));
    header.insert(QStringLiteral("typ"), QStringLiteral("JWT"));
    header.insert(QStringLiteral("kid"), QStringLiteral("run"));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QJsonObject claims;
    claims.insert(QStringLiteral("iss"), issuer());
    claims.insert(QStringLiteral("sub"), user);
    claims.insert(QStringLiteral("aud"), client);
    claims.insert(QStringLiteral("iat"), now);
    // The ID token lasts five minutes whatever setExpiresIn() says, as that value applies to the
    // access token's answer.
    claims.insert(QStringLiteral("exp"), now + 300);
    claims.insert(QStringLiteral("preferred_username"), user);
    // The signature is made over this exact text, and the same text is sent, so verifiedClaims()
    // can check it byte for byte.
    const QByteArray input = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
                             + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return QString::fromLatin1(input + '.' + base64Url(sign(input)));
}

// Ends the session behind a refresh token by switching that token off. Access tokens issued with
// it are left as they are. A token of another client is answered like an unknown one.
Reply IdentityProvider::logout(const RecordedRequest &request)
{
    const QHash<QString, QString> form = decodeForm(request.body);
    QMutexLocker locker(&m_mutex);
    const QString refresh = form.value(QStringLiteral("refresh_token"));
    const QString clientId = form.value(QStringLiteral("client_id"));
    if (!m_clients.contains(clientId))
        return oauthError(401, "invalid_client");
    if (!m_refreshTokens.contains(refresh) || m_refreshTokens.value(refresh).client != clientId)
        return oauthError(400, "invalid_grant");
    // Only the first logout with a token lists the user. Repeating it still gets 204 but adds no
    // second entry, so tests can count real sign-outs.
    if (m_refreshTokens.value(refresh).active)
        m_signedOut << m_refreshTokens.value(refresh).user;
    m_refreshTokens[refresh].active = false;
    Reply done = Reply::ok({}, "text/plain");
    done.status = 204;
    return done;
}

Reply IdentityProvider::revoke(const RecordedRequest &request)
{
    QSet<QString> repeated;
    const QHash<QString, QString> form = decodeForm(request.body, &repeated);
    QMutexLocker locker(&m_mutex);
    // Recorded before any check, so revocations() also shows the requests that are refused below.
    m_revocations << request;
    if (!request.header("Content-Type").startsWith("application/x-www-form-urlencoded")
        || !repeated.isEmpty() || !form.contains(QStringLiteral("token")))
        return oauthError(400, "invalid_request");
    const QString clientId = form.value(QStringLiteral("client_id"));
    if (!m_clients.contains(clientId)
        || m_clients.value(clientId).secret != form.value(QStringLiteral("client_secret")))
        return oauthError(401, "invalid_client");
    // RFC 7009: a token that is unknown, of another client or already
    // revoked is answered like a revoked one.
    const QString token = form.value(QStringLiteral("token"));
    // The token may be of either kind, so both tables are tried. Testing with contains() first
    // keeps the indexing from adding an entry for an unknown token.
    if (m_refreshTokens.contains(token) && m_refreshTokens.value(token).client == clientId)
        m_refreshTokens[token].active = false;
    if (m_accessTokens.contains(token) && m_accessTokens.value(token).client == clientId)
        m_accessTokens[token].active = false;
    return Reply::ok({}, "text/plain");
}

QList<RecordedRequest> IdentityProvider::revocations() const
{
    QMutexLocker locker(&m_mutex);
    return m_revocations;
}

// Finds the user behind a request's access token. A missing header, another scheme, an unknown
// token and a revoked one all give an empty name, which callers answer with 401. The mutex must be
// held.
QString IdentityProvider::bearerUser(const RecordedRequest &request) const
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer "))
        return {};
    // Skips the seven characters of the scheme and its space, which the test above has matched
    // exactly.
    const Grant grant = m_accessTokens.value(QString::fromLatin1(authorization.mid(7)));
    return grant.active ? grant.user : QString();
}

Reply IdentityProvider::customer(const RecordedRequest &request)
{
    QMutexLocker locker(&m_mutex);
    const QString user = bearerUser(request);
    if (user.isEmpty())
        return Reply::error(401, 401, "Unauthorized");
    QJsonObject body;
    body.insert(QStringLiteral("brand_code"), m_users.value(user).brandCode);
    body.insert(QStringLiteral("username"), user);
    return json(200, body);
}

Reply IdentityProvider::customerLookup(const RecordedRequest &request)
{
    QMutexLocker locker(&m_mutex);
    const QString key =
        request.query().queryItemValue(QStringLiteral("APIKEY"), QUrl::FullyDecoded);
    // The key is checked before the bearer token, so a wrong key gives 403 even with a valid
    // token. While no key is set, every lookup is refused.
    if (m_lookupKey.isEmpty() || key != m_lookupKey)
        return Reply::error(403, 403, "Forbidden");
    const QString user = bearerUser(request);
    if (user.isEmpty())
        return Reply::error(401, 401, "Unauthorized");
    QJsonObject body;
    body.insert(QStringLiteral("username"), user);
    body.insert(QStringLiteral("brand_code"), m_users.value(user).brandCode);
    return json(200, body);
}

// Answers a session naming request with what the test arranged for that device name. A body that
// is not a JSON object gives an empty name, which is then handled like any other.
Reply IdentityProvider::sessions(const RecordedRequest &request)
{
    const QString name = QJsonDocument::fromJson(request.body)
                             .object()
                             .value(QStringLiteral("device_name"))
                             .toString();
    QMutexLocker locker(&m_mutex);
    if (bearerUser(request).isEmpty())
        return Reply::error(401, 401, "Unauthorized");
    const QPair<int, int> answer = m_renameAnswers.value(name, {200, 0});
    if (answer.second > 0) {
        // The lock is released while waiting, so other requests and the test itself can go on
        // during a slow answer. The wait is capped at 5000 ms, so a delay of 8000 still ends after
        // five seconds.
        locker.unlock();
        QThread::msleep(static_cast<unsigned long>(qMin(answer.second, 5000)));
        locker.relock();
    }
    if (answer.first != 200)
        return Reply::error(answer.first, answer.first, "Session not renamed");
    // Added after the delay and only on success, so sessionNames() leaves out refused names and
    // lists the others in the order they were completed.
    m_sessionNames.append(name);
    return json(200, QJsonObject());
}

} // namespace TestSupport
