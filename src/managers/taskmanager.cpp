/*
 * Connects the message bus with the worker that runs maintenance tasks. The worker's signals
 * become bus messages that ask for a task list or for checksums, and the network manager's answers
 * come back through processInbox and go to the worker. Lists pushed by the service enter the
 * worker by the same calls as those answers. The one piece of state kept here is the pushed
 * checksum list, which waits until the worker asks for it.
 */
#include "managers/taskmanager.h"

#include "managers/message.h"
#include "managers/messages/mountpointmessage.h"
#include "managers/messages/networkmanagermessage.h"
#include "managers/messages/taskmanagermessage.h"
#include "managers/taskmanagerworker.h"

namespace {

// The task list that starts a re-upload task.
std::vector<QString> uploadChecksumsList()
{
    return {QStringLiteral("UPLOAD_CHECKSUMS")};
}

} // namespace

Taskmanager::Taskmanager(const QString &dataDir, QObject *parent)
    : AbstractManager(new TaskManagerWorker(dataDir), parent)
{
    // A queued connection copies its arguments by registered type name, so signals carrying this
    // vector need the registration to cross threads.
    qRegisterMetaType<std::vector<QString>>("std::vector<QString>");
    TaskManagerWorker *worker = taskWorker();
    connect(worker, &TaskManagerWorker::get_tasks, this, &Taskmanager::get_tasks);
    connect(worker,
            &TaskManagerWorker::get_reupload_checksums,
            this,
            &Taskmanager::get_reupload_checksums);
    connect(worker, &TaskManagerWorker::reupload_please, this, &Taskmanager::reupload_please);
}

TaskManagerWorker *Taskmanager::taskWorker() const
{
    // The cast is unchecked; it holds because the constructor hands a TaskManagerWorker to the
    // base class.
    return static_cast<TaskManagerWorker *>(worker());
}

void Taskmanager::processInbox()
{
    // Messages of other types are taken too: taking counts them as read, which lets their
    // publisher purge them.
    while (const Message *message = take()) {
        switch (message->type()) {
        case Message::MountpointMessage:
            handleMountpointMessage(*message);
            break;
        case Message::NetworkManager:
            handleNetworkManagerMessage(*message);
            break;
        default:
            break;
        }
    }
}

void Taskmanager::handleMountpointMessage(const Message &message)
{
    const auto *content = message.contentAs<MountpointMessage>();
    if (!content)
        return;
    switch (content->action) {
    case MountpointMessage::StartMountpoint:
        publishTaskMessage(TaskManagerMessage::FolderStarted, content->mountpointId);
        break;
    case MountpointMessage::StopMountpoint:
        publishTaskMessage(TaskManagerMessage::FolderStopped, content->mountpointId);
        break;
    case MountpointMessage::AllIdle:
        // Emitted on this thread, so get_tasks runs at once, within this pass.
        emit taskWorker()->get_tasks();
        break;
    default:
        break;
    }
}

void Taskmanager::handleNetworkManagerMessage(const Message &message)
{
    const auto *content = message.contentAs<NetworkManagerMessage>();
    if (!content)
        return;
    switch (content->action) {
    case NetworkManagerMessage::MaintenanceTasks:
        // The error travels with the strings unexamined, so a failed answer reaches the worker as
        // well.
        taskWorker()->addTaskList(content->error, content->strings);
        break;
    case NetworkManagerMessage::ReuploadList:
        taskWorker()->addReuploadList(content->error, content->strings);
        break;
    case NetworkManagerMessage::BackupConfirmList:
        taskWorker()->addConfirmList(content->error, content->confirmFiles);
        break;
    default:
        break;
    }
}

void Taskmanager::publishTaskMessage(int action, int mountpointId)
{
    // Requests that concern no particular folder pass -1 as the mountpoint id.
    publish(std::make_unique<Message>(Message::TaskManager,
                                      std::make_unique<TaskManagerMessage>(action, mountpointId)));
}

void Taskmanager::get_tasks()
{
    publishTaskMessage(TaskManagerMessage::GetTaskList, -1);
}

void Taskmanager::get_reupload_checksums()
{
    if (m_pendingChecksums.empty()) {
        publishTaskMessage(TaskManagerMessage::GetReuploadList, -1);
        return;
    }
    std::vector<QString> checksums;
    // The swap empties the member, so a pushed list is served once; the next request goes over the
    // bus again.
    checksums.swap(m_pendingChecksums);
    taskWorker()->addReuploadList(Error(), checksums);
}

void Taskmanager::start_get_checksumlist()
{
    taskWorker()->addTaskList(Error(), uploadChecksumsList());
}

void Taskmanager::start_get_checksum(std::vector<QString> checksums)
{
    // Stored before the task is added, so the list is in place when the task asks for its
    // checksums. An empty push leaves nothing pending, and that request then goes to the network
    // manager.
    m_pendingChecksums = std::move(checksums);
    taskWorker()->addTaskList(Error(), uploadChecksumsList());
}

void Taskmanager::reupload_please(bool sync, std::vector<QPair<QString, QString>> files)
{
    if (sync) {
        emit please_reupload(files);
        return;
    }
    auto content = std::make_unique<TaskManagerMessage>(TaskManagerMessage::Reupload, -1);
    content->files = std::move(files);
    publish(std::make_unique<Message>(Message::TaskManager, std::move(content)));
}
