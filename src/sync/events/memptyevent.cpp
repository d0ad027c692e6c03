/*
 * Takes a notification uuid through the queue without work of its own: start() only schedules
 * completion, and updateUuid() moves the held uuid forward in time, never back.
 */
#include "sync/events/memptyevent.h"

namespace MSync {

MEmptyEvent::MEmptyEvent(const MUuid &uuid, QObject *parent)
    : MAbstractEvent(QStringLiteral("MEmptyEvent"), parent)
    , m_uuid(uuid)
{}

bool MEmptyEvent::start()
{
    return startAndCompleteLater();
}

QString MEmptyEvent::text() const
{
    return QStringLiteral("OutOfScope %1").arg(uuid_to_string(m_uuid));
}

void MEmptyEvent::updateUuid(const MUuid &uuid)
{
    if (uuid.isNull())
        return;
    if (uuid_timestamp_msecs(uuid) > uuid_timestamp_msecs(m_uuid))
        m_uuid = uuid;
}

} // namespace MSync
