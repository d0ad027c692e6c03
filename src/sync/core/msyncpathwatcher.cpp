#include "sync/core/msyncpathwatcher.h"

namespace MSync {

MSyncPathWatcher::MSyncPathWatcher(QObject *parent)
    : QObject(parent)
{}

int MSyncPathWatcher::pathState(const QString &path) const
{
    if (m_working.contains(path))
        return Working;
    if (m_errors.contains(path))
        return Error;
    return None;
}

void MSyncPathWatcher::addWorkingFile(QString filepath)
{
    const bool hadError = m_errors.remove(filepath);
    const bool wasWorking = m_working.contains(filepath);
    m_working.insert(filepath);
    if (hadError || !wasWorking)
        emit pathStateChanged(filepath);
}

void MSyncPathWatcher::removeWorkingFile(QString filepath)
{
    if (m_working.remove(filepath))
        emit pathStateChanged(filepath);
}

void MSyncPathWatcher::addErrorFile(QString filepath)
{
    if (m_errors.contains(filepath))
        return;
    m_errors.insert(filepath);
    emit pathStateChanged(filepath);
}

void MSyncPathWatcher::removeErrorFile(QString filepath)
{
    if (m_errors.remove(filepath))
        emit pathStateChanged(filepath);
}

void MSyncPathWatcher::folderStateChanged(QString path)
{
    emit pathStateChanged(path);
}

} // namespace MSync
