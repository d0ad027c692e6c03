#pragma once

#include "lib/shell-ext/filesocketaddress.h"
#include "lib/shell-ext/shellmanager.h"
#include "managers/message.h"
#include "managers/messages/mountpointmessage.h"
#include "managers/messages/scanmanagermessage.h"
#include "managers/messages/shellmanagermessage.h"
#include "managers/publishsubscribe.h"
#include "support/fakeshellextension.h"

#include <QElapsedTimer>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>

namespace ShellTest {

// A bus member that records the shell manager's messages it takes, as
// "<kind> <action> <path>", and may answer each with a reply of its own.
class Recorder : public PublishSubscribe
{
    Q_OBJECT

public:
    QStringList taken;
    std::function<void(const ShellmanagerMessage &)> reply;

    void send(int type, std::unique_ptr<MessageContent> content)
    {
        publish(std::make_unique<Message>(type, std::move(content)));
    }

protected:
    void processInbox() override
    {
        while (const Message *message = take()) {
            const auto *m = message->contentAs<ShellmanagerMessage>();
            if (message->type() != Message::ShellManager || !m)
                continue;
            taken << QStringLiteral("%1 %2 %3").arg(m->kind).arg(m->action).arg(m->path);
            if (reply)
                reply(*m);
        }
    }
};

// A root list as the stand-in received it: "<type> <path>" per root, the
// wire's types by name.
struct ReceivedRoots
{
    QString language;
    QString username;
    QStringList roots;
    qint64 at = 0; // ms on the bench's clock
};

inline ReceivedRoots receivedRoots(const semessage::Message &m, qint64 at)
{
    ReceivedRoots r;
    r.language = QString::fromStdString(m.roots().language());
    r.username = QString::fromStdString(m.roots().username());
    for (const semessage::Root &root : m.roots().roots())
        r.roots << QStringLiteral("%1 %2").arg(QString::fromStdString(
                                                   semessage::Root::Type_Name(root.root_type())),
                                               QString::fromStdString(root.root_path()));
    r.at = at;
    return r;
}

} // namespace ShellTest
