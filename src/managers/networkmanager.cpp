/*
 * Stands between the message bus and the network worker. Incoming messages are sorted by type,
 * turned into requests and queued on the worker; the worker's signals come back to the slots here,
 * which each wrap one outcome in a NetworkManagerMessage and publish it. The one piece of state
 * shared between the handlers is m_lockError: exception messages set it, and it decides whether a
 * removal found by a scan goes to the worker or is answered at once with the lock error.
 */
#include "managers/networkmanager.h"

#include "foundation/log/logger.h"
#include "managers/message.h"
#include "managers/messages/exceptionmanagermessage.h"
#include "managers/messages/mountpointmessage.h"
#include "managers/messages/scanmanagermessage.h"
#include "managers/messages/taskmanagermessage.h"
#include "managers/networkmanagerworker.h"

#include <QDebug>

namespace {
const Log::LoggerRef networkManagerLog("NM");
} // namespace

NetworkManager::NetworkManager(const QString &user,
                               const QString &second,
                               const Mftp::Device &device,
                               QObject *parent)
    : AbstractManager(new NetworkManagerWorker(user, second, device), parent)
{
    // Done before the connections, so that the argument types have their names by the time a
    // signal is delivered through a queue.
    registerMetaTypes();
    using W = NetworkManagerWorker;
    using M = NetworkManager;
    W *w = networkWorker();
    // created and removed each exist in two forms, one for a whole mountpoint and one for an entry
    // inside it. qOverload picks the form by its parameters; the bare member address would be
    // ambiguous and not compile.
    connect(w,
            qOverload<Mountpoint, Error>(&W::created),
            this,
            qOverload<Mountpoint, Error>(&M::created));
    connect(w,
            qOverload<Mountpoint, Error>(&W::removed),
            this,
            qOverload<Mountpoint, Error>(&M::removed));
    connect(w,
            qOverload<int, QString, int, int, bool, bool, Error>(&W::removed),
            this,
            qOverload<int, QString, int, int, bool, bool, Error>(&M::removed));
    connect(w, &W::renamed, this, &M::renamed);
    connect(w,
            qOverload<int, QString, int, int, bool, Error>(&W::created),
            this,
            qOverload<int, QString, int, int, bool, Error>(&M::created));
    connect(w, &W::failure, this, &M::failure);
    connect(w, &W::listed, this, &M::listed);
    connect(w, &W::gotshares, this, &M::gotshares);
    connect(w, &W::posted, this, &M::posted);
    connect(w, &W::incomplete, this, &M::incomplete);
    connect(w, &W::clearedshare, this, &M::clearedshare);
    connect(w, &W::createdshare, this, &M::createdshare);
    connect(w, &W::available, this, &M::available);
    connect(w, &W::unavailable, this, &M::unavailable);
    connect(w, &W::gotmaintanencetasks, this, &M::gotmaintanencetasks);
    connect(w, &W::gotreuploadlist, this, &M::gotreuploadlist);
    connect(w, &W::gotbackupconfirmlist, this, &M::gotbackupconfirmlist);
}

NetworkManagerWorker *NetworkManager::networkWorker() const
{
    // The cast is unchecked. It holds because the constructor gives the base class a
    // NetworkManagerWorker and nothing else.
    return static_cast<NetworkManagerWorker *>(worker());
}

void NetworkManager::registerMetaTypes()
{
    // Each name must match the type as written in the signals, namespace included. Registering the
    // same type again under the same name does no harm, so several managers may do so.
    Mountpoint::registerMetaTypes();
    qRegisterMetaType<Error>("Error");
    // Registering the vector also registers its conversion to a sequential
    // iterable.
    qRegisterMetaType<std::vector<QString>>("std::vector<QString>");
    qRegisterMetaType<std::shared_ptr<Mftp::ConfirmfileStore>>(
        "std::shared_ptr<Mftp::ConfirmfileStore>");
    qRegisterMetaType<std::shared_ptr<Mftp::FileList>>("std::shared_ptr<Mftp::FileList>");
    qRegisterMetaType<std::shared_ptr<Mftp::ModeListResult>>(
        "std::shared_ptr<Mftp::ModeListResult>");
    qRegisterMetaType<std::shared_ptr<Mftp::SharedFolderList>>(
        "std::shared_ptr<Mftp::SharedFolderList>");
    qRegisterMetaType<std::shared_ptr<Mftp::CreateShareRequestData>>(
        "std::shared_ptr<Mftp::CreateShareRequestData>");
    qRegisterMetaType<std::shared_ptr<Mftp::RemoveShareRequestData>>(
        "std::shared_ptr<Mftp::RemoveShareRequestData>");
    qRegisterMetaType<std::shared_ptr<Mftp::CphashRequestData>>(
        "std::shared_ptr<Mftp::CphashRequestData>");
}

