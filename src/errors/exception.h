#pragma once

// The exceptions that the application's exception handlers receive: plain
// objects (never thrown) built from an exception report and handed to the
// one handler that takes them. Each has a type, the kind of report it came
// from; a plain Exception has type 0.
class Exception
{
public:
    enum Type {
        Generic = 0,
        Authentication = 1,
        AccountLocked = 2,
        ServerConnection = 4,
        NetworkDown = 5,
    };

    Exception() = default;
    virtual ~Exception() = default;

    int type() const { return m_type; }

protected:
    explicit Exception(Type exceptionType)
        : m_type(exceptionType)
    {}

private:
    int m_type = Generic;
};

class AuthException : public Exception
{
public:
    AuthException()
        : Exception(Authentication)
    {}
};

class AccountLockedException : public Exception
{
public:
    AccountLockedException()
        : Exception(AccountLocked)
    {}
};

// What a server-connection report says.
struct ServerConnectionExceptionData
{
    bool flag = false;
};

class ServerException : public Exception
{
public:
    explicit ServerException(ServerConnectionExceptionData exceptionData)
        : Exception(ServerConnection)
        , m_data(exceptionData)
    {}

    const ServerConnectionExceptionData &data() const { return m_data; }

private:
    ServerConnectionExceptionData m_data;
};

class NetworkDownException : public Exception
{
public:
    NetworkDownException()
        : Exception(NetworkDown)
    {}
};
