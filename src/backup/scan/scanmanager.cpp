#include "backup/scan/scanmanager.h"

#include "backup/scan/scanmanagerworker.h"
#include "backup/watcher/event.h"

#include <memory>

ScanManager::ScanManager(ScanManagerWorker *worker, QObject *parent)
    : AbstractManager(worker, parent)
{
    // The watcher's events reach the scanner through queued signals.
    qRegisterMetaType<std::shared_ptr<Event>>("std::shared_ptr<Event>");
}

ScanManagerWorker *ScanManager::scanWorker() const
{
    return static_cast<ScanManagerWorker *>(worker());
}

void ScanManager::processInbox()
{
    while (take()) {
    }
}
