#include "auth/token.h"

#include "auth/clock.h"
#include "auth/jsonfields.h"
#include "foundation/whitelabel.h"
#include "mftp/json/jsonreader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

#include <cmath>
#include <limits>

namespace mauth {

namespace {

// Seconds before the end of its lifetime from which a token counts as expired.
constexpr qint64 ExpiryGraceSecs = 30;

using json::readString;
using json::writeString;

// A whole number within the 32-bit range, widened; anything else reads as 0.
void readSeconds(const QJsonObject &json, const char *key, qint64 &field)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (!value.isDouble())
        return;
    const double number = value.toDouble();
    const bool whole = std::floor(number) == number;
    const bool inRange = number >= std::numeric_limits<qint32>::min()
                         && number <= std::numeric_limits<qint32>::max();
    field = whole && inRange ? static_cast<qint64>(number) : 0;
}

} // namespace

QString default_token_endpoint()
{
    return QStringLiteral("https://") + WhiteLabel::instance()->apiHost()
           + QStringLiteral("/auth/v1/token");
}

token::token(const QByteArray &json)
{
    // The project's reader: Qt's leaks what a duplicate key replaces.
    const QJsonObject object = Mftp::readQtObject(json);
    readString(object, "scope", scope);
    readString(object, "access_token", access_token);
    readString(object, "refresh_token", refresh_token);
    readString(object, "token_type", token_type);
    readString(object, "id_token", id_token);
    readString(object, "session_state", session_state);
    readSeconds(object, "expires_in", expires_in);
    readSeconds(object, "expires_at", expires_at);
    readSeconds(object, "refresh_expires_in", refresh_expires_in);
    readSeconds(object, "created_at", created_at);
    if (created_at == 0)
        created_at = now_secs();
    readString(object, "mUsername", username);
    const QJsonValue identity = object.value(QLatin1String("identityobj"));
    if (identity.isObject())
        identityobj = std::make_shared<mauth::identityobj>(identity.toObject());
    const QJsonValue config = object.value(QLatin1String("openidcfg"));
    if (config.isObject())
        openidcfg = std::make_shared<mauth::openidcconfig>(config.toObject());
    const QJsonValue stored = object.value(QLatin1String("registration"));
    if (stored.isObject())
        registration = std::make_shared<mauth::registration>(stored.toObject());
    expires_at = created_at + expires_in;
}

QByteArray token::to_json() const
{
    QJsonObject json;
    writeString(json, "access_token", access_token);
    writeString(json, "refresh_token", refresh_token);
    writeString(json, "token_type", token_type);
    writeString(json, "session_state", session_state);
    writeString(json, "id_token", id_token);
    json.insert(QLatin1String("expires_in"), expires_in);
    json.insert(QLatin1String("refresh_expires_in"), refresh_expires_in);
    json.insert(QLatin1String("created_at"), created_at);
    json.insert(QLatin1String("expires_at"), expires_at);
    writeString(json, "mUsername", username);
    if (identityobj)
        json.insert(QLatin1String("identityobj"), identityobj->to_json());
    if (openidcfg)
        json.insert(QLatin1String("openidcfg"), openidcfg->to_json());
    if (registration)
        json.insert(QLatin1String("registration"), registration->to_json());
    // QJsonObject keeps its keys sorted and Indented uses four spaces, so
    // the same token always gives the same bytes.
    return QJsonDocument(json).toJson(QJsonDocument::Indented);
}

bool token::valid() const
{
    return !refresh_token.isEmpty() && !access_token.isEmpty();
}

bool token::expired() const
{
    // A short lifetime (30 s or less is legal) counts as half used up: the
    // grace alone would make it expired from the start, and every refresh
    // would be followed by another at once.
    return !valid()
           || now_secs() >= created_at + qMax(expires_in - ExpiryGraceSecs, expires_in / 2);
}

QString token::token_endpoint() const
{
    if (identityobj)
        return identityobj->token_endpoint;
    return default_token_endpoint();
}

QString token::expiry_text() const
{
    if (!valid())
        return QStringLiteral("Invalid token");
    const qint64 now = now_secs();
    if (expires_at >= now)
        return QStringLiteral("token expires in %1 seconds").arg(expires_at - now);
    return QStringLiteral("token expired %1 seconds ago").arg(now - expires_at);
}

void token::authorize(QNetworkRequest &request) const
{
    request.setRawHeader("Authorization", "Bearer " + access_token.toLatin1());
}

} // namespace mauth