void NetworkManager::processInbox()
{
    // Runs until take() returns null, so one call works off everything that is waiting, in the
    // order take() delivers it. Types without a case are dropped silently.
    while (const Message *message = take()) {
        switch (message->type()) {
        case Message::MountpointMessage:
            handleMountpointMessage(*message);
            break;
        case Message::ScanManager:
            handleScanManagerMessage(*message);
            break;
        case Message::TaskManager:
            handleTaskManagerMessage(*message);
            break;
        case Message::ExceptionManager:
            handleExceptionManagerMessage(*message);
            break;
        default:
            break;
        }
    }
}

// Turns folder actions into Create, Delete, Activate or Deactivate requests. Actions that need no
// server work, such as ScanMountpoint or AddExcludes, end in the default branch.
void NetworkManager::handleMountpointMessage(const Message &message)
{
    const auto *content = message.contentAs<MountpointMessage>();
    if (!content)
        return;
    using R = NetworkManagerRequest;
    const bool sync = content->mountpoint.type == Mountpoint::SyncFolder;
    // Copies the folder into the request and repeats its id and path in the request's own fields,
    // so the request does not depend on the message after this call.
    const auto make = [sync](int operation, const Mountpoint &folder) {
        auto request = std::make_unique<R>(R::MountpointRequest, operation);
        request->mountpoint = folder;
        request->mountpointId = folder.id;
        request->path = folder.path;
        request->sync = sync;
        return request;
    };
    switch (content->action) {
    case MountpointMessage::AddRemote:
        queue(make(R::Create, content->mountpoint));
        break;
    case MountpointMessage::DeleteRemote:
        queue(make(R::Delete, content->mountpoint));
        break;
    case MountpointMessage::StartMountpoint:
        queue(make(R::Activate, content->mountpoint));
        break;
    // The message's shutdown flag is not passed on: the worker gets the same Deactivate request
    // either way.
    case MountpointMessage::StopMountpoint:
        queue(make(R::Deactivate, content->mountpoint));
        break;
    // One request per folder in list order: three folders give three Activate requests, an empty
    // list gives none.
    case MountpointMessage::StartMountpoints:
        for (const Mountpoint &folder : content->mountpoints)
            queue(make(R::Activate, folder));
        break;
    default:
        break;
    }
}

// Picks the entries that a scan found removed on disk and asks for their removal on the server.
// Added and updated entries are passed over here.
void NetworkManager::handleScanManagerMessage(const Message &message)
{
    const auto *content = message.contentAs<ScanManagerMessage>();
    if (!content || content->kind() != ScanManagerMessage::Found || !content->findings())
        return;
    using Finding = ScanManagerMessage::ScanFinding;
    // findings() returns a temporary pointer that is gone before the first pass. The list stays
    // alive because the message holds its own reference to it.
    for (const std::shared_ptr<Finding> &finding : *content->findings()) {
        if (!finding || finding->action != ScanManagerMessage::Removed)
            continue;
        const bool locked = m_lockError.isWriteLocked();
        qDebug() << "Removed on disk" << finding->path << "write-locked" << locked;
        const bool folder = finding->kind == Finding::Folder;
        // While writing is locked nothing is queued. The same slot that takes the worker's answers
        // is called directly, so subscribers still get a Removed message for the entry, carrying
        // the lock error instead of a server result. The literal false is the sync argument.
        if (locked) {
            removed(finding->mountpoint,
                    finding->path,
                    finding->id,
                    finding->parent,
                    folder,
                    false,
                    m_lockError);
            continue;
        }
        // Only the kind Folder (2) makes a FolderRequest; File (1) and also Other (0) become a
        // FileRequest.
        auto request =
            std::make_unique<NetworkManagerRequest>(folder ? NetworkManagerRequest::FolderRequest
                                                           : NetworkManagerRequest::FileRequest,
                                                    NetworkManagerRequest::Delete);
        request->mountpointId = content->mountpointId();
        request->path = finding->path;
        // The row ids go along with the request; the Removed message has matching fields for them.
        request->id = finding->id;
        request->parentId = finding->parent;
        queue(std::move(request));
    }
}

