#pragma once

#include <QDebug>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

// The value in which every operation of the program reports its outcome: a
// message for people and logs and an integer code. Code 0 means success.
// A plain value type, copied freely between threads; registered with Qt's
// meta-type system as "Error" so that it travels through queued signals.
class Error
{
public:
    // The numbers are stored and compared, never the names; the misspelt
    // names are part of what the program writes to logs and JSON. Codes come
    // from the service and from stored records too: the fixed type makes any
    // int a value of the type, so an unknown one is carried, not undefined.
    enum ErrorType : int {
        NoError = 0,
        ResetTriggered = 1,
        NewUser = 2,
        UnkownError = 3,
        ConflictError = 4,
        NoSpaceOnDevice = 5,
        PermissionDenied = 6,
        ConnectionError = 7,
        AlreadyExists = 8,
        DoesNotExist = 9,
        CannotCreate = 10,
        AuthenticationError = 11,
        DatabaseError = 12,
        AlreadyStarted = 13,
        Cancelled = 14,
        Invalidated = 15,
        DataChanged = 16,
        Incomplete = 17,
        XmlError = 18,
        InvalidRequest = 19,
        InvalidState = 20,
        ProtocolVersionError = 21,
        UnavailableMountpoint = 22,
        IntervalOverlaps = 23,
        IntervalNotFound = 24,
        NotSetup = 25,
        CapacityError = 26,
        MfsError = 27,
        UploadRootDissappearedDuringUploadError = 28,
        NotOpen = 29,
        NotAvailiable = 30,
        Timeout = 31,
        NetworkDisabled = 32,
        EmojiiInUrl = 33,
        InvalidAsciiInUrl = 34,
        SSLError = 35,
        HostNotFound = 36,
        LocalVersionChangedWhileDownloading = 37,
        RootDisappearedDownloadError = 38,
        PartialTransferChecksumFail = 39,
        FullTransferChecksumFail = 40,
        NotReallyAnError = 41,
        WritePaymentLock = 42,
        WriteExpireLock = 43,
        WriteBusinessLock = 44,
        WriteBreachLock = 45,
        ReadPaymentLock = 46,
        ReadExpireLock = 47,
        ReadBusinessLock = 48,
        ReadBrechLock = 49,
        TerminationExpireLock = 50,
        TerminationPaymentLock = 51,
        Locked = 52,
    };

    Error() = default;
    explicit Error(const QString &message);
    Error(ErrorType type, const QString &message);

    int type() const { return m_type; }
    const QString &message() const { return m_message; }
    void clear();

    // The message when it has text, else a fixed text or the code's name.
    QString toString() const;
    // {"message": toString(), "type": code}
    QJsonObject toJson() const;

    // "Error::<Name>" for codes 0 to 52, "Unknown error <n>" for any other.
    static QString typeName(int type);

    bool isLocked() const;
    bool isReadLocked() const;
    bool isWriteLocked() const;
    bool isBreachLock() const;

    bool operator==(const Error &other) const
    {
        return m_type == other.m_type && m_message == other.m_message;
    }
    bool operator!=(const Error &other) const { return !(*this == other); }

    // Registers "Error" with the meta-type system; calling it again is harmless.
    static void registerMetaType();

private:
    QString m_message;
    int m_type = NoError;
};

Q_DECLARE_METATYPE(Error)

QDebug operator<<(QDebug debug, Error::ErrorType type);

// Hash of a 32-bit key for Qt hash tables keyed by Error::ErrorType and
// other 32-bit keys: the key plus 0x9E3779B9 modulo 2^32, xor the seed.
uint hash_int(int key, uint seed = 0);
inline uint qHash(Error::ErrorType key, uint seed = 0)
{
    return hash_int(static_cast<int>(key), seed);
}
