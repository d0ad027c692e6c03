#include "auth/manager.h"

#include <QMutexLocker>

namespace mauth {

manager::manager(credentials_func credentials)
    : m_credentials(std::move(credentials))
{}

QString manager::username()
{
    QMutexLocker locker(&m_nameLock);
    if (m_username.isEmpty() && m_credentials) {
        if (const std::shared_ptr<credentials> given = m_credentials())
            m_username = given->username;
    }
    return m_username;
}

void manager::token_complete(std::shared_ptr<token> delivered, std::shared_ptr<error> result)
{
    if (!result)
        result = std::make_shared<error>();
    if (delivered && delivered->valid()) {
        auto current = std::make_shared<token>(*delivered);
        current->username = username();
        QMutexLocker locker(&m_stateLock);
        m_current = current;
        delivered = current;
    } else if (!delivered) {
        delivered = std::make_shared<token>();
    }
    emit token_created(delivered, result);
}

void manager::get()
{
    std::shared_ptr<token> current;
    {
        QMutexLocker locker(&m_stateLock);
        current = m_current;
    }
    if (current->valid() && !current->expired())
        emit token_created(current, std::make_shared<error>());
}

} // namespace mauth
