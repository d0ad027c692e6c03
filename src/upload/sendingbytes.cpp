/*
 * Tracks how many bytes each upload has sent and sums them per tag, with updated and removed
 * telling which tag's sum changed.
 */
#include "upload/sendingbytes.h"

namespace mupl {

void SendingBytes::added(int id, int tag)
{
    m_bodies.insert(id, Body{tag, false, 0});
}

int SendingBytes::updated(int id, Action action, qint64 completed)
{
    const auto found = m_bodies.find(id);
    if (found == m_bodies.end())
        return -1;
    Body &body = *found;
    const qint64 before = body.sent;
    if (action != Uploading) {
        body.sending = false;
        body.sent = 0;
    } else if (!body.sending) {
        // This report only arms the body: Uploading with 500, then with 700, counts 0, then 700.
        body.sending = true;
        body.sent = 0;
    } else {
        body.sent = qMax<qint64>(0, completed);
    }
    return body.sent != before ? body.tag : -1;
}

int SendingBytes::removed(int id)
{
    // An unknown id yields a default Body, hence -1.
    const Body body = m_bodies.take(id);
    return body.sent != 0 ? body.tag : -1;
}

qint64 SendingBytes::bytes(int tag) const
{
    qint64 sum = 0;
    for (const Body &body : m_bodies) {
        if (body.tag == tag)
            sum += body.sent;
    }
    return sum;
}

} // namespace mupl
