#pragma once

#include <QMetaType>
#include <QString>

// Where on the service a request's files live: six texts, all in Unicode
// normalisation form C. Made either from all six values unchanged, or from
// device, mountpoint and local root with the other three empty. A plain
// value, registered as the meta-type "ServerPath".
struct ServerPath
{
    ServerPath() = default;
    ServerPath(const QString &device,
               const QString &displayName,
               const QString &deviceType,
               const QString &clientId,
               const QString &mountpoint,
               const QString &localRoot);
    ServerPath(const QString &device, const QString &mountpoint, const QString &localRoot);

    QString device;      // device name on the service
    QString displayName; // device creation only
    QString deviceType;  // device creation only
    QString clientId;    // device creation only
    QString mountpoint;
    QString localRoot; // the local folder the mountpoint mirrors
};

Q_DECLARE_METATYPE(ServerPath)
