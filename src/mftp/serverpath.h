#pragma once

#include <QMetaType>
#include <QString>

// Where on the service a request's files live: six texts, all in Unicode
// normalisation form C. Made either from all six values unchanged, or from
// device, mountpoint and local root with the other three empty. A plain
// value, registered as the meta-type "ServerPath".
//
// Every remote path of the program comes from remoteRoot, remotePath and
// remoteFolderPath: the rule for mapping a local path below the local root
// onto the service lives here only.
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

    // "/" + device, and "/" + mountpoint (form C) when there is a mountpoint.
    QString remoteRoot() const;
    // The remote root followed by the part of the local path (form C) below
    // the local root (form C). A local root that ends in "/" (the file-system
    // root) keeps that separator: "/a/b" under "/" is remoteRoot() + "/a/b".
    QString remotePath(const QString &localPath) const;
    // As remotePath, except that the local root itself is the remote root.
    QString remoteFolderPath(const QString &folderPath) const;

    QString device;      // device name on the service
    QString displayName; // device creation only
    QString deviceType;  // device creation only
    QString clientId;    // device creation only
    QString mountpoint;
    QString localRoot; // the local folder the mountpoint mirrors
};

Q_DECLARE_METATYPE(ServerPath)
