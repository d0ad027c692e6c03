#pragma once

#include "foundation/error.h"

// The payload of a bus message. Each publishing manager derives its own
// content class with an action code and its fields. A content is created by
// the publisher, owned by the published Message and read, never changed, by
// every subscriber, possibly on several threads at once.
class MessageContent
{
public:
    MessageContent() = default;
    explicit MessageContent(const Error &outcome);
    virtual ~MessageContent();

    // Whether the payload carries data; each content class answers from its
    // own fields.
    virtual bool hasPayload() const = 0;

    // The outcome the publisher reports with this message; no error by default.
    Error error;

protected:
    MessageContent(const MessageContent &) = default;
    MessageContent &operator=(const MessageContent &) = default;
};
