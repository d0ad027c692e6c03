#include "sync/core/sync.h"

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

void Sync::stop(std::function<void(Error)> done)
{
    // Nothing runs yet: the stop is complete, reported like any later end.
    QMetaObject::invokeMethod(
        this,
        [done = std::move(done)] {
            if (done)
                done(Error());
        },
        Qt::QueuedConnection);
}

} // namespace MSync
