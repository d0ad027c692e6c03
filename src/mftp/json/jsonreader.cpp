/*
 * Parses network text into a tree and offers lookups that do not throw on bad input: a missing
 * key, a wrong type or an unreadable text ends as null, an empty value or undefined. The keyed
 * helpers all rest on jsonMember; readQtObject chains parseJson and toQtJson for callers that keep
 * Qt's types.
 */
#include "mftp/json/jsonreader.h"

#include <QJsonArray>

namespace Mftp {

Json parseJson(const QByteArray &text)
{
    bool tooDeep = false;
    // Deeper parts are dropped while they are read, so a text of nothing
    // but brackets never builds its tree; the text then reads as nothing.
    const Json::parser_callback_t depthCheck = [&tooDeep](int depth, Json::parse_event_t, Json &) {
        if (depth <= maxJsonDepth)
            return true;
        // Returning false only drops the part, and the rest would still parse as a document with a
        // hole; the flag lets the whole text be refused.
        tooDeep = true;
        return false;
    };
    Json document = Json::parse(text.constBegin(),
                                text.constEnd(),
                                depthCheck,
                                /* allow_exceptions */ false);
    if (tooDeep)
        return Json(Json::value_t::discarded);
    return document;
}

// The pointer leads into `object`, so it is valid only while that document lives unchanged.
const Json *jsonMember(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json &jsonObject(const Json &object, const char *key)
{
    // Static, so the returned reference stays valid and lookups can be chained without a check at
    // each level.
    static const Json empty = Json::object();
    const Json *value = jsonMember(object, key);
    return value && value->is_object() ? *value : empty;
}

QString jsonText(const Json &value)
{
    if (!value.is_string())
        return QString();
    const std::string &text = value.get_ref<const std::string &>();
    // The size is passed along, so a text with an escaped null character is not cut there.
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QString jsonText(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    return value ? jsonText(*value) : QString();
}

bool hasJsonText(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    return value && value->is_string();
}

// Recurses once per nesting level; for a tree from parseJson, maxJsonDepth bounds the stack this
// takes.
QJsonValue toQtJson(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return QJsonValue(QJsonValue::Null);
    case Json::value_t::boolean:
        return QJsonValue(value.get<bool>());
    case Json::value_t::number_integer:
        // A double holds whole numbers exactly only up to 2^53: 9007199254740993 comes out as
        // 9007199254740992.
        return QJsonValue(double(value.get<qint64>()));
    case Json::value_t::number_unsigned:
        return QJsonValue(double(value.get<quint64>()));
    case Json::value_t::number_float:
        return QJsonValue(value.get<double>());
    case Json::value_t::string:
        return QJsonValue(jsonText(value));
    case Json::value_t::array: {
        QJsonArray array;
        for (const Json &item : value)
            array.append(toQtJson(item));
        return array;
    }
    case Json::value_t::object: {
        QJsonObject object;
        // Iterators, because a range loop over an object yields the values without their keys.
        for (auto it = value.begin(); it != value.end(); ++it)
            object.insert(QString::fromStdString(it.key()), toQtJson(it.value()));
        return object;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    return QJsonValue(QJsonValue::Undefined);
}

QJsonObject readQtObject(const QByteArray &text)
{
    const Json document = parseJson(text);
    return document.is_object() ? toQtJson(document).toObject() : QJsonObject();
}

} // namespace Mftp
