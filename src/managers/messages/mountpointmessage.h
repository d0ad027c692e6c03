#pragma once

#include "managers/messagecontent.h"
#include "managers/messages/mountpoint.h"

#include <QList>

// What the mountpoint manager publishes (message type 1) about its backup
// folders.
class MountpointMessage : public MessageContent
{
public:
    enum Action {
        Create = 1,    // create the folder on the service
        Delete = 2,    // delete it on the service
        Start = 3,     // the folder starts its backup
        Stop = 4,      // it stops
        StartMany = 5, // several folders start (the list)
        Settled = 12,  // all backup folders have settled
    };

    MountpointMessage() = default;
    MountpointMessage(int messageAction, const Mountpoint &folder);

    qint32 action = 0;
    qint32 mountpointId = -1; // -1 when not about one folder
    Mountpoint mountpoint;
    QList<Mountpoint> mountpoints;

    bool hasPayload() const override;
};
