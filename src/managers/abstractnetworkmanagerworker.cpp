/*
 * Verifies a changed credential pair against the web host, one step per call of checkConnectivity.
 * A call in the idle state sends the request, checkFinished records success or failure, and the
 * next call acts on that: it adopts the pair or starts the quarantine timer, whose end makes the
 * check idle again. The check's state has no lock, so the calls, the reply and the timer must all
 * run on the worker thread.
 */
#include "managers/abstractnetworkmanagerworker.h"

#include "foundation/whitelabel.h"
#include "mftp/connection.h"
#include "mftp/net/mnetworkaccessmanager.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

AbstractNetworkManagerWorker::AbstractNetworkManagerWorker(const QString &user,
                                                           const QString &second,
                                                           const Mftp::Device &device,
                                                           QObject *parent)
    : m_verifiedCredentials(user, second)
    , m_currentCredentials(user, second)
    , m_device(device)
{
    // A worker has no parent: it moves itself into its own thread, and its
    // manager owns it.
    Q_UNUSED(parent)
}

AbstractNetworkManagerWorker::~AbstractNetworkManagerWorker()
{
    m_connections.clear();
    if (m_check.reply) {
        m_check.reply->disconnect(this);
        m_check.reply->abort();
        m_check.reply->deleteLater();
        m_check.reply = nullptr;
    }
}

void AbstractNetworkManagerWorker::cleanup()
{
    // Connections and replies belong to the worker thread's access manager:
    // let go of them while that thread still runs.
    m_connections.clear();
    // The disconnect comes first because abort emits finished, which would run checkFinished in
    // the middle of this teardown. The reply has to go before the access manager that made it is
    // reset below.
    if (m_check.reply) {
        m_check.reply->disconnect(this);
        m_check.reply->abort();
        delete m_check.reply;
        m_check.reply = nullptr;
    }
    // The quarantine timer dies with this thread's loop: a later start must
    // not find the check stuck in flight or quarantined.
    if (m_check.checkState == CheckInFlight || m_check.checkState == CheckQuarantined)
        m_check.checkState = CheckIdle;
    m_accessManager.reset();
}

MNetworkAccessManager *AbstractNetworkManagerWorker::networkAccessManager()
{
    if (!m_accessManager)
        m_accessManager = std::make_unique<MNetworkAccessManager>();
    return m_accessManager.get();
}

QNetworkRequest AbstractNetworkManagerWorker::checkRequest(const Credentials &credentials)
{
    const QString user = credentials.first.toLower();
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    const QString host = WhiteLabel::instance()->webHost();
    // Splits an optional port off at the last colon: "host:8443" gives "host" and 8443. Without a
    // colon, with one in first place, or with no number after it, the whole text is used as the
    // host.
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const int port = colon > 0 ? host.mid(colon + 1).toInt(&portOk) : -1;
    if (portOk) {
        url.setHost(host.left(colon));
        url.setPort(port);
    } else {
        url.setHost(host);
    }
    url.setPath(QStringLiteral("/mfs/%1").arg(user));

    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/xml");
    request.setRawHeader("User-Agent", "Desktop_Client");
    const QByteArray pair = user.toUtf8() + ':' + credentials.second.toUtf8();
    request.setRawHeader("Authorization", "Basic " + pair.toBase64());
    return request;
}

void AbstractNetworkManagerWorker::checkConnectivity()
{
    // Both pairs are equal after construction, so nothing is sent until setCurrentCredentials
    // brings a different one.
    if (m_currentCredentials == m_verifiedCredentials)
        return;
    switch (m_check.checkState) {
    case CheckIdle: {
        QNetworkReply *reply = networkAccessManager()->get(checkRequest(m_currentCredentials));
        connect(reply,
                &QNetworkReply::finished,
                this,
                &AbstractNetworkManagerWorker::checkFinished);
        m_check.reply = reply;
        m_check.checkState = CheckInFlight;
        break;
    }
    case CheckSucceeded:
        m_verifiedCredentials = m_currentCredentials;
        m_check.checkState = CheckIdle;
        break;
    case CheckFailed:
        m_check.checkState = CheckQuarantined;
        QTimer::singleShot(m_quarantineMsecs,
                           this,
                           &AbstractNetworkManagerWorker::unquarantineCheck);
        break;
    default: // in flight or quarantined
        break;
    }
}

void AbstractNetworkManagerWorker::checkFinished()
{
    QNetworkReply *reply = m_check.reply;
    if (!reply)
        reply = qobject_cast<QNetworkReply *>(sender());
    m_check.reply = nullptr;
    if (!reply)
        return;
    // Qt turns HTTP statuses from 400 up into reply errors, so a refused pair ends in CheckFailed
    // just as an unreachable host does.
    m_check.checkState = reply->error() != QNetworkReply::NoError ? CheckFailed : CheckSucceeded;
    disconnect(reply, &QNetworkReply::finished, this, &AbstractNetworkManagerWorker::checkFinished);
    reply->deleteLater();
}

void AbstractNetworkManagerWorker::unquarantineCheck()
{
    // Nothing is sent from here; the next checkConnectivity call tries again if the pairs still
    // differ.
    m_check.checkState = CheckIdle;
}
