#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

namespace TestSupport {

class FakeDesktopParts;

// What a desktop panel offers a tray icon on the session bus, standing in for
// it on a private bus (see PrivateBus):
// - the status-notifier watcher ("org.kde.StatusNotifierWatcher"), recording
//   each RegisterStatusNotifierItem, with a host registered;
// - the host behind it, which reads an item's tooltip and icon when the item
//   registers and whenever it says they changed, as a panel does;
// - the notification service ("org.freedesktop.Notifications"), recording
//   each Notify.
// The services run on a thread of their own, so that the blocking calls Qt's
// tray makes from the GUI thread are answered. Made, started and stopped on
// one thread; the records may be read from any thread meanwhile.
class FakeDesktop
{
public:
    struct Notification
    {
        QString appName;
        QString summary;
        QString body;
        int timeout = 0;
    };

    explicit FakeDesktop(const QString &busAddress);
    ~FakeDesktop();
    FakeDesktop(const FakeDesktop &) = delete;
    FakeDesktop &operator=(const FakeDesktop &) = delete;

    // Connects and registers both services; false when either failed.
    bool start();
    // The watcher leaves the bus and comes back, as when the panel restarts;
    // it forgets the items registered before.
    bool restartWatcher();

    // Every RegisterStatusNotifierItem argument, in order.
    QStringList registrations() const;
    // The tooltip title last read from the item registered under that name;
    // empty before one was read.
    QString toolTip(const QString &item) const;
    // How many times an item's icon was read.
    int iconReads() const;
    QList<Notification> notifications() const;

    // The records, guarded by their own mutex; written on the services' thread.
    struct Record
    {
        mutable QMutex mutex;
        QStringList registrations;
        QHash<QString, QString> toolTips; // item name to title
        int iconReads = 0;
        QList<Notification> notifications;
    };

private:
    QString m_address;
    std::shared_ptr<Record> m_record;
    QThread m_thread;
    FakeDesktopParts *m_parts = nullptr; // lives on m_thread
};

} // namespace TestSupport
