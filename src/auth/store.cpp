#include "auth/store.h"

#include "auth/manager.h"

namespace mauth {

store::store(std::shared_ptr<manager> owner)
    : m_manager(std::move(owner))
{
    m_username = m_manager->username();
    connect(m_manager.get(), &manager::token_created, this, &store::receive_token);
    connect(m_manager.get(), &manager::token_created_or_not, this, &store::receive_token_or_not);
}

void store::get(callback done)
{
    // A token still fresh is the manager's answer: taken here, it comes
    // without a round trip through the authentication thread, and without
    // a delivery to every other store (each upload asks for the token).
    if (std::shared_ptr<token> fresh = m_manager->fresh_token()) {
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done), fresh] { done(fresh, std::make_shared<error>()); },
            Qt::QueuedConnection);
        return;
    }
    m_waiting.append(request{std::move(done)});
    QMetaObject::invokeMethod(m_manager.get(), "get", Qt::QueuedConnection);
}

void store::authentication_required(callback done)
{
    m_waiting.append(request{std::move(done)});
    QMetaObject::invokeMethod(m_manager.get(), "authentication_required", Qt::QueuedConnection);
}

void store::await_delivery(callback done)
{
    m_waiting.append(request{std::move(done)});
}

void store::create_new_token(std::shared_ptr<openidcconfig> cfg, QString code)
{
    QMetaObject::invokeMethod(m_manager.get(),
                              "create_new_token",
                              Qt::QueuedConnection,
                              Q_ARG(std::shared_ptr<mauth::openidcconfig>, cfg),
                              Q_ARG(QString, code));
}

void store::auto_setup_create_token(QString name,
                                    QString mfstoken,
                                    std::shared_ptr<openidcconfig> cfg)
{
    QMetaObject::invokeMethod(m_manager.get(),
                              "auto_setup_create_token",
                              Qt::QueuedConnection,
                              Q_ARG(QString, name),
                              Q_ARG(QString, mfstoken),
                              Q_ARG(std::shared_ptr<mauth::openidcconfig>, cfg));
}

void store::rename_session(QString name, std::function<void(Error)> done)
{
    // The answer of this rename alone: with two renames under way, the
    // manager's next session_renamed may be the other one's.
    manager *owner = m_manager.get();
    // The manager is the context: the call is dropped if it is gone.
    QMetaObject::invokeMethod(
        owner,
        [owner, name, done] { owner->rename_session(name, done); },
        Qt::QueuedConnection);
}

void store::logout(std::function<void()> done)
{
    if (!m_listensForLogout) {
        connect(m_manager.get(), &manager::logged_out, this, &store::logged_out);
        m_listensForLogout = true;
    }
    m_logoutCallbacks.append(std::move(done));
    QMetaObject::invokeMethod(m_manager.get(), "logout", Qt::QueuedConnection);
}

QString store::username()
{
    if (m_username.isEmpty())
        m_username = m_manager->username();
    return m_username;
}

void store::receive_token(std::shared_ptr<token> delivered, std::shared_ptr<error> result)
{
    // Requests made by the callbacks wait for the next delivery.
    const QList<request> waiting = std::move(m_waiting);
    m_waiting.clear();
    for (const request &each : waiting)
        each.done(delivered, result);
}

void store::receive_token_or_not(std::shared_ptr<token>, bool) {}

void store::logged_out()
{
    const QList<std::function<void()>> callbacks = std::move(m_logoutCallbacks);
    m_logoutCallbacks.clear();
    for (const std::function<void()> &done : callbacks)
        done();
}

} // namespace mauth
