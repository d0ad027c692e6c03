/*
 * Builds the envelope around a content it takes over, and names message types for the log; the
 * sequence number and source stay 0 and null until PublishSubscribe, a friend, fills them in.
 */
#include "managers/message.h"

Message::Message(int type, std::unique_ptr<MessageContent> content)
    : m_type(type)
    , m_content(std::move(content))
{}

// Frees the content through MessageContent's virtual destructor, so the fields of the publisher's
// own content class go with it.
Message::~Message() = default;

QString Message::typeName(int type)
{
    switch (type) {
    case MountpointMessage:
        return QStringLiteral("Message::MountpointMessage");
    case ScanManager:
        return QStringLiteral("Message::ScanManager");
    case Downloader:
        return QStringLiteral("Message::Downloader");
    case NetworkManager:
        return QStringLiteral("Message::NetworkManager");
    case SyncManager:
        return QStringLiteral("Message::SyncManager");
    case Task:
        return QStringLiteral("Message::Task");
    case ExceptionManager:
        return QStringLiteral("Message::ExceptionManager");
    case UploadError:
        return QStringLiteral("Message::UploadError");
    case ShellManager:
        return QStringLiteral("Message::ShellManager");
    case JobManager:
        return QStringLiteral("Message::JobManager");
    default:
        // Type 7 (the server task manager's) has no name of its own in the logs.
        return QStringLiteral("Message::None");
    }
}
