#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Reading and writing one field of the authentication records' JSON forms:
// a key of the wrong JSON type leaves the field as it was; empty texts and
// lists are left out when writing.
namespace mauth::json {

inline void readString(const QJsonObject &json, const char *key, QString &field)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isString())
        field = value.toString();
}

inline void readList(const QJsonObject &json, const char *key, QStringList &field)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (!value.isArray())
        return;
    for (const QJsonValue &element : value.toArray())
        field.append(element.toString());
}

inline void readBool(const QJsonObject &json, const char *key, bool &field)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isBool())
        field = value.toBool();
}

inline void writeString(QJsonObject &json, const char *key, const QString &field)
{
    if (!field.isEmpty())
        json.insert(QLatin1String(key), field);
}

inline void writeList(QJsonObject &json, const char *key, const QStringList &field)
{
    if (!field.isEmpty())
        json.insert(QLatin1String(key), QJsonArray::fromStringList(field));
}

} // namespace mauth::json
