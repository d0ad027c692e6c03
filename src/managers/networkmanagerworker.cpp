/*
 * Turns queued server requests into network tasks and reports how they end through signals. A
 * request enters m_incoming through enqueue, is sorted by workStep into m_control or m_ready, and
 * sits in m_running while its task works. The task's finished signal only notes its id;
 * processCompletions later takes the request out and reports it. Folder work runs over a
 * connection kept per mountpoint id, which activation opens and deactivation drops. The queues,
 * the running map and the connections share the data mutex, and signals are emitted with that
 * mutex held, so directly connected slots run under it.
 */
#include "managers/networkmanagerworker.h"

#include "foundation/log/logger.h"
#include "mftp/connection.h"
#include "mftp/request/launch.h"
#include "mftp/tasks/cphashtask.h"
#include "mftp/tasks/foldertasks.h"
#include "mftp/tasks/listtasks.h"
#include "mftp/tasks/maintenancetasks.h"
#include "mftp/tasks/mountpointtasks.h"
#include "mftp/tasks/sharetasks.h"

#include <QDeadlineTimer>
#include <QDebug>

namespace {
const Log::LoggerRef networkManagerWorkerLog("NMW");
} // namespace

NetworkManagerWorker::NetworkManagerWorker(const QString &user,
                                           const QString &second,
                                           const Mftp::Device &device)
    : AbstractNetworkManagerWorker(user, second, device)
{}

NetworkManagerWorker::~NetworkManagerWorker()
{
    stop(true);
    // A worker that never ran still owns the requests queued to it; running
    // tasks were released by cleanup on the worker thread.
    QMutexLocker locker(&dataMutex());
    // Requests dropped here are destroyed with no result or failure signal.
    m_incoming.clear();
    m_ready.clear();
    m_control.clear();
}

// Takes ownership at once, so the caller must not use or delete the pointer afterwards. state() is
// called before the data mutex is taken, so a caller waiting there does not keep others from the
// queues. The request is only stored; workStep sorts and starts it.
bool NetworkManagerWorker::enqueue(NetworkManagerRequest *request)
{
    RequestPtr owned(request);
    // Waits while a start or a stop of the worker is under way.
    state();
    QMutexLocker locker(&dataMutex());
    m_incoming.push_back(std::move(owned));
    return true;
}

// The hook sees each ended request before its error is judged, and what it returns replaces the
// task's own error for the retry, restore and reporting decisions alike. It is called with the
// data mutex held. An empty hook leaves the task's error as it is.
void NetworkManagerWorker::setCompletionErrorHook(ErrorHook hook)
{
    QMutexLocker locker(&dataMutex());
    m_errorHook = std::move(hook);
}

// A task that has ended still counts until processCompletions takes its request out of the map.
int NetworkManagerWorker::runningCount() const
{
    QMutexLocker locker(&dataMutex());
    return int(m_running.size());
}

int NetworkManagerWorker::connectionCount() const
{
    QMutexLocker locker(&dataMutex());
    return m_connections.size();
}

// Ids without a running request are ignored, as when cleanup emptied the map while a queued
// finished signal was still on its way.
void NetworkManagerWorker::requestFinished(int id)
{
    QMutexLocker locker(&dataMutex());
    if (m_running.count(id))
        m_finishedIds.push_back(id);
}

// Completions come first because they free places in m_running that startRequests can fill in the
// same pass. They are also handled before the isWorking check, so a pass that may no longer start
// work still reports what has ended.
void NetworkManagerWorker::workStep()
{
    processCompletions();
    if (!isWorking())
        return;
    checkConnectivity();
    // If the mutex stays busy for the whole wait, the pass gives up and the requests remain queued
    // for a later one.
    if (!dataMutex().tryLock(StartLockMsecs))
        return;
    while (!m_incoming.empty()) {
        RequestPtr request = std::move(m_incoming.front());
        m_incoming.pop_front();
        const bool control = request->operation == NetworkManagerRequest::Activate
                             || request->operation == NetworkManagerRequest::Deactivate;
        (control ? m_control : m_ready).push_back(std::move(request));
    }
    // Control requests overtake the others: with a file delete for folder 7 queued before the
    // activation of folder 7, the connection is there before the delete is launched. The incoming
    // queue is emptied beforehand, so a deactivation also finds requests that arrived in this same
    // batch.
    while (!m_control.empty()) {
        RequestPtr request = std::move(m_control.front());
        m_control.pop_front();
        applyControl(std::move(request));
    }
    startRequests();
    dataMutex().unlock();
}

