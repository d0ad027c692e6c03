/*
 * Plays the panel's side of the tray and notification protocols on a bus, on a thread of its own.
 * A call to start() or restartWatcher() is run on that thread while the caller waits. A
 * registering item reaches FakeWatcher, which hands it with its sender's bus name to
 * FakeDesktopParts; that follows the item's change signals through FakeHostHooks and asks for its
 * tooltip and icon without blocking. Replies and notifications end up in a shared Record, whose
 * mutex lets the getters copy them out from other threads.
 */
#include "support/fakedesktop.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QHash>
#include <QMutexLocker>
#include <QSet>
#include <QVariantMap>

namespace TestSupport {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// The title of a ToolTip property (icon name, icon pixmaps, title, text).
QString toolTipTitle(const QDBusMessage &reply)
{
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant();
    const QDBusArgument argument = value.value<QDBusArgument>();
    QString iconName;
    QString title;
    QString text;
    // A QDBusArgument is read front to back: the icon name and the pixmaps are taken out only to
    // reach the title, and skipping one would misplace the reads after it.
    argument.beginStructure();
    argument >> iconName;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray pixels;
        argument.beginStructure();
        argument >> width >> height >> pixels;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title >> text;
    argument.endStructure();
    return title;
}

} // namespace

class FakeDesktopParts;

// The watcher's object on the bus.
class FakeWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    explicit FakeWatcher(FakeDesktopParts *parts)
        : m_parts(parts)
    {}

    QStringList registeredItems() const { return m_items; }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    // Clears only the list that the bus property shows. The Record and the parts' table of owners
    // stay, so an item known before a restart is still followed.
    void forget() { m_items.clear(); }

public slots:
    // QtDBus fills in the trailing message itself, outside the method's D-Bus signature; it is
    // what gives the caller's unique name.
    void RegisterStatusNotifierItem(const QString &item, const QDBusMessage &message);
    void RegisterStatusNotifierHost(const QString &) {}

signals:
    void StatusNotifierItemRegistered(const QString &item);
    void StatusNotifierItemUnregistered(const QString &item);
    void StatusNotifierHostRegistered();

private:
    FakeDesktopParts *m_parts;
    QStringList m_items;
};

// The notification service's object on the bus.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit FakeNotifications(std::shared_ptr<FakeDesktop::Record> record)
        : m_record(std::move(record))
    {}

public slots:
    // Ids count up from 1, so the first two calls return 1 and 2. The unnamed parameters are
    // ignored but must stay, since QtDBus derives the method's signature from them.
    uint Notify(const QString &appName,
                uint,
                const QString &,
                const QString &summary,
                const QString &body,
                const QStringList &,
                const QVariantMap &,
                int timeout)
    {
        QMutexLocker lock(&m_record->mutex);
        m_record->notifications.append({appName, summary, body, timeout});
        return ++m_lastId;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notifications");
    }
    // Confirms the closing for whatever id it is given, known or not; the recorded notification
    // stays. Reason 3 is the specification's code for a close asked for by this call.
    void CloseNotification(uint id) { emit NotificationClosed(id, 3); }

signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString &actionKey);

private:
    std::shared_ptr<FakeDesktop::Record> m_record;
    uint m_lastId = 0;
};

// Receives the items' change signals for the host. An object of its own so
// that it leaves the connection, with its signal hooks, while the
// connection is still open (see ~FakeDesktopParts).
class FakeHostHooks : public QObject
{
    Q_OBJECT

public:
    explicit FakeHostHooks(FakeDesktopParts *parts)
        : m_parts(parts)
    {}

public slots:
    void toolTipChanged(const QDBusMessage &signal);
    void iconChanged(const QDBusMessage &signal);

private:
    FakeDesktopParts *m_parts;
};

