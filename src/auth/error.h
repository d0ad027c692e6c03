#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <memory>

namespace mauth {

// The result of a token operation, apart from the general Error value.
// Code 0 is success; 1 "uninitialized mauth", 2 "authentication_required",
// 3 "unknown error" (a message of the client's own), 4 "server_error" (an
// OAuth error reply), 5 "two_factor_auth_required". Shared as
// std::shared_ptr and never changed once made, so any thread may read it.
class error
{
public:
    // Success: code 0.
    error() = default;
    // Code 3 with the message in the error field.
    explicit error(const QString &message);
    explicit error(const char *message)
        : error(QString::fromUtf8(message))
    {}
    // That code, empty texts.
    explicit error(int code);
    // An OAuth error reply: code 4, or 5 for a missing or wrong second factor.
    error(const QString &errorText, const QString &description, const QString &uri);
    // A network time-out: code 3 with empty texts and the time-out mark.
    explicit error(bool timedOut);

    // Reads an OAuth error reply; a body without an "error" key (or one that
    // is not a JSON object) gives success.
    static std::shared_ptr<error> from_reply(const QByteArray &body);
    static QString code_text(int code);

    int code() const { return m_code; }
    bool ok() const { return m_code == 0; }
    bool timed_out() const { return m_timedOut; }
    // Codes 3 and 4: the error field; other codes: the code's fixed text
    // when the error field has text, else the (empty) error field.
    QString text() const;
    const QString &error_text() const { return m_error; }
    const QString &description() const { return m_description; }
    const QString &uri() const { return m_uri; }

private:
    QString m_error;
    QString m_description;
    QString m_uri;
    int m_code = 0;
    bool m_timedOut = false;
};

} // namespace mauth

Q_DECLARE_METATYPE(std::shared_ptr<mauth::error>)
