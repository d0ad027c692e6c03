#pragma once

#include "managers/abstractmanager.h"

class ScanManagerWorker;

// The scan manager: runs the scans of the backup folders on its worker and
// publishes what they found (message type 2). So far a bus member that reads
// its messages and does nothing with them; the scanning comes with the
// scanner.
class ScanManager : public AbstractManager
{
    Q_OBJECT

public:
    // Takes ownership of the worker.
    explicit ScanManager(ScanManagerWorker *worker, QObject *parent = nullptr);

    ScanManagerWorker *scanWorker() const;

protected:
    void processInbox() override;
};
