#include "app/applicationstate.h"

#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/text.h"
#include "foundation/whitelabel.h"
#include "gui/tray/systemtray.h"
#include "mftp/clientidentity.h"
#include "mftp/linktasks.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <atomic>

namespace Mivra {

namespace {

const Log::LoggerRef applicationStateLog("MApp");

// Guards the hub's bits and summary, and the hub's life: whoever posts to
// the hub does so holding it, and the hub leaves g_state under it before it
// is destroyed, so no post reaches a hub that another thread is deleting.
QMutex g_stateMutex;
// Set once, under g_stateMutex; read without it by instance(). Release on
// store and acquire on load: a reader sees null or a complete hub.
std::atomic<ApplicationState *> g_state{nullptr};

ApplicationState *hub()
{
    return g_state.load(std::memory_order_acquire);
}

} // namespace

ApplicationState::ApplicationState(QObject *parent)
    : QObject(parent)
{
    // Read before the state mutex: no other lock is taken while it is held.
    const bool paused = MWSettings::instance()->isPaused();
    {
        QMutexLocker lock(&g_stateMutex);
        if (!hub()) {
            m_flags = paused ? quint64(Paused) : 0;
            g_state.store(this, std::memory_order_release);
        } else {
            lock.unlock();
            MLOG_ERROR(applicationStateLog, QStringLiteral("Already initialized"));
            return;
        }
    }
    qRegisterMetaType<AccountInfo>("Mivra::AccountInfo");
    qRegisterMetaType<TrayMessage>("Mivra::TrayMessage");
    Error::registerMetaType();
    connect(MWSettings::instance(),
            &MWSettings::setupComplete,
            this,
            &ApplicationState::_SetupCompleted);
    connect(MWSettings::instance(), &MWSettings::pausedChanged, this, &ApplicationState::setPaused);
}

ApplicationState::~ApplicationState()
{
    QMutexLocker lock(&g_stateMutex);
    if (hub() == this)
        g_state.store(nullptr, std::memory_order_release);
}

ApplicationState *ApplicationState::instance()
{
    return hub();
}

AccountInfo ApplicationState::accountInfo()
{
    QMutexLocker lock(&g_stateMutex);
    ApplicationState *state = hub();
    return state ? state->m_account : AccountInfo();
}

bool ApplicationState::setAccountInfo(const AccountInfo &info)
{
    QMutexLocker lock(&g_stateMutex);
    ApplicationState *state = hub();
    if (!state)
        return false;
    state->m_account = info;
    // Posted under the lock (see g_stateMutex); listeners get a copy.
    QMetaObject::invokeMethod(state,
                              "AccountInfoChanged",
                              Qt::QueuedConnection,
                              Q_ARG(Mivra::AccountInfo, state->m_account));
    return true;
}

Error ApplicationState::lockError()
{
    QMutexLocker lock(&g_stateMutex);
    ApplicationState *state = hub();
    return state ? state->m_account.lockCause : Error();
}

bool ApplicationState::isWriteLocked()
{
    QMutexLocker lock(&g_stateMutex);
    ApplicationState *state = hub();
    return state && state->m_account.writeLocked;
}

bool ApplicationState::isPaused()
{
    QMutexLocker lock(&g_stateMutex);
    ApplicationState *state = hub();
    return state && (state->m_flags & Paused);
}

bool ApplicationState::isNetConnected()
{
    QMutexLocker lock(&g_stateMutex);
    ApplicationState *state = hub();
    return state && (state->m_flags & NetConnectedFlag);
}

bool ApplicationState::isSetupCompleted()
{
    return MWSettings::instance()->isSetupCompleted();
}

// Setting reports a change only when no bit of the mask was set; clearing
// only when some bit was. Only a change raises a signal, queued by name.
bool ApplicationState::updateFlag(quint64 mask, bool set, const char *onSet, const char *onClear)
{
    QMutexLocker lock(&g_stateMutex);
    ApplicationState *state = hub();
    if (!state)
        return false;
    const bool wasSet = state->m_flags & mask;
    if (set && !wasSet) {
        state->m_flags |= mask;
        QMetaObject::invokeMethod(state, onSet, Qt::QueuedConnection);
    } else if (!set && wasSet) {
        state->m_flags &= ~mask;
        QMetaObject::invokeMethod(state, onClear, Qt::QueuedConnection);
    }
    return true;
}

bool ApplicationState::setNetConnected(bool connected)
{
    return updateFlag(NetConnectedFlag, connected, "NetConnected", "NetDisconnected");
}

bool ApplicationState::setSynching(bool synching)
{
    return updateFlag(Synching, synching, "StartedSynching", "StoppedSynching");
}

bool ApplicationState::setAccountLocked(bool locked)
{
    return updateFlag(AccountLockedFlag, locked, "AccountLocked", "AccountUnlocked");
}

void ApplicationState::setPaused(bool paused)
{
    QMutexLocker lock(&g_stateMutex);
    const bool wasPaused = m_flags & Paused;
    if (paused == wasPaused)
        return;
    if (paused) {
        m_flags |= Paused;
        if (m_flags & NetConnectedFlag) {
            m_flags &= ~quint64(NetConnectedFlag);
            QMetaObject::invokeMethod(this, "NetDisconnected", Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(this, "ApplicationPaused", Qt::QueuedConnection);
    } else {
        // Resuming leaves the connection bit to whoever reconnects.
        m_flags &= ~quint64(Paused);
        QMetaObject::invokeMethod(this, "ApplicationResumed", Qt::QueuedConnection);
    }
}

void ApplicationState::_SetupCompleted()
{
    emit SetupCompleted();
}

void ApplicationState::DeviceNameChanged(const QString &name)
{
    const ClientIdentity identity = client_identity();
    ClientIdentity::set(identity.clientId, identity.sid, name);
}

QString ApplicationState::statusText(const QString &userName)
{
    // The stored name is read before the state mutex is taken.
    const QString name = userName.isEmpty() ? MWSettings::instance()->uname() : userName;
    QMutexLocker lock(&g_stateMutex);
    ApplicationState *state = hub();
    if (!state)
        return QString();
    const AccountInfo &account = state->m_account;
    const bool paused = state->m_flags & Paused;
    if (!account.received)
        return paused ? tr("Paused") : tr("Connecting to server...");
    const QString used = format_size(account.usage);
    if (account.writeLocked)
        return tr("Account: %1 | %2 used ( account locked )").arg(name, used);
    if (paused)
        return tr("(Paused) Account: %1 | %2 used").arg(name, used);
    if (account.capacity == -1)
        return tr("Account: %1 | %2 used").arg(name, used);
    return tr("Account: %1 | %2 of %3 used |").arg(name, used, format_size(account.capacity));
}

void ApplicationState::showTrayMessage(const TrayMessage &message)
{
    if (!MWSettings::instance()->notifyOnCompletedTransfer()) {
        MLOG_TRACE(applicationStateLog,
                   QStringLiteral("Not showing %1 - %2").arg(message.title, message.message));
        return;
    }
    MLOG_INFO(applicationStateLog,
              QStringLiteral("Notification %1 - %2").arg(message.title, message.message));
    QMutexLocker lock(&g_stateMutex);
    ApplicationState *state = hub();
    if (!state)
        return;
    if (state->thread() == QThread::currentThread()) {
        // On the hub's own thread the listeners run now, so without the
        // mutex: a listener may call any accessor. No other thread may
        // delete the hub from under its own thread.
        lock.unlock();
        emit state->NewTrayMessage(message);
        return;
    }
    // From another thread: queued, and posted under the lock (see
    // g_stateMutex).
    QMetaObject::invokeMethod(state,
                              "NewTrayMessage",
                              Qt::QueuedConnection,
                              Q_ARG(Mivra::TrayMessage, message));
}

AccountLockedMessage ApplicationState::accountLockedMessage(const Error &lock)
{
    MWSystemTray *tray = tray_icon();
    return Mivra::accountLockedMessage(lock,
                                       tray ? tray->links() : Mftp::Links(),
                                       WhiteLabel::instance()->productName());
}

} // namespace Mivra
