#pragma once

#include "lib/shell-ext/shell-ext-net/pathstate.h"

#include <QElapsedTimer>
#include <QMetaType>
#include <QString>

namespace shellext {

// One open path query of the file-manager extension: the path as it was
// sent, its query type (0 backup, 1 sync), when it arrived and, once known,
// its answer. Owned by the shell connection, on the link's thread.
class request
{
public:
    // How long the extension may wait for an answer before it gets Working.
    static constexpr int DeadlineMs = 200;

    request(const QString &path, int queryType);

    QString path() const { return m_path; }
    int queryType() const { return m_queryType; }
    shellext::net::PathState state() const { return m_state; }
    void setState(shellext::net::PathState state) { m_state = state; }
    // Milliseconds since the query arrived (a monotonic clock).
    qint64 elapsed() const { return m_started.elapsed(); }
    int deadline() const { return DeadlineMs; }

private:
    QString m_path;
    int m_queryType;
    shellext::net::PathState m_state = shellext::net::PathState(0);
    QElapsedTimer m_started;
};

} // namespace shellext

Q_DECLARE_METATYPE(shellext::request *)
