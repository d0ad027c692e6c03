#pragma once

#include "managers/messagecontent.h"

#include <QHash>
#include <QSet>

// What the upload-error manager publishes (message type 9): a request to
// rescan the folders that hold failed uploads (kind 1, read by the scan
// manager), or the number of recorded errors per backup folder (kind 2, read
// by the backup-folder manager). Its error stays empty. Built on the backup
// thread and read, never changed, by every subscriber.
class UploadErrorManagerMessage : public MessageContent
{
public:
    enum Kind {
        Rescan = 1,      // rescan: backup-folder id -> row ids of the folders to rescan
        ErrorCounts = 2, // counts: backup-folder id -> failed uploads (none: absent)
    };

    using RescanMap = QHash<int, QSet<int>>;
    using CountMap = QHash<int, int>;

    UploadErrorManagerMessage() = default;
    explicit UploadErrorManagerMessage(int messageKind)
        : kind(messageKind)
    {}
    explicit UploadErrorManagerMessage(const RescanMap &folders)
        : rescan(folders)
        , kind(Rescan)
    {}
    explicit UploadErrorManagerMessage(const CountMap &errors)
        : counts(errors)
        , kind(ErrorCounts)
    {}

    RescanMap rescan;
    CountMap counts;
    qint32 kind = 0;

    bool hasPayload() const override { return kind != 0; }
};
