/*
 * Keeps at most one exception per handler and matches it by its type number. The subclasses differ
 * in the type and log name they pass to the base, and the network-down handler also changes the
 * global thread pool.
 */
#include "errors/exceptionhandler.h"

#include "foundation/log/logger.h"

#include <QThread>
#include <QThreadPool>

namespace {

const Log::LoggerRef exceptionHandlerLog("EH");

} // namespace

ExceptionHandler::ExceptionHandler(QObject *parent, int type, const QString &name)
    : QObject(parent)
    , m_type(type)
    , m_name(name)
{
    // The application object connects outcome by its text signature.
    qRegisterMetaType<ExceptionOutcome>("ExceptionHandler::ExceptionOutcome");
}

ExceptionHandler::~ExceptionHandler() = default;

// An exact comparison: the default type -1 equals no value of Exception::Type, so such a handler
// accepts nothing.
bool ExceptionHandler::canHandle(const Exception &exception) const
{
    return exception.type() == m_type;
}

// Deletes the exception held before. Null just empties the handler, after which isHandling() is
// false for every type.
void ExceptionHandler::handle(Exception *exception)
{
    m_current.reset(exception);
    if (exception)
        MLOG_INFO(exceptionHandlerLog,
                  QStringLiteral("%1 took exception %2").arg(name()).arg(exception->type()));
}

bool ExceptionHandler::isHandling(int type) const
{
    return m_current && m_current->type() == type;
}

QString ExceptionHandler::name() const
{
    return m_name;
}

AuthErrorExceptionHandler::AuthErrorExceptionHandler(QObject *parent)
    : ExceptionHandler(parent, Exception::Authentication, QStringLiteral("authError"))
{}

ServerConnectionErrorExceptionHandler::ServerConnectionErrorExceptionHandler(QObject *parent)
    : ExceptionHandler(parent, Exception::ServerConnection, QStringLiteral("serverConnectionError"))
{}

NetworkDownExceptionHandler::NetworkDownExceptionHandler(QObject *parent)
    : ExceptionHandler(parent, Exception::NetworkDown, QStringLiteral("networkDownError"))
{
    // Affects every user of the global pool in the process: with an ideal count of 8, up to 16
    // threads may run.
    QThreadPool::globalInstance()->setMaxThreadCount(2 * QThread::idealThreadCount());
}

AccountLockedExceptionHandler::AccountLockedExceptionHandler(QObject *parent)
    : ExceptionHandler(parent, Exception::AccountLocked, QStringLiteral("accountLockedError"))
{}
