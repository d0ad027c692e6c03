#pragma once

#include "lib/shell-ext/shell-ext-net/message.pb.h"
#include "lib/shell-ext/shell-ext-net/netmessage.h"
#include "lib/shell-ext/shell-ext-net/values.h"

#include <QByteArray>
#include <QString>

// The conversions between the program's values and the generated messages of
// "message.proto" (package semessage). Strings are UTF-8 on the wire. A value
// that has no wire form (an unknown query or root type) leaves its required
// field unset, so serialize refuses the message. Pure functions, any thread.
namespace shellext::net::wire {

// The protocol version every message carries; received messages must carry it.
constexpr int ProtocolVersion = 1;

semessage::Message bare(semessage::Message::Type type);
semessage::Message pathQuery(const QString &path, int queryType);
semessage::Message pathQueryResponse(const QString &path, PathState state);
semessage::Message rootList(const RootList &list);
semessage::Message command(const QString &command, const QString &path);

// The bytes of message, in full. Error 7 and no bytes when a required field is
// unset (a release runtime would serialize such a message all the same).
Error serialize(const semessage::Message &message, QByteArray *bytes);

// The received payload as a value. Error {6, "parse error"} for bytes that are
// not a complete Message, {6, "protocol mismatch"} for another version.
Error parse(const QByteArray &payload, Message *message);

// Root types by name in both directions; false for a value of neither.
bool toWire(RootType type, semessage::Root::Type *wire);
bool fromWire(semessage::Root::Type wire, RootType *type);

} // namespace shellext::net::wire
