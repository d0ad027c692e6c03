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

} // namespace MSync
