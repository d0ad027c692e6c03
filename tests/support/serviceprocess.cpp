#include "support/serviceprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <csignal>

namespace TestSupport {

ServiceProcess::ServiceProcess(const QString &program, const QStringList &arguments)
    : m_program(program)
    , m_arguments(arguments)
{}

ServiceProcess::~ServiceProcess()
{
    if (m_process && m_process->state() != QProcess::NotRunning)
        kill();
}

bool ServiceProcess::start(int timeoutMs)
{
    if (!m_dir.isValid() || (m_process && m_process->state() != QProcess::NotRunning))
        return false;
    // What each start prints goes to a file of its own, never to a pipe that
    // a paused reader could let fill up.
    const QString out = dir() + QStringLiteral("/start-%1.out").arg(++m_starts);
    m_process = std::make_unique<ProgramTest::ChildProcess>();
    m_process->setStandardOutputFile(out);
    m_process->setStandardErrorFile(dir() + QStringLiteral("/start-%1.err").arg(m_starts));
    m_process->start(m_program,
                     QStringList{QStringLiteral("--dir"),
                                 dir(),
                                 QStringLiteral("--port"),
                                 QString::number(m_port),
                                 QStringLiteral("--push-port"),
                                 QString::number(m_pushPort)}
                         + m_arguments);
    if (!m_process->waitForStarted(timeoutMs))
        return false;
    const QRegularExpression portLine(QStringLiteral("export MIVRA_DEV_PORT=(\\d+)\\n"));
    const QRegularExpression pushLine(QStringLiteral("export MIVRA_DEV_PUSH_PORT=(\\d+)\\n"));
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
        QFile file(out);
        const QString text =
            file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        const QRegularExpressionMatch port = portLine.match(text);
        const QRegularExpressionMatch push = pushLine.match(text);
        if (port.hasMatch() && push.hasMatch()) {
            m_port = quint16(port.captured(1).toUInt());
            m_pushPort = quint16(push.captured(1).toUInt());
            return m_port != 0 && m_pushPort != 0;
        }
        QThread::msleep(20);
    }
    return false;
}

void ServiceProcess::pause()
{
    if (m_process)
        ::kill(pid_t(m_process->processId()), SIGSTOP);
}

void ServiceProcess::resume()
{
    if (m_process)
        ::kill(pid_t(m_process->processId()), SIGCONT);
}

bool ServiceProcess::kill()
{
    if (!m_process)
        return false;
    m_process->kill();
    return m_process->waitForFinished(ProgramTest::kRunWaitMs);
}

ControlChannel::Answer ServiceProcess::control(const QStringList &words,
                                               const QString &device) const
{
    return ControlChannel::send(dir() + QStringLiteral("/control.sock"), words, device);
}

bool ServiceProcess::readTree(RemoteTree *tree) const
{
    // The service appends a line a change, or writes the file whole under
    // a new name and renames it over the old one: a copy holds one whole
    // state (a last line still being written reads as cut short and is left
    // out). A tree reads the copy, never the service's own file, since it
    // writes back to the file it reads.
    const QString copy = m_copies.filePath(QStringLiteral("tree.json"));
    QFile::remove(copy);
    if (!QFile::copy(dir() + QStringLiteral("/tree.json"), copy))
        return false;
    QString error;
    return tree->setStateFile(copy, &error);
}

} // namespace TestSupport
