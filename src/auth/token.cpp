#include "auth/token.h"

#include <QDateTime>
#include <QNetworkRequest>

namespace mauth {

bool token::valid() const
{
    return !refresh_token.isEmpty() && !access_token.isEmpty();
}

bool token::expired() const
{
    return !valid() || QDateTime::currentSecsSinceEpoch() >= created_at + expires_in - 30;
}

void token::authorize(QNetworkRequest &request) const
{
    request.setRawHeader("Authorization", "Bearer " + access_token.toLatin1());
}

} // namespace mauth
