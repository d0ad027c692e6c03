#pragma once

#include "managers/messagecontent.h"

#include <QHash>

// What the upload-error manager publishes (message type 9): for kind 2 the
// number of failed uploads per backup folder.
class UploadErrorManagerMessage : public MessageContent
{
public:
    enum Kind {
        ErrorCounts = 2, // counts: backup-folder id -> failed uploads
    };

    UploadErrorManagerMessage() = default;
    explicit UploadErrorManagerMessage(int messageKind)
        : kind(messageKind)
    {}

    qint32 kind = 0;
    QHash<int, int> counts;

    bool hasPayload() const override { return kind != 0; }
};
