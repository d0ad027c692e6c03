#include "mftp/net/mnetworkreply.h"

#include "foundation/log/logger.h"

#include <QNetworkReply>

namespace {
const Log::LoggerRef logger("MNR");
}

MNetworkReply::MNetworkReply(const QNetworkRequest &request, QNetworkReply *reply)
    : m_request(request)
    , m_reply(reply)
{
    connect(m_reply, &QNetworkReply::finished, this, &MNetworkReply::finished);
    connect(m_reply, &QNetworkReply::uploadProgress, this, &MNetworkReply::uploadProgress);
    connect(m_reply, &QNetworkReply::sslErrors, this, &MNetworkReply::sslErrors);
}

MNetworkReply::~MNetworkReply()
{
    if (m_reply)
        m_reply->deleteLater();
}

void MNetworkReply::sslErrors(const QList<QSslError> &errors)
{
    // Logged only: the reply fails on them like every other request.
    for (const QSslError &error : errors)
        MLOG_WARN(logger, QStringLiteral("tls error: [%1]").arg(error.errorString()));
}
