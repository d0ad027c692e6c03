#pragma once

// Environment variables set or cleared for the life of an object, for tests
// of code that reads them when called.

#include <QByteArray>
#include <QString>

namespace EnvFixture {

// The value that clears a variable instead of setting it.
inline QString unset()
{
    return QStringLiteral("<unset>");
}

// Sets the variable (UTF-8) or, with unset(), clears it while the object lives.
class EnvOverride
{
public:
    EnvOverride(const char *name, const QString &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value == unset())
            qunsetenv(name);
        else
            qputenv(name, value.toUtf8());
    }
    ~EnvOverride()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    EnvOverride(const EnvOverride &) = delete;
    EnvOverride &operator=(const EnvOverride &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace EnvFixture
