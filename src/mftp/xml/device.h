#pragma once

#include "mftp/xml/mountpoint.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

class QXmlStreamReader;

namespace Mftp {

// One device of the account (element "device") with its backup roots. Plain value.
struct Device
{
    Device() = default;
    // Reads from the stream's current token up to the end tag "device".
    explicit Device(QXmlStreamReader &reader);

    QString name;
    QString type; // the service's device kind
    QString sid;  // the device's session identifier (the client id)
    qint64 size = 0;
    QDateTime modified;
    QString user;
    QList<Mountpoint> mountpoints;
};

} // namespace Mftp

Q_DECLARE_METATYPE(Mftp::Device)
