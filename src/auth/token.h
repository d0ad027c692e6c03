#pragma once

#include "auth/openid.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <memory>

class QNetworkRequest;

namespace mauth {

// The proof of sign-in that every authorised request carries: an OAuth token
// set plus what the client needs to refresh it on its own (discovery
// document, provider configuration, client registration). The same JSON form
// reads the service's token replies and stores the current token. Shared as
// std::shared_ptr and treated as a value once delivered: whoever changes a
// token that others may hold makes a copy first.
class token
{
public:
    // The empty token: not valid.
    token() = default;
    // Reads a token reply or a stored token; text that is not a JSON object
    // gives the empty token (with created_at now).
    explicit token(const QByteArray &json);

    QString refresh_token;
    QString access_token;
    QString username; // "mUsername", set by the token manager
    QString scope;    // read from replies, never written
    QString token_type;
    QString id_token; // empty for legacy tokens
    QString session_state;
    qint64 expires_in = 0;         // seconds
    qint64 refresh_expires_in = 0; // seconds
    qint64 created_at = 0;         // seconds since 1970-01-01 UTC
    qint64 expires_at = 0;         // created_at + expires_in after reading
    std::shared_ptr<mauth::identityobj> identityobj;
    std::shared_ptr<mauth::openidcconfig> openidcfg;
    std::shared_ptr<mauth::registration> registration;

    // The stored form: indented JSON, keys in ascending order, so that equal
    // tokens give equal bytes. Holds the secrets: never log it.
    QByteArray to_json() const;
    // Both the refresh and the access token are present.
    bool valid() const;
    // Not valid, or now is at or past created_at + expires_in - 30 s, or
    // past half the lifetime when that comes later (lifetimes up to 60 s).
    bool expired() const;
    bool is_openid() const { return !id_token.isEmpty(); }
    std::shared_ptr<mauth::identityobj> identity() const { return identityobj; }
    // The discovery document's token endpoint, else the service's own.
    QString token_endpoint() const;
    // "Invalid token", "token expires in N seconds" or "token expired N
    // seconds ago": for log lines, without secrets.
    QString expiry_text() const;
    // Sets "Authorization: Bearer <access token>".
    void authorize(QNetworkRequest &request) const;
};

// The service's own token endpoint: its API host + "/auth/v1/token".
QString default_token_endpoint();

} // namespace mauth

Q_DECLARE_METATYPE(std::shared_ptr<mauth::token>)
