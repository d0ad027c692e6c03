#include "foundation/log/logger.h"
#include "mftp/download/downloadratecontroller.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/networkrequest.h"
#include "mftp/request/networkrequest_p.h"

#include <QNetworkReply>
#include <QtDebug>

// Reading the reply: its body as it arrives (streamed, bounded, or kept for
// the outcome), its end, and its log line.

namespace Mftp {

namespace {

const Log::LoggerRef networkRequestReplyLog("MFTPR");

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
    if (status.isValid() && !isSuccessStatus(status.toInt())) {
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
    return isSuccessStatus(m_httpStatus) ? m_bodyLimit : MaxWholeBodyBytes;
}

void NetworkRequest::failTooLarge(QNetworkReply *reply)
{
    m_bodyTooLarge = true;
    m_httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    MLOG_WARN(networkRequestReplyLog,
              QStringLiteral("Reply larger than %1 bytes, aborted: %2")
                  .arg(replyLimit())
                  .arg(urlForLog(reply->url())));
    reply->abort();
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
    if (isSuccessStatus(m_httpStatus)) {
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
    MLOG_WARN(networkRequestReplyLog,
              QStringLiteral("Reply gone with its manager %1").arg(describe()));
    // Nowhere to send a retry: the request ends (in a later event).
    m_error = Error(Error::ConnectionError, QStringLiteral("The network manager went away"));
    finish();
}

void NetworkRequest::logReply(QNetworkReply *reply) const
{
    if (!networkRequestReplyLog->isEnabledFor(Log::Level::Debug))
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
    MLOG_DEBUG(networkRequestReplyLog, line);
}

} // namespace Mftp
