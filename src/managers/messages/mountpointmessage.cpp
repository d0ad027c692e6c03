/*
 * Each constructor fills only the fields its kind of request needs, and the rest keep their header
 * defaults, so a reader must look at the action before trusting any other field.
 */
#include "managers/messages/mountpointmessage.h"

MountpointMessage::MountpointMessage(const QList<Mountpoint> &folders)
    : action(StartMountpoints)
    , mountpoints(folders)
{}

MountpointMessage::MountpointMessage(int messageAction, int id)
    : action(messageAction)
    , mountpointId(id)
{}

MountpointMessage::MountpointMessage(int messageAction,
                                     int id,
                                     const QStringList &patterns,
                                     bool now)
    : action(messageAction)
    , mountpointId(id)
    , immediate(now)
    , paths(patterns)
{}

// The id is stored twice, so a reader of mountpointId need not open the folder.
MountpointMessage::MountpointMessage(int messageAction, const Mountpoint &folder, bool forShutdown)
    : action(messageAction)
    , shutdown(forShutdown)
    , mountpointId(folder.id)
    , mountpoint(folder)
{}

bool MountpointMessage::hasPayload() const
{
    return action != 0;
}
