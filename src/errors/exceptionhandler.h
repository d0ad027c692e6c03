#pragma once

#include <QMetaType>
#include <QObject>

// The handlers that the exception manager's reports are dispatched to, by
// name. Each is a QObject owned by the application object (its parent) on the
// GUI thread, and announces what it did with outcome().
//
// So far the handlers exist and are registered; what each one does comes
// with the exception manager.
class ExceptionHandler : public QObject
{
    Q_OBJECT

public:
    enum ExceptionOutcome {
        Handled = 0,
        NotHandled = 1,
    };
    Q_ENUM(ExceptionOutcome)

    explicit ExceptionHandler(QObject *parent = nullptr);

signals:
    void outcome(ExceptionHandler::ExceptionOutcome outcome);
};

Q_DECLARE_METATYPE(ExceptionHandler::ExceptionOutcome)

class AuthErrorExceptionHandler : public ExceptionHandler
{
    Q_OBJECT

public:
    using ExceptionHandler::ExceptionHandler;
};

class ServerConnectionErrorExceptionHandler : public ExceptionHandler
{
    Q_OBJECT

public:
    using ExceptionHandler::ExceptionHandler;
};

class NetworkDownExceptionHandler : public ExceptionHandler
{
    Q_OBJECT

public:
    using ExceptionHandler::ExceptionHandler;
};

class AccountLockedExceptionHandler : public ExceptionHandler
{
    Q_OBJECT

public:
    using ExceptionHandler::ExceptionHandler;
};
