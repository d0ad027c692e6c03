/*
 * Applies the proxy mode of the settings to Qt's application-wide proxy, and tries out a proxy
 * that is not applied yet by connecting through it. Both aim at the same web address, so the
 * system is asked about the very host the probe reaches. The probe takes its values from its
 * setters, not from the settings, and verify() copies them into the socket as it starts, so they
 * must be set first. The running check's callback sits in a holder shared by the probe and the
 * socket's handler; whichever empties it first decides who reports.
 */
#include "mftp/net/proxy.h"

#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {

// The application object's tag: these lines belong to its proxy set-up.
const Log::LoggerRef proxyLog("MW");

QUrl webAddress()
{
    // Parsing the text as a URL splits off a port written after the host: "example.com:8443" gives
    // host "example.com" and port 8443.
    return QUrl(QStringLiteral("https://") + WhiteLabel::instance()->webHost());
}

// Deleted later, on its own thread's event loop: a socket may be in the
// middle of emitting when its probe goes.
void proxy_probe_delete_socket(QTcpSocket *socket)
{
    socket->deleteLater();
}

} // namespace

QString proxy_probe_host()
{
    return webAddress().host();
}

quint16 proxy_probe_port()
{
    // The 443 is only the fallback for an address that names no port.
    return static_cast<quint16>(webAddress().port(443));
}

void setup_proxy(bool fromSignal)
{
    MLOG_TRACE(proxyLog, QStringLiteral("void MivraWorld::setup_proxy()"));
    MWSettings *settings = MWSettings::instance();
    const int mode = settings->useProxy();
    if (fromSignal)
        MLOG_TRACE(proxyLog, QStringLiteral("Proxy settings changed %1").arg(mode));

    switch (mode) {
    case 1:
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        break;
    case 2: {
        QUrl url;
        // In DecodedMode a percent sign in the entered host stands for itself and is not read as
        // an escape.
        url.setHost(settings->proxyHost(), QUrl::DecodedMode);
        // QUrl turns invalid on a port above 65535, so 70000 is refused below instead of being cut
        // to 4464 by the cast to quint16.
        url.setPort(settings->proxyPort());
        if (!url.isValid() || url.host().isEmpty()) {
            MLOG_WARN(proxyLog, QStringLiteral("Invalid proxy: %1").arg(url.toString()));
            // An unusable manual address leaves the application proxy as it was before the call.
            break;
        }
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, url.host(), static_cast<quint16>(url.port()));
        if (settings->useProxyAuth()) {
            proxy.setUser(settings->proxyUname());
            proxy.setPassword(settings->proxyPass());
        }
        QNetworkProxy::setApplicationProxy(proxy);
        break;
    }
    case 0: {
        // Clears the proxy of an earlier mode first, so that it does not linger when the system
        // names none and the code below stops early.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        const QList<QNetworkProxy> proxies =
            QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(webAddress()));
        if (proxies.isEmpty()
            || (proxies.size() == 1 && proxies.first().type() == QNetworkProxy::NoProxy)) {
            MLOG_TRACE(proxyLog, QStringLiteral("No system proxy set"));
            break;
        }
        // The first real proxy wins: from NoProxy, A, B the loop installs A and stops. If the list
        // holds nothing but NoProxy entries, the reset above stands.
        for (const QNetworkProxy &proxy : proxies) {
            if (proxy.type() == QNetworkProxy::NoProxy)
                continue;
            QNetworkProxy::setApplicationProxy(proxy);
            MLOG_DEBUG(proxyLog, QStringLiteral("Using proxy %1").arg(proxy.hostName()));
            break;
        }
        break;
    }
    default:
        break;
    }
}

// The disconnect is needed because releasing the socket only schedules its deletion: until then it
// could still change state and run the handler.
ProxyProbe::~ProxyProbe()
{
    // The owner is gone: its callback is never called.
    if (m_socket)
        QObject::disconnect(m_stateConnection);
}

void ProxyProbe::setHost(const QString &host)
{
    m_host = host;
}

void ProxyProbe::setPort(int port)
{
    m_port = port;
}

void ProxyProbe::setCredentials(const QString &userName, const QString &password)
{
    m_userName = userName;
    m_password = password;
    m_useAuthentication = true;
}

QNetworkProxy ProxyProbe::proxy() const
{
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, m_host, static_cast<quint16>(m_port));
    if (m_useAuthentication) {
        proxy.setUser(m_userName);
        proxy.setPassword(m_password);
    }
    return proxy;
}

void ProxyProbe::verify(std::function<void(const Error &)> done, int limitMs)
{
    qRegisterMetaType<QAbstractSocket::SocketState>("QAbstractSocket::SocketState");
    // A verification still running is superseded: its caller hears so once,
    // after the new one is under way.
    std::function<void(const Error &)> superseded;
    if (m_socket) {
        QObject::disconnect(m_stateConnection);
        // Emptying the shared holder takes the callback away from the old handler too. If the
        // earlier check has already reported, the holder is empty and nobody is told of a
        // superseding.
        if (m_pending)
            superseded = std::exchange(*m_pending, nullptr);
    }
    m_pending = std::make_shared<std::function<void(const Error &)>>(std::move(done));
    m_socket = std::shared_ptr<QTcpSocket>(new QTcpSocket, proxy_probe_delete_socket);
    // A proxy set on the socket itself takes precedence over the application's, so the entered
    // values are tested whatever setup_proxy() installed.
    m_socket->setProxy(proxy());
    QTcpSocket *socket = m_socket.get();
    // The handler needs its own connection handle, which connect() returns only after the lambda
    // is built; the shared object is filled in afterwards.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(socket,
                                   &QAbstractSocket::stateChanged,
                                   socket,
                                   [socket, connection, pending = m_pending](
                                       QAbstractSocket::SocketState state) {
                                       Error result;
                                       // UnconnectedState covers a refused connection and the
                                       // time-out's abort alike; the states in between, such as a
                                       // host lookup, are passed over.
                                       if (state == QAbstractSocket::UnconnectedState)
                                           result =
                                               Error(Error::UnkownError, socket->errorString());
                                       else if (state != QAbstractSocket::ConnectedState)
                                           return;
                                       // Cut before anything else, since the disconnectFromHost()
                                       // below changes the state again and would otherwise come
                                       // back here.
                                       QObject::disconnect(*connection);
                                       // Moved out before the call, so a callback that starts the
                                       // next verify() does not find itself pending and get
                                       // cancelled as well.
                                       const auto callback = std::exchange(*pending, nullptr);
                                       if (callback)
                                           callback(result);
                                       socket->disconnectFromHost();
                                   });
    m_stateConnection = *connection;
    socket->connectToHost(proxy_probe_host(),
                          proxy_probe_port(),
                          QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
    // Tied to the socket: it does not fire once the probe and its socket are gone.
    QTimer::singleShot(limitMs, socket, [socket] {
        // The abort moves the socket to UnconnectedState, and the handler above then reports the
        // failure. A socket already connected is left alone.
        if (socket->state() == QAbstractSocket::ConnectingState)
            socket->abort();
    });
    // Kept last because this callback may start another check or destroy the probe; only a local
    // variable is used from here on.
    if (superseded)
        superseded(Error(Error::Cancelled, QStringLiteral("Superseded by a new proxy check")));
}
