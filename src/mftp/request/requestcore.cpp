#include "mftp/request/requestcore.h"

#include "foundation/text.h"

#include <QNetworkRequest>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QUrlQuery>
#include <QVector>
#include <QWriteLocker>

namespace Mftp {

namespace {

// Scheme, host and port of a server root, in lower case: the token goes only
// to these. Compared field by field, so that checking a request's address
// builds no text.
struct Origin
{
    QString scheme;
    QString host;
    int port = 0;

    bool operator==(const Origin &other) const
    {
        return port == other.port && scheme == other.scheme && host == other.host;
    }
};

// A server root parsed once, as set: a request's address is this with its
// own path and query put in, not a whole address parsed afresh.
struct RootAddress
{
    QUrl root;    // the root as one parse of its text gives it
    QUrl files;   // the same with "/mfs" after it
    QString path; // the root's path, fully encoded
    QString filesPath;
    bool usable = false; // an absolute address with a host, no query, no fragment
};

struct CoreValues
{
    QReadWriteLock lock; // guards the values
    ServerRoots roots;
    QVector<Origin> rootOrigins;               // the origin of every root, kept with roots
    QHash<QString, RootAddress> rootAddresses; // by the root's text, kept with roots
    QByteArray userAgent = QByteArrayLiteral("Not a useragent");
    QByteArray deviceName;
    QByteArray deviceNameBase64 = QByteArray(""); // deviceName as sent, kept with it
    int idleLimit = 60;
    // Requests with the common headers, without and with the default
    // device's, kept with the values they carry: a request copies one.
    QNetworkRequest common;
    QNetworkRequest commonWithDevice;

    CoreValues() { updateCommonRequests(); }

    void updateCommonRequests()
    {
        common = QNetworkRequest();
        common.setRawHeader("User-Agent", userAgent);
        common.setRawHeader("x-mftp-version", "2.4");
        commonWithDevice = common;
        commonWithDevice.setRawHeader("X-Mfs-DeviceName-Base64", deviceNameBase64);
    }
};

CoreValues &values()
{
    static CoreValues *instance = new CoreValues; // lives until the process ends
    return *instance;
}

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

int defaultPort(const QString &scheme)
{
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ? 80 : 443;
}

Origin origin(const QUrl &url)
{
    Origin result;
    result.scheme = url.scheme().toLower();
    result.host = url.host().toLower();
    result.port = url.port(defaultPort(result.scheme));
    return result;
}

RootAddress rootAddress(const QString &base)
{
    RootAddress result;
    const QByteArray text = base.toLatin1();
    result.root = QUrl::fromEncoded(text, QUrl::TolerantMode);
    result.files = QUrl::fromEncoded(text + "/mfs", QUrl::TolerantMode);
    result.path = result.root.path(QUrl::FullyEncoded);
    result.filesPath = result.files.path(QUrl::FullyEncoded);
    result.usable = result.root.isValid() && !result.root.host().isEmpty()
                    && !result.root.hasQuery() && !result.root.hasFragment()
                    && result.files.isValid() && !result.files.hasQuery()
                    && !result.files.hasFragment();
    return result;
}

// Characters that percent-encoding, Unicode normalisation and QUrl all leave
// as they are: a path of only these is its own encoded form.
bool isPlainPathChar(ushort c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
           || c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
}

// The same for a query's names and values, where QUrlQuery changes none of them.
bool isPlainQueryChar(ushort c)
{
    return isPlainPathChar(c) && c != '/' && c != ':';
}

template<typename Predicate>
bool allOf(const QString &text, Predicate plain)
{
    for (const QChar c : text) {
        if (!plain(c.unicode()))
            return false;
    }
    return true;
}

// The path in form C, percent-encoded ("%", "+" and "?" always).
QString encodedPath(const QString &path)
{
    if (allOf(path, isPlainPathChar))
        return path;
    return QString::fromLatin1(url_percent_encode(path.normalized(QString::NormalizationForm_C)));
}

// The parameters as the query, with "%", "+" and "?" escaped in their values.
void setParameters(QUrl &url, const QStringHash &parameters)
{
    if (parameters.isEmpty()) {
        url.setQuery(QString());
        return;
    }
    bool plain = true;
    int length = 0;
    for (auto it = parameters.cbegin(); it != parameters.cend() && plain; ++it) {
        // An empty name or value QUrlQuery writes in its own way ("q" for q="").
        plain = !it.key().isEmpty() && !it.value().isEmpty() && allOf(it.key(), isPlainQueryChar)
                && allOf(it.value(), isPlainQueryChar);
        length += it.key().size() + it.value().size() + 2;
    }
    if (plain) {
        // What QUrlQuery would give, without taking each item apart.
        QString text;
        text.reserve(length);
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
            if (!text.isEmpty())
                text += QLatin1Char('&');
            text += it.key();
            text += QLatin1Char('=');
            text += it.value();
        }
        url.setQuery(text);
        return;
    }
    QUrlQuery query;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        QString value = it.value();
        for (const QChar c : {QLatin1Char('%'), QLatin1Char('+'), QLatin1Char('?')})
            url_escape_char(value, c);
        query.addQueryItem(it.key(), value);
    }
    url.setQuery(query);
}

