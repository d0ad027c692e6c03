// The transfer's watchdog (a file changed under the body, no activity for
// too long) and its abort, which waits for the service's answer once the
// whole body has been sent.
#include "upload/uploadinstance.h"

#include "foundation/log/logger.h"
#include "mftp/net/mnetworkreply.h"
#include "mftp/request/requestcore.h"
#include "mftp/upload/uploaddevice.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QTimerEvent>

namespace mupl {

namespace {

const Log::LoggerRef uploadInstanceAbortLog("U");

} // namespace

void uploadinstance::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_watchdog)
        return QObject::timerEvent(event);
    if (m_device && m_reply && !m_aborted && !readUnchanged()) {
        // The body would carry bytes of two versions: stop sending them.
        m_dataChanged = true;
        MLOG_WARN(uploadInstanceAbortLog,
                  QStringLiteral("[%1] File changed during the upload => %2")
                      .arg(tag(), m_request->data->local));
        abort();
        return;
    }
    const qint64 elapsed = QDateTime::currentSecsSinceEpoch() - m_lastActivity;
    if (elapsed <= m_timeout)
        return;
    MLOG_WARN(uploadInstanceAbortLog,
              QStringLiteral("[%1] Timeout after %2s ").arg(tag()).arg(elapsed));
    killTimer(m_watchdog);
    m_watchdog = -1;
    // An abort that waits for the service's answer ends here, still Cancelled.
    if (m_aborted) {
        cutReply();
        return;
    }
    m_timedOut = true;
    abort();
}

bool uploadinstance::bodyRead() const
{
    return m_device && m_bodySize >= 0 && m_device->bytesRead() >= m_bodySize;
}

void uploadinstance::cutReply()
{
    if (m_reply && m_reply->reply())
        m_reply->reply()->abort();
}

void uploadinstance::abort()
{
    if (m_aborted)
        return;
    m_aborted = true;
    if (m_reply) {
        const QString what = m_device ? QStringLiteral("Uploading (%3) %1/%2")
                                            .arg(m_device->bytesRead())
                                            .arg(m_request->data->size)
                                            .arg(m_bytesSent)
                                      : QStringLiteral("Posting");
        // Once the whole body has left the file, what the socket still holds
        // reaches the service after a cut too, and the service may store the
        // file after this transfer has ended: a removal of the path that
        // follows the end would reach the service before the file and miss
        // it. The service's answer is awaited instead (the watchdog's limit
        // still holds); the outcome stays Cancelled.
        if (bodyRead() && !m_timedOut) {
            MLOG_DEBUG(uploadInstanceAbortLog,
                       QStringLiteral("[%1] Aborting once answered, the body is sent [%2] [%3]")
                           .arg(tag(), what, Mftp::urlForLog(m_reply->request().url())));
            return;
        }
        MLOG_DEBUG(uploadInstanceAbortLog,
                   QStringLiteral("[%1] Aborting [%2] [%3]")
                       .arg(tag(), what, Mftp::urlForLog(m_reply->request().url())));
        cutReply();
        return;
    }
    if (m_waitingForToken) {
        // Nothing else would end the wait: the token may never come.
        m_waitingForToken = false;
        finish(Error(Error::Cancelled, QString()), nullptr);
        return;
    }
    if (!m_finishing)
        MLOG_WARN(uploadInstanceAbortLog,
                  QStringLiteral("[%1] No abort possible [%2]").arg(tag(), m_request->data->local));
}

} // namespace mupl
