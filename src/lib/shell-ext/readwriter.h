#pragma once

#include "lib/shell-ext/shell-ext-net/api.h"
#include "lib/shell-ext/shell-ext-net/netmessage.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

namespace Filesocket {
class Peer;
}

namespace shellext::net {

class Writer;

// Sits on a connected Filesocket::Peer: parses every payload the peer
// delivers into a Message (message), or reports why it cannot (error {6,
// "parse error"} or {6, "protocol mismatch"}), and writes what its Writer
// sends as frames of the peer. When the peer's link goes down the writer is
// no longer connected and stopped reports it.
// A child of its peer, on the link's thread; every connection is direct.
class ReadWriter : public QObject
{
    Q_OBJECT

public:
    explicit ReadWriter(Filesocket::Peer *peer);
    ~ReadWriter() override;

    // The send interface; null without a writer.
    API *api() const;

public slots:
    void readyRead(QByteArray &data);
    void readyWrite(QByteArray &data, shellext::net::Error *err);
    void disconnected();

signals:
    void stopped(Filesocket::Peer *peer, shellext::net::Error err);
    void message(shellext::net::Message message);
    void error(shellext::net::Error err);

private:
    QPointer<Filesocket::Peer> m_peer;
    Writer *m_writer = nullptr;
};

} // namespace shellext::net
