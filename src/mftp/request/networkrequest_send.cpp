#include "foundation/log/logger.h"
#include "mftp/download/downloadratecontroller.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/networkrequest.h"

#include <QNetworkReply>

// Sending: the bearer token, the reply adopted and watched, and the retries.

namespace Mftp {

namespace {

const Log::LoggerRef networkRequestSendLog("MFTPR");

} // namespace

Error NetworkRequest::sendAuthorizedGet(const QNetworkRequest &request)
{
    return sendAuthorized(Method::Get, request, {});
}

Error NetworkRequest::sendAuthorizedPost(const QNetworkRequest &request, const QByteArray &body)
{
    QNetworkRequest form = request;
    form.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    return sendAuthorized(Method::Post, form, body);
}

Error NetworkRequest::sendAuthorizedPostData(const QNetworkRequest &request,
                                             const QString &contentType,
                                             const QByteArray &data)
{
    QNetworkRequest typed = request;
    typed.setRawHeader("Content-Type", contentType.toLatin1());
    return sendAuthorized(Method::Post, typed, data);
}

Error NetworkRequest::sendAuthorized(Method method,
                                     const QNetworkRequest &request,
                                     const QByteArray &body)
{
    m_request = request;
    // The bearer token goes only to the service's own hosts over https.
    if (!is_server_root_url(request.url())) {
        QMetaObject::invokeMethod(
            this,
            [this, method, body] { sendWithToken(method, body, nullptr); },
            Qt::QueuedConnection);
        return Error();
    }
    if (!m_token) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_finished)
                    return;
                MLOG_TRACE(networkRequestSendLog,
                           QStringLiteral("Error getting token : no token store"));
                m_error = Error(Error::UnkownError, QStringLiteral("no token store"));
                finish();
            },
            Qt::QueuedConnection);
        return Error();
    }
    // A token at hand goes out now, as a bare request would.
    if (const TokenSource::Authorizer authorize = m_token->now()) {
        sendWithToken(method, body, authorize);
        return Error();
    }
    m_waitingForToken = true;
    // The idle limit covers the wait for the token as well.
    watchIdle();
    QPointer<NetworkRequest> self(this);
    m_token->get([self, method, body](const TokenSource::Authorizer &authorize,
                                      const Error &result,
                                      const TokenInfo &) {
        if (!self)
            return;
        self->m_waitingForToken = false;
        if (self->m_finished || self->m_aborted)
            return; // aborted while it waited: nothing is sent
        if (result.type() != Error::NoError || !authorize) {
            MLOG_TRACE(networkRequestSendLog,
                       QStringLiteral("Error getting token : %1").arg(result.message()));
            self->m_error = Error(Error::UnkownError, result.message());
            self->finish();
            return;
        }
        self->sendWithToken(method, body, authorize);
    });
    return Error();
}

void NetworkRequest::sendWithToken(Method method,
                                   const QByteArray &body,
                                   const TokenSource::Authorizer &authorize)
{
    if (m_finished)
        return;
    if (m_aborted) {
        m_error = Error(Error::Cancelled, QString());
        finish();
        return;
    }
    QNetworkRequest request = m_request;
    if (authorize)
        authorize(request);
    if (!m_manager) {
        m_error = Error(Error::UnkownError, QStringLiteral("Unable to start http request"));
        finish();
        return;
    }
    QNetworkReply *reply =
        method == Method::Get ? m_manager->get(request) : m_manager->post(request, body);
    limitReadBuffer(reply);
    const bool logged = shouldLogRequest(request.url());
    if (logged) {
        MLOG_DEBUG(networkRequestSendLog,
                   QStringLiteral("%1 [%2] %3")
                       .arg(method == Method::Get ? QStringLiteral("GET ") : QStringLiteral("POST"),
                            QString::number(m_id),
                            urlForLog(request.url())));
    }
    const Error sent = adopt(reply, logged);
    // A refused second send leaves the request to the reply in flight.
    if (sent.type() != Error::NoError && !m_reply) {
        m_error = sent;
        finish();
    }
}

void NetworkRequest::limitReadBuffer(QNetworkReply *reply) const
{
    if (m_deliveryMode != 2)
        return;
    // A streamed body is read as the task takes it: bounded here, the
    // network stack waits for the task instead of holding the whole body in
    // memory. A rate limit reads in small steps.
    const bool limited = m_rateController && m_rateController->rate() != 0;
    reply->setReadBufferSize(limited ? 4096 : StreamedReadBufferBytes);
}

