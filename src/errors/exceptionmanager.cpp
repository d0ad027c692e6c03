#include "errors/exceptionmanager.h"

#include "foundation/log/logger.h"
#include "managers/message.h"
#include "managers/messages/exceptionmanagermessage.h"

#include <memory>

namespace {

const Log::LoggerRef logger("EXM");

} // namespace

ExceptionManager::ExceptionManager(QObject *parent)
    : AbstractExceptionManager(parent)
{
    qRegisterMetaType<ExceptionInfo>("ExceptionManager::ExceptionInfo");
    qRegisterMetaType<ExceptionInfo>("ExceptionInfo");
}

void ExceptionManager::clearQueued() {}

void ExceptionManager::setLockState(int state, const Error &cause)
{
    const int previous = m_lockState;
    m_lockState = state;
    int action = 0;
    if (state == 1 && previous != 1)
        action = ExceptionManagerMessage::Locked;
    else if (state != 1 && previous == 1)
        action = ExceptionManagerMessage::LockChanged;
    if (action == 0)
        return;
    MLOG_TRACE(logger, QStringLiteral("lock state %1").arg(state));
    publish(
        std::make_unique<Message>(Message::ExceptionManager,
                                  std::make_unique<ExceptionManagerMessage>(action,
                                                                            state == 1 ? cause
                                                                                       : Error())));
}

void ExceptionManager::accountLocked()
{
    MLOG_TRACE(logger, QStringLiteral("account locked"));
}

void ExceptionManager::deviceDeleted()
{
    MLOG_TRACE(logger, QStringLiteral("device deleted"));
}

void ExceptionManager::processInbox()
{
    while (take()) {
    }
    purge();
}
