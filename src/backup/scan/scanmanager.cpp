#include "backup/scan/scanmanager.h"

#include "backup/scan/scanmanagerworker.h"

ScanManager::ScanManager(ScanManagerWorker *worker, QObject *parent)
    : AbstractManager(worker, parent)
{}

ScanManagerWorker *ScanManager::scanWorker() const
{
    return static_cast<ScanManagerWorker *>(worker());
}

void ScanManager::processInbox()
{
    while (take()) {
    }
}
