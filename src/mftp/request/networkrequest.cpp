#include "mftp/request/networkrequest.h"

#include "foundation/log/logger.h"
#include "foundation/text.h"
#include "mftp/download/downloadratecontroller.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/requestid.h"
#include "mftp/xml/xmlinput.h"

#include <QAtomicInt>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTimerEvent>
#include <QXmlStreamReader>
#include <QtDebug>

namespace Mftp {

namespace {

const Log::LoggerRef logger("MFTPR");
QAtomicInt s_nextId(1);

// The request before one is prepared: made once and shared, since making a
// QNetworkRequest afresh sets up its whole default configuration.
const QNetworkRequest &noRequest()
{
    static const QNetworkRequest request;
    return request;
}

// The service's answers that tell the request nothing more than the status.
bool isSuccess(int status)
{
    return status == 200 || status == 201 || status == 206;
}

} // namespace

NetworkRequest::NetworkRequest(const ServerPath &serverPath,
                               MNetworkAccessManager *manager,
                               QObject *parent,
                               int deliveryMode,
                               DownloadRateController *rateController)
    : QObject(parent)
    , m_request(noRequest())
    , m_token(make_token_source())
    , m_deliveryMode(deliveryMode)
    , m_timeout(request_idle_limit())
    , m_id(s_nextId.fetchAndAddRelaxed(1))
    , m_rateController(rateController)
    , m_manager(manager)
    , m_serverPath(serverPath)
{}

NetworkRequest::~NetworkRequest()
{
    // A reply in flight goes too; its own handlers find the request gone, and
    // whatever a task connected to it is cut here.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->deleteLater();
    }
    if (m_spentReply)
        m_spentReply->deleteLater();
}

QHash<QString, QString> NetworkRequest::details() const
{
    return {};
}

QString NetworkRequest::localPath() const
{
    return {};
}

void NetworkRequest::afterReply() {}

void NetworkRequest::addData(const QByteArray &) {}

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
    MLOG_TRACE(logger, QStringLiteral("Retrying %1").arg(describe()));
}

void NetworkRequest::idleTick() {}

QNetworkReply *NetworkRequest::currentReply() const
{
    return m_reply.data();
}

const QHash<QString, QString> &NetworkRequest::replyHeaders() const
{
    lowerReplyHeaders();
    return m_replyHeaders;
}

void NetworkRequest::lowerReplyHeaders() const
{
    for (const auto &header : qAsConst(m_rawReplyHeaders)) {
        m_replyHeaders.insert(QString::fromLatin1(header.first).toLower(),
                              QString::fromLatin1(header.second).toLower());
    }
    m_rawReplyHeaders.clear();
}

void NetworkRequest::setTokenSource(std::shared_ptr<TokenSource> source)
{
    m_token = std::move(source);
}

QNetworkRequest NetworkRequest::applyHeaders(const QUrl &url)
{
    const QString &device = m_serverPath.device;
    const bool ownDevice = !device.isEmpty() && device != QLatin1String("Mivra");
    // The common headers come made; a named device's name goes in its place
    // among them. Never empty for a named device; the default is "" when
    // unset (sent all the same: a null value would drop the header).
    QNetworkRequest request = request_with_common_headers(url, !ownDevice);
    if (ownDevice)
        request.setRawHeader("X-Mfs-DeviceName-Base64", device.toUtf8().toBase64());
    m_requestIdHeader = random_twelve_digits();
    request.setRawHeader("X-ID", m_requestIdHeader);
    return request;
}

QNetworkRequest NetworkRequest::makeRequest(const QString &path,
                                            const QStringHash &parameters,
                                            bool fileSystemPrefix)
{
    return applyHeaders(build_url(path, parameters, fileSystemPrefix));
}

void NetworkRequest::setTimeout(int seconds)
{
    if (seconds < 1)
        return;
    m_timeout = seconds;
    if (m_timerId == 0)
        startTimeoutTimer();
}

void NetworkRequest::watchIdle()
{
    m_lastActivity.start();
    if (m_timerId == 0 && m_timeout > 0)
        startTimeoutTimer();
}

void NetworkRequest::setReadAllowance(qint64 bytes)
{
    m_readAllowance = bytes < 0 ? -1 : bytes;
}

