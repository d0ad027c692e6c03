/*
 * Turns a request for a signed-in page into an opened address. addRequest filters the address and
 * queues it if it may carry the token; startNext moves the oldest entry into m_current and fetches
 * a token, and receiveToken uses the answer for that entry and for those still queued. A non-empty
 * m_current.url marks the handler as busy, so it must be emptied before another fetch can begin.
 */
#include "gui/tray/trayrequesthandler.h"

#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/tray/redirectpage.h"
#include "gui/tray/trayurls.h"
#include "mftp/token/tokenstore.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrlQuery>

namespace MTray {

namespace {

const Log::LoggerRef trayRequestHandlerLog("TrayRequestHandler");

// The address without the items this handler added, for the desktop to open
// when no page can be written: the token never goes on a command line.
QUrl withoutToken(QUrl url)
{
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("token"));
    url.setQuery(query);
    return url;
}

} // namespace

RequestHandler::RequestHandler()
{
    // invokeMethod looks the argument type up by this name when it has to queue the call to
    // receiveToken.
    qRegisterMetaType<MToken>("MToken");
    m_fetch = [](const void *requester, TokenCallback callback) {
        // Without a store the callback runs at once, inside m_fetch, with an error, so the waiting
        // pages are dropped instead of waiting for good.
        if (TokenStore *store = TokenStore::instance())
            store->request(requester, std::move(callback));
        else
            callback(MToken(), Error(Error::UnkownError, QStringLiteral("no token store")));
    };
}

RequestHandler::~RequestHandler()
{
    // An answer after this would reach a handler that is gone.
    if (TokenStore *store = TokenStore::instance())
        store->withdraw(this);
}

bool RequestHandler::mayOpen(const QUrl &url)
{
    if (isOpenableUrl(url))
        return true;
    MLOG_WARN(trayRequestHandlerLog,
              QStringLiteral("Dropped an address of scheme '%1'").arg(url.scheme()));
    return false;
}

void RequestHandler::addRequest(const QUrl &url)
{
    if (!mayOpen(url))
        return;
    if (url.scheme() == QLatin1String("mailto")) {
        QDesktopServices::openUrl(url);
        return;
    }
    // With no links source the service address stays empty, and only the portal and the dashboard
    // can still match in mayCarryToken.
    const QString service = m_links ? m_links().url(Mftp::Links::Host) : QString();
    if (!mayCarryToken(url, service)) {
        MLOG_TRACE(trayRequestHandlerLog,
                   QStringLiteral("No token for %1").arg(url.toString(QUrl::RemoveQuery)));
        openWithRedirectPage(url, WhiteLabel::instance()->productName());
        return;
    }
    if (url == m_current.url) {
        MLOG_TRACE(trayRequestHandlerLog,
                   QStringLiteral("Duplicate request of current [%1]").arg(url.toString()));
        return;
    }
    for (const std::shared_ptr<Request> &queued : qAsConst(m_queue)) {
        if (queued->url == url) {
            MLOG_TRACE(trayRequestHandlerLog,
                       QStringLiteral("Duplicate request %1").arg(url.toString()));
            return;
        }
    }
    m_queue.append(std::make_shared<Request>(Request{MToken(), url}));
    MLOG_TRACE(trayRequestHandlerLog, QStringLiteral("Added request %1").arg(url.toString()));
    // If a request is already current, startNext returns at once and the new entry waits for the
    // token being fetched.
    startNext();
}

void RequestHandler::setUsername(const QString &name)
{
    if (m_username.isEmpty())
        m_username = name;
}

QList<QUrl> RequestHandler::pending() const
{
    QList<QUrl> urls;
    if (!m_current.url.isEmpty())
        urls << m_current.url;
    for (const std::shared_ptr<Request> &queued : m_queue)
        urls << queued->url;
    return urls;
}

void RequestHandler::startNext()
{
    if (!m_current.url.isEmpty()) {
        MLOG_ERROR(trayRequestHandlerLog, QStringLiteral("already got current request"));
        return;
    }
    if (m_queue.isEmpty())
        return;
    // Set before the fetch because the callback may run inside m_fetch, and receiveToken has to
    // find the request here.
    m_current = *m_queue.takeFirst();
    MLOG_TRACE(trayRequestHandlerLog,
               QStringLiteral("Getting token for %1").arg(m_current.url.toString()));
    // The callback may outlive the handler, so it holds a QPointer instead of a bare this.
    QPointer<RequestHandler> self(this);
    m_fetch(this, [self](MToken token, Error error) {
        // A failed fetch may come with the last good token: it is no
        // answer to this request.
        if (error.type() != Error::NoError)
            token = MToken();
        if (self)
            QMetaObject::invokeMethod(self.data(),
                                      "receiveToken",
                                      Qt::AutoConnection,
                                      Q_ARG(MToken, token));
    });
}

void RequestHandler::receiveToken(MToken token)
{
    if (!token.valid || token.authToken.isEmpty()) {
        MLOG_ERROR(trayRequestHandlerLog, QStringLiteral("Invalid token. Cannot start request"));
        // Both are emptied: a url left in m_current would make startNext refuse each later
        // request.
        m_queue.clear();
        m_current = Request();
        return;
    }
    // The next request moves up before the page opens, so the members are consistent if opening
    // leads back into addRequest. With A current and B and C queued, one token opens A, B and C in
    // that order.
    while (!m_current.url.isEmpty()) {
        m_current.token = token;
        const Request request = m_current;
        m_current = Request();
        if (!m_queue.isEmpty())
            m_current = *m_queue.takeFirst();
        openWithToken(request);
    }
    startNext();
}

void RequestHandler::openWithToken(const Request &request)
{
    const QString name = m_username.isEmpty() ? MWSettings::instance()->uname() : m_username;
    QUrl url = request.url;
    // Traced before the token is added, so this line shows the address as it was requested.
    MLOG_TRACE(trayRequestHandlerLog, QStringLiteral("Opening %1").arg(url.toString()));
    // Encoded here, so that a "&", "+" or "%" in them stays part of the value.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("username"),
                       QString::fromLatin1(QUrl::toPercentEncoding(name)));
    query.addQueryItem(QStringLiteral("token"),
                       QString::fromLatin1(QUrl::toPercentEncoding(request.token.authToken)));
    // setQuery replaces the whole query, so the page's own items are appended again after the two
    // new ones. They are read fully encoded so that an escape such as %26 is carried over and does
    // not turn into a separator.
    const QUrlQuery own(url);
    for (const auto &item : own.queryItems(QUrl::FullyEncoded))
        query.addQueryItem(item.first, item.second);
    url.setQuery(query);
    openWithRedirectPage(url, WhiteLabel::instance()->productName(), withoutToken(url));
}

} // namespace MTray
