/*
 * Joins the peer's payloads to typed messages in both directions: incoming bytes go through
 * wire::parse, outgoing ones come from the writer's signal and end in Peer::write. The writer's
 * connected flag follows the link: set on construction, cleared by a failed write or a
 * disconnection.
 */
#include "lib/shell-ext/readwriter.h"

#include "lib/shell-ext/filesocket.h"
#include "lib/shell-ext/shell-ext-net/wire.h"
#include "lib/shell-ext/writer.h"

namespace shellext::net {

ReadWriter::ReadWriter(Filesocket::Peer *peer)
    : QObject(peer)
    , m_peer(peer)
    , m_writer(new Writer(this))
{
    // Must be direct: readyWrite reports through the Error pointer, and a queued call would fill
    // it only after the emit had returned.
    connect(m_writer, &Writer::newData, this, &ReadWriter::readyWrite, Qt::DirectConnection);
    connect(peer, &Filesocket::Peer::newData, this, &ReadWriter::readyRead, Qt::DirectConnection);
    connect(peer,
            &Filesocket::Peer::peerDisconnected,
            this,
            &ReadWriter::disconnected,
            Qt::DirectConnection);
    m_writer->setConnected(true);
}

ReadWriter::~ReadWriter() = default;

API *ReadWriter::api() const
{
    return m_writer;
}

void ReadWriter::readyRead(QByteArray &data)
{
    Message received;
    const Error parsed = wire::parse(data, &received);
    if (!parsed.isOk()) {
        emit error(parsed);
        return;
    }
    emit message(received);
}

void ReadWriter::readyWrite(QByteArray &data, Error *err)
{
    if (!m_peer) {
        *err = Error{Error::LinkFailed, QStringLiteral("Not connected")};
        return;
    }
    // The peer's failure codes, -9 and -1, can never equal a size.
    if (m_peer->write(data) != data.size()) {
        m_writer->setConnected(false);
        *err = Error{Error::LinkFailed, QStringLiteral("Could not write to peer socket")};
    }
}

void ReadWriter::disconnected()
{
    m_writer->setConnected(false);
    emit stopped(m_peer, Error{Error::LinkFailed, QStringLiteral("Disconnected")});
}

} // namespace shellext::net
