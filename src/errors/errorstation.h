#pragma once

#include "foundation/error.h"
#include "mftp/xml/user.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

// The account-warning station: decides, from the account's lock state,
// whether sync or everything must stop, and asks the application object to
// do so through its four request signals. Each request carries the
// continuation that the receiver runs once it has carried the request out;
// for a lock that continuation presents the warning pop-up, one at a time,
// unless the user dismissed the same warning recently (WarningHistory).
// When the lock ends it closes the pop-up, forgets the dismissals and asks
// for everything to start again. A deleted device stops everything and asks
// once per run whether to reset the application.
//
// Lives on the GUI thread, owned by the application object. This library
// links no widgets: the pop-up, the device dialog, the usage reporter and
// the tray's notice come through hooks the program installs at start-up
// (tests install their own). Log tags "ES" and "ESWH" (the history).
class errorstation : public QObject
{
    Q_OBJECT

public:
    using after_func = std::function<void()>;
    // Seconds since 1970 UTC.
    using Clock = std::function<qint64()>;

    // The warning pop-up as the station drives it; the window behind it
    // lives above this library.
    class WarningPopup
    {
    public:
        virtual ~WarningPopup() = default;
        // Shows and raises it.
        virtual void present() = 0;
        virtual QRect popupGeometry() const = 0;
        // Hides it and emits its closed signal (its close button's slot).
        virtual void closePopup() = 0;
        // Runs `handler` on `context`'s behalf whenever the pop-up closes.
        virtual QMetaObject::Connection onClosed(QObject *context,
                                                 std::function<void()> handler) = 0;
    };
    // A new hidden pop-up for the lock and its account record. The pointer's
    // deleter must not free the window at once: the station lets go of it
    // while the window is still inside its own closed signal.
    using WarningPopupFactory =
        std::function<std::shared_ptr<WarningPopup>(const Error &lock, const Mftp::User &user)>;
    // The modal dialog of a deleted device (this library links no widgets):
    // true when the user chose "Reset", false for "Close".
    using DeviceDeletedDialog = std::function<bool()>;
    // Sends one usage event by name ("warningwidget.presented", ...).
    using UsageReporter = std::function<void(const QString &event)>;
    // Tells the tray that this computer was deleted from the account.
    using DeviceDeletedNotice = std::function<void()>;

    class WarningHistory;

    // The folder argument is the application-data directory; the history of
    // dismissals lives in memory only and is never stored there.
    explicit errorstation(const QString &appDataDir, QObject *parent = nullptr);
    ~errorstation() override;

    const QString &appDataDir() const { return m_appDataDir; }

    // The account's lock cause (type 0: not locked) and its record: a read
    // lock stops everything, any other lock only sync; the end of a lock
    // starts everything again.
    void report_lock_error(const Error &lock, const Mftp::User &user);
    // This computer was deleted from the account: stops everything, then
    // asks once per run whether to reset the application or to end it.
    void report_device_deleted();
    // The hooks; each may be empty. The program installs them at start-up,
    // tests their own. Without a dialog a deleted device only stops
    // everything; without a pop-up factory a lock only stops work.
    static void setDeviceDeletedDialog(DeviceDeletedDialog dialog);
    static void setWarningPopupFactory(WarningPopupFactory factory);
    static void setUsageReporter(UsageReporter reporter);
    static void setDeviceDeletedNotice(DeviceDeletedNotice notice);
    // The lock the station currently acts on; type 0 when none.
    Error currentLockError() const { return m_currentLock; }
    // The pop-up on screen, or null.
    WarningPopup *popup() const { return m_popup.get(); }
    // The history's clock; the system clock unless a test sets another.
    void setClock(Clock clock);

signals:
    void stop_everything(errorstation::after_func after);
    void stop_only_sync(errorstation::after_func after);
    void start_everything(errorstation::after_func after);
    void kill_application();
    // The user chose to reset the application (after everything stopped).
    void reset_application();

private:
    void present_warning(const Error &lock, const Mftp::User &user);
    void warning_dismissed(const Error &lock);
    void run_device_deleted_dialog();

    QString m_appDataDir;
    Error m_currentLock;
    bool m_deviceDialogShown = false;
    std::shared_ptr<WarningPopup> m_popup;
    QList<QMetaObject::Connection> m_popupConnections;
    std::shared_ptr<WarningHistory> m_history;
};
