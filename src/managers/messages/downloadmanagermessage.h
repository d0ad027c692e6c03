#pragma once

#include "managers/messagecontent.h"

// What the download manager publishes (message type 3): that it took up or
// let go of a backup folder.
class DownloadManagerMessage : public MessageContent
{
public:
    enum Action {
        Started = 3, // the download manager took the folder up
        Stopped = 4, // it let the folder go
    };

    DownloadManagerMessage() = default;
    DownloadManagerMessage(int messageAction, int folderId)
        : action(messageAction)
        , mountpointId(folderId)
    {}

    qint32 action = 0;
    qint32 mountpointId = -1; // -1 when not about one folder

    bool hasPayload() const override { return action != 0; }
};
