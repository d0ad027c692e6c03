#pragma once

#include "errors/exception.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

// The handlers that exception reports are dispatched to, by name. Each is a
// QObject owned by the application object (its parent) on the GUI thread.
// A handler accepts the exceptions of its type (canHandle) and keeps the one
// it was given (handle) and logs it. outcome() is declared for the
// application object, which connects it by text; no handler emits it. The
// network-down handler sizes Qt's global thread pool when it is made.
class ExceptionHandler : public QObject
{
    Q_OBJECT

public:
    enum ExceptionOutcome {
        Handled = 0,
        NotHandled = 1,
    };
    Q_ENUM(ExceptionOutcome)

    // type: the Exception type the handler takes (-1: none); name: how
    // the handler shows in the log.
    explicit ExceptionHandler(QObject *parent = nullptr,
                              int type = -1,
                              const QString &name = QStringLiteral("ExceptionHandler"));
    ~ExceptionHandler() override;

    virtual bool canHandle(const Exception &exception) const;
    // Takes ownership of exception.
    virtual void handle(Exception *exception);
    // True while the handler holds an exception of that type.
    virtual bool isHandling(int type) const;
    virtual QString name() const;

signals:
    void outcome(ExceptionHandler::ExceptionOutcome outcome);

private:
    int m_type;
    QString m_name;
    std::unique_ptr<Exception> m_current;
};

Q_DECLARE_METATYPE(ExceptionHandler::ExceptionOutcome)

class AuthErrorExceptionHandler : public ExceptionHandler
{
    Q_OBJECT

public:
    explicit AuthErrorExceptionHandler(QObject *parent = nullptr);
};

class ServerConnectionErrorExceptionHandler : public ExceptionHandler
{
    Q_OBJECT

public:
    explicit ServerConnectionErrorExceptionHandler(QObject *parent = nullptr);
};

// Its construction sizes Qt's global thread pool to twice the ideal thread
// count, for the pool's later users (the sync engine's file copies).
class NetworkDownExceptionHandler : public ExceptionHandler
{
    Q_OBJECT

public:
    explicit NetworkDownExceptionHandler(QObject *parent = nullptr);
};

class AccountLockedExceptionHandler : public ExceptionHandler
{
    Q_OBJECT

public:
    explicit AccountLockedExceptionHandler(QObject *parent = nullptr);
};
