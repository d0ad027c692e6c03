#include "app/applicationstate.h"

#include "foundation/log/logger.h"

#include <QMutex>
#include <QMutexLocker>

namespace Mivra {

namespace {

const Log::LoggerRef logger("MApp");

QMutex g_stateMutex; // guards g_state's use and g_account
ApplicationState *g_state = nullptr;
AccountInfo g_account;
int g_trayMessageCounter = 12345; // guarded by g_stateMutex

} // namespace

TrayMessage::TrayMessage(const QString &messageTitle,
                         const QString &text,
                         std::function<void()> clickAction)
    : title(messageTitle)
    , message(text)
    , action(std::move(clickAction))
{
    QMutexLocker lock(&g_stateMutex);
    id = QString::number(g_trayMessageCounter++);
}

ApplicationState::ApplicationState(QObject *parent)
    : QObject(parent)
{
    QMutexLocker lock(&g_stateMutex);
    if (g_state) {
        MLOG_ERROR(logger, QStringLiteral("Already initialized"));
        return;
    }
    g_state = this;
    qRegisterMetaType<AccountInfo>("Mivra::AccountInfo");
    qRegisterMetaType<TrayMessage>("Mivra::TrayMessage");
}

ApplicationState::~ApplicationState()
{
    QMutexLocker lock(&g_stateMutex);
    if (g_state == this)
        g_state = nullptr;
}

AccountInfo ApplicationState::accountInfo()
{
    QMutexLocker lock(&g_stateMutex);
    return g_account;
}

void ApplicationState::setAccountInfo(const AccountInfo &info)
{
    ApplicationState *state = nullptr;
    {
        QMutexLocker lock(&g_stateMutex);
        g_account = info;
        state = g_state;
    }
    // Queued: the hub's signals are delivered on the GUI thread.
    if (state)
        QMetaObject::invokeMethod(
            state,
            [state, info] { emit state->AccountInfoChanged(info); },
            Qt::QueuedConnection);
}

void ApplicationState::showTrayMessage(const TrayMessage &message)
{
    ApplicationState *state = nullptr;
    {
        QMutexLocker lock(&g_stateMutex);
        state = g_state;
    }
    if (state)
        QMetaObject::invokeMethod(
            state,
            [state, message] { emit state->NewTrayMessage(message); },
            Qt::QueuedConnection);
}

} // namespace Mivra
