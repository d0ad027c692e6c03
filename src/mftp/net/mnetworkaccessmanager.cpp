#include "mftp/net/mnetworkaccessmanager.h"

#include "foundation/log/logger.h"
#include "foundation/platform/tcpsockets.h"
#include "mftp/net/mnetworkreply.h"
#include "mftp/net/sslverify.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QThread>

#include <algorithm>
#include <atomic>

namespace {

const Log::LoggerRef networkAccessManagerLog("MNAM");
std::atomic<bool> s_shutdown{false};

const QString StuckText = QStringLiteral("Network access is disabled");

} // namespace

void network_shutdown_flag_set()
{
    s_shutdown = true;
}

MNetworkAccessManager::MNetworkAccessManager()
    : m_inner(std::make_unique<QNetworkAccessManager>())
{
    connectInner();
    // Services and process-wide objects keep their managers past the end of
    // the thread they run in, some for the life of the process. The inner
    // manager runs a thread of its own, with TLS state in it, which must end
    // before the process tears the TLS library down at exit. So the inner
    // manager goes when this thread ends: a worker thread's finished(), the
    // main thread's last event loop (aboutToQuit). A later request, were there
    // one, makes a new inner manager.
    const auto letGo = [this] {
        if (m_inner)
            retireInner();
    };
    QCoreApplication *application = QCoreApplication::instance();
    if (application && application->thread() == QThread::currentThread())
        connect(application, &QCoreApplication::aboutToQuit, this, letGo, Qt::DirectConnection);
    else
        connect(QThread::currentThread(), &QThread::finished, this, letGo, Qt::DirectConnection);
}

MNetworkAccessManager::~MNetworkAccessManager()
{
    // The replies its owners have not deleted yet go with the inner manager;
    // their destroyed() handlers must still find this object whole.
    retireInner();
}

void MNetworkAccessManager::retireInner()
{
    if (!m_inner)
        return;
    QList<QNetworkReply *> released;
    for (const QPointer<QNetworkReply> &reply : m_releasedReplies) {
        if (reply && reply->parent() == m_inner.get())
            released.append(reply.data());
    }
    m_releasedReplies.clear();
    m_pruneAt = 16;
    if (released.isEmpty()) {
        m_inner.reset();
        return;
    }
    // Deleting a released reply now could pull it from under its own
    // finished(), which may be what called us. The other replies go now, as
    // they would with their manager; the released ones and the manager in a
    // later event.
    const QList<QNetworkReply *> replies =
        m_inner->findChildren<QNetworkReply *>(QString(), Qt::FindDirectChildrenOnly);
    for (QNetworkReply *reply : replies) {
        if (!released.contains(reply))
            delete reply;
    }
    m_inner->disconnect(this);
    m_inner.release()->deleteLater();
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
                    MLOG_WARN(networkAccessManagerLog,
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
    if (m_inner && (!m_stuck || pendingCount() > 0))
        return;
    if (m_inner) {
        MLOG_TRACE(networkAccessManagerLog, QStringLiteral("Replacing stuck qnam"));
        retireInner();
    }
    m_inner = std::make_unique<QNetworkAccessManager>();
    connectInner();
    m_stuck = false;
}

QNetworkReply *MNetworkAccessManager::track(QNetworkReply *reply)
{
    m_pending[reply] = false;
    // A reply counts as pending until its object is gone or released, whether
    // it finished or not; the entry never outlives the reply, so nothing reads
    // a freed one.
    connect(reply, &QObject::destroyed, this, [this, reply] {
        if (s_shutdown)
            return;
        const auto entry = m_pending.find(reply);
        if (entry == m_pending.end())
            return;
        if (entry->second)
            --m_released;
        m_pending.erase(entry);
    });
    return reply;
}

void MNetworkAccessManager::release(QNetworkReply *reply)
{
    if (!reply)
        return;
    forget(reply);
    reply->deleteLater();
}

void MNetworkAccessManager::forget(QNetworkReply *reply)
{
    if (!reply)
        return;
    if (!s_shutdown) {
        const auto entry = m_pending.find(reply);
        if (entry != m_pending.end() && !entry->second) {
            entry->second = true;
            ++m_released;
        }
    }
    // Gone ones are dropped each time the list has doubled: a reply released
    // with forget() lives as long as its owner keeps it, and a pass over all
    // of them per release would grow with what owners hold.
    if (m_releasedReplies.size() >= m_pruneAt) {
        m_releasedReplies.erase(std::remove_if(m_releasedReplies.begin(),
                                               m_releasedReplies.end(),
                                               [](const QPointer<QNetworkReply> &alive) {
                                                   return alive.isNull();
                                               }),
                                m_releasedReplies.end());
        m_pruneAt = std::max<size_t>(16, 2 * m_releasedReplies.size());
    }
    m_releasedReplies.emplace_back(reply);
}

void MNetworkAccessManager::replyFinished(QNetworkReply *reply)
{
    // A reply that failed carries an error code: the others need no look at
    // the text.
    if (reply->error() == QNetworkReply::NoError
        || !reply->errorString().contains(StuckText, Qt::CaseInsensitive))
        return;
    // Addresses are logged without their query: share tokens travel there.
    MLOG_WARN(networkAccessManagerLog,
              QStringLiteral("Detected stuck qnam on : %1 [%2]")
                  .arg(reply->url().toString(QUrl::RemoveQuery), QString::number(pendingCount())));
    for (const auto &entry : m_pending) {
        if (!entry.second)
            MLOG_TRACE(networkAccessManagerLog,
                       QStringLiteral(" => %1").arg(
                           entry.first->url().toString(QUrl::RemoveQuery)));
    }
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
    MLOG_WARN(networkAccessManagerLog,
              QStringLiteral("Certificate check failed for %1, connection aborted").arg(host));
    reply->setProperty(CertificateRejectedProperty, true);
    reply->abort();
}
