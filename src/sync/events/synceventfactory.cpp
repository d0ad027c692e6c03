#include "sync/events/synceventfactory.h"

#include "sync/core/blocks/blockindex.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/muploadevent.h"
#include "sync/events/sharedfoldermanager.h"
#include "sync/events/uploadeventlog.h"

namespace MSync {

SyncEventFactory::SyncEventFactory(Deliver deliver)
    : m_deliver(std::move(deliver))
{}

void SyncEventFactory::retryUploads(const QStringList &localPaths)
{
    if (!m_deliver) {
        MLOG_WARN(uploadLog,
                  QStringLiteral("No engine to retry %1 uploads").arg(localPaths.size()));
        BlockIndex::resetRetryClock();
        return;
    }
    auto *event = new MUploadEvent(true);
    for (const QString &path : localPaths)
        event->addFile(path);
    m_deliver(event);
}

void SyncEventFactory::retryDownloads(const QList<SyncManagerMessage::SyncFile> &files)
{
    if (!m_deliver) {
        MLOG_WARN(uploadLog, QStringLiteral("No engine to retry %1 downloads").arg(files.size()));
        BlockIndex::resetRetryClock();
        return;
    }
    auto *event = new MDownloadEvent(true);
    for (const SyncManagerMessage::SyncFile &file : files)
        event->addFile(file);
    m_deliver(event);
}

std::shared_ptr<SharedFolderManager> SyncEventFactory::makeSharedFolderManager(
    std::shared_ptr<msynccontext> context)
{
    return std::make_shared<SharedFolderManager>(std::move(context));
}

} // namespace MSync
