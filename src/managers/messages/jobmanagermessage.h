#pragma once

#include "managers/messagecontent.h"

// What the restore-job manager publishes (message type 11) for the download
// manager. So far only its action; the files of a job come with the restore
// jobs.
class JobmanagerMessage : public MessageContent
{
public:
    JobmanagerMessage() = default;
    explicit JobmanagerMessage(int messageAction)
        : action(messageAction)
    {}

    qint32 action = 0;

    bool hasPayload() const override { return action != 0; }
};
