/*
 * Lets a test put messages on the bus in place of another manager and check what a manager
 * publishes. A FakePublisher sends content under one fixed type, while a TaskRecorder turns each
 * message it takes into a plain Seen value. Seen can be compared and printed, so a test can match
 * the recorded list against expected values.
 */
#pragma once

#include "managers/message.h"
#include "managers/messages/taskmanagermessage.h"
#include "managers/messages/taskmanagerproxymessage.h"
#include "managers/publishsubscribe.h"

#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <vector>

// Stand-ins for the other managers on the bus, for the tests of one manager.

// Publishes one type of message and reads nothing.
class FakePublisher : public PublishSubscribe
{
public:
    explicit FakePublisher(int type)
        : m_type(type)
    {}
    void send(std::unique_ptr<MessageContent> content)
    {
        publish(std::make_unique<Message>(m_type, std::move(content)));
    }

protected:
    void processInbox() override
    {
        // Taking until null empties the inbox; the messages are dropped unread.
        while (take()) {
        }
    }

private:
    int m_type;
};

// Records what the server-task manager (type 7) and the task manager proxy
// (type 6) publish.
class TaskRecorder : public PublishSubscribe
{
public:
    struct Seen
    {
        // The defaults stay when the content is neither of the two task types, so such a message
        // still shows as, say, type 7, action -1, mountpoint -2.
        int type = 0;
        int action = -1;
        int mountpointId = -2;
        std::vector<QPair<QString, QString>> files;

        bool operator==(const Seen &other) const
        {
            return type == other.type && action == other.action
                   && mountpointId == other.mountpointId && files == other.files;
        }
    };

    QList<Seen> seen;

protected:
    void processInbox() override
    {
        while (const Message *message = take()) {
            Seen s;
            s.type = message->type();
            if (const auto *task = message->contentAs<TaskManagerMessage>()) {
                s.action = task->action;
                s.mountpointId = task->mountpointId;
                s.files = task->files;
            } else if (const auto *proxy = message->contentAs<TaskManagerProxyMessage>()) {
                // Proxy content adds no files, so that list stays empty.
                s.action = proxy->action;
                s.mountpointId = proxy->mountpointId;
            }
            seen.append(s);
        }
    }
};

// QCOMPARE finds this overload by its argument type and frees the text with delete[], so it must
// come from qstrdup.
inline char *toString(const TaskRecorder::Seen &s)
{
    QString text = QStringLiteral("type %1 action %2 folder %3 files")
                       .arg(s.type)
                       .arg(s.action)
                       .arg(s.mountpointId);
    for (const auto &file : s.files)
        text += QLatin1Char(' ') + file.first + QLatin1Char('=') + file.second;
    return qstrdup(text.toUtf8().constData());
}
