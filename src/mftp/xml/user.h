#pragma once

#include "foundation/error.h"
#include "mftp/xml/device.h"

#include <QList>
#include <QMetaType>
#include <QString>

class QXmlStreamReader;

namespace Mftp {

// The signed-in account as the service describes it (root element "user"),
// with its devices. Plain value: read on the thread that received the reply and
// handed to others by copy.
struct User
{
    enum BusinessRole {
        NoBusinessRole = 0,
        BusinessAdmin = 1, // "ADMIN"
        BusinessUser = 2,  // "USER"
    };

    User() = default;
    // Reads from the stream's current token up to the end tag "user".
    explicit User(QXmlStreamReader &reader);

    // The device names, each in double quotes, separated by ", " (for log lines).
    QString deviceNames() const;

    QString username;
    QString accountType; // the service's text
    bool locked = false;
    qint64 capacity = 0; // bytes
    int maxDevices = 0;
    int maxMobileDevices = 0;
    qint64 usage = 0; // bytes
    bool readLocked = false;
    bool writeLocked = false;
    bool soonTerminated = false;
    // From "locked-cause", by the lock flags read before it (codes 42 to 52).
    Error lockCause;
    bool quotaWriteLocked = false;
    bool syncEnabled = false;
    bool folderSharingEnabled = false;
    QString businessName;
    int businessRole = NoBusinessRole;
    QList<Device> devices;
};

} // namespace Mftp

Q_DECLARE_METATYPE(Mftp::User)