// The services and the host, on the desktop's thread.
class FakeDesktopParts : public QObject
{
    Q_OBJECT

public:
    // The object's own address in the name keeps apart the connections of two desktops that are
    // alive at once in one process.
    FakeDesktopParts(const QString &address, std::shared_ptr<FakeDesktop::Record> record)
        : m_connectionName(QStringLiteral("fake-desktop-%1").arg(quintptr(this)))
        , m_connection(QDBusConnection::connectToBus(address, m_connectionName))
        , m_record(record)
        , m_watcher(new FakeWatcher(this))
        , m_notifications(new FakeNotifications(record))
        , m_hooks(new FakeHostHooks(this))
    {
        // moveToThread() takes children along, so parenting these puts them on the desktop's
        // thread together with this object.
        m_watcher->setParent(this);
        m_notifications->setParent(this);
        m_hooks->setParent(this);
    }
    ~FakeDesktopParts() override
    {
        // Everything the connection knows of leaves it while it is open:
        // the objects and their services, the calls in flight and the
        // signal hooks. Left to the children's end, after the connection
        // was dropped, the bus's own thread could still reach them.
        m_connection.unregisterObject(watcherPath);
        m_connection.unregisterObject(notificationsPath);
        m_connection.unregisterService(watcherService);
        m_connection.unregisterService(notificationsService);
        // The pending watchers are direct children made by readProperty(); deleting them here
        // means that no callback of theirs can run on a half-destroyed object.
        qDeleteAll(findChildren<QDBusPendingCallWatcher *>(QString(), Qt::FindDirectChildrenOnly));
        delete m_hooks;
        delete m_watcher;
        delete m_notifications;
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    bool start()
    {
        // Each object goes up before its service name, so a client that sees the name appear finds
        // the object there. The first failure skips the rest.
        return m_connection.isConnected()
               && m_connection.registerObject(watcherPath,
                                              m_watcher,
                                              QDBusConnection::ExportAllContents)
               && m_connection.registerService(watcherService)
               && m_connection.registerObject(notificationsPath,
                                              m_notifications,
                                              QDBusConnection::ExportAllSlots
                                                  | QDBusConnection::ExportAllSignals)
               && m_connection.registerService(notificationsService);
    }

    bool restartWatcher()
    {
        if (!m_connection.unregisterService(watcherService))
            return false;
        // Done while the name is off the bus, so a client that reacts to its return cannot read
        // the old items.
        m_watcher->forget();
        return m_connection.registerService(watcherService);
    }

    // A new item: read its looks now and whenever it announces a change.
    // Qt gives every item a connection of its own, so the caller stands for
    // the item.
    void itemRegistered(const QString &item, const QString &owner)
    {
        {
            QMutexLocker lock(&m_record->mutex);
            m_record->registrations.append(item);
        }
        // Signals carry the sender's unique name, not the name the item registered under. If :1.7
        // registers as "tray-a", its later NewToolTip arrives from :1.7 and the title is stored
        // under "tray-a". A second registration by one owner replaces the first here.
        m_items.insert(owner, item);
        // An owner may register again after restartWatcher(); its signals are hooked up only the
        // first time.
        if (!m_followed.contains(owner)) {
            m_followed.insert(owner);
            m_connection.connect(owner,
                                 itemPath,
                                 itemInterface,
                                 QStringLiteral("NewToolTip"),
                                 m_hooks,
                                 SLOT(toolTipChanged(QDBusMessage)));
            m_connection.connect(owner,
                                 itemPath,
                                 itemInterface,
                                 QStringLiteral("NewIcon"),
                                 m_hooks,
                                 SLOT(iconChanged(QDBusMessage)));
        }
        readToolTip(item);
        readIcon(item);
    }

    void toolTipChanged(const QDBusMessage &signal)
    {
        if (m_items.contains(signal.service()))
            readToolTip(m_items.value(signal.service()));
    }
    void iconChanged(const QDBusMessage &signal)
    {
        if (m_items.contains(signal.service()))
            readIcon(m_items.value(signal.service()));
    }

private:
    // Asks the item for one property and returns at once, so that an item still blocked in its
    // registration call can answer later. The done callback runs on this object's thread; an error
    // reply is dropped and the records keep what they had.
    template<typename Done>
    void readProperty(const QString &item, const QString &property, Done done)
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(item,
                                           itemPath,
                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                           QStringLiteral("Get"));
        call << itemInterface << property;
        auto *watch = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
        // The watcher is deleted later, not at once, since it is emitting this signal and its
        // reply is still read below.
        connect(watch, &QDBusPendingCallWatcher::finished, this, [watch, done] {
            watch->deleteLater();
            if (!watch->isError())
                done(watch->reply());
        });
    }
    void readToolTip(const QString &item)
    {
        readProperty(item, QStringLiteral("ToolTip"), [this, item](const QDBusMessage &reply) {
            const QString title = toolTipTitle(reply);
            QMutexLocker lock(&m_record->mutex);
            m_record->toolTips.insert(item, title);
        });
    }
    void readIcon(const QString &item)
    {
        // Counts answered reads, not change signals, and ignores the pixels: a registration and
        // two NewIcon signals make 3 once their replies are in.
        readProperty(item, QStringLiteral("IconPixmap"), [this](const QDBusMessage &) {
            QMutexLocker lock(&m_record->mutex);
            ++m_record->iconReads;
        });
    }