// Queues the list requests of the task manager. In these requests path holds a label for the task
// and not a location. Reupload and the folder start and stop actions are ignored here.
void NetworkManager::handleTaskManagerMessage(const Message &message)
{
    const auto *content = message.contentAs<TaskManagerMessage>();
    if (!content)
        return;
    using R = NetworkManagerRequest;
    switch (content->action) {
    case TaskManagerMessage::GetTaskList: {
        auto request = std::make_unique<R>(R::TaskRequest, R::MaintenanceTasks);
        request->path = QStringLiteral("GetMaintanenceTaskList");
        queue(std::move(request));
        break;
    }
    case TaskManagerMessage::GetBackupConfirm:
        for (const Mountpoint &folder : content->mountpoints) {
            auto request = std::make_unique<R>(R::TaskRequest, R::BackupConfirm);
            request->mountpoint = folder;
            // The folder path makes the label differ per folder. It is appended without a
            // separator: "/data" gives "BackupConfirmTask/data".
            request->path = QStringLiteral("BackupConfirmTask") + folder.path;
            queue(std::move(request));
        }
        break;
    case TaskManagerMessage::GetReuploadList: {
        auto request = std::make_unique<R>(R::TaskRequest, R::ReuploadList);
        request->path = QStringLiteral("ReuploadTask");
        queue(std::move(request));
        break;
    }
    default:
        break;
    }
}

void NetworkManager::handleExceptionManagerMessage(const Message &message)
{
    const auto *content = message.contentAs<ExceptionManagerMessage>();
    if (!content)
        return;
    // Both actions replace the stored error as a whole. A later error that is not write-locked
    // therefore lets removals through again, with no separate unlock step. Requests queued earlier
    // are not called back.
    if (content->action == ExceptionManagerMessage::Locked
        || content->action == ExceptionManagerMessage::LockChanged) {
        m_lockError = content->error;
        MLOG_TRACE(networkManagerLog, QStringLiteral("lock? %1").arg(m_lockError.toString()));
    }
}

void NetworkManager::queue(std::unique_ptr<NetworkManagerRequest> request)
{
    // Ownership leaves the unique_ptr here, so nothing on this side frees the request or may use
    // it after this call.
    networkWorker()->enqueue(request.release());
}

// The common exit of all outcome slots. The content is moved into the message, so a slot must have
// filled every field before calling this.
void NetworkManager::publishMessage(std::unique_ptr<NetworkManagerMessage> content)
{
    publish(std::make_unique<Message>(Message::NetworkManager, std::move(content)));
}

// Published on failure as well as on success; the reader tells them apart by the error. The path
// field stays empty, as the folder's own path is inside mountpoint.
void NetworkManager::created(Mountpoint mountpoint, Error error)
{
    auto m =
        std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::MountpointCreated, error);
    m->mountpointId = mountpoint.id;
    m->mountpoint = mountpoint;
    m->scope = NetworkManagerMessage::MountpointScope;
    publishMessage(std::move(m));
}

void NetworkManager::removed(Mountpoint mountpoint, Error error)
{
    auto m =
        std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::MountpointRemoved, error);
    m->mountpointId = mountpoint.id;
    m->mountpoint = mountpoint;
    m->scope = NetworkManagerMessage::MountpointScope;
    publishMessage(std::move(m));
}

// Reached in two ways: by the worker's signal after a removal was tried, and directly from
// handleScanManagerMessage when the lock forbids it. Subscribers see the same kind of message in
// both cases.
void NetworkManager::removed(int mountpoint,
                             QString path,
                             int id,
                             int parentid,
                             bool folder,
                             bool sync,
                             Error error)
{
    auto m = std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::Removed, error);
    m->mountpointId = mountpoint;
    m->path = path;
    m->id = id;
    m->parentId = parentid;
    m->sync = sync;
    // Readers have only the scope to tell a folder (2) from a file (3).
    m->scope = folder ? NetworkManagerMessage::FolderScope : NetworkManagerMessage::FileScope;
    publishMessage(std::move(m));
}

void NetworkManager::renamed(int mountpoint,
                             QString path,
                             QString path2,
                             int id,
                             int parentid,
                             bool folder,
                             bool sync,
                             Error error)
{
    // The row ids are not passed on: id and parentId stay -1 in a Renamed message, so a reader has
    // to find the entry by its mountpoint and the two paths.
    Q_UNUSED(id)
    Q_UNUSED(parentid)
    auto m = std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::Renamed, error);
    m->mountpointId = mountpoint;
    m->path = path;
    m->path2 = path2;
    m->sync = sync;
    m->scope = folder ? NetworkManagerMessage::FolderScope : NetworkManagerMessage::FileScope;
    publishMessage(std::move(m));
}

