#pragma once

#include "auth/error.h"
#include "auth/openid.h"
#include "auth/token.h"
#include "foundation/error.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

namespace mauth {

class manager;

// A component's handle on the token manager, the only door to it. Made on
// the component's thread by mauth::get_store and used only there; that
// thread must run an event loop, because answers arrive as queued deliveries
// from the manager. Every delivery of the manager reaches every store and
// answers all requests waiting in it. Destroying the store drops its waiting
// requests without calling them.
class store : public QObject
{
    Q_OBJECT

public:
    using callback = std::function<void(std::shared_ptr<token>, std::shared_ptr<error>)>;

    struct request
    {
        callback done;
    };

    explicit store(std::shared_ptr<manager> owner);

    // Asks for the token; the callback runs once, later, on this thread:
    // with the manager's current token while it is valid and not expired
    // (taken here, no other store hears of it), else with the next token
    // the manager delivers (or its failure): test error->ok(), not the token.
    void get(callback done);
    // Reports refused credentials to the manager (which asks for a new
    // sign-in); the callback runs with the next delivery, once the
    // authentication has been dealt with.
    void authentication_required(callback done);
    void create_new_token(std::shared_ptr<mauth::openidcconfig> cfg, QString code);
    // The callback runs once, later, on this thread, with the next delivery
    // of the manager. Unlike get it does not ask for the token held now: a
    // sign-in waits so for the outcome of its own code exchange.
    void await_delivery(callback done);
    void auto_setup_create_token(QString username,
                                 QString mfstoken,
                                 std::shared_ptr<mauth::openidcconfig> cfg);
    // The callback runs once, on the authentication thread, with the result
    // of this rename.
    void rename_session(QString name, std::function<void(Error)> done);
    // Each callback runs once, on this thread, at the manager's next
    // logged_out, in the order they were given.
    void logout(std::function<void()> done);
    // The account's user name, fetched once from the manager.
    QString username();

public slots:
    void receive_token(std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> error);
    void receive_token_or_not(std::shared_ptr<mauth::token> token, bool existed);
    void logged_out();

private:
    std::shared_ptr<manager> m_manager;
    QString m_username;
    QList<request> m_waiting;
    QList<std::function<void()>> m_logoutCallbacks;
    bool m_listensForLogout = false;
};

} // namespace mauth
