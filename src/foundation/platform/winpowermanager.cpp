/*
 * Relays logind's sleep notices as Qt signals. The constructor's lambda receives prepareForSleep
 * and calls windows_suspended() or windows_resumed(), which emit the matching signal.
 * windows_other() stands apart from that path and just logs.
 */
#include "foundation/platform/winpowermanager.h"

#include "foundation/platform/logind.h"

#include <QDebug>
#include <QMetaType>
#include <QMutex>

MWinPowerManager *MWinPowerManager::instance()
{
    static QMutex mutex; // guards the creation of the one instance
    static MWinPowerManager *manager = nullptr;
    QMutexLocker locker(&mutex);
    if (!manager) {
        // WPARAM is an alias, so it is registered under that name before the manager exists; a
        // queued call to windows_other() can then look its argument type up.
        qRegisterMetaType<WPARAM>("WPARAM");
        manager = new MWinPowerManager;
    }
    return manager;
}

MWinPowerManager::MWinPowerManager()
    : m_watcher(new Platform::LogindSleepWatcher(this))
{
    connect(m_watcher, &Platform::LogindSleepWatcher::prepareForSleep, this, [this](bool start) {
        if (start)
            windows_suspended();
        else
            windows_resumed();
    });
}

void MWinPowerManager::windows_suspended()
{
    emit suspended();
}

void MWinPowerManager::windows_resumed()
{
    emit resumed();
}

void MWinPowerManager::windows_other(WPARAM event_type)
{
    // Nothing is emitted here, even for the resume kinds 6, 7 and 18. A value without a case, such
    // as 5, reaches the default and is logged with its number.
    switch (event_type) {
    case 0:
        qDebug() << "PBT_APMQUERYSUSPEND";
        break;
    case 2:
        qDebug() << "PBT_APMQUERYSUSPENDFAILED";
        break;
    case 4:
        qDebug() << "PBT_APMSUSPEND";
        break;
    case 6:
        qDebug() << "PBT_APMRESUMECRITICAL";
        break;
    case 7:
        qDebug() << "PBT_APMRESUMESUSPEND";
        break;
    case 9:
        qDebug() << "PBT_APMBATTERYLOW";
        break;
    case 10:
        qDebug() << "PBT_APMPOWERSTATUSCHANGE";
        break;
    case 11:
        qDebug() << "PBT_APMOEMEVENT";
        break;
    case 18:
        qDebug() << "PBT_APMRESUMEAUTOMATIC";
        break;
    default:
        qDebug() << "INVALID MESSAGE FROM POWER WATCHER" << event_type;
        break;
    }
}
