/*
 * Runs a tinyproxy process for one test and reads its log. start() picks a port, writes a
 * configuration into a temporary folder, launches the program and polls until a connection
 * succeeds; credentials count only if set before that. stop() ends the process but keeps the
 * folder, so log() and tunnelCount() still work afterwards.
 */
#include "support/tinyproxy.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

namespace TestSupport {

void clearProxyEnvironment()
{
    for (const char *name : {"http_proxy",
                             "https_proxy",
                             "all_proxy",
                             "no_proxy",
                             "HTTP_PROXY",
                             "HTTPS_PROXY",
                             "ALL_PROXY",
                             "NO_PROXY"})
        qunsetenv(name);
}

TinyProxy::~TinyProxy()
{
    stop();
}

void TinyProxy::setCredentials(const QString &userName, const QString &password)
{
    m_userName = userName;
    m_password = password;
}

bool TinyProxy::start()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"));
    if (program.isEmpty())
        return false;
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid())
        return false;
    {
        // A port that was free a moment ago; tinyproxy takes it next.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost))
            return false;
        // Read while the probe still listens; the end of this block closes the probe and frees the
        // port.
        m_port = probe.serverPort();
    }
    QByteArray config;
    config += "Port " + QByteArray::number(m_port) + "\n";
    config += "Listen 127.0.0.1\n";
    config += "Timeout 60\n";
    config +=
        "LogFile \"" + m_dir->filePath(QStringLiteral("tinyproxy.log")).toLocal8Bit() + "\"\n";
    config += "LogLevel Info\n";
    config += "MaxClients 50\n";
    config += "Allow 127.0.0.1\n";
    if (!m_userName.isEmpty())
        config += "BasicAuth " + m_userName.toUtf8() + " " + m_password.toUtf8() + "\n";
    const QString configPath = m_dir->filePath(QStringLiteral("tinyproxy.conf"));
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        return false;
    // Closing flushes the configuration to disk before the process started below reads it.
    file.close();

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // With -d tinyproxy stays in the foreground, so m_process is the proxy itself and stop() can
    // end it.
    m_process->start(program, {QStringLiteral("-d"), QStringLiteral("-c"), configPath});
    if (!m_process->waitForStarted(10000))
        return false;
    // Tries for up to 20 seconds, and gives up sooner when the process has ended, for instance
    // because the port was taken meanwhile.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(200))
            return true;
        if (m_process->state() != QProcess::Running)
            return false;
        m_process->waitForFinished(100); // returns at once when it is still running
    }
    return false;
}

// Does nothing without a process, so the destructor may follow an explicit stop(). A process that
// ignores terminate() for 10 seconds is killed.
void TinyProxy::stop()
{
    if (!m_process)
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(10000))
        m_process->kill();
    m_process->waitForFinished(5000);
    m_process.reset();
}

QString TinyProxy::log() const
{
    if (!m_dir)
        return {};
    QFile file(m_dir->filePath(QStringLiteral("tinyproxy.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int TinyProxy::tunnelCount(const QString &hostAndPort) const
{
    // The host is escaped so that its dots match only dots, and the closing " HTTP" keeps
    // "host:44" from counting a line for "host:443".
    const QRegularExpression line(QStringLiteral("Request \\(file descriptor \\d+\\): CONNECT ")
                                  + QRegularExpression::escape(hostAndPort)
                                  + QStringLiteral(" HTTP"));
    return log().count(line);
}

} // namespace TestSupport
