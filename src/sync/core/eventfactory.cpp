/*
 * Supplies the do-nothing answers of EventFactory and holds the one factory in use by the process.
 * The make functions here return null and loadSharedFolders returns false, except that
 * makeShareLossOf passes its call on to makeDeletePathOf. A factory is put in place with install
 * and fetched with current, both under one mutex. Until the first install, current returns null,
 * so callers have to check both the factory and what it makes.
 */
#include "sync/core/eventfactory.h"

#include "sync/core/filesystemevents.h"
#include "sync/core/shareregistry.h"
#include "sync/core/syncqueue.h"

#include <QMutex>
#include <QMutexLocker>

namespace MSync {

namespace {

QMutex g_factoryMutex; // guards g_factory
std::shared_ptr<EventFactory> g_factory;

} // namespace

EventFactory::~EventFactory() = default;

SyncQueue::~SyncQueue() = default;

ShareRegistry::~ShareRegistry() = default;

bool EventFactory::loadSharedFolders(const std::shared_ptr<SharedFolderManager> &)
{
    return false;
}

std::shared_ptr<SyncQueue> EventFactory::makeQueue(std::shared_ptr<msynccontext>)
{
    return nullptr;
}

std::shared_ptr<FileSystemEvents> EventFactory::makeFileSystemEvents()
{
    return nullptr;
}

QObject *EventFactory::makeConfirm(const MUuid &, const RemovalAnswer &)
{
    return nullptr;
}

QObject *EventFactory::makeLocalConfirm(const MUuid &)
{
    return nullptr;
}

QObject *EventFactory::makeUpload(const QString &)
{
    return nullptr;
}

ShareRegistry *EventFactory::shareRegistry(const std::shared_ptr<SharedFolderManager> &)
{
    return nullptr;
}

QObject *EventFactory::makeLocalUpload(const QString &, UploadOffer)
{
    return nullptr;
}

QObject *EventFactory::makeLocalFolderAdded(const QString &)
{
    return nullptr;
}

QObject *EventFactory::makeLocalDelete(const QString &)
{
    return nullptr;
}

QObject *EventFactory::makeLocalMove(const QString &, const QString &, bool)
{
    return nullptr;
}

QObject *EventFactory::makeClearShare(const SharedFolder &, bool)
{
    return nullptr;
}

QObject *EventFactory::makeDownload(const MNote::MNotification &)
{
    return nullptr;
}

QObject *EventFactory::makeRestore(const MNote::MNotification &)
{
    return nullptr;
}

QObject *EventFactory::makeRestoreOf(const QString &, const MUuid &)
{
    return nullptr;
}

QObject *EventFactory::makeDeletePath(const MNote::MNotification &)
{
    return nullptr;
}

QObject *EventFactory::makeDeletePathOf(const QString &, const MUuid &)
{
    return nullptr;
}

QObject *EventFactory::makeShareLossOf(const QString &remotePath, const MUuid &uuid)
{
    // The loss of a share is handled as a deletion of its remote path, so it yields whatever
    // makeDeletePathOf gives for the same path and id.
    return makeDeletePathOf(remotePath, uuid);
}

QObject *EventFactory::makeRemoteFolderAdded(const MNote::MNotification &)
{
    return nullptr;
}

QObject *EventFactory::makeMove(const MNote::MNotification &)
{
    return nullptr;
}

QObject *EventFactory::makeEmpty(const MUuid &)
{
    return nullptr;
}

QObject *EventFactory::makeConflict(const MNote::MNotification &)
{
    return nullptr;
}

std::shared_ptr<EventFactory> EventFactory::current()
{
    QMutexLocker lock(&g_factoryMutex);
    // The caller gets its own shared reference, so the factory it holds outlives a later install.
    return g_factory;
}

void EventFactory::install(std::shared_ptr<EventFactory> factory)
{
    QMutexLocker lock(&g_factoryMutex);
    // Replacing drops the previous reference while the mutex is still held. If it was the last
    // one, the old factory is destroyed right here, so its destructor must not call current or
    // install: the mutex is not recursive. Installing null leaves no factory.
    g_factory = std::move(factory);
}

} // namespace MSync
