#include "managers/messages/mountpointmessage.h"

MountpointMessage::MountpointMessage(int messageAction, const Mountpoint &folder)
    : action(messageAction)
    , mountpointId(folder.id)
    , mountpoint(folder)
{}

bool MountpointMessage::hasPayload() const
{
    return mountpointId != -1 || !mountpoints.isEmpty();
}
