#pragma once

#include "managers/abstractmanagerworker.h"

// The worker thread of the mountpoint manager. So far it does no work of its
// own; the backup folders' work comes with the backup-folder worker.
class MountpointWorker : public AbstractManagerWorker
{
    Q_OBJECT

public:
    MountpointWorker();

protected:
    void workStep() override;
    bool gracefulStopDone() override;
};
