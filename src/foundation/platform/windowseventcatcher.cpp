/*
 * Turns a new registration of org.kde.StatusNotifierWatcher on the session bus into the
 * TaskBarCreated signal, through a watcher that the constructor of the one, lazily created
 * instance sets up.
 */
#include "foundation/platform/windowseventcatcher.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDebug>
#include <QMutex>

MWindowsEventCatcher *MWindowsEventCatcher::instance()
{
    static QMutex mutex; // guards the creation of the one instance
    static MWindowsEventCatcher *catcher = nullptr;
    QMutexLocker locker(&mutex);
    if (!catcher)
        catcher = new MWindowsEventCatcher;
    return catcher;
}

MWindowsEventCatcher::MWindowsEventCatcher()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qDebug() << "No session bus: tray area restarts are not reported";
        return;
    }
    // Just registrations are watched: the name going away is not reported, and a tray host already
    // registered at this point gives no signal.
    m_trayWatcher = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                            bus,
                                            QDBusServiceWatcher::WatchForRegistration,
                                            this);
    connect(m_trayWatcher,
            &QDBusServiceWatcher::serviceRegistered,
            this,
            &MWindowsEventCatcher::TaskBarCreated);
}