Error NetworkRequest::sendGet(const QNetworkRequest &request)
{
    m_request = request;
    if (m_aborted) {
        m_error = Error(Error::Cancelled, QString());
        return m_error;
    }
    if (!m_manager) {
        m_error = Error(Error::UnkownError, QStringLiteral("Unable to start http request"));
        return m_error;
    }
    QNetworkReply *reply = m_manager->get(request);
    limitReadBuffer(reply);
    const bool logged = shouldLogRequest(request.url());
    if (logged)
        MLOG_DEBUG(networkRequestSendLog,
                   QStringLiteral("GET  [%1] %2").arg(m_id).arg(urlForLog(request.url())));
    return adopt(reply, logged);
}

Error NetworkRequest::Send(QNetworkReply *reply)
{
    return adopt(reply, reply && shouldLogRequest(reply->request().url()));
}

Error NetworkRequest::adopt(QNetworkReply *reply, bool logged)
{
    if (m_reply) {
        const Error refused(Error::UnkownError,
                            QStringLiteral("Double Send(QNetworkReply*) detected for %1")
                                .arg(urlForLog(m_reply->url())));
        MLOG_WARN(networkRequestSendLog, refused.message());
        // The request keeps the reply in flight and its outcome. The new one
        // goes at once: left running it would be nobody's, and the manager
        // never replaces a stuck inner manager while a reply of it lives.
        if (reply) {
            reply->abort();
            reply->deleteLater();
        }
        return refused;
    }
    if (!reply || !reply->isRunning()) {
        if (reply)
            reply->deleteLater();
        return Error(Error::UnkownError, QStringLiteral("Unable to start http request"));
    }
    watchIdle();
    m_sent = true;
    m_reply = reply;
    m_logReply = logged;
    m_errorBody.clear();
    m_errorBodyBytes = 0;
    m_bodyTooLarge = false;
    // The reply's signals are tied to the reply, not to this request: the
    // connections go with the reply, and deleting the request (its owner does
    // so once it has finished) touches none of the reply's connections, which
    // Qt's network thread is also touching as it tears down its side of the
    // reply at about that moment (each such clash waits for that thread). A
    // handler does nothing once the request is gone.
    const QPointer<NetworkRequest> self(this);
    connect(reply, &QNetworkReply::finished, reply, [self, reply] {
        if (self)
            self->networkFinished(reply);
    });
    if (reply->operation() != QNetworkAccessManager::GetOperation) {
        connect(reply, &QNetworkReply::uploadProgress, reply, [self](qint64 done, qint64 total) {
            if (self)
                self->progress_update(done, total);
        });
    }
    // A manager deleted with the reply still running takes the reply along,
    // and no finished() comes.
    connect(reply, &QObject::destroyed, reply, [self] {
        if (self)
            self->replyLost();
    });
    connect(reply, &QNetworkReply::sslErrors, reply, [self](const QList<QSslError> &errors) {
        if (self)
            self->sslerror(errors);
    });
    // Every body is watched as it arrives: bounded, and streamed in mode 2.
    // Each arrival is also the download's progress for the idle watch (the
    // reply announces both together; one connection is cheaper than two).
    connect(reply, &QNetworkReply::readyRead, reply, [self] {
        if (!self)
            return;
        self->m_lastActivity.start();
        self->readyRead();
    });
    m_sentAt.start();
    if (m_deliveryMode == 2) {
        if (m_rateController) {
            connect(m_rateController,
                    &DownloadRateController::starvedDownloadsGogo,
                    this,
                    &NetworkRequest::readyRead);
            connect(m_rateController,
                    &DownloadRateController::otherDownloadsGogo,
                    this,
                    &NetworkRequest::readyRead);
        }
    }
    return Error();
}

bool NetworkRequest::retry()
{
    return m_retryLimit >= 1 && m_attempts <= m_retryLimit;
}

void NetworkRequest::renew()
{
    m_error = Error();
    m_serverError = ErrorReply();
    ++m_attempts;
    m_sent = false;
    m_replyHandled = false;
    m_aborted = false;
    // A time-out ends one attempt only: the next one is watched afresh (its
    // send starts the watch again) and can end in anything but the earlier
    // time-out.
    m_timedOut = false;
    m_cancelledAfterTimeout = false;
    MLOG_TRACE(networkRequestSendLog, QStringLiteral("Retrying %1").arg(describe()));
}

void NetworkRequest::endAfterReply()
{
    const int code = m_error.type();
    if (code != Error::NoError && code != Error::NoSpaceOnDevice && code != Error::Cancelled
        && retry()) {
        // A cancel that came after the reply ended wins over the retry.
        if (!m_aborted || (m_timedOut && !m_cancelledAfterTimeout)) {
            renew();
            return;
        }
        m_error = Error(Error::Cancelled, QString());
    }
    // Already in an event of its own: no need to queue again.
    if (m_finished) {
        qWarning("Mftp::NetworkRequest::finish() double finish : %d", m_id);
        return;
    }
    m_finished = true;
    emit finished(m_id);
}

} // namespace Mftp
