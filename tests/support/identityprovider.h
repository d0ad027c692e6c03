#pragma once

#include "auth/openid.h"
#include "support/recordedrequest.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace TestSupport {

class TestService;

// An OpenID Connect identity provider and the service's account and token
// routes, served by a TestService. Written from the standards, not from the
// client: Discovery 1.0, the authorization-code grant with PKCE (RFC 6749,
// RFC 7636; loopback redirects match on any port, RFC 8252), the password
// and refresh grants with rotating refresh tokens, ID tokens signed with a
// key made for the run (RS256, published at "jwks_uri"), logout by form
// POST that revokes the refresh token it names, and token revocation
// (RFC 7009).
//
// On the service: "/rest/info/linksByBrand/<code>" (the realm), "/auth/v1/
// token" (the legacy "REFRESH_TOKEN" grant), "/account/v1/customer",
// "/session/v1/customer" (the customer lookup of a sign-in: only with the
// lookup key as "APIKEY"), "/usersessions/v1/sessions". The remote tree's
// share token (its "/rest/token/<user>/createToken") is good once as the
// password of a password grant: the intermediate token of a legacy-token
// conversion.
//
// The browser sign-in is played by the test: authorize() answers as a
// provider whose user already signed in would. A login form's POST to the
// authorization endpoint (the request's query, "username" and "password" in
// the form body) signs that user in for the one code: the development
// set-up helper signs in so. Any thread; one mutex guards
// the state, as requests arrive on the service's threads.
class IdentityProvider
{
public:
    // Installs the routes on the service (before or after it starts).
    explicit IdentityProvider(TestService &service, const QString &realm = QStringLiteral("mivra"));

    // "https://127.0.0.1:<port>/auth/realms/<realm>"
    QString issuer() const;
    QString discoveryUrl() const;
    QString tokenEndpoint() const;
    QString authorizationEndpoint() const;
    QString endSessionEndpoint() const;
    // RFC 7009 token revocation (client authenticated by the form, as at the
    // token endpoint); listed in the discovery document.
    QString revocationEndpoint() const;

    // An empty secret makes a public client. Redirect URIs match exactly,
    // loopback ones on any port.
    void addClient(const QString &clientId,
                   const QString &secret,
                   const QStringList &redirectUris = {});
    void addUser(const QString &username,
                 const QString &password,
                 const QString &brandCode = QStringLiteral("QUELMO"));
    // The user whose browser session authorize() acts for.
    void setSignedInUser(const QString &username);
    // A legacy client of the service's own token endpoint.
    void addLegacyClient(const QString &clientId, const QString &secret);
    // A token set of the service's own (no id token) for the user; JSON as
    // the token endpoint answers it.
    QByteArray issueLegacyTokens(const QString &username, const QString &clientId);

    // Variants the standards allow.
    void setExpiresIn(int seconds);       // -1: no "expires_in" at all
    void setRotateRefreshTokens(bool on); // false: no new "refresh_token"
    void setBareUnauthorized(bool on);    // 401 "invalid_client" without a body
    // Whether the discovery document lists "revocation_endpoint" (the
    // endpoint answers either way).
    void setRevocationListed(bool listed);
    void setSecondFactorRequired(const QString &username, bool required);
    // The key the customer lookup demands (403 without it).
    void setCustomerLookupKey(const QString &key);
    // Renames of the session to `name` are answered with this status after
    // this wait (at most 5 s); the name is recorded only on 200.
    void setSessionRenameAnswer(const QString &name, int status, int delayMs);

    // The browser leg: the authorization endpoint's answer to this query
    // (status and "Location").
    struct Redirect
    {
        int status = 0;
        QUrl location;
        QByteArray body;
    };
    Redirect authorize(const QUrlQuery &query);

