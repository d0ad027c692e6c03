#pragma once

#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

// The description of one failure that stops the backup managers, carried by
// the exception manager's bus messages and handed to the application's
// exception handlers. A plain value; `ExceptionManager::ExceptionInfo` is
// this type.
struct ExceptionInfo
{
    enum Kind {
        AuthenticationError = 1,
        AccountLocked = 2,
        AccountWriteLocked = 3,
        ServerConnectionError = 4,
        NetworkDownError = 5,
        DeviceDeleted = 6,
        SpuriousTransition = 255,
    };

    ExceptionInfo() = default;
    explicit ExceptionInfo(int infoKind)
        : kind(infoKind)
    {}

    qint32 first = 0;  // compared only for SpuriousTransition
    qint32 second = 0; // compared only for SpuriousTransition
    QSet<qint32> numbers;
    QStringList texts; // never compared
    qint32 kind = 0;
    QVariant value; // read as a bool, for ServerConnectionError

    // The kind's name, "ExceptionInfoUnknown" for an unknown kind.
    static QString name(int kind);

    // Same kind, and for kind 4 the same flag, for kind 255 the same
    // numbers; an unknown kind is never equal to anything.
    bool operator==(const ExceptionInfo &other) const;
    bool operator!=(const ExceptionInfo &other) const { return !(*this == other); }
};

inline uint qHash(const ExceptionInfo &info, uint seed = 0)
{
    return ::qHash(info.kind, seed);
}

Q_DECLARE_METATYPE(ExceptionInfo)
