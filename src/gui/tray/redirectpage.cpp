/*
 * Writes a small HTML page that forwards the browser to an address, and asks the desktop to open
 * that file. Each page written is entered in g_pages, and the file is deleted by whoever takes the
 * entry out: the page's timer, removeRedirectPage() or the routine run when the application object
 * goes. The mutex guards the map only, and files are deleted after it is released. If the page
 * cannot be written, an address is opened directly and nothing is registered.
 */
#include "gui/tray/redirectpage.h"

#include "foundation/platform/fileops.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/text.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include <atomic>

namespace {

// An animated loading picture (eight frames, 16 by 16 pixels).
const char LoadingGif[] =
    "R0lGODlhEAAQAPYAAP///ylfx7u7uwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "ACH/C05FVFNDQVBFMi4wAwEAAAAh+QQECgAAACwAAAAAEAAQAAAH/4AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIC"
    "AAAAAAAAAAAAAAAAAAACAgAAAAAAAAAAAAACAgAAAgIAAAICAAAAAAAAAgICAAAAAAICAgAAAAAAAAACAAAAAAAA"
    "AgAAAAAAAAAAgAAAAAAAAAAAAAAAAAACAgIAAAAAAAAAAAEBAQAAAgICAAAAAAAAAAABAQEAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAACAAAAAAAAAgAAAAAAAAACAgIAAAAAAgICAAAAAAAAAgIAAAKAAgAAAgIAAAAAAAAAAAAAAgIAAAAA"
    "AAAAAAAAAAAAAAICAAAAAAAAAAAAAAAAAAAAAAAAAAUAAAAAgQAh+QQECgAAACwAAAAAEAAQAAAH/4AAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAICAAAAAAAAAAAAAAAAAAACAgAAAAAAAAAAAAACAgAAAgIAAAICAAAAAAAAAgICAAAA"
    "AAICAgAAAAAAAAACAAAAAAAAAgAAAAAAAAAAgAAAAAAAAAAAAAAAAAACAgIAAAAAAAAAAAICAgAAAgICAAAAAAAA"
    "AAACAgIAAAAAAAAAAAAAAAAAAAAAAAAAAAACAAAAAAAAAQAAAAAAAAACAgIAAAAAAQEBAAAAAAAAAgIAAAKAAgAA"
    "AQEAAAAAAAAAAAAAAgIAAAAAAAAAAAAAAAAAAAICAAAAAAAAAAAAAAAAAAAAAAAAAAUAAAAAgQAh+QQECgAAACwA"
    "AAAAEAAQAAAH/4AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAICAAAAAAAAAAAAAAAAAAACAgAAAAAAAAAAAAACAgAA"
    "AgIAAAICAAAAAAAAAgICAAAAAAICAgAAAAAAAAACAAAAAAAAAgAAAAAAAAAAgAAAAAAAAAAAAAAAAAACAgIAAAAA"
    "AAAAAAICAgAAAgICAAAAAAAAAAACAgIAAAAAAAAAAAAAAAAAAAAAAAAAAAACAAAAAAAAAgAAAAAAAAACAgIAAAAA"
    "AgICAAAAAAAAAgIAAAGAAQAAAgIAAAAAAAAAAAAAAQEAAAAAAAAAAAAAAAAAAAEBAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAUAAAAAgQAh+QQECgAAACwAAAAAEAAQAAAH/4AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAICAAAAAAAAAAAAAAAA"
    "AAACAgAAAAAAAAAAAAACAgAAAgIAAAICAAAAAAAAAgICAAAAAAICAgAAAAAAAAACAAAAAAAAAgAAAAAAAAAAgAAA"
    "AAAAAAAAAAAAAAACAgIAAAAAAAAAAAICAgAAAgICAAAAAAAAAAACAgIAAAAAAAAAAAAAAAAAAAAAAAAAAAABAAAA"
    "AAAAAgAAAAAAAAABAQEAAAAAAgICAAAAAAAAAQEAAAKAAgAAAgIAAAAAAAAAAAAAAgIAAAAAAAAAAAAAAAAAAAIC"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAUAAAAAgQAh+QQECgAAACwAAAAAEAAQAAAH/4AAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAICAAAAAAAAAAAAAAAAAAACAgAAAAAAAAAAAAACAgAAAgIAAAICAAAAAAAAAgICAAAAAAICAgAAAAAAAAAC"
    "AAAAAAAAAgAAAAAAAAAAgAAAAAAAAAAAAAAAAAABAQEAAAAAAAAAAAICAgAAAQEBAAAAAAAAAAACAgIAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAACAAAAAAAAAgAAAAAAAAACAgIAAAAAAgICAAAAAAAAAgIAAAKAAgAAAgIAAAAAAAAAAAAA"
    "AgIAAAAAAAAAAAAAAAAAAAICAAAAAAAAAAAAAAAAAAAAAAAAAAUAAAAAgQAh+QQECgAAACwAAAAAEAAQAAAH/4AA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAICAAAAAAAAAAAAAAAAAAACAgAAAAAAAAAAAAABAQAAAgIAAAICAAAAAAAA"
    "AQEBAAAAAAICAgAAAAAAAAABAAAAAAAAAgAAAAAAAAAAgAAAAAAAAAAAAAAAAAACAgIAAAAAAAAAAAICAgAAAgIC"
    "AAAAAAAAAAACAgIAAAAAAAAAAAAAAAAAAAAAAAAAAAACAAAAAAAAAgAAAAAAAAACAgIAAAAAAgICAAAAAAAAAgIA"
    "AAKAAgAAAgIAAAAAAAAAAAAAAgIAAAAAAAAAAAAAAAAAAAICAAAAAAAAAAAAAAAAAAAAAAAAAAUAAAAAgQAh+QQE"
    "CgAAACwAAAAAEAAQAAAH/4AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAEBAAAAAAAAAAAAAAAAAAABAQAAAAAAAAAA"
    "AAACAgAAAQEAAAICAAAAAAAAAgICAAAAAAICAgAAAAAAAAACAAAAAAAAAgAAAAAAAAAAgAAAAAAAAAAAAAAAAAAC"
    "AgIAAAAAAAAAAAICAgAAAgICAAAAAAAAAAACAgIAAAAAAAAAAAAAAAAAAAAAAAAAAAACAAAAAAAAAgAAAAAAAAAC"
    "AgIAAAAAAgICAAAAAAAAAgIAAAKAAgAAAgIAAAAAAAAAAAAAAgIAAAAAAAAAAAAAAAAAAAICAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAUAAAAAgQAh+QQECgAAACwAAAAAEAAQAAAH/4AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAICAAAAAAAA"
    "AAAAAAAAAAACAgAAAAAAAAAAAAACAgAAAgIAAAEBAAAAAAAAAgICAAAAAAEBAQAAAAAAAAACAAAAAAAAAQAAAAAA"
    "AAAAgAAAAAAAAAAAAAAAAAACAgIAAAAAAAAAAAICAgAAAgICAAAAAAAAAAACAgIAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAACAAAAAAAAAgAAAAAAAAACAgIAAAAAAgICAAAAAAAAAgIAAAKAAgAAAgIAAAAAAAAAAAAAAgIAAAAAAAAAAAAA"
    "AAAAAAICAAAAAAAAAAAAAAAAAAAAAAAAAAUAAAAAgQA7";

// The refresh has a delay of 0, so the browser moves on as soon as it reads the page. %1 is the
// address here but the name in PageBody, so each template needs its own arg() call.
const char PageHead[] =
    "<html>\n  <head>\n    <meta charset=\"utf-8\">\n"
    "    <title>Redirecting to mivracloud...</title>\n"
    "    <meta http-equiv=\"refresh\" content=\"0; URL=%1\">\n"
    "    <style>\n"
    "      body { font-family: 'Helvetica Neue', Helvetica, Arial, sans-serif; font-size: 16px;"
    " line-height: 1.42857143; color: #333; font-weight: 300; }\n"
    "      h2 { font-weight: 300; font-style: normal; font-size: 2rem; text-align: center;"
    " margin: 0; }\n"
    "      p { font-size: 1.5rem; opacity: .5; margin-top: .4375rem; margin-bottom: 3.125rem; }\n"
    "      @media (min-width: 768px) { section { width: 750px; } }\n"
    "      @media (min-width: 992px) { section { width: 970px; } }\n"
    "      @media (min-width: 1200px) { section { width: 960px; } }\n"
    "      section { margin-right: auto; margin-left: auto; padding-left: 15px;"
    " padding-right: 15px; text-align: center; margin-top: 5rem; margin-bottom: 4.625rem; }\n"
    "    </style>\n  </head>\n";

// %1 is the name, %2 the address for a click by hand and %3 the picture, embedded as base64 so
// that the page needs no second file.
const char PageBody[] =
    "  <body>\n    <section>\n      <h2>Redirecting to %1</h2>\n"
    "      <p>If your browser doesn't automatically go there within a few seconds, you may want"
    " to click <a href=\"%2\">here </a>to continue manually.</p>\n"
    "      <p><img src=\"data:image/gif;base64,%3\" alt=\"\"></p>\n"
    "    </section>\n  </body>\n</html>\n";

// Atomic because keep() reads it after releasing g_pagesMutex.
std::atomic<int> g_lifetimeMs{MTray::RedirectPageLifetimeMs};

QMutex g_pagesMutex; // guards g_pages and g_cleanUpAtExit
// Pages written and not removed yet, with the address each names to the
// user (without a login token).
QHash<QString, QUrl> g_pages;
// Stays true once set, so the exit routine is registered with the first page and not again with
// each later one.
bool g_cleanUpAtExit = false;

// Removes a page at most once, whichever caller comes first.
void forget(const QString &path)
{
    {
        QMutexLocker locker(&g_pagesMutex);
        // Nothing removed means the page is already gone or was never kept here. The file is then
        // left alone, so a path that is not in g_pages cannot get a file deleted.
        if (!g_pages.remove(path))
            return;
    }
    QFile::remove(path);
}

// Keeps the page until its lifetime ends or the application object goes.
void keep(const QString &path, const QUrl &shown)
{
    {
        // The value is what redirectPageAddress() later hands out, so callers pass the address
        // meant for the user and not the one written into the page.
        QMutexLocker locker(&g_pagesMutex);
        g_pages.insert(path, shown);
        if (!g_cleanUpAtExit) {
            g_cleanUpAtExit = true;
            // Covers pages whose timer has not fired by the time the application object is
            // destroyed.
            qAddPostRoutine(MTray::removeRedirectPages);
        }
    }
    // The application is the timer's context, so the shot is dropped with it. Without an
    // application object no timer starts, and the page stays until it is removed by a call.
    if (QCoreApplication *application = QCoreApplication::instance())
        QTimer::singleShot(g_lifetimeMs.load(), application, [path] { forget(path); });
}

} // namespace

