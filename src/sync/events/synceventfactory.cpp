/*
 * Builds the parts a sync run needs and some of its events, and carries retry batches to the
 * engine. Both retry methods fill one event and give it to deliver(), which passes it to the
 * injected function if there is one, else to the current context's manager, else deletes it. The
 * make methods for events return raw pointers that the caller takes over.
 */
#include "sync/events/synceventfactory.h"

#include "sync/core/blocks/blockindex.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/events/fsevents.h"
#include "sync/events/mconfirmlocalstateevent.h"
#include "sync/events/mconfirmstateevent.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/muploadevent.h"
#include "sync/events/sharedfoldermanager.h"
#include "sync/events/syncqueueadapter.h"
#include "sync/events/uploadeventlog.h"

namespace MSync {

SyncEventFactory::SyncEventFactory() = default;

SyncEventFactory::SyncEventFactory(Deliver deliver)
    : m_deliver(std::move(deliver))
{}

void SyncEventFactory::deliver(MAbstractEvent *event, bool upload)
{
    // An injected function comes before the engine and isn't told the direction: upload only
    // matters further down.
    if (m_deliver) {
        m_deliver(event);
        return;
    }
    // Holding the shared pointer keeps the context alive until the call on its manager returns.
    const std::shared_ptr<msynccontext> context = context_instance::current();
    MSyncManager *manager = context ? context->manager : nullptr;
    if (!manager) {
        MLOG_WARN(uploadLog, QStringLiteral("No engine to retry blocked operations"));
        BlockIndex::resetRetryClock();
        delete event;
        return;
    }
    if (upload)
        manager->TryBlockedUpload(event);
    else
        manager->TryBlockedDownload(event);
}

void SyncEventFactory::retryUploads(const QStringList &localPaths)
{
    auto *event = new MUploadEvent(true);
    // An empty list still delivers an event, one without files.
    for (const QString &path : localPaths)
        event->addFile(path);
    deliver(event, true);
}

void SyncEventFactory::retryDownloads(const QList<SyncManagerMessage::SyncFile> &files)
{
    auto *event = new MDownloadEvent(true);
    for (const SyncManagerMessage::SyncFile &file : files)
        event->addFile(file);
    deliver(event, false);
}

std::shared_ptr<SharedFolderManager> SyncEventFactory::makeSharedFolderManager(
    std::shared_ptr<msynccontext> context)
{
    // Read before the std::move below, which may leave context empty and the manager out of reach.
    MSyncManager *manager = context ? context->manager : nullptr;
    auto shares = std::make_shared<SharedFolderManager>(std::move(context));
    // Without a manager the shares object is returned unconnected, and its signals go nowhere.
    if (manager) {
        QObject::connect(shares.get(),
                         &SharedFolderManager::DelayedEvent,
                         manager,
                         &MSyncManager::local_filesystem_event);
        QObject::connect(shares.get(),
                         &SharedFolderManager::SharesUpdated,
                         manager,
                         &MSyncManager::SharesUpdated);
    }
    return shares;
}

bool SyncEventFactory::loadSharedFolders(const std::shared_ptr<SharedFolderManager> &manager)
{
    if (!manager)
        return false;
    manager->reloadShares();
    // True says only that a reload was asked for, not what it found.
    return true;
}

std::shared_ptr<SyncQueue> SyncEventFactory::makeQueue(std::shared_ptr<msynccontext> context)
{
    return std::make_shared<SyncQueueAdapter>(std::move(context));
}

std::shared_ptr<FileSystemEvents> SyncEventFactory::makeFileSystemEvents()
{
    return std::make_shared<FSEvents>();
}

QObject *SyncEventFactory::makeConfirm(const MUuid &uuid, const RemovalAnswer &answer)
{
    return new MConfirmStateEvent(uuid, answer);
}

QObject *SyncEventFactory::makeLocalConfirm(const MUuid &uuid)
{
    return new MConfirmLocalStateEvent(uuid);
}

QObject *SyncEventFactory::makeUpload(const QString &localPath)
{
    return new MUploadEvent(localPath, true);
}

} // namespace MSync
