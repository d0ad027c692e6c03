/*
 * Keeps the values that requests share behind one read-write lock and builds request URLs from
 * them. build_url() lets the parameters pick a server root, then joins root, prefix, encoded path
 * and query. set_server_roots() stores the roots' origins beside the roots, so
 * is_server_root_url() needs only one set lookup. The getters return copies made under the lock,
 * so callers never hold it. The log helpers work on the address alone.
 */
#include "mftp/requestcore.h"

#include "foundation/text.h"

#include <QReadLocker>
#include <QReadWriteLock>
#include <QSet>
#include <QUrlQuery>
#include <QWriteLocker>

namespace Mftp {

namespace {

struct CoreValues
{
    QReadWriteLock lock; // guards the values
    ServerRoots roots;
    QSet<QString> rootOrigins; // origin() of every root, kept with roots
    QByteArray userAgent = QByteArrayLiteral("Not a useragent");
    QByteArray deviceName;
    int idleLimit = 60;
};

CoreValues &values()
{
    // Never deleted, so code that still runs during static destruction can use the values.
    static CoreValues *instance = new CoreValues; // lives until the process ends
    return *instance;
}

// A parameter whose name is a level of the roots decides, trying its value, then its name, then
// "default" within that level. With level "dl" holding "x" and "dl", dl=x gives the root under "x"
// and dl=y the one under "dl". A level with none of the three leaves the choice to the next
// parameter; the default root, possibly empty, comes last.
QString chooseRoot(const ServerRoots &roots, const QStringHash &parameters)
{
    QString root = roots.value(QStringLiteral("default")).value(QStringLiteral("default"));
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        const auto level = roots.constFind(it.key());
        if (level == roots.cend())
            continue;
        for (const QString &candidate : {it.value(), it.key(), QStringLiteral("default")}) {
            const auto found = level->constFind(candidate);
            if (found != level->cend())
                return *found;
        }
    }
    return root;
}

QString origin(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("http") ? 80 : 443);
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':')
           + QString::number(port);
}

} // namespace

QUrl build_url(const QString &path, const QStringHash &parameters, bool fileSystemPrefix)
{
    // The test includes "://", so a relative path such as "http-notes" still gets a server root.
    if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"))) {
        QUrl url(path, QUrl::TolerantMode);
        QUrlQuery query(url);
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            query.addQueryItem(it.key(), it.value());
        url.setQuery(query);
        return url;
    }

    // Form C makes a letter with a combining accent and its precomposed twin encode to the same
    // bytes.
    const QString normalised = path.normalized(QString::NormalizationForm_C);
    QString root;
    {
        // Only the choice of root needs the lock; the URL is built from the copy after it is
        // released.
        QReadLocker locker(&values().lock);
        root = chooseRoot(values().roots, parameters);
    }
    QByteArray encoded = root.toLatin1();
    if (fileSystemPrefix)
        encoded += "/mfs";
    encoded += url_percent_encode(normalised);
    QUrl url = QUrl::fromEncoded(encoded, QUrl::TolerantMode);

    QUrlQuery query;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        QString value = it.value();
        // "%" has to go first: escaped later, it would also catch the "%" signs that the escapes
        // of "+" and "?" bring in.
        for (const QChar c : {QLatin1Char('%'), QLatin1Char('+'), QLatin1Char('?')})
            url_escape_char(value, c);
        query.addQueryItem(it.key(), value);
    }
    url.setQuery(query);
    return url;
}

void set_server_roots(const ServerRoots &roots)
{
    // Parsed before the lock is taken, so readers wait only for the two assignments. Both happen
    // under one lock, so no reader sees new roots with old origins.
    QSet<QString> origins;
    for (const auto &level : roots) {
        for (const QString &base : level)
            origins.insert(origin(QUrl(base)));
    }
    QWriteLocker locker(&values().lock);
    values().roots = roots;
    values().rootOrigins = std::move(origins);
}

ServerRoots server_roots()
{
    QReadLocker locker(&values().lock);
    return values().roots;
}

void set_user_agent(const QByteArray &userAgent)
{
    QWriteLocker locker(&values().lock);
    values().userAgent = userAgent;
}

QString user_agent()
{
    return QString::fromLatin1(user_agent_bytes());
}

QByteArray user_agent_bytes()
{
    QReadLocker locker(&values().lock);
    return values().userAgent;
}

void set_default_device_name(const QByteArray &deviceName)
{
    QWriteLocker locker(&values().lock);
    values().deviceName = deviceName;
}

QByteArray default_device_name()
{
    QReadLocker locker(&values().lock);
    return values().deviceName;
}

void set_request_idle_limit(int seconds)
{
    // Zero or a negative number leaves the previous limit in force.
    if (seconds < 1)
        return;
    QWriteLocker locker(&values().lock);
    values().idleLimit = seconds;
}

int request_idle_limit()
{
    QReadLocker locker(&values().lock);
    return values().idleLimit;
}

bool is_server_root_url(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString wanted = origin(url);
    QReadLocker locker(&values().lock);
    return values().rootOrigins.contains(wanted);
}

bool shouldLogRequest(const QUrl &url)
{
    const QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("APIKEY")))
        return false;
    return query.hasQueryItem(QStringLiteral("dl")) || query.hasQueryItem(QStringLiteral("dlDir"))
           || query.hasQueryItem(QStringLiteral("mode"));
}

QString urlForLog(const QUrl &url)
{
    return url.toString(QUrl::RemoveQuery);
}

QString withoutQuery(QString text, const QUrl &url)
{
    // Without a query the text has nothing to lose and comes back unchanged.
    if (!url.hasQuery())
        return text;
    const QString shown = urlForLog(url);
    for (const QString &form : {url.toString(),
                                url.toString(QUrl::FullyEncoded),
                                url.toString(QUrl::FullyDecoded),
                                url.toDisplayString()})
        text.replace(form, shown);
    return text;
}

} // namespace Mftp
