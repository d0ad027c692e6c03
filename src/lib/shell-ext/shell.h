#pragma once

#include "lib/shell-ext/filesocketaddress.h"
#include "lib/shell-ext/request.h"
#include "lib/shell-ext/shell-ext-net/netmessage.h"
#include "lib/shell-ext/shell-ext-net/values.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTimer;

namespace Filesocket {
class Peer;
}

namespace shellext {

namespace net {
class ReadWriter;
}

class shell;

// The shell connection's receiver of parsed messages (logger "shellp").
class shell_p : public QObject
{
    Q_OBJECT

public:
    explicit shell_p(shell *owner);

public slots:
    void message(shellext::net::Message msg);

private:
    shell *m_owner;
};

// The program's end of one connection to the file-manager extension. It
// keeps the extension's path queries until they are answered (pathRequest
// asks the owner; pathResponse answers), answers every query still open
// after 200 ms with Working so that the file manager never waits longer,
// sends root lists and passes context-menu commands on (command carries the
// path first and the command second). A late answer sends nothing; it asks
// the file manager to query the path again (shell_notify_path_changed).
//
// The owner (the shell worker) creates one per connection, on its own
// thread, and deletes it after a failed connect, after disconected() and
// after disconnect(); open queries go with it. Logs to "shell".
class shell : public QObject
{
    Q_OBJECT

public:
    explicit shell(QObject *parent = nullptr);
    ~shell() override;

    // Connects a peer and its read-writer; false when a peer exists or the
    // connect failed (logged once per run of failures; a server that fails
    // the peer check is named in one warning per run of refusals).
    bool connect(const Filesocket::Address &address);
    // Closes and discards the link, without disconected(); always false.
    bool disconnect();

    bool isConnected() const { return m_peer != nullptr; }
    int openRequests() const { return m_open.size(); }

public slots:
    void pathResponse(QString path, shellext::net::PathState state);
    void rootList(shellext::net::RootList rootlist);
    void shell_disconnected();
    void timeout();

signals:
    void disconected();
    // Carries the command's path as cmd and its text as path.
    void command(QString cmd, QString path);
    void pathRequest(shellext::request *request);

private:
    friend class shell_p;
    void queryReceived(const shellext::net::PathQuery &query);

    Filesocket::Peer *m_peer = nullptr;
    net::ReadWriter *m_readWriter = nullptr;
    Filesocket::Address m_address;
    QList<request *> m_open;           // in arrival order, owned
    QHash<QString, request *> m_index; // the same requests by path
    QTimer *m_timer;
    shell_p *m_receiver;
};

} // namespace shellext
