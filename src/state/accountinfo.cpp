/*
 * Spreads an account record from the service over flat summary fields and answers quota questions
 * from them. setUser copies the record whole and then fills the separate fields; isFull and
 * freeSpaceText read only those fields, so a change made directly to user does not reach them
 * until setUser runs again.
 */
#include "state/accountinfo.h"

#include "foundation/saturating.h"
#include "foundation/text.h"

#include <QCoreApplication>

namespace Mivra {

void AccountInfo::setUser(const Mftp::User &record)
{
    user = record;
    capacity = record.capacity;
    usage = record.usage;
    readLocked = record.readLocked;
    writeLocked = record.writeLocked;
    lockCause = record.lockCause;
    maxDevices = record.maxDevices;
    deviceLimit = record.maxDevices;
    businessRole = record.businessRole;
    businessName = record.businessName;
    quotaWriteLocked = record.quotaWriteLocked;
    username = record.username;
    // The list is rebuilt each time; without the clear, a second record would add its devices to
    // those of the first.
    devices.clear();
    for (const Mftp::Device &device : record.devices)
        devices.append(device.name);
}

bool AccountInfo::isFull() const
{
    if (quotaWriteLocked)
        return true;
    // -1 and 0 are excluded because even a usage of 0 satisfies usage >= capacity for both. With a
    // capacity of 100, a usage of 100 is full and 99 is not.
    return capacity != -1 && capacity != 0 && usage >= capacity;
}

QString AccountInfo::freeSpaceText() const
{
    if (isUnlimited())
        return QCoreApplication::translate("Mivra::AccountInfo", "Unlimited");
    // Both numbers come from the service: the difference saturates instead
    // of overflowing.
    return format_size(saturating_sub(capacity, usage));
}

} // namespace Mivra

QDebug operator<<(QDebug debug, const Mivra::AccountInfo &info)
{
    // Restores the caller's spacing setting on return, which nospace() below would otherwise leave
    // changed.
    QDebugStateSaver saver(debug);
    debug.nospace() << "AccountInfo(username: " << info.username << ", received: " << info.received
                    << ", password: " << (info.password.isEmpty() ? "empty" : "set")
                    << ", devices: " << info.devices << ", deviceName: " << info.deviceName
                    << ", capacity: " << info.capacity << ", usage: " << info.usage
                    << ", readLocked: " << info.readLocked << ", writeLocked: " << info.writeLocked
                    << ", lockCause: " << info.lockCause.type() << ' ' << info.lockCause.toString()
                    << ", maxDevices: " << info.maxDevices
                    << ", businessRole: " << info.businessRole
                    << ", businessName: " << info.businessName
                    << ", quotaWriteLocked: " << info.quotaWriteLocked << ')';
    return debug;
}
