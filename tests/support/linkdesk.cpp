/*
 * Answers the two link-catalogue routes with XML built anew for each request, so a host set
 * between two requests shows in the second. The handlers keep a pointer to the desk, which must
 * therefore outlive their use by the service.
 */
#include "support/linkdesk.h"

#include "support/testservice.h"

#include <QMutexLocker>

namespace TestSupport {

namespace {

// The host is escaped because it may hold any text; the route goes in as it is and must be plain.
QByteArray catalogue(const QString &host, const QByteArray &route)
{
    QByteArray xml = "<links>";
    if (!host.isEmpty())
        xml += "<host>" + host.toHtmlEscaped().toUtf8() + "</host>";
    return xml + "<supportLink>https://support.example/" + route
           + "</supportLink><upgradeLink>https://upgrade.example/</upgradeLink></links>";
}

} // namespace

LinkDesk::LinkDesk(TestService &service)
{
    service.setHandler("GET",
                       QStringLiteral("/rest/info/linksByUsername/[^/]+"),
                       [this](const RecordedRequest &) {
                           return Reply::ok(catalogue(host(), "user"));
                       });
    service.setHandler("GET",
                       QStringLiteral("/rest/info/linksByBrand/[^/]+"),
                       [this](const RecordedRequest &) {
                           return Reply::ok(catalogue(host(), "brand"));
                       });
}

void LinkDesk::setHost(const QString &host)
{
    QMutexLocker locker(&m_mutex);
    m_host = host;
}

// Returns a copy made under the lock, as the handlers call this while a test may be setting the
// host.
QString LinkDesk::host() const
{
    QMutexLocker locker(&m_mutex);
    return m_host;
}

} // namespace TestSupport
