#pragma once

#include <QMetaType>
#include <QString>

#include <memory>

namespace mauth {

// The result of a token operation, apart from the general Error value.
// Code 0 is success. Shared as std::shared_ptr, never changed once made.
class error
{
public:
    error() = default;
    // Code 3 with the message in the error field.
    explicit error(const QString &message);
    explicit error(int code);

    static QString code_text(int code);

    int code() const { return m_code; }
    bool ok() const { return m_code == 0; }
    bool timed_out() const { return m_timedOut; }
    // Codes 3 and 4: the error field; other codes: the code's fixed text
    // when the error field has text, else the (empty) error field.
    QString text() const;

private:
    QString m_error;
    QString m_description;
    QString m_uri;
    int m_code = 0;
    bool m_timedOut = false;
};

} // namespace mauth

Q_DECLARE_METATYPE(std::shared_ptr<mauth::error>)
