#pragma once

#include "foundation/error.h"
#include "state/accountinfo.h"
#include "state/accountlockedmessage.h"
#include "state/traymessage.h"

#include <QObject>
#include <QString>

namespace Mivra {

// The process-wide hub of application state: four state bits (synching,
// connected to the service, account locked, paused) and the account summary.
// Every change of a bit or of the summary becomes one of the hub's signals,
// always queued, so listeners run later on the GUI thread and never inside
// the caller. Balloon messages pass through showTrayMessage.
//
// The hub is a QObject on the GUI thread, created once by the application
// object and kept to the end of the process. The static functions reach it
// from any thread under the state mutex, which is not recursive and is never
// held while a listener runs or another lock is taken.
class ApplicationState : public QObject
{
    Q_OBJECT

public:
    enum Flag : quint64 {
        Synching = 0x40,
        NetConnectedFlag = 0x80,
        AccountLockedFlag = 0x100,
        Paused = 0x200,
    };

    // The first hub becomes the process-wide one; a second is refused with
    // the ERROR line "Already initialized" and stays inert.
    explicit ApplicationState(QObject *parent = nullptr);
    ~ApplicationState() override;

    // The hub, or null before it exists; no lock (the pointer is atomic).
    static ApplicationState *instance();

    // A copy of the summary; a default one without a hub.
    static AccountInfo accountInfo();
    // Stores the summary and raises AccountInfoChanged with a copy of it;
    // false without a hub.
    static bool setAccountInfo(const AccountInfo &info);
    static Error lockError();
    static bool isWriteLocked();
    static bool isPaused();
    static bool isNetConnected();
    // The setting "setup/completed".
    static bool isSetupCompleted();

    // Each sets or clears its bit and raises the matching signal when the
    // bit changed; false without a hub.
    static bool setNetConnected(bool connected);
    static bool setSynching(bool synching);
    static bool setAccountLocked(bool locked);

    // The main window's status line; an empty userName means the stored one.
    static QString statusText(const QString &userName);
    // Shows the message as a balloon while "notifyOnCompletedTransfer" is on.
    static void showTrayMessage(const TrayMessage &message);
    // The texts for a locked account, with the tray's brand links.
    static AccountLockedMessage accountLockedMessage(const Error &lock);

signals:
    void DeviceDeleted();
    void NewTrayMessage(Mivra::TrayMessage message);
    void SetupCompleted();
    void AccountInfoChanged(Mivra::AccountInfo info);
    void AccountLocked();
    void AccountUnlocked();
    void ApplicationPaused();
    void ApplicationResumed();
    void ClearedCSIDError();
    void NetConnected();
    void NetDisconnected();
    void MountpointCountChanged(int count);
    void StoppedSynching();
    void StartedSynching();

public slots:
    // Gives the client identity the new device name.
    void DeviceNameChanged(const QString &name);
    void setPaused(bool paused);
    void _SetupCompleted();

private:
    static bool updateFlag(quint64 mask, bool set, const char *onSet, const char *onClear);

    // Both guarded by the state mutex.
    quint64 m_flags = 0;
    AccountInfo m_account;
};

} // namespace Mivra