void NetworkRequest::allowMoreReading(qint64 bytes)
{
    if (m_readAllowance < 0 || bytes <= 0)
        return;
    const bool wasPaused = m_readAllowance == 0;
    m_readAllowance += bytes;
    if (wasPaused)
        m_lastActivity.start(); // the pause was the consumer's, not the network's
    // The reply announces only new data, not what it already holds.
    if (m_reply && m_reply->bytesAvailable() > 0)
        readyRead();
}

void NetworkRequest::startTimeoutTimer()
{
    // A timer of the request itself, not a QTimer object: every request has
    // one, and an object made and thrown away per request costs a small one.
    m_timerId = startTimer(1000);
}

void NetworkRequest::stopTimeoutTimer()
{
    if (m_timerId != 0)
        killTimer(m_timerId);
    m_timerId = 0;
}

void NetworkRequest::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId)
        timeoutTick();
    else
        QObject::timerEvent(event);
}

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
                MLOG_TRACE(logger, QStringLiteral("Error getting token : no token store"));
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
            MLOG_TRACE(logger, QStringLiteral("Error getting token : %1").arg(result.message()));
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
        MLOG_DEBUG(logger,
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
        MLOG_DEBUG(logger, QStringLiteral("GET  [%1] %2").arg(m_id).arg(urlForLog(request.url())));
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
        MLOG_WARN(logger, refused.message());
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

void NetworkRequest::finish()
{
    if (m_finished) {
        qWarning("Mftp::NetworkRequest::finish() double finish : %d", m_id);
        return;
    }
    m_finished = true;
    QMetaObject::invokeMethod(
        this,
        [this] { emit finished(m_id); },
        Qt::QueuedConnection);
}

void NetworkRequest::abort()
{
    if (m_aborted) {
        // The idle watch's abort came first: this cancel still wins over the
        // retry that the time-out would earn.
        if (m_timedOut)
            m_cancelledAfterTimeout = true;
        qDebug() << "DUPLICATE ABORT WARNING AWARNING" << m_id;
        return;
    }
    m_aborted = true;
    MLOG_TRACE(logger, QStringLiteral("Aborted %1").arg(describe()));
    if (m_reply && m_reply->isRunning()) {
        m_reply->abort();
        return;
    }
    // Still waiting for its token: it ends here, and the token, when it
    // comes, sends nothing.
    if (m_waitingForToken && !m_finished) {
        m_error = Error(Error::Cancelled, QString());
        finish();
    }
}

void NetworkRequest::progress_update(qint64, qint64)
{
    m_lastActivity.start();
}

void NetworkRequest::readyRead()
{
    if (!m_reply || m_replyHandled)
        return;
    // Only a successful reply's body is the task's data. An error body is
    // kept for the outcome (it names the error, the lock's cause), and never
    // reaches a stream's consumer or a download's file.
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && !isSuccess(status.toInt())) {
        takeErrorBody(m_reply);
        if (m_errorBodyBytes > MaxWholeBodyBytes)
            failTooLarge(m_reply);
        return;
    }
    if (m_deliveryMode != 2) {
        // Read whole when the reply ends; a body past the limit ends it now.
        if (m_bodyLimit >= 0 && m_reply->bytesAvailable() > m_bodyLimit)
            failTooLarge(m_reply);
        return;
    }
    qint64 allowed = m_reply->bytesAvailable();
    if (allowed <= 0)
        return;
    if (m_readAllowance >= 0) {
        // Paused for the consumer: the rest waits in the reply's buffer.
        allowed = qMin(allowed, m_readAllowance);
        if (allowed <= 0)
            return;
    }
    if (m_rateController) {
        allowed = m_rateController->grant(allowed, m_id);
        if (allowed <= 0) {
            m_rateController->addStarved(m_id);
            return;
        }
    }
    const QByteArray chunk = m_reply->read(allowed);
    if (m_readAllowance >= 0)
        m_readAllowance -= chunk.size();
    // The task may end the reply from here: nothing of it is touched after.
    addData(chunk);
}

