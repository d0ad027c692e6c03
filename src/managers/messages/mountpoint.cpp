#include "managers/messages/mountpoint.h"

Mountpoint::Mountpoint(const QString &mountpointName, const QString &localPath, int mountpointId)
    : id(mountpointId)
    , name(mountpointName)
    , path(localPath)
{}

void Mountpoint::setStatus(StatusName status)
{
    const int old = m_status;
    m_status = status;
    if (m_statusChange)
        m_statusChange(id, old, status);
}

void Mountpoint::registerMetaTypes()
{
    qRegisterMetaType<Mountpoint>("Mountpoint");
    qRegisterMetaType<QList<Mountpoint>>("QList<Mountpoint>");
}
