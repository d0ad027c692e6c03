#pragma once

#include <QString>
#include <QUrl>

// The tray's rules for web addresses, as pure functions: which addresses may
// be opened at all, which may carry the user's login token, and the address
// that a text handed to the tray stands for. Any thread.
namespace MTray {

// True for the schemes the tray opens for addresses that come from the
// service's links, from the file-manager extension or from our pages:
// "http" and "https" with a host, and "mailto". Anything else ("file",
// "javascript", a relative address) is never handed to the desktop.
bool isOpenableUrl(const QUrl &url);

// True when url may carry the user name and the login token: an https
// address on the service's web host (serviceAddress, the links' kind 9),
// on the edition's web portal or on the business dashboard's host (port
// included). Every other address is opened without them.
bool mayCarryToken(const QUrl &url, const QString &serviceAddress);

// Account pages that always go through the request handler: a path ending in
// "/web/expire", "/web/upgrade" or "/web/billing" (case-sensitive).
bool isAccountPagePath(const QString &path);

// The account's upgrade page: the service's upgrade link (the links' kind
// 2) when it gave one, else the edition's upgrade page
// (WhiteLabel::upgradeUrl), so that an upgrade entry always opens a page.
QString upgradePage(const QString &upgradeLink);

// The address a text handed to the tray stands for. A text starting with
// "http" is an address already. A server path whose first segment is the
// user's name (any case) becomes the web application's remote view of it,
// serviceAddress + "/web/openRemote" + the path, the path taken literally
// (a "#" or "?" in a name stays part of the path). Any other text is read as
// an address as it is (tolerant parsing).
QUrl webAddressOf(const QString &text, const QString &userName, const QString &serviceAddress);

} // namespace MTray
