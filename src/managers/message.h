#pragma once

#include "managers/messagecontent.h"

#include <QString>

#include <memory>

class PublishSubscribe;

// The envelope of one bus message: its type, which tells subscribers how to
// read it, and its content. The publisher creates it on the heap and hands it
// to PublishSubscribe::publish, which numbers it and keeps it in the
// publisher's store; subscribers get read-only access to that one copy until
// the publisher purges it. Never copied.
class Message
{
public:
    // The message types: each names the manager that publishes it.
    enum Type {
        None = 0,
        MountpointMessage = 1,
        ScanManager = 2,
        Downloader = 3,
        NetworkManager = 4,
        SyncManager = 5,
        Task = 6,
        TaskManager = 7,
        ExceptionManager = 8,
        UploadError = 9,
        ShellManager = 10,
        JobManager = 11,
    };

    Message() = default;
    Message(int type, std::unique_ptr<MessageContent> content);
    ~Message();

    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;

    // The number the publisher gave the message, from 1; 0 before publishing.
    // 64-bit: a busy publisher never runs out of numbers.
    qint64 seq() const { return m_seq; }
    int type() const { return m_type; }
    // The publisher; set by publish.
    PublishSubscribe *source() const { return m_source; }
    const MessageContent *content() const { return m_content.get(); }
    // The content as the publisher's content class, null when it is another.
    template<typename T>
    const T *contentAs() const
    {
        return dynamic_cast<const T *>(m_content.get());
    }

    // The type's name for log lines: "Message::<Name>", "Message::None" for
    // unknown types and for 7.
    static QString typeName(int type);

private:
    friend class PublishSubscribe;

    qint64 m_seq = 0;
    int m_type = None;
    PublishSubscribe *m_source = nullptr;
    std::unique_ptr<MessageContent> m_content;
};
