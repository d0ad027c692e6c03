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
// the current lock and raises the stop and start requests; the warning
// pop-up, its dismissal history and the device-deleted dialog come with the
// warning windows.
class errorstation : public QObject
{
    Q_OBJECT

public:
    using after_func = std::function<void()>;

    // appDataDir keeps the station's history of dismissed warnings.
    explicit errorstation(const QString &appDataDir, QObject *parent = nullptr);

    const QString &appDataDir() const { return m_appDataDir; }

    // The account's lock cause (type 0: not locked) and its record: a read
    // lock stops everything, any other lock only sync; the end of a lock
    // starts everything again.
    void report_lock_error(const Error &lock, const Mftp::User &user);
    // This computer was deleted from the account: stops everything.
    void report_device_deleted();
    // The lock the station currently acts on; type 0 when none.
    Error currentLockError() const { return m_currentLock; }

signals:
    void stop_everything(errorstation::after_func after);
    void stop_only_sync(errorstation::after_func after);
    void start_everything(errorstation::after_func after);
    void kill_application();

private:
    QString m_appDataDir;
    Error m_currentLock;
    bool m_deviceDialogShown = false;
};
