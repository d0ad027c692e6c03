#include "mftp/net/mnetworkreply.h"

#include "foundation/log/logger.h"
#include "mftp/request/requestcore.h"

#include <QNetworkReply>

namespace {
const Log::LoggerRef networkReplyLog("MNR");
}

MNetworkReply::MNetworkReply(const QNetworkRequest &request, QNetworkReply *reply)
    : m_request(request)
    , m_reply(reply)
{
    connect(m_reply, &QNetworkReply::finished, this, &MNetworkReply::finished);
    connect(m_reply, &QNetworkReply::uploadProgress, this, &MNetworkReply::uploadProgress);
    connect(m_reply, &QNetworkReply::sslErrors, this, &MNetworkReply::sslErrors);
    connect(m_reply, &QNetworkReply::readyRead, this, &MNetworkReply::checkBodyLimit);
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
        MLOG_WARN(networkReplyLog, QStringLiteral("tls error: [%1]").arg(error.errorString()));
}

void MNetworkReply::checkBodyLimit()
{
    // The body waits in the reply until it ends: one past the limit ends it now.
    if (!m_reply || m_bodyLimit < 0 || m_bodyTooLarge || m_reply->bytesAvailable() <= m_bodyLimit)
        return;
    m_bodyTooLarge = true;
    MLOG_WARN(networkReplyLog,
              QStringLiteral("Reply larger than %1 bytes, aborted: %2")
                  .arg(m_bodyLimit)
                  .arg(Mftp::urlForLog(m_reply->url())));
    m_reply->abort();
}

QByteArray MNetworkReply::readBody()
{
    // An aborted reply is closed: nothing of it is read.
    if (!m_reply || m_bodyTooLarge || !m_reply->isOpen())
        return QByteArray();
    if (m_bodyLimit >= 0 && m_reply->bytesAvailable() > m_bodyLimit) {
        m_bodyTooLarge = true;
        return QByteArray();
    }
    return m_reply->readAll();
}
