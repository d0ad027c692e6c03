// The set-up wizard's process: which program, the link's listener opened and
// the wizard started with its port, its output in the log, a crash (restart
// or quit) and its end.
#include "auth/login.h"
#include "foundation/log/logger.h"
#include "foundation/whitelabel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTcpServer>

namespace {

const Log::LoggerRef loginWizardLog("LOGIN");

constexpr int wizardStartMs = 2000;

QString wizardProgram()
{
#if defined(MIVRA_DEV_EDITION) && MIVRA_DEV_EDITION
    const QString chosen = qEnvironmentVariable("MIVRA_DEV_SETUP_HELPER");
    if (!chosen.isEmpty())
        return chosen;
#endif
    QString name = WhiteLabel::instance()->setupHelperExe();
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

} // namespace

void login::open_link(const QByteArray &openidconfigdata)
{
    closeLink();
    m_openidconfigdata = openidconfigdata;
    m_server = new QTcpServer(this);
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        MLOG_WARN(loginWizardLog, QStringLiteral("Could not start tcpserver"));
        complete(Error(QStringLiteral("Unable to launch ipc server for setup wizard")));
        return;
    }
    MLOG_TRACE(loginWizardLog, QStringLiteral("Started ipc server"));
    connect(m_server, &QTcpServer::newConnection, this, &login::acceptConnections);

    const QString program = wizardProgram();
    if (!QFileInfo::exists(program))
        MLOG_WARN(loginWizardLog,
                  QStringLiteral("Unable to locate setup helper @ %1").arg(program));
    m_process->setProgram(program);
    m_process->setArguments({QString::number(m_server->serverPort())});
    m_process->start(QIODevice::ReadWrite);
    if (m_process->waitForStarted(wizardStartMs)) {
        MLOG_DEBUG(loginWizardLog, QStringLiteral("Started setup wizard %1").arg(program));
        return;
    }
    MLOG_WARN(loginWizardLog,
              QStringLiteral("Failed to start setup wizard %1").arg(m_process->errorString()));
    // Without a wizard the login would never end: handled like a crash.
    disconnect(m_process, nullptr, this, nullptr);
    m_process->deleteLater();
    m_process = nullptr;
    wizardCrashed();
}

void login::stopWizard(int waitMs)
{
    if (!m_process)
        return;
    // The client's own kill is no crash: nothing of this process reaches
    // the slots any more.
    disconnect(m_process, nullptr, this, nullptr);
    if (m_process->state() != QProcess::NotRunning || !m_process->atEnd()) {
        m_process->kill();
        m_process->waitForFinished(waitMs);
    }
    if (m_process->state() == QProcess::NotRunning) {
        m_process->deleteLater();
    } else {
        // Killed but not yet reaped: deleting it now would block this thread
        // until it is. It goes once it has finished, or with this object.
        QProcess *process = m_process;
        process->setParent(this);
        connect(process,
                qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                process,
                &QObject::deleteLater);
    }
    m_process = nullptr;
}

void login::wizardCrashed()
{
    closeLink();
    const quint64 generation = m_generation;
    const bool restart = m_prompt && m_prompt->restartAfterCrash();
    if (!current(generation))
        return;
    if (restart) {
        MLOG_DEBUG(loginWizardLog, QStringLiteral("Restarting setup"));
        launch_wizard(m_config);
        return;
    }
    MLOG_DEBUG(loginWizardLog, QStringLiteral("Stopping application after setup wizard crash"));
    complete(Error(Error::Cancelled, QString()));
}

void login::finished(int exitCode, QProcess::ExitStatus status)
{
    if (!m_config)
        return;
    if (!m_cancelled && status == QProcess::CrashExit && m_process) {
        disconnect(m_process, nullptr, this, nullptr);
        m_process->deleteLater();
        m_process = nullptr;
        MLOG_WARN(loginWizardLog,
                  QStringLiteral("Setup wizard crashed with code: %1").arg(exitCode));
        wizardCrashed();
        return;
    }
    MLOG_TRACE(loginWizardLog,
               QStringLiteral("Setup wizard exit %1")
                   .arg(m_done ? QStringLiteral(":)") : QStringLiteral(":(")));
    if (m_done && !m_cancelled)
        return;
    // A helper that ended with a failure (a non-zero code, no cancel) left
    // the set-up undone: the program's end says so.
    if (!m_cancelled && status == QProcess::NormalExit && exitCode != 0) {
        complete(Error(Error::Incomplete,
                       QStringLiteral("The set-up helper failed (exit code %1)").arg(exitCode)));
        return;
    }
    complete(Error(Error::Cancelled, QString()));
}

void login::readyReadStdError()
{
    if (!m_process)
        return;
    QByteArray bytes = m_process->readAllStandardError();
    bytes.chop(1);
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.startsWith(QLatin1Char('"')))
            line.remove(0, 1);
        if (line.endsWith(QLatin1Char('"')))
            line.chop(1);
        if (line.contains(QLatin1String("setup wizard was cancelled")))
            m_cancelled = true;
        MLOG_TRACE(loginWizardLog, QStringLiteral("login::remote> %1").arg(line));
    }
}

void login::readyReadStdOut()
{
    if (!m_process)
        return;
    QByteArray bytes = m_process->readAllStandardOutput();
    bytes.chop(1);
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        MLOG_TRACE(loginWizardLog, QStringLiteral("login::remote> %1").arg(line));
}
