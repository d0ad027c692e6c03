#pragma once

#include <QMetaType>
#include <QString>

#include <functional>

namespace Mivra {

// A balloon message of the notification-area icon, handed to the tray
// through the application state hub. A plain value, registered as
// "Mivra::TrayMessage". Each one built from a title gets the next id of one
// process-wide counter ("12345", "12346", ...), safe on any thread.
struct TrayMessage
{
    TrayMessage() = default;
    TrayMessage(const QString &title, const QString &message, std::function<void()> action);

    QString title;
    QString message;
    QString subtitle; // stays empty
    QString icon;     // stays empty
    QString id;
    std::function<void()> action; // run on a click on the balloon
};

} // namespace Mivra

Q_DECLARE_METATYPE(Mivra::TrayMessage)
