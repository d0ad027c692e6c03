#include "lib/shell-ext/shell-ext-net/netmessage.h"

namespace shellext::net {

namespace {

// The record a message of another kind answers with.
template<typename Record>
const Record &recordOr(int type, int wanted, const std::shared_ptr<const Record> &record)
{
    static const Record empty;
    return type == wanted && record ? *record : empty;
}

} // namespace

Message::Message(int type)
    : m_type(type)
{}

Message Message::of(const PathQuery &query)
{
    Message message(PathQueryType);
    message.m_pathQuery = std::make_shared<const PathQuery>(query);
    return message;
}

Message Message::of(const PathResponse &response)
{
    Message message(PathQueryResponseType);
    message.m_pathResponse = std::make_shared<const PathResponse>(response);
    return message;
}

Message Message::of(const RootList &list)
{
    Message message(RootListType);
    message.m_rootList = std::make_shared<const RootList>(list);
    return message;
}

Message Message::of(const Command &command)
{
    Message message(CommandType);
    message.m_command = std::make_shared<const Command>(command);
    return message;
}

Message Message::ofError(const QString &text)
{
    Message message(ErrorType);
    message.m_error = std::make_shared<const QString>(text);
    return message;
}

const PathQuery &Message::pathQuery() const
{
    return recordOr(m_type, PathQueryType, m_pathQuery);
}

const PathResponse &Message::pathResponse() const
{
    return recordOr(m_type, PathQueryResponseType, m_pathResponse);
}

const RootList &Message::rootList() const
{
    return recordOr(m_type, RootListType, m_rootList);
}

const Command &Message::command() const
{
    return recordOr(m_type, CommandType, m_command);
}

QString Message::errorText() const
{
    return recordOr(m_type, ErrorType, m_error);
}

} // namespace shellext::net
