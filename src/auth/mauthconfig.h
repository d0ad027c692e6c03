/*
 * Value types that carry the application's settings and callbacks into the token manager; the
 * metatype declarations at the end let two of them travel as arguments of queued calls between
 * threads.
 */
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <functional>
#include <memory>

namespace mauth {

// The token manager's configuration, copied by value.
struct mauthconfig
{
    mauthconfig() = default;
    // Leaves device_name, data_dir and customer_group empty; whoever needs them sets them before
    // the configuration is passed on.
    mauthconfig(const QByteArray &userAgent, const QString &apiHost, bool networkRetry)
        : network_retry(networkRetry)
        , user_agent(userAgent)
        , api_host(apiHost)
    {}

    bool network_retry = false;
    QByteArray user_agent;
    QString api_host;
    QString device_name;
    QString data_dir;
    QString customer_group;
};

// The user's credentials as the application supplies them.
struct credentials
{
    QString username;
    QString password;
};

using credentials_func = std::function<std::shared_ptr<credentials>()>;
using read_func = std::function<QByteArray(const QString &key)>;
using write_func = std::function<void(const QString &key, const QByteArray &value)>;

} // namespace mauth

Q_DECLARE_METATYPE(mauth::mauthconfig)
Q_DECLARE_METATYPE(mauth::credentials_func)
