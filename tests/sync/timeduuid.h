#pragma once

#include "foundation/uuid.h"

#include <QUuid>

// A time-based uuid whose time stamp is msecs since 1970, as the service's
// notifications carry them.
inline MUuid uuidAt(qint64 msecs)
{
    const quint64 ticks = quint64(msecs) * 10000 + 122192928000000000ULL;
    return QUuid(uint(ticks & 0xffffffff),
                 ushort((ticks >> 32) & 0xffff),
                 ushort(((ticks >> 48) & 0x0fff) | 0x1000),
                 0x80,
                 0x01,
                 1,
                 2,
                 3,
                 4,
                 5,
                 6);
}
