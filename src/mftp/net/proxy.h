#pragma once

#include "foundation/error.h"

#include <QMetaObject>
#include <QNetworkProxy>
#include <QString>

#include <functional>
#include <memory>

class QTcpSocket;

// Applies the proxy mode of the settings ("network/useproxy") to Qt's
// application proxy, which every later connection on every thread uses:
// 0 the system's proxy configuration, 1 no proxy, 2 the manual HTTP proxy
// (with the stored user name and password when "network/useproxyauth" is
// set); any other value leaves the proxy as it is. The application object's
// setup_proxy slot runs it at start and on every proxyChanged(); `fromSignal`
// says which. GUI thread.
void setup_proxy(bool fromSignal);

// The service's web host and port (443, or the development edition's port):
// what the system-proxy query and the probe aim at.
QString proxy_probe_host();
quint16 proxy_probe_port();

// The check of a manually entered HTTP proxy before it is saved: opens a
// TCP connection through the proxy to the service's web host and reports,
// once, success or the socket's error text. Owned by the settings page, one
// at a time; lives on the GUI thread with its socket and timer.
class ProxyProbe
{
public:
    ProxyProbe() = default;
    ~ProxyProbe();
    ProxyProbe(const ProxyProbe &) = delete;
    ProxyProbe &operator=(const ProxyProbe &) = delete;

    void setHost(const QString &host);
    void setPort(int port);
    // Also turns the use of credentials on.
    void setCredentials(const QString &userName, const QString &password);
    QNetworkProxy proxy() const;

    // Starts a verification. `done` runs once: Error code 0 when the
    // connection through the proxy stands, code 3 with the socket's error
    // text when it fails; a connection still pending after `limitMs` is
    // aborted and reported as failed. A verification still running when the
    // next one starts ends with code 14 (Cancelled) before this returns; one
    // running when the probe is destroyed never calls its `done`.
    void verify(std::function<void(const Error &)> done, int limitMs = 10000);

private:
    QString m_host;
    int m_port = 0;
    bool m_useAuthentication = false;
    QString m_userName;
    QString m_password;
    std::shared_ptr<QTcpSocket> m_socket;
    QMetaObject::Connection m_stateConnection;
    // The running verification's callback, emptied when it is called.
    std::shared_ptr<std::function<void(const Error &)>> m_pending;
};
