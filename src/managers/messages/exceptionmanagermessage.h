#pragma once

#include "managers/messagecontent.h"

// What the exception manager publishes (message type 8). Actions 3 and 4
// announce the account's lock state; the error is the lock (no error when
// the account is not locked).
class ExceptionManagerMessage : public MessageContent
{
public:
    enum Action {
        Locked = 3,
        LockChanged = 4,
    };

    ExceptionManagerMessage() = default;
    ExceptionManagerMessage(int messageAction, const Error &lock)
        : MessageContent(lock)
        , action(messageAction)
    {}

    qint32 action = 0;

    bool hasPayload() const override { return true; }
};
