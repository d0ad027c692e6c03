/*
 * Turns error codes into names, texts and JSON and sorts the lock codes into groups. The name
 * table is indexed by the code itself and the lock tests compare ranges of codes, so both depend
 * on the numbers in the enum. A code outside the table keeps its value and is shown by its number.
 */
#include "foundation/error.h"

#include <array>

namespace {

constexpr int kLastCode = Error::Locked;

// The position is the code, so a name inserted or dropped shifts those after it. The size comes
// from kLastCode: one name too many does not compile, but one too few leaves a null pointer at the
// end.
const std::array<const char *, kLastCode + 1> kNames = {
    "NoError",
    "ResetTriggered",
    "NewUser",
    "UnkownError",
    "ConflictError",
    "NoSpaceOnDevice",
    "PermissionDenied",
    "ConnectionError",
    "AlreadyExists",
    "DoesNotExist",
    "CannotCreate",
    "AuthenticationError",
    "DatabaseError",
    "AlreadyStarted",
    "Cancelled",
    "Invalidated",
    "DataChanged",
    "Incomplete",
    "XmlError",
    "InvalidRequest",
    "InvalidState",
    "ProtocolVersionError",
    "UnavailableMountpoint",
    "IntervalOverlaps",
    "IntervalNotFound",
    "NotSetup",
    "CapacityError",
    "MfsError",
    "UploadRootDissappearedDuringUploadError",
    "NotOpen",
    "NotAvailiable",
    "Timeout",
    "NetworkDisabled",
    "EmojiiInUrl",
    "InvalidAsciiInUrl",
    "SSLError",
    "HostNotFound",
    "LocalVersionChangedWhileDownloading",
    "RootDisappearedDownloadError",
    "PartialTransferChecksumFail",
    "FullTransferChecksumFail",
    "NotReallyAnError ;)",
    "WritePaymentLock",
    "WriteExpireLock",
    "WriteBusinessLock",
    "WriteBreachLock",
    "ReadPaymentLock",
    "ReadExpireLock",
    "ReadBusinessLock",
    "ReadBrechLock",
    "TerminationExpireLock",
    "TerminationPaymentLock",
    "Locked",
};

} // namespace

// A message without a code gets code 3, so it cannot be mistaken for success.
Error::Error(const QString &message)
    : m_message(message)
    , m_type(UnkownError)
{
}

Error::Error(ErrorType type, const QString &message)
    : m_message(message)
    , m_type(type)
{
}

void Error::clear()
{
    m_type = NoError;
    m_message.clear();
}

QString Error::toString() const
{
    if (!m_message.isEmpty())
        return m_message;
    switch (m_type) {
    case NoError:
        return QStringLiteral("Great success?");
    case AlreadyExists:
        return QStringLiteral("Already exists");
    case DoesNotExist:
        return QStringLiteral("Does not exist");
    case Cancelled:
        return QStringLiteral("Cancelled");
    case NotAvailiable:
        return QStringLiteral("NotAvailiable");
    default:
        return typeName(m_type);
    }
}

QJsonObject Error::toJson() const
{
    // The text is never blank, even without a message: code 9 alone gives "Does not exist".
    return QJsonObject{{QStringLiteral("message"), toString()}, {QStringLiteral("type"), m_type}};
}

QString Error::typeName(int type)
{
    // Guards the array access, since any int may arrive here; 53 gives "Unknown error 53".
    if (type < 0 || type > kLastCode)
        return QStringLiteral("Unknown error %1").arg(type);
    return QLatin1String("Error::") + QLatin1String(kNames[static_cast<size_t>(type)]);
}

bool Error::isLocked() const
{
    // Codes 42 to 51; Locked (52) lies outside the range.
    return m_type >= WritePaymentLock && m_type <= TerminationPaymentLock;
}

bool Error::isReadLocked() const
{
    // Codes 46 to 51. The two termination codes count as read locks and as write locks.
    return m_type >= ReadPaymentLock && m_type <= TerminationPaymentLock;
}

bool Error::isWriteLocked() const
{
    // Two parts are needed because the read codes 46 to 49 lie between the write codes and the
    // termination codes.
    return (m_type >= WritePaymentLock && m_type <= WriteBreachLock)
        || m_type == TerminationExpireLock || m_type == TerminationPaymentLock;
}

bool Error::isBreachLock() const
{
    return m_type == WriteBreachLock || m_type == ReadBrechLock;
}

void Error::registerMetaType()
{
    qRegisterMetaType<Error>("Error");
}

QDebug operator<<(QDebug debug, Error::ErrorType type)
{
    // Gives the caller's stream its quoting back after noquote().
    QDebugStateSaver saver(debug);
    debug.noquote() << Error::typeName(type);
    return debug;
}

uint hash_int(int key, uint seed)
{
    // Unsigned arithmetic wraps instead of overflowing: key -1 with seed 0 gives 0x9E3779B8.
    return (static_cast<uint>(key) + 0x9E3779B9u) ^ seed;
}