// Only running tasks hold up a graceful stop. Requests still queued, including those
// processCompletions has just put back, are not waited for.
bool NetworkManagerWorker::gracefulStopDone()
{
    // The work step no longer runs during a graceful stop: completions that
    // arrive meanwhile are reported here.
    processCompletions();
    QMutexLocker locker(&dataMutex());
    return m_running.empty();
}

void NetworkManagerWorker::cleanup()
{
    {
        QMutexLocker locker(&dataMutex());
        // Tasks left by an immediate stop belong to this thread's access
        // manager: release them here, with nothing reported.
        for (auto &entry : m_running) {
            if (entry.second->task) {
                // Disconnecting before the abort keeps the finished signal that the abort may
                // cause from reaching this worker.
                entry.second->task->disconnect(this);
                entry.second->task->abort();
            }
        }
        m_running.clear();
        m_finishedIds.clear();
        m_closing.clear();
    }
    // Runs once the block above has destroyed the running tasks and let go of the data mutex.
    AbstractNetworkManagerWorker::cleanup();
}

void NetworkManagerWorker::applyControl(RequestPtr request)
{
    if (request->operation == NetworkManagerRequest::Activate)
        activate(std::move(request));
    else
        deactivate(std::move(request));
}

// With allowSyncDevice set, a sync folder is addressed under the device named in its mountpoint
// and the type "wat"; otherwise the worker's own device name and type are used. The sid is the own
// device's in both cases.
ServerPath NetworkManagerWorker::rootFor(const Mountpoint &mountpoint, bool allowSyncDevice) const
{
    const bool syncFolder = allowSyncDevice && mountpoint.type == Mountpoint::SyncFolder;
    return ServerPath(syncFolder ? mountpoint.device : device().name,
                      QString(),
                      syncFolder ? QStringLiteral("wat") : device().type,
                      device().sid,
                      mountpoint.name,
                      mountpoint.path);
}

// Takes the folder id from request->mountpoint.id, whereas deactivate and launch use
// request->mountpointId, so both must be filled in to match. A connection that still fits is kept;
// a sync folder whose connection was made by launch gets a new one, because launch makes it with
// the sync flag off. The available signal goes out either way.
void NetworkManagerWorker::activate(RequestPtr request)
{
    const int id = request->mountpoint.id;
    const bool sync = request->mountpoint.type == Mountpoint::SyncFolder;
    const ServerPath root = rootFor(request->mountpoint, true);
    // A connection made for the folder's creation addresses it as the
    // creation did (its name then, the device's root for the sync folder):
    // one that differs is made anew. Its tasks keep their own root.
    const auto known = m_connections.value(id);
    if (!known || known->isSync() != sync || known->root().remoteRoot() != root.remoteRoot()
        || known->root().localRoot != root.localRoot)
        m_connections
            .insert(id, std::make_shared<Mftp::Connection>(networkAccessManager(), root, sync));
    emit available(id);
}

// Drops the connection and the folder's waiting requests, the latter without any signal, and
// aborts its running tasks. The folder is reported unavailable only when those tasks have ended:
// with tasks 11 and 12 running for folder 5, m_closing[5] becomes {11, 12} and processCompletions
// emits unavailable(5) after taking out the second. With nothing running the signal goes out here.
void NetworkManagerWorker::deactivate(RequestPtr request)
{
    const int id = request->mountpointId;
    m_connections.remove(id);
    for (auto it = m_ready.begin(); it != m_ready.end();) {
        if ((*it)->mountpointId == id)
            it = m_ready.erase(it);
        else
            ++it;
    }
    QSet<int> aborted;
    for (auto &entry : m_running) {
        if (entry.second->mountpointId != id)
            continue;
        aborted.insert(entry.first);
        // The task reports its end queued, after this pass let go of the mutex.
        if (entry.second->task)
            entry.second->task->abort();
    }
    if (aborted.isEmpty())
        emit unavailable(id);
    else
        m_closing[id].unite(aborted);
}

