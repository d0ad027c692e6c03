/*
 * Names failure kinds and decides when two failures count as the same one, comparing only the
 * fields that matter for their kind.
 */
#include "managers/messages/exceptioninfo.h"

QString ExceptionInfo::name(int kind)
{
    switch (kind) {
    case AuthenticationError:
        return QStringLiteral("ExceptionInfoAuthenticationError");
    case AccountLocked:
        return QStringLiteral("ExceptionInfoAccountLocked");
    case AccountWriteLocked:
        return QStringLiteral("ExceptionInfoAccountWriteLocked");
    case ServerConnectionError:
        return QStringLiteral("ExceptionInfoServerConnectionError");
    case NetworkDownError:
        return QStringLiteral("ExceptionInfoNetworkDownError");
    case DeviceDeleted:
        return QStringLiteral("ExceptionInfoDeviceDeleted");
    case SpuriousTransition:
        return QStringLiteral("ExceptionInfoSpuriousTransition");
    default:
        return QStringLiteral("ExceptionInfoUnknown");
    }
}

bool ExceptionInfo::operator==(const ExceptionInfo &other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    // Kind 0, a default-constructed info, equals another of its kind although name() calls it
    // unknown.
    case 0:
    case AuthenticationError:
    case AccountLocked:
    case AccountWriteLocked:
    case NetworkDownError:
    case DeviceDeleted:
        return true;
    // An unset value reads as false, so it equals an explicit false.
    case ServerConnectionError:
        return value.toBool() == other.value.toBool();
    case SpuriousTransition:
        return first == other.first && second == other.second && numbers == other.numbers;
    // An info of an unlisted kind, say 7, differs even from itself, so a search by equality never
    // finds it.
    default:
        return false;
    }
}