namespace {

// All the reply holds; an aborted reply is closed and holds nothing. Not
// readAll(), which starts a read of unknown length, nor a read of a few bytes:
// each fills the device's own buffer first, a 16 KiB block allocated for the
// occasion. A read at least that large goes straight to its target.
QByteArray readHeld(QNetworkReply *reply)
{
    constexpr qint64 DirectRead = 16 * 1024;
    const qint64 held = reply->bytesAvailable();
    if (held <= 0)
        return QByteArray();
    if (held >= DirectRead)
        return reply->read(held);
    char direct[DirectRead];
    const qint64 got = reply->read(direct, DirectRead);
    return got > 0 ? QByteArray(direct, int(got)) : QByteArray();
}

} // namespace

void NetworkRequest::takeErrorBody(QNetworkReply *reply)
{
    const QByteArray data = readHeld(reply);
    m_errorBodyBytes += data.size();
    const qint64 room = MaxErrorBodyBytes - m_errorBody.size();
    if (room > 0)
        m_errorBody.append(data.constData(), int(qMin<qint64>(room, data.size())));
}

qint64 NetworkRequest::replyLimit() const
{
    return isSuccess(m_httpStatus) ? m_bodyLimit : MaxWholeBodyBytes;
}

void NetworkRequest::failTooLarge(QNetworkReply *reply)
{
    m_bodyTooLarge = true;
    m_httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    MLOG_WARN(logger,
              QStringLiteral("Reply larger than %1 bytes, aborted: %2")
                  .arg(replyLimit())
                  .arg(urlForLog(reply->url())));
    reply->abort();
}

void NetworkRequest::timeoutTick()
{
    if (m_finished) {
        stopTimeoutTimer();
        return;
    }
    if (m_reply && m_readAllowance == 0) {
        // Held back for a busy consumer: the network is not idle, it waits.
        m_lastActivity.start();
        return;
    }
    const qint64 idleSeconds = m_lastActivity.isValid() ? m_lastActivity.elapsed() / 1000 : 0;
    if (idleSeconds <= m_timeout) {
        if (idleSeconds > 10)
            idleTick();
        return;
    }
    if (!m_reply && !m_waitingForToken)
        return; // between attempts or busy locally: nothing to wait for
    m_timedOut = true;
    stopTimeoutTimer();
    if (m_reply) {
        MLOG_WARN(logger, QStringLiteral("Timeout %1 ").arg(urlForLog(m_reply->url())));
        abort();
        return;
    }
    // The token never came: nothing was sent, and the token, when it comes,
    // sends nothing.
    MLOG_WARN(logger,
              QStringLiteral("Timeout waiting for the token %1 ").arg(urlForLog(m_request.url())));
    m_error = Error(Error::Timeout, QString());
    finish();
}

void NetworkRequest::sslerror(const QList<QSslError> &errors)
{
    // Logged only: the reply fails on them (reply handling maps the failure).
    for (const QSslError &error : errors) {
        MLOG_TRACE(logger, QStringLiteral("Sslerror : %1").arg(error.errorString()));
        const QSslCertificate certificate = error.certificate();
        qDebug() << "Organization" << certificate.subjectInfo(QSslCertificate::Organization);
        qDebug() << "CommonName" << certificate.subjectInfo(QSslCertificate::CommonName);
        qDebug() << "LocalityName" << certificate.subjectInfo(QSslCertificate::LocalityName);
        qDebug() << "OrganizationalUnitName"
                 << certificate.subjectInfo(QSslCertificate::OrganizationalUnitName);
        qDebug() << "CountryName" << certificate.subjectInfo(QSslCertificate::CountryName);
        qDebug() << "StateOrProvinceName"
                 << certificate.subjectInfo(QSslCertificate::StateOrProvinceName);
    }
}