void NetworkManagerWorker::startRequests()
{
    // In other check states the ready requests simply wait; activations and deactivations have
    // already been applied by then.
    const int check = checkState();
    if (check != CheckIdle && check != CheckQuarantined)
        return;
    while (int(m_running.size()) < MaxRunning && !m_ready.empty()) {
        RequestPtr request = std::move(m_ready.front());
        m_ready.pop_front();
        Mftp::NetworkRequest *task = launch(*request);
        // launch has already emitted the failure. The request is destroyed here and takes up no
        // running place.
        if (!task)
            continue;
        // Queued: a task that ends inside start or abort must not re-enter
        // the data mutex this pass holds.
        connect(task,
                &Mftp::NetworkRequest::finished,
                this,
                &NetworkManagerWorker::requestFinished,
                Qt::QueuedConnection);
        request->task.reset(task);
        // Keyed by the task's id because the finished signal hands over nothing else to find the
        // request by.
        m_running[task->id()] = std::move(request);
    }
}

Mftp::NetworkRequest *NetworkManagerWorker::launch(NetworkManagerRequest &request)
{
    using R = NetworkManagerRequest;
    // The lookup comes before the kind is examined, so a task request must carry an id that has no
    // connection, such as the default -1. With a connected folder's id, a backup confirm would go
    // to launchOnConnection and be refused.
    const auto connection = m_connections.value(request.mountpointId);
    if (connection)
        return launchOnConnection(*connection, request);

    if (request.kind == R::MountpointRequest
        && (request.operation == R::Create || request.operation == R::Delete)) {
        const auto created = std::make_shared<Mftp::Connection>(networkAccessManager(),
                                                                rootFor(request.mountpoint, false),
                                                                false);
        // Creating and deleting work on folders that were never activated, so the connection is
        // made here. It is stored because a create that ends incomplete is followed by a restore,
        // which needs to find it.
        m_connections.insert(request.mountpointId, created);
        if (request.operation == R::Create)
            return created->createMountpoint();
        return created->deleteMountpoint();
    }

    if (request.kind == R::TaskRequest) {
        switch (request.operation) {
        case R::BackupConfirm: {
            auto data = std::make_shared<Mftp::BackupConfirmData>();
            data->deviceName = device().name;
            data->mountpointName = request.mountpoint.name;
            // No database path: every check's store picks a private file.
            return Mftp::launch<Mftp::GetBackupConfirmInfoTask>(data, networkAccessManager());
        }
        case R::ReuploadList:
            return Mftp::launch<Mftp::GetReuploadListTask>(networkAccessManager());
        case R::MaintenanceTasks:
            return Mftp::launch<Mftp::GetMaintananceTaskTask>(networkAccessManager());
        default:
            break;
        }
    }

    // A refused request yields only this failure signal, not its usual result signal. A file
    // delete for folder 4 before its activation, for example, ends here with 4 and the current
    // number of connections in the text.
    const Error
        refused(Error::UnavailableMountpoint,
                QStringLiteral(
                    "This mountpoint (%1) has not been activated by the mountpoint manager(%2)")
                    .arg(request.mountpointId)
                    .arg(m_connections.size()));
    emit failure(refused);
    return nullptr;
}

