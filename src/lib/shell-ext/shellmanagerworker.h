#pragma once

#include "lib/shell-ext/filesocketaddress.h"
#include "lib/shell-ext/shell-ext-net/values.h"
#include "managers/abstractmanagerworker.h"

#include <QList>
#include <QString>

#include <atomic>

namespace shellext {
class request;
class shell;
} // namespace shellext

// The shell manager's worker: owns the connection to the file-manager
// extension (shellext::shell) on a thread of its own, connects it at most
// once every 5000 ms while the link is down, and carries the manager's path
// answers and root lists to it. What waits while the link is down stays
// queued: a root list goes out on the next link, and an answer whose query
// died with the old link makes the file manager ask again.
//
// The manager (on the backup thread) owns the worker and reaches it only
// through queueAnswer and queueRoots; the worker reaches the manager only by
// its signals, which the manager connects queued. Logs to "SHEXTMW".
class ShellmanagerWorker : public AbstractManagerWorker
{
    Q_OBJECT

public:
    static constexpr int ReconnectMs = 5000;

    explicit ShellmanagerWorker(
        const Filesocket::Address &address = Filesocket::Address::forShell());
    ~ShellmanagerWorker() override;

    // Any thread. The answer goes out from a tick queued at once, without
    // waiting for the next 250 ms tick.
    void queueAnswer(const QString &path, shellext::net::PathState state);
    // Any thread. Sent with the next work step that finds the link up.
    void queueRoots(const shellext::net::RootList &roots);
    // Any thread. While disabled the worker does not connect.
    void setEnabled(bool enabled);

public slots:
    void shell_command(QString path, QString cmd);
    void shell_disconnected();
    void shell_pathRequest(shellext::request *request);

signals:
    void connectedToShell();
    // sync: the query is about the sync folder (query type 1).
    void pathRequest(QString path, bool sync);
    void command(QString cmd, QString path);

protected:
    void workStep() override;
    bool gracefulStopDone() override;
    void cleanup() override;

private:
    // Whether a connection is up, trying one when the last try is at least
    // ReconnectMs old. Worker thread, without the data lock: a connect may
    // wait for its peer.
    bool ensureConnected();

    const Filesocket::Address m_address;
    std::atomic<bool> m_enabled{true};
    // Worker thread only.
    shellext::shell *m_shell = nullptr;
    qint64 m_lastAttempt = 0; // ms since the epoch; 0 before the first

    // Guarded by dataMutex().
    QList<shellext::net::PathResponse> m_answers; // oldest first
    QList<shellext::net::RootList> m_rootLists;   // oldest first
};
