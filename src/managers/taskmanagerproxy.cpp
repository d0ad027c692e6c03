/*
 * Translates bus traffic for other parts of the program and keeps no state of its own. Folder
 * starts and stops are published again as task messages, one per folder, while the context menu
 * commands for viewing online and sharing leave as Qt signals carrying the path.
 */
#include "managers/taskmanagerproxy.h"

#include "foundation/log/logger.h"
#include "managers/message.h"
#include "managers/messages/mountpointmessage.h"
#include "managers/messages/shellmanagermessage.h"
#include "managers/messages/taskmanagerproxymessage.h"

namespace {
const Log::LoggerRef taskManagerProxyLog("TMPr");
} // namespace

TaskManagerProxy::TaskManagerProxy(QObject *parent)
    : AbstractManager(new TaskManagerProxyWorker, parent)
{}

void TaskManagerProxy::processInbox()
{
    while (const Message *message = take()) {
        if (message->type() == Message::MountpointMessage) {
            const auto *content = message->contentAs<MountpointMessage>();
            // Leaves the switch out and goes on with the next message; the skipped one already
            // counts as read.
            if (!content)
                continue;
            switch (content->action) {
            case MountpointMessage::StartMountpoint:
                announce(content->mountpointId, TaskManagerProxyMessage::FolderStarted);
                break;
            case MountpointMessage::StopMountpoint:
                announce(content->mountpointId, TaskManagerProxyMessage::FolderStopped);
                break;
            case MountpointMessage::StartMountpoints:
                // A message listing three folders yields three announcements. Publishing can
                // re-enter processInbox, but the message being read stays alive until the
                // outermost call returns, so the loop may keep using its list.
                for (const Mountpoint &folder : content->mountpoints)
                    announce(folder.id, TaskManagerProxyMessage::FolderStarted);
                break;
            default:
                break;
            }
        } else if (message->type() == Message::ShellManager) {
            const auto *content = message->contentAs<ShellmanagerMessage>();
            if (!content || content->kind != ShellmanagerMessage::ContextMenuCommand)
                continue;
            switch (content->action) {
            case ShellmanagerMessage::View:
                MLOG_TRACE(taskManagerProxyLog,
                           QStringLiteral("View online %1").arg(content->path));
                emit RequestOpenViewOnline(content->path);
                break;
            case ShellmanagerMessage::Share:
                MLOG_TRACE(taskManagerProxyLog, QStringLiteral("Share %1").arg(content->path));
                emit RequestShareFolder(content->path);
                break;
            default:
                break;
            }
        }
    }
}

void TaskManagerProxy::announce(int mountpointId, int action)
{
    // Both parameters are plain ints and the id comes first here, unlike in
    // Taskmanager::publishTaskMessage; swapped arguments would still compile.
    publish(
        std::make_unique<Message>(Message::Task,
                                  std::make_unique<TaskManagerProxyMessage>(mountpointId, action)));
}
