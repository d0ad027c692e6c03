/*
 * Keeps one identity record behind a mutex and builds the addresses and headers that requests
 * need. The setters change the record in place under the lock; client_identity() fills in the
 * User-Agent while it is still empty and hands out a copy. The address functions leave the record
 * alone: they join host names from the edition's domain or the API base URL, and in the
 * development edition they fall back on its single host.
 */
#include "mftp/clientidentity.h"

#include "foundation/constants.h"
#include "foundation/platform/systeminfo.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QUrl>

namespace {

struct Identity
{
    QMutex mutex; // guards record
    ClientIdentity record;
};

Identity &identity()
{
    // Initialised once even when threads race here, and never deleted, so a caller running late in
    // process exit still finds a valid mutex.
    static Identity *instance = new Identity; // lives until the process ends
    return *instance;
}

// The host of one of the service's servers. The development edition sends
// them all to its one local host (the test service).
QString serviceHost(const char *prefix)
{
    if (WhiteLabel::isDevelopmentEdition())
        return WhiteLabel::instance()->fileApiHost();
    return QLatin1String(prefix) + QLatin1Char('.') + WhiteLabel::instance()->organizationDomain();
}

QString apiHost()
{
    if (WhiteLabel::isDevelopmentEdition())
        return serviceHost("api");
    // Only the host name is taken from the base URL; its scheme, port and path are dropped.
    return QUrl(api_base_url()).host();
}

} // namespace

// Blanks are replaced in the product name only: "My App", "1.2" and "Linux" give "Desktop_My_App
// 1.2 Linux".
QByteArray user_agent_text(const QString &productName, const QString &version, const QString &os)
{
    QString product = productName;
    product.replace(QLatin1Char(' '), QLatin1Char('_'));
    QString text =
        QStringLiteral("Desktop_") + product + QLatin1Char(' ') + version + QLatin1Char(' ') + os;
    // A UTF-8 "ø" that was read as Latin-1.
    text.replace(QStringLiteral("\u00c3\u00b8"), QStringLiteral("o"));
    return text.toLatin1();
}

// The address must match whole or up to a colon, so "localhost" or "127.0.0.1.example" still gets
// https.
QString host_address(const QString &host)
{
    if (WhiteLabel::isDevelopmentEdition()
        && qEnvironmentVariable("MIVRA_DEV_PLAIN_HTTP") == QLatin1String("1")
        && (host == QLatin1String("127.0.0.1") || host.startsWith(QLatin1String("127.0.0.1:"))))
        return QStringLiteral("http://") + host;
    return QStringLiteral("https://") + host;
}

ClientIdentity client_identity()
{
    Identity &state = identity();
    QMutexLocker locker(&state.mutex);
    // Built once and then kept, so the application version must be set before the first call; a
    // later change does not reach the stored text.
    if (state.record.userAgent.isEmpty())
        state.record.userAgent = user_agent_text(WhiteLabel::instance()->productName(),
                                                 QCoreApplication::applicationVersion(),
                                                 os_description());
    return state.record;
}

void ClientIdentity::set_api_base(const QString &base)
{
    Identity &state = identity();
    QMutexLocker locker(&state.mutex);
    state.record.apiBase = base;
    state.record.clientId = MWSettings::instance()->clientId();
}

void ClientIdentity::set(const QString &clientId, const QString &sid, const QString &deviceName)
{
    Identity &state = identity();
    QMutexLocker locker(&state.mutex);
    state.record.clientId = clientId;
    state.record.sid = sid;
    state.record.deviceName = deviceName;
    MWSettings::instance()->setSID(sid);
    MWSettings::instance()->setDevName(deviceName);
}

void ClientIdentity::set_flag(int flag)
{
    Identity &state = identity();
    QMutexLocker locker(&state.mutex);
    state.record.flag = flag;
}

QByteArray ClientIdentity::user_agent()
{
    return client_identity().userAgent;
}

// A request finds its host by one of its parameters: the download task's mode=bin, for example,
// leads to the "dl" host. The returned Error is empty on every path.
std::pair<Mftp::ServerRoots, Error> ClientIdentity::server_roots()
{
    Mftp::ServerRoots roots;
    const QString devHost =
        WhiteLabel::isDevelopmentEdition()
            ? host_address(serviceHost("fsdev"))
            : QStringLiteral("https://fsdev.") + WhiteLabel::instance()->organizationDomain();
    const QString brandHost = WhiteLabel::isDevelopmentEdition()
                                  ? host_address(apiHost())
                                  : QStringLiteral("https://") + apiHost();
    roots[QStringLiteral("mode")][QStringLiteral("bin")] = host_address(serviceHost("dl"));
    roots[QStringLiteral("umode")][QStringLiteral("nomultipart")] = host_address(serviceHost("ul"));
    roots[QStringLiteral("default")][QStringLiteral("default")] =
        host_address(WhiteLabel::instance()->fileApiHost());
    roots[QStringLiteral("tasks")][QStringLiteral("tasks")] = host_address(serviceHost("tasks"));
    roots[QStringLiteral("api")][QStringLiteral("api")] = host_address(apiHost());
    roots[QStringLiteral("mode")][QStringLiteral("liststream2")] = devHost;
    roots[QStringLiteral("brand")][QStringLiteral("default")] = brandHost;
    return {roots, Error()};
}

QString ClientIdentity::allocate_url()
{
    QString base = host_address(apiHost());
    // Without this, a trailing slash would give "//files" in the joined address.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/files/v1/allocate");
}

// Reads this object and not the shared record, so call it on a copy from client_identity(): a
// default-made one would send an empty User-Agent.
bool ClientIdentity::apply_legacy_headers(QNetworkRequest &request) const
{
    request.setRawHeader("User-Agent", userAgent);
    request.setRawHeader("X-MivraAPIVersion", "2.2");
    if (!deviceName.isEmpty())
        request.setRawHeader("X-Mfs-DeviceName", deviceName.toUtf8());
    return true;
}