// The form for a folder inside a mountpoint. It has its own action, FolderCreated, so that readers
// do not confuse it with the creation of a mountpoint.
void NetworkManager::created(int mountpoint,
                             QString path,
                             int id,
                             int parentid,
                             bool sync,
                             Error err)
{
    auto m = std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::FolderCreated, err);
    m->mountpointId = mountpoint;
    m->path = path;
    m->id = id;
    m->parentId = parentid;
    m->sync = sync;
    m->scope = NetworkManagerMessage::FolderScope;
    publishMessage(std::move(m));
}

void NetworkManager::failure(Error error)
{
    auto m = std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::Failure, error);
    // Marks an error that belongs to no folder or file; mountpointId stays -1.
    m->scope = NetworkManagerMessage::NoScope;
    publishMessage(std::move(m));
}

void NetworkManager::listed(std::shared_ptr<Mftp::ModeListResult> result, Error err)
{
    auto m = std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::Listed, err);
    // The pointer is passed on unchecked, null included, so a reader must test it before use. No
    // mountpointId is set, although the scope is MountpointScope.
    m->modeList = std::move(result);
    m->scope = NetworkManagerMessage::MountpointScope;
    publishMessage(std::move(m));
}

void NetworkManager::gotshares(std::shared_ptr<Mftp::SharedFolderList> result, Error err)
{
    auto m = std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::Shares, err);
    m->shares = std::move(result);
    m->scope = NetworkManagerMessage::MountpointScope;
    publishMessage(std::move(m));
}

namespace {
// Serves the three slots whose signal has no Error argument and whose result object carries the
// code and text itself. A null result gives a default Error, so the reader of such a message has
// to check the data pointer too.
Error outcomeError(const Mftp::RequestOutcome *outcome)
{
    if (!outcome)
        return Error();
    return Error(Error::ErrorType(outcome->errorCode), outcome->errorMessage);
}
} // namespace

void NetworkManager::posted(std::shared_ptr<Mftp::CphashRequestData> result)
{
    // The error is read before the result is moved below. In the opposite order result.get() would
    // be null and the server's error would be lost.
    auto m = std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::Posted,
                                                     outcomeError(result.get()));
    m->cphashData = std::move(result);
    m->scope = NetworkManagerMessage::FileScope;
    publishMessage(std::move(m));
}

void NetworkManager::incomplete(std::shared_ptr<Mftp::FileList> result, Error err)
{
    auto m = std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::Incomplete, err);
    m->incompleteFiles = std::move(result);
    m->scope = NetworkManagerMessage::MountpointScope;
    publishMessage(std::move(m));
}

void NetworkManager::clearedshare(std::shared_ptr<Mftp::RemoveShareRequestData> result)
{
    // As in posted(), the error must be taken while result still holds the object.
    auto m = std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::ShareCleared,
                                                     outcomeError(result.get()));
    m->clearShareData = std::move(result);
    m->scope = NetworkManagerMessage::MountpointScope;
    publishMessage(std::move(m));
}

void NetworkManager::createdshare(std::shared_ptr<Mftp::CreateShareRequestData> result)
{
    auto m = std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::ShareCreated,
                                                     outcomeError(result.get()));
    m->createShareData = std::move(result);
    m->scope = NetworkManagerMessage::MountpointScope;
    publishMessage(std::move(m));
}

void NetworkManager::available(int id)
{
    // Availability is a plain state report: the action carries the news, the id names the folder,
    // and the error is a default one.
    auto m = std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::Available, Error());
    m->mountpointId = id;
    m->scope = NetworkManagerMessage::MountpointScope;
    publishMessage(std::move(m));
}

void NetworkManager::unavailable(int id)
{
    auto m = std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::Unavailable, Error());
    m->mountpointId = id;
    m->scope = NetworkManagerMessage::MountpointScope;
    publishMessage(std::move(m));
}

void NetworkManager::gotmaintanencetasks(std::vector<QString> tasks, Error err)
{
    auto m = std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::MaintenanceTasks, err);
    // The scope is left at -1 here and in the two slots below, since these lists are told apart by
    // action alone.
    m->strings = std::move(tasks);
    publishMessage(std::move(m));
}

void NetworkManager::gotreuploadlist(std::vector<QString> checksums, Error err)
{
    auto m = std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::ReuploadList, err);
    // Shares the strings field with the maintenance tasks; only the action says that these are
    // checksums.
    m->strings = std::move(checksums);
    publishMessage(std::move(m));
}

void NetworkManager::gotbackupconfirmlist(std::shared_ptr<Mftp::ConfirmfileStore> results,
                                          Error err)
{
    auto m = std::make_unique<NetworkManagerMessage>(NetworkManagerMessage::BackupConfirmList, err);
    // No folder id is set on the message, although the requests were made one per folder.
    m->confirmFiles = std::move(results);
    publishMessage(std::move(m));
}
