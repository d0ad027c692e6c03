#include "lib/shell-ext/shellmanagerworker.h"

#include "foundation/log/logger.h"
#include "lib/shell-ext/request.h"
#include "lib/shell-ext/shell.h"

#include <QDateTime>
#include <QMetaObject>
#include <QMutexLocker>

namespace {

const Log::LoggerRef shellManagerWorkerLog("SHEXTMW");

} // namespace

ShellmanagerWorker::ShellmanagerWorker(const Filesocket::Address &address)
    : m_address(address)
{
    qRegisterMetaType<shellext::request *>("shellext::request*");
    shellext::net::registerPathStateMetaType();
}

ShellmanagerWorker::~ShellmanagerWorker()
{
    // The thread has ended (the owner stops it first) and cleanup deleted
    // the connection there; a worker never started never made one.
    delete m_shell;
}

void ShellmanagerWorker::queueAnswer(const QString &path, shellext::net::PathState state)
{
    {
        QMutexLocker lock(&dataMutex());
        m_answers.append({path, state});
    }
    QMetaObject::invokeMethod(this, "tick", Qt::QueuedConnection);
}

void ShellmanagerWorker::queueRoots(const shellext::net::RootList &roots)
{
    QMutexLocker lock(&dataMutex());
    m_rootLists.append(roots);
}

void ShellmanagerWorker::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

bool ShellmanagerWorker::ensureConnected()
{
    if (!m_enabled)
        return false;
    if (m_shell)
        return true;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_lastAttempt != 0 && now - m_lastAttempt < ReconnectMs)
        return false;
    m_lastAttempt = now;

    auto *link = new shellext::shell();
    connect(link, &shellext::shell::disconected, this, &ShellmanagerWorker::shell_disconnected);
    connect(link, &shellext::shell::command, this, &ShellmanagerWorker::shell_command);
    connect(link, &shellext::shell::pathRequest, this, &ShellmanagerWorker::shell_pathRequest);
    // The connection logs a failure once per run of failures.
    if (!link->connect(m_address)) {
        delete link;
        return false;
    }
    m_shell = link;
    MLOG_TRACE(shellManagerWorkerLog, QStringLiteral("Connected to shell"));
    emit connectedToShell();
    return true;
}

void ShellmanagerWorker::workStep()
{
    if (!ensureConnected())
        return;
    QMutexLocker lock(&dataMutex());
    // A send that finds the link gone ends the connection from inside it:
    // m_shell is checked before every send, and what was not sent stays.
    if (m_shell && !m_rootLists.isEmpty())
        m_shell->rootList(m_rootLists.takeFirst());
    while (m_shell && !m_answers.isEmpty()) {
        const shellext::net::PathResponse answer = m_answers.takeFirst();
        m_shell->pathResponse(answer.path, answer.state);
    }
}

bool ShellmanagerWorker::gracefulStopDone()
{
    if (m_shell) {
        if (m_shell->isConnected())
            m_shell->disconnect();
        delete m_shell;
        m_shell = nullptr;
    }
    return true;
}

void ShellmanagerWorker::cleanup()
{
    // The connection lives on this thread: it goes before the thread ends.
    delete m_shell;
    m_shell = nullptr;
}

void ShellmanagerWorker::shell_command(QString path, QString cmd)
{
    // The path as the extension sent it: a backslash is a byte of a name
    // here, and taking it for a separator would act on another item.
    emit command(cmd, path);
}

void ShellmanagerWorker::shell_pathRequest(shellext::request *request)
{
    emit pathRequest(request->path(), request->queryType() == 1);
}

void ShellmanagerWorker::shell_disconnected()
{
    MLOG_TRACE(shellManagerWorkerLog, QStringLiteral("shell disconnected"));
    // Emitted from inside the connection, whose code still runs.
    if (m_shell)
        m_shell->deleteLater();
    m_shell = nullptr;
}
