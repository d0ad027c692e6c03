#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QtGlobal>

#include <functional>
#include <memory>

class QIODevice;

// The frames spoken with the set-up wizard over its loopback connection: a
// 16-byte header (payload size and message type, each a big-endian signed
// 64-bit integer) followed by the JSON payload. Everything here lives on the
// thread of the login object (the GUI thread).
namespace login_ipc {

// The low 32 bits of a frame's type field. The underlying type is fixed so
// that every such value, the peer's unknown ones too, is a valid value of
// the enum: the login refuses the types it does not know.
enum message_type : qint32 {
    client_settings = 1,
    openid_config = 2,
    login_code = 3,
    login_result = 4,
    device = 5,
    device_result = 6,
    backup_folders = 7,
    backup_folders_result = 8,
    sync_folder = 9,
    sync_folder_result = 10,
    setup_completed = 42,
    close = 99,
    other_instance = 555,
    config_request = 666,
};

// Largest payload a frame may announce; a larger or negative size means the
// peer does not speak the protocol and the connection is closed.
constexpr qint64 maxPayloadSize = 4 * 1024 * 1024;

// Reassembles frames from the chunks of one connection. One per connection,
// owned by it.
class reader
{
public:
    struct Packet
    {
        qint64 type = 0;
        qint64 size = 0;
        QByteArray data;
    };
    using Handler = std::function<void(message_type, QByteArray)>;

    reader();

    // Consumes one chunk and calls `handler` synchronously, in order, once
    // for every frame it completes. False when a header announces a size
    // below 0 or above maxPayloadSize: the connection must be closed and the
    // reader is not to be used again.
    bool read(QByteArray chunk, const Handler &handler);

    int headerFieldWidth() const { return m_fieldWidth; }

private:
    std::shared_ptr<Packet> m_packet;
    // Header bytes of a frame whose 16 bytes have not all arrived yet.
    QByteArray m_header;
    int m_fieldWidth = 0;
    bool m_broken = false;
};

// Sends frames on one connection, keeping the order of bytes when the socket
// takes only part of them. The socket is not owned; a pending retry dies with
// the writer.
class writer : public QObject
{
    Q_OBJECT

public:
    explicit writer(QIODevice *socket);

    void write(int type, const QByteArray &payload);
    void flush();

    QIODevice *socket() const { return m_socket; }
    qint64 pendingBytes() const { return m_pending.size(); }

private:
    QPointer<QIODevice> m_socket;
    QByteArray m_pending;
    bool m_retryScheduled = false;
};

} // namespace login_ipc
