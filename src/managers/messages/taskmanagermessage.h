#pragma once

#include "managers/messagecontent.h"
#include "managers/messages/mountpoint.h"

#include <QPair>
#include <QString>

#include <vector>

// What the server-task manager publishes (message type 7). Its error is
// always no error.
class TaskManagerMessage : public MessageContent
{
public:
    enum Action {
        FolderStopped = 0,
        FolderStarted = 1,
        GetTaskList = 2,      // fetch the server's maintenance-task list
        GetBackupConfirm = 3, // one device-check list per folder in mountpoints
        GetReuploadList = 4,  // fetch the checksums to upload again
        Reupload = 6,         // upload these backup files again
    };

    TaskManagerMessage() = default;
    TaskManagerMessage(int messageAction, int folderId)
        : mountpointId(folderId)
        , action(messageAction)
    {}

    qint32 mountpointId = -1; // -1 for actions 2 and 4
    qint32 action = 0;
    std::vector<QPair<QString, QString>> files; // (checksum, local path), action 6
    std::vector<Mountpoint> mountpoints;        // action 3

    bool hasPayload() const override { return true; }
};
