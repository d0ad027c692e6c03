#pragma once

#include "auth/openid.h"
#include "foundation/error.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

class MNetworkAccessManager;

namespace mauth {

// With ok true: a copy of the table's entry, loaded, that belongs to the
// caller alone. With ok false: a new default configuration that belongs to
// nobody else.
using config_load_callback = std::function<void(std::shared_ptr<openidcconfig> cfg, bool ok)>;

// Knows, for every customer group (brand code) the client serves, which
// OpenID Connect client to use, and turns a brand code into a loaded
// configuration: it asks the service which identity realm serves the brand
// (realm lookup), fetches that realm's discovery document and keeps the
// result for the life of the process (only a document whose token endpoint
// is https, from a realm that is https).
//
// One per process (instance()). It has no thread of its own: a load answers
// on the thread of the network access manager it was given. The table never
// changes after construction; the fields of its entries change under the
// maintainer's lock.
class openidcconfigmaintainer
{
public:
    // Built on the first call, under a lock.
    static std::shared_ptr<openidcconfigmaintainer> instance();

    // Builds the provider table; no network traffic.
    openidcconfigmaintainer();

    // Calls back exactly once, at once (unknown code, already loaded) or from
    // a reply handler on the network access manager's thread.
    void load(std::shared_ptr<MNetworkAccessManager> nam,
              const QString &provider,
              config_load_callback callback,
              int port);

private:
    using RealmAnswer = std::function<void(const QString &url, const Error &failure)>;

    void lookUpRealm(MNetworkAccessManager &nam, const QString &provider, RealmAnswer answer);
    static void fetchDiscovery(MNetworkAccessManager &nam,
                               std::shared_ptr<QMutex> mutex,
                               const QByteArray &userAgent,
                               std::shared_ptr<openidcconfig> entry,
                               config_load_callback callback);

    QHash<QByteArray, std::shared_ptr<openidcconfig>> m_table;
    const QByteArray m_userAgent = QByteArrayLiteral("TestUserAgentMAuthThing");
    // Guards the fields of the table's entries; shared with pending replies.
    std::shared_ptr<QMutex> m_mutex = std::make_shared<QMutex>();
};

} // namespace mauth
