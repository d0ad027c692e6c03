#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace Filesocket {

// Reassembles the file-manager extension's frames from the bytes of its
// socket. A frame is a 16-byte header (magic 0xF5ACA7B12FFB851D, version 1,
// payload length; big-endian) and the payload. The reader keeps what has not
// been consumed; a header is read only once more than 16 bytes are buffered.
// Not thread-safe; used by Filesocket::Peer on the link's thread.
class FrameReader
{
public:
    static constexpr quint64 Magic = Q_UINT64_C(0xF5ACA7B12FFB851D);
    static constexpr qint32 Version = 1;
    static constexpr int HeaderSize = 16;
    // The largest payload accepted; a longer or negative length breaks the link.
    static constexpr qint32 MaxLength = 1024 * 1024;

    enum class Step {
        // *payload holds the next complete payload.
        Payload,
        // Nothing more until more bytes arrive (a bad magic or version empties
        // the buffer and ends here too).
        NeedMore,
        // A length below 0 or above MaxLength: the buffer is emptied and the
        // link must close.
        Broken,
    };

    void append(const QByteArray &bytes) { m_buffer.append(bytes); }
    Step next(QByteArray *payload);

    // Bytes received and not yet consumed (at most HeaderSize + MaxLength
    // once next() has returned anything but Payload).
    int buffered() const { return int(m_buffer.size()); }

    // The header of a frame of that payload length.
    static QByteArray header(qint32 length);

private:
    QByteArray m_buffer;
    qint32 m_expected = 0;
};

} // namespace Filesocket
