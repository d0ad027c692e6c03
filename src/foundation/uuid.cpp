#include "foundation/uuid.h"

#include "foundation/constants.h"

QUuid uuid_from_string(const QString &text)
{
    return QUuid::fromString(text);
}

QUuid null_uuid()
{
    return QUuid();
}

QString uuid_to_string(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithBraces);
}

namespace {

// The 60-bit time stamp, read from the first 16 hex digits of the text form:
// time_low (32 bits), time_mid (16 bits), version and time_hi (16 bits).
bool readTimestamp(const QUuid &uuid, quint64 *timestamp)
{
    const QString hex = uuid.toString(QUuid::Id128);
    bool ok = false;
    const quint64 n = hex.left(16).toULongLong(&ok, 16);
    if (!ok)
        return false;
    const quint64 timeLow = n >> 32;
    const quint64 timeMid = (n >> 16) & 0xFFFF;
    const quint64 timeHi = n & 0x0FFF; // version nibble removed
    *timestamp = (timeHi << 48) + (timeMid << 32) + timeLow;
    return true;
}

} // namespace

qint64 uuid_timestamp_msecs(const QUuid &uuid)
{
    quint64 timestamp = 0;
    if (!readTimestamp(uuid, &timestamp))
        return -1;
    // Exact integer division truncates towards zero, like the floating-point
    // form, without its rounding at large values.
    return (static_cast<qint64>(timestamp) - uuid_epoch()) / 10000;
}

QDateTime uuid_timestamp(const QUuid &uuid)
{
    quint64 timestamp = 0;
    if (!readTimestamp(uuid, &timestamp))
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch((static_cast<qint64>(timestamp) - uuid_epoch()) / 10000);
}
