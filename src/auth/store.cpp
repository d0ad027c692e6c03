#include "auth/store.h"

#include "auth/manager.h"

namespace mauth {

store::store(std::shared_ptr<manager> owner)
    : m_manager(std::move(owner))
{
    m_username = m_manager->username();
    connect(m_manager.get(), &manager::token_created, this, &store::receive_token);
}

void store::get(callback done)
{
    m_waiting.append(std::move(done));
    QMetaObject::invokeMethod(m_manager.get(), "get", Qt::QueuedConnection);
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
    const QList<callback> waiting = std::move(m_waiting);
    m_waiting.clear();
    for (const callback &done : waiting)
        done(delivered, result);
}

} // namespace mauth
