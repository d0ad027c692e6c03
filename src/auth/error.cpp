#include "auth/error.h"

namespace mauth {

error::error(const QString &message)
    : m_error(message)
    , m_code(3)
{}

error::error(int code)
    : m_code(code)
{}

QString error::code_text(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("success");
    case 1:
        return QStringLiteral("uninitialized mauth");
    case 2:
        return QStringLiteral("authentication_required");
    case 4:
        return QStringLiteral("server_error");
    case 5:
        return QStringLiteral("two_factor_auth_required");
    default:
        return QStringLiteral("unknown error");
    }
}

QString error::text() const
{
    if (m_code == 3 || m_code == 4)
        return m_error;
    return m_error.isEmpty() ? m_error : code_text(m_code);
}

} // namespace mauth
