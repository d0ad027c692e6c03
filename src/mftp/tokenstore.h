#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QNetworkRequest;

// Fetches share tokens for the web pages that need one, once for all
// requesters that wait. One process-wide instance on the GUI thread, created
// by create() at start. So far it keeps its two sources; the fetch comes
// with the share requests.
class TokenStore : public QObject
{
    Q_OBJECT

public:
    using username_func = std::function<QString()>;
    // Puts the client's identity headers on a request; false when it cannot.
    using authorize_func = std::function<bool(QNetworkRequest &)>;

    // Creates the store once; later calls change nothing.
    static void create(username_func username, authorize_func authorize);
    // The store, null before create().
    static TokenStore *instance();

private:
    TokenStore(username_func username, authorize_func authorize);

    username_func m_username;
    authorize_func m_authorize;
};
