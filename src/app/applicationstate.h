#pragma once

#include "foundation/error.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace Mivra {

// The account summary that the hub shares: who is signed in, on which device.
struct AccountInfo
{
    bool received = false; // filled from the service's account reply
    QString username;
    QString password;
    QStringList devices;
    QString deviceName;
};

// A balloon message of the notification-area icon.
struct TrayMessage
{
    TrayMessage() = default;
    TrayMessage(const QString &title, const QString &message, std::function<void()> action);

    QString title;
    QString message;
    QString id;
    std::function<void()> action;
};

// The process-wide hub of application state: the account summary and the
// balloon messages. The hub is a QObject on the GUI thread, created once by
// the application object; the static functions reach it from any thread under
// the state mutex. So far it carries the account summary and the balloon
// messages; the state bits come with their users.
class ApplicationState : public QObject
{
    Q_OBJECT

public:
    explicit ApplicationState(QObject *parent = nullptr);
    ~ApplicationState() override;

    static AccountInfo accountInfo();
    // Stores the summary and announces it with AccountInfoChanged.
    static void setAccountInfo(const AccountInfo &info);
    // Hands the message to the tray through NewTrayMessage.
    static void showTrayMessage(const TrayMessage &message);

signals:
    void AccountInfoChanged(const Mivra::AccountInfo &info);
    void NewTrayMessage(const Mivra::TrayMessage &message);
};

} // namespace Mivra

Q_DECLARE_METATYPE(Mivra::AccountInfo)
Q_DECLARE_METATYPE(Mivra::TrayMessage)
