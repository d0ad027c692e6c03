#pragma once

#include "download/browse/mwmountpoint.h"

#include <QList>
#include <QString>
#include <QXmlStreamReader>

// One device of the user with its mount points, which it owns. A plain
// record, not copied; built and dropped by the listing reader.
struct MWDevice
{
    QString name;
    QString type; // "WORKSTATION", "LAPTOP", ...
    QString sid;
    quint32 time = 0; // the device tag's "time", seconds since 1970 UTC; 0 when unreadable
    QString user;
    QList<MWMountPoint *> mountPoints;

    MWDevice() = default;
    ~MWDevice();
    MWDevice(const MWDevice &) = delete;
    MWDevice &operator=(const MWDevice &) = delete;

    // Resets the record, then reads the "device" element the reader stands
    // on (or the next one) to its own end tag: the tag's "time", "name",
    // "type", "sid", "user" and every "mountPoint", in any order.
    void readXml(QXmlStreamReader &reader);
};
