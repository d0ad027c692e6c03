#include "sync/core/sync.h"

#include "sync/core/syncsetup.h"

namespace MSync {

Sync::Sync(const QString &fileApiBase,
           const QString &downloadBase,
           const QString &portalHost,
           QObject *parent)
    : QObject(parent)
    , m_fileApiBase(fileApiBase)
    , m_downloadBase(downloadBase)
    , m_portalHost(portalHost)
{}

bool Sync::loadSyncData(const QString &folder)
{
    syncdata data{QString(), QString(), QString(), QString(), QString()};
    return data.load(syncStateFilePath(folder));
}

void Sync::start(std::function<void(Error)> done)
{
    if (m_running) {
        if (done)
            done(Error());
        return;
    }
    m_running = true;
    QMetaObject::invokeMethod(
        this,
        [done = std::move(done)] {
            if (done)
                done(Error());
        },
        Qt::QueuedConnection);
}

void Sync::stop(std::function<void(Error)> done)
{
    // Nothing runs yet: the stop is complete, reported like any later end.
    QMetaObject::invokeMethod(
        this,
        [this, done = std::move(done)] {
            m_running = false;
            if (done)
                done(Error());
        },
        Qt::QueuedConnection);
}

} // namespace MSync
