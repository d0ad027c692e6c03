/*
 * Turns an ended reply into the Error that the request's owner reads after it finishes, and logs
 * the certificate details of TLS errors. The reply code stores the HTTP status and collects the
 * body first, then makes one pass through the decision chain, which hands lock statuses and
 * unrecognised failures to two helpers. These parse the service's XML into m_serverError and
 * derive m_error from it. The result also steers what follows: the end of the request reads
 * m_error to choose between a retry and finished().
 */
#include "foundation/log/logger.h"
#include "foundation/text.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/networkrequest.h"
#include "mftp/request/networkrequest_p.h"
#include "mftp/xml/xmlinput.h"

#include <QNetworkReply>
#include <QSslCertificate>
#include <QXmlStreamReader>
#include <QtDebug>

// The outcome of a reply: its status, error body and transport failure
// mapped onto an Error.

namespace Mftp {

namespace {

const Log::LoggerRef networkRequestErrorsLog("MFTPR");

} // namespace

void NetworkRequest::sslerror(const QList<QSslError> &errors)
{
    // Logged only: the reply fails on them (reply handling maps the failure).
    for (const QSslError &error : errors) {
        MLOG_TRACE(networkRequestErrorsLog,
                   QStringLiteral("Sslerror : %1").arg(error.errorString()));
        // An error tied to no certificate yields a null one, whose subject fields print as empty
        // lists.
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

// The order of the tests matters. Time-outs, oversized bodies and refused certificates all end the
// reply by aborting it, so it also reports OperationCanceledError; tested after the cancel branch,
// they would pass for the user's cancellation. On success m_error is left alone, so it stays
// NoError unless parseData sets it. In delivery mode 2, parseData receives just what was still
// unread in the reply.
void NetworkRequest::decideOutcome(QNetworkReply *reply, const QByteArray &body)
{
    const int status = m_httpStatus;
    if (m_timedOut) {
        m_error = Error(Error::Timeout, QString());
    } else if (m_bodyTooLarge) {
        m_error = Error(Error::UnkownError, replyTooLargeText(status, replyLimit(), reply->url()));
    } else if (reply->property(CertificateRejectedProperty).toBool()) {
        // The connection check refused the server: a failure, not a cancellation.
        m_error = Error(Error::UnkownError,
                        QStringLiteral("Http error 0 : Server certificate check failed"));
    } else if (m_aborted || reply->error() == QNetworkReply::OperationCanceledError) {
        // Cancelled is one of the outcomes that endAfterReply does not retry, unlike the time-out
        // above.
        m_error = Error(Error::Cancelled, QString());
    } else if (isSuccessStatus(status) && reply->error() == QNetworkReply::NoError) {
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
        // 480 is a refused write and 481 a refused read; the body names the cause.
        lockOutcome(status == 480, body);
    } else if (status == 0
               && (reply->errorString().contains(QLatin1String("Network access is disabled"))
                   || reply->errorString().contains(QLatin1String("not found")))) {
        // Status 0 means that no HTTP status arrived, as the missing attribute converts to 0.
        // Other failures without a status fall through and become "Http error 0 : ...".
        m_error = Error(Error::ConnectionError, QString());
    } else {
        errorBodyOutcome(reply, body);
    }
}

// Picks the error from the cause in the body and the direction of the refused access: 481 with
// EXPIRE_LOCK gives ReadExpireLock, 480 with the same cause WriteExpireLock.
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
    // The match is exact and case-sensitive; a missing or unlisted cause falls out of the loop to
    // the plain Locked below.
    for (const Lock &lock : locks) {
        if (cause == QLatin1String(lock.cause)) {
            m_error = Error(writeLock ? lock.write : lock.read, QString());
            return;
        }
    }
    if (writeLock) {
        MLOG_WARN(networkRequestErrorsLog, QStringLiteral("No cause? %1").arg(cause));
        MLOG_WARN(networkRequestErrorsLog, QString::fromUtf8(body));
    }
    // A lock without a known cause is still a lock, never a success.
    m_error = Error(Error::Locked, QString());
}

// Handles what the chain did not recognise, including a 200 whose transfer broke off. A non-zero
// code in the body gives MfsError with the service's own words; otherwise the status and the
// transport's message are used.
void NetworkRequest::errorBodyOutcome(QNetworkReply *reply, const QByteArray &body)
{
    QXmlStreamReader reader;
    setReplyBody(reader, body);
    m_serverError = ErrorReply(reader);
    const QUrl url = reply->url();
    if (m_serverError.code != 0) {
        // All five texts go in with one arg() call, so a percent sign in a message or address is
        // not taken for a placeholder.
        m_error = Error(Error::MfsError,
                        QStringLiteral("[%1 : %2]%3 : %4  %5")
                            .arg(QString::number(m_serverError.code),
                                 m_serverError.hostname,
                                 m_serverError.reason,
                                 m_serverError.message,
                                 urlForLog(url)));
        // Unlogged requests skip just this warning; their error is set all the same.
        if (m_logReply) {
            MLOG_WARN(networkRequestErrorsLog,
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
    // A failed handshake keeps its error, since the characters in the address had no part in it.
    if (reply->error() == QNetworkReply::SslHandshakeFailedError)
        return;
    // An emoji in the address, or else an invalid character in the local path, replaces the error
    // set above, while m_serverError keeps the service's answer. Statuses decided earlier, such as
    // 404, do not get here.
    if (has_emoji(url.toString())) {
        m_error = Error(Error::EmojiiInUrl, QString());
        MLOG_WARN(networkRequestErrorsLog,
                  QStringLiteral("Illegal emojii in  : %1").arg(urlForLog(url)));
    } else if (has_invalid_ascii(localPath())) {
        m_error = Error(Error::InvalidAsciiInUrl, QString());
        MLOG_WARN(networkRequestErrorsLog,
                  QStringLiteral("Invalid ascii character in filepath %1").arg(localPath()));
    }
}

} // namespace Mftp
