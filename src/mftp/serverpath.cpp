#include "mftp/serverpath.h"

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
    : device(device_.normalized(QString::NormalizationForm_C))
    , mountpoint(mountpoint_.normalized(QString::NormalizationForm_C))
    , localRoot(localRoot_.normalized(QString::NormalizationForm_C))
{}
