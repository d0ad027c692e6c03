/*
 * Reads the account record through readRecord, which calls the second lambda for each start tag it
 * meets and stops at the end tag "user". Simple fields are converted from the text that readText
 * fetches, and devices are read from the same stream by Device. Order matters for one field:
 * applyLockCause combines the cause with the lock flags already stored, so flags that come after
 * it no longer change lockCause.
 */
#include "mftp/xml/user.h"

#include "mftp/xml/xmlfields.h"

#include <QXmlStreamReader>

namespace Mftp {

using namespace Xml;

namespace {

// The service sends the lock flags before the cause; a cause that arrives
// before any flag leaves the lock cause as it is.
void applyLockCause(User &user, const QString &cause)
{
    const bool payment = cause == QLatin1String("PAYMENT_LOCK");
    const bool expire = cause == QLatin1String("EXPIRE_LOCK");
    const bool business = cause == QLatin1String("BUSINESS_LOCK");
    const bool breach = cause == QLatin1String("BREACH_LOCK");
    // Locked remains when a flag is set but the cause has no type of its own there, such as
    // "BUSINESS_LOCK" with soonTerminated.
    Error::ErrorType type = Error::Locked;
    // The flags are ranked: termination goes before the read lock, and that before the write lock.
    // With both readLocked and writeLocked set, "PAYMENT_LOCK" gives ReadPaymentLock.
    if (user.soonTerminated) {
        if (payment)
            type = Error::TerminationPaymentLock;
        else if (expire)
            type = Error::TerminationExpireLock;
    } else if (user.readLocked) {
        if (payment)
            type = Error::ReadPaymentLock;
        else if (expire)
            type = Error::ReadExpireLock;
        else if (business)
            type = Error::ReadBusinessLock;
        else if (breach)
            type = Error::ReadBrechLock;
    } else if (user.writeLocked) {
        if (payment)
            type = Error::WritePaymentLock;
        else if (expire)
            type = Error::WriteExpireLock;
        else if (business)
            type = Error::WriteBusinessLock;
        else if (breach)
            type = Error::WriteBreachLock;
    } else {
        return;
    }
    user.lockCause = Error(type, QString());
}

} // namespace

User::User(QXmlStreamReader &reader)
{
    readRecord(
        reader,
        "User::User",
        [](const QStringRef &tag) { return tag == QLatin1String("user"); },
        [&](const QStringRef &tag) {
            // Fresh for every tag, so text from one field cannot leak into the next.
            QString text;
            if (tag == QLatin1String("username")) {
                readText(reader, &username);
            } else if (tag == QLatin1String("account-type")) {
                readText(reader, &accountType);
            } else if (tag == QLatin1String("locked")) {
                // For an empty element readText returns false and the field keeps its value; the
                // other converted fields follow the same pattern.
                if (readText(reader, &text))
                    locked = isTrue(text);
            } else if (tag == QLatin1String("capacity")) {
                // Text that is no number is stored as 0, which cannot be told apart from a real 0
                // or from the default.
                if (readText(reader, &text))
                    capacity = toInt64(text);
            } else if (tag == QLatin1String("max-devices")) {
                if (readText(reader, &text))
                    maxDevices = toInt32(text);
            } else if (tag == QLatin1String("max-mobile-devices")) {
                if (readText(reader, &text))
                    maxMobileDevices = toInt32(text);
            } else if (tag == QLatin1String("usage")) {
                if (readText(reader, &text))
                    usage = toInt64(text);
            } else if (tag == QLatin1String("read-locked")) {
                if (readText(reader, &text))
                    readLocked = isTrue(text);
            } else if (tag == QLatin1String("write-locked")) {
                if (readText(reader, &text))
                    writeLocked = isTrue(text);
            } else if (tag == QLatin1String("soon-terminate")) {
                if (readText(reader, &text))
                    soonTerminated = isTrue(text);
            } else if (tag == QLatin1String("locked-cause")) {
                if (readText(reader, &text))
                    applyLockCause(*this, text);
            } else if (tag == QLatin1String("quota-write-locked")) {
                if (readText(reader, &text))
                    quotaWriteLocked = isTrue(text);
            } else if (tag == QLatin1String("enable-sync")) {
                if (readText(reader, &text))
                    syncEnabled = isTrue(text);
            } else if (tag == QLatin1String("enable-foldershare")) {
                if (readText(reader, &text))
                    folderSharingEnabled = isTrue(text);
            } else if (tag == QLatin1String("business-name")) {
                readText(reader, &businessName);
            } else if (tag == QLatin1String("business-role")) {
                if (readText(reader, &text)) {
                    // Any other role text leaves businessRole unchanged, so NoBusinessRole stays
                    // unless a known role was read before.
                    if (text == QLatin1String("ADMIN"))
                        businessRole = BusinessAdmin;
                    else if (text == QLatin1String("USER"))
                        businessRole = BusinessUser;
                }
            } else if (tag == QLatin1String("device")) {
                // Device moves the shared stream forward, so the tags it consumes, even ones named
                // like a field above, do not reach this handler.
                devices.append(Device(reader));
            }
        });
}

QString User::deviceNames() const
{
    QString names;
    // Every entry ends with a separator, so devices a and b give "a", "b", with two characters too
    // many, which the chop below removes. An entry has at least four characters, so the size test
    // fails only for an empty list.
    for (const Device &device : devices)
        names += QLatin1Char('"') + device.name + QLatin1String("\", ");
    if (names.size() > 2)
        names.chop(2);
    return names;
}

} // namespace Mftp
