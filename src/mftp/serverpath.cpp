#include "mftp/serverpath.h"

namespace {

QString nfc(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

} // namespace

ServerPath::ServerPath(const QString &device_,
                       const QString &displayName_,
                       const QString &deviceType_,
                       const QString &clientId_,
                       const QString &mountpoint_,
                       const QString &localRoot_)
    : device(device_)
    , displayName(displayName_)
    , deviceType(deviceType_)
    , clientId(clientId_)
    , mountpoint(mountpoint_)
    , localRoot(localRoot_)
{}

ServerPath::ServerPath(const QString &device_,
                       const QString &mountpoint_,
                       const QString &localRoot_)
    : device(nfc(device_))
    , mountpoint(nfc(mountpoint_))
    , localRoot(nfc(localRoot_))
{}

QString ServerPath::remoteRoot() const
{
    // Local roots are Linux paths here: no drive root ("C:/") to shorten.
    if (mountpoint.isEmpty())
        return QLatin1Char('/') + device;
    return QLatin1Char('/') + device + QLatin1Char('/') + nfc(mountpoint);
}

QString ServerPath::remotePath(const QString &localPath) const
{
    const QString root = nfc(localRoot);
    int below = root.size();
    // A root ending in the separator ("/") gives the separator back, so that
    // "/a/b.txt" under "/" does not run into the mountpoint's name.
    if (root.endsWith(QLatin1Char('/')))
        --below;
    return remoteRoot() + nfc(localPath).mid(below);
}

QString ServerPath::remoteFolderPath(const QString &folderPath) const
{
    if (nfc(folderPath) == nfc(localRoot))
        return remoteRoot();
    return remotePath(folderPath);
}
