#pragma once

#include "managers/messagecontent.h"
#include "managers/messages/mountpoint.h"

#include <QList>
#include <QStringList>

// What the backup-folder manager publishes (message type 1) about its backup
// folders: create, delete, start, stop and scan requests for the other
// managers, exclude patterns, and the announcements that every folder is
// idle, that the backup stops and that every requested start was reported.
// The action numbers are the bus's wire; there are no other values.
class MountpointMessage : public MessageContent
{
public:
    enum Action {
        AddRemote = 1,        // create the folder on the service
        DeleteRemote = 2,     // delete it on the service
        StartMountpoint = 3,  // start backing up one folder
        StopMountpoint = 4,   // stop backing it up (with shutdown)
        StartMountpoints = 5, // start the listed folders (mountpoints)
        ScanMountpoint = 7,   // scan one folder now
        AddExcludes = 9,      // the patterns in paths now exclude (with immediate)
        RemoveExcludes = 10,  // the patterns in paths no longer exclude
        AllIdle = 12,         // every present ordinary folder is idle
        StopWork = 14,        // the backup is being stopped
        AllStarted = 15,      // every requested start was reported, or none was needed
    };

    MountpointMessage() = default;
    // StartMountpoints of the list, mountpointId -1.
    explicit MountpointMessage(const QList<Mountpoint> &folders);
    MountpointMessage(int messageAction, int id);
    MountpointMessage(int messageAction, int id, const QStringList &patterns, bool now);
    // A copy of the folder; mountpointId is its id.
    MountpointMessage(int messageAction, const Mountpoint &folder, bool forShutdown = false);

    qint32 action = StartMountpoints;
    bool shutdown = false;    // StopMountpoint: the program is shutting down
    qint32 mountpointId = -1; // -1 (0 for StopWork) when not about one folder
    bool immediate = false;   // AddExcludes: the patterns take effect at once
    Mountpoint mountpoint;
    QList<Mountpoint> mountpoints;
    QStringList paths;

    // True for every action but 0.
    bool hasPayload() const override;
};