void NetworkRequest::networkFinished(QNetworkReply *reply)
{
    if (m_replyHandled) {
        qWarning("Double emit of QNetworkReply::finished() detected : %s",
                 qPrintable(urlForLog(reply->url())));
        return;
    }
    m_replyHandled = true;
    // Lowered into replyHeaders() when asked for: most tasks never ask.
    lowerReplyHeaders();
    m_rawReplyHeaders = reply->rawHeaderPairs();
    m_httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QByteArray body;
    if (isSuccess(m_httpStatus)) {
        body = readHeld(reply);
        if (m_deliveryMode != 2 && m_bodyLimit >= 0 && body.size() > m_bodyLimit) {
            m_bodyTooLarge = true;
            body.clear();
        }
    } else {
        takeErrorBody(reply);
        body = m_errorBody;
    }

    decideOutcome(reply, body);
    afterReply();
    if (m_rateController)
        m_rateController->endRateControllerForId(m_id);
    if (m_logReply)
        logReply(reply);

    m_reply = nullptr;
    // The reply's signals are left connected until it is deleted in a later
    // event: every handler checks that the reply is still the current one,
    // and breaking connections now would wait on the network thread, which
    // is tearing down its own side of this reply at this very moment (for
    // that reason they are tied to the reply, see adopt).
    if (m_rateController)
        m_rateController->disconnect(this);
    // Out of the manager's table now and deleted later: the owner that hears
    // finished() can no longer reach the reply, and the reply outlives this
    // signal whatever the owner does (it may delete this request or the
    // manager). It goes with this request or its next reply, whichever comes
    // first: most owners delete a request after its finished(), outside Qt's
    // handling of the reply's end, where posting the deletion costs the event
    // loop no second wake-up.
    if (m_spentReply && m_spentReply != reply)
        m_spentReply->deleteLater();
    if (m_manager) {
        m_manager->forget(reply);
        m_spentReply = reply;
    } else {
        m_spentReply = nullptr;
        reply->deleteLater();
    }
    if (reply->error() != QNetworkReply::OperationCanceledError) {
        // The reply ended on its own, in an event of its own: the request
        // ends here. Nothing of this object is touched after.
        endAfterReply();
        return;
    }
    // Ended by an abort, which emits finished() inside the call that aborted
    // (the owner's abort, a time-out, a body past its limit, a refused
    // certificate): the request ends one event later, never inside that call.
    QMetaObject::invokeMethod(
        this,
        [this] { endAfterReply(); },
        Qt::QueuedConnection);
}

