#pragma once

#include "upload/uploaddata.h"

#include <QHash>

namespace mupl {

// The bytes of the upload bodies on their way, summed per tag. The
// observer's counts hold whole files only, so that a large file shows no
// progress until it is stored; a consumer adds these to them, as the upload
// list's footer does. The consumer tells each upload's tag (its own key, a
// backup folder's id say). The first report of a body carries the phase
// before it (its checksum), so a body counts from its second report on.
// Used on one thread, the consumer's.
class SendingBytes
{
public:
    void added(int id, int tag);
    // The tag whose bytes changed, or -1.
    int updated(int id, Action action, qint64 completed);
    int removed(int id);
    qint64 bytes(int tag) const;

private:
    struct Body
    {
        int tag = -1;
        bool sending = false;
        qint64 sent = 0;
    };
    QHash<int, Body> m_bodies;
};

} // namespace mupl
