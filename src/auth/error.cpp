/*
 * Builds the result of a token operation; the constructor chosen fixes the code, and from_reply()
 * picks between success and an OAuth error by the body's content.
 */
#include "auth/error.h"

#include "mftp/json/jsonreader.h"

#include <QJsonObject>

namespace mauth {

namespace {

const char SecondFactorError[] = "invalid_client_or_otp_missing_or_wrong";

} // namespace

error::error(const QString &message)
    : m_error(message)
    , m_code(3)
{}

error::error(int code)
    : m_code(code)
{}

error::error(const QString &errorText, const QString &description, const QString &uri)
    : m_error(errorText)
    , m_description(description)
    , m_uri(uri)
    , m_code(errorText == QLatin1String(SecondFactorError) ? 5 : 4)
{}

// The flag sets only the mark: error(false) is still a failure with code 3.
error::error(bool timedOut)
    : m_code(3)
    , m_timedOut(timedOut)
{}

std::shared_ptr<error> error::from_reply(const QByteArray &body)
{
    // The project's reader: Qt's leaks what a duplicate key replaces.
    const QJsonObject reply = Mftp::readQtObject(body);
    if (!reply.contains(QLatin1String("error")))
        return std::make_shared<error>();
    // A value that is not a string reads as empty text, yet the code is still 4, so ok() stays
    // false.
    return std::make_shared<error>(reply.value(QLatin1String("error")).toString(),
                                   reply.value(QLatin1String("error_description")).toString(),
                                   reply.value(QLatin1String("error_uri")).toString());
}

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
    // Code 3 has no case in code_text(), and its own message is returned here.
    if (m_code == 3 || m_code == 4)
        return m_error;
    // For example, a second-factor reply gives "two_factor_auth_required", while error(2) gives an
    // empty text.
    return m_error.isEmpty() ? m_error : code_text(m_code);
}

} // namespace mauth
