/*
 * Builds the descriptions of misbehaviour that the test service acts on; nothing here waits or
 * sends. A static maker picks the kind and fills the fields it needs, and the chained setters then
 * change that same object and return a reference to it. Fields left alone keep the header's
 * defaults.
 */
#include "support/fault.h"

namespace TestSupport {

Fault Fault::delay(int ms)
{
    Fault fault(Kind::Delay);
    fault.m_delayMs = ms;
    return fault;
}

Fault Fault::status(int code, const QByteArray &body, const QByteArray &contentType)
{
    Fault fault(Kind::Status);
    fault.m_status = code;
    fault.m_body = body;
    fault.m_contentType = contentType;
    return fault;
}

Fault Fault::malformedBody(const QByteArray &body, const QByteArray &contentType)
{
    return status(200, body, contentType);
}

Fault Fault::stallAfterHeaders(const QByteArray &body)
{
    Fault fault(Kind::StallAfterHeaders);
    fault.m_body = body;
    return fault;
}

Fault Fault::reset()
{
    return Fault(Kind::Reset);
}

Fault Fault::truncatedBody(const QByteArray &body, int sentBytes)
{
    Fault fault(Kind::Truncate);
    fault.m_body = body;
    // Kept within the body: for 10 bytes, 50 becomes 10 and -3 becomes 0.
    fault.m_sentBytes = qBound(0, sentBytes, body.size());
    return fault;
}

Fault Fault::rawReply(const QByteArray &bytes)
{
    Fault fault(Kind::RawReply);
    fault.m_body = bytes;
    return fault;
}

Fault Fault::trickle(const QByteArray &body, int chunkBytes, int intervalMs)
{
    Fault fault(Kind::Trickle);
    fault.m_body = body;
    // At least one byte, so that each step makes progress.
    fault.m_chunkBytes = qMax(1, chunkBytes);
    fault.m_intervalMs = qMax(0, intervalMs);
    return fault;
}

Fault Fault::endless(int chunkBytes, int intervalMs)
{
    Fault fault(Kind::Endless);
    fault.m_chunkBytes = qMax(1, chunkBytes);
    fault.m_intervalMs = qMax(1, intervalMs);
    return fault;
}

Fault &Fault::times(int count)
{
    m_remaining = count;
    return *this;
}

Fault &Fault::withDelay(int ms)
{
    m_delayMs = ms;
    return *this;
}

Fault &Fault::forMethod(const QByteArray &method)
{
    m_method = method;
    return *this;
}

Fault &Fault::ignoringRange()
{
    m_ignoresRange = true;
    return *this;
}

Fault &Fault::withHeader(const QByteArray &name, const QByteArray &value)
{
    // Appends without replacing, so a name given twice is kept twice.
    m_headers.append({name, value});
    return *this;
}

void Fault::consumeOne()
{
    // times(2) counts 2, 1, 0 and stays there; the default -1, no limit, is never changed.
    if (m_remaining > 0)
        --m_remaining;
}

} // namespace TestSupport
