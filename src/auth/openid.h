#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <memory>

// The client's relation to an OpenID Connect provider: which provider and
// client (openidcconfig), the provider's discovery document (identityobj) and
// a stored client registration (registration). Plain values that travel
// between threads as std::shared_ptr; reading JSON never fails: a missing key
// or one of the wrong JSON type leaves the field at its default.
namespace mauth {

// A provider's discovery document (OpenID Connect Discovery 1.0).
struct identityobj
{
    identityobj() = default;
    explicit identityobj(const QJsonObject &json);
    QJsonObject to_json() const;

    QString issuer;
    QString authorization_endpoint;
    QString token_endpoint;
    QString token_introspection_endpoint;
    QString userinfo_endpoint;
    QString end_session_endpoint;
    QString revocation_endpoint; // RFC 7009, where the provider offers it
    QString jwks_uri;
    QString check_session_iframe;
    QString registration_endpoint;

    QStringList grant_types_supported;
    QStringList response_types_supported;
    QStringList subject_types_supported;
    QStringList id_token_signing_alg_values_supported;
    QStringList userinfo_signing_alg_values_supported;
    QStringList request_object_signing_alg_values_supported;
    QStringList response_modes_supported;
    QStringList token_endpoint_auth_methods_supported;
    QStringList token_endpoint_auth_signing_alg_values_supported;
    QStringList claims_supported;
    QStringList claim_types_supported;
    QStringList scopes_supported;
    QStringList code_challenge_methods_supported;

    bool claims_parameter_supported = false;
    bool request_parameter_supported = false;
    bool request_uri_parameter_supported = false;
};

// A client registration (OpenID Connect Dynamic Client Registration 1.0), as
// legacy tokens carry it. The client only reads registrations: it never
// registers a client.
struct registration
{
    registration() = default;
    explicit registration(const QJsonObject &json);
    QJsonObject to_json() const;
    // The indented JSON document for log lines, with the client secret and
    // the registration access token shown as "***".
    QString text() const;

    QString client_id;
    QString client_secret;
    qint64 client_secret_expires_at = 0;
    QString client_name;
    QString registration_client_uri;
    QString registration_access_token;
    QStringList grant_types;
    QStringList response_types;
    QStringList redirect_uris;
    QString token_endpoint_auth_method;
    QString application_type;
    QString subject_type;
    QString id_token_signed_response_alg;
};

// Which provider and client a sign-in uses, where the browser returns, the
// PKCE values the set-up wizard supplies, and the discovery document once
// loaded.
struct openidcconfig
{
    openidcconfig() = default;
    openidcconfig(const QString &url,
                  const QString &callback,
                  const QString &clientid,
                  const QString &clientsecret,
                  int port = 0);
    explicit openidcconfig(const QJsonObject &json);
    QJsonObject to_json() const;
    // The JSON object as an indented document (sent to the set-up wizard).
    QByteArray to_json_text() const;

    QString url;
    QString callback;
    bool loaded = false;
    int port = 0;
    std::shared_ptr<identityobj> ptr;
    std::shared_ptr<mauth::registration> registration; // not part of the JSON form
    QString clientid;
    QString clientsecret;
    QString code_challenge;
    QString code_verifier;
    QString code_challenge_method;
};

} // namespace mauth

Q_DECLARE_METATYPE(std::shared_ptr<mauth::openidcconfig>)
Q_DECLARE_METATYPE(std::shared_ptr<mauth::registration>)
