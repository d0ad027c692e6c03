#include "mftp/request/networkrequest.h"

#include "foundation/log/logger.h"
#include "mftp/download/downloadratecontroller.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/requestid.h"

#include <QAtomicInt>
#include <QNetworkReply>
#include <QTimerEvent>
#include <QtDebug>

// Construction, the task's defaults and accessors, the request's headers,
// the idle watch and the end; sending and retries are in
// networkrequest_send.cpp, reading the reply in networkrequest_reply.cpp and
// its outcome in networkrequest_errors.cpp.

namespace Mftp {

namespace {

const Log::LoggerRef networkRequestLog("MFTPR");
QAtomicInt s_nextId(1);

// The request before one is prepared: made once and shared, since making a
// QNetworkRequest afresh sets up its whole default configuration.
const QNetworkRequest &noRequest()
{
    static const QNetworkRequest request;
    return request;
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
    MLOG_TRACE(networkRequestLog, QStringLiteral("Aborted %1").arg(describe()));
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
        MLOG_WARN(networkRequestLog, QStringLiteral("Timeout %1 ").arg(urlForLog(m_reply->url())));
        abort();
        return;
    }
    // The token never came: nothing was sent, and the token, when it comes,
    // sends nothing.
    MLOG_WARN(networkRequestLog,
              QStringLiteral("Timeout waiting for the token %1 ").arg(urlForLog(m_request.url())));
    m_error = Error(Error::Timeout, QString());
    finish();
}

} // namespace Mftp
