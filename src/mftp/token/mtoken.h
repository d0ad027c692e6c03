#pragma once

#include <QMetaType>
#include <QString>

class QXmlStreamReader;

// A share token, which the service's sharing actions and web pages need
// besides the bearer token, as the "createToken" reply holds it. A plain
// value, registered as the meta-type "MToken"; a default one is invalid.
struct MToken
{
    MToken() = default;
    // Reads the reply ("token" with "authToken" and "username"); valid when
    // the stream had no error.
    explicit MToken(QXmlStreamReader &reader);

    bool valid = false;
    QString username;
    QString authToken;

    // The token's text.
    QString toString() const { return authToken; }
};

Q_DECLARE_METATYPE(MToken)
