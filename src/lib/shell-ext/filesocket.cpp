/*
 * Keeps one client link over a local socket and carries messages on it as frames, each a header
 * followed by the payload. connect has to succeed before write can send; incoming bytes collect in
 * m_reader, and each whole payload leaves as newData. A null m_socket means there is no link, and
 * every way of closing resets it. peerDisconnected reports a link ended by the server or by a
 * broken frame, not one closed through disconnect.
 */
#include "lib/shell-ext/filesocket.h"

#include "foundation/log/logger.h"
#include "lib/shell-ext/peercheck.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QPointer>

namespace Filesocket {

namespace {

const Log::LoggerRef fileSocketLog("shell");
// Limits both the connecting and the closing wait, each of which blocks the calling thread.
const int ConnectWaitMs = 2000;

} // namespace

Peer::Peer(bool trace, QObject *parent)
    : QObject(parent)
    , m_trace(trace)
{}

Peer::~Peer() = default;

bool Peer::connect(const Address &address)
{
    // Stays false for the other failures, so a caller can tell a refused server from one that
    // could not be reached.
    m_refused = false;
    if (!address.isValid()) {
        m_errorText = QStringLiteral("Invalid addr");
        return false;
    }
    if (m_socket) {
        m_errorText = QStringLiteral("Already a socket");
        return false;
    }
    QElapsedTimer started;
    started.start();
    m_socket = new QLocalSocket(this);
    m_socket->connectToServer(address.name(), QIODevice::ReadWrite);
    if (!m_socket->waitForConnected(ConnectWaitMs)) {
        // The socket's error text has to be read before dropSocket clears the pointer.
        m_errorText = QStringLiteral("Could not connect (%2ms): %1")
                          .arg(m_socket->errorString(), QString::number(started.elapsed()));
        dropSocket();
        return false;
    }
    // The extension learns the user's roots and drives deletes: a server
    // that another user could have put there gets nothing.
    const QString reason = untrustedServerReason(m_socket->socketDescriptor(), address.directory());
    if (!reason.isEmpty()) {
        m_errorText = reason;
        m_refused = true;
        dropSocket();
        return false;
    }
    QObject::connect(m_socket, &QLocalSocket::readyRead, this, &Peer::readyRead);
    QObject::connect(m_socket, &QLocalSocket::disconnected, this, &Peer::socketDisconnected);
    QObject::connect(m_socket, &QLocalSocket::bytesWritten, this, &Peer::flushPending);
    m_errorText.clear();
    return true;
}

bool Peer::disconnect()
{
    if (!m_socket)
        return false;
    // Cut first, so that a deliberate close does not come back as peerDisconnected.
    QObject::disconnect(m_socket, nullptr, this, nullptr);
    m_socket->disconnectFromServer();
    if (m_socket->state() != QLocalSocket::UnconnectedState)
        m_socket->waitForDisconnected(ConnectWaitMs);
    m_socket->deleteLater();
    m_socket = nullptr;
    return true;
}

// Returns the payload's size without the header, -9 without a link, or -1 when the socket fails.
// Success means the bytes were taken or queued, not that the server has read them.
qint32 Peer::write(const QByteArray &payload)
{
    if (!m_socket)
        return -9;
    const QByteArray frame = FrameReader::header(payload.size()) + payload;
    if (m_trace)
        MLOG_DEBUG(fileSocketLog,
                   QStringLiteral("Writing a frame of %1 bytes").arg(payload.size()));
    // A new frame goes straight to the socket only when nothing waits; otherwise it joins the
    // queue's end, so frames never mix. If the socket takes 60 of 104 bytes, the last 44 wait for
    // flushPending.
    if (m_pending.isEmpty()) {
        const qint64 taken = m_socket->write(frame);
        if (taken < 0)
            return -1;
        if (taken < frame.size())
            m_pending = frame.mid(int(taken));
    } else {
        m_pending.append(frame);
        if (!flushPending())
            return -1;
    }
    return payload.size();
}

bool Peer::flushPending()
{
    if (m_pending.isEmpty() || !m_socket)
        return true;
    const qint64 taken = m_socket->write(m_pending);
    if (taken < 0)
        return false;
    m_pending.remove(0, int(taken));
    return true;
}

void Peer::readyRead()
{
    if (!m_socket)
        return;
    const QByteArray bytes = m_socket->readAll();
    m_received += bytes.size();
    if (m_trace)
        MLOG_DEBUG(fileSocketLog, QStringLiteral("Read %1 bytes").arg(bytes.size()));
    m_reader.append(bytes);
    const QPointer<Peer> self(this);
    QByteArray payload;
    // One read can hold several frames or part of one, so the loop runs until the reader needs
    // more; the unfinished part stays there for the next read.
    for (;;) {
        switch (m_reader.next(&payload)) {
        case FrameReader::Step::Payload:
            emit newData(payload);
            // A receiver may have closed the link or discarded this peer.
            if (!self || !m_socket)
                return;
            continue;
        case FrameReader::Step::NeedMore:
            return;
        case FrameReader::Step::Broken:
            MLOG_WARN(fileSocketLog,
                      QStringLiteral("A frame length out of bounds; closing the link"));
            // Dropped before the signal, so a receiver already finds the link closed and may
            // connect again.
            dropSocket();
            emit peerDisconnected();
            return;
        }
    }
}

void Peer::socketDisconnected()
{
    if (!m_socket)
        return;
    // What the server wrote before it closed still counts.
    if (m_socket->bytesAvailable() > 0) {
        const QPointer<Peer> self(this);
        readyRead();
        // readyRead may have met a broken frame and already announced the end; returning here
        // avoids a second signal.
        if (!self || !m_socket)
            return;
    }
    m_socket->deleteLater();
    m_socket = nullptr;
    emit peerDisconnected();
}

void Peer::dropSocket()
{
    // Needs a socket. Signals are cut before abort, which would otherwise lead into
    // socketDisconnected.
    QObject::disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

} // namespace Filesocket
