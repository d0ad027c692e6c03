#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// The local page through which the tray hands web addresses to the browser:
// a small HTML document in the program's private temporary folder that
// sends the browser on to the address at once. A page that carries a login
// token is readable by the user alone and removed again after
// RedirectPageLifetimeMs and when the program ends. GUI thread.

// Opens url through a new redirect page titled with name (the product
// name). When the page cannot be written, the desktop opens `fallback`
// instead (url when empty): callers whose url carries a token pass the
// address without it, so a token never reaches a command line.
void openWithRedirectPage(const QUrl &url, const QString &name, const QUrl &fallback = QUrl());

namespace MTray {

constexpr int RedirectPageLifetimeMs = 60000;

// The page for url and name, UTF-8; the address and the name are
// HTML-escaped wherever they appear.
QByteArray redirectPageContent(const QUrl &url, const QString &name);

// For a redirect page still kept (the path of its file), the address it
// stands for as the user may open it by hand: without the login token (the
// callers' fallback). Empty for any other path.
QUrl redirectPageAddress(const QString &path);
// Removes one page at once: the desktop could not open it, and no browser
// will read the token in it.
void removeRedirectPage(const QString &path);

// Tests: how long a page stays (RedirectPageLifetimeMs by default).
void setRedirectPageLifetimeMs(int ms);
// Removes every page still there; runs by itself when the application
// object goes.
void removeRedirectPages();

} // namespace MTray
