#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <nlohmann/json.hpp>

// The JSON reader of network input (the push channel's messages, the upload
// service's answers). Qt 5.15's QJsonDocument leaks the storage of every
// duplicate key whose value is a non-empty object or array (about 13 MB for
// one 1 MiB text of such keys); nlohmann's reader frees what a later
// duplicate replaces. Reading keeps Qt's rules: the last of duplicate keys
// wins, a text that is not JSON or nests deeper than maxJsonDepth reads as
// nothing. Free functions; safe on any thread.
namespace Mftp {

using Json = nlohmann::json;

constexpr int maxJsonDepth = 1024;

// The document of one text; a discarded value when it cannot be read.
Json parseJson(const QByteArray &text);

// The member `key`; null when it is absent or `object` is no object.
const Json *jsonMember(const Json &object, const char *key);

// The member `key` when it is an object; an empty object when it is absent,
// of another type, or `object` is no object.
const Json &jsonObject(const Json &object, const char *key);

// The value as text when it is a JSON string, else an empty text.
QString jsonText(const Json &value);

// The member `key` as text when it is a JSON string, else an empty text.
QString jsonText(const Json &object, const char *key);

// True when the member `key` exists and is a JSON string.
bool hasJsonText(const Json &object, const char *key);

// The value as Qt's JSON value (numbers as doubles, as Qt reads them), for
// code that keeps Qt's JSON types; undefined for a discarded value.
QJsonValue toQtJson(const Json &value);

// The text's top-level object read with this reader and handed over as
// Qt's: what QJsonDocument::fromJson(text).object() gives, without the leak
// of its duplicate keys. Empty when the text is not a JSON object.
QJsonObject readQtObject(const QByteArray &text);

} // namespace Mftp
