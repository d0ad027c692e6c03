#include "mftp/json/jsonreader.h"

namespace Mftp {

Json parseJson(const QByteArray &text)
{
    bool tooDeep = false;
    // Deeper parts are dropped while they are read, so a text of nothing
    // but brackets never builds its tree; the text then reads as nothing.
    const Json::parser_callback_t depthCheck = [&tooDeep](int depth, Json::parse_event_t, Json &) {
        if (depth <= maxJsonDepth)
            return true;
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

const Json *jsonMember(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json &jsonObject(const Json &object, const char *key)
{
    static const Json empty = Json::object();
    const Json *value = jsonMember(object, key);
    return value && value->is_object() ? *value : empty;
}

QString jsonText(const Json &value)
{
    if (!value.is_string())
        return QString();
    const std::string &text = value.get_ref<const std::string &>();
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

} // namespace Mftp
