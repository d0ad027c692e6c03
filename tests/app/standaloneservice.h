#pragma once

// The standalone test service as tools/run starts it, as a child process: no
// account named, so it makes "alice" with a password of its own (kept in its
// folder) and prints it. It can be stopped, killed and started again on the
// same folder, as a developer's second tools/run does.
#include "programrun.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

namespace ProgramTest {

class StandaloneService
{
public:
    static constexpr int StartMs = 60000;

    ~StandaloneService() { stop(); }

    bool start(const QString &dir)
    {
        stop();
        m_dir = dir;
        m_output.clear();
        user.clear();
        password.clear();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("MIVRA_DEV_SIGNIN"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process
            .start(QString::fromLocal8Bit(qgetenv("MIVRA_TEST_SERVICE")),
                   {QStringLiteral("--dir"), dir, QStringLiteral("--port"), QStringLiteral("0")});
        QElapsedTimer timer;
        timer.start();
        static const QRegularExpression signIn(QStringLiteral(
                                                   "^Sign in as user (\\S+) with password (\\S+)$"),
                                               QRegularExpression::MultilineOption);
        while (timer.elapsed() < StartMs && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(200);
            m_output += m_process.readAllStandardOutput();
            const QString text = QString::fromUtf8(m_output);
            const QRegularExpressionMatch account = signIn.match(text);
            if (account.hasMatch()) {
                user = account.captured(1);
                password = account.captured(2);
                port = exported(text, QStringLiteral("MIVRA_DEV_PORT"));
                pushPort = exported(text, QStringLiteral("MIVRA_DEV_PUSH_PORT"));
                caFile = exported(text, QStringLiteral("MIVRA_DEV_CA_FILE"));
                return !port.isEmpty() && !caFile.isEmpty();
            }
        }
        return false;
    }

    // Ends it in order (SIGTERM), or at once (SIGKILL: what reached its
    // folder is all that is kept).
    bool stop(int signal = SIGTERM)
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        ::kill(static_cast<pid_t>(m_process.processId()), signal);
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
            return false;
        }
        return true;
    }

    // Runs in the home go to this service.
    void serve(Home &home) const
    {
        home.setVariable(QStringLiteral("MIVRA_DEV_PORT"), port);
        home.setVariable(QStringLiteral("MIVRA_DEV_PUSH_PORT"), pushPort);
        home.setVariable(QStringLiteral("MIVRA_DEV_CA_FILE"), caFile);
        home.setVariable(QStringLiteral("MIVRA_DEV_SETUP_HELPER"),
                         QString::fromLocal8Bit(qgetenv("MIVRA_DEV_SETUP_PROGRAM")));
    }

    // Where the service shows the stored files of a device's folder.
    QString folder(const QString &device, const QString &name) const
    {
        return m_dir + QStringLiteral("/files/") + device + QLatin1Char('/') + name;
    }
    // An upload body on its way in, larger than `bytes`.
    bool receivesBodyOver(qint64 bytes) const
    {
        QDirIterator bodies(m_dir + QStringLiteral("/uploads"),
                            {QStringLiteral("body-*")},
                            QDir::Files);
        while (bodies.hasNext()) {
            bodies.next();
            if (bodies.fileInfo().size() > bytes)
                return true;
        }
        return false;
    }

    QString user;
    QString password;
    QString port;
    QString pushPort;
    QString caFile;

private:
    static QString exported(const QString &text, const QString &name)
    {
        const QRegularExpression line(QStringLiteral("export %1=(\\S+)").arg(name));
        return line.match(text).captured(1);
    }

    ChildProcess m_process;
    QByteArray m_output;
    QString m_dir;
};

} // namespace ProgramTest
