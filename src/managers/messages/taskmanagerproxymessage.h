#pragma once

#include "managers/messagecontent.h"

// What the task manager proxy publishes (message type 6): a backup folder
// started or stopped. Its error is always no error.
class TaskManagerProxyMessage : public MessageContent
{
public:
    enum Action {
        FolderStopped = 2,
        FolderStarted = 3,
    };

    TaskManagerProxyMessage() = default;
    TaskManagerProxyMessage(int folderId, int messageAction)
        : mountpointId(folderId)
        , action(messageAction)
    {}

    qint32 mountpointId = -1;
    qint32 action = 0;

    bool hasPayload() const override { return true; }
};
