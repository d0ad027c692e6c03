#pragma once

#include "foundation/error.h"
#include "mftp/xml/user.h"

#include <QDebug>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace Mivra {

// The account summary that the application state hub shares: the account
// record as last read from the service, who is signed in on which device, the
// quota and the lock state. A plain value, copied freely between threads;
// registered as "Mivra::AccountInfo" so that it travels through queued
// signals. It carries the stored password: never log or show it (the debug
// stream operator below leaves it out).
struct AccountInfo
{
    Mftp::User user;
    bool received = false; // set by whoever filled it from a successful account request
    QString username;
    QString password;
    QStringList devices;
    QString deviceName;
    qint64 capacity = 0; // bytes; -1 unlimited, 0 not known yet
    qint64 usage = 0;    // bytes
    bool readLocked = false;
    bool writeLocked = false;
    Error lockCause; // a lock code 42 to 52, or 0 when unlocked
    int maxDevices = 0;
    int deviceLimit = 0; // the same value as maxDevices
    int businessRole = 0;
    QString businessName;
    bool quotaWriteLocked = false;

    // Takes the account record and everything derived from it; leaves
    // received, password and deviceName as they are.
    void setUser(const Mftp::User &record);

    bool isValid() const { return received; }
    bool isUnlimited() const { return capacity == -1; }
    // Uploads are blocked by the quota, or a known capacity is used up.
    bool isFull() const;
    bool isBusiness() const { return businessRole != 0; }
    // "Unlimited", or the size text of what is left of the capacity.
    QString freeSpaceText() const;
};

} // namespace Mivra

// Every field but the password, which shows only as set or empty.
QDebug operator<<(QDebug debug, const Mivra::AccountInfo &info);

Q_DECLARE_METATYPE(Mivra::AccountInfo)
