/*
 * Turns each accepted change of the allow-sleep flag into a queued acquire or release on a logind
 * inhibitor, and relays the power manager's resume and suspend signals under this class's own
 * names. The constructor reads the setting and wires the relays; setPreventSleep then compares a
 * request with the last accepted one under the mutex, so the inhibitor is called only when the
 * state flips.
 */
#include "foundation/platform/sleepmanager.h"

#include "foundation/log/logger.h"
#include "foundation/platform/logind.h"
#include "foundation/platform/winpowermanager.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"

namespace {

const Log::LoggerRef sleepManagerLog("preventsleep");

} // namespace

sleepmanager *sleepmanager::instance()
{
    static QMutex mutex; // guards the creation of the one instance
    static sleepmanager *manager = nullptr;
    QMutexLocker locker(&mutex);
    if (!manager)
        manager = new sleepmanager;
    return manager;
}

sleepmanager::sleepmanager()
    : m_enabled(MWSettings::instance()->sleepManagerEnabled())
    , m_inhibitor(new Platform::LogindSleepInhibitor(this))
{
    MWinPowerManager *power = MWinPowerManager::instance();
    // Connected whatever the setting says, so both signals are relayed even when sleep prevention
    // is disabled.
    connect(power, &MWinPowerManager::resumed, this, &sleepmanager::pwr_resumed);
    connect(power, &MWinPowerManager::suspended, this, &sleepmanager::pwr_suspended);
}

void sleepmanager::setPreventSleep(bool allowSleep)
{
    QMutexLocker locker(&m_mutex);
    if (!m_enabled) {
        MLOG_WARN(sleepManagerLog,
                  QStringLiteral(
                      "Disregarding sleep toggle request because the sleepmanager is disabled"));
        return;
    }
    // The flag starts as true, so a first call with true does nothing and two calls with false
    // queue one acquire: the calls alternate, beginning with acquire.
    if (allowSleep == m_allowSleep)
        return;
    m_allowSleep = allowSleep;

    // Posted, so the lock changes in the order of the calls and no receiver
    // of the inhibitor's signal runs inside this call.
    Platform::LogindSleepInhibitor *inhibitor = m_inhibitor;
    if (allowSleep) {
        QMetaObject::invokeMethod(
            inhibitor,
            [inhibitor] { inhibitor->release(); },
            Qt::QueuedConnection);
        MLOG_INFO(sleepManagerLog, QStringLiteral("disabled"));
    } else {
        // Fetched now and copied into the lambda, which runs later from the event loop.
        const QString who = WhiteLabel::instance()->productName();
        QMetaObject::invokeMethod(
            inhibitor,
            [inhibitor, who] {
                inhibitor->acquire(who, QStringLiteral("Uploads or downloads are running"));
            },
            Qt::QueuedConnection);
        MLOG_INFO(sleepManagerLog, QStringLiteral("enabled"));
    }
}

void sleepmanager::pwr_suspended()
{
    emit windowsSuspended();
}

void sleepmanager::pwr_resumed()
{
    emit windowsResumed();
}