namespace MTray {

// Builds head and body separately and joins them once both are filled. An address such as ?a=1&b=2
// is written as ?a=1&amp;b=2, which the browser reads back as the plain address.
QByteArray redirectPageContent(const QUrl &url, const QString &name)
{
    // Fully encoded, the address is plain ASCII whatever its names hold;
    // escaped, no character of it can end the attribute it stands in.
    const QString address = QString::fromLatin1(url.toEncoded()).toHtmlEscaped();
    // The three values of the body go in through a single arg() call, which replaces all markers
    // in one pass. An encoded address may hold "%20", and a chained arg() would take that for a
    // marker and damage the address. For the same reason the filled head must not go through arg()
    // again.
    return QString::fromLatin1(PageHead).arg(address).toUtf8()
           + QString::fromLatin1(PageBody)
                 .arg(name.toHtmlEscaped(), address, QString::fromLatin1(LoadingGif))
                 .toUtf8();
}

void setRedirectPageLifetimeMs(int ms)
{
    // Counts for pages kept from now on; timers already running keep the time they started with.
    g_lifetimeMs = ms;
}

void removeRedirectPages()
{
    QHash<QString, QUrl> pages;
    {
        QMutexLocker locker(&g_pagesMutex);
        // Swapping empties g_pages in one step, so the files can be deleted without the lock. A
        // timer that fires afterwards finds no entry and does nothing, and so does a second call
        // of this function.
        pages.swap(g_pages);
    }
    for (auto it = pages.cbegin(); it != pages.cend(); ++it)
        QFile::remove(it.key());
}

QUrl redirectPageAddress(const QString &path)
{
    QMutexLocker locker(&g_pagesMutex);
    // A copy is returned, so the caller needs no lock once it has the address.
    return g_pages.value(path);
}

void removeRedirectPage(const QString &path)
{
    // The page's timer keeps running, but finds the entry gone when it fires.
    forget(path);
}

} // namespace MTray

// The order is write, register, open: the browser must find a complete file, and the map must know
// the page before the desktop is asked to open it.
void openWithRedirectPage(const QUrl &url, const QString &name, const QUrl &fallback)
{
    // A new file of mode 0600 in the private folder: no one else can read
    // the token in it or put a link in its place.
    const QString path =
        temp_dir() + QLatin1Char('/') + random_alnum_string(12) + QStringLiteral(".html");
    const Platform::OsResult written =
        Platform::writePrivateFile(path, MTray::redirectPageContent(url, name));
    // No page exists in this case, so there is nothing to keep or remove later.
    if (!written.ok()) {
        qWarning("Unable to create file for html redirect");
        qWarning("Falling back to just opening url...");
        QDesktopServices::openUrl(fallback.isEmpty() ? url : fallback);
        return;
    }
    // Registered before opening, so that redirectPageAddress() and removeRedirectPage() already
    // know the path if the desktop fails at once. The lifetime starts here too, not when the
    // browser reads the page.
    keep(path, fallback.isEmpty() ? url : fallback);
    // Logs the file's path and not url, which may carry a login token.
    qDebug() << "Save to" << path;
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
