/*
 * Hands out provider configurations, fetching each provider's discovery document over the network
 * when it is first needed and answering from memory afterwards. The constructor fills a table of
 * entries by provider code; load answers from a loaded entry or chains two requests, lookUpRealm
 * for the realm's address and fetchDiscovery for the document there. The table entries are shared
 * state, changed under one mutex during loads, and callers receive copies. A failed load hands the
 * callback an empty configuration and false, never a null pointer.
 */
#include "auth/openidcconfigmaintainer.h"

#include "auth/boundedreply.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "mftp/net/mnetworkaccessmanager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

namespace mauth {

namespace {

// The %1 takes the realm name: "tirvel" gives
// /auth/realms/tirvel/.well-known/openid-configuration.
const char RealmPath[] = "/auth/realms/%1/.well-known/openid-configuration";
const char WellKnown[] = "/.well-known/openid-configuration";

// The brand code selects the host and the realm selects the path, so the two may differ, as for
// "CUST" with "mivracloud". The arg call binds tighter than the plus signs, so only RealmPath is
// substituted and a percent sign in the host is left alone.
QString discoveryUrl(const QString &brandCode, const char *realm)
{
    return QStringLiteral("https://") + WhiteLabel::instance()->identityHost(brandCode)
           + QString::fromLatin1(RealmPath).arg(QLatin1String(realm));
}

// QUrl lower-cases the scheme while parsing, so "HTTPS" passes as well. An empty string is not a
// valid QUrl, and a relative address has no scheme, so both are refused.
bool isHttps(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// Entries differ only in address and secret. They start with loaded false, which is what makes the
// first load go to the network.
std::shared_ptr<openidcconfig> entry(const QString &url, const QString &secret = QString())
{
    return std::make_shared<openidcconfig>(url,
                                           QStringLiteral("/callback"),
                                           QStringLiteral("desktop"),
                                           secret,
                                           0);
}

} // namespace

// The lock is taken on every call, not just the first, because the pointer is tested and assigned
// without any other protection. The constructor runs under it, so WhiteLabel and MWSettings must
// be usable by the first call.
std::shared_ptr<openidcconfigmaintainer> openidcconfigmaintainer::instance()
{
    static QMutex mutex; // guards the first construction
    static std::shared_ptr<openidcconfigmaintainer> maintainer;
    QMutexLocker locker(&mutex);
    if (!maintainer)
        maintainer = std::make_shared<openidcconfigmaintainer>();
    return maintainer;
}

openidcconfigmaintainer::openidcconfigmaintainer()
{
    // Addresses and the client secret are read once, here. A setting changed later does not reach
    // the table, whereas lookUpRealm reads its key anew for each request.
    const QString service = discoveryUrl(QStringLiteral("CUST"), "mivracloud");
    m_table.insert("TIRVEL", entry(discoveryUrl(QStringLiteral("TIRVEL"), "tirvel")));
    // The service's own customers: the one client with a secret, which is a
    // setting ("security/custclientsecret") rather than a constant.
    m_table.insert("CUST", entry(service, MWSettings::instance()->custClientSecret()));
    m_table.insert("NIKAL", entry(discoveryUrl(QStringLiteral("NIKAL"), "nikal")));
    m_table.insert("SORVIN", entry(discoveryUrl(QStringLiteral("SORVIN"), "sorvin")));
    // These codes share an address, but each call to entry makes a separate object, so loading one
    // neither marks the others as loaded nor changes their address or port.
    for (const char *code : {"MARVUTOLEN", "QUELMO", "DRAVENHOLM", "ZORP", "PELLVORO", "HALVUN_NO"})
        m_table.insert(code, entry(service));
}

// The callback may run before load returns: this happens for an unknown provider, an entry already
// loaded or a null manager. Otherwise it runs later, from a reply handler.
void openidcconfigmaintainer::load(std::shared_ptr<MNetworkAccessManager> nam,
                                   const QString &provider,
                                   config_load_callback callback,
                                   int port)
{
    const std::shared_ptr<openidcconfig> found = m_table.value(provider.toUtf8());
    if (!found) {
        qWarning("No such provider: %s", provider.toUtf8().constData());
        callback(std::make_shared<openidcconfig>(), false);
        return;
    }
    // Each caller gets its own copy, taken under the lock: another thread
    // may be writing the entry as a load of its own ends.
    std::shared_ptr<openidcconfig> copy;
    {
        QMutexLocker locker(m_mutex.get());
        // The port is set before the copy is taken, so an entry already loaded still answers with
        // this caller's port: after a load with 5000, a later one with 5001 gets a copy holding
        // 5001.
        found->port = port;
        if (found->loaded)
            copy = std::make_shared<openidcconfig>(*found);
    }
    // A non-null copy doubles as the sign that the entry was loaded. The callback runs after the
    // lock is released, since a callback that calls load again could otherwise block on it.
    if (copy) {
        callback(copy, true);
        return;
    }
    // Tested only after the stored entry, so a provider that is already loaded can be served
    // without a manager.
    if (!nam) {
        qWarning("No network access manager for provider %s", provider.toUtf8().constData());
        callback(std::make_shared<openidcconfig>(), false);
        return;
    }
    // The reply belongs to the network access manager: holding it strongly
    // from the reply's own handler would free it inside the reply's deletion.
    std::weak_ptr<MNetworkAccessManager> weakNam = nam;
    // The handler captures the mutex, user agent and entry themselves rather than this, so it does
    // not depend on the maintainer still existing when the reply arrives.
    std::shared_ptr<QMutex> mutex = m_mutex;
    const QByteArray userAgent = m_userAgent;
    lookUpRealm(*nam,
                provider,
                [weakNam, mutex, userAgent, found, callback](const QString &url,
                                                             const Error &failure) {
                    if (failure.type() != Error::NoError) {
                        qDebug("%s", qUtf8Printable(failure.toString()));
                        callback(std::make_shared<openidcconfig>(), false);
                        return;
                    }
                    // The second request needs the manager again; if it was destroyed while the
                    // lookup was under way, the load fails here.
                    const std::shared_ptr<MNetworkAccessManager> owner = weakNam.lock();
                    if (!owner) {
                        callback(std::make_shared<openidcconfig>(), false);
                        return;
                    }
                    {
                        QMutexLocker locker(mutex.get());
                        // The address from the lookup replaces the one built by the constructor. A
                        // failed lookup ends the load before this point, so the constructor's
                        // address is not a fallback.
                        found->url = url;
                    }
                    fetchDiscovery(*owner, mutex, userAgent, found, callback);
                });
}

// Calls answer with either an address and an Error of type NoError, or an empty address and the
// reason for failure.
void openidcconfigmaintainer::lookUpRealm(MNetworkAccessManager &nam,
                                          const QString &provider,
                                          RealmAnswer answer)
{
    QUrl url(QStringLiteral("https://") + WhiteLabel::instance()->apiHost()
             + QStringLiteral("/rest/info/linksByBrand/") + provider);
    QUrlQuery query;
    // The realm-lookup key is a setting ("security/realmapikey"): never logged.
    query.addQueryItem(QStringLiteral("APIKEY"), MWSettings::instance()->realmApiKey());
    query.addQueryItem(QStringLiteral("language"), QStringLiteral("EN"));
    query.addQueryItem(QStringLiteral("country"), QStringLiteral("FI"));
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", m_userAgent);
    QNetworkReply *issued = nam.get(request);
    watch_reply(issued, issued, [answer](int, const QByteArray &body, QNetworkReply *reply) {
        // deleteLater waits for the event loop, so the reply can still be read for the rest of
        // this handler.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            answer(QString(), Error(Error::UnkownError, reply->errorString()));
            return;
        }
        // A body that is not JSON parses to a null document, whose object is empty; the missing
        // value is then not a string, so it ends in the same "No url in result" error as an absent
        // key.
        const QJsonValue realm =
            QJsonDocument::fromJson(body).object().value(QLatin1String("realmUrl"));
        const QString realmUrl = realm.isString() ? realm.toString() : QString();
        if (realmUrl.isEmpty()) {
            answer(QString(), Error(Error::UnkownError, QStringLiteral("No url in result")));
            return;
        }
        // The discovery document names where secrets go: it comes only over
        // https.
        if (!isHttps(QUrl(realmUrl))) {
            answer(QString(),
                   Error(Error::UnkownError, QStringLiteral("Refusing a realm that is not https")));
            return;
        }
        // A realm address ending in /realms/x becomes /realms/x/.well-known/openid-configuration.
        const QString found = realmUrl + QLatin1String(WellKnown);
        qDebug("Found %s", qUtf8Printable(found));
        answer(found, Error());
    });
}

void openidcconfigmaintainer::fetchDiscovery(MNetworkAccessManager &nam,
                                             std::shared_ptr<QMutex> mutex,
                                             const QByteArray &userAgent,
                                             std::shared_ptr<openidcconfig> found,
                                             config_load_callback callback)
{
    QString url;
    {
        // Another load of the same provider may be storing its address at this moment, so the
        // string is copied out under the lock.
        QMutexLocker locker(mutex.get());
        url = found->url;
    }
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("User-Agent", userAgent);
    QNetworkReply *issued = nam.get(request);
    watch_reply(issued,
                issued,
                [mutex, found, callback](int status, const QByteArray &body, QNetworkReply *reply) {
                    reply->deleteLater();
                    if (reply->error() != QNetworkReply::NoError) {
                        qWarning("OPS: %d => %s for get request",
                                 status,
                                 qUtf8Printable(reply->errorString()));
                        callback(std::make_shared<openidcconfig>(), false);
                        return;
                    }
                    // Only a document that names an https token endpoint is kept: any
                    // other answer (a maintenance page, an empty object) fails this
                    // load, and the next load asks again.
                    const QJsonDocument parsed = QJsonDocument::fromJson(body);
                    // The document is parsed and checked before the lock is taken. A rejected one
                    // leaves the entry untouched, with loaded still false.
                    auto document = std::make_shared<identityobj>(parsed.object());
                    if (!parsed.isObject() || !isHttps(QUrl(document->token_endpoint))) {
                        qWarning("No discovery document with an https token endpoint: %s",
                                 qUtf8Printable(body_for_log(body)));
                        callback(std::make_shared<openidcconfig>(), false);
                        return;
                    }
                    std::shared_ptr<openidcconfig> copy;
                    {
                        QMutexLocker locker(mutex.get());
                        // Document and flag change under one lock, so whoever sees loaded as true
                        // also finds the document. The copy is shallow: it shares this identityobj
                        // with the entry and with later copies, so callers must treat the document
                        // as read-only. A further fetch replaces the pointer and leaves documents
                        // already handed out unchanged.
                        found->ptr = document;
                        found->loaded = true;
                        copy = std::make_shared<openidcconfig>(*found);
                    }
                    callback(copy, true);
                });
}

} // namespace mauth
