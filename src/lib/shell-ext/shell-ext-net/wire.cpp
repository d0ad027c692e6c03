/*
 * Converts between the program's values and the protobuf messages that travel as frame payloads.
 * On the way out a builder starts from bare(), fills in its part and leaves the result to
 * serialize(), which refuses a message with a required field unset. On the way in parse() decodes
 * the bytes, checks the protocol version and copies the part the type names into a Message.
 */
#include "lib/shell-ext/shell-ext-net/wire.h"

#include <string>

namespace shellext::net::wire {

namespace {

// Qt's std::string conversions are UTF-8 in both directions.
std::string utf8(const QString &text)
{
    return text.toStdString();
}

QString text(const std::string &utf8)
{
    return QString::fromStdString(utf8);
}

Error linkFailed(const char *text)
{
    return Error{Error::LinkFailed, QString::fromLatin1(text)};
}

RootList receivedRoots(const semessage::RootList &wire)
{
    RootList list;
    list.language = text(wire.language());
    for (const semessage::Root &wireRoot : wire.roots()) {
        Root root;
        root.path = text(wireRoot.root_path());
        // fromWire() writes nothing when it fails, so the root then stays in the list with its
        // default type, Mountpoint.
        fromWire(wireRoot.root_type(), &root.type);
        for (const semessage::Member &wireMember : wireRoot.members())
            root.members.append(Member{text(wireMember.name()), text(wireMember.member_type())});
        list.roots.append(root);
    }
    return list;
}

} // namespace

semessage::Message bare(semessage::Message::Type type)
{
    semessage::Message message;
    message.set_protocolversion(ProtocolVersion);
    message.set_type(type);
    return message;
}

semessage::Message pathQuery(const QString &path, int queryType)
{
    semessage::Message message = bare(semessage::Message::PathQueryType);
    semessage::PathQuery *query = message.mutable_pathq();
    query->set_query_path(utf8(path));
    // Any other number, say 2, leaves the type unset, so serialize() answers NotSerializable
    // instead of a wrong query going out.
    if (queryType == 0)
        query->set_query_type(semessage::PathQuery::Backup);
    else if (queryType == 1)
        query->set_query_type(semessage::PathQuery::Sync);
    return message;
}

semessage::Message pathQueryResponse(const QString &path, PathState state)
{
    semessage::Message message = bare(semessage::Message::PathQueryResponseType);
    semessage::PathQueryResponse *response = message.mutable_pathqr();
    response->set_queried_path(utf8(path));
    switch (state) {
    case PathState::Updated:
        response->set_path_state(semessage::PathQueryResponse::Updated);
        break;
    case PathState::Excluded:
        response->set_path_state(semessage::PathQueryResponse::Excluded);
        break;
    case PathState::Error:
        response->set_path_state(semessage::PathQueryResponse::Error);
        break;
    default:
        // Working, and 0 for a path of which nothing is known yet.
        response->set_path_state(semessage::PathQueryResponse::Working);
        break;
    }
    return message;
}

semessage::Message rootList(const RootList &list)
{
    semessage::Message message = bare(semessage::Message::RootListType);
    semessage::RootList *roots = message.mutable_roots();
    roots->set_language(utf8(list.language));
    roots->set_username(utf8(list.username));
    for (const Root &root : list.roots) {
        semessage::Root *wireRoot = roots->add_roots();
        wireRoot->set_root_path(utf8(root.path));
        semessage::Root::Type wireType;
        // For a number outside 1 to 4 the type stays unset, and serialize() then refuses the whole
        // list, not just this root.
        if (toWire(root.type, &wireType))
            wireRoot->set_root_type(wireType);
        for (const Member &member : root.members) {
            semessage::Member *wireMember = wireRoot->add_members();
            wireMember->set_name(utf8(member.name));
            wireMember->set_member_type(utf8(member.type));
        }
    }
    return message;
}

// The command comes first here but second in the Command record; both are strings, so a swap would
// compile unnoticed.
semessage::Message command(const QString &command, const QString &path)
{
    semessage::Message message = bare(semessage::Message::CommandType);
    semessage::Command *wireCommand = message.mutable_command();
    wireCommand->set_command_path(utf8(path));
    wireCommand->set_command(utf8(command));
    return message;
}

Error serialize(const semessage::Message &message, QByteArray *bytes)
{
    // Cleared up front so that a failed call leaves no bytes of an earlier message behind.
    bytes->clear();
    // Asked first, because SerializeToString() expects the required fields to be set and may abort
    // a debug build otherwise.
    if (!message.IsInitialized())
        return Error{Error::NotSerializable, QString()};
    std::string serialized;
    if (!message.SerializeToString(&serialized) || serialized.empty())
        return Error{Error::NotSerializable, QString()};
    *bytes = QByteArray(serialized.data(), int(serialized.size()));
    return Error();
}

// Writes *message only on success; after either failure it is left as it was.
Error parse(const QByteArray &payload, Message *message)
{
    semessage::Message wire;
    // ParseFromArray() also fails when a required field is missing, so such a payload is a "parse
    // error" even if its bytes decode.
    if (!wire.ParseFromArray(payload.constData(), payload.size()))
        return linkFailed("parse error");
    if (wire.protocolversion() != ProtocolVersion)
        return linkFailed("protocol mismatch");
    switch (wire.type()) {
    case semessage::Message::PathQueryType:
        *message =
            Message::of(PathQuery{text(wire.pathq().query_path()),
                                  wire.pathq().query_type() == semessage::PathQuery::Sync ? 1 : 0});
        break;
    // The state is cast by number, unlike a root type, because PathState uses the wire's own
    // numbers.
    case semessage::Message::PathQueryResponseType:
        *message = Message::of(PathResponse{text(wire.pathqr().queried_path()),
                                            PathState(wire.pathqr().path_state())});
        break;
    case semessage::Message::RootListType:
        *message = Message::of(receivedRoots(wire.roots()));
        break;
    case semessage::Message::CommandType:
        *message = Message::of(
            Command{text(wire.command().command_path()), text(wire.command().command())});
        break;
    case semessage::Message::ErrorType:
        *message = Message::ofError(text(wire.error().error()));
        break;
    // Ping and pong end here, as does a type without a case above: only the number is passed on,
    // with no record.
    default:
        *message = Message(wire.type());
        break;
    }
    return Error();
}

// Goes by name because a cast would change the meaning: RootType::Sync is 3, which on the wire is
// Excluded.
bool toWire(RootType type, semessage::Root::Type *wire)
{
    switch (type) {
    case RootType::Mountpoint:
        *wire = semessage::Root::Mountpoint;
        return true;
    case RootType::Excluded:
        *wire = semessage::Root::Excluded;
        return true;
    case RootType::Sync:
        *wire = semessage::Root::Sync;
        return true;
    case RootType::Shared:
        *wire = semessage::Root::Shared;
        return true;
    }
    // Reached by a number cast into the enum, such as RootType(7). *wire is then untouched, so
    // callers must test the result before using it. Without a default label a compiler can warn
    // when a new RootType has no case.
    return false;
}

// The reverse mapping: 2 on the wire is Sync and becomes RootType::Sync, which is 3.
bool fromWire(semessage::Root::Type wire, RootType *type)
{
    switch (wire) {
    case semessage::Root::Mountpoint:
        *type = RootType::Mountpoint;
        return true;
    case semessage::Root::Excluded:
        *type = RootType::Excluded;
        return true;
    case semessage::Root::Sync:
        *type = RootType::Sync;
        return true;
    case semessage::Root::Shared:
        *type = RootType::Shared;
        return true;
    }
    return false;
}

} // namespace shellext::net::wire
