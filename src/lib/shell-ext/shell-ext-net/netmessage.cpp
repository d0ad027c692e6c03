/*
 * The factories copy a record into the slot that belongs to the type, and the getters go through
 * recordOr, which compares the type before it touches the pointer. Copies of a message share the
 * const record, so copying is cheap.
 */
#include "lib/shell-ext/shell-ext-net/netmessage.h"

namespace shellext::net {

namespace {

// The record a message of another kind answers with.
template<typename Record>
const Record &recordOr(int type, int wanted, const std::shared_ptr<const Record> &record)
{
    // Static because a reference to it is returned; there is one for each Record type.
    static const Record empty;
    // The pointer test covers a message built from a bare type, such as Message(PathQueryType),
    // which has no record.
    return type == wanted && record ? *record : empty;
}

} // namespace

Message::Message(int type)
    : m_type(type)
{}

Message Message::of(const PathQuery &query)
{
    return with(PathQueryType, &Message::m_pathQuery, query);
}

Message Message::of(const PathResponse &response)
{
    return with(PathQueryResponseType, &Message::m_pathResponse, response);
}

Message Message::of(const RootList &list)
{
    return with(RootListType, &Message::m_rootList, list);
}

Message Message::of(const Command &command)
{
    return with(CommandType, &Message::m_command, command);
}

Message Message::ofError(const QString &text)
{
    return with(ErrorType, &Message::m_error, text);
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
