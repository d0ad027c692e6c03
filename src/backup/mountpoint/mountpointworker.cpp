#include "backup/mountpoint/mountpointworker.h"

MountpointWorker::MountpointWorker() = default;

void MountpointWorker::workStep() {}

bool MountpointWorker::gracefulStopDone()
{
    return true;
}
