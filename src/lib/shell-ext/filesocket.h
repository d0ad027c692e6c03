#pragma once

#include "lib/shell-ext/filesocketaddress.h"
#include "lib/shell-ext/framereader.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalSocket;

namespace Filesocket {

// The program's end of the link to the file-manager extension: a local
// socket client that connects by name, checks who serves there, wraps every
// payload it writes in a frame and hands on every complete payload it reads
// (newData, delivered before the read goes on). It knows nothing of what the
// payloads mean (see shellext::net::ReadWriter).
//
// One object per connection attempt: after a failed connect or a
// disconnection the owner discards it. Lives on the link's thread (the shell
// worker's) and is used only there; it owns its socket.
class Peer : public QObject
{
    Q_OBJECT

public:
    // trace: log every read and write at debug level.
    explicit Peer(bool trace = false, QObject *parent = nullptr);
    ~Peer() override;

    // Connects to the server at address, waiting up to 2000 ms, and checks
    // it before anything is read or sent (see peercheck.h). False with
    // errorText() "Invalid addr", "Already a socket", "Could not connect
    // (<ms>ms): <reason>" or, for a server that fails the check, its reason
    // (then wasRefused() is true and the link is already closed).
    bool connect(const Address &address);
    // Closes the link without peerDisconnected(); false when there was none.
    bool disconnect();
    // Sends payload as one frame and returns its length; -9 without a link,
    // -1 when the socket refused the bytes. A tail the socket did not take
    // goes out as soon as it has room, ahead of later frames.
    qint32 write(const QByteArray &payload);

    QString errorText() const { return m_errorText; }
    bool wasRefused() const { return m_refused; }
    bool isConnected() const { return m_socket != nullptr; }
    // Received bytes not yet consumed, and all bytes read from the socket.
    int bufferedBytes() const { return m_reader.buffered(); }
    qint64 receivedBytes() const { return m_received; }

signals:
    void newData(QByteArray &data);
    // The server closed the link, or it sent a frame length out of bounds.
    void peerDisconnected();

public slots:
    void readyRead();
    void socketDisconnected();

private slots:
    bool flushPending();

private:
    // Closes the socket, leaving no signal of it behind.
    void dropSocket();

    bool m_trace;
    QLocalSocket *m_socket = nullptr;
    FrameReader m_reader;
    QByteArray m_pending; // bytes of earlier frames the socket did not take
    QString m_errorText;
    bool m_refused = false;
    qint64 m_received = 0;
};

} // namespace Filesocket
