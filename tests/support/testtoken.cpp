#include "support/testtoken.h"

#include "auth/error.h"
#include "auth/manager.h"
#include "auth/mauth.h"
#include "auth/token.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>

namespace TestSupport {

namespace {

std::shared_ptr<mauth::manager> manager()
{
    return mauth::setup(
        {},
        {},
        [] {
            auto given = std::make_shared<mauth::credentials>();
            given->username = QStringLiteral("testuser");
            return given;
        },
        mauth::mauthconfig());
}

// Runs the delivery on the authentication thread and then hands it to the
// stores of the calling thread, so that it is over when this returns.
void deliver(std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> error)
{
    QMetaObject::invokeMethod(manager().get(),
                              "token_complete",
                              Qt::BlockingQueuedConnection,
                              Q_ARG(std::shared_ptr<mauth::token>, token),
                              Q_ARG(std::shared_ptr<mauth::error>, error));
    QCoreApplication::sendPostedEvents();
}

std::shared_ptr<mauth::token> makeToken(const QString &accessToken, qint64 createdAt)
{
    auto token = std::make_shared<mauth::token>();
    token->access_token = accessToken;
    token->refresh_token = QStringLiteral("refresh-") + accessToken;
    token->created_at = createdAt;
    token->expires_in = 3600;
    token->expires_at = createdAt + 3600;
    return token;
}

} // namespace

void startTokenManager()
{
    manager();
}

void giveToken(const QString &accessToken)
{
    deliver(makeToken(accessToken, QDateTime::currentSecsSinceEpoch()),
            std::make_shared<mauth::error>());
}

void giveExpiredToken(const QString &accessToken)
{
    deliver(makeToken(accessToken, QDateTime::currentSecsSinceEpoch() - 7200),
            std::make_shared<mauth::error>());
}

void failToken(const QString &text)
{
    deliver(std::make_shared<mauth::token>(), std::make_shared<mauth::error>(text));
}

} // namespace TestSupport
