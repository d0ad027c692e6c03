#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

// A real HTTP proxy for the proxy tests: tinyproxy, started on a free port of
// 127.0.0.1 with a configuration made for the run (only 127.0.0.1 may use
// it), optionally with basic authentication. Stopped when destroyed. Its log
// tells which tunnels it opened.
class TinyProxy
{
public:
    TinyProxy() = default;
    ~TinyProxy();
    TinyProxy(const TinyProxy &) = delete;
    TinyProxy &operator=(const TinyProxy &) = delete;

    // Before start(): require these credentials.
    void setCredentials(const QString &userName, const QString &password);
    // Starts the proxy and waits until it accepts connections.
    bool start();
    void stop();
    quint16 port() const { return m_port; }

    QString log() const;
    // Tunnels opened to "host:port" so far.
    int tunnelCount(const QString &hostAndPort) const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_userName;
    QString m_password;
};

// Unsets the proxy variables of the environment (http_proxy, https_proxy,
// all_proxy and no_proxy, in lower and upper case), so that only the proxy
// settings under test choose the proxy. Before any network access starts.
void clearProxyEnvironment();

} // namespace TestSupport
