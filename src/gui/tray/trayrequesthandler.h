#pragma once

#include "foundation/error.h"
#include "mftp/linktasks.h"
#include "mftp/token/mtoken.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace MTray {

// Opens the web pages on which the user must be signed in: queues them,
// asks the token store for one login token, adds the user name and the
// token to each address ("username" and "token" ahead of its own query
// items) and opens it through a redirect page (openWithRedirectPage). One
// token serves every page that waited for it.
//
// Only https addresses on the service's web host (the links' kind 9), the
// web portal or the business dashboard get the token; any other address is
// opened through a page without it, and addresses other than http, https
// and mailto are dropped. A member of the tray, on the GUI thread. Log tag
// "TrayRequestHandler".
class RequestHandler : public QObject
{
    Q_OBJECT

public:
    using TokenCallback = std::function<void(MToken, Error)>;
    // Asks for a token for the requester (a key); the callback runs once.
    using TokenFetch = std::function<void(const void *requester, TokenCallback)>;
    using LinksSource = std::function<Mftp::Links()>;

    RequestHandler();
    ~RequestHandler() override;

    // Queues a page that needs the token.
    void addRequest(const QUrl &url);
    // Keeps the first non-empty name for the life of the handler.
    void setUsername(const QString &name);
    // Where the service's web address (kind 9) comes from: the tray's links.
    void setLinksSource(LinksSource source) { m_links = std::move(source); }
    // Tests: another token source than the process-wide TokenStore.
    void setTokenFetch(TokenFetch fetch) { m_fetch = std::move(fetch); }

    // True for the addresses the tray opens at all (isOpenableUrl); logs
    // the ones it drops.
    static bool mayOpen(const QUrl &url);

    // Waiting requests, the current one first (empty when idle).
    QList<QUrl> pending() const;

public slots:
    // The token store's answer. An invalid token drops every waiting page.
    void receiveToken(MToken token);

private:
    struct Request
    {
        MToken token;
        QUrl url;
    };

    void startNext();
    void openWithToken(const Request &request);

    QList<std::shared_ptr<Request>> m_queue; // oldest first
    Request m_current;                       // empty url: none
    QString m_username;
    LinksSource m_links;
    TokenFetch m_fetch;
};

} // namespace MTray