// Whether the query holds "dl" (also the start of "dlDir"), "mode" or a "%".
bool mayNameLoggedParameter(const QString &query)
{
    const int size = query.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = query.at(i);
        if (c == QLatin1Char('%'))
            return true;
        if (c == QLatin1Char('d') && i + 1 < size && query.at(i + 1) == QLatin1Char('l'))
            return true;
        if (c == QLatin1Char('m') && query.midRef(i, 4) == QLatin1String("mode"))
            return true;
    }
    return false;
}

} // namespace

QUrl build_url(const QString &path, const QStringHash &parameters, bool fileSystemPrefix)
{
    if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"))) {
        QUrl url(path, QUrl::TolerantMode);
        QUrlQuery query(url);
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            query.addQueryItem(it.key(), it.value());
        url.setQuery(query);
        return url;
    }

    const QString encoded = encodedPath(path);
    QString root;
    QUrl url;
    {
        QReadLocker locker(&values().lock);
        root = chooseRoot(values().roots, parameters);
        const auto known = values().rootAddresses.constFind(root);
        // The root parsed once, with the path put in: what one parse of the
        // whole address gives, as long as the path cannot reach into the
        // root's host (the path after a root without one begins with "/").
        if (known != values().rootAddresses.cend() && known->usable) {
            const QString &rootPath = fileSystemPrefix ? known->filesPath : known->path;
            if (!rootPath.isEmpty() || encoded.isEmpty() || encoded.startsWith(QLatin1Char('/'))) {
                url = fileSystemPrefix ? known->files : known->root;
                url.setPath(rootPath.isEmpty() ? encoded : rootPath + encoded, QUrl::TolerantMode);
            }
        }
    }
    if (url.isEmpty()) {
        QByteArray text = root.toLatin1();
        if (fileSystemPrefix)
            text += "/mfs";
        text += encoded.toLatin1();
        url = QUrl::fromEncoded(text, QUrl::TolerantMode);
    }
    setParameters(url, parameters);
    return url;
}

void set_server_roots(const ServerRoots &roots)
{
    QVector<Origin> origins;
    QHash<QString, RootAddress> addresses;
    for (const auto &level : roots) {
        for (const QString &base : level) {
            const Origin root = origin(QUrl(base));
            if (!origins.contains(root))
                origins.append(root);
            if (!addresses.contains(base))
                addresses.insert(base, rootAddress(base));
        }
    }
    QWriteLocker locker(&values().lock);
    values().roots = roots;
    values().rootOrigins = std::move(origins);
    values().rootAddresses = std::move(addresses);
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
    values().updateCommonRequests();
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
    // Sent even when empty: a null value would drop the header.
    QByteArray encoded = deviceName.toBase64();
    if (encoded.isNull())
        encoded = QByteArray("");
    QWriteLocker locker(&values().lock);
    values().deviceName = deviceName;
    values().deviceNameBase64 = std::move(encoded);
    values().updateCommonRequests();
}

QByteArray default_device_name()
{
    QReadLocker locker(&values().lock);
    return values().deviceName;
}

QByteArray default_device_name_base64()
{
    QReadLocker locker(&values().lock);
    return values().deviceNameBase64;
}

QNetworkRequest request_with_common_headers(const QUrl &url, bool defaultDevice)
{
    QNetworkRequest request = [defaultDevice] {
        QReadLocker locker(&values().lock);
        return defaultDevice ? values().commonWithDevice : values().common;
    }();
    request.setUrl(url);
    return request;
}

void set_request_idle_limit(int seconds)
{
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
    if (!url.isValid())
        return false;
    const QString host = url.host();
    if (host.isEmpty())
        return false;
    // QUrl keeps scheme and host in lower case already: compared without
    // regard to case, nothing is lowered (copied) per request.
    const QString scheme = url.scheme();
    const int port = url.port(defaultPort(scheme));
    // Equal texts are the common case and the quickest to tell.
    const auto same = [](const QString &a, const QString &b) {
        return a.size() == b.size() && (a == b || a.compare(b, Qt::CaseInsensitive) == 0);
    };
    QReadLocker locker(&values().lock);
    for (const Origin &root : qAsConst(values().rootOrigins)) {
        if (root.port == port && same(root.scheme, scheme) && same(root.host, host))
            return true;
    }
    return false;
}

bool shouldLogRequest(const QUrl &url)
{
    // Most requests name none of the logged parameters: a look at the query
    // as QUrl holds it rules them out before it is taken apart. A name could
    // hide behind percent-encoding there: a query with a "%" is looked at
    // whole.
    if (!url.hasQuery() || !mayNameLoggedParameter(url.query(QUrl::PrettyDecoded)))
        return false;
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

QString replyTooLargeText(int status, qint64 limit, const QUrl &url)
{
    return QStringLiteral("Http error %1 : the reply is larger than %2 bytes : %3")
        .arg(status)
        .arg(limit)
        .arg(urlForLog(url));
}

QString withoutQuery(QString text, const QUrl &url)
{
    if (!url.hasQuery())
        return text;
    const QString shown = urlForLog(url);
    // The fully decoded form is made by hand: QUrl refuses to build it (and
    // warns at every call).
    for (const QString &form : {url.toString(),
                                url.toString(QUrl::FullyEncoded),
                                QUrl::fromPercentEncoding(url.toEncoded()),
                                url.toDisplayString()})
        text.replace(form, shown);
    return text;
}

} // namespace Mftp