// Picks the task by operation and, where it matters, by kind; a combination that breaks out of the
// switch is refused like an unknown operation. The task class chosen here must match the cast
// emitResult makes for the same operation.
Mftp::NetworkRequest *NetworkManagerWorker::launchOnConnection(Mftp::Connection &connection,
                                                               NetworkManagerRequest &request)
{
    using R = NetworkManagerRequest;
    const bool file = request.kind == R::FileRequest;
    const bool folder = request.kind == R::FolderRequest;
    const bool mountpoint = request.kind == R::MountpointRequest;
    switch (request.operation) {
    case R::Delete:
        if (file) {
            Mftp::FileMetaData meta;
            meta.localPath = request.path;
            return connection.deleteFile(meta);
        }
        if (folder)
            return connection.deleteDir(request.path);
        return connection.deleteMountpoint();
    case R::Restore:
        if (mountpoint)
            return connection.restoreMountpoint();
        break;
    case R::Move:
        if (file || folder)
            return connection.move(request.path, request.path2, folder);
        break;
    case R::Create:
        if (folder)
            return connection.createFolder(request.path);
        break;
    case R::ModeList:
        if (mountpoint)
            return connection.modeList(request.path);
        break;
    case R::IncompleteFiles:
        return connection.incompleteFiles(request.path);
    case R::ListShares:
        return connection.listFolderShares();
    case R::ClearShare:
        return connection.clearShare(request.clearShareData);
    case R::CreateShare:
        return connection.createSharedFolder(request.createShareData);
    case R::Cphash:
        return connection.cphash(request.metaData, request.cphashData);
    default:
        break;
    }
    const Error refused(Error::InvalidRequest,
                        QStringLiteral(
                            "The request type '%1 : %2 : %3' was not understood by the worker")
                            .arg(request.operation)
                            .arg(request.kind)
                            .arg(request.path));
    emit failure(refused);
    return nullptr;
}

void NetworkManagerWorker::processCompletions()
{
    // Collected while the mutex is held and handed over after its release, since requeue takes the
    // mutex itself and first waits on the worker's state.
    std::vector<RequestPtr> again;
    {
        QMutexLocker locker(&dataMutex());
        while (!m_finishedIds.empty()) {
            const int id = m_finishedIds.front();
            m_finishedIds.pop_front();
            auto found = m_running.find(id);
            // An id noted twice finds its request gone the second time.
            if (found == m_running.end()) {
                qDebug() << Q_FUNC_INFO << "Completed but not in queue" << id;
                continue;
            }
            RequestPtr request = std::move(found->second);
            m_running.erase(found);
            Error error = request->task ? request->task->requestError() : Error();
            if (m_errorHook)
                error = m_errorHook(*request, error);

            using R = NetworkManagerRequest;
            const bool mountpointDelete =
                request->kind == R::MountpointRequest && request->operation == R::Delete;
            auto closing = m_closing.find(request->mountpointId);
            // Tasks aborted by deactivate end here, ahead of the retry check, so they are not
            // started again for a closed folder. Their usual result signal is left out, and an
            // error goes out only as failure. A mountpoint delete is let through so that its
            // removal is still reported.
            if (!mountpointDelete && closing != m_closing.end() && closing->contains(id)) {
                qDebug() << "OPS1";
                closing->remove(id);
                if (closing->isEmpty()) {
                    // The key is read before the erase, which invalidates the iterator.
                    const int folder = closing.key();
                    m_closing.erase(closing);
                    emit unavailable(folder);
                }
                if (error.type() != Error::NoError)
                    emit failure(error);
                continue;
            }

            if (error.type() == Error::NetworkDisabled && request->retries < MaxRetries) {
                MLOG_TRACE(networkManagerWorkerLog,
                           QStringLiteral("Retrying request due to disabled network object"));
                // Frees the ended task; the count stays with the request. Once retries reaches
                // MaxRetries, the same error falls through to normal reporting.
                request->task.reset();
                ++request->retries;
                again.push_back(std::move(request));
                continue;
            }

            // A create that ends incomplete is carried on as a restore instead of being reported.
            // The restore's own outcome is later emitted as created, so the receiver does not see
            // the switch.
            if (error.type() == Error::Incomplete && request->kind == R::MountpointRequest
                && request->operation == R::Create) {
                auto restore =
                    std::make_unique<NetworkManagerRequest>(R::MountpointRequest, R::Restore);
                restore->mountpoint = request->mountpoint;
                restore->mountpointId = request->mountpointId;
                restore->path = request->path;
                restore->parentId = request->parentId;
                restore->sync = request->sync;
                again.push_back(std::move(restore));
                continue;
            }

            // A failed request is announced twice: by its own result signal and by the general
            // failure signal.
            emitResult(*request, error);
            if (error.type() != Error::NoError)
                emit failure(error);
        }
    }
    requeue(std::move(again));
}

