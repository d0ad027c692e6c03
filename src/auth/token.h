#pragma once

#include <QMetaType>
#include <QString>

#include <memory>

class QNetworkRequest;

namespace mauth {

// The proof of sign-in that every authorised request carries. Shared as
// std::shared_ptr and treated as a value once delivered.
// (The least the request layer needs; the token manager fills it out.)
class token
{
public:
    token() = default;

    QString refresh_token;
    QString access_token;
    QString username;
    qint64 expires_in = 0; // seconds
    qint64 created_at = 0; // seconds since 1970-01-01 UTC
    qint64 expires_at = 0; // created_at + expires_in

    // Both the refresh and the access token are present.
    bool valid() const;
    // Not valid, or now is at or past created_at + expires_in - 30 s.
    bool expired() const;
    // Sets "Authorization: Bearer <access token>".
    void authorize(QNetworkRequest &request) const;
};

} // namespace mauth

Q_DECLARE_METATYPE(std::shared_ptr<mauth::token>)
