#pragma once

#include "foundation/error.h"
#include "mftp/xml/user.h"

#include <QObject>
#include <QString>

#include <functional>

// The account-warning station: decides, from the account's lock state,
// whether sync or everything must stop, and asks the application object to
// do so through its four request signals. Each request carries the
// continuation that the receiver runs once it has carried the request out.
//
// Lives on the GUI thread, owned by the application object. So far it keeps
// the current lock, raises the stop and start requests and asks about a
// deleted device; the warning pop-up and its dismissal history come with the
// warning windows.
class errorstation : public QObject
{
    Q_OBJECT

public:
    using after_func = std::function<void()>;
    // The modal dialog of a deleted device (this library links no widgets):
    // true when the user chose "Reset", false for "Close".
    using DeviceDeletedDialog = std::function<bool()>;

    // appDataDir keeps the station's history of dismissed warnings.
    explicit errorstation(const QString &appDataDir, QObject *parent = nullptr);

    const QString &appDataDir() const { return m_appDataDir; }

    // The account's lock cause (type 0: not locked) and its record: a read
    // lock stops everything, any other lock only sync; the end of a lock
    // starts everything again.
    void report_lock_error(const Error &lock, const Mftp::User &user);
    // This computer was deleted from the account: stops everything, then
    // asks once per run whether to reset the application or to end it.
    void report_device_deleted();
    // The program installs the dialog at start-up, tests their own; without
    // one a deleted device only stops everything.
    static void setDeviceDeletedDialog(DeviceDeletedDialog dialog);
    // The lock the station currently acts on; type 0 when none.
    Error currentLockError() const { return m_currentLock; }

signals:
    void stop_everything(errorstation::after_func after);
    void stop_only_sync(errorstation::after_func after);
    void start_everything(errorstation::after_func after);
    void kill_application();
    // The user chose to reset the application (after everything stopped).
    void reset_application();

private:
    QString m_appDataDir;
    Error m_currentLock;
    bool m_deviceDialogShown = false;
};