// Requests join the back of m_incoming, behind those already waiting. The data mutex is taken anew
// for each one, so it is not held while state() waits.
void NetworkManagerWorker::requeue(std::vector<RequestPtr> requests)
{
    for (RequestPtr &request : requests) {
        state(); // waits while a start or a stop holds the state mutex
        QMutexLocker locker(&dataMutex());
        m_incoming.push_back(std::move(request));
    }
}

// Requests come here from m_running, where each was stored with its task, so the task pointer is
// set. The static casts are unchecked and rely on launch and launchOnConnection pairing each
// operation with the same task class; change both sides together.
void NetworkManagerWorker::emitResult(NetworkManagerRequest &request, const Error &error)
{
    using R = NetworkManagerRequest;
    Mftp::NetworkRequest *task = request.task.get();
    const QString description = task ? task->describe() : QString();
    const bool folder = request.kind == R::FolderRequest;
    switch (request.kind) {
    case R::MountpointRequest:
        switch (request.operation) {
        case R::Delete:
            // The connection goes whatever the error, so after a failed delete the folder has none
            // until it is activated or another create or delete makes one.
            m_connections.remove(request.mountpointId);
            emit removed(request.mountpoint, error);
            return;
        case R::Create:
        case R::Restore:
            emit created(request.mountpoint, error);
            return;
        case R::ModeList:
            emit listed(static_cast<Mftp::ModeListTask *>(task)->result(), error);
            return;
        case R::ListShares:
            emit gotshares(static_cast<Mftp::listFolderSharesTask *>(task)->result(), error);
            return;
        case R::ClearShare:
            // This signal and createdshare have no error argument; the failure signal sent by
            // processCompletions carries it.
            emit clearedshare(static_cast<Mftp::ClearShareRequest *>(task)->data());
            return;
        case R::CreateShare:
            emit createdshare(static_cast<Mftp::CreateSharedFolderTask *>(task)->data());
            return;
        case R::IncompleteFiles:
            emit incomplete(static_cast<Mftp::IncompleteFilesTask *>(task)->result(), error);
            return;
        default:
            emit failure(
                Error(Error::InvalidRequest,
                      QStringLiteral("Mountpoint request had no handler : %1").arg(description)));
            return;
        }
    case R::TaskRequest:
        switch (request.operation) {
        case R::BackupConfirm:
            emit gotbackupconfirmlist(static_cast<Mftp::GetBackupConfirmInfoTask *>(task)->result(),
                                      error);
            return;
        case R::ReuploadList:
            emit gotreuploadlist(static_cast<Mftp::GetReuploadListTask *>(task)->result(), error);
            return;
        case R::MaintenanceTasks:
            emit gotmaintanencetasks(static_cast<Mftp::GetMaintananceTaskTask *>(task)->result(),
                                     error);
            return;
        default:
            return;
        }
    default: // file and folder requests
        switch (request.operation) {
        case R::Delete:
            emit removed(request.mountpointId,
                         request.path,
                         request.id,
                         request.parentId,
                         folder,
                         request.sync,
                         error);
            return;
        case R::Move:
            emit renamed(request.mountpointId,
                         request.path,
                         request.path2,
                         request.id,
                         request.parentId,
                         folder,
                         request.sync,
                         error);
            return;
        case R::Create:
            if (folder) {
                emit created(request.mountpointId,
                             request.path,
                             request.id,
                             request.parentId,
                             request.sync,
                             error);
                return;
            }
            break;
        case R::Cphash:
            if (!folder) {
                auto data = static_cast<Mftp::CphashTask *>(task)->data();
                // The posted signal has no error argument either, so the error is put into the
                // data first. A null data pointer is still emitted, and receivers must expect it.
                if (data)
                    data->take(error);
                emit posted(data);
                return;
            }
            break;
        default:
            break;
        }
        emit failure(
            Error(Error::InvalidRequest,
                  folder ? QStringLiteral("Folder request was not understood by the server : %1")
                               .arg(description)
                         : QStringLiteral("File request was not understood by the server : %1")
                               .arg(description)));
        return;
    }
}
