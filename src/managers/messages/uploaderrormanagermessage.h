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
        Rescan = 1, // rescan: backup folder id -> row ids of the folders to rescan
        Counts = 2, // counts: backup folder id -> recorded errors (none: absent)
    };

    using RescanMap = QHash<int, QSet<int>>;
    using CountMap = QHash<int, int>;

    UploadErrorManagerMessage() = default;
    explicit UploadErrorManagerMessage(const RescanMap &rescan);
    explicit UploadErrorManagerMessage(const CountMap &counts);

    // True for every kind but 0.
    bool hasPayload() const override { return m_kind != 0; }

    int kind() const { return m_kind; }
    RescanMap rescan() const { return m_rescan; }
    CountMap counts() const { return m_counts; }

private:
    RescanMap m_rescan;
    CountMap m_counts;
    qint32 m_kind = 0;
};