void NetworkRequest::replyLost()
{
    // Only the reply of the attempt in flight, gone before its end, counts:
    // an ended one is handled, and the request deletes its own.
    if (!m_sent || m_replyHandled || m_reply || m_finished)
        return;
    m_replyHandled = true;
    if (m_rateController) {
        m_rateController->endRateControllerForId(m_id);
        m_rateController->disconnect(this);
    }
    MLOG_WARN(logger, QStringLiteral("Reply gone with its manager %1").arg(describe()));
    // Nowhere to send a retry: the request ends (in a later event).
    m_error = Error(Error::ConnectionError, QStringLiteral("The network manager went away"));
    finish();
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

void NetworkRequest::decideOutcome(QNetworkReply *reply, const QByteArray &body)
{
    const int status = m_httpStatus;
    if (m_timedOut) {
        m_error = Error(Error::Timeout, QString());
    } else if (m_bodyTooLarge) {
        m_error = Error(Error::UnkownError,
                        QStringLiteral("Http error %1 : the reply is larger than %2 bytes : %3")
                            .arg(status)
                            .arg(replyLimit())
                            .arg(urlForLog(reply->url())));
    } else if (reply->property(CertificateRejectedProperty).toBool()) {
        // The connection check refused the server: a failure, not a cancellation.
        m_error = Error(Error::UnkownError,
                        QStringLiteral("Http error 0 : Server certificate check failed"));
    } else if (m_aborted || reply->error() == QNetworkReply::OperationCanceledError) {
        m_error = Error(Error::Cancelled, QString());
    } else if (isSuccess(status) && reply->error() == QNetworkReply::NoError) {
        // A body cut short by the transport is a failure whatever the status
        // line said (it ends under the error body rule below).
        parseData(body);
    } else if (status == 401) {
        m_error = Error(Error::AuthenticationError, QString());
    } else if (status == 404) {
        m_error = Error(Error::DoesNotExist, QString());
    } else if (status == 409) {
        // The error body says which constraint: tasks decide on retries by it.
        QXmlStreamReader reader(body);
        m_serverError = ErrorReply(reader);
        m_error = Error(Error::UnkownError, QStringLiteral("Constraint violation"));
    } else if (status == 460 || status == 507) {
        m_error = Error(Error::CapacityError, QString());
    } else if (status == 480 || status == 481) {
        lockOutcome(status == 480, body);
    } else if (status == 0
               && (reply->errorString().contains(QLatin1String("Network access is disabled"))
                   || reply->errorString().contains(QLatin1String("not found")))) {
        m_error = Error(Error::ConnectionError, QString());
    } else {
        errorBodyOutcome(reply, body);
    }
}

void NetworkRequest::lockOutcome(bool writeLock, const QByteArray &body)
{
    QXmlStreamReader reader;
    setReplyBody(reader, body);
    m_serverError = ErrorReply(reader);
    const QString &cause = m_serverError.cause;
    struct Lock
    {
        const char *cause;
        Error::ErrorType write;
        Error::ErrorType read;
    };
    static const Lock locks[] = {
        {"PAYMENT_LOCK", Error::WritePaymentLock, Error::ReadPaymentLock},
        {"EXPIRE_LOCK", Error::WriteExpireLock, Error::ReadExpireLock},
        {"BUSINESS_LOCK", Error::WriteBusinessLock, Error::ReadBusinessLock},
        {"BREACH_LOCK", Error::WriteBreachLock, Error::ReadBrechLock},
    };
    for (const Lock &lock : locks) {
        if (cause == QLatin1String(lock.cause)) {
            m_error = Error(writeLock ? lock.write : lock.read, QString());
            return;
        }
    }
    if (writeLock) {
        MLOG_WARN(logger, QStringLiteral("No cause? %1").arg(cause));
        MLOG_WARN(logger, QString::fromUtf8(body));
    }
    // A lock without a known cause is still a lock, never a success.
    m_error = Error(Error::Locked, QString());
}

void NetworkRequest::errorBodyOutcome(QNetworkReply *reply, const QByteArray &body)
{
    QXmlStreamReader reader;
    setReplyBody(reader, body);
    m_serverError = ErrorReply(reader);
    const QUrl url = reply->url();
    if (m_serverError.code != 0) {
        m_error = Error(Error::MfsError,
                        QStringLiteral("[%1 : %2]%3 : %4  %5")
                            .arg(QString::number(m_serverError.code),
                                 m_serverError.hostname,
                                 m_serverError.reason,
                                 m_serverError.message,
                                 urlForLog(url)));
        if (m_logReply) {
            MLOG_WARN(logger,
                      QStringLiteral("Error [%1] %2 [%3] [%4]")
                          .arg(QString::number(m_serverError.code),
                               m_serverError.message,
                               m_serverError.hostname,
                               m_serverError.requestId));
        }
    } else {
        m_error = Error(Error::UnkownError,
                        QStringLiteral("Http error %1 : %2")
                            .arg(m_httpStatus)
                            .arg(withoutQuery(reply->errorString(), url)));
    }
    if (reply->error() == QNetworkReply::SslHandshakeFailedError)
        return;
    if (has_emoji(url.toString())) {
        m_error = Error(Error::EmojiiInUrl, QString());
        MLOG_WARN(logger, QStringLiteral("Illegal emojii in  : %1").arg(urlForLog(url)));
    } else if (has_invalid_ascii(localPath())) {
        m_error = Error(Error::InvalidAsciiInUrl, QString());
        MLOG_WARN(logger,
                  QStringLiteral("Invalid ascii character in filepath %1").arg(localPath()));
    }
}

void NetworkRequest::logReply(QNetworkReply *reply) const
{
    if (!logger->isEnabledFor(Log::Level::Debug))
        return; // nothing of the line is made
    // One pass of arg() only: addresses hold percent signs.
    const QString requestId = requestIdHeader();
    const QString url = urlForLog(reply->request().url());
    const QString duration = QString::number(m_sentAt.isValid() ? m_sentAt.elapsed() : 0);
    const QString id = QString::number(m_id);
    const QString status = QString::number(m_httpStatus);
    QString line;
    if (m_error.type() == Error::NoError) {
        line = QStringLiteral("GOT  [%1][%2] %3 in%4ms [%5]")
                   .arg(id, status, url, duration, requestId);
    } else if (m_httpStatus != 404) {
        line = QStringLiteral("GOT  [%1][%2] %3 in%4ms : %5 %6 [%7]")
                   .arg(id,
                        status,
                        url,
                        duration,
                        withoutQuery(reply->errorString(), reply->url()),
                        m_error.toString(),
                        requestId);
    } else {
        line = QStringLiteral("GOT  [%1][%2] %3 in (%4) %5ms [%6]")
                   .arg(id, status, url, m_error.toString(), duration, requestId);
    }
    MLOG_DEBUG(logger, line);
}

} // namespace Mftp
