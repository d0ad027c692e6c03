#pragma once

#include "managers/messagecontent.h"

// What the exception manager publishes (message type 8). Action 1 asks the
// backup to stop everything, 2 to resume; actions 3 and 4 announce the
// account's lock state, whose error is the lock (no error when the account
// is not locked).
class ExceptionManagerMessage : public MessageContent
{
public:
    enum Action {
        StopAll = 1,
        Resume = 2,
        Locked = 3,
        LockChanged = 4,
    };

    ExceptionManagerMessage() = default;
    ExceptionManagerMessage(int messageAction, const Error &lock)
        : MessageContent(lock)
        , action(messageAction)
    {}

    qint32 action = 0;

    bool hasPayload() const override { return action != 0; }
};
