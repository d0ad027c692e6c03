#pragma once

#include "managers/messagecontent.h"

#include <QList>
#include <QString>

// What the scan manager publishes (message type 2); action 3 reports the
// findings of a scan of one backup folder.
class ScanManagerMessage : public MessageContent
{
public:
    enum Action {
        Findings = 3,
    };

    struct ScanFinding
    {
        enum Type {
            File = 1,
            Folder = 2,
        };
        enum State {
            Removed = 2, // gone from the disk
        };
        qint32 type = File;
        qint32 state = 0;
        QString path;
        qint32 mountpointId = -1;
        qint32 id = 0;
        qint32 parentId = 0;
    };

    qint32 action = 0;
    qint32 mountpointId = -1;
    QList<ScanFinding> findings;

    bool hasPayload() const override { return !findings.isEmpty(); }
};
