/*
 * Turns a byte stream into whole frames and frames into a byte stream, however the connection cuts
 * the bytes up. The reader collects a header while m_packet is null and a payload while it is set,
 * looping until the chunk is used up, so one call may complete no frame or several. The writer
 * appends frames to one pending buffer and sends from its front, so a partial write delays later
 * frames without mixing them.
 */
#include "auth/wizard/loginipc.h"

#include <QDataStream>
#include <QIODevice>
#include <QTimer>

namespace login_ipc {

namespace {

constexpr int retryDelayMs = 100;

qint64 decodeField(const QByteArray &bytes, int offset)
{
    QDataStream stream(bytes.mid(offset, 8));
    stream.setByteOrder(QDataStream::BigEndian);
    qint64 value = 0;
    stream >> value;
    return value;
}

void appendField(QByteArray &out, qint64 value)
{
    // Append starts the stream at the end of out; without it, frames still waiting there would be
    // lost.
    QDataStream stream(&out, QIODevice::WriteOnly | QIODevice::Append);
    stream.setByteOrder(QDataStream::BigEndian);
    stream << value;
}

} // namespace

reader::reader()
{
    QByteArray probe;
    // Measures the width of an encoded field: 8 bytes, which makes the header 16.
    appendField(probe, 0);
    m_fieldWidth = probe.size();
}

bool reader::read(QByteArray chunk, const Handler &handler)
{
    if (m_broken)
        return false;
    while (!chunk.isEmpty()) {
        qDebug("ipc::reader::read data:%d", chunk.size());
        if (!m_packet) {
            const int headerSize = 2 * m_fieldWidth;
            // With 10 header bytes held and a chunk of 20, this takes 6 and leaves 14 for the
            // payload.
            const int take = std::min(headerSize - m_header.size(), chunk.size());
            m_header.append(chunk.left(take));
            chunk.remove(0, take);
            if (m_header.size() < headerSize)
                return true; // the rest of the header comes with the next chunk
            qDebug("ipc::reader::new_packet");
            auto packet = std::make_shared<Packet>();
            packet->size = decodeField(m_header, 0);
            packet->type = decodeField(m_header, m_fieldWidth);
            m_header.clear();
            qDebug("ipc::reader::new_packet size:%lld type:%lld", packet->size, packet->type);
            // Checked before any payload is stored; the limit also keeps the casts of missing to
            // int below in range.
            if (packet->size < 0 || packet->size > maxPayloadSize) {
                qWarning("ipc::reader::bad packet size:%lld", packet->size);
                m_broken = true;
                return false;
            }
            m_packet = std::move(packet);
        }
        // Size 100 with 60 bytes held gives 40 missing: a chunk of 50 completes the frame and
        // leaves 10 for the next header.
        const qint64 missing = m_packet->size - m_packet->data.size();
        const qint64 available = chunk.size();
        if (available < missing) {
            m_packet->data.append(chunk);
            qDebug("ipc::reader::still_missing_data %d / %lld",
                   m_packet->data.size(),
                   m_packet->size);
            return true;
        }
        if (available == missing)
            qDebug("ipc::reader::got full packet");
        else
            qDebug("ipc::reader::got too much packet %d > (%lld - %d) == %lld",
                   chunk.size(),
                   m_packet->size,
                   m_packet->data.size(),
                   missing);
        m_packet->data.append(chunk.left(static_cast<int>(missing)));
        chunk.remove(0, static_cast<int>(missing));
        // The packet leaves the member before the handler runs, so the reader already expects a
        // new header by then.
        const std::shared_ptr<Packet> done = std::move(m_packet);
        m_packet.reset();
        // The link carries the low 32 bits of the type; any of them is a
        // message_type value (its underlying type is fixed).
        handler(static_cast<message_type>(static_cast<qint32>(done->type)), done->data);
        // A size-0 frame that ends the chunk is delivered here as well.
        if (chunk.isEmpty())
            return true;
    }
    return true;
}

writer::writer(QIODevice *socket)
    : m_socket(socket)
{}

void writer::write(int type, const QByteArray &payload)
{
    appendField(m_pending, payload.size());
    appendField(m_pending, type);
    m_pending.append(payload);
    qDebug("ipc::writer::writing_packet size:%lld type:%lld",
           static_cast<qint64>(payload.size()),
           static_cast<qint64>(type));
    flush();
}

void writer::flush()
{
    if (m_pending.isEmpty() || !m_socket)
        return;
    const qint64 written = m_socket->write(m_pending);
    qDebug("ipc::writer::wrote %lld bytes", written);
    if (written == m_pending.size()) {
        m_pending.clear();
        return;
    }
    // After an error the bytes stay queued and no timer starts; the next write or flush tries them
    // again.
    if (written < 0) {
        qDebug("ipc::writer::error %s", qUtf8Printable(m_socket->errorString()));
        return;
    }
    m_pending.remove(0, static_cast<int>(written));
    qDebug("ipc::writer::write_was_incomplete %lld bytes still waiting",
           static_cast<qint64>(m_pending.size()));
    if (m_retryScheduled)
        return;
    m_retryScheduled = true;
    // The writer is the timer's context: a retry never runs after it is gone.
    QTimer::singleShot(retryDelayMs, this, [this] {
        // Cleared first, so that flush can schedule another retry if the socket again takes only a
        // part.
        m_retryScheduled = false;
        flush();
    });
}

} // namespace login_ipc
