#include "backup/scan/scanmanagerworker.h"

#include <QMutexLocker>

ScanManagerWorker::ScanManagerWorker(const QString &databasePath, bool includeHidden)
    : m_databasePath(databasePath)
    , m_includeHidden(includeHidden)
{}

bool ScanManagerWorker::includeHidden() const
{
    QMutexLocker lock(&dataMutex());
    return m_includeHidden;
}

void ScanManagerWorker::setIncludeHidden(bool include)
{
    QMutexLocker lock(&dataMutex());
    m_includeHidden = include;
}

void ScanManagerWorker::workStep() {}

bool ScanManagerWorker::gracefulStopDone()
{
    return true;
}
