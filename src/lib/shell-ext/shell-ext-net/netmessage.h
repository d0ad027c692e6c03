#pragma once

#include "lib/shell-ext/shell-ext-net/values.h"

#include <QMetaType>

#include <memory>

namespace shellext::net {

// One received message of the extension's link: its type (the numbers of the
// wire's Message.Type) and the record of its kind, shared between copies. A
// record asked of a message of another kind reads as an empty one. A value,
// usable on any thread.
class Message
{
public:
    enum Type {
        PingType = 1,
        PongType = 2,
        PathQueryType = 3,
        PathQueryResponseType = 4,
        RootListType = 5,
        CommandType = 6,
        ErrorType = 7,
    };

    Message() = default;
    explicit Message(int type);
    static Message of(const PathQuery &query);
    static Message of(const PathResponse &response);
    static Message of(const RootList &list);
    static Message of(const Command &command);
    static Message ofError(const QString &text);

    int type() const { return m_type; }
    const PathQuery &pathQuery() const;
    const PathResponse &pathResponse() const;
    const RootList &rootList() const;
    const Command &command() const;
    QString errorText() const;

private:
    template<typename Record>
    static Message with(int type,
                        std::shared_ptr<const Record> Message::*slot,
                        const Record &record)
    {
        Message message(type);
        message.*slot = std::make_shared<const Record>(record);
        return message;
    }

    int m_type = 0;
    std::shared_ptr<const PathQuery> m_pathQuery;
    std::shared_ptr<const PathResponse> m_pathResponse;
    std::shared_ptr<const RootList> m_rootList;
    std::shared_ptr<const Command> m_command;
    std::shared_ptr<const QString> m_error;
};

} // namespace shellext::net

Q_DECLARE_METATYPE(shellext::net::Message)
