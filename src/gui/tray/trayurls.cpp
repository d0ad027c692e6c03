/*
 * Applies the tray's address rules without keeping any state. isOpenableUrl is the wide test on
 * scheme and host; mayCarryToken is the narrow one, which asks for https and then needs sameOrigin
 * to match one of three addresses.
 */
#include "gui/tray/trayurls.h"

#include "foundation/whitelabel.h"

#include <QStringList>

namespace MTray {

namespace {

// Same scheme, host and port; the host compares as QUrl normalises it.
bool sameOrigin(const QUrl &url, const QUrl &trusted)
{
    // The test for an empty host keeps an unset address from matching. A missing port counts as
    // 443, so it equals an explicit 443 but not 8443. The scheme of url is not compared here;
    // mayCarryToken has checked it before.
    return trusted.isValid() && !trusted.host().isEmpty()
           && url.host().compare(trusted.host(), Qt::CaseInsensitive) == 0
           && url.port(443) == trusted.port(443);
}

} // namespace

bool isOpenableUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("mailto"))
        return true;
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

bool mayCarryToken(const QUrl &url, const QString &serviceAddress)
{
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return false;
    WhiteLabel *edition = WhiteLabel::instance();
    const QUrl service(serviceAddress, QUrl::StrictMode);
    if (service.scheme() == QLatin1String("https") && sameOrigin(url, service))
        return true;
    if (sameOrigin(url, QUrl(QStringLiteral("https://") + edition->portalHost())))
        return true;
    return sameOrigin(url, QUrl(edition->businessDashboardUrl()));
}

bool isAccountPagePath(const QString &path)
{
    return path.endsWith(QLatin1String("/web/expire"))
           || path.endsWith(QLatin1String("/web/upgrade"))
           || path.endsWith(QLatin1String("/web/billing"));
}

QString upgradePage(const QString &upgradeLink)
{
    return upgradeLink.isEmpty() ? WhiteLabel::instance()->upgradeUrl() : upgradeLink;
}

QUrl webAddressOf(const QString &text, const QString &userName, const QString &serviceAddress)
{
    // Splitting "/user1/docs" gives "", "user1" and "docs", so index 1 is the first segment.
    if (!text.startsWith(QLatin1String("http")) && text.contains(QLatin1Char('/'))
        && !userName.isEmpty()
        && text.split(QLatin1Char('/')).value(1).compare(userName, Qt::CaseInsensitive) == 0) {
        QUrl url(serviceAddress, QUrl::TolerantMode);
        QString base = url.path(QUrl::FullyDecoded);
        // Cut so that the join has no double slash: "/app/" and "/user1/docs" give
        // "/app/web/openRemote/user1/docs".
        if (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        url.setPath(base + QStringLiteral("/web/openRemote") + text, QUrl::DecodedMode);
        return url;
    }
    return QUrl(text, QUrl::TolerantMode);
}

} // namespace MTray
