#pragma once

#include "managers/abstractmanagerworker.h"

#include <QString>

// The worker thread of the scan manager: scans the backup folders against
// the scan database and queues what changed for upload. So far it holds its
// database path and the include-hidden flag; the scanning comes with the
// scanner worker. Its tuning value is set by BackupManager.
class ScanManagerWorker : public AbstractManagerWorker
{
    Q_OBJECT

public:
    ScanManagerWorker(const QString &databasePath, bool includeHidden);

    QString databasePath() const { return m_databasePath; }
    // Read and written under the worker's data lock.
    bool includeHidden() const;

public slots:
    // Takes effect at the next scan.
    void setIncludeHidden(bool include);

protected:
    void workStep() override;
    bool gracefulStopDone() override;

private:
    const QString m_databasePath;
    bool m_includeHidden; // guarded by dataMutex
};
