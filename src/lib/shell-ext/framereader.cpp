#include "lib/shell-ext/framereader.h"

#include <QDataStream>

namespace Filesocket {

FrameReader::Step FrameReader::next(QByteArray *payload)
{
    if (m_expected == 0 && m_buffer.size() > HeaderSize) {
        QDataStream stream(m_buffer);
        quint64 magic = 0;
        qint32 version = 0;
        qint32 length = 0;
        stream >> magic >> version >> length;
        if (magic != Magic || version != Version) {
            // Not a frame of this link: whatever followed it in the buffer
            // cannot be trusted to start a frame either.
            m_buffer.clear();
            return Step::NeedMore;
        }
        if (length < 0 || length > MaxLength) {
            m_buffer.clear();
            return Step::Broken;
        }
        m_buffer.remove(0, HeaderSize);
        m_expected = length;
    }
    // A frame of length 0 carries nothing; the next header waits for the
    // next arrival.
    if (m_expected <= 0 || m_buffer.size() < m_expected)
        return Step::NeedMore;
    *payload = m_buffer.left(m_expected);
    m_buffer.remove(0, m_expected);
    m_expected = 0;
    return Step::Payload;
}

QByteArray FrameReader::header(qint32 length)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << quint64(Magic) << Version << length;
    return bytes;
}

} // namespace Filesocket
