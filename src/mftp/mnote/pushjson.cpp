/*
 * Parses a message into a JSON tree and reads members through one shared lookup that finds nothing
 * in a discarded document, so a failed parse reads as empty values.
 */
#include "mftp/mnote/pushjson.h"

namespace MNote {

namespace {

const PushJson *member(const PushJson &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

PushJson parsePushJson(const QByteArray &message)
{
    bool tooDeep = false;
    // Deeper parts are dropped while they are read, so a message of nothing
    // but brackets never builds its tree; the message then reads as nothing.
    const PushJson::parser_callback_t depthCheck =
        [&tooDeep](int depth, PushJson::parse_event_t, PushJson &) {
            // Depth 1024 is still kept; the first event at 1025 sets the flag.
            if (depth <= maxPushJsonDepth)
                return true;
            tooDeep = true;
            return false;
        };
    PushJson document = PushJson::parse(message.constBegin(),
                                        message.constEnd(),
                                        depthCheck,
                                        /* allow_exceptions */ false);
    // Refusing a part does not stop the parse, so without the flag the caller would get a tree
    // with holes.
    if (tooDeep)
        return PushJson(PushJson::value_t::discarded);
    return document;
}

const PushJson &pushObject(const PushJson &object, const char *key)
{
    static const PushJson empty = PushJson::object();
    const PushJson *value = member(object, key);
    // The result refers into `object` or to the static empty one, so `object` must outlive it.
    return value && value->is_object() ? *value : empty;
}

QString pushText(const PushJson &value)
{
    if (!value.is_string())
        return QString();
    const std::string &text = value.get_ref<const std::string &>();
    // The explicit length keeps text that follows an embedded null character.
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QString pushText(const PushJson &object, const char *key)
{
    const PushJson *value = member(object, key);
    return value ? pushText(*value) : QString();
}

// Tells an empty string, which gives true, from an absent key; pushText answers both with empty
// text.
bool hasPushText(const PushJson &object, const char *key)
{
    const PushJson *value = member(object, key);
    return value && value->is_string();
}

} // namespace MNote