    // The code that the signed-in browser brings back to `redirect` for this
    // client and the S256 challenge of `verifier`; empty when refused.
    QString signInCode(const QString &clientId,
                       const QString &redirect,
                       const QString &verifier,
                       const QString &scope = QStringLiteral("openid offline_access"));
    // A loaded client configuration as the set-up wizard hands it over: the
    // discovery document's endpoints, "/callback" on this port, no secret.
    std::shared_ptr<mauth::openidcconfig> clientConfig(const QString &clientId, int port) const;

    // Verifier and S256 challenge, as a sign-in wizard makes them.
    static QString makeVerifier();
    static QString challengeOf(const QString &verifier);
    // A compact JWT's payload, or an empty object when its signature fails
    // against the run key.
    QJsonObject verifiedClaims(const QString &jwt) const;

    // Keeps the sign-ins (the refresh and access tokens with their grants)
    // in this file from now on, as a service keeps its sessions over its
    // restarts: read when it exists, written whole after every answer of
    // the token, logout and revocation endpoints. False, with error set,
    // when the file exists and cannot be read.
    bool setStateFile(const QString &file, QString *error);

    bool isRefreshTokenActive(const QString &refreshToken) const;
    // The requests the revocation endpoint received, in order.
    QList<RecordedRequest> revocations() const;
    // The users whose active session a sign-out ended, in order.
    QStringList signedOutUsers() const;
    QStringList sessionNames() const;

private:
    struct Client
    {
        QString secret;
        QStringList redirects;
    };
    struct User
    {
        QString password;
        QString brandCode;
        bool secondFactor = false;
    };
    struct Code
    {
        QString client;
        QString redirect;
        QString challenge;
        QString user;
        QString scope;
        qint64 expiresAt = 0;
    };
    struct Grant
    {
        QString client;
        QString user;
        QString scope;
        bool legacy = false;
        bool active = true;
    };

    Reply discovery() const;
    Reply jwks() const;
    Reply authorizeRoute(const RecordedRequest &request);
    Reply token(const RecordedRequest &request, bool legacyEndpoint);
    Reply logout(const RecordedRequest &request);
    Reply revoke(const RecordedRequest &request);
    Reply customer(const RecordedRequest &request);
    Reply customerLookup(const RecordedRequest &request);
    Reply sessions(const RecordedRequest &request);
    // Needs m_mutex held.
    Reply issue(const QString &client, const QString &user, const QString &scope, bool legacy);
    Reply oauthError(int status, const char *code, const QString &description = {}) const;
    bool redirectMatches(const Client &client, const QString &redirect) const;
    QString bearerUser(const RecordedRequest &request) const;
    QString idToken(const QString &client, const QString &user) const;
    // The reply, after the grants are kept in the state file, if any.
    Reply kept(const Reply &reply) const;
    // Needs m_mutex held.
    void saveLocked() const;

    TestService &m_service;
    const QString m_realm;

    mutable QMutex m_mutex; // guards everything below
    QHash<QString, Client> m_clients;
    QHash<QString, Client> m_legacyClients;
    QHash<QString, User> m_users;
    QString m_signedIn;
    QHash<QString, Code> m_codes;
    QHash<QString, Grant> m_refreshTokens;
    QHash<QString, Grant> m_accessTokens;
    QSet<QString> m_usedOneTime; // intermediate tokens already taken
    QStringList m_sessionNames;
    QStringList m_signedOut;
    QList<RecordedRequest> m_revocations;
    QString m_lookupKey;
    QHash<QString, QPair<int, int>> m_renameAnswers; // name -> status, delay
    int m_expiresIn = 300;
    bool m_rotate = true;
    bool m_bareUnauthorized = false;
    bool m_revocationListed = true;
    quint64 m_serial = 0;
    QString m_stateFile;
};

// The standard form decoder (application/x-www-form-urlencoded: "+" is a
// space, then percent-decoding); a repeated key keeps its last value and
// shows in `repeated`.
QHash<QString, QString> decodeForm(const QByteArray &body, QSet<QString> *repeated = nullptr);

} // namespace TestSupport