    const QString m_connectionName;
    QDBusConnection m_connection;
    std::shared_ptr<FakeDesktop::Record> m_record;
    FakeWatcher *m_watcher;             // child
    FakeNotifications *m_notifications; // child
    FakeHostHooks *m_hooks;             // child
    QHash<QString, QString> m_items;    // owner's unique name to item name
    QSet<QString> m_followed;           // owners whose signals are followed
};

void FakeHostHooks::toolTipChanged(const QDBusMessage &signal)
{
    m_parts->toolTipChanged(signal);
}

void FakeHostHooks::iconChanged(const QDBusMessage &signal)
{
    m_parts->iconChanged(signal);
}

// The item is listed and its reads are under way before the signal announces it. A name registered
// twice is listed twice.
void FakeWatcher::RegisterStatusNotifierItem(const QString &item, const QDBusMessage &message)
{
    m_items.append(item);
    m_parts->itemRegistered(item, message.service());
    emit StatusNotifierItemRegistered(item);
}

FakeDesktop::FakeDesktop(const QString &busAddress)
    : m_address(busAddress)
    , m_record(std::make_shared<Record>())
{
    // Made here and handed over with its children before the thread runs.
    m_parts = new FakeDesktopParts(m_address, m_record);
    m_thread.setObjectName(QStringLiteral("fake-desktop"));
    // Has to be called on the thread the object currently lives on, and the object may not have a
    // parent.
    m_parts->moveToThread(&m_thread);
    m_thread.start();
}

FakeDesktop::~FakeDesktop()
{
    // Deleted on its thread as the thread finishes; its connection goes with it.
    m_parts->deleteLater();
    // The deletion is posted before quit(); should the loop end first, the finishing thread still
    // carries out deferred deletions. The wait() keeps m_thread from being destroyed while it
    // runs.
    m_thread.quit();
    m_thread.wait();
}

bool FakeDesktop::start()
{
    bool ok = false;
    // Blocking until the thread has run the call keeps the reference to the local ok valid. A call
    // from the desktop's own thread would deadlock.
    QMetaObject::invokeMethod(
        m_parts,
        [this, &ok] { ok = m_parts->start(); },
        Qt::BlockingQueuedConnection);
    return ok;
}

bool FakeDesktop::restartWatcher()
{
    bool ok = false;
    QMetaObject::invokeMethod(
        m_parts,
        [this, &ok] { ok = m_parts->restartWatcher(); },
        Qt::BlockingQueuedConnection);
    return ok;
}

QStringList FakeDesktop::registrations() const
{
    QMutexLocker lock(&m_record->mutex);
    // The copy is made before the lock is released, so the caller's list does not change with
    // later registrations.
    return m_record->registrations;
}

QString FakeDesktop::toolTip(const QString &item) const
{
    QMutexLocker lock(&m_record->mutex);
    return m_record->toolTips.value(item);
}

int FakeDesktop::iconReads() const
{
    QMutexLocker lock(&m_record->mutex);
    return m_record->iconReads;
}

QList<FakeDesktop::Notification> FakeDesktop::notifications() const
{
    QMutexLocker lock(&m_record->mutex);
    return m_record->notifications;
}

} // namespace TestSupport

#include "fakedesktop.moc"
