#pragma once

#include "backup/scan/scanmanagerworker.h"

// The scanner worker on its own thread as the scan manager runs it, with
// its upload stub reachable so that an end-to-end run sees what the scans
// hand over; stopped when destroyed.
class E2eWorker : public ScanManagerWorker
{
public:
    using ScanManagerWorker::ScanManagerWorker;
    ~E2eWorker() override { stop(true); }
    using ScanManagerWorker::uploadStub;

    // The backup folder the end-to-end runs load: its remote location is
    // "/mfs/box/Tree".
    static Mountpoint tree(const QString &root)
    {
        Mountpoint mountpoint;
        mountpoint.id = 2;
        mountpoint.name = QStringLiteral("Tree");
        mountpoint.device = QStringLiteral("box");
        mountpoint.path = root;
        return mountpoint;
    }
};
