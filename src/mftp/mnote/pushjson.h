#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

// The JSON reader of the push channel's messages. Qt 5.15's QJsonDocument
// leaks the storage of every duplicate key whose value is a non-empty object
// or array (about 13 MB for one message at the channel's 1 MiB cap), and the
// channel takes messages as fast as the peer sends them; nlohmann's reader
// frees what a later duplicate replaces. Reading keeps Qt's rules: the last of
// duplicate keys wins, a text that is not JSON or nests deeper than
// maxPushJsonDepth reads as nothing. Free functions; safe on any thread.
namespace MNote {

using PushJson = nlohmann::json;

constexpr int maxPushJsonDepth = 1024;

// The document of one message; a discarded value when it cannot be read.
PushJson parsePushJson(const QByteArray &message);

// The member `key` when it is an object; an empty object when it is absent,
// of another type, or `object` is no object.
const PushJson &pushObject(const PushJson &object, const char *key);

// The value as text when it is a JSON string, else an empty text.
QString pushText(const PushJson &value);

// The member `key` as text when it is a JSON string, else an empty text.
QString pushText(const PushJson &object, const char *key);

// True when the member `key` exists and is a JSON string.
bool hasPushText(const PushJson &object, const char *key);

} // namespace MNote
