#include "mftp/mnetworkaccessmanager.h"

#include "foundation/log/logger.h"
#include "foundation/platform/tcpsockets.h"
#include "mftp/mnetworkreply.h"
#include "mftp/sslverify.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslError>

#include <atomic>

namespace {

const Log::LoggerRef logger("MNAM");
std::atomic<bool> s_shutdown{false};

const QString StuckText = QStringLiteral("Network access is disabled");

std::string replyKey(QNetworkReply *reply)
{
    return QStringLiteral("0x%1:%2")
        .arg(reinterpret_cast<quintptr>(reply), 0, 16)
        .arg(reply->url().toString())
        .toStdString();
}

} // namespace

void network_shutdown_flag_set()
{
    s_shutdown = true;
}

MNetworkAccessManager::MNetworkAccessManager()
    : m_inner(std::make_shared<QNetworkAccessManager>())
    , m_replyKey(replyKey)
{
    connectInner();
}

MNetworkAccessManager::~MNetworkAccessManager()
{
    // The inner manager deletes the replies its owners have not deleted yet;
    // their destroyed() handlers must still find this object whole.
    m_inner.reset();
}

void MNetworkAccessManager::connectInner()
{
    connect(m_inner.get(),
            &QNetworkAccessManager::encrypted,
            this,
            &MNetworkAccessManager::encrypted);
    // Qt's own check refuses a certificate (expired, not yet valid, of an
    // unknown authority) during the handshake, before anything is sent.
    connect(m_inner.get(),
            &QNetworkAccessManager::sslErrors,
            this,
            [](QNetworkReply *reply, const QList<QSslError> &errors) {
                for (const QSslError &error : errors)
                    MLOG_WARN(logger,
                              QStringLiteral("TLS check failed for %1: %2")
                                  .arg(reply->url().host(QUrl::FullyDecoded), error.errorString()));
            });
    // The manager's own signal, not one connection per reply: a reply's
    // connections are also touched by the network thread as the reply ends,
    // and each extra one made or broken then waits for it.
    connect(m_inner.get(),
            &QNetworkAccessManager::finished,
            this,
            &MNetworkAccessManager::replyFinished);
}

QNetworkReply *MNetworkAccessManager::get(const QNetworkRequest &request)
{
    replaceIfStuck();
    return track(m_inner->get(request));
}

QNetworkReply *MNetworkAccessManager::post(const QNetworkRequest &request, const QByteArray &data)
{
    replaceIfStuck();
    return track(m_inner->post(request, data));
}

QNetworkReply *MNetworkAccessManager::post(const QNetworkRequest &request, QIODevice *data)
{
    replaceIfStuck();
    return track(m_inner->post(request, data));
}

MNetworkReply *MNetworkAccessManager::postWrapped(const QNetworkRequest &request,
                                                  const QByteArray &data)
{
    return new MNetworkReply(request, post(request, data));
}

MNetworkReply *MNetworkAccessManager::postWrapped(const QNetworkRequest &request, QIODevice *data)
{
    return new MNetworkReply(request, post(request, data));
}

void MNetworkAccessManager::replaceIfStuck()
{
    if (!m_stuck || !m_pending.empty())
        return;
    MLOG_TRACE(logger, QStringLiteral("Replacing stuck qnam"));
    // The old manager goes when its last owner lets go of it.
    m_inner = std::make_shared<QNetworkAccessManager>();
    connectInner();
    m_stuck = false;
}

QNetworkReply *MNetworkAccessManager::track(QNetworkReply *reply)
{
    const std::string key = m_replyKey(reply);
    m_pending[key] = reply;
    // A reply counts as pending until its object is gone, whether it finished
    // or not; the entry never outlives the reply, so nothing reads a freed one.
    connect(reply, &QObject::destroyed, this, [this, key] {
        if (!s_shutdown)
            m_pending.erase(key);
    });
    return reply;
}

void MNetworkAccessManager::replyFinished(QNetworkReply *reply)
{
    if (!reply->errorString().contains(StuckText, Qt::CaseInsensitive))
        return;
    // Addresses are logged without their query: share tokens travel there.
    MLOG_WARN(logger,
              QStringLiteral("Detected stuck qnam on : %1 [%2]")
                  .arg(reply->url().toString(QUrl::RemoveQuery),
                       QString::number(m_pending.size())));
    for (const auto &entry : m_pending)
        MLOG_TRACE(logger,
                   QStringLiteral(" => %1").arg(entry.second->url().toString(QUrl::RemoveQuery)));
    m_stuck = true;
}

void MNetworkAccessManager::encrypted(QNetworkReply *reply)
{
    const QString host = reply->url().host(QUrl::FullyDecoded);
    if (is_crash_report_host(host))
        return;
    const QList<QSslCertificate> chain = reply->sslConfiguration().peerCertificateChain();
    if (verify_chain(chain, host)) {
        // The new connection is idle until this returns: its first request
        // already goes out without Nagle's wait (see tcpsockets.h).
        send_without_delay_to_port(quint16(reply->url().port(443)));
        return;
    }
    // Aborted here, before the request is sent: nothing reaches the server.
    // The mark tells the reply's owner that this was no cancellation.
    MLOG_WARN(logger,
              QStringLiteral("Certificate check failed for %1, connection aborted").arg(host));
    reply->setProperty(CertificateRejectedProperty, true);
    reply->abort();
}
